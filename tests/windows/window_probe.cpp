// Looks at the desktop from outside, as a Windows tool would: finds the
// visible top-level window whose title starts with a given text, prints what
// the system knows of it, and can ask it to close.
//
//   window_probe find TITLE_PREFIX SECONDS   waits for the window; prints
//       "window <title>|<class>|<pid>|<left>,<top>,<width>x<height>|<client width>x<client height>|<icon>"
//       (icon: "icon" when the window has a big or small icon), exit 0; exit 1
//       when none came in time
//   window_probe count TITLE_PREFIX          prints how many such windows exist
//   window_probe close TITLE_PREFIX SECONDS  posts WM_CLOSE and waits until no
//       such window is left; exit 1 if one stays
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

#include "desktop_windows.h"

namespace {

int usage() {
  std::fputs("usage: window_probe find|count|close TITLE_PREFIX [SECONDS]\n", stderr);
  return 2;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) return usage();
  std::wstring command = argv[1];
  std::wstring prefix = argv[2];
  DWORD seconds = argc > 3 ? static_cast<DWORD>(std::wcstoul(argv[3], nullptr, 10)) : 0;
  DWORD deadline = GetTickCount() + seconds * 1000;
  if (command == L"count") {
    std::printf("%zu\n", windows_with_prefix(prefix).size());
    return 0;
  }
  if (command == L"find") {
    for (;;) {
      auto found = windows_with_prefix(prefix);
      if (!found.empty()) {
        const Found& f = found.front();
        DWORD process = 0;
        GetWindowThreadProcessId(f.handle, &process);
        RECT rect{};
        GetWindowRect(f.handle, &rect);
        RECT client{};
        GetClientRect(f.handle, &client);
        bool icon = SendMessageW(f.handle, WM_GETICON, ICON_BIG, 0) != 0 ||
                    SendMessageW(f.handle, WM_GETICON, ICON_SMALL, 0) != 0 ||
                    GetClassLongPtrW(f.handle, GCLP_HICON) != 0 || GetClassLongPtrW(f.handle, GCLP_HICONSM) != 0;
        std::printf("window %s|%s|%lu|%ld,%ld,%ldx%ld|%ldx%ld|%s\n", utf8(f.title).c_str(),
                    utf8(f.class_name).c_str(), static_cast<unsigned long>(process), rect.left, rect.top,
                    rect.right - rect.left, rect.bottom - rect.top, client.right, client.bottom,
                    icon ? "icon" : "no icon");
        return 0;
      }
      if (static_cast<LONG>(GetTickCount() - deadline) >= 0) return 1;
      Sleep(200);
    }
  }
  if (command == L"close") {
    for (const Found& f : windows_with_prefix(prefix)) PostMessageW(f.handle, WM_CLOSE, 0, 0);
    for (;;) {
      if (windows_with_prefix(prefix).empty()) return 0;
      if (static_cast<LONG>(GetTickCount() - deadline) >= 0) return 1;
      Sleep(200);
    }
  }
  return usage();
}
