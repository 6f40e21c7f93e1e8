#pragma once
// The browsers whose files the program reads: Chrome and the browsers built
// on Chromium that keep its file formats. Everything in which they differ is
// a column of one table, read by the same code in every layer: where their
// data lies, how their profiles are named, how their windows are told apart,
// how they number their session commands, which executable reopens a page
// and where their native messaging hosts are registered.
//
// Chrome is the first row; its profile keys carry no prefix, so that every
// output for a machine with only Chrome is what it was before other browsers
// were read.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/paths.h"

namespace tabfinch {

enum class BrowserId : std::uint8_t {
  chrome,
  edge,
  edge_beta,
  edge_dev,
  brave,
  vivaldi,
  opera,
  opera_gx,
  chromium,
  yandex,
  // Chrome's other channels: their own programs and data folders.
  chrome_beta,
  chrome_dev,
  chrome_canary,
  // The Firefox family: release, ESR, Beta, Developer Edition and Nightly
  // share one data root and one row.
  firefox,
  librewolf,
  waterfox,
  floorp,
  zen,
};

// The file formats a browser keeps, which choose the readers of its profiles:
// Chromium's (History, SNSS session files, profiles named in "Local State")
// or Firefox's (places.sqlite, mozLz4 session files, profiles.ini).
enum class BrowserFamily : std::uint8_t {
  chromium,
  firefox,
};

// Records default to Chrome (models.h), the first value.
static_assert(static_cast<int>(BrowserId::chrome) == 0);

// The folder a data root lies below.
enum class RootBase : std::uint8_t {
  local_app_data,  // %LOCALAPPDATA% (Windows rules)
  app_data,        // %APPDATA%, the roaming folder (Windows rules)
  xdg_config,      // $XDG_CONFIG_HOME, else ~/.config (other systems)
  home,            // the home folder (other systems: Snap and Flatpak places)
};

// One place a browser keeps its "User Data" folder: `path` below `base`, with
// "/" between its parts.
struct DataRoot {
  RootBase base;
  std::string_view path;
};

// Where an executable is installed on Windows: `path` ("/" between parts)
// below the folder named by the environment variable `variable`.
struct InstallPlace {
  std::string_view variable;
  std::string_view path;
};

// Command ids of the session ("Session_*") and tab-restore ("Tabs_*") files.
// Written to disk by the browsers: never renumber.
struct SessionNumbering {
  std::uint8_t set_tab_window = 0;                 // i32 window, i32 tab
  std::uint8_t update_tab_navigation = 6;          // navigation pickle
  std::uint8_t set_selected_navigation_index = 7;  // i32 tab, i32 index
  std::uint8_t tab_closed = 16;                    // i32 tab
  std::uint8_t window_closed = 17;                 // i32 window
  std::uint8_t last_active_time = 21;              // i32 tab, 4 bytes, i64 time
  // A tab's own data as a pickled JSON text (i32 tab, string); absent where
  // the browser writes none.
  std::optional<std::uint8_t> tab_ext_data;
  // Tab-restore files.
  std::uint8_t tabs_update_tab_navigation = 1;       // navigation pickle
  std::uint8_t tabs_selected_navigation_in_tab = 4;  // i32 tab, i32 index, i64 time
  // Where a tab stood (layouts in sources/sessions_internal.h).
  std::uint8_t set_tab_index_in_window = 2;
  std::uint8_t set_pinned_state = 12;
  std::uint8_t set_tab_group = 25;
  std::uint8_t set_tab_group_metadata = 27;
  std::uint8_t tabs_window_obsolete = 3;
  std::uint8_t tabs_pinned_state = 5;
  std::uint8_t tabs_window = 9;
  std::uint8_t tabs_tab_group_data = 10;
  std::uint8_t tabs_create_group = 13;

  bool operator==(const SessionNumbering&) const = default;
};

// Chrome's numbering, which every browser but Vivaldi keeps.
inline constexpr SessionNumbering CHROME_SESSION_NUMBERING{};

// How a browser's own session files differ from Chrome's, for the reader.
struct SessionFormat {
  SessionNumbering numbering = CHROME_SESSION_NUMBERING;
  // The member of a tab's own data that marks a tab as a side panel rather
  // than a page the user had open (empty: none).
  std::string_view panel_member;
  // Addresses of tabs kept apart in containers start with this, then an id
  // of letters, digits and "-", then ":" and the plain address (empty: none).
  std::string_view container_scheme_prefix;

  bool operator==(const SessionFormat&) const = default;
};

inline constexpr SessionFormat CHROME_SESSION_FORMAT{};

struct Browser {
  BrowserId id;
  std::string_view name;        // "Microsoft Edge"
  std::string_view short_name;  // "Edge": shown after profile names
  // Profile keys are the prefix, ":" and the profile folder's name; Chrome's
  // prefix is empty and its keys are the bare folder names.
  std::string_view key_prefix;
  // Data roots, most usual first: the first that exists is the browser's.
  std::span<const DataRoot> windows_roots;
  std::span<const DataRoot> other_roots;
  // The data root may itself be the only profile (no "Default" below it).
  bool root_may_be_profile = false;
  // Windows: the file name of the executable of its windows' processes, and
  // the places of the executable that reopens pages, first found wins. A
  // window is the browser's only when its image lies in the folder of one of
  // these places (several browsers share an image name, and Electron
  // programs share the window class).
  std::string_view executable;
  std::span<const InstallPlace> install_places;
  // Other systems: program names on the search path, first found wins.
  std::span<const std::string_view> path_programs;
  std::string_view window_class;
  SessionFormat sessions;
  // Native messaging hosts: the key below HKEY_CURRENT_USER on Windows (Vivaldi
  // reads Chrome's); the folder below the data root elsewhere.
  std::string_view host_registry_key;
  std::string_view host_folder;
  // Place in the search for a headless preview browser (1 first); 0: its
  // headless mode is not used.
  int preview_order = 0;
  // The browser's own address of its extensions page, where an unpacked
  // extension is loaded (shown in the set-up text; opened with "/" added).
  std::string_view extensions_page = "chrome://extensions";
  // The switch before the addresses handed over as new tabs: Chrome's own
  // "--new-tab", else "--", after which no address is read as a switch;
  // empty for the Firefox family, which has no such end of switches.
  std::string_view tab_switch = "--";
  // The message when its executable is not found; empty: the name and the
  // file name, "Brave (brave.exe) was not found".
  std::string_view not_found_message = {};
  // The switch that picks a profile folder on the command line
  // ("--profile-directory" and "=" and the folder); empty where the browser
  // has one profile and takes none.
  std::string_view profile_switch = "--profile-directory";
  // Other systems, where the native messaging host's manifest is not kept
  // below the data root (`host_folder` is then unused): the folders looked
  // in, first the user's own.
  std::span<const DataRoot> host_places = {};
  BrowserFamily family = BrowserFamily::chromium;
  // The profile switch's value as an argument of its own ("-P" "Work")
  // rather than joined by "=".
  bool profile_switch_apart = false;
  // The switch that opens the addresses in a new window; empty where plain
  // addresses handed to a running instance open as one new window already.
  std::string_view new_window_switch = "--new-window";
  // The end of the switches before the addresses of a new window; empty
  // where the browser has none (the Firefox family reads "--" as a switch
  // that swallows the next address), so that only addresses that begin
  // with their scheme, which no browser reads as a switch, are passed.
  std::string_view end_of_switches = "--";
};

// Every row, Chrome first; profiles are listed in this order.
std::span<const Browser> browsers();
const Browser& browser(BrowserId id);
const Browser& chrome_browser();

// The environment that decides where data roots lie.
struct RootEnvironment {
  std::optional<std::filesystem::path> local_app_data;   // LOCALAPPDATA, when not empty
  std::optional<std::filesystem::path> app_data;         // APPDATA, when not empty
  std::optional<std::filesystem::path> xdg_config_home;  // absolute XDG_CONFIG_HOME
  std::optional<std::filesystem::path> home;             // the home folder, when known
};

RootEnvironment current_root_environment();

// `base` joined with one of the table's paths ("/" between its parts), part
// by part, so that the result has the system's own separator.
[[nodiscard]] std::filesystem::path below(std::filesystem::path base, std::string_view relative);

// The browser's data root: with LOCALAPPDATA set, on any system, its Windows
// roots (APPDATA for the roaming ones); else, on Windows, none; else its
// other roots, XDG_CONFIG_HOME in place of ~/.config. The first candidate
// that is a folder, or the first candidate when none is. Absent when no
// candidate can be formed (no roots for these rules, a base folder unknown).
[[nodiscard]] std::optional<std::filesystem::path> browser_data_root(const Browser& browser,
                                                                     PathRules rules,
                                                                     const RootEnvironment& env);
[[nodiscard]] std::optional<std::filesystem::path> browser_data_root(const Browser& browser);

// When no browser of the table has its data root as a folder: each row's
// root as `browser_data_root` forms it (the folder looked in first), once
// each and in the table's order; else none. Empty also when no root can be
// formed at all.
[[nodiscard]] std::vector<std::filesystem::path> missing_data_roots(PathRules rules,
                                                                   const RootEnvironment& env);
[[nodiscard]] std::vector<std::filesystem::path> missing_data_roots();

// The key of a profile folder of `browser`: the folder name, or the prefix,
// ":" and the folder name. `folder` empty: the key of a root that is itself
// the profile (the prefix alone).
std::string browser_profile_key(const Browser& browser, std::string_view folder);
// The tab archive's records carry profile keys of this prefix and the first
// characters of the extension's profile id; they belong to no browser.
inline constexpr std::string_view ARCHIVE_PROFILE_PREFIX = "Logger ";

// The browser a record's profile key belongs to: the row whose prefix and ":"
// begin it (or whose prefix it is, for a root that is itself the profile),
// else Chrome, whose keys are bare folder names; null for the tab archive's
// keys.
const Browser* browser_of_profile_key(std::string_view key);
// The name shown for a profile: Chrome's names as they are, others' followed
// by the browser's short name in parentheses.
std::string browser_profile_name(const Browser& browser, std::string_view name);

// The address a tab of a container holds without its container prefix;
// `url` itself when the format has none or the address has no such prefix.
std::string_view strip_container_prefix(const SessionFormat& format, std::string_view url);

}  // namespace tabfinch
