#pragma once
// The program's JSON text: two-space indentation, one member or element per
// line, ": " after keys, non-ASCII written as is, control characters escaped;
// or the same compact, without any white space.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "support/errors.h"

namespace tabfinch {

// Appends `text` as a JSON string literal (with the quotes). Invalid UTF-8
// bytes are written as U+FFFD.
void append_json_string(std::string& out, std::string_view text);

// Pretty-prints `value`; `newline` separates lines ("\r\n" for files on Windows).
std::string dump_json(const nlohmann::ordered_json& value, std::string_view newline = "\n");
// One line: "," between members and elements, ":" after keys, no spaces.
std::string dump_json_compact(const nlohmann::ordered_json& value);

// Deepest nesting of arrays and objects that the program reads; deeper
// documents are refused, so that no recursive walk of a value can exhaust the stack.
inline constexpr std::size_t MAX_JSON_DEPTH = 256;

// One JSON document that is the whole of `text`: no byte-order mark, nothing
// after it (a NUL byte included), at most `max_depth` levels of nesting.
// Whole numbers beyond the 64-bit range keep their digits (json_raw_number)
// and are written back as they were read. Absent for anything else.
[[nodiscard]] std::optional<nlohmann::ordered_json> parse_json_document(
    std::string_view text, std::size_t max_depth = MAX_JSON_DEPTH);

// Thrown by parse_json_bounded for text nested deeper than its limit.
class JsonTooDeep : public ValueError {
 public:
  using ValueError::ValueError;
};

// The value of JSON `text` as the plain parser builds it, in time linear in
// the text (the parser's callback form rescans the enclosing container after
// every value, which makes many small values quadratic), refusing more than
// `max_depth` levels of nesting with JsonTooDeep so that no later recursive
// walk of the value can exhaust the stack. Malformed text throws the
// parser's own nlohmann::json::exception.
nlohmann::json parse_json_bounded(std::string_view text, std::size_t max_depth);

// Whether JSON `text` is an object whose member `name` (its last occurrence,
// as parse_json_bounded keeps it) is a string. Reads the text once and builds
// nothing, in the same bounds as parse_json_bounded; false for malformed or
// too deeply nested text.
[[nodiscard]] bool json_member_is_string(std::string_view text, std::string_view name,
                                         std::size_t max_depth);

// The digits of a whole number read beyond the 64-bit range; absent for any other value.
[[nodiscard]] std::optional<std::string> json_raw_number(const nlohmann::json& value);
[[nodiscard]] std::optional<std::string> json_raw_number(const nlohmann::ordered_json& value);

// A value as text: a string as it is, a whole number beyond the 64-bit range as
// its digits, anything else as compact JSON.
std::string json_scalar_text(const nlohmann::ordered_json& value);

// JSON's notion of "nothing there": null, false, zero, an empty text, array or object.
[[nodiscard]] bool json_empty(const nlohmann::json& value);

// A JSON number, or a string holding a decimal number (decimal_number), as a
// double; absent for anything else.
[[nodiscard]] std::optional<double> json_number(const nlohmann::json& value);

}  // namespace tabfinch
