// The registry store of the installation identity: a REG_SZ value under
// HKEY_CURRENT_USER. Kept free of the program's other libraries so that it
// builds with nothing but the Windows headers.
#include <windows.h>

#include <string>
#include <vector>

#include "app/identity_internal.h"
#include "support/errors.h"
#include "support/win32_text.h"

namespace tabfinch {

namespace {

// "[WinError N] <the system's description>", as the program reports OS failures.
OsError registry_error(LSTATUS status, std::string_view key) {
  return OsError(windows_error_text(static_cast<DWORD>(status)) + ": 'HKEY_CURRENT_USER\\" +
                 std::string(key) + "'");
}

class RegistryKey {
 public:
  RegistryKey() = default;
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;
  ~RegistryKey() {
    if (handle_ != nullptr) RegCloseKey(handle_);
  }
  HKEY* out() { return &handle_; }
  HKEY get() const { return handle_; }

 private:
  HKEY handle_ = nullptr;
};

}  // namespace

std::optional<std::string> read_registry_string(std::string_view key, std::string_view value_name) {
  RegistryKey handle;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, widen(key).c_str(), 0, KEY_QUERY_VALUE, handle.out()) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  std::wstring name = widen(value_name);
  DWORD type = 0;
  DWORD size = 0;
  // The value may change between the two calls; try again when it grew.
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (RegQueryValueExW(handle.get(), name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS) {
      return std::nullopt;
    }
    if (type != REG_SZ && type != REG_EXPAND_SZ) return std::nullopt;  // only string data can hold the identifier
    std::vector<wchar_t> data(size / sizeof(wchar_t) + 1, L'\0');
    DWORD got = static_cast<DWORD>(data.size() * sizeof(wchar_t));
    LSTATUS status =
        RegQueryValueExW(handle.get(), name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &got);
    if (status == ERROR_MORE_DATA) {
      size = got;
      continue;
    }
    if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return std::nullopt;
    // Stored strings need not be terminated; the text ends at the first NUL.
    std::wstring_view text(data.data(), got / sizeof(wchar_t));
    text = text.substr(0, text.find(L'\0'));
    return narrow(text);
  }
  return std::nullopt;
}

void write_registry_id(std::string_view key, std::string_view value_name, std::string_view identifier) {
  RegistryKey handle;
  LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, widen(key).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                   KEY_SET_VALUE, nullptr, handle.out(), nullptr);
  if (status != ERROR_SUCCESS) throw registry_error(status, key);
  std::wstring data = widen(identifier);
  status = RegSetValueExW(handle.get(), widen(value_name).c_str(), 0, REG_SZ,
                          reinterpret_cast<const BYTE*>(data.c_str()),
                          static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
  if (status != ERROR_SUCCESS) throw registry_error(status, key);
}

}  // namespace tabfinch
