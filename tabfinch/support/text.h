#pragma once
// Unicode text helpers. All text is UTF-8 in std::string; ICU does the
// Unicode work, with ASCII fast paths because these run once per record.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tabfinch {

// The program's fixed white-space set: U+0009..U+000D, U+001C..U+0020, U+0085,
// U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
[[nodiscard]] bool is_space(char32_t c);

// Valid UTF-8 for any bytes: each malformed sequence (maximal subpart) becomes U+FFFD.
std::string sanitize_utf8(std::string_view bytes);
[[nodiscard]] bool is_valid_utf8(std::string_view bytes);

// Removes white space from both ends.
std::string trim(std::string_view text);
std::string_view trim_view(std::string_view text);
// Splits at runs of white space, drops empty pieces, joins with one U+0020.
std::string collapse_whitespace(std::string_view text);
// Replaces every U+00A0 by U+0020.
std::string replace_nbsp(std::string_view text);

// Full Unicode case folding (statuses C and F).
std::string case_fold(std::string_view text);
// Full Unicode lower-case mapping (root locale).
std::string to_lower(std::string_view text);
// ASCII-only lower-casing; other bytes unchanged.
std::string ascii_lower(std::string_view text);
// Unicode compatibility normalisation (NFKC).
std::string nfkc(std::string_view text);

[[nodiscard]] bool is_ascii(std::string_view text);
std::size_t count_replacement_chars(std::string_view text);
// Whether `text` starts with `lower_prefix` (lower-case ASCII), ignoring ASCII case.
[[nodiscard]] bool starts_with_ascii_ci(std::string_view text, std::string_view lower_prefix);

// Text for a terminal: each C0 control and DEL becomes its visible picture
// (U+2400..U+241F, U+2421) and each C1 control U+FFFD, so that text from
// outside cannot move the cursor, erase lines or retitle the window. Other
// bytes are kept; `text` is expected to be valid UTF-8.
std::string visible_controls(std::string_view text);

// Characters are code points; in malformed UTF-8 each maximal ill-formed
// sequence counts as one character, the one U+FFFD that sanitize_utf8 makes of it.
std::size_t code_point_count(std::string_view text);
// The first `count` characters of the text (all of it when it is shorter).
std::string_view first_code_points(std::string_view text, std::size_t count);

// A decimal number written as text: an optional sign, digits with an optional
// fraction, an optional exponent, white space around at most. Absent for other
// text and for values beyond the range of double.
[[nodiscard]] std::optional<double> decimal_number(std::string_view text);

std::u16string to_utf16(std::string_view text);
std::string from_utf16(std::u16string_view text);

}  // namespace tabfinch
