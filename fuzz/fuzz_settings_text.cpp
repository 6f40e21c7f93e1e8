// The settings file's reader: any text gives an object or nothing, never a
// crash, and what it reads is written back so that it reads the same again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/settings.h"
#include "support/json.h"

namespace {

// The nesting depth of a value, counted without recursion beyond the limit.
std::size_t depth_of(const nlohmann::ordered_json& value, std::size_t level = 1) {
  if (level > tabfinch::MAX_JSON_DEPTH + 1) std::abort();
  std::size_t deepest = level;
  if (value.is_structured()) {
    for (const auto& element : value) deepest = std::max(deepest, depth_of(element, level + 1));
  }
  return value.is_structured() ? deepest : level - 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  using namespace tabfinch;
  std::optional<Settings> settings = parse_settings_text(text);
  if (!settings) return 0;
  if (!settings->is_object()) std::abort();
  if (depth_of(*settings) > MAX_JSON_DEPTH) std::abort();
  if (text.find('\0') != std::string_view::npos) std::abort();
  std::string written = dump_json(*settings, "\r\n");
  std::optional<Settings> again = parse_settings_text(written);
  if (!again || *again != *settings) std::abort();
  if (dump_json(*again, "\r\n") != written) std::abort();
  return 0;
}
