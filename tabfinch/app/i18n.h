#pragma once
// The window's interface texts in German and English, and the lookup `translate`.
#include <array>
#include <concepts>
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace tabfinch {

inline constexpr std::size_t TEXT_COUNT = 105;

struct TextEntry {
  std::string_view key;
  std::string_view text;  // UTF-8; placeholders are names in braces
};

struct LanguageTexts {
  std::string_view language;  // "de" or "en"
  std::array<TextEntry, TEXT_COUNT> texts;
};

// Both languages hold the same keys in the same order. English is the fallback.
extern const std::array<LanguageTexts, 2> TEXTS;

// A value for a placeholder: whole numbers are written in decimal, texts as they are.
class TextValue {
 public:
  template <std::integral T>
    requires(!std::same_as<T, bool>)
  TextValue(T value) : text_(std::to_string(value)) {}
  TextValue(std::string_view text) : text_(text) {}
  TextValue(const std::string& text) : text_(text) {}
  TextValue(const char* text) : text_(text) {}
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

using TextValues = std::initializer_list<std::pair<std::string_view, TextValue>>;

// The text under `key` in `language` (English when the language is unknown, the
// key itself when the key is unknown) with each {name} replaced by the value
// passed under that name. Placeholders without a value stay as they are;
// inserted values are not scanned again.
std::string translate(std::string_view language, std::string_view key, TextValues values = {});

// "de" when the user's locale name begins with "de" (any case), otherwise "en".
std::string system_language();

// The user's locale name (such as de_DE or de-DE), or empty; platform-specific.
std::string user_locale_name();

}  // namespace tabfinch
