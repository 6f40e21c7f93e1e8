/*
 * Builds the records of pages seen in tabs and history in a compact, shared form, and derives the
 * texts by which addresses and titles are compared. A record keeps its profile key as a pointer
 * into a process-wide set and its page texts behind a shared pointer; its id may be stored in part
 * and is put together when asked for. Addresses go through split_url and split_host, whose views
 * canonicalize_url turns into one spelling and registrable_domain into a site name. Titles go
 * through white-space clean-up and two compiled patterns that remove a leading counter and a
 * trailing status. display_title_url joins both paths: it tests a cleaned title as an address.
 */
#include "model/models.h"

#include <unicode/regex.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <ostream>
#include <unordered_set>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif

#include "support/errors.h"
#include "support/percent.h"
#include "support/text.h"

namespace tabfinch {

// ---------------------------------------------------------------- records

namespace {

// Profile keys live for the whole process; each distinct text is stored once.
const std::string* intern_profile_key(const std::string& key) {
  // Each thread remembers its last key, so a run of records from one profile skips the lock.
  // Reading it unlocked is sound because the set's elements are const, are not erased, and keep
  // their addresses when the set rehashes.
  thread_local const std::string* last = nullptr;
  if (last != nullptr && *last == key) return last;
  static std::mutex mutex;
  static std::unordered_set<std::string> keys;
  std::lock_guard<std::mutex> lock(mutex);
  // For a key already present, insert yields the existing element, so equal keys give the same
  // address.
  last = &*keys.insert(key).first;
  return last;
}

// Handed out by reference where a text is absent, so it must be an object that outlives the call
// and not a temporary.
const std::string EMPTY;

}  // namespace

// The string is moved into a shared const allocation, so copies of a SharedText can point at the
// same characters.
SharedText::SharedText(std::string text)
    : text_(std::make_shared<const std::string>(std::move(text))) {}

const std::string& SharedText::empty_text() { return EMPTY; }

std::ostream& operator<<(std::ostream& out, const SharedText& text) { return out << text.str(); }

const PageText& TabRecord::empty_page() {
  static const PageText page;
  return page;
}

// Gives only the stored part of the id: for kPrefixAndCanonical that is the prefix, for kHistory
// nothing. record_id() gives the whole.
const std::string& TabRecord::id_text() const { return id_ ? *id_ : EMPTY; }

// Stores each text once where it can: a canonical address equal to the address is dropped, and a
// record id that ends with the canonical address keeps only its prefix. record_id() puts the id
// together again.
TabRecord::TabRecord(std::string url, std::string canonical_url, std::string title,
                     Instant visited_at, std::string profile_key, bool is_current,
                     std::string record_id)
    : profile_key_(intern_profile_key(profile_key)), visited_at_(visited_at), is_current_(is_current) {
  if (canonical_url == url) canonical_url.clear();
  auto text = std::make_shared<PageText>();
  text->url = SharedText(std::move(url));
  if (!canonical_url.empty()) text->canonical_url = SharedText(std::move(canonical_url));
  text->title = SharedText(std::move(title));
  text_ = std::move(text);
  // Read back through the accessor, and only after text_ is set, because the canonical_url
  // argument has been cleared or moved from by now.
  const std::string& canonical = this->canonical_url();
  if (record_id.size() > canonical.size() &&
      record_id.compare(record_id.size() - canonical.size(), std::string::npos, canonical) == 0) {
    record_id.resize(record_id.size() - canonical.size());
    id_form_ = IdForm::kPrefixAndCanonical;
  }
  // With no id given, id_ stays null in the plain form; key() takes that pair as the sign to build
  // a key from other fields.
  if (!record_id.empty()) id_ = std::make_shared<const std::string>(std::move(record_id));
}

// For callers that already have the prefix apart: the id is never joined, searched and cut. id_ is
// set even for an empty prefix, and the record's id is then the canonical address alone.
TabRecord TabRecord::with_canonical_id(std::string url, std::string canonical_url,
                                       std::string title, Instant visited_at,
                                       std::string profile_key, bool is_current,
                                       std::string id_prefix) {
  TabRecord record(std::move(url), std::move(canonical_url), std::move(title), visited_at,
                   std::move(profile_key), is_current);
  record.id_ = std::make_shared<const std::string>(std::move(id_prefix));
  record.id_form_ = IdForm::kPrefixAndCanonical;
  return record;
}

// Keeps only the number of the id; record_id() composes the text from it, the profile key and the
// canonical address on demand.
TabRecord TabRecord::from_history(std::string url, std::string canonical_url, std::string title,
                                  Instant visited_at, std::string profile_key, bool is_current,
                                  std::int64_t number) {
  TabRecord record(std::move(url), std::move(canonical_url), std::move(title), visited_at,
                   std::move(profile_key), is_current);
  record.id_number_ = number;
  record.id_form_ = IdForm::kHistory;
  return record;
}

// Takes a page text that already exists, so that many visits to one page can share a single copy
// of its address and title.
TabRecord TabRecord::from_history(std::shared_ptr<const PageText> text, Instant visited_at,
                                  const std::string& profile_key, bool is_current,
                                  std::int64_t number) {
  TabRecord record;
  record.text_ = std::move(text);
  record.profile_key_ = intern_profile_key(profile_key);
  record.visited_at_ = visited_at;
  record.is_current_ = is_current;
  record.id_number_ = number;
  record.id_form_ = IdForm::kHistory;
  return record;
}

std::string TabRecord::record_id() const {
  switch (id_form_) {
    case IdForm::kPrefixAndCanonical:
      return id_text() + canonical_url();
    case IdForm::kHistory:
      return "history:" + profile_key() + ":" + std::to_string(id_number_) + ":" + canonical_url();
    case IdForm::kPlain:
      break;
  }
  return id_text();
}

// The form is tested as well as id_, since a history record has an id although its id_ is null.
// Records without an id share a key when profile, time and canonical address all agree.
std::string TabRecord::key() const {
  if (id_ || id_form_ != IdForm::kPlain) return record_id();
  return profile_key() + ":" + iso_text(visited_at_) + ":" + canonical_url();
}

// The page text may be shared with other records, so it is copied and the copy changed; writing in
// place would retitle those records too. The id holds no title and stays as it was.
TabRecord TabRecord::with_title(std::string title) const {
  TabRecord copy = *this;
  auto text = std::make_shared<PageText>(this->text());
  text->title = SharedText(std::move(title));
  copy.text_ = std::move(text);
  return copy;
}

// Passing no place removes the one the copy took over from this record.
TabRecord TabRecord::with_window_place(std::optional<WindowPlace> place) const {
  TabRecord copy = *this;
  copy.place_ = place ? std::make_shared<const WindowPlace>(std::move(*place)) : nullptr;
  return copy;
}

// Ids are compared as composed texts, so two records that store the same id in different forms are
// equal. Places are equal when both are absent, are the same object or have equal values; one
// absent and one present differ.
bool TabRecord::operator==(const TabRecord& other) const {
  return url() == other.url() && canonical_url() == other.canonical_url() &&
         title() == other.title() && visited_at_ == other.visited_at_ &&
         profile_key() == other.profile_key() && is_current_ == other.is_current_ &&
         record_id() == other.record_id() &&
         (place_ == other.place_ || (place_ && other.place_ && *place_ == *other.place_));
}

// ---------------------------------------------------------------- address splitting

namespace {

bool is_scheme_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '-' || c == '.';
}

// The scheme is a lower-cased copy, but the other members are views into the text given to
// split_url, which must outlive them.
struct UrlParts {
  std::string scheme;
  std::string_view authority;
  std::string_view path;
  std::string_view query;
};

// Splits scheme, authority, path and query (the fragment is dropped). False
// when the authority has unbalanced brackets or fails the NFKC test.
bool split_url(std::string_view text, UrlParts& parts) {
  std::string_view rest = text;
  std::size_t colon = text.find(':');
  if (colon != std::string_view::npos && colon > 0 &&
      std::all_of(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(colon), is_scheme_char)) {
    parts.scheme = ascii_lower(text.substr(0, colon));
    rest = text.substr(colon + 1);
  }
  std::string_view remainder = rest;
  if (rest.substr(0, 2) == "//") {
    std::size_t end = rest.find_first_of("/?#", 2);
    if (end == std::string_view::npos) end = rest.size();
    parts.authority = rest.substr(2, end - 2);
    remainder = rest.substr(end);
  }
  std::string_view authority = parts.authority;
  bool open = authority.find('[') != std::string_view::npos;
  bool close = authority.find(']') != std::string_view::npos;
  if (open != close) return false;
  // Some characters turn into delimiters under NFKC: U+2100 becomes "a/c", which would move the
  // end of the host. The delimiters that may rightly stand in an authority, as in
  // "user:pw@host:80", are taken out first so that they do not trip the test.
  if (!is_ascii(authority)) {
    std::string stripped;
    for (char c : authority) {
      if (c != '@' && c != ':' && c != '#' && c != '?') stripped.push_back(c);
    }
    std::string normalized = nfkc(stripped);
    if (normalized != stripped && normalized.find_first_of("/?#@:") != std::string::npos) return false;
  }
  // The fragment is cut before the query is looked for, so a "?" inside it starts no query:
  // "/a#b?c" is the path "/a" alone.
  std::size_t hash = remainder.find('#');
  if (hash != std::string_view::npos) remainder = remainder.substr(0, hash);
  std::size_t question = remainder.find('?');
  if (question != std::string_view::npos) {
    parts.path = remainder.substr(0, question);
    parts.query = remainder.substr(question + 1);
  } else {
    parts.path = remainder;
  }
  return true;
}

struct HostParts {
  std::string_view userinfo;
  bool has_userinfo = false;
  std::string_view host;
  std::string_view port;
};

// Splits at the last "@", so "u:p@ss@host:80" gives the user part "u:p@ss", the host "host" and
// the port "80". A bracketed host is taken first, as its own colons are no port separators:
// "[::1]:8080" gives "::1" and "8080". The results are views into the authority.
HostParts split_host(std::string_view authority) {
  HostParts out;
  std::string_view hostpart = authority;
  std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    out.userinfo = authority.substr(0, at);
    out.has_userinfo = true;
    hostpart = authority.substr(at + 1);
  }
  std::size_t open = hostpart.find('[');
  if (open != std::string_view::npos) {
    std::string_view bracketed = hostpart.substr(open + 1);
    std::size_t close = bracketed.find(']');
    if (close == std::string_view::npos) {
      out.host = bracketed;
    } else {
      out.host = bracketed.substr(0, close);
      std::string_view after = bracketed.substr(close + 1);
      std::size_t colon = after.find(':');
      if (colon != std::string_view::npos) out.port = after.substr(colon + 1);
    }
  } else {
    std::size_t colon = hostpart.find(':');
    out.host = hostpart.substr(0, colon);
    if (colon != std::string_view::npos) out.port = hostpart.substr(colon + 1);
  }
  return out;
}

// Brings parameters into one order and one encoding, so "b=2&&a=1" becomes "a=1&b=2". Empty pieces
// vanish, a name without "=" gains one, and repeated parameters are all kept. The result is empty
// when nothing is left.
std::string canonical_query(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::size_t start = 0;
  // At the last piece amp is the query's size, so start becomes one more than it and ends the
  // loop; a trailing "&" gives one more, empty piece.
  while (start <= query.size()) {
    std::size_t amp = query.find('&', start);
    if (amp == std::string_view::npos) amp = query.size();
    std::string_view piece = query.substr(start, amp - start);
    start = amp + 1;
    if (piece.empty()) continue;
    std::size_t eq = piece.find('=');
    std::string name = form_decode(piece.substr(0, eq));
    std::string value = eq == std::string_view::npos ? std::string() : form_decode(piece.substr(eq + 1));
    // Lower case serves only the comparison with the tracking names; a parameter that stays keeps
    // its own case, since servers may tell the two apart.
    std::string lowered = to_lower(name);
    if (std::find(TRACKING_PARAMETERS.begin(), TRACKING_PARAMETERS.end(), lowered) !=
        TRACKING_PARAMETERS.end()) {
      continue;
    }
    pairs.emplace_back(std::move(name), std::move(value));
  }
  // UTF-8 byte order is code-point order.
  std::sort(pairs.begin(), pairs.end());
  std::string out;
  for (const auto& [name, value] : pairs) {
    if (!out.empty()) out.push_back('&');
    append_percent_encoded(out, name, "", true);
    out.push_back('=');
    append_percent_encoded(out, value, "", true);
  }
  return out;
}

bool is_allowed_scheme(std::string_view scheme) {
  return std::find(ALLOWED_SCHEMES.begin(), ALLOWED_SCHEMES.end(), scheme) != ALLOWED_SCHEMES.end();
}

}  // namespace

// ---------------------------------------------------------------- canonical form

std::optional<std::string> canonicalize_url(std::string_view url) {
  std::string text = trim(url);
  // Tabs and line breaks are dropped anywhere in an address, as browsers do when they parse one,
  // so an address broken over two lines still matches its plain form.
  if (text.find_first_of("\t\n\r") != std::string::npos) {
    std::erase_if(text, [](char c) { return c == '\t' || c == '\n' || c == '\r'; });
  }
  UrlParts parts;
  if (!split_url(text, parts) || !is_allowed_scheme(parts.scheme)) return std::nullopt;

  std::string out;
  out.reserve(text.size() + 8);
  // File addresses keep their path and query as written; only the authority is lower-cased.
  if (parts.scheme == "file") {
    out = "file:";
    if (!parts.authority.empty() || parts.path.substr(0, 2) != "//") {
      out += "//";
      out += to_lower(parts.authority);
      if (!parts.path.empty() && parts.path.front() != '/') out += '/';
    }
    out += parts.path;
    if (!parts.query.empty()) {
      out += '?';
      out += parts.query;
    }
    return out;
  }

  HostParts host = split_host(parts.authority);
  if (host.host.empty()) return std::nullopt;
  std::string port;
  if (!host.port.empty()) {
    if (host.port.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    // Leading zeros go before the length is tested, so "0000443" counts as 443. At most five
    // digits then reach stoi, which therefore cannot overflow.
    std::size_t first = host.port.find_first_not_of('0');
    std::string_view digits = first == std::string_view::npos ? "0" : host.port.substr(first);
    if (digits.size() > 5) return std::nullopt;
    int value = std::stoi(std::string(digits));
    if (value > 65535) return std::nullopt;
    bool is_default = value == 0 || (value == 80 && parts.scheme == "http") ||
                      (value == 443 && parts.scheme == "https");
    if (!is_default) port = ":" + std::to_string(value);
  }

  out = parts.scheme;
  out += "://";
  // An empty password loses its colon ("u:@h" becomes "u@h"), and an empty user name drops the
  // whole part. Letter case is kept, unlike in the host.
  if (host.has_userinfo) {
    std::size_t colon = host.userinfo.find(':');
    std::string_view user = host.userinfo.substr(0, colon);
    std::string_view password =
        colon == std::string_view::npos ? std::string_view() : host.userinfo.substr(colon + 1);
    if (!user.empty()) {
      out += user;
      if (!password.empty()) {
        out += ':';
        out += password;
      }
      out += '@';
    }
  }
  out += to_lower(host.host);
  out += port;

  std::string_view path = parts.path;
  if (path.empty()) {
    out += '/';
  } else if (path == "/") {
    out += path;
  } else {
    // Trailing slashes are removed, so "/a/" and "/a" are one page; a path of slashes alone
    // becomes "/".
    std::size_t last = path.find_last_not_of('/');
    out += last == std::string_view::npos ? std::string_view("/") : path.substr(0, last + 1);
  }

  if (!parts.query.empty()) {
    std::string query = canonical_query(parts.query);
    // A query made up only of tracking parameters is empty by now and must not leave a bare "?"
    // behind.
    if (!query.empty()) {
      out += '?';
      out += query;
    }
  }
  return out;
}

// ---------------------------------------------------------------- title keys

namespace {

// The program's white-space set as a regular-expression class (ICU's \s differs).
constexpr const char* SPACE_CLASS =
    "[\\t-\\r\\x{1c}-\\x{20}\\x{85}\\x{a0}\\x{1680}\\x{2000}-\\x{200a}\\x{2028}\\x{2029}"
    "\\x{202f}\\x{205f}\\x{3000}]";
// Middle dot, bullet, en dash, em dash and hyphen; the hyphen is escaped so that it cannot form a
// range.
constexpr const char* SEPARATOR_CLASS = "[\\x{b7}\\x{2022}\\x{2013}\\x{2014}\\-]";

// A word matched without regard to case by simple case folding: each letter
// with its other case, plus the two non-ASCII characters that fold to ASCII
// letters (U+017F to s, U+212A to k).
std::string case_insensitive_word(std::string_view word) {
  // The word must be made of ASCII letters, because the other case is found by a fixed offset.
  // "sk" becomes "[sS\x{17f}][kK\x{212a}]".
  std::string out;
  for (char c : word) {
    char lower = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    char upper = static_cast<char>(lower - 'a' + 'A');
    out += '[';
    out += lower;
    out += upper;
    if (lower == 's') out += "\\x{17f}";
    if (lower == 'k') out += "\\x{212a}";
    out += ']';
  }
  return out;
}

// Throws on a pattern ICU rejects. The callers keep the result in a function-local static, so each
// pattern is compiled once, on first use; a compiled pattern is immutable and each match makes its
// own matcher.
std::unique_ptr<icu::RegexPattern> compile(const std::string& pattern) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError parse_error;
  // UNIX_LINES: only a line feed ends a line for ".", "^" and "$".
  std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(
      icu::UnicodeString::fromUTF8(pattern), UREGEX_UNIX_LINES, parse_error, status));
  if (U_FAILURE(status)) throw RuntimeError("bad built-in pattern: " + pattern);
  return compiled;
}

// Matches the counter in "(12) Inbox", with decimal digits of any script. White space must follow
// it, so "(12)Inbox" is left alone.
const icu::RegexPattern& notification_prefix() {
  static const auto pattern = compile(std::string("^\\(\\p{Nd}+\\)") + SPACE_CLASS + "+");
  return *pattern;
}

// The status word must end the title or be followed by another separator: "News - Audiowiedergabe"
// and "News - Audiowiedergabe - x" both shrink to "News", but a title that goes on with plain
// words after the status word is kept.
const icu::RegexPattern& tab_status_suffix() {
  static const auto pattern = [] {
    std::string sep = std::string(SPACE_CLASS) + "+" + SEPARATOR_CLASS + SPACE_CLASS + "+";
    return compile(sep + "(?:" + case_insensitive_word("audiowiedergabe") + "|" +
                   case_insensitive_word("arbeitsspeichernutzung") + "|" +
                   case_insensitive_word("netzwerkfehler") + ")(?:" + sep + ".*)?$");
  }();
  return *pattern;
}

// Removes the first match of `pattern` (anchored or not) from `text`.
std::string remove_first_match(const icu::RegexPattern& pattern, const std::string& text) {
  // The matcher's offsets count UTF-16 units, so the cut is made on the converted text and not on
  // the UTF-8 bytes. Without a match, or on an ICU error, the text comes back unchanged.
  icu::UnicodeString input = icu::UnicodeString::fromUTF8(text);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(pattern.matcher(input, status));
  if (U_FAILURE(status) || !matcher->find(status) || U_FAILURE(status)) return text;
  int32_t start = matcher->start(status);
  int32_t end = matcher->end(status);
  if (U_FAILURE(status)) return text;
  icu::UnicodeString result(input, 0, start);
  result.append(input, end, input.length() - end);
  std::string out;
  result.toUTF8String(out);
  return out;
}

// Only the letters of `text` are folded, so `word` must be given in lower case.
bool contains_ascii_ci(std::string_view text, std::string_view word) {
  auto it = std::search(text.begin(), text.end(), word.begin(), word.end(), [](char a, char b) {
    char la = static_cast<char>(a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a);
    return la == b;
  });
  return it != text.end();
}

// The quick search spares most titles the conversion and the pattern. It looks for "fehler" and
// not "netzwerkfehler" because the pattern also accepts U+212A for the "k", which a search for
// ASCII letters would miss.
std::string strip_status_suffix(const std::string& text) {
  // The suffix needs one of the status words; each holds one of these pieces,
  // which contain no letter with a non-ASCII case variant.
  if (!contains_ascii_ci(text, "audiowiedergabe") && !contains_ascii_ci(text, "nutzung") &&
      !contains_ascii_ci(text, "fehler")) {
    return text;
  }
  return remove_first_match(tab_status_suffix(), text);
}

}  // namespace

// The key under which titles are compared: "(3) News - Audiowiedergabe" gives "news". White space
// is cleaned first because the counter must stand at the very start. Only one counter is removed,
// so "(1) (2) a" gives "(2) a".
std::string normalize_tab_title(std::string_view title) {
  std::string text = collapse_whitespace(replace_nbsp(title));
  if (!text.empty() && text.front() == '(') text = remove_first_match(notification_prefix(), text);
  text = strip_status_suffix(text);
  return trim(case_fold(text));
}

// Unlike normalize_tab_title, keeps letter case, counter and white space, so the result is fit to
// be shown.
std::string remove_tab_status_suffix(std::string_view text) {
  return strip_status_suffix(std::string(text));
}

// Absent means that there was no counter, while an empty result means that the title was nothing
// else. The text is not trimmed first, so a counter after a leading space is not found.
std::optional<std::string> remove_notification_prefix(std::string_view text) {
  if (text.empty() || text.front() != '(') return std::nullopt;
  std::string original(text);
  std::string rest = remove_first_match(notification_prefix(), original);
  // A match always removes at least "(0) ", so an unchanged text had none.
  if (rest.size() == original.size()) return std::nullopt;
  return rest;
}

std::optional<std::string> display_title_url(std::string_view title) {
  std::string text = trim(strip_status_suffix(collapse_whitespace(replace_nbsp(title))));
  if (text.find(' ') != std::string::npos || text.find('.') == std::string::npos) return std::nullopt;
  std::string candidate = text.find("://") != std::string::npos ? text : "https://" + text;
  if (!canonicalize_url(candidate)) return std::nullopt;
  return candidate;
}

// Looks at the scheme alone and does not trim, so a leading space makes it false. A NUL is refused
// because code that takes C strings would see a shorter address.
bool is_web_address(std::string_view url) {
  if (url.find('\0') != std::string_view::npos) return false;
  const std::size_t colon = url.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string scheme = ascii_lower(url.substr(0, colon));
  return scheme == "http" || scheme == "https";
}

// ---------------------------------------------------------------- main domain

namespace {

bool is_ipv4(std::string_view host) {
  int parts = 0;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = host.find('.', start);
    std::string_view part = host.substr(start, dot == std::string_view::npos ? host.npos : dot - start);
    if (part.empty() || part.size() > 3 || part.find_first_not_of("0123456789") != part.npos) return false;
    if (part.size() > 1 && part.front() == '0') return false;
    if (std::stoi(std::string(part)) > 255) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts == 4;
}

// Expects the host without brackets, as split_host gives it. A zone such as "%eth0" in
// "fe80::1%eth0" is checked and cut off first, since inet_pton takes only the address.
bool is_ipv6(std::string_view host) {
  std::size_t percent = host.find('%');
  if (percent != std::string_view::npos) {
    std::string_view zone = host.substr(percent + 1);
    if (zone.empty() || zone.find('%') != std::string_view::npos) return false;
    host = host.substr(0, percent);
  }
  if (host.find(':') == std::string_view::npos) return false;
  unsigned char buf[16];
  return inet_pton(AF_INET6, std::string(host).c_str(), buf) == 1;
}

}  // namespace

std::string registrable_domain(std::string_view url) {
  std::string text(url);
  std::erase_if(text, [](char c) { return c == '\t' || c == '\n' || c == '\r'; });
  UrlParts parts;
  // An address that cannot be split stands for itself, so it still has a group of its own.
  if (!split_url(text, parts)) return std::string(url);
  std::string host = to_lower(split_host(parts.authority).host);
  while (!host.empty() && host.back() == '.') host.pop_back();
  // Without a host the scheme and path serve instead, without the query: "about:blank" stays
  // "about:blank".
  if (host.empty()) return parts.scheme + ":" + std::string(parts.path);
  if (is_ipv4(host) || is_ipv6(host)) return host;
  std::vector<std::string_view> labels;
  std::string_view rest = host;
  for (std::size_t dot; (dot = rest.find('.')) != std::string_view::npos; rest = rest.substr(dot + 1)) {
    labels.push_back(rest.substr(0, dot));
  }
  labels.push_back(rest);
  // One or two labels are returned whole, which also ensures the three labels that join_last(3)
  // may need; a larger count than there are labels would wrap its unsigned start index.
  if (labels.size() <= 2) return host;
  auto join_last = [&](std::size_t n) {
    std::string out;
    for (std::size_t i = labels.size() - n; i < labels.size(); ++i) {
      if (!out.empty()) out += '.';
      out += labels[i];
    }
    return out;
  };
  std::string pair = join_last(2);
  bool is_suffix =
      std::find(PUBLIC_SUFFIX_PAIRS.begin(), PUBLIC_SUFFIX_PAIRS.end(), pair) != PUBLIC_SUFFIX_PAIRS.end();
  return is_suffix ? join_last(3) : pair;
}

}  // namespace tabfinch
