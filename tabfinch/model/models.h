#pragma once
// Records shared by every source of the scan, and the three keys by which
// records are compared: canonical address, title key and main domain.
#include <array>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/time.h"

namespace tabfinch {

inline constexpr std::array<std::string_view, 3> ALLOWED_SCHEMES = {"http", "https", "file"};
inline constexpr std::array<std::string_view, 8> TRACKING_PARAMETERS = {
    "utm_source",  "utm_medium", "utm_campaign", "utm_term",
    "utm_content", "gclid",      "fbclid",       "msclkid"};
inline constexpr std::array<std::string_view, 12> PUBLIC_SUFFIX_PAIRS = {
    "co.uk", "org.uk", "ac.uk",  "com.au", "net.au", "org.au",
    "co.nz", "co.jp",  "com.cn", "co.za",  "com.mx", "com.br"};

// A row of the browser table (model/browsers.h); its first value is Chrome.
enum class BrowserId : std::uint8_t;

// One profile of the current user in one of the browsers.
struct BrowserProfile {
  // Chrome's: the folder name under "User Data", e.g. "Default"; another
  // browser's: its key prefix, ":" and the folder name, e.g. "Edge:Default".
  std::string key;
  std::string name;
  std::filesystem::path path;
  BrowserId browser{};  // Chrome
  bool operator==(const BrowserProfile&) const = default;
};

// The titles of the open tabs of one browser's windows.
struct BrowserTabTitles {
  BrowserId browser{};
  std::vector<std::string> titles;
  bool operator==(const BrowserTabTitles&) const = default;
};

// Immutable text that rows and records repeating it hold without copying it:
// the visits of one History address share its address and title.
class SharedText {
 public:
  SharedText() = default;
  SharedText(std::string text);  // NOLINT(google-explicit-constructor): a text is a shared text
  SharedText(const char* text) : SharedText(std::string(text)) {}  // NOLINT

  const std::string& str() const { return text_ ? *text_ : empty_text(); }
  operator const std::string&() const { return str(); }  // NOLINT
  bool empty() const { return str().empty(); }
  // Whether both hold the very same text object (not just equal texts).
  bool same_object(const SharedText& other) const { return text_ == other.text_; }

  friend bool operator==(const SharedText& a, const SharedText& b) { return a.str() == b.str(); }
  friend bool operator==(const SharedText& a, std::string_view b) { return a.str() == b; }
  friend bool operator==(const SharedText& a, const std::string& b) { return a.str() == b; }
  friend bool operator==(const SharedText& a, const char* b) { return a.str() == b; }
  friend std::ostream& operator<<(std::ostream& out, const SharedText& text);

 private:
  static const std::string& empty_text();
  std::shared_ptr<const std::string> text_;
};

// The texts of one page, shared by every record of its visits.
struct PageText {
  SharedText url;
  SharedText canonical_url;  // empty when equal to url (a canonical form is never empty)
  SharedText title;
};

// A tab group as a session file or the extension reports it.
struct TabGroup {
  // Unique within its source (a session file's group token, the extension's
  // group id within one snapshot); never shown.
  std::string id;
  std::string title;
  // One of the browsers' nine group colours: "grey", "blue", "red",
  // "yellow", "green", "pink", "purple", "cyan", "orange"; empty when unknown.
  std::string colour;
  bool collapsed = false;
  bool operator==(const TabGroup&) const = default;
};

// Where a tab stood: its window within one source, its place in that
// window, its pin and its group. Only session files and the tab archive know
// it; History and the extension's backups give none.
struct WindowPlace {
  // Names one window of one source, e.g. the session file and its window id,
  // or the archive's profile, snapshot and window id; never shown.
  std::string window;
  int index = 0;  // 0-based place among the window's tabs
  bool pinned = false;
  std::optional<TabGroup> group;
  bool operator==(const WindowPlace&) const = default;
};

// One candidate page. Immutable: a changed field means a new record.
//
// The texts live in one shared PageText: the visits of a History address share
// it, and a record id of the form prefix + canonical address stores only the
// prefix, which keeps a scan of a million visits within a couple of hundred
// megabytes.
class TabRecord {
 public:
  TabRecord(std::string url, std::string canonical_url, std::string title, Instant visited_at,
            std::string profile_key, bool is_current = false, std::string record_id = {});

  // A record whose id is `id_prefix` followed by the canonical address.
  static TabRecord with_canonical_id(std::string url, std::string canonical_url, std::string title,
                                     Instant visited_at, std::string profile_key, bool is_current,
                                     std::string id_prefix);
  // A History record: its id is "history:", the profile key, ":", `number`
  // (the visit id), ":" and the canonical address.
  static TabRecord from_history(std::string url, std::string canonical_url, std::string title,
                                Instant visited_at, std::string profile_key, bool is_current,
                                std::int64_t number);
  // The same with texts shared with other records (`text` is not null).
  static TabRecord from_history(std::shared_ptr<const PageText> text, Instant visited_at,
                                const std::string& profile_key, bool is_current,
                                std::int64_t number);

  const std::string& url() const { return text().url; }
  const std::string& canonical_url() const {
    const PageText& page = text();
    return page.canonical_url.empty() ? page.url.str() : page.canonical_url.str();
  }
  const std::string& title() const { return text().title; }
  Instant visited_at() const { return visited_at_; }
  const std::string& profile_key() const { return *profile_key_; }
  bool is_current() const { return is_current_; }
  std::string record_id() const;

  // Identifies the record in the window's selection: the record id, or
  // profile key, ISO time and canonical address when it has none.
  std::string key() const;

  TabRecord with_title(std::string title) const;

  // Where the tab stood, absent for sources that do not know it. Not part
  // of the export and not compared by the merge's keys.
  const WindowPlace* window_place() const { return place_.get(); }
  TabRecord with_window_place(std::optional<WindowPlace> place) const;

  bool operator==(const TabRecord& other) const;

 private:
  TabRecord() = default;

  enum class IdForm : std::uint8_t { kPlain, kPrefixAndCanonical, kHistory };

  const std::string& id_text() const;
  // A moved-from record reads as empty texts.
  const PageText& text() const { return text_ ? *text_ : empty_page(); }
  static const PageText& empty_page();

  std::shared_ptr<const PageText> text_;
  const std::string* profile_key_ = nullptr;  // interned: a scan has a handful of distinct keys
  // The record id (kPlain) or its prefix (kPrefixAndCanonical); shared, as
  // records are immutable and History records need none.
  std::shared_ptr<const std::string> id_;
  std::shared_ptr<const WindowPlace> place_;
  std::int64_t id_number_ = 0;  // the visit id (kHistory)
  Instant visited_at_{};
  bool is_current_ = false;
  IdForm id_form_ = IdForm::kPlain;
};

// A row of the table of browsers (model/browsers.h); its first value is Chrome.
enum class BrowserId : std::uint8_t;

// One visible top-level window of a browser of the table.
struct BrowserWindow {
  std::int64_t handle = 0;
  std::int64_t process_id = 0;
  std::string title;
  std::optional<int> tab_count;
  // The browser whose process owns the window.
  BrowserId browser{};  // Chrome
  bool operator==(const BrowserWindow&) const = default;
};

// An entry of a session file or of the extension's backups.
struct SessionEntry {
  std::string url;
  std::string title;
  Instant occurred_at{};
  std::string record_id;
  std::optional<WindowPlace> place;
  bool operator==(const SessionEntry&) const = default;
};

// A tab from the program's own tab archive.
struct ArchivedTab {
  std::string url;
  std::string title;
  Instant occurred_at{};
  std::string profile_id;
  std::string record_id;
  std::optional<WindowPlace> place;
  bool operator==(const ArchivedTab&) const = default;
};

// The canonical form of an address, or absent when it has none.
[[nodiscard]] std::optional<std::string> canonicalize_url(std::string_view url);
// The comparison form of a title; empty when the title gives no key.
std::string normalize_tab_title(std::string_view title);
// `text` without its TAB_STATUS_SUFFIX match (at most one; untrimmed).
std::string remove_tab_status_suffix(std::string_view text);
// `text` without the NOTIFICATION_PREFIX match at its start, or absent when
// it has none.
[[nodiscard]] std::optional<std::string> remove_notification_prefix(std::string_view text);
// The address a tab title shows in place of a page title, or absent.
[[nodiscard]] std::optional<std::string> display_title_url(std::string_view title);
// The main-domain key of an address.
std::string registrable_domain(std::string_view url);
// True when `url`, exactly as it is handed to a browser, is an http: or
// https: address: the scheme stands at the very start (no white space or
// control character for a browser to strip first) and the text holds no NUL.
// Only such addresses are ever loaded without the user asking for them, or
// taken from a title that a page chose itself.
[[nodiscard]] bool is_web_address(std::string_view url);

}  // namespace tabfinch
