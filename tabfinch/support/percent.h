#pragma once
// Percent-encoding as used in addresses, SQLite URIs and form data.
#include <string>
#include <string_view>

namespace tabfinch {

// Value of a hexadecimal digit, or -1.
int hex_digit_value(char c);

// Appends `text` with every byte outside A-Z a-z 0-9 _ . - ~ and `extra_safe`
// written as "%" and two uppercase hexadecimal digits; with `space_as_plus` a
// space becomes "+".
void append_percent_encoded(std::string& out, std::string_view text, std::string_view extra_safe = "",
                            bool space_as_plus = false);

// Form encoding: a space becomes "+", other unsafe bytes %XX.
std::string form_encode(std::string_view text);

// Form decoding: "+" is a space and %XX a byte; the bytes are read as UTF-8
// with each malformed sequence replaced by U+FFFD. A "%" without two
// hexadecimal digits stays as it is.
std::string form_decode(std::string_view text);

}  // namespace tabfinch
