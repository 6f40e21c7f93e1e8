#include "model/browsers.h"

#include <algorithm>
#include <array>
#include <system_error>

#include "support/errors.h"
#include "support/files.h"
#include "support/paths.h"

namespace tabfinch {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view CHROME_WINDOW_CLASS = "Chrome_WidgetWin_1";

// ---- data roots (Windows rules, then those of other systems) ----

constexpr DataRoot CHROME_WINDOWS[] = {{RootBase::local_app_data, "Google/Chrome/User Data"}};
// Chromium's folder stands in for Chrome's when only it exists, as before
// Chromium had a row of its own; a root already taken by an earlier row is
// not read again for a later one.
constexpr DataRoot CHROME_OTHER[] = {
    {RootBase::xdg_config, "google-chrome"},
    {RootBase::xdg_config, "chromium"},
    {RootBase::home, ".var/app/com.google.Chrome/config/google-chrome"}};

constexpr DataRoot EDGE_WINDOWS[] = {{RootBase::local_app_data, "Microsoft/Edge/User Data"}};
constexpr DataRoot EDGE_OTHER[] = {
    {RootBase::xdg_config, "microsoft-edge"},
    {RootBase::home, ".var/app/com.microsoft.Edge/config/microsoft-edge"}};
constexpr DataRoot EDGE_BETA_WINDOWS[] = {
    {RootBase::local_app_data, "Microsoft/Edge Beta/User Data"}};
constexpr DataRoot EDGE_BETA_OTHER[] = {{RootBase::xdg_config, "microsoft-edge-beta"}};
constexpr DataRoot EDGE_DEV_WINDOWS[] = {
    {RootBase::local_app_data, "Microsoft/Edge Dev/User Data"}};
constexpr DataRoot EDGE_DEV_OTHER[] = {{RootBase::xdg_config, "microsoft-edge-dev"}};

constexpr DataRoot BRAVE_WINDOWS[] = {
    {RootBase::local_app_data, "BraveSoftware/Brave-Browser/User Data"}};
constexpr DataRoot BRAVE_OTHER[] = {
    {RootBase::xdg_config, "BraveSoftware/Brave-Browser"},
    {RootBase::home, "snap/brave/current/.config/BraveSoftware/Brave-Browser"},
    {RootBase::home, ".var/app/com.brave.Browser/config/BraveSoftware/Brave-Browser"}};

constexpr DataRoot VIVALDI_WINDOWS[] = {{RootBase::local_app_data, "Vivaldi/User Data"}};
constexpr DataRoot VIVALDI_OTHER[] = {
    {RootBase::xdg_config, "vivaldi"},
    {RootBase::home, "snap/vivaldi/current/.config/vivaldi"},
    {RootBase::home, ".var/app/com.vivaldi.Vivaldi/config/vivaldi"}};

// Opera keeps its profile in the roaming folder (the local one holds caches).
constexpr DataRoot OPERA_WINDOWS[] = {{RootBase::app_data, "Opera Software/Opera Stable"}};
constexpr DataRoot OPERA_OTHER[] = {{RootBase::xdg_config, "opera"},
                                    {RootBase::home, "snap/opera/current/.config/opera"},
                                    {RootBase::home, ".var/app/com.opera.Opera/config/opera"}};
constexpr DataRoot OPERA_GX_WINDOWS[] = {{RootBase::app_data, "Opera Software/Opera GX Stable"}};

constexpr DataRoot CHROMIUM_WINDOWS[] = {{RootBase::local_app_data, "Chromium/User Data"}};
constexpr DataRoot CHROMIUM_OTHER[] = {
    {RootBase::xdg_config, "chromium"},
    {RootBase::home, "snap/chromium/common/chromium"},
    {RootBase::home, ".var/app/org.chromium.Chromium/config/chromium"}};

constexpr DataRoot YANDEX_WINDOWS[] = {
    {RootBase::local_app_data, "Yandex/YandexBrowser/User Data"}};
constexpr DataRoot YANDEX_OTHER[] = {{RootBase::xdg_config, "yandex-browser"}};

// Chrome's other channels keep their own data beside Chrome's; Canary's
// folder is "Chrome SxS" (side by side).
constexpr DataRoot CHROME_BETA_WINDOWS[] = {{RootBase::local_app_data, "Google/Chrome Beta/User Data"}};
constexpr DataRoot CHROME_BETA_OTHER[] = {{RootBase::xdg_config, "google-chrome-beta"}};
constexpr DataRoot CHROME_DEV_WINDOWS[] = {{RootBase::local_app_data, "Google/Chrome Dev/User Data"}};
constexpr DataRoot CHROME_DEV_OTHER[] = {{RootBase::xdg_config, "google-chrome-unstable"}};
constexpr DataRoot CHROME_CANARY_WINDOWS[] = {{RootBase::local_app_data, "Google/Chrome SxS/User Data"}};
constexpr DataRoot CHROME_CANARY_OTHER[] = {{RootBase::xdg_config, "google-chrome-canary"}};

// ---- executables ----

constexpr InstallPlace CHROME_INSTALLS[] = {
    {"PROGRAMFILES", "Google/Chrome/Application/chrome.exe"},
    {"PROGRAMFILES(X86)", "Google/Chrome/Application/chrome.exe"},
    {"LOCALAPPDATA", "Google/Chrome/Application/chrome.exe"}};
constexpr InstallPlace EDGE_INSTALLS[] = {
    {"PROGRAMFILES(X86)", "Microsoft/Edge/Application/msedge.exe"},
    {"PROGRAMFILES", "Microsoft/Edge/Application/msedge.exe"},
    {"LOCALAPPDATA", "Microsoft/Edge/Application/msedge.exe"}};
constexpr InstallPlace EDGE_BETA_INSTALLS[] = {
    {"PROGRAMFILES(X86)", "Microsoft/Edge Beta/Application/msedge.exe"},
    {"PROGRAMFILES", "Microsoft/Edge Beta/Application/msedge.exe"},
    {"LOCALAPPDATA", "Microsoft/Edge Beta/Application/msedge.exe"}};
constexpr InstallPlace EDGE_DEV_INSTALLS[] = {
    {"PROGRAMFILES(X86)", "Microsoft/Edge Dev/Application/msedge.exe"},
    {"PROGRAMFILES", "Microsoft/Edge Dev/Application/msedge.exe"},
    {"LOCALAPPDATA", "Microsoft/Edge Dev/Application/msedge.exe"}};
constexpr InstallPlace BRAVE_INSTALLS[] = {
    {"PROGRAMFILES", "BraveSoftware/Brave-Browser/Application/brave.exe"},
    {"PROGRAMFILES(X86)", "BraveSoftware/Brave-Browser/Application/brave.exe"},
    {"LOCALAPPDATA", "BraveSoftware/Brave-Browser/Application/brave.exe"}};
constexpr InstallPlace VIVALDI_INSTALLS[] = {
    {"LOCALAPPDATA", "Vivaldi/Application/vivaldi.exe"},
    {"PROGRAMFILES", "Vivaldi/Application/vivaldi.exe"},
    {"PROGRAMFILES(X86)", "Vivaldi/Application/vivaldi.exe"}};
// Opera's launcher hands addresses to the running browser, whose own
// opera.exe lies in a folder named after its version.
constexpr InstallPlace OPERA_INSTALLS[] = {{"LOCALAPPDATA", "Programs/Opera/launcher.exe"},
                                           {"PROGRAMFILES", "Opera/launcher.exe"}};
constexpr InstallPlace OPERA_GX_INSTALLS[] = {{"LOCALAPPDATA", "Programs/Opera GX/launcher.exe"},
                                              {"PROGRAMFILES", "Opera GX/launcher.exe"}};
constexpr InstallPlace CHROMIUM_INSTALLS[] = {
    {"LOCALAPPDATA", "Chromium/Application/chrome.exe"},
    {"PROGRAMFILES", "Chromium/Application/chrome.exe"},
    {"PROGRAMFILES(X86)", "Chromium/Application/chrome.exe"}};
constexpr InstallPlace YANDEX_INSTALLS[] = {
    {"LOCALAPPDATA", "Yandex/YandexBrowser/Application/browser.exe"}};

constexpr InstallPlace CHROME_BETA_INSTALLS[] = {
    {"PROGRAMFILES", "Google/Chrome Beta/Application/chrome.exe"},
    {"PROGRAMFILES(X86)", "Google/Chrome Beta/Application/chrome.exe"},
    {"LOCALAPPDATA", "Google/Chrome Beta/Application/chrome.exe"}};
constexpr InstallPlace CHROME_DEV_INSTALLS[] = {
    {"PROGRAMFILES", "Google/Chrome Dev/Application/chrome.exe"},
    {"PROGRAMFILES(X86)", "Google/Chrome Dev/Application/chrome.exe"},
    {"LOCALAPPDATA", "Google/Chrome Dev/Application/chrome.exe"}};
// Canary installs for the user only.
constexpr InstallPlace CHROME_CANARY_INSTALLS[] = {
    {"LOCALAPPDATA", "Google/Chrome SxS/Application/chrome.exe"}};

// Chromium's programs stand in for Chrome's where only they are installed, as
// its folder does for Chrome's data.
constexpr std::string_view CHROME_PROGRAMS[] = {"google-chrome", "google-chrome-stable", "chromium",
                                                "chromium-browser"};
constexpr std::string_view EDGE_PROGRAMS[] = {"microsoft-edge", "microsoft-edge-stable"};
constexpr std::string_view EDGE_BETA_PROGRAMS[] = {"microsoft-edge-beta"};
constexpr std::string_view EDGE_DEV_PROGRAMS[] = {"microsoft-edge-dev"};
constexpr std::string_view BRAVE_PROGRAMS[] = {"brave-browser", "brave-browser-stable", "brave"};
constexpr std::string_view VIVALDI_PROGRAMS[] = {"vivaldi", "vivaldi-stable"};
constexpr std::string_view OPERA_PROGRAMS[] = {"opera"};
constexpr std::string_view CHROMIUM_PROGRAMS[] = {"chromium", "chromium-browser"};
constexpr std::string_view YANDEX_PROGRAMS[] = {"yandex-browser", "yandex-browser-stable"};
constexpr std::string_view CHROME_BETA_PROGRAMS[] = {"google-chrome-beta"};
constexpr std::string_view CHROME_DEV_PROGRAMS[] = {"google-chrome-unstable"};
constexpr std::string_view CHROME_CANARY_PROGRAMS[] = {"google-chrome-canary"};

// Vivaldi numbers its own tab and window data 21 and 22, so Chrome's
// last-active time (21) is its 23 and Chrome's ids from 23 up are shifted by
// two; its tab-restore files keep Chrome's numbers.
constexpr SessionNumbering VIVALDI_NUMBERING = [] {
  SessionNumbering numbering;
  numbering.last_active_time = 23;
  numbering.set_tab_group = 27;
  numbering.set_tab_group_metadata = 29;
  numbering.tab_ext_data = 21;
  return numbering;
}();

constexpr SessionFormat VIVALDI_SESSIONS{VIVALDI_NUMBERING, "panelId", {}};
constexpr SessionFormat BRAVE_SESSIONS{CHROME_SESSION_NUMBERING, {}, "containers+"};

constexpr std::array<Browser, 13> BROWSERS = {{
    {BrowserId::chrome, "Google Chrome", "Chrome", "", CHROME_WINDOWS, CHROME_OTHER, false,
     "chrome.exe", CHROME_INSTALLS, CHROME_PROGRAMS, CHROME_WINDOW_CLASS,
     CHROME_SESSION_FORMAT, "Software\\Google\\Chrome\\NativeMessagingHosts",
     "NativeMessagingHosts", 2, "chrome://extensions", "--new-tab", "chrome.exe was not found"},
    {BrowserId::edge, "Microsoft Edge", "Edge", "Edge", EDGE_WINDOWS, EDGE_OTHER, false,
     "msedge.exe", EDGE_INSTALLS, EDGE_PROGRAMS, CHROME_WINDOW_CLASS,
     CHROME_SESSION_FORMAT, "Software\\Microsoft\\Edge\\NativeMessagingHosts",
     "NativeMessagingHosts", 1, "edge://extensions"},
    {BrowserId::edge_beta, "Microsoft Edge Beta", "Edge Beta", "Edge Beta", EDGE_BETA_WINDOWS,
     EDGE_BETA_OTHER, false, "msedge.exe", EDGE_BETA_INSTALLS,
     EDGE_BETA_PROGRAMS, CHROME_WINDOW_CLASS, CHROME_SESSION_FORMAT,
     "Software\\Microsoft\\Edge\\NativeMessagingHosts", "NativeMessagingHosts", 0,
     "edge://extensions"},
    {BrowserId::edge_dev, "Microsoft Edge Dev", "Edge Dev", "Edge Dev", EDGE_DEV_WINDOWS,
     EDGE_DEV_OTHER, false, "msedge.exe", EDGE_DEV_INSTALLS,
     EDGE_DEV_PROGRAMS, CHROME_WINDOW_CLASS, CHROME_SESSION_FORMAT,
     "Software\\Microsoft\\Edge\\NativeMessagingHosts", "NativeMessagingHosts", 0,
     "edge://extensions"},
    {BrowserId::brave, "Brave", "Brave", "Brave", BRAVE_WINDOWS, BRAVE_OTHER, false, "brave.exe",
     BRAVE_INSTALLS, BRAVE_PROGRAMS, CHROME_WINDOW_CLASS,
     BRAVE_SESSIONS, "Software\\BraveSoftware\\Brave-Browser\\NativeMessagingHosts",
     "NativeMessagingHosts", 4, "brave://extensions"},
    {BrowserId::vivaldi, "Vivaldi", "Vivaldi", "Vivaldi", VIVALDI_WINDOWS, VIVALDI_OTHER, false,
     "vivaldi.exe", VIVALDI_INSTALLS, VIVALDI_PROGRAMS, CHROME_WINDOW_CLASS,
     VIVALDI_SESSIONS, "Software\\Google\\Chrome\\NativeMessagingHosts", "NativeMessagingHosts", 0,
     "vivaldi://extensions"},
    {BrowserId::opera, "Opera", "Opera", "Opera", OPERA_WINDOWS, OPERA_OTHER, true, "opera.exe",
     OPERA_INSTALLS, OPERA_PROGRAMS, CHROME_WINDOW_CLASS, CHROME_SESSION_FORMAT,
     "Software\\Opera Software\\NativeMessagingHosts", "NativeMessagingHosts", 0,
     "opera://extensions", "--", {}, ""},
    {BrowserId::opera_gx,
     "Opera GX",
     "Opera GX",
     "Opera GX",
     OPERA_GX_WINDOWS,
     {},
     true,
     "opera.exe",
     OPERA_GX_INSTALLS,
     {},
     CHROME_WINDOW_CLASS,
     CHROME_SESSION_FORMAT,
     "Software\\Opera Software\\NativeMessagingHosts",
     "NativeMessagingHosts",
     0,
     "opera://extensions", "--", {}, ""},
    {BrowserId::chromium, "Chromium", "Chromium", "Chromium", CHROMIUM_WINDOWS, CHROMIUM_OTHER,
     false, "chrome.exe", CHROMIUM_INSTALLS, CHROMIUM_PROGRAMS, CHROME_WINDOW_CLASS,
     CHROME_SESSION_FORMAT, "Software\\Chromium\\NativeMessagingHosts", "NativeMessagingHosts", 3},
    {BrowserId::yandex, "Yandex Browser", "Yandex", "Yandex", YANDEX_WINDOWS, YANDEX_OTHER, false,
     "browser.exe", YANDEX_INSTALLS, YANDEX_PROGRAMS,
     CHROME_WINDOW_CLASS, CHROME_SESSION_FORMAT,
     "Software\\Yandex\\YandexBrowser\\NativeMessagingHosts", "NativeMessagingHosts", 0,
     "browser://extensions"},
    // Chrome's channels read Chrome's native messaging hosts.
    {BrowserId::chrome_beta, "Google Chrome Beta", "Chrome Beta", "Chrome Beta",
     CHROME_BETA_WINDOWS, CHROME_BETA_OTHER, false, "chrome.exe", CHROME_BETA_INSTALLS,
     CHROME_BETA_PROGRAMS, CHROME_WINDOW_CLASS, CHROME_SESSION_FORMAT,
     "Software\\Google\\Chrome\\NativeMessagingHosts", "NativeMessagingHosts", 0, "chrome://extensions"},
    {BrowserId::chrome_dev, "Google Chrome Dev", "Chrome Dev", "Chrome Dev", CHROME_DEV_WINDOWS,
     CHROME_DEV_OTHER, false, "chrome.exe", CHROME_DEV_INSTALLS, CHROME_DEV_PROGRAMS,
     CHROME_WINDOW_CLASS, CHROME_SESSION_FORMAT, "Software\\Google\\Chrome\\NativeMessagingHosts",
     "NativeMessagingHosts", 0, "chrome://extensions"},
    {BrowserId::chrome_canary, "Google Chrome Canary", "Chrome Canary", "Chrome Canary",
     CHROME_CANARY_WINDOWS, CHROME_CANARY_OTHER, false, "chrome.exe", CHROME_CANARY_INSTALLS,
     CHROME_CANARY_PROGRAMS, CHROME_WINDOW_CLASS, CHROME_SESSION_FORMAT,
     "Software\\Google\\Chrome\\NativeMessagingHosts", "NativeMessagingHosts", 0, "chrome://extensions"},
}};

static_assert(BROWSERS[0].id == BrowserId::chrome && BROWSERS[0].key_prefix.empty());

bool is_folder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

std::optional<fs::path> absolute_env(const char* variable) {
  if (auto value = env_nonempty(variable)) {
    fs::path path = path_from_utf8(*value);
    if (path.is_absolute()) return path;
  }
  return std::nullopt;
}

}  // namespace

fs::path below(fs::path base, std::string_view relative) {
  // Part by part, so that the parts get the system's own separator ("\" on
  // Windows), as the paths shown to the user and compared between roots must.
  while (!relative.empty()) {
    std::size_t slash = relative.find('/');
    base /= path_from_utf8(relative.substr(0, slash));
    relative = slash == std::string_view::npos ? std::string_view() : relative.substr(slash + 1);
  }
  return base;
}

std::span<const Browser> browsers() { return BROWSERS; }

const Browser& browser(BrowserId id) {
  for (const Browser& row : BROWSERS) {
    if (row.id == id) return row;
  }
  return BROWSERS[0];  // not reached: every id has a row
}

const Browser& chrome_browser() { return BROWSERS[0]; }

RootEnvironment current_root_environment() {
  RootEnvironment env;
  if (auto local = env_nonempty("LOCALAPPDATA")) env.local_app_data = path_from_utf8(*local);
  if (auto roaming = env_nonempty("APPDATA")) env.app_data = path_from_utf8(*roaming);
  env.xdg_config_home = absolute_env("XDG_CONFIG_HOME");
  try {
    env.home = home_dir();
  } catch (const Error&) {
    // No home folder: the roots below it are not formed.
  }
  return env;
}

std::optional<fs::path> browser_data_root(const Browser& browser, PathRules rules,
                                          const RootEnvironment& env) {
  const bool windows = env.local_app_data.has_value();
  if (!windows && rules == PathRules::windows) return std::nullopt;
  std::optional<fs::path> first;
  for (const DataRoot& root : windows ? browser.windows_roots : browser.other_roots) {
    std::optional<fs::path> base;
    switch (root.base) {
      case RootBase::local_app_data:
        base = env.local_app_data;
        break;
      case RootBase::app_data:
        base = env.app_data;
        break;
      case RootBase::xdg_config:
        if (env.xdg_config_home) {
          base = env.xdg_config_home;
        } else if (env.home) {
          base = *env.home / ".config";
        }
        break;
      case RootBase::home:
        base = env.home;
        break;
    }
    if (!base) continue;
    fs::path candidate = below(*base, root.path);
    if (is_folder(candidate)) return candidate;
    if (!first) first = std::move(candidate);
  }
  return first;
}

std::optional<fs::path> browser_data_root(const Browser& browser) {
  return browser_data_root(browser, native_path_rules(), current_root_environment());
}

std::vector<fs::path> missing_data_roots(PathRules rules, const RootEnvironment& env) {
  std::vector<fs::path> roots;
  for (const Browser& row : BROWSERS) {
    std::optional<fs::path> root = browser_data_root(row, rules, env);
    if (!root) continue;
    if (is_folder(*root)) return {};
    if (std::find(roots.begin(), roots.end(), *root) == roots.end()) roots.push_back(*root);
  }
  return roots;
}

std::vector<fs::path> missing_data_roots() {
  return missing_data_roots(native_path_rules(), current_root_environment());
}

std::string browser_profile_key(const Browser& browser, std::string_view folder) {
  if (browser.key_prefix.empty()) return std::string(folder);
  std::string key(browser.key_prefix);
  if (!folder.empty()) {
    key += ':';
    key += folder;
  }
  return key;
}

const Browser* browser_of_profile_key(std::string_view key) {
  if (key.starts_with(ARCHIVE_PROFILE_PREFIX)) return nullptr;
  for (const Browser& row : BROWSERS) {
    const std::string_view prefix = row.key_prefix;
    if (prefix.empty() || !key.starts_with(prefix)) continue;
    if (key.size() > prefix.size() && key[prefix.size()] == ':') return &row;
    if (key.size() == prefix.size() && row.root_may_be_profile) return &row;
  }
  return &BROWSERS[0];
}

std::string browser_profile_name(const Browser& browser, std::string_view name) {
  if (browser.key_prefix.empty()) return std::string(name);
  return std::string(name) + " (" + std::string(browser.short_name) + ")";
}

std::string_view strip_container_prefix(const SessionFormat& format, std::string_view url) {
  const std::string_view prefix = format.container_scheme_prefix;
  if (prefix.empty() || url.size() <= prefix.size() || url.substr(0, prefix.size()) != prefix)
    return url;
  std::size_t colon = url.find(':', prefix.size());
  if (colon == std::string_view::npos || colon == prefix.size()) return url;
  for (std::size_t i = prefix.size(); i < colon; ++i) {
    char c = url[i];
    bool allowed =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!allowed) return url;
  }
  return url.substr(colon + 1);
}

}  // namespace tabfinch
