// Runs a program with a changed environment and the same standard handles,
// and ends with its exit status. Wine puts its own LOCALAPPDATA into every
// Windows process and hands the host's TZ on (which the C runtime would read
// as a Windows zone string), so the comparison of the Windows build sets and
// removes variables here, inside Windows.
//   run_with_env.exe [NAME=VALUE | -NAME]... -- PROGRAM [ARG]...
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "chrome/chrome_windows_internal.h"
#include "support/text.h"

int wmain(int argc, wchar_t** argv) {
  int i = 1;
  for (; i < argc && std::wstring(argv[i]) != L"--"; ++i) {
    std::wstring change = argv[i];
    if (!change.empty() && change[0] == L'-') {
      SetEnvironmentVariableW(change.c_str() + 1, nullptr);
      continue;
    }
    const std::size_t equals = change.find(L'=');
    if (equals == std::wstring::npos || equals == 0) {
      std::fprintf(stderr, "run_with_env: expected NAME=VALUE or -NAME\n");
      return 125;
    }
    SetEnvironmentVariableW(change.substr(0, equals).c_str(), change.c_str() + equals + 1);
  }
  if (i + 1 >= argc) {
    std::fprintf(stderr, "run_with_env: no program after --\n");
    return 125;
  }
  std::vector<std::string> command;
  for (++i; i < argc; ++i) command.push_back(tabfinch::from_utf16(reinterpret_cast<const char16_t*>(argv[i])));
  const std::u16string line = tabfinch::to_utf16(tabfinch::windows_command_line(command));
  std::wstring writable(line.begin(), line.end());

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, writable.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
    std::fprintf(stderr, "run_with_env: cannot start the program (error %lu)\n", GetLastError());
    return 125;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 125;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return static_cast<int>(status);
}
