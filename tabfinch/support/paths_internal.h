#pragma once
// The location rules of both kinds of system, so that tests on one system can
// check the other's as well.
#include <filesystem>
#include <optional>

#include "support/paths.h"

namespace tabfinch {

// The program's own folder, not created.
std::filesystem::path own_dir(PathRules rules);

std::filesystem::path tab_archive_path(PathRules rules);

std::filesystem::path vendor_dir(PathRules rules, VendorFallback fallback,
                                 const std::optional<std::filesystem::path>& local_app_data);

}  // namespace tabfinch
