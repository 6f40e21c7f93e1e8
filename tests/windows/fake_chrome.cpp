// A stand-in for a Chrome browser window: one top-level window of Chrome's
// window class. The test copies this program under several names
// (chrome.exe, CHROME.EXE, notchrome.exe).
//   fake_chrome [--title TEXT] [--ignore-close] [--hidden] [--tabs ITEMS]
//   fake_chrome --new-tab|-- ADDRESS...
// --tabs serves a tab strip through UI Automation: ITEMS lists tab names
// separated by "|"; a leading "~" marks a tab off-screen, "!" gives it another
// class name, "?" another automation id, "#" another control type.
// The process ends when its window is destroyed, or after two minutes so
// that a failed test leaves nothing running. Started with addresses, as a
// restore starts a browser, it opens no window: it records its arguments as
// record_args.exe does (%TABFINCH_RECORD_DIR%\args-<pid>.txt) and ends.
#include <windows.h>
// After windows.h, which they need.
#include <ole2.h>
#include <shellapi.h>
#include <uiautomationcore.h>

#include <string>
#include <vector>

#include "record_arguments.h"

namespace {

// Runs one top-level window whose message loop lives in wmain, and hands a made-up tab strip to UI
// Automation clients that ask for it. wmain fills ignore_close and tab_spec_text from the
// arguments before it creates the window, since window_proc reads both. The first WM_GETOBJECT for
// the automation root makes build_tree turn the text into a root Element with one child per item.
// Clients then walk that tree through Navigate and read it through GetPropertyValue. Started with
// addresses, the program records its arguments and returns before any of this.
bool ignore_close = false;

// Constants of the UI Automation API (its C header does not compile as C++).
constexpr long UIA_ROOT_OBJECT_ID = -25;
constexpr int UIA_APPEND_RUNTIME_ID = 3;
constexpr PROPERTYID CONTROL_TYPE = 30003;
constexpr PROPERTYID NAME = 30005;
constexpr PROPERTYID AUTOMATION_ID = 30011;
constexpr PROPERTYID CLASS_NAME = 30012;
constexpr PROPERTYID IS_OFFSCREEN = 30022;
constexpr int TAB_ITEM = 50019;
constexpr int BUTTON = 50000;

using ReturnProviderFn = LRESULT(WINAPI*)(HWND, WPARAM, LPARAM, IRawElementProviderSimple*);
using HostProviderFn = HRESULT(WINAPI*)(HWND, IRawElementProviderSimple**);

// Looks the function up at run time, so the program also starts where the library or the function
// is missing; the result is then null and callers must test it. The library is not freed, which
// keeps the returned pointer valid.
template <typename Fn>
Fn core_function(const char* name) {
  HMODULE core = LoadLibraryW(L"uiautomationcore.dll");
  if (core == nullptr) return nullptr;
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)(void)>(GetProcAddress(core, name)));
}

// The defaults describe an ordinary visible tab; build_tree changes one of them for an item that
// starts with a marker.
struct TabEntry {
  std::wstring name;
  std::wstring class_name = L"Tab";
  std::wstring automation_id = L"view_20";
  int control_type = TAB_ITEM;
  bool offscreen = false;
};

// Allocates a new BSTR by length. Ownership passes on with the VARIANT it is put in, so nothing
// here frees it.
BSTR text(const std::wstring& value) {
  return SysAllocStringLen(value.data(), static_cast<UINT>(value.size()));
}

// One element of the served tree: the window's root or one tab. Objects live
// as long as the process, so reference counts are not kept.
class Element : public IRawElementProviderSimple,
                public IRawElementProviderFragment,
                public IRawElementProviderFragmentRoot {
 public:
  // A null root makes the element its own root, and root_ == this is the test for that in the
  // methods below. For a tab, index must equal its position in the root's children, because
  // Navigate finds siblings by it.
  Element(HWND hwnd, Element* root, int index, TabEntry entry)
      : hwnd_(hwnd), root_(root == nullptr ? this : root), index_(index), entry_(std::move(entry)) {}
  std::vector<Element*> children;

  // Each interface is a separate base with its own address, so the cast must name the one asked
  // for. IUnknown goes through the same base each time, as COM compares identity by that pointer.
  // A tab refuses the fragment root interface.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (riid == __uuidof(IUnknown) || riid == __uuidof(IRawElementProviderSimple)) {
      *out = static_cast<IRawElementProviderSimple*>(this);
    } else if (riid == __uuidof(IRawElementProviderFragment)) {
      *out = static_cast<IRawElementProviderFragment*>(this);
    } else if (riid == __uuidof(IRawElementProviderFragmentRoot) && root_ == this) {
      *out = static_cast<IRawElementProviderFragmentRoot*>(this);
    } else {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }

  // IRawElementProviderSimple
  HRESULT STDMETHODCALLTYPE get_ProviderOptions(ProviderOptions* out) override {
    *out = ProviderOptions_ServerSideProvider;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetPatternProvider(PATTERNID, IUnknown** out) override {
    *out = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetPropertyValue(PROPERTYID id, VARIANT* out) override {
    VariantInit(out);
    // The root leaves the value VT_EMPTY, which means not supported here; the provider of its
    // window, from get_HostRawElementProvider, can supply the property instead.
    if (root_ == this) return S_OK;
    if (id == CONTROL_TYPE) {
      out->vt = VT_I4;
      out->lVal = entry_.control_type;
    } else if (id == NAME) {
      out->vt = VT_BSTR;
      out->bstrVal = text(entry_.name);
    } else if (id == CLASS_NAME) {
      out->vt = VT_BSTR;
      out->bstrVal = text(entry_.class_name);
    } else if (id == AUTOMATION_ID) {
      out->vt = VT_BSTR;
      out->bstrVal = text(entry_.automation_id);
    } else if (id == IS_OFFSCREEN) {
      out->vt = VT_BOOL;
      out->boolVal = entry_.offscreen ? VARIANT_TRUE : VARIANT_FALSE;
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_HostRawElementProvider(IRawElementProviderSimple** out) override {
    *out = nullptr;
    // Only the root stands for a real window; a tab answers null with success.
    if (root_ != this) return S_OK;
    static HostProviderFn host = core_function<HostProviderFn>("UiaHostProviderFromHwnd");
    return host == nullptr ? E_FAIL : host(hwnd_, out);
  }

  // IRawElementProviderFragment
  HRESULT STDMETHODCALLTYPE Navigate(NavigateDirection direction,
                                     IRawElementProviderFragment** out) override {
    *out = nullptr;
    Element* target = nullptr;
    const std::vector<Element*>& siblings = root_->children;
    switch (direction) {
      case NavigateDirection_Parent:
        target = root_ == this ? nullptr : root_;
        break;
      case NavigateDirection_FirstChild:
        target = children.empty() ? nullptr : children.front();
        break;
      case NavigateDirection_LastChild:
        target = children.empty() ? nullptr : children.back();
        break;
      case NavigateDirection_NextSibling:
        // With three tabs, index 2 gives 2 + 1 < 3, which is false, so the last tab has no next
        // sibling. The root has none on either side.
        if (root_ != this && index_ + 1 < static_cast<int>(siblings.size()))
          target = siblings[static_cast<std::size_t>(index_ + 1)];
        break;
      case NavigateDirection_PreviousSibling:
        if (root_ != this && index_ > 0) target = siblings[static_cast<std::size_t>(index_ - 1)];
        break;
    }
    // A null result with S_OK tells the client that nothing lies in that direction.
    if (target != nullptr) *out = static_cast<IRawElementProviderFragment*>(target);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetRuntimeId(SAFEARRAY** out) override {
    *out = nullptr;
    if (root_ == this) return S_OK;
    // The id is the append marker followed by index + 1, so the third tab (index 2) gives {3, 3}.
    // The marker makes UI Automation put the window's own id in front, which keeps tabs of
    // different windows apart.
    SAFEARRAY* ids = SafeArrayCreateVector(VT_I4, 0, 2);
    if (ids == nullptr) return E_OUTOFMEMORY;
    LONG position = 0;
    int value = UIA_APPEND_RUNTIME_ID;
    SafeArrayPutElement(ids, &position, &value);
    position = 1;
    value = index_ + 1;
    SafeArrayPutElement(ids, &position, &value);
    *out = ids;
    return S_OK;
  }
  // Values are left, top, width and height. Tabs stand side by side: index 2 starts at 10 + 40 * 2
  // = 90 and ends at 130, where index 3 begins.
  HRESULT STDMETHODCALLTYPE get_BoundingRectangle(UiaRect* out) override {
    *out = root_ == this ? UiaRect{10, 10, 300, 200} : UiaRect{10.0 + 40 * index_, 10, 40, 20};
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetEmbeddedFragmentRoots(SAFEARRAY** out) override {
    *out = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetFocus() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE get_FragmentRoot(IRawElementProviderFragmentRoot** out) override {
    *out = static_cast<IRawElementProviderFragmentRoot*>(root_);
    return S_OK;
  }

  // IRawElementProviderFragmentRoot
  HRESULT STDMETHODCALLTYPE ElementProviderFromPoint(double, double,
                                                     IRawElementProviderFragment** out) override {
    *out = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetFocus(IRawElementProviderFragment** out) override {
    *out = nullptr;
    return S_OK;
  }

 private:
  HWND hwnd_;
  Element* root_;
  int index_;
  TabEntry entry_;
};

std::wstring tab_spec_text;
Element* tree = nullptr;

// For "A|~B" the root gets two children: A at index 0, and B at index 1 marked off-screen.
Element* build_tree(HWND hwnd) {
  auto* root = new Element(hwnd, nullptr, -1, {});
  std::size_t start = 0;
  // The bound includes the size itself, so a trailing bar still yields a last tab with an empty
  // name: "A|" gives A and a blank one.
  while (start <= tab_spec_text.size()) {
    std::size_t bar = tab_spec_text.find(L'|', start);
    std::wstring item =
        tab_spec_text.substr(start, bar == std::wstring::npos ? std::wstring::npos : bar - start);
    TabEntry entry;
    if (!item.empty() && item[0] == L'~') entry.offscreen = true;
    if (!item.empty() && item[0] == L'!') entry.class_name = L"TabStrip";
    if (!item.empty() && item[0] == L'?') entry.automation_id = L"view_21";
    if (!item.empty() && item[0] == L'#') entry.control_type = BUTTON;
    // Just the first character counts as a marker and is cut off: "~!x" is an off-screen tab named
    // "!x".
    entry.name = !item.empty() && std::wstring(L"~!?#").find(item[0]) != std::wstring::npos
                    ? item.substr(1)
                    : item;
    root->children.push_back(
        new Element(hwnd, root, static_cast<int>(root->children.size()), entry));
    // Needed before the next step: npos + 1 wraps to 0 and would start the text over without end.
    if (bar == std::wstring::npos) break;
    start = bar + 1;
  }
  return root;
}

LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_CLOSE:
      // Returning without DestroyWindow leaves the window open, as DefWindowProcW would have
      // destroyed it.
      if (ignore_close) return 0;
      DestroyWindow(hwnd);
      return 0;
    case WM_GETOBJECT:
      // The cast keeps the low 32 bits, so the negative id matches even if lparam arrives without
      // sign extension.
      if (static_cast<long>(lparam) == UIA_ROOT_OBJECT_ID && !tab_spec_text.empty()) {
        static ReturnProviderFn serve =
            core_function<ReturnProviderFn>("UiaReturnRawElementProvider");
        // Built once and kept, so later requests see the same elements.
        if (tree == nullptr) tree = build_tree(hwnd);
        if (serve != nullptr)
          return serve(hwnd, wparam, lparam, static_cast<IRawElementProviderSimple*>(tree));
      }
      return DefWindowProcW(hwnd, message, wparam, lparam);
    case WM_DESTROY:
      // Makes GetMessageW return 0, which ends the loop in wmain.
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(hwnd, message, wparam, lparam);
  }
}


}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc > 1 && (std::wstring(argv[1]) == L"--" || std::wstring(argv[1]) == L"--new-tab")) {
    return tabfinch_test::record_arguments(argc, argv);
  }
  std::wstring title = L"Fake Chrome";
  bool hidden = false;
  for (int i = 1; i < argc; ++i) {
    std::wstring arg = argv[i];
    // The value is taken as it stands, even if it looks like an option. An option that lacks its
    // value at the end is ignored.
    if (arg == L"--title" && i + 1 < argc) {
      title = argv[++i];
    } else if (arg == L"--ignore-close") {
      ignore_close = true;
    } else if (arg == L"--hidden") {
      hidden = true;
    } else if (arg == L"--tabs" && i + 1 < argc) {
      tab_spec_text = argv[++i];
    }
  }
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSW window_class = {};
  window_class.lpfnWndProc = window_proc;
  window_class.hInstance = instance;
  window_class.lpszClassName = L"Chrome_WidgetWin_1";
  if (!RegisterClassW(&window_class)) return 3;
  HWND hwnd = CreateWindowExW(0, L"Chrome_WidgetWin_1", title.c_str(), WS_OVERLAPPEDWINDOW, 10, 10,
                              300, 200, nullptr, nullptr, instance, nullptr);
  if (hwnd == nullptr) return 4;
  // Shows the window without activating it, so the foreground window stays as it was.
  if (!hidden) ShowWindow(hwnd, SW_SHOWNOACTIVATE);
  // With no window given, the WM_TIMER message arrives in the thread's queue with a null hwnd,
  // which the loop checks. The limit therefore holds even when WM_CLOSE is ignored.
  SetTimer(nullptr, 0, 120000, nullptr);
  MSG message;
  // Both 0 (WM_QUIT) and -1 (an error) end the loop.
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (message.message == WM_TIMER && message.hwnd == nullptr) break;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return 0;
}
