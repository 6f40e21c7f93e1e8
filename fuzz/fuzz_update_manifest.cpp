// The update check's readers of outside text: the manifest body, a stored
// state, versions, addresses, identifiers and tokens.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/identity.h"
#include "support/text.h"
#include "app/updates_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  using namespace tabfinch;
  try {
    nlohmann::ordered_json manifest = parse_manifest(text);
    // An accepted manifest always names a numeric version.
    if (!manifest.is_object() || !manifest["currentVersion"].is_string()) std::abort();
    version_tuple(manifest["currentVersion"].get<std::string>());
  } catch (const ValueError&) {
  }
  // No try surrounds this call, so an exception escaping the state parser ends the run as a
  // failure, whatever its type.
  nlohmann::ordered_json state = parse_state_text(text);
  {
    try {
      // The fixed version and instant leave the fuzzer's bytes as the only varying input, so a
      // failing input fails again on replay.
      UpdateStatus status = evaluate_state(state, "0.2.0", instant_from_micros(1'800'000'000'000'000LL));
      if (status.days_remaining && *status.days_remaining < 0) std::abort();
      if (ascii_lower(status.download_url.substr(0, 8)) != "https://") std::abort();
    } catch (const ValueError&) {
    }
  }
  try {
    (void)is_newer(text, "0.2.0");
  } catch (const ValueError&) {
  }
  std::string url = url_with_installation_id(text, "tok");
  if (url.find("installation_id=tok") == std::string::npos) std::abort();
  std::string canonical = valid_uuid4(text);
  // An empty result means the text was rejected and ends the check. Otherwise the canonical form
  // must be a fixed point of valid_uuid4, and the token derived from it must pass the token check.
  if (!canonical.empty() && (valid_uuid4(canonical) != canonical || !valid_installation_token(installation_token(canonical)))) {
    std::abort();
  }
  (void)valid_installation_token(text);
  return 0;
}
