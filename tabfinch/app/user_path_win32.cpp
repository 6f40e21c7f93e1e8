// The user's PATH in the registry, read and written whole with its type kept.
#include <windows.h>

#include <string>
#include <vector>

#include "app/user_path_internal.h"
#include "support/errors.h"
#include "support/win32_text.h"

namespace tabfinch {

namespace {

constexpr const wchar_t* ENVIRONMENT_KEY = L"Environment";
constexpr const wchar_t* PATH_VALUE = L"Path";

// Registry functions return their error code directly, so callers pass that status in instead of
// asking GetLastError.
OsError path_error(LSTATUS status, const std::string& what) {
  return OsError(windows_error_text(static_cast<DWORD>(status)) + ": " + what +
                 " 'HKEY_CURRENT_USER\\Environment\\Path'");
}

// Owns one open key for the length of a scope. RegCreateKeyExW opens the key or creates it if
// absent, so a missing key is no error here. Copying is deleted because two owners would close the
// same handle. When the constructor throws, the destructor does not run, so a failed open closes
// nothing.
class EnvironmentKey {
 public:
  explicit EnvironmentKey(REGSAM access) {
    LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, ENVIRONMENT_KEY, 0, nullptr,
                                     REG_OPTION_NON_VOLATILE, access, nullptr, &handle_, nullptr);
    if (status != ERROR_SUCCESS) throw path_error(status, "cannot open");
  }
  EnvironmentKey(const EnvironmentKey&) = delete;
  EnvironmentKey& operator=(const EnvironmentKey&) = delete;
  ~EnvironmentKey() { RegCloseKey(handle_); }
  HKEY get() const { return handle_; }

 private:
  HKEY handle_ = nullptr;
};

}  // namespace

std::optional<UserPath> read_user_path() {
  EnvironmentKey key(KEY_QUERY_VALUE);
  DWORD type = 0;
  DWORD size = 0;
  // RegQueryValueExW, not RegGetValueW: it never expands %VAR% entries.
  // The value may grow between the two calls; then again with its new size.
  for (int attempt = 0; attempt < 5; ++attempt) {
    LSTATUS status = RegQueryValueExW(key.get(), PATH_VALUE, nullptr, &type, nullptr, &size);
    if (status == ERROR_FILE_NOT_FOUND) return std::nullopt;
    if (status != ERROR_SUCCESS) throw path_error(status, "cannot read");
    if (type != REG_SZ && type != REG_EXPAND_SZ) {
      throw OsError("'HKEY_CURRENT_USER\\Environment\\Path' holds no text (registry type " +
                    std::to_string(type) + ")");
    }
    if (size % sizeof(wchar_t) != 0) {
      throw OsError("'HKEY_CURRENT_USER\\Environment\\Path' holds an odd number of bytes");
    }
    // Sizes are in bytes. The extra unit keeps the buffer non-empty for a value of size 0; a null
    // data pointer would make the second call report only the size.
    std::vector<wchar_t> data(size / sizeof(wchar_t) + 1, L'\0');
    DWORD got = size;
    status = RegQueryValueExW(key.get(), PATH_VALUE, nullptr, &type,
                              reinterpret_cast<BYTE*>(data.data()), &got);
    if (status == ERROR_MORE_DATA) continue;
    if (status != ERROR_SUCCESS) throw path_error(status, "cannot read");
    // The value may have been replaced between the calls, so type and size are checked again. A
    // lasting change to a non-string type is then thrown by the next round's first call.
    if ((type != REG_SZ && type != REG_EXPAND_SZ) || got > size || got % sizeof(wchar_t) != 0)
      continue;
    // "C:\a" stored with its terminator gives 10 bytes, so 5 units, trimmed to 4. Only trailing
    // NULs go; one inside the text stays, and plan_user_path refuses such a value.
    std::size_t length = got / sizeof(wchar_t);
    // Stored strings need not be terminated; the terminator is no text.
    while (length > 0 && data[length - 1] == L'\0') --length;
    UserPath path;
    path.value.assign(reinterpret_cast<const char16_t*>(data.data()), length);
    path.expandable = type == REG_EXPAND_SZ;
    return path;
  }
  throw OsError("'HKEY_CURRENT_USER\\Environment\\Path' kept changing while it was read");
}

void write_user_path(const UserPath& path) {
  EnvironmentKey key(KEY_SET_VALUE);
  std::wstring data(reinterpret_cast<const wchar_t*>(path.value.data()), path.value.size());
  // The byte count includes the terminator that c_str() supplies: 4 units are written as 10 bytes,
  // an empty value as 2.
  LSTATUS status =
      RegSetValueExW(key.get(), PATH_VALUE, 0, path.expandable ? REG_EXPAND_SZ : REG_SZ,
                     reinterpret_cast<const BYTE*>(data.c_str()),
                     static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
  if (status != ERROR_SUCCESS) throw path_error(status, "cannot write");
}

void delete_user_path() {
  EnvironmentKey key(KEY_SET_VALUE);
  LSTATUS status = RegDeleteValueW(key.get(), PATH_VALUE);
  if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND)
    throw path_error(status, "cannot delete");
}

// Blocks while top-level windows answer; the 5000 ms limit applies to each window, so the total
// can be longer.
void announce_environment_change() {
  // Programs that hang get no say; the change is written either way.
  SendMessageTimeoutW(HWND_BROADCAST, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"Environment"),
                      SMTO_ABORTIFHUNG, 5000, nullptr);
}

}  // namespace tabfinch
