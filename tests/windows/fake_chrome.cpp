// A stand-in for a Chrome browser window: one top-level window of Chrome's
// window class. The test copies this program under several names
// (chrome.exe, CHROME.EXE, notchrome.exe).
//   fake_chrome [--title TEXT] [--ignore-close] [--hidden]
// The process ends when its window is destroyed, or after two minutes so
// that a failed test leaves nothing running.
#include <windows.h>

#include <string>

namespace {

bool ignore_close = false;

LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_CLOSE:
      if (ignore_close) return 0;
      DestroyWindow(hwnd);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(hwnd, message, wparam, lparam);
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::wstring title = L"Fake Chrome";
  bool hidden = false;
  for (int i = 1; i < argc; ++i) {
    std::wstring arg = argv[i];
    if (arg == L"--title" && i + 1 < argc) {
      title = argv[++i];
    } else if (arg == L"--ignore-close") {
      ignore_close = true;
    } else if (arg == L"--hidden") {
      hidden = true;
    }
  }
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSW window_class = {};
  window_class.lpfnWndProc = window_proc;
  window_class.hInstance = instance;
  window_class.lpszClassName = L"Chrome_WidgetWin_1";
  if (!RegisterClassW(&window_class)) return 3;
  HWND hwnd = CreateWindowExW(0, L"Chrome_WidgetWin_1", title.c_str(), WS_OVERLAPPEDWINDOW, 10, 10, 300, 200,
                              nullptr, nullptr, instance, nullptr);
  if (hwnd == nullptr) return 4;
  if (!hidden) ShowWindow(hwnd, SW_SHOWNOACTIVATE);
  SetTimer(nullptr, 0, 120000, nullptr);
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (message.message == WM_TIMER && message.hwnd == nullptr) break;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return 0;
}
