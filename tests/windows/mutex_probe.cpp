// Takes the program's single-instance guard in a process of its own.
//   mutex_probe probe  exits 10 when the guard was granted, 11 when not
//   mutex_probe hold   takes the guard and keeps it until it is ended
#include <windows.h>

#include <string>

#include "chrome/instance_guard.h"

int wmain(int argc, wchar_t** argv) {
  std::wstring mode = argc > 1 ? argv[1] : L"probe";
  bool granted = tabfinch::acquire_single_instance_mutex();
  if (mode == L"hold") {
    Sleep(120000);
    return granted ? 10 : 11;
  }
  return granted ? 10 : 11;
}
