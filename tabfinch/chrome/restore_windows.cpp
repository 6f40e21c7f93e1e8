#include "chrome/restore_windows.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <map>
#include <set>
#include <thread>
#include <tuple>
#include <utility>

#include <nlohmann/json.hpp>

#include "chrome/browser_programs.h"
#include "chrome/browser_windows.h"
#include "chrome/processes.h"
#include "chrome/tab_addresses.h"
#include "chrome/restore.h"
#include "chrome/restore_command_line.h"
#include "sources/history.h"
#include "support/errors.h"
#include "support/files.h"
#include "support/regular_file.h"
#include "support/text.h"

namespace tabfinch {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Preferences files of a profile with many extensions run to a few
// megabytes; anything far beyond that is no preferences file.
constexpr std::size_t MAX_PREFERENCES_BYTES = 64u << 20;

std::string page_address(const std::string& plan_id) {
  return "chrome-extension://" + std::string(COMPANION_EXTENSION_ID) + "/" +
         std::string(RESTORE_PAGE) + "#" + plan_id;
}

std::vector<std::string> addresses(const std::vector<PlanTab>& tabs) {
  std::vector<std::string> urls;
  urls.reserve(tabs.size());
  for (const PlanTab& tab : tabs) urls.push_back(tab.url);
  return urls;
}

bool http_or_https(const std::string& url) {
  if (!is_web_address(url)) return false;
  std::string head = url.substr(0, 6);
  std::transform(head.begin(), head.end(), head.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return head.starts_with("http:") || head.starts_with("https:");
}

// The windows of one profile, restored together.
struct ProfileRun {
  BrowserId browser{};
  std::string folder;
  std::vector<const WindowToOpen*> windows;
};

struct PendingPlan {
  std::string id;
  BrowserId browser{};
  std::string folder;
  std::vector<PlanWindow> windows;
};

void count_lost(const std::vector<PlanTab>& tabs, AsItWasOutcome& outcome) {
  std::set<std::string> groups;
  for (const PlanTab& tab : tabs) {
    if (tab.pinned) ++outcome.pins_not_restored;
    if (tab.group) groups.insert(tab.group->id);
  }
  outcome.groups_not_restored += groups.size();
}

}  // namespace

std::size_t WindowsPlan::tabs() const {
  std::size_t count = 0;
  for (const WindowToOpen& window : windows) count += window.tabs.size();
  return count;
}

std::size_t WindowsPlan::profiles() const {
  std::set<std::pair<BrowserId, std::string>> seen;
  for (const WindowToOpen& window : windows) seen.insert({window.browser, window.profile_key});
  return seen.size();
}

std::string profile_folder_of_key(const Browser& browser, std::string_view key) {
  if (key.starts_with(ARCHIVE_PROFILE_PREFIX)) return {};
  if (browser.key_prefix.empty()) return std::string(key);
  if (key.size() > browser.key_prefix.size() && key.starts_with(browser.key_prefix) &&
      key[browser.key_prefix.size()] == ':') {
    return std::string(key.substr(browser.key_prefix.size() + 1));
  }
  return {};
}

namespace {

// A window per (browser, profile, source window); "" holds the pages that
// came with no window.
struct Collect {
  BrowserId browser{};
  std::string profile_key;
  std::string window;
  bool windowed = false;  // false: the pages that came with no window
  std::vector<std::pair<int, PlanTab>> tabs;
};

// Sources name a window "<source>:<id>", the id counting up as the browser
// made its windows (a session file's window ids, a position in a window
// list). Records come newest first, which says nothing of the windows' order:
// the windows of one source go back in the order of their ids, the sources in
// the order of their first record; a window whose key ends in no number stays
// after its source's numbered ones, in record order.
void order_source_windows(std::vector<Collect*>& entries) {
  struct Rank {
    std::size_t source = 0;
    bool numbered = false;
    std::uint64_t id = 0;
  };
  std::vector<std::string> sources;
  std::map<const Collect*, Rank> ranks;
  for (const Collect* entry : entries) {
    const std::string& key = entry->window;
    const std::size_t colon = key.rfind(':');
    const std::string source = colon == std::string::npos ? key : key.substr(0, colon);
    Rank rank;
    auto found = std::find(sources.begin(), sources.end(), source);
    rank.source = static_cast<std::size_t>(found - sources.begin());
    if (found == sources.end()) sources.push_back(source);
    if (colon != std::string::npos) {
      const char* first = key.data() + colon + 1;
      const char* last = key.data() + key.size();
      auto [end, error] = std::from_chars(first, last, rank.id);
      rank.numbered = first != last && error == std::errc{} && end == last;
    }
    ranks[entry] = rank;
  }
  std::stable_sort(entries.begin(), entries.end(), [&ranks](const Collect* a, const Collect* b) {
    const Rank& x = ranks.at(a);
    const Rank& y = ranks.at(b);
    if (x.source != y.source) return x.source < y.source;
    if (x.numbered != y.numbered) return x.numbered;
    return x.numbered && x.id < y.id;
  });
}

}  // namespace

WindowsPlan plan_windows(const std::vector<TabRecord>& records,
                         const std::vector<BrowserWindow>& running) {
  WindowsPlan plan;
  const std::vector<BrowserId> targets = restore_targets(records, running);
  // Entries keep the order of their first record until ordered below.
  std::vector<Collect> collected;
  std::map<std::tuple<int, std::string, std::string, bool>, std::size_t> index;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const TabRecord& record = records[i];
    if (record.url().empty()) continue;
    if (record.is_current()) {
      ++plan.open_already;
      continue;
    }
    switch (tab_address_fault(record.url())) {
      case AddressFault::NONE:
        break;
      case AddressFault::NUL_CHARACTER:
        ++plan.left_out_nul;
        continue;
      case AddressFault::TOO_LONG:
        ++plan.left_out_too_long;
        continue;
    }
    const WindowPlace* place = record.window_place();
    const std::string window = place != nullptr ? place->window : std::string();
    auto key = std::make_tuple(static_cast<int>(targets[i]), record.profile_key(), window,
                               place != nullptr);
    auto [at, added] = index.try_emplace(key, collected.size());
    if (added)
      collected.push_back({targets[i], record.profile_key(), window, place != nullptr, {}});
    PlanTab tab{record.url(), place != nullptr && place->pinned,
                place != nullptr ? place->group : std::nullopt};
    // Pages with no window keep their record order (newest first).
    const int order = place != nullptr ? place->index : 0;
    collected[at->second].tabs.emplace_back(order, std::move(tab));
  }
  for (const Browser& row : browsers()) {
    // Profiles in order of their first record; within one, the source
    // windows first, then the window of pages that came with none.
    std::vector<std::string> profiles;
    for (const Collect& entry : collected) {
      if (entry.browser == row.id &&
          std::find(profiles.begin(), profiles.end(), entry.profile_key) == profiles.end()) {
        profiles.push_back(entry.profile_key);
      }
    }
    for (const std::string& profile : profiles) {
      for (bool windowed : {true, false}) {
        std::vector<Collect*> entries;
        for (Collect& entry : collected) {
          if (entry.browser == row.id && entry.profile_key == profile && entry.windowed == windowed)
            entries.push_back(&entry);
        }
        if (windowed) order_source_windows(entries);
        for (Collect* at : entries) {
          Collect& entry = *at;
          std::stable_sort(entry.tabs.begin(), entry.tabs.end(),
                           [](const auto& a, const auto& b) { return a.first < b.first; });
          WindowToOpen window{row.id, profile, profile_folder_of_key(row, profile), {}};
          for (auto& [order, tab] : entry.tabs) window.tabs.push_back(std::move(tab));
          plan.windows.push_back(std::move(window));
        }
      }
    }
  }
  return plan;
}

bool extension_enabled_in(const fs::path& profile, std::string_view extension_id) {
  // Chrome keeps an extension's entry in "Secure Preferences" where it
  // protects them (Windows, macOS), else in "Preferences"; the entry is
  // looked for in both.
  for (const char* name : {"Secure Preferences", "Preferences"}) {
    std::optional<std::string> text = read_regular_file(profile / name, MAX_PREFERENCES_BYTES);
    if (!text) continue;
    nlohmann::json prefs = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
    if (!prefs.is_object()) continue;
    auto extensions = prefs.find("extensions");
    if (extensions == prefs.end() || !extensions->is_object()) continue;
    auto settings = extensions->find("settings");
    if (settings == extensions->end() || !settings->is_object()) continue;
    auto entry = settings->find(std::string(extension_id));
    if (entry == settings->end() || !entry->is_object()) continue;
    auto state = entry->find("state");
    if (state != entry->end() && !(state->is_number_integer() && state->get<int>() == 1)) {
      return false;
    }
    auto reasons = entry->find("disable_reasons");
    if (reasons != entry->end()) {
      if (reasons->is_array() && !reasons->empty()) return false;
      if (reasons->is_number() && reasons->get<double>() != 0) return false;
    }
    auto removing = entry->find("uninstall_in_progress");
    if (removing != entry->end() && removing->is_boolean() && removing->get<bool>()) return false;
    // An older copy of the extension has no restore page: where its folder
    // can be found (an unpacked one's own path, else below the profile's
    // "Extensions"), the page must be in it.
    auto path = entry->find("path");
    if (path != entry->end() && path->is_string() &&
        is_valid_utf8(path->get_ref<const std::string&>())) {
      fs::path folder = path_from_utf8(path->get<std::string>());
      if (folder.is_relative()) folder = profile / "Extensions" / folder;
      std::error_code ec;
      if (fs::is_regular_file(folder / "manifest.json", ec) &&
          !fs::is_regular_file(folder / std::string(RESTORE_PAGE), ec)) {
        return false;
      }
    }
    return true;
  }
  return false;
}

AsItWasOperations default_as_it_was_operations() {
  AsItWasOperations ops;
  ops.windows = [] { return enumerate_browser_windows(); };
  ops.executable = find_browser_executable;
  ops.start = start_process;
  ops.start_gap = std::chrono::milliseconds(1000);
  ops.profile_exists = [](BrowserId id, const std::string& folder) {
    const Browser& row = browser(id);
    std::optional<fs::path> root = browser_data_root(row);
    if (!root) return false;
    if (row.family == BrowserFamily::firefox) {
      // Named in profiles.ini, not a folder of the root.
      for (const BrowserProfile& profile : detect_browser_profiles(row, *root)) {
        if (profile_folder_of_key(row, profile.key) == folder) return true;
      }
      return false;
    }
    std::error_code ec;
    return fs::is_directory(*root / path_from_utf8(folder), ec);
  };
  ops.extension_enabled = [](BrowserId id, const std::string& folder) {
    std::optional<fs::path> root = browser_data_root(browser(id));
    return root && extension_enabled_in(*root / path_from_utf8(folder), COMPANION_EXTENSION_ID);
  };
  return ops;
}

AsItWasOutcome restore_as_it_was_with(const WindowsPlan& plan, const AsItWasOperations& ops) {
  AsItWasOutcome outcome;
  outcome.open_already = plan.open_already;
  outcome.left_out_too_long = plan.left_out_too_long;
  outcome.left_out_nul = plan.left_out_nul;
  const fs::path plan_folder = ops.plan_folder.empty() ? restore_plan_dir() : ops.plan_folder;

  // One run per browser and profile, in the plan's order.
  std::vector<ProfileRun> runs;
  std::vector<std::string> run_keys;
  for (const WindowToOpen& window : plan.windows) {
    if (window.tabs.empty()) continue;
    auto found =
        std::find(run_keys.begin(), run_keys.end(),
                  std::to_string(static_cast<int>(window.browser)) + ":" + window.profile_key);
    if (found == run_keys.end()) {
      run_keys.push_back(std::to_string(static_cast<int>(window.browser)) + ":" +
                         window.profile_key);
      runs.push_back({window.browser, window.profile_folder, {}});
      const Browser& row = browser(window.browser);
      // A profile removed since: the browser's default profile takes its
      // pages, and the user is told.
      if (!row.profile_switch.empty() && !window.profile_folder.empty() &&
          !ops.profile_exists(window.browser, window.profile_folder)) {
        outcome.missing_profiles.push_back(window.profile_key);
        runs.back().folder = "Default";
      }
      found = run_keys.end() - 1;
    }
    runs[static_cast<std::size_t>(found - run_keys.begin())].windows.push_back(&window);
  }

  bool started_one = false;
  auto start = [&ops, &started_one](const std::vector<std::string>& argv) {
    if (started_one && ops.start_gap.count() > 0) std::this_thread::sleep_for(ops.start_gap);
    started_one = true;
    ops.start(argv);
  };
  auto note_browser = [&outcome](BrowserId id) {
    if (std::find(outcome.browsers.begin(), outcome.browsers.end(), id) == outcome.browsers.end())
      outcome.browsers.push_back(id);
  };
  auto by_command_line = [&](const std::string& program, const Browser& row,
                             const std::string& folder, const std::vector<PlanTab>& tabs) {
    for (const std::vector<std::string>& argv :
         window_command_lines(program, row, folder, addresses(tabs))) {
      start(argv);
    }
    count_lost(tabs, outcome);
    ++outcome.windows;
    outcome.tabs += tabs.size();
    note_browser(row.id);
  };

  std::vector<PendingPlan> pending;
  for (const ProfileRun& run : runs) {
    const Browser& row = browser(run.browser);
    const std::string program = ops.executable(run.browser);
    // The extension needs to be told the profile; a page opened without the
    // switch would land in whichever profile the browser used last.
    bool through_extension = !run.folder.empty() && !row.profile_switch.empty() &&
                             ops.extension_enabled(run.browser, run.folder);
    PendingPlan plan_to_send{{}, run.browser, run.folder, {}};
    std::vector<std::vector<PlanTab>> by_line;
    for (const WindowToOpen* window : run.windows) {
      if (!through_extension) {
        by_line.push_back(window->tabs);
        continue;
      }
      // The extension opens web pages only; a window's other pages (files)
      // follow by the command line in a window of their own.
      PlanWindow web;
      std::vector<PlanTab> others;
      for (const PlanTab& tab : window->tabs) {
        (http_or_https(tab.url) ? web.tabs : others).push_back(tab);
      }
      if (!web.tabs.empty()) plan_to_send.windows.push_back(std::move(web));
      if (!others.empty()) by_line.push_back(std::move(others));
    }
    if (!plan_to_send.windows.empty()) {
      try {
        plan_to_send.id = write_restore_plan(RestorePlan{plan_to_send.windows}, plan_folder);
      } catch (const ValueError&) {
        // Too large for one message to the extension: by the command line.
        for (const PlanWindow& window : plan_to_send.windows) by_line.push_back(window.tabs);
        plan_to_send.windows.clear();
      }
    }
    if (!plan_to_send.id.empty()) {
      try {
        for (const std::vector<std::string>& argv :
             window_command_lines(program, row, run.folder, {page_address(plan_to_send.id)})) {
          start(argv);
        }
      } catch (...) {
        discard_restore_plan(plan_to_send.id, plan_folder);
        throw;
      }
      note_browser(row.id);
      pending.push_back(std::move(plan_to_send));
    }
    for (const std::vector<PlanTab>& tabs : by_line)
      by_command_line(program, row, run.folder, tabs);
  }

  // The pages ask for their plans and report; a plan no page took in time
  // goes by the command line after all.
  for (const PendingPlan& sent : pending) {
    const Browser& row = browser(sent.browser);
    const auto take_deadline = Clock::now() + ops.take_wait;
    while (plan_waiting(sent.id, plan_folder) && Clock::now() < take_deadline) {
      std::this_thread::sleep_for(ops.poll);
    }
    std::size_t tabs = 0;
    for (const PlanWindow& window : sent.windows) tabs += window.tabs.size();
    if (plan_waiting(sent.id, plan_folder)) {
      discard_restore_plan(sent.id, plan_folder);
      // Taken at the last moment: then the page builds it.
      if (!plan_taken(sent.id, plan_folder)) {
        const std::string program = ops.executable(sent.browser);
        for (const PlanWindow& window : sent.windows) {
          by_command_line(program, row, sent.folder, window.tabs);
          ++outcome.fallback_windows;
        }
        continue;
      }
    }
    const auto report_deadline = Clock::now() + ops.report_wait;
    std::optional<PlanReport> report;
    while (!(report = take_plan_report(sent.id, plan_folder)) && Clock::now() < report_deadline) {
      std::this_thread::sleep_for(ops.poll);
    }
    outcome.windows += sent.windows.size();
    if (!report) {
      discard_restore_plan(sent.id, plan_folder);
      outcome.unreported_windows += sent.windows.size();
      outcome.tabs += tabs;
      continue;
    }
    outcome.extension_windows += sent.windows.size();
    outcome.tabs += tabs - std::min(tabs, report->failed_tabs);
    outcome.failed_tabs += report->failed_tabs;
    outcome.failed_pins += report->failed_pins;
    outcome.failed_groups += report->failed_groups;
  }

  std::vector<BrowserId> ordered;
  for (const Browser& row : browsers()) {
    if (std::find(outcome.browsers.begin(), outcome.browsers.end(), row.id) !=
        outcome.browsers.end())
      ordered.push_back(row.id);
  }
  outcome.browsers = std::move(ordered);
  std::set<std::pair<int, std::string>> profiles;
  for (const ProfileRun& run : runs) profiles.insert({static_cast<int>(run.browser), run.folder});
  outcome.profiles = profiles.size();
  return outcome;
}

AsItWasOutcome restore_as_it_was(const std::vector<TabRecord>& records) {
  AsItWasOperations ops = default_as_it_was_operations();
  return restore_as_it_was_with(plan_windows(records, ops.windows()), ops);
}

}  // namespace tabfinch
