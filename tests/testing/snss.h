/*
 * Builds the bytes of a session or tab-restore file in memory, so that a test can state exactly
 * which commands a reader meets. The free functions encode little-endian numbers and padded
 * strings, and the payload builders join them. Each command method passes its payload to
 * command(), which frames it and appends it to one growing buffer. The methods return the builder
 * itself, so calls chain, and the order of the calls is the order in the file.
 */
#pragma once
// SNSS session and tab-restore file bytes built command by command, laid out
// as the browsers write them.
#include <cstdint>
#include <optional>
#include <string>

namespace tabfinch::test::snss {

// Low byte first: 0x1234 becomes 34 12.
inline std::string le16(std::uint16_t v) {
  return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}

// The wide parameter takes signed ids, unsigned colours and sizes alike. Only the low 32 bits are
// written, so -1 becomes FF FF FF FF.
inline std::string le32(std::int64_t v) {
  std::string out;
  for (int i = 0; i < 4; ++i)
    out.push_back(static_cast<char>((static_cast<std::uint64_t>(v) >> (8 * i)) & 0xFF));
  return out;
}

inline std::string le64(std::int64_t v) {
  std::string out;
  for (int i = 0; i < 8; ++i)
    out.push_back(static_cast<char>((static_cast<std::uint64_t>(v) >> (8 * i)) & 0xFF));
  return out;
}

// Five bytes grow to eight; a length that is already a multiple of four stays as it is.
inline std::string pad4(std::string s) {
  while (s.size() % 4 != 0) s.push_back('\0');
  return s;
}

// The length word holds the size before padding: "abcde" gives the word 5, five bytes and three
// zeros, 12 bytes in all.
inline std::string pickle_string(const std::string& text) {
  return pad4(le32(static_cast<std::int64_t>(text.size())) + text);
}

// The length counts UTF-16 units, not bytes: u"abc" gives the word 3, six bytes of text and two
// zeros. A character outside the BMP counts as two.
inline std::string pickle_string16(const std::u16string& text) {
  std::string out = le32(static_cast<std::int64_t>(text.size()));
  for (char16_t unit : text) out += le16(unit);
  return pad4(out);
}

struct Nav {
  Nav(std::int32_t tab_id, std::int32_t nav_index, std::string address,
      std::u16string nav_title = {}, std::optional<std::int64_t> time = std::nullopt,
      bool with_size_word = true)
      : tab(tab_id),
        index(nav_index),
        url(std::move(address)),
        title(std::move(nav_title)),
        timestamp(time),
        size_word(with_size_word) {}
  std::int32_t tab;
  std::int32_t index;
  std::string url;
  std::u16string title;
  std::optional<std::int64_t> timestamp;  // absent: no optional block
  // False leaves out the leading size word, so the payload starts at the tab id.
  bool size_word;
};

// A navigation pickle laid out as Chrome writes it.
inline std::string nav_payload(const Nav& nav) {
  // The fields have no tags, so a reader finds them by order alone.
  std::string body = le32(nav.tab) + le32(nav.index) + pickle_string(nav.url) +
                     pickle_string16(nav.title) + pickle_string("page state") + le32(0);
  if (nav.timestamp) {
    body += le32(0) + pickle_string("https://referrer.example/") + le32(0) +
            pickle_string(nav.url) + le32(0) + le64(*nav.timestamp) + pickle_string16(u"after");
  }
  // The size word counts the body only, not its own four bytes.
  return nav.size_word ? le32(static_cast<std::int64_t>(body.size())) + body : body;
}

class Snss {
 public:
  explicit Snss(std::uint32_t version = 3) : bytes_("SNSS" + le32(version)) {}
  // The 16-bit length covers the id byte and the payload: 8 payload bytes are stored with length 9
  // and take 11 bytes in the file. A payload may therefore hold at most 65534 bytes.
  Snss& command(std::uint8_t id, const std::string& payload) {
    bytes_ += le16(static_cast<std::uint16_t>(payload.size() + 1));
    bytes_.push_back(static_cast<char>(id));
    bytes_ += payload;
    return *this;
  }
  // Appends bytes with no length or id, for content that command() would not produce, such as a
  // command cut short.
  Snss& raw(const std::string& bytes) {
    bytes_ += bytes;
    return *this;
  }
  // Session file commands.
  Snss& window(std::int32_t window_id, std::int32_t tab) {
    return command(0, le32(window_id) + le32(tab));
  }
  Snss& nav(const Nav& n) { return command(6, nav_payload(n)); }
  Snss& selected(std::int32_t tab, std::int32_t index) {
    return command(7, le32(tab) + le32(index));
  }
  Snss& tab_closed(std::int32_t tab) { return command(16, le32(tab)); }
  Snss& window_closed(std::int32_t window_id) { return command(17, le32(window_id)); }
  Snss& last_active(std::int32_t tab, std::int64_t time, std::uint8_t id = 21) {
    // The zero word puts the 64-bit time at offset 8 of a 16-byte payload.
    return command(id, le32(tab) + le32(0) + le64(time));
  }
  // A tab's own data, as Vivaldi writes it (its command 21): a pickle, with
  // its size word, of the tab id and a JSON text.
  Snss& tab_data(std::int32_t tab, const std::string& json, std::uint8_t id = 21) {
    // Shares its default id with last_active(); the two payloads differ in layout, this one
    // starting with a size word.
    std::string body = le32(tab) + pickle_string(json);
    return command(id, le32(static_cast<std::int64_t>(body.size())) + body);
  }
  // Tabs file commands.
  Snss& closed_tab(std::int32_t tab, std::int32_t selected_index, std::int64_t time) {
    return command(4, le32(tab) + le32(selected_index) + le64(time));
  }
  // The same payload as nav(), under the id used in tabs files.
  Snss& tab_nav(const Nav& n) { return command(1, nav_payload(n)); }
  // Where a tab stood, in session files (Chrome's ids by default).
  Snss& tab_index(std::int32_t tab, std::int32_t index) {
    return command(2, le32(tab) + le32(index));
  }
  Snss& pinned(std::int32_t tab, bool pinned = true) {
    // One flag byte and three zeros fill the payload up to 8 bytes.
    return command(12, le32(tab) + std::string(1, pinned ? '\1' : '\0') + std::string(3, '\0'));
  }
  Snss& tab_group(std::int32_t tab, std::uint64_t high, std::uint64_t low, bool has_group = true,
                  std::uint8_t id = 25) {
    // A plain 32-byte layout without a size word: tab id, filler, the two token halves at offsets
    // 8 and 16, then the flag and seven zeros.
    return command(id, le32(tab) + le32(0) + le64(static_cast<std::int64_t>(high)) +
                           le64(static_cast<std::int64_t>(low)) +
                           std::string(1, has_group ? '\1' : '\0') + std::string(7, '\0'));
  }
  static std::string group_token(std::uint64_t high, std::uint64_t low) {
    return le64(static_cast<std::int64_t>(high)) + le64(static_cast<std::int64_t>(low));
  }
  // A pickle with its size word.
  static std::string pickle(const std::string& body) {
    return le32(static_cast<std::int64_t>(body.size())) + body;
  }
  Snss& group_metadata(std::uint64_t high, std::uint64_t low, const std::u16string& title,
                       std::uint32_t colour, std::optional<bool> collapsed = false,
                       std::uint8_t id = 27) {
    std::string body = group_token(high, low) + pickle_string16(title) + le32(colour);
    // With nullopt the body ends after the colour, so a test can give a reader the shorter form.
    if (collapsed) body += le32(*collapsed ? 1 : 0) + le32(0);  // collapsed, no saved id
    return command(id, pickle(body));
  }
  // Tab-restore files: a closed window and its tab count, a closed group.
  Snss& closed_window(std::int32_t window_id, std::int32_t tab_count, std::int64_t time = 0) {
    return command(9, pickle(le32(window_id) + le32(0) + le32(tab_count) + le64(time) + le32(10) +
                             le32(20) + le32(800) + le32(600) + le32(1) + pickle_string("") +
                             le32(0)));
  }
  Snss& closed_group(std::uint64_t high, std::uint64_t low, std::int32_t entry_id,
                     std::int32_t tab_count, std::int32_t window_id, const std::u16string& title,
                     std::uint32_t colour, std::int64_t time = 0) {
    return command(13, pickle(group_token(high, low) + le32(entry_id) + le32(tab_count) +
                              le32(window_id) + pickle_string16(title) + le32(colour) + le32(0) +
                              le64(time)));
  }
  // Like closed_tab_group(), this names no tab; only its place among the commands can tie it to
  // one.
  Snss& closed_tab_pinned() { return command(5, std::string(1, '\1')); }
  Snss& closed_tab_group(std::uint64_t high, std::uint64_t low, const std::u16string& title,
                         std::uint32_t colour) {
    return command(10, pickle(group_token(high, low) + pickle_string16(title) + le32(colour) +
                              le32(0)));
  }
  // The reference lasts as long as the builder, so copy the bytes when the chain starts from a
  // temporary.
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

}  // namespace tabfinch::test::snss
