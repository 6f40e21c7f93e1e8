#pragma once
// Records shared by every source of the scan, and the three keys by which
// records are compared: canonical address, title key and main domain.
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "support/time.h"

namespace tabfinch {

inline constexpr std::array<std::string_view, 3> ALLOWED_SCHEMES = {"http", "https", "file"};
inline constexpr std::array<std::string_view, 8> TRACKING_PARAMETERS = {
    "utm_source", "utm_medium", "utm_campaign", "utm_term",
    "utm_content", "gclid", "fbclid", "msclkid"};
inline constexpr std::array<std::string_view, 12> PUBLIC_SUFFIX_PAIRS = {
    "co.uk", "org.uk", "ac.uk", "com.au", "net.au", "org.au",
    "co.nz", "co.jp", "com.cn", "co.za", "com.mx", "com.br"};

// One Chrome profile of the current user.
struct ChromeProfile {
  std::string key;  // folder name under "User Data", e.g. "Default"
  std::string name;
  std::filesystem::path path;
  bool operator==(const ChromeProfile&) const = default;
};

// One candidate page. Immutable: a changed field means a new record.
//
// Most records have a canonical address equal to their address and a record
// id that ends in ":" plus the canonical address; neither copy is stored, which
// keeps a scan of a million visits within a few hundred megabytes.
class TabRecord {
 public:
  TabRecord(std::string url, std::string canonical_url, std::string title, Instant visited_at,
            std::string profile_key, bool is_current = false, std::string record_id = {});

  // A record whose id is `id_prefix` followed by the canonical address.
  static TabRecord with_canonical_id(std::string url, std::string canonical_url,
                                     std::string title, Instant visited_at,
                                     std::string profile_key, bool is_current,
                                     std::string id_prefix);
  // A History record: its id is "history:", the profile key, ":", `number`
  // (the visit id), ":" and the canonical address.
  static TabRecord from_history(std::string url, std::string canonical_url, std::string title,
                                Instant visited_at, std::string profile_key, bool is_current,
                                std::int64_t number);

  const std::string& url() const { return url_; }
  const std::string& canonical_url() const { return canonical_.empty() ? url_ : canonical_; }
  const std::string& title() const { return title_; }
  Instant visited_at() const { return visited_at_; }
  const std::string& profile_key() const { return *profile_key_; }
  bool is_current() const { return is_current_; }
  std::string record_id() const;

  // Identifies the record in the window's selection: the record id, or
  // profile key, ISO time and canonical address when it has none.
  std::string key() const;

  TabRecord with_title(std::string title) const;

  bool operator==(const TabRecord& other) const;

 private:
  TabRecord() = default;

  enum class IdForm : std::uint8_t { kPlain, kPrefixAndCanonical, kHistory };

  const std::string& id_text() const;

  std::string url_;
  std::string canonical_;  // empty when equal to url_ (a canonical form is never empty)
  std::string title_;
  const std::string* profile_key_ = nullptr;  // interned: a scan has a handful of distinct keys
  // The record id (kPlain) or its prefix (kPrefixAndCanonical); shared, as
  // records are immutable and History records need none.
  std::shared_ptr<const std::string> id_;
  std::int64_t id_number_ = 0;  // the visit id (kHistory)
  Instant visited_at_{};
  bool is_current_ = false;
  IdForm id_form_ = IdForm::kPlain;
};

// One visible Chrome top-level window.
struct ChromeWindow {
  std::int64_t handle = 0;
  std::int64_t process_id = 0;
  std::string title;
  std::optional<int> tab_count;
  bool operator==(const ChromeWindow&) const = default;
};

// An entry of a session file or of the extension's backups.
struct SessionEntry {
  std::string url;
  std::string title;
  Instant occurred_at{};
  std::string record_id;
  bool operator==(const SessionEntry&) const = default;
};

// A tab from the program's own tab archive.
struct ArchivedTab {
  std::string url;
  std::string title;
  Instant occurred_at{};
  std::string profile_id;
  std::string record_id;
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

}  // namespace tabfinch
