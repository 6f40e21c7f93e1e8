#pragma once
// The program's JSON text: two-space indentation, one member or element per
// line, ": " after keys, non-ASCII written as is, control characters escaped;
// or the same compact, without any white space.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace tabfinch {

// Appends `text` as a JSON string literal (with the quotes). Invalid UTF-8
// bytes are written as U+FFFD.
void append_json_string(std::string& out, std::string_view text);

// Pretty-prints `value`; `newline` separates lines ("\r\n" for files on Windows).
std::string dump_json(const nlohmann::ordered_json& value, std::string_view newline = "\n");
// One line: "," between members and elements, ":" after keys, no spaces.
std::string dump_json_compact(const nlohmann::ordered_json& value);

// JSON's notion of "nothing there": null, false, zero, an empty text, array or object.
[[nodiscard]] bool json_empty(const nlohmann::json& value);

// A JSON number, or a string holding a decimal number (decimal_number), as a
// double; absent for anything else.
[[nodiscard]] std::optional<double> json_number(const nlohmann::json& value);

}  // namespace tabfinch
