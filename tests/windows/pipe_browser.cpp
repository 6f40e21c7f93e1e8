// A stand-in for a browser driven over its debugging pipe: reads messages
// (each ended by a NUL byte) from C runtime descriptor 3 and answers each on
// descriptor 4 with {"id":N,"result":{}}. With --spawn-child it first starts
// a copy of itself that only sleeps, and reports {"child":PID}, so that a
// test can see the whole tree end. With --sleep it only sleeps.
#include <windows.h>

#include <io.h>

#include <cstdio>
#include <string>

namespace {

void send(const std::string& text) {
  std::string message = text;
  message.push_back('\0');
  _write(4, message.data(), static_cast<unsigned>(message.size()));
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc > 1 && std::wstring(argv[1]) == L"--sleep") {
    Sleep(INFINITE);
    return 0;
  }
  if (argc > 1 && std::wstring(argv[1]) == L"--spawn-child") {
    std::wstring line = L"\"" + std::wstring(argv[0]) + L"\" --sleep";
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info = {};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &info)) {
      return 2;
    }
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    send("{\"child\":" + std::to_string(info.dwProcessId) + "}");
  }
  std::string buffer;
  char chunk[4096];
  for (;;) {
    int got = _read(3, chunk, sizeof(chunk));
    if (got <= 0) return 0;
    buffer.append(chunk, static_cast<std::size_t>(got));
    std::size_t end;
    while ((end = buffer.find('\0')) != std::string::npos) {
      std::string message = buffer.substr(0, end);
      buffer.erase(0, end + 1);
      std::size_t at = message.find("\"id\":");
      if (at == std::string::npos) continue;
      std::size_t digits = at + 5;
      std::size_t stop = message.find_first_not_of("0123456789", digits);
      send("{\"id\":" + message.substr(digits, stop - digits) + ",\"result\":{}}");
    }
  }
}
