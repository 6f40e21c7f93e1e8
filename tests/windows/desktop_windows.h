// The test tools' view of the desktop: visible top-level windows by the
// start of their title, and UTF-8 for what they print.
#pragma once

#include <windows.h>

#include <cwchar>
#include <string>
#include <vector>

namespace {

// Walks the desktop's top-level windows, keeps the visible ones whose title begins with the given
// text, with their handle and class name, and converts UTF-16 text to UTF-8.
struct Found {
  HWND handle;
  std::wstring title;
  std::wstring class_name;
};

std::vector<Found> windows_with_prefix(const std::wstring& prefix) {
  struct Search {
    const std::wstring* prefix;
    std::vector<Found> found;
  } search{&prefix, {}};
  EnumWindows(
      [](HWND handle, LPARAM data) -> BOOL {
        auto* s = reinterpret_cast<Search*>(data);
        if (!IsWindowVisible(handle)) return TRUE;
        wchar_t title[512] = {};
        GetWindowTextW(handle, title, 512);
        // An empty prefix compares zero characters and so matches every visible window, untitled
        // ones included. The comparison is case-sensitive.
        if (std::wcsncmp(title, s->prefix->c_str(), s->prefix->size()) != 0) return TRUE;
        wchar_t class_name[256] = {};
        GetClassNameW(handle, class_name, 256);
        s->found.push_back({handle, title, class_name});
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

std::string utf8(const std::wstring& text) {
  // The first call only measures: it gives the byte count for the buffer. Empty text gives 0 and
  // so an empty string.
  int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                 nullptr);
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
  return out;
}

}  // namespace
