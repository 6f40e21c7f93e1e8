#pragma once
// The Firefox session reader's building blocks, for tests and the fuzzer.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/models.h"
#include "support/time.h"

namespace tabfinch {

// Deeper than a session ever nests (a closed group's tab's entry is six
// levels down); deeper text is refused before a recursive walk could meet it.
inline constexpr std::size_t FIREFOX_SESSION_MAX_DEPTH = 64;

// The members that the reader uses; every other member, at any level (cookies,
// form data, favicons, principals, subframes), is skipped while parsing, so
// the value built stays a fraction of the text.
[[nodiscard]] bool firefox_session_member_kept(std::string_view name);

// The session JSON `text`, its unused members left out, in one linear pass;
// absent for malformed or too deeply nested text. `text` is changed in
// place: escaped lone surrogates (which the browser writes for page titles
// that hold them) become U+FFFD, so that one such title does not lose the file.
[[nodiscard]] std::optional<nlohmann::json> parse_firefox_session(std::string& text);

// The entries of a parsed session; `name` goes into record ids, `source` into
// window keys.
std::vector<SessionEntry> firefox_session_entries(const nlohmann::json& session,
                                                  std::string_view name, std::string_view source,
                                                  Instant file_time, Instant since);

// A group colour of the browser as one of the model's nine names; empty for
// any other.
std::string firefox_group_colour(std::string_view colour);

}  // namespace tabfinch
