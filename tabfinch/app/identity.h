#pragma once
// The installation identity: a random version-4 UUID kept in the user's
// registry and in a file, each store restoring the other, and the installation
// token derived from it.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tabfinch {

// Name of the registry value that holds the identifier.
inline constexpr std::string_view REGISTRY_VALUE = "_r7";

// "Software\Veskaro\{GUID}" below HKEY_CURRENT_USER (the GUID is a build setting).
std::string default_registry_key();

// installation-id.txt in vendor_dir() below `local_app_data` or LOCALAPPDATA;
// without either, below the home folder's AppData\Local on Windows.
std::filesystem::path default_identity_path(std::optional<std::filesystem::path> local_app_data = {});

// The canonical form (36 lower-case characters) of a version-4 RFC 4122 UUID
// given in any usual form (surrounding white space, urn:uuid:, braces, any case,
// with or without hyphens), or "" when the value is not one.
std::string valid_uuid4(std::string_view value);

// The registry store. Reading never fails ("" for a missing key or value, any
// registry error, a value that is not string data or not a valid identifier);
// writing fails with an OsError. Where the system has no registry the store is
// left out: it reads as empty and writing does nothing.
std::string read_registry_id(std::string_view key, std::string_view value_name);
void write_registry_id(std::string_view key, std::string_view value_name, std::string_view identifier);
// The file store. Reading never fails ("" when missing, unreadable, not ASCII
// or not a valid identifier); writing replaces the file in one step and fails
// with an OsError.
std::string read_file_id(const std::filesystem::path& path);
void write_file_id(const std::filesystem::path& path, std::string_view identifier);

// The identifier: the registry's, else the file's, else a new random one; each
// store whose valid value differs from it is rewritten (the registry first).
std::string ensure_installation_identity(std::optional<std::filesystem::path> file_path = {},
                                         std::optional<std::string> registry_key = {},
                                         std::optional<std::string> registry_value = {});

// "v2." + canonical identifier + "." + 8 hex digits + "." + 8 hex digits
// (57 characters). Fails with ValueError "Invalid installation identity".
std::string installation_token(std::string_view identifier);

// Whether `value` is exactly the token of the identifier it contains
// (compared in constant time).
[[nodiscard]] bool valid_installation_token(std::string_view value);

}  // namespace tabfinch
