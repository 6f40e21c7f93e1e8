#pragma once
// The program's JSON text: two-space indentation, one member or element per
// line, ": " after keys, non-ASCII written as is, control characters escaped.
#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace tabfinch {

// Appends `text` as a JSON string literal (with the quotes). Invalid UTF-8
// bytes are written as U+FFFD.
void append_json_string(std::string& out, std::string_view text);

// Pretty-prints `value`; `newline` separates lines ("\r\n" for files on Windows).
std::string dump_json(const nlohmann::ordered_json& value, std::string_view newline = "\n");

}  // namespace tabfinch
