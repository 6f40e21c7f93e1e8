// Systems without a registry: the registry store is left out and reads as empty.
#include "app/identity_internal.h"

namespace tabfinch {

std::optional<std::string> read_registry_string(std::string_view, std::string_view) { return std::nullopt; }

void write_registry_id(std::string_view, std::string_view, std::string_view) {}

}  // namespace tabfinch
