#pragma once
// Records the arguments a stand-in program was started with, as the C
// runtime and as CommandLineToArgvW parse them, in
// %TABFINCH_RECORD_DIR%\args-<pid>.txt: the C runtime's arguments, each
// followed by a NUL, a line "--", then CommandLineToArgvW's, each followed
// by a NUL; UTF-8, written whole under the final name. Returns the exit
// status: 0, or 2 to 4 for no folder, no file, a failed write.
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <string>

namespace tabfinch_test {

inline std::string narrow(const wchar_t* text) {
  int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (length <= 1) return {};
  std::string out(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), length, nullptr, nullptr);
  out.pop_back();
  return out;
}

inline int record_arguments(int argc, wchar_t** argv) {
  std::string content;
  for (int i = 0; i < argc; ++i) content += narrow(argv[i]) + '\0';
  content += "--\n";
  int count = 0;
  wchar_t** parsed = CommandLineToArgvW(GetCommandLineW(), &count);
  for (int i = 0; parsed != nullptr && i < count; ++i) content += narrow(parsed[i]) + '\0';
  if (parsed != nullptr) LocalFree(parsed);
  wchar_t dir[MAX_PATH] = {};
  if (GetEnvironmentVariableW(L"TABFINCH_RECORD_DIR", dir, MAX_PATH) == 0) return 2;
  std::wstring pid = std::to_wstring(GetCurrentProcessId());
  std::wstring temp = std::wstring(dir) + L"\\tmp-" + pid;
  std::wstring target = std::wstring(dir) + L"\\args-" + pid + L".txt";
  HANDLE file = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 3;
  DWORD written = 0;
  BOOL ok = WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
  CloseHandle(file);
  if (!ok || !MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) return 4;
  return 0;
}

}  // namespace tabfinch_test
