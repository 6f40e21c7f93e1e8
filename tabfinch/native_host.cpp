/*
 * Fails at once with status 1, writing only to standard error.
 */
#include "native_host.h"

#include <cstdio>

namespace tabfinch {

int run_native_host() {
  std::fputs("Error: the native messaging host is not part of this build yet\n", stderr);
  return 1;
}

}  // namespace tabfinch
