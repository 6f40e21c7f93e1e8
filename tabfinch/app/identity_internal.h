#pragma once
// The identity's building blocks: the platform's registry read, the rule with
// its stores given, and new identifiers; for the platform units and tests.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/identity.h"

namespace tabfinch {

// The registry value's string data (REG_SZ or REG_EXPAND_SZ, unexpanded, up to
// the first NUL), or absent for a missing key or value, another type or any
// registry error. Platform-specific; read_registry_id validates it.
[[nodiscard]] std::optional<std::string> read_registry_string(std::string_view key, std::string_view value_name);

// The same with the registry store given as two operations (for platforms and
// tests without the real registry).
std::string ensure_identity(const std::function<std::string()>& read_registry,
                             const std::function<void(const std::string&)>& write_registry,
                             const std::filesystem::path& file_path);

// A new random version-4 UUID in canonical form.
std::string new_uuid4();

}  // namespace tabfinch
