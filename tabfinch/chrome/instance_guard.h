#pragma once
// The guard that keeps one desktop window per logon session: a named
// mutex on Windows, a lock elsewhere.
#include <cstdint>

namespace tabfinch {

inline constexpr std::uint32_t ERROR_ALREADY_EXISTS_CODE = 183;

// True when this process may run the desktop window; false when another
// instance in this logon session already holds the guard.
[[nodiscard]] bool acquire_single_instance_mutex();

}  // namespace tabfinch
