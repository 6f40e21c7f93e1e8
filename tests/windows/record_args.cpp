// A stand-in program that only records the arguments it was started with
// (record_arguments.h says where and how).
#include "record_arguments.h"

int wmain(int argc, wchar_t** argv) { return tabfinch_test::record_arguments(argc, argv); }
