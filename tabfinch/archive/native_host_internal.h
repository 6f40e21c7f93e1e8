#pragma once
// The host loop over any streams with a replaceable store, for tests, the
// fuzzer and the benchmark.
#include <filesystem>
#include <functional>
#include <istream>
#include <ostream>

#include <nlohmann/json.hpp>

#include "archive/native_host.h"

namespace tabfinch {

// Stores one parsed message object and returns the reply.
using SnapshotStore = std::function<nlohmann::ordered_json(const nlohmann::json& message)>;

// The host loop over any byte streams; `store` defaults to record_snapshot on
// the archive path, `plan_folder` (restore plans) to restore_plan_dir().
int run_host_loop(std::istream& in, std::ostream& out, const SnapshotStore& store = {},
                  const std::filesystem::path& plan_folder = {});

}  // namespace tabfinch
