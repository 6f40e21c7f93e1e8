// The UI Automation client interfaces, declared from the documented
// interface definitions, as not every SDK's headers carry them (MinGW-w64's
// lack them, and its <uiautomation.h> does not compile as C++); only the
// order of the methods matters. Slots that no caller uses are placeholders.
// Shared by the program and the Windows test tools.
#pragma once

#include <windows.h>
// After windows.h, which they need.
#include <objbase.h>
#include <oleauto.h>

namespace tabfinch::uia {

// COM looks these bytes up as they stand, so one changed digit makes creating the automation
// object fail. The trailing underscore keeps the names apart from those an SDK header may declare.
inline constexpr CLSID CLSID_CUIAutomation_ = {
    0xff48dba4, 0x60ef, 0x4201, {0xaa, 0x87, 0x54, 0x10, 0x3e, 0xef, 0x59, 0x4e}};
inline constexpr IID IID_IUIAutomation_ = {
    0x30cbe57d, 0xd9d0, 0x452a, {0xab, 0x13, 0x7a, 0xc5, 0xac, 0x48, 0x25, 0xee}};

// The first five are ids for the `property` parameters below; UIA_TAB_ITEM_CONTROL_TYPE is instead
// a value that the control type property can have.
inline constexpr int UIA_CONTROL_TYPE_PROPERTY = 30003;
inline constexpr int UIA_NAME_PROPERTY = 30005;
inline constexpr int UIA_AUTOMATION_ID_PROPERTY = 30011;
inline constexpr int UIA_CLASS_NAME_PROPERTY = 30012;
inline constexpr int UIA_IS_OFFSCREEN_PROPERTY = 30022;
inline constexpr int UIA_TAB_ITEM_CONTROL_TYPE = 50019;
// A search with this scope leaves out the element it starts from.
inline constexpr int TREE_SCOPE_DESCENDANTS = 4;

// Declares no methods of its own: a condition is only created by IUIAutomation, passed to FindAll
// and released.
struct IUIAutomationCondition : IUnknown {};
struct IUIAutomationElementArray;

// Calls go by slot number. IUnknown takes 0 to 2, so FindAll is slot 6 and get_CurrentControlType
// slot 21; adding, removing or moving a line sends every later call to another function. The
// placeholders lack their real parameters and must not be called. Slots after the last one needed
// can be left out.
struct IUIAutomationElement : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetFocus_() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetRuntimeId_() = 0;
  virtual HRESULT STDMETHODCALLTYPE FindFirst_() = 0;
  // The array comes back with a reference that the caller must release.
  virtual HRESULT STDMETHODCALLTYPE FindAll(int scope, IUIAutomationCondition* condition,
                                            IUIAutomationElementArray** found) = 0;
  virtual HRESULT STDMETHODCALLTYPE FindFirstBuildCache_() = 0;
  virtual HRESULT STDMETHODCALLTYPE FindAllBuildCache_() = 0;
  virtual HRESULT STDMETHODCALLTYPE BuildUpdatedCache_() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCurrentPropertyValue_() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCurrentPropertyValueEx(int property, BOOL ignore_default,
                                                              VARIANT* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCachedPropertyValue_() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCachedPropertyValueEx_() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCurrentPatternAs_() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCachedPatternAs_() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCurrentPattern_() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCachedPattern_() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCachedParent_() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCachedChildren_() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentProcessId_() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentControlType(int* control_type) = 0;
};

struct IUIAutomationElementArray : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Length(int* length) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetElement(int index, IUIAutomationElement** element) = 0;
};

// The slot rule of IUIAutomationElement holds here too: ElementFromHandle is slot 6 and
// CreatePropertyCondition slot 23.
struct IUIAutomation : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE CompareElements_() = 0;
  virtual HRESULT STDMETHODCALLTYPE CompareRuntimeIds_() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetRootElement_() = 0;
  virtual HRESULT STDMETHODCALLTYPE ElementFromHandle(HWND hwnd,
                                                      IUIAutomationElement** element) = 0;
  virtual HRESULT STDMETHODCALLTYPE ElementFromPoint_() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetFocusedElement_() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetRootElementBuildCache_() = 0;
  virtual HRESULT STDMETHODCALLTYPE ElementFromHandleBuildCache_() = 0;
  virtual HRESULT STDMETHODCALLTYPE ElementFromPointBuildCache_() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetFocusedElementBuildCache_() = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateTreeWalker_() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ControlViewWalker_() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ContentViewWalker_() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_RawViewWalker_() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_RawViewCondition_() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ControlViewCondition_() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ContentViewCondition_() = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateCacheRequest_() = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateTrueCondition(IUIAutomationCondition** condition) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateFalseCondition_() = 0;
  // The VARIANT travels by value, but a string in it still belongs to the caller, who clears it
  // after the call.
  virtual HRESULT STDMETHODCALLTYPE CreatePropertyCondition(int property, VARIANT value,
                                                            IUIAutomationCondition** condition) = 0;
};

// Releases a COM interface when it goes out of scope.
template <typename T>
class Com {
 public:
  Com() = default;
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  // The source is emptied, so that the one reference is released once and not by both destructors.
  Com(Com&& other) noexcept : p_(other.p_) { other.p_ = nullptr; }
  Com& operator=(Com&&) = delete;
  ~Com() {
    if (p_ != nullptr) p_->Release();
  }
  // The slot for a call that returns an interface; releases what was held.
  T** out() {
    if (p_ != nullptr) p_->Release();
    // Cleared before the call, so that a call that fails without writing the slot leaves null and
    // not a pointer already released.
    p_ = nullptr;
    return &p_;
  }
  // There is no null check: test the HRESULT or get() before using it.
  T* operator->() const { return p_; }
  T* get() const { return p_; }

 private:
  T* p_ = nullptr;
};

// COM on the calling thread for the length of one call. A thread that already
// runs in another apartment (a window's thread) keeps it.
class ComThread {
 public:
  // Declare this before any Com in the same scope: locals are destroyed in reverse order, so the
  // interfaces are then released while COM is still initialised.
  ComThread() : result_(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
  ComThread(const ComThread&) = delete;
  ComThread& operator=(const ComThread&) = delete;
  ~ComThread() {
    // S_FALSE (already initialised) also counts as success and needs its own CoUninitialize. A
    // failed call added nothing, and balancing it would take away the initialisation of the
    // thread's owner.
    if (SUCCEEDED(result_)) CoUninitialize();
  }
  bool usable() const { return SUCCEEDED(result_) || result_ == RPC_E_CHANGED_MODE; }

 private:
  HRESULT result_;
};

// Owns one VARIANT, including a string or interface that a call stores in it, and can be refilled
// in a loop through out().
class Variant {
 public:
  Variant() { VariantInit(&value_); }
  Variant(const Variant&) = delete;
  Variant& operator=(const Variant&) = delete;
  ~Variant() { VariantClear(&value_); }
  VARIANT* out() {
    // Frees the previous content, which the callee would overwrite without releasing.
    VariantClear(&value_);
    return &value_;
  }
  const VARIANT& get() const { return value_; }

 private:
  VARIANT value_;
};

}  // namespace tabfinch::uia
