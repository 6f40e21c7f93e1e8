// The update state's reader and its meaning: any text gives an object, the
// evaluation fails only with a ValueError, and what is read is written back
// so that it reads the same again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/updates_internal.h"
#include "support/json.h"
#include "support/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  using namespace tabfinch;
  StoredUpdateState state = parse_state_text(text);
  if (!state.is_object()) std::abort();
  try {
    UpdateStatus status =
        evaluate_state(state, "0.2.0", instant_from_micros(1'800'000'000'000'000LL));
    if (status.days_remaining && *status.days_remaining < 0) std::abort();
    if (ascii_lower(status.download_url.substr(0, 8)) != "https://") std::abort();
    if (status.state == UpdateState::BLOCKED && status.days_remaining != 0) std::abort();
  } catch (const ValueError&) {
  }
  std::string written = dump_json(state, "\n");
  StoredUpdateState again = parse_state_text(written);
  if (again != state) std::abort();
  return 0;
}
