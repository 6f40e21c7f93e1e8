#include "sources/firefox_profiles.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <system_error>

#include "support/files.h"
#include "support/regular_file.h"
#include "support/text.h"

namespace fs = std::filesystem;

namespace tabfinch {

namespace {

using Section = std::map<std::string, std::string, std::less<>>;

// Sections by name; a key given twice keeps its last value, as the browser's
// own reader does.
std::map<std::string, Section, std::less<>> parse_ini(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  std::map<std::string, Section, std::less<>> sections;
  Section* current = nullptr;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = trim_view(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    if (line.front() == '[') {
      std::size_t close = line.find(']');
      current = close == std::string_view::npos ? nullptr
                                                : &sections[std::string(line.substr(1, close - 1))];
      continue;
    }
    std::size_t equals = line.find('=');
    if (current == nullptr || equals == std::string_view::npos) continue;
    (*current)[std::string(trim_view(line.substr(0, equals)))] =
        std::string(trim_view(line.substr(equals + 1)));
  }
  return sections;
}

std::string value_of(const Section& section, std::string_view key) {
  auto it = section.find(key);
  return it == section.end() ? std::string() : it->second;
}

// A folder of its own: not a link, whatever it points at.
bool is_plain_folder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(fs::symlink_status(path, ec));
}

// Parts of a relative Path; either separator, as the file may come from
// either system.
std::optional<std::vector<std::string>> relative_parts(std::string_view path) {
  if (path.empty() || path.front() == '/' || path.front() == '\\') return std::nullopt;
  std::vector<std::string> parts;
  while (!path.empty()) {
    std::size_t cut = path.find_first_of("/\\");
    std::string_view part = path.substr(0, cut);
    path = cut == std::string_view::npos ? std::string_view() : path.substr(cut + 1);
    if (part.empty() || part == ".") continue;
    // ".." leaves the root; ":" names a drive or a stream on Windows.
    if (part == ".." || part.find(':') != std::string_view::npos) return std::nullopt;
    parts.emplace_back(part);
  }
  if (parts.empty()) return std::nullopt;
  return parts;
}

std::optional<fs::path> profile_folder(const fs::path& root, const std::string& path,
                                       bool is_relative) {
  if (path.find('\0') != std::string::npos) return std::nullopt;
  if (is_relative) {
    std::optional<std::vector<std::string>> parts = relative_parts(path);
    if (!parts) return std::nullopt;
    fs::path folder = root;
    // Every step below the root a folder of its own, so that no link leads
    // out of it.
    for (const std::string& part : *parts) {
      folder /= path_from_utf8(part);
      if (!is_plain_folder(folder)) return std::nullopt;
    }
    return folder;
  }
  fs::path folder = path_from_utf8(path);
  if (!folder.is_absolute()) return std::nullopt;
  for (const fs::path& part : folder) {
    if (part == "..") return std::nullopt;
  }
  // The user may have put the profile anywhere; the folder itself must
  // still be one, not a link to something else.
  if (!is_plain_folder(folder)) return std::nullopt;
  return folder;
}

// Names go into tab-separated lines and the window's lists.
std::string clean_name(std::string_view raw) {
  std::string name = is_valid_utf8(raw) ? std::string(raw) : sanitize_utf8(raw);
  for (char& c : name) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  }
  return trim(name);
}

}  // namespace

std::vector<FirefoxProfileEntry> parse_profiles_ini(std::string_view text, const fs::path& root,
                                                    std::string_view installs) {
  const auto sections = parse_ini(text);
  // The installs' defaults, in the form of a profile's Path.
  std::set<std::string> install_defaults;
  for (const auto& [name, section] : sections) {
    if (!name.starts_with("Install")) continue;
    std::string chosen = value_of(section, "Default");
    if (!chosen.empty()) install_defaults.insert(chosen);
  }
  auto general = sections.find("General");
  if (general == sections.end() || value_of(general->second, "Version").empty()) {
    for (const auto& [name, section] : parse_ini(installs)) {
      std::string chosen = value_of(section, "Default");
      if (!chosen.empty()) install_defaults.insert(chosen);
    }
  }
  std::vector<FirefoxProfileEntry> entries;
  std::vector<fs::path> seen;
  for (std::size_t n = 0;; ++n) {
    auto found = sections.find("Profile" + std::to_string(n));
    if (found == sections.end()) break;
    const Section& section = found->second;
    const std::string path = value_of(section, "Path");
    std::optional<fs::path> folder =
        profile_folder(root, path, value_of(section, "IsRelative") == "1");
    if (!folder) continue;
    std::error_code ec;
    fs::path identity = fs::weakly_canonical(*folder, ec);
    if (ec) identity = *folder;
    if (std::find(seen.begin(), seen.end(), identity) != seen.end()) continue;
    seen.push_back(identity);
    std::string name = clean_name(value_of(section, "Name"));
    if (name.empty()) name = clean_name(path_to_utf8(folder->filename()));
    const bool is_default = install_defaults.empty() ? value_of(section, "Default") == "1"
                                                     : install_defaults.count(path) > 0;
    entries.push_back({std::move(name), std::move(*folder), is_default});
  }
  std::stable_partition(entries.begin(), entries.end(),
                        [](const FirefoxProfileEntry& entry) { return entry.is_default; });
  return entries;
}

std::vector<BrowserProfile> detect_firefox_profiles(const Browser& browser, const fs::path& root) {
  std::optional<std::string> text =
      read_regular_file(root / "profiles.ini", PROFILES_INI_MAX_BYTES);
  if (!text) return {};
  std::optional<std::string> installs =
      read_regular_file(root / "installs.ini", PROFILES_INI_MAX_BYTES);
  std::vector<BrowserProfile> profiles;
  std::set<std::string> keys;
  for (FirefoxProfileEntry& entry : parse_profiles_ini(
           *text, root, installs ? std::string_view(*installs) : std::string_view())) {
    std::string name = entry.name;
    for (int n = 2; keys.count(browser_profile_key(browser, name)) > 0; ++n)
      name = entry.name + " (" + std::to_string(n) + ")";
    std::string key = browser_profile_key(browser, name);
    keys.insert(key);
    profiles.push_back(
        {std::move(key), browser_profile_name(browser, name), std::move(entry.path), browser.id});
  }
  return profiles;
}

}  // namespace tabfinch
