// Process start on Windows: CreateProcessW with a quoted command line, no
// window, and the null device as the only handles the child inherits.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>
#include <vector>

#include "previews_process.h"
#include "support/win32_text.h"

namespace tabfinch {

bool _start_detached_process(const std::vector<std::string>& argv) {
  if (argv.empty()) return false;
  std::vector<std::wstring> wide_args;
  wide_args.reserve(argv.size());
  for (const std::string& arg : argv) wide_args.push_back(widen(arg));
  // Passed apart from the command line, so a space in the path cannot leave Windows guessing where
  // the program name ends.
  std::wstring application = wide_args[0];
  std::wstring command_line = _windows_command_line(wide_args);

  // TRUE makes the handle inheritable, which the handle list below requires of its entries.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE null_device =
      CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  &inherit, OPEN_EXISTING, 0, nullptr);
  if (null_device == INVALID_HANDLE_VALUE) return false;

  // Only the null device is handed down, not every inheritable handle of ours.
  SIZE_T attribute_size = 0;
  // This call is expected to fail; it only reports the bytes needed for a list of one attribute.
  InitializeProcThreadAttributeList(nullptr, 1, 0, &attribute_size);
  std::vector<unsigned char> attribute_buffer(attribute_size);
  auto attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attribute_buffer.data());
  bool ok = InitializeProcThreadAttributeList(attributes, 1, 0, &attribute_size) != 0;
  if (ok) {
    // The list stores the address of null_device, not a copy, so that variable must outlive the
    // list.
    ok = UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, &null_device,
                                   sizeof(null_device), nullptr, nullptr) != 0;
    STARTUPINFOEXW startup{};
    // The size of the extended structure, matching EXTENDED_STARTUPINFO_PRESENT below.
    startup.StartupInfo.cb = sizeof(startup);
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = null_device;
    startup.StartupInfo.hStdOutput = null_device;
    startup.StartupInfo.hStdError = null_device;
    startup.lpAttributeList = attributes;
    PROCESS_INFORMATION info{};
    if (ok) {
      // CreateProcessW may write into the command line, hence the mutable buffer. Inheritance must
      // be TRUE even with a handle list.
      ok = CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                          CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                          &startup.StartupInfo, &info) != 0;
    }
    if (ok) {
      // Closing these handles does not end the child; it only drops our references.
      CloseHandle(info.hThread);
      CloseHandle(info.hProcess);
    }
    DeleteProcThreadAttributeList(attributes);
  }
  // The child holds its own inherited handle by now.
  CloseHandle(null_device);
  return ok;
}

}  // namespace tabfinch
