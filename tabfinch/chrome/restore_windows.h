#pragma once
// Restoring as it was: the chosen records put back window by window. Each
// source window (a window of one session file or one snapshot) becomes one
// new window of its own browser and profile, its tabs in their old order;
// the pages that came with no window go, per browser and profile, into one
// new window. Pages open already are left out, and nothing the user has open
// is closed or touched. The browser need not be running: its executable
// starts it.
//
// A window goes by the browser's command line (profile switch, new window,
// the addresses), which cannot give pins or groups; where the companion
// extension is installed and enabled in the profile, the profile's windows go
// through it instead (a restore plan, archive/restore_plan.h), which gives
// pins, groups and the windows' order exactly.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "archive/restore_plan.h"
#include "model/browsers.h"
#include "model/models.h"

namespace tabfinch {

// The companion extension's id (fixed by the key of its manifest) and its
// restore page.
inline constexpr std::string_view COMPANION_EXTENSION_ID = "mjipiblljclfmihgglpeiegfopgfdnkc";
inline constexpr std::string_view RESTORE_PAGE = "restore.html";

struct WindowToOpen {
  BrowserId browser{};
  // The records' profile key, and the folder the profile switch names (its
  // last part; empty for a browser whose root is the profile and for the
  // tab archive's records, whose profile folder is not known).
  std::string profile_key;
  std::string profile_folder;
  std::vector<PlanTab> tabs;
  bool operator==(const WindowToOpen&) const = default;
};

struct WindowsPlan {
  // Per browser in the table's order, per profile in order of first record,
  // the source windows (those of one source in the order the browser made
  // them, the sources in order of first record), then the profile's pages
  // without a window.
  std::vector<WindowToOpen> windows;
  std::size_t open_already = 0;       // records marked open now
  std::size_t left_out_too_long = 0;  // addresses no command line can carry
  std::size_t left_out_nul = 0;
  [[nodiscard]] std::size_t tabs() const;
  // Distinct browser and profile pairs.
  [[nodiscard]] std::size_t profiles() const;
  bool operator==(const WindowsPlan&) const = default;
};

// The windows `records` come back as. Archived records without a browser go
// to the first browser with a window in `running` (Chrome when none has), as
// restore_targets decides.
WindowsPlan plan_windows(const std::vector<TabRecord>& records,
                         const std::vector<BrowserWindow>& running);

// The folder of a profile key for the profile switch: the part after the
// browser's prefix and ":", Chrome's key itself; empty for a key without one.
std::string profile_folder_of_key(const Browser& browser, std::string_view key);

struct AsItWasOutcome {
  std::size_t windows = 0;   // new windows opened
  std::size_t tabs = 0;      // tabs handed to the browsers
  std::size_t profiles = 0;  // profiles restored into
  std::size_t open_already = 0;
  std::size_t left_out_too_long = 0;
  std::size_t left_out_nul = 0;
  // Given by the command line, which cannot carry them: pinned tabs and
  // distinct groups that were not restored as such.
  std::size_t pins_not_restored = 0;
  std::size_t groups_not_restored = 0;
  // Profile keys whose folder no longer exists: restored into the browser's
  // default profile.
  std::vector<std::string> missing_profiles;
  // Windows rebuilt by the extension, and what it reported it could not do.
  std::size_t extension_windows = 0;
  std::size_t failed_tabs = 0;
  std::size_t failed_pins = 0;
  std::size_t failed_groups = 0;
  // Windows of a plan whose page took it but never reported (the result is
  // unknown), and windows of a plan no page took in time, which then went by
  // the command line.
  std::size_t unreported_windows = 0;
  std::size_t fallback_windows = 0;
  // The browsers restored into, in the table's order.
  std::vector<BrowserId> browsers;
  bool operator==(const AsItWasOutcome&) const = default;
};

struct AsItWasOperations {
  // The running browsers' windows (only to place the tab archive's pages).
  std::function<std::vector<BrowserWindow>()> windows;
  // The executable of a browser (find_browser_executable).
  std::function<std::string(BrowserId)> executable;
  // Starts a program with its arguments, never waited for.
  std::function<void(const std::vector<std::string>& argv)> start;
  // The pause before each start but the first. A started browser hands its
  // command line to the one running; started together, the second may
  // arrive first, and the windows would come in the wrong order (or a
  // window's later addresses into another window).
  std::chrono::milliseconds start_gap{0};
  // Whether the profile's folder exists in the browser's data root.
  std::function<bool(BrowserId, const std::string& folder)> profile_exists;
  // Whether the companion extension is installed and enabled in the profile.
  std::function<bool(BrowserId, const std::string& folder)> extension_enabled;
  // Where plans are written; empty: restore_plan_dir().
  std::filesystem::path plan_folder;
  // How long a plan may wait for its page, and then for the report.
  std::chrono::milliseconds take_wait{20000};
  std::chrono::milliseconds report_wait{30000};
  std::chrono::milliseconds poll{100};
};

// The real operations.
AsItWasOperations default_as_it_was_operations();

// Whether `extension_id` is installed and enabled in the profile folder
// `profile`: its entry under extensions.settings in the profile's "Secure
// Preferences" or "Preferences" (regular files, read up to a bound, never
// written) is present, not marked disabled (a "state" other than 1 or any
// "disable_reasons"), and not being removed.
[[nodiscard]] bool extension_enabled_in(const std::filesystem::path& profile,
                                        std::string_view extension_id);

// Restores `plan` (callers have checked that it has a window). Errors of
// finding or starting a browser pass through; windows opened by then stay.
AsItWasOutcome restore_as_it_was_with(const WindowsPlan& plan, const AsItWasOperations& operations);
AsItWasOutcome restore_as_it_was(const std::vector<TabRecord>& records);

}  // namespace tabfinch
