#include "scan/scan.h"

#include <algorithm>
#include <functional>
#include <iterator>
#include <limits>
#include <numeric>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "archive/tab_archive.h"
#include "model/browsers.h"
#include "scan/scan_internal.h"
#include "scan/scan_pool.h"
#include "sources/firefox_places.h"
#include "sources/firefox_sessions.h"
#include "sources/history.h"
#include "sources/session_buddy.h"
#include "sources/sessions.h"
#include "support/digest.h"
#include "support/errors.h"
#include "support/files.h"
#include "support/text.h"

namespace tabfinch {
namespace {

bool is_newest_first(const std::vector<TabRecord>& records) {
  return std::is_sorted(records.begin(), records.end(), [](const TabRecord& a, const TabRecord& b) {
    return a.visited_at() > b.visited_at();
  });
}

// Positions of the records newest first; equal times keep their order.
std::vector<std::size_t> newest_first_order(const std::vector<TabRecord>& records) {
  // Times and positions side by side, so that sorting reads no record; the
  // position breaks ties, which makes the order that of a stable sort.
  struct Key {
    std::int64_t time;
    std::size_t index;
  };
  std::vector<Key> keys(records.size());
  for (std::size_t i = 0; i < records.size(); ++i)
    keys[i] = {records[i].visited_at().time_since_epoch().count(), i};
  std::sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
    return a.time != b.time ? a.time > b.time : a.index < b.index;
  });
  std::vector<std::size_t> order(records.size());
  for (std::size_t i = 0; i < keys.size(); ++i) order[i] = keys[i].index;
  return order;
}

// Sorts newest first, keeping the order of equal times, moving each record
// once instead of copying the whole list.
void sort_newest_first(std::vector<TabRecord>& records) {
  if (is_newest_first(records)) return;
  std::vector<std::size_t> order = newest_first_order(records);
  for (std::size_t start = 0; start < order.size(); ++start) {
    if (order[start] == start) continue;
    std::size_t current = start;
    TabRecord held = std::move(records[start]);
    while (order[current] != start) {
      std::size_t next = order[current];
      records[current] = std::move(records[next]);
      order[current] = current;
      current = next;
    }
    records[current] = std::move(held);
    order[current] = current;
  }
}

TabRecord record_from_entry(const std::string& profile_key, SessionEntry&& entry,
                            std::string canonical) {
  std::string record_id = profile_key + ":" + entry.record_id;
  TabRecord record(std::move(entry.url), std::move(canonical), std::move(entry.title),
                   entry.occurred_at, profile_key, false, std::move(record_id));
  if (!entry.place) return record;
  return record.with_window_place(std::move(entry.place));
}

// The title as a tab shows it, without the status suffix and its white space.
std::string cleaned_tab_title(std::string_view title) {
  return trim(remove_tab_status_suffix(collapse_whitespace(replace_nbsp(title))));
}

}  // namespace

std::shared_ptr<const PageText> page_text(const HistoryRow& row) {
  std::optional<std::string> canonical = canonicalize_url(row.url.str());
  if (!canonical) return nullptr;
  auto text = std::make_shared<PageText>();
  text->url = row.url;
  if (*canonical != row.url.str()) text->canonical_url = SharedText(std::move(*canonical));
  std::string_view trimmed = trim_view(row.title.str());
  if (trimmed.empty()) {
    text->title = row.url;
  } else if (trimmed.size() == row.title.str().size()) {
    text->title = row.title;
  } else {
    text->title = SharedText(std::string(trimmed));
  }
  return text;
}

std::optional<TabRecord> record_from_row(const BrowserProfile& profile, const HistoryRow& row,
                                         bool current) {
  std::shared_ptr<const PageText> text = page_text(row);
  if (!text) return std::nullopt;
  return TabRecord::from_history(std::move(text), chrome_time_to_datetime(row.chrome_time),
                                 profile.key, current,
                                 row.visit_id ? *row.visit_id : row.chrome_time);
}

std::shared_ptr<const PageText> PageTexts::of(const HistoryRow& row) {
  auto [it, inserted] = pages_.try_emplace(Key{&row.url.str(), &row.title.str()});
  if (inserted) it->second = {row.url, row.title, page_text(row)};
  return it->second.page;
}

std::size_t PageTexts::KeyHash::operator()(const Key& key) const {
  return std::hash<const void*>()(key.url) * 31 + std::hash<const void*>()(key.title);
}

std::vector<TabRecord> resolve_current_tabs(const std::vector<std::string>& titles,
                                            const std::vector<BrowserProfile>& profiles,
                                            Instant current, std::size_t first_index) {
  if (titles.empty()) return {};
  std::vector<TabRecord> found;
  for (const BrowserProfile& profile : profiles) {
    for (const HistoryRow& row : read_current_rows(profile, titles)) {
      if (auto record = record_from_row(profile, row)) found.push_back(std::move(*record));
    }
  }
  return match_current_tabs(titles, found, current, first_index);
}

namespace {
// The profile key of the records of open tabs known only by their titles.
constexpr std::string_view TITLE_PROFILE_KEY = "current";
}  // namespace

bool from_window_title(const TabRecord& record) {
  if (!record.is_current() || record.profile_key() != TITLE_PROFILE_KEY) return false;
  // Their ids are "current:<n>:" and the 64 hex digits of the address's
  // digest; a matched open tab's id ends in its canonical address instead.
  const std::string id = record.record_id();
  const std::size_t colon = id.rfind(':');
  if (id.rfind("current:", 0) != 0 || colon == std::string::npos || id.size() - colon - 1 != 64) {
    return false;
  }
  return id.find_first_not_of("0123456789abcdef", colon + 1) == std::string::npos;
}

std::vector<TabRecord> match_current_tabs(const std::vector<std::string>& titles,
                                          const std::vector<TabRecord>& found, Instant current,
                                          std::size_t first_index) {
  // Keys to positions in `found`; a later visit replaces, an equal one does not.
  std::unordered_map<std::string, std::size_t> by_title;
  std::unordered_map<std::string, std::size_t> by_address;
  auto remember = [&found](std::unordered_map<std::string, std::size_t>& map, std::string key,
                           std::size_t i) {
    if (key.empty()) return;
    auto [it, inserted] = map.try_emplace(std::move(key), i);
    if (!inserted && found[i].visited_at() > found[it->second].visited_at()) it->second = i;
  };
  for (std::size_t i = 0; i < found.size(); ++i) {
    remember(by_title, normalize_tab_title(found[i].title()), i);
    remember(by_address, found[i].canonical_url(), i);
  }

  std::vector<TabRecord> records;
  for (std::size_t i = 0; i < titles.size(); ++i) {
    const std::string& title = titles[i];
    std::string id_prefix = "current:" + std::to_string(first_index + i) + ":";
    const TabRecord* match = nullptr;
    std::string key = normalize_tab_title(title);
    if (!key.empty()) {
      auto it = by_title.find(key);
      if (it != by_title.end()) match = &found[it->second];
    }
    // A page chooses its own title: an address in it counts only when it is
    // a web address, never a file: or network-share path.
    std::optional<std::string> shown = display_title_url(title);
    if (shown && !is_web_address(*shown)) shown.reset();
    std::optional<std::string> shown_canonical = shown ? canonicalize_url(*shown) : std::nullopt;
    if (match == nullptr && shown_canonical) {
      auto it = by_address.find(*shown_canonical);
      if (it != by_address.end()) match = &found[it->second];
    }
    if (match != nullptr) {
      std::string cleaned = cleaned_tab_title(title);
      records.push_back(TabRecord::with_canonical_id(
          match->url(), match->canonical_url(), cleaned.empty() ? match->title() : cleaned, current,
          match->profile_key(), true, std::move(id_prefix)));
    } else if (shown_canonical) {
      std::string shown_title = trim(remove_tab_status_suffix(title));
      std::string record_id = id_prefix + sha256_hex(*shown_canonical);
      records.emplace_back(*shown, *shown_canonical, shown_title.empty() ? *shown : shown_title,
                           current, std::string(TITLE_PROFILE_KEY), true, std::move(record_id));
    }
  }
  return records;
}

std::vector<TabRecord> scan_recent_tabs(const ScanOptions& options) {
  return scan_tabs(options).records;
}

namespace {

// Pages whose canonical forms one step makes: large enough that handing out
// steps costs nothing, small enough that a million visits spread evenly.
constexpr std::size_t PAGES_PER_STEP = 4096;

// What one profile's sources gave.
struct ProfileFinds {
  HistoryVisits history;
  std::vector<std::shared_ptr<const PageText>> texts;  // per page; null: no canonical form
  std::vector<TabRecord> sessions;
  bool encrypted_sessions = false;
  // A places database there that cannot be read (damaged, or kept by the
  // browser's storage encryption): left out and named, the scan goes on.
  bool unreadable_history = false;
  std::vector<TabRecord> session_buddy;
};

// Why an unreadable places database is left out.
constexpr std::string_view UNREADABLE_PLACES_REASON = "places.sqlite is damaged or encrypted";

bool firefox_family(const BrowserProfile& profile) {
  return browser(profile.browser).family == BrowserFamily::firefox;
}

// The message of a History read's failure, without the database's path that
// the profile names already.
std::string left_out_reason(const FirstFailure& failure, const BrowserProfile& profile) {
  try {
    failure.rethrow();
  } catch (const std::exception& error) {
    std::string message = error.what();
    for (const char* database : {"History", "places.sqlite"}) {
      const std::string suffix = " (database: " + path_to_utf8(profile.path / database) + ")";
      if (message.size() > suffix.size() &&
          message.compare(message.size() - suffix.size(), suffix.size(), suffix) == 0) {
        message.erase(message.size() - suffix.size());
      }
    }
    return message;
  }
  return {};
}

std::vector<TabRecord> records_from_entries(const std::string& profile_key,
                                            std::vector<SessionEntry> entries) {
  std::vector<TabRecord> records;
  for (SessionEntry& entry : entries) {
    auto canonical = canonicalize_url(entry.url);
    if (canonical)
      records.push_back(record_from_entry(profile_key, std::move(entry), std::move(*canonical)));
  }
  return records;
}

// The open tabs' titles in groups: those to match against every profile,
// then each browser's, matched against that browser's own profiles; their
// ids count the titles across the groups.
struct TitleGroup {
  const std::vector<std::string>* titles;
  std::optional<BrowserId> browser;  // none: every profile
};

std::vector<TitleGroup> title_groups(const ScanOptions& options) {
  std::vector<TitleGroup> groups{{&options.current_titles, std::nullopt}};
  for (const BrowserTabTitles& open : options.current_titles_by_browser)
    groups.push_back({&open.titles, open.browser});
  return groups;
}

// What a step of the scan reads.
enum class Source {
  history,        // a profile's History or places database
  sessions,       // a profile's session and tab-restore files
  session_buddy,  // the extension's backups in a profile
  archive,        // the tab archive
  open_tab_rows,  // a profile's History rows for a group's open tabs
};

struct ScanStep {
  Source source;
  std::size_t profile = 0;  // the profile read; none for the archive
  std::size_t group = 0;    // for open_tab_rows: the titles' group
};

// What a scan reads, and in what order.
struct ScanPlan {
  std::vector<BrowserProfile> profiles;
  std::vector<TitleGroup> groups;
  std::vector<ScanStep> steps;
  Instant since;
  bool read_archive = false;
};

// The steps in the order of a scan on one thread: per profile its History
// (read, canonical forms, records), session files and the extension's
// backups; the tab archive; the History rows of the open tabs, per group and
// profile. A step's place in this table is its number: the first failure in
// that order is the scan's.
std::vector<ScanStep> scan_steps(const std::vector<BrowserProfile>& profiles,
                                 const std::vector<TitleGroup>& groups) {
  std::vector<ScanStep> steps;
  for (std::size_t p = 0; p < profiles.size(); ++p) {
    for (Source source : {Source::history, Source::sessions, Source::session_buddy})
      steps.push_back({source, p});
  }
  steps.push_back({Source::archive});
  for (std::size_t g = 0; g < groups.size(); ++g) {
    if (groups[g].titles->empty()) continue;
    for (std::size_t p = 0; p < profiles.size(); ++p) {
      if (!groups[g].browser || *groups[g].browser == profiles[p].browser)
        steps.push_back({Source::open_tab_rows, p, g});
    }
  }
  return steps;
}

// What the steps found, each in its own place, as they run side by side.
struct ScanFinds {
  ScanFinds(std::size_t profile_count, std::size_t step_count)
      : profiles(profile_count), history_failures(profile_count), open_tab_rows(step_count) {}
  std::vector<ProfileFinds> profiles;
  // A History that cannot be read, even through a copy, leaves out that
  // profile's History alone; any other failure ends the scan.
  std::vector<FirstFailure> history_failures;
  FirstFailure failure;
  std::vector<ArchivedTab> archived;
  std::vector<HistoryRows> open_tab_rows;  // by step; filled by open_tab_rows steps
};

// Runs a read of a profile's History as step `step`: a failure of ours leaves
// that History out rather than ending the scan.
void read_history(ScanFinds& finds, std::size_t profile, std::size_t step,
                  const std::function<void()>& work) {
  try {
    work();
  } catch (const Error&) {
    finds.history_failures[profile].fail(step, std::current_exception());
  }
}

void run_step(const ScanPlan& plan, std::size_t index, ScanFinds& finds) {
  const ScanStep& step = plan.steps[index];
  if (step.source == Source::archive) {
    if (plan.read_archive) finds.archived = read_archived_tabs(plan.since);
    return;
  }
  const BrowserProfile& profile = plan.profiles[step.profile];
  ProfileFinds& found = finds.profiles[step.profile];
  // The browser's family chooses the readers: the Firefox family keeps
  // places.sqlite and mozLz4 session files, and no extension of the other
  // family keeps backups there.
  const bool firefox = firefox_family(profile);
  switch (step.source) {
    case Source::history:
      read_history(finds, step.profile, index, [&] {
        if (firefox) {
          PlacesVisits places = read_places_visits(profile.path, plan.since);
          found.history = std::move(places.visits);
          found.unreadable_history = places.unreadable;
        } else {
          found.history = read_history_visits(profile, plan.since);
        }
      });
      found.texts.resize(found.history.pages.size());
      break;
    case Source::sessions:
      if (firefox) {
        found.sessions =
            records_from_entries(profile.key, read_firefox_sessions(profile.path, plan.since));
        break;
      }
      found.sessions = records_from_entries(
          profile.key,
          read_profile_sessions(profile.path, plan.since, browser(profile.browser).sessions));
      found.encrypted_sessions = sessions_encrypted_only(profile.path);
      break;
    case Source::session_buddy:
      if (!firefox)
        found.session_buddy =
            records_from_entries(profile.key, read_session_buddy(profile.path, plan.since));
      break;
    case Source::open_tab_rows:
      read_history(finds, step.profile, index, [&] {
        finds.open_tab_rows[index] = read_current_rows(profile, *plan.groups[step.group].titles);
      });
      break;
    case Source::archive:
      break;
  }
}

void run_steps(const ScanPlan& plan, unsigned threads, ScanFinds& finds) {
  run_side_by_side(plan.steps.size(), threads, [&](std::size_t index) {
    finds.failure.run(index, [&] { run_step(plan, index, finds); });
  });
}

// The canonical forms of every profile's addresses, a run of pages at a
// time; a run's failure counts as one of its History step.
void make_page_texts(const ScanPlan& plan, unsigned threads, ScanFinds& finds) {
  struct Pages {
    std::size_t step, profile, begin, end;
  };
  std::vector<Pages> runs;
  for (std::size_t s = 0; s < plan.steps.size(); ++s) {
    if (plan.steps[s].source != Source::history) continue;
    const std::size_t profile = plan.steps[s].profile;
    std::size_t count = finds.profiles[profile].history.pages.size();
    for (std::size_t begin = 0; begin < count; begin += PAGES_PER_STEP)
      runs.push_back({s, profile, begin, std::min(count, begin + PAGES_PER_STEP)});
  }
  run_side_by_side(runs.size(), threads, [&](std::size_t i) {
    const Pages& run = runs[i];
    finds.failure.run(run.step, [&] {
      ProfileFinds& found = finds.profiles[run.profile];
      for (std::size_t page = run.begin; page < run.end; ++page) {
        HistoryPage& text = found.history.pages[page];
        found.texts[page] = page_text(HistoryRow{text.url, text.title, 0, std::nullopt});
        text = {};  // the page's texts live on in its PageText, or go
      }
    });
  });
}

// Throws the scan's failure, if any. Only when every profile's History
// failed does the scan fail for that, with the failure met first.
void throw_scan_failure(const ScanFinds& finds) {
  const std::vector<FirstFailure>& history = finds.history_failures;
  const bool all_left_out =
      !history.empty() &&
      std::all_of(history.begin(), history.end(), [](const FirstFailure& f) { return f.failed(); });
  if (all_left_out && history.front().step() < finds.failure.step()) history.front().rethrow();
  finds.failure.rethrow();
}

// The profiles whose History is left out, and why.
void note_left_out(const ScanPlan& plan, const ScanFinds& finds, ScanResult& result) {
  for (std::size_t p = 0; p < plan.profiles.size(); ++p) {
    if (finds.history_failures[p].failed())
      result.left_out_history.push_back(
          {plan.profiles[p], left_out_reason(finds.history_failures[p], plan.profiles[p])});
    else if (finds.profiles[p].unreadable_history)
      result.left_out_history.push_back({plan.profiles[p], std::string(UNREADABLE_PLACES_REASON)});
  }
}

TabRecord record_from_archive(ArchivedTab&& tab, std::string canonical) {
  std::string logger =
      std::string(ARCHIVE_PROFILE_PREFIX) + std::string(first_code_points(tab.profile_id, 8));
  return TabRecord(std::move(tab.url), std::move(canonical), std::move(tab.title), tab.occurred_at,
                   std::move(logger), false, std::move(tab.record_id))
      .with_window_place(std::move(tab.place));
}

// The records of what the steps found, in the order of the steps; the
// finds are let go as their records are made.
std::vector<TabRecord> assemble_records(const ScanPlan& plan, ScanFinds& finds,
                                        ScanResult& result) {
  std::vector<TabRecord> candidates;
  std::size_t total = finds.archived.size();
  for (const ProfileFinds& found : finds.profiles)
    total += found.history.visits.size() + found.sessions.size() + found.session_buddy.size();
  candidates.reserve(total);
  for (const ScanStep& step : plan.steps) {
    const BrowserProfile* profile =
        step.source == Source::archive ? nullptr : &plan.profiles[step.profile];
    switch (step.source) {
      case Source::history: {
        ProfileFinds& found = finds.profiles[step.profile];
        // A History left out is left out whole, also when only its open-tab read failed.
        if (finds.history_failures[step.profile].failed()) found.history = {};
        for (const HistoryVisit& visit : found.history.visits) {
          if (const std::shared_ptr<const PageText>& text =
                  found.texts[static_cast<std::size_t>(visit.page)]) {
            candidates.push_back(TabRecord::from_history(text,
                                                         chrome_time_to_datetime(visit.chrome_time),
                                                         profile->key, false, visit.visit_id));
          }
        }
        // The records hold what they need of the read.
        found.history = {};
        found.texts = {};
        break;
      }
      case Source::sessions: {
        ProfileFinds& found = finds.profiles[step.profile];
        std::move(found.sessions.begin(), found.sessions.end(), std::back_inserter(candidates));
        if (found.encrypted_sessions) result.encrypted_sessions.push_back(*profile);
        found.sessions = {};
        break;
      }
      case Source::session_buddy: {
        ProfileFinds& found = finds.profiles[step.profile];
        std::move(found.session_buddy.begin(), found.session_buddy.end(),
                  std::back_inserter(candidates));
        found.session_buddy = {};
        break;
      }
      case Source::archive:
        for (ArchivedTab& tab : finds.archived) {
          auto canonical = canonicalize_url(tab.url);
          if (canonical)
            candidates.push_back(record_from_archive(std::move(tab), std::move(*canonical)));
        }
        finds.archived = {};
        break;
      case Source::open_tab_rows:
        break;  // matched against the open tabs' titles instead
    }
  }
  return candidates;
}

// The records of the open tabs, group by group, each matched against the
// rows its steps read from the profiles whose History is kept.
std::vector<TabRecord> match_open_tabs(const ScanPlan& plan, const ScanFinds& finds,
                                       Instant current) {
  std::vector<TabRecord> records;
  std::size_t first_index = 0;
  for (std::size_t g = 0; g < plan.groups.size(); ++g) {
    std::vector<TabRecord> found_current;
    for (std::size_t s = 0; s < plan.steps.size(); ++s) {
      const ScanStep& step = plan.steps[s];
      if (step.source != Source::open_tab_rows || step.group != g) continue;
      if (finds.history_failures[step.profile].failed()) continue;
      const BrowserProfile& profile = plan.profiles[step.profile];
      for (const HistoryRow& row : finds.open_tab_rows[s]) {
        if (auto record = record_from_row(profile, row))
          found_current.push_back(std::move(*record));
      }
    }
    const std::vector<std::string>& titles = *plan.groups[g].titles;
    std::vector<TabRecord> matched =
        match_current_tabs(titles, found_current, current, first_index);
    std::move(matched.begin(), matched.end(), std::back_inserter(records));
    first_index += titles.size();
  }
  return records;
}

}  // namespace

ScanResult scan_tabs(const ScanOptions& options) { return scan_tabs(options, scan_threads()); }

ScanResult scan_tabs(const ScanOptions& options, unsigned threads) {
  if (options.hours < 1 || options.hours > MAX_LOOKBACK_HOURS) {
    throw ValueError("hours must be between 1 and " + std::to_string(MAX_LOOKBACK_HOURS));
  }
  Instant current = options.now ? *options.now : now_utc();

  sweep_history_copies();
  ScanPlan plan;
  plan.since = current - std::chrono::hours(options.hours);
  plan.profiles = detect_profiles(options.root);
  bool filtered = options.profile_keys && !options.profile_keys->empty();
  if (filtered) {
    std::erase_if(plan.profiles,
                  [&](const BrowserProfile& p) { return !options.profile_keys->count(p.key); });
  }
  plan.read_archive = !options.root && !filtered;
  plan.groups = title_groups(options);
  plan.steps = scan_steps(plan.profiles, plan.groups);

  ScanFinds finds(plan.profiles.size(), plan.steps.size());
  run_steps(plan, threads, finds);
  make_page_texts(plan, threads, finds);
  throw_scan_failure(finds);

  ScanResult result;
  note_left_out(plan, finds, result);
  std::vector<TabRecord> candidates = assemble_records(plan, finds, result);
  std::vector<TabRecord> records = match_open_tabs(plan, finds, current);
  if (records.empty()) {
    records = std::move(candidates);
  } else {
    records.reserve(records.size() + candidates.size());
    std::move(candidates.begin(), candidates.end(), std::back_inserter(records));
  }
  if (options.include_duplicates) {
    sort_newest_first(records);
    result.records = std::move(records);
  } else {
    result.records = deduplicate_records(std::move(records));
  }
  return result;
}

std::vector<TabRecord> deduplicate_records(std::vector<TabRecord> records) {
  // The visits of one History address share their texts: the very same
  // string objects. Such records form one page here, found by the address
  // of its title, and each page's texts are looked at once.
  struct Page {
    const std::string* title;
    const std::string* url;
    const std::string* canonical;
    std::uint32_t bad_chars;  // U+FFFD in the title
    std::uint32_t group;      // pages of one canonical address
    // The title key, in the keys of the page's run (a million keys would
    // otherwise be a million small allocations).
    std::size_t key_offset;
    std::size_t key_size;
    bool equals_url;  // the trimmed title is the trimmed address
  };
  std::vector<Page> pages;
  std::vector<std::uint32_t> page_of(records.size());
  {
    std::unordered_map<const std::string*, std::uint32_t> by_title;
    by_title.reserve(records.size() / 4 + 1);
    for (std::size_t i = 0; i < records.size(); ++i) {
      const TabRecord& record = records[i];
      const std::string* title = &record.title();
      const std::string* url = &record.url();
      const std::string* canonical = &record.canonical_url();
      auto [it, inserted] = by_title.try_emplace(title, static_cast<std::uint32_t>(pages.size()));
      const Page* known = inserted ? nullptr : &pages[it->second];
      if (known != nullptr && known->url == url && known->canonical == canonical) {
        page_of[i] = it->second;
        continue;
      }
      if (!inserted) it->second = static_cast<std::uint32_t>(pages.size());
      page_of[i] = static_cast<std::uint32_t>(pages.size());
      pages.push_back({title, url, canonical, 0, 0, 0, 0, false});
    }
  }
  std::vector<std::string> keys((pages.size() + PAGES_PER_STEP - 1) / PAGES_PER_STEP);
  run_side_by_side(keys.size(), scan_threads(), [&pages, &keys](std::size_t step) {
    std::size_t end = std::min(pages.size(), (step + 1) * PAGES_PER_STEP);
    for (std::size_t i = step * PAGES_PER_STEP; i < end; ++i) {
      Page& page = pages[i];
      page.bad_chars = static_cast<std::uint32_t>(count_replacement_chars(*page.title));
      page.equals_url = trim_view(*page.title) == trim_view(*page.url);
      std::string key = normalize_tab_title(*page.title);
      page.key_offset = keys[step].size();
      page.key_size = key.size();
      keys[step] += key;
    }
    keys[step].shrink_to_fit();
  });
  auto title_key = [&](std::uint32_t page) {
    return std::string_view(keys[page / PAGES_PER_STEP])
        .substr(pages[page].key_offset, pages[page].key_size);
  };

  // Per canonical address, the preferred title: the smallest score, the
  // earliest record on a tie (pages are in the order of their first record).
  std::vector<std::uint32_t> preferred;  // group -> page
  {
    std::unordered_map<std::string_view, std::uint32_t> group_of;
    group_of.reserve(pages.size() + 1);
    for (std::uint32_t i = 0; i < pages.size(); ++i) {
      Page& page = pages[i];
      auto [it, inserted] =
          group_of.try_emplace(*page.canonical, static_cast<std::uint32_t>(preferred.size()));
      page.group = it->second;
      if (inserted) {
        preferred.push_back(i);
        continue;
      }
      const Page& best = pages[preferred[it->second]];
      if (std::tie(page.bad_chars, page.equals_url) < std::tie(best.bad_chars, best.equals_url))
        preferred[it->second] = i;
    }
  }

  // Usually the list is newest first already and needs no order of its own.
  const bool sorted = is_newest_first(records);
  const std::vector<std::size_t> order =
      sorted ? std::vector<std::size_t>() : newest_first_order(records);
  // Per address and per title key, the kept record that holds it.
  constexpr std::size_t NOT_TAKEN = std::numeric_limits<std::size_t>::max();
  std::vector<std::size_t> kept_of_group(preferred.size(), NOT_TAKEN);
  std::unordered_map<std::string_view, std::size_t> kept_of_title;
  std::vector<TabRecord> kept;
  kept.reserve(preferred.size());  // at most one record per address; no regrowth
  // A record merged into a kept one lends it its window place when the kept
  // one has none: the newest source that knows the tab's window wins, so
  // merging never takes a tab out of its window.
  auto lend_place = [&](std::size_t into, const TabRecord& merged) {
    if (merged.window_place() != nullptr && kept[into].window_place() == nullptr)
      kept[into] = kept[into].with_window_place(*merged.window_place());
  };
  for (std::size_t k = 0; k < records.size(); ++k) {
    const std::size_t i = sorted ? k : order[k];
    const Page& own = pages[page_of[i]];
    if (kept_of_group[own.group] != NOT_TAKEN) {
      lend_place(kept_of_group[own.group], records[i]);
      continue;
    }
    const std::uint32_t best_page = preferred[own.group];
    const Page& best = pages[best_page];
    bool better = best.bad_chars < own.bad_chars && *best.title != *own.title;
    std::string_view key = title_key(better ? best_page : page_of[i]);
    if (!key.empty()) {
      auto [it, inserted] = kept_of_title.try_emplace(key, kept.size());
      if (!inserted) {
        lend_place(it->second, records[i]);
        continue;
      }
    }
    kept_of_group[own.group] = kept.size();
    kept.push_back(better ? records[i].with_title(*best.title) : std::move(records[i]));
  }
  return kept;
}

std::vector<TabRecord> filter_records(std::vector<TabRecord> records, bool domain_latest,
                                      bool duplicates) {
  sort_newest_first(records);
  if (!duplicates) records = deduplicate_records(std::move(records));
  if (!domain_latest) return records;
  std::unordered_set<std::string> seen;
  std::vector<TabRecord> kept;
  for (TabRecord& record : records) {
    std::string key =
        registrable_domain(record.url().empty() ? record.canonical_url() : record.url());
    if (seen.insert(std::move(key)).second) kept.push_back(std::move(record));
  }
  return kept;
}

}  // namespace tabfinch
