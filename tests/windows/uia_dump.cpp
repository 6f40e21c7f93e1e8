// Reads a window through UI Automation, as a screen reader or a test tool on
// Windows would: finds the visible top-level window whose title starts with
// a given text, prints "window\t<title>", then each descendant element as
// "<control type id>\t<name>", one per line, in the provider's order. In
// the title and names a backslash, tab, line feed and carriage return are
// written as \\, \t, \n and \r (a message box's text has line breaks).
//
//   uia_dump TITLE_PREFIX SECONDS [TEXT]
// With TEXT, reads again until some element's name contains TEXT (the status
// line after a scan, say). Exit 0 when the window was read (and TEXT found);
// 1 when no window came in time or TEXT never showed; 3 when UI Automation
// is not available.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "chrome/uia_client_win32.h"
#include "desktop_windows.h"

using namespace tabfinch::uia;

namespace {

struct Element {
  int type;
  std::wstring name;
};

// Every descendant of the window, or nothing when a call fails.
std::vector<Element> read_elements(IUIAutomation* automation, HWND window) {
  std::vector<Element> elements;
  Com<IUIAutomationElement> root;
  if (FAILED(automation->ElementFromHandle(window, root.out())) || root.get() == nullptr) return elements;
  Com<IUIAutomationCondition> all;
  if (FAILED(automation->CreateTrueCondition(all.out())) || all.get() == nullptr) return elements;
  Com<IUIAutomationElementArray> found;
  if (FAILED(root->FindAll(TREE_SCOPE_DESCENDANTS, all.get(), found.out())) || found.get() == nullptr) {
    return elements;
  }
  int length = 0;
  if (FAILED(found->get_Length(&length))) return elements;
  for (int i = 0; i < length; ++i) {
    Com<IUIAutomationElement> element;
    if (FAILED(found->GetElement(i, element.out())) || element.get() == nullptr) continue;
    Element e{0, L""};
    element->get_CurrentControlType(&e.type);
    Variant name;
    if (SUCCEEDED(element->GetCurrentPropertyValueEx(UIA_NAME_PROPERTY, FALSE, name.out())) &&
        name.get().vt == VT_BSTR && name.get().bstrVal != nullptr) {
      e.name.assign(name.get().bstrVal, SysStringLen(name.get().bstrVal));
    }
    elements.push_back(std::move(e));
  }
  return elements;
}

// One line per element, whatever the name holds.
std::string escaped(const std::wstring& text) {
  std::wstring out;
  for (wchar_t c : text) {
    switch (c) {
      case L'\\':
        out += L"\\\\";
        break;
      case L'\t':
        out += L"\\t";
        break;
      case L'\n':
        out += L"\\n";
        break;
      case L'\r':
        out += L"\\r";
        break;
      default:
        out += c;
    }
  }
  return utf8(out);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) {
    std::fputs("usage: uia_dump TITLE_PREFIX SECONDS [TEXT]\n", stderr);
    return 2;
  }
  std::wstring prefix = argv[1];
  DWORD deadline = GetTickCount() + static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 10)) * 1000;
  std::wstring wanted = argc > 3 ? argv[3] : L"";
  auto expired = [deadline] { return static_cast<LONG>(GetTickCount() - deadline) >= 0; };

  if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return 3;
  Com<IUIAutomation> automation;
  if (FAILED(CoCreateInstance(CLSID_CUIAutomation_, nullptr, CLSCTX_INPROC_SERVER, IID_IUIAutomation_,
                              reinterpret_cast<void**>(automation.out()))) ||
      automation.get() == nullptr) {
    std::fputs("UI Automation is not available\n", stderr);
    return 3;
  }
  std::vector<Found> windows;
  while ((windows = windows_with_prefix(prefix)).empty()) {
    if (expired()) {
      std::fputs("no window came\n", stderr);
      return 1;
    }
    Sleep(250);
  }
  HWND window = windows.front().handle;
  std::printf("window\t%s\n", escaped(windows.front().title).c_str());
  for (;;) {
    std::vector<Element> elements = read_elements(automation.get(), window);
    bool found = wanted.empty();
    for (const Element& e : elements) {
      if (!wanted.empty() && e.name.find(wanted) != std::wstring::npos) found = true;
    }
    if (found || expired()) {
      for (const Element& e : elements) std::printf("%d\t%s\n", e.type, escaped(e.name).c_str());
      return found ? 0 : 1;
    }
    Sleep(500);
  }
}
