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
//   window_probe details TITLE_PREFIX SECONDS  goes through an installer's or
//       uninstaller's pages with its default button (id IDOK) as a user
//       clicking "Next" does, and once the progress page is done prints each
//       line of its details list ("detail <text>") and closes it; exit 1 when
//       it did not finish in time
#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "desktop_windows.h"

namespace {

int usage() {
  std::fputs("usage: window_probe find|count|close|details TITLE_PREFIX [SECONDS]\n", stderr);
  return 2;
}

HWND child_of_class(HWND parent, const wchar_t* wanted) {
  struct Search {
    const wchar_t* wanted;
    HWND found;
  } search{wanted, nullptr};
  EnumChildWindows(
      parent,
      [](HWND handle, LPARAM data) -> BOOL {
        auto* s = reinterpret_cast<Search*>(data);
        wchar_t class_name[64] = {};
        GetClassNameW(handle, class_name, 64);
        if (std::wcscmp(class_name, s->wanted) != 0) return TRUE;
        s->found = handle;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// The lines of a list view in another process: the item and its text must
// lie in that process's memory.
bool list_lines(HWND list, std::vector<std::wstring>& lines) {
  DWORD pid = 0;
  GetWindowThreadProcessId(list, &pid);
  HANDLE process = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid);
  if (!process) return false;
  constexpr int TEXT_UNITS = 4096;
  const SIZE_T size = sizeof(LVITEMW) + TEXT_UNITS * sizeof(wchar_t);
  auto* remote = static_cast<char*>(VirtualAllocEx(process, nullptr, size, MEM_COMMIT, PAGE_READWRITE));
  bool ok = remote != nullptr;
  const LRESULT count = ok ? SendMessageW(list, LVM_GETITEMCOUNT, 0, 0) : 0;
  for (LRESULT i = 0; ok && i < count; ++i) {
    LVITEMW item{};
    item.mask = LVIF_TEXT;
    item.iItem = static_cast<int>(i);
    item.pszText = reinterpret_cast<wchar_t*>(remote + sizeof(LVITEMW));
    item.cchTextMax = TEXT_UNITS;
    std::vector<wchar_t> text(TEXT_UNITS, L'\0');
    SIZE_T moved = 0;
    ok = WriteProcessMemory(process, remote, &item, sizeof item, &moved) && moved == sizeof item;
    if (!ok) break;
    SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(remote));
    ok = ReadProcessMemory(process, remote + sizeof(LVITEMW), text.data(), TEXT_UNITS * sizeof(wchar_t), &moved) &&
         moved == TEXT_UNITS * sizeof(wchar_t);
    text.back() = L'\0';
    if (ok) lines.emplace_back(text.data());
  }
  if (remote) VirtualFreeEx(process, remote, 0, MEM_RELEASE);
  CloseHandle(process);
  return ok;
}

int details(const std::wstring& prefix, DWORD deadline) {
  for (;;) {
    auto found = windows_with_prefix(prefix);
    if (!found.empty()) {
      HWND window = found.front().handle;
      HWND next = GetDlgItem(window, IDOK);
      // The progress page holds the details list; its button is enabled
      // again only when the work is done.
      HWND list = child_of_class(window, L"SysListView32");
      if (next && IsWindowEnabled(next)) {
        if (list) {
          // Enabled for good, not between two pages.
          Sleep(500);
          if (!IsWindowEnabled(next)) continue;
          std::vector<std::wstring> lines;
          if (!list_lines(list, lines)) {
            std::fputs("cannot read the details list\n", stderr);
            return 1;
          }
          for (const std::wstring& line : lines) std::printf("detail %s\n", utf8(line).c_str());
          std::fflush(stdout);
          PostMessageW(window, WM_COMMAND, IDOK, 0);
          return 0;
        }
        PostMessageW(window, WM_COMMAND, IDOK, 0);
        Sleep(1000);  // the next page comes
        continue;
      }
    }
    if (static_cast<LONG>(GetTickCount() - deadline) >= 0) return 1;
    Sleep(200);
  }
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
  if (command == L"details") return details(prefix, deadline);
  return usage();
}
