// The scan on several threads ends exactly as on one: the same records in the
// same order, the same bytes exported, and the same first failure in profile
// order; and no thread outlives it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>
#include <sstream>
#include <atomic>
#include <random>
#include <tuple>
#include <typeinfo>
#include <unordered_map>
#include <unordered_set>

#include "scan/export.h"
#include "scan/scan_internal.h"
#include "scan/scan_pool.h"
#include "sources/history_internal.h"
#include "support/digest.h"
#include "support/errors.h"
#include "support/files.h"
#include "support/text.h"
#include "testing/helpers.h"

namespace tabfinch {
namespace {

namespace fs = std::filesystem;
using test::chrome_time;
using test::ScopedEnv;
using test::TempFolder;

// Visits and scans in these tests are placed relative to this fixed moment, held in Chrome's
// microseconds, so the machine's clock moves neither the look-back window nor the written digests.
const std::int64_t NOW_CHROME = chrome_time("2026-12-15 12:00:00");
const Instant NOW = chrome_time_to_datetime(NOW_CHROME);

// Linux keeps one entry under /proc/self/task for each live thread of the process, so equal counts
// before and after a call show that the call left no thread running.
std::size_t threads_of_this_process() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/task")) ++count;
  return count;
}

// A History with Chrome's tables and indexes and what makes merging and
// ordering hard: visits at equal times, visits whose address has no row,
// empty, missing and invalid titles, titles that merge and addresses that
// share a canonical form or have none.
void write_generated_history(const fs::path& file, int visits, int pages, std::uint64_t seed,
                             bool time_index = true) {
  fs::create_directories(file.parent_path());
  SQLite::Database db(file.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
  test::create_history_tables(db);
  db.exec(
      "CREATE INDEX urls_url_index ON urls (url); CREATE INDEX visits_url_index ON visits (url);");
  // Leaving this index out gives a table that cannot be searched by time, which the test of the
  // visit plans needs as its second case.
  if (time_index) db.exec("CREATE INDEX visits_time_index ON visits (visit_time)");
  // The standard fixes what mt19937_64 yields for a seed, and pick takes a plain remainder because
  // the library's distributions may differ between implementations. The written digests rest on
  // this. Each call of pick moves the sequence on, so adding, removing or reordering one shifts
  // the choices after it.
  std::mt19937_64 rng(seed);
  auto pick = [&rng](std::uint64_t n) { return rng() % n; };
  const char* const words[] = {"news",        "Inbox",       "(3) Inbox", "docs",
                               "Caf\xc3\xa9", "Stra\u00dfe", "YouTube",   "Caf\xef\xbf\xbd",
                               "  spaced  ",  "mail"};
  // One transaction spares a commit for each row. If an insert throws before the commit below, the
  // destructor rolls the rows back.
  SQLite::Transaction tx(db);
  SQLite::Statement add_url(
      db, "INSERT INTO urls(id, url, title, last_visit_time) VALUES (?, ?, ?, ?)");
  for (int id = 1; id <= pages; ++id) {
    std::string host = "site" + std::to_string(pick(40)) + ".example";
    std::string url;
    switch (pick(12)) {
      case 0:
        // 102 % 97 is 5, so pages 5 and 102 both get /p/5 here. With the same host, two rows of
        // urls then hold the very same address, which the index on url must allow.
        url = "HTTPS://WWW." + host + "/p/" + std::to_string(id % 97);
        break;  // shares a canonical form
      case 1:
        url = "https://www." + host + "/p/" + std::to_string(id % 97) + "#top";
        break;
      case 2:
        url = "chrome://settings/" + std::to_string(id);
        break;  // no canonical form
      case 3:
        url = "https://" + host + "/\xff" + std::to_string(id);
        break;  // invalid UTF-8
      default:
        url = "https://" + host + "/" + words[pick(std::size(words))] + "/" + std::to_string(id);
    }
    // SQLite takes new bindings only after a stepped statement has been reset. A reset keeps the
    // old values, so each pass binds all four parameters, a missing title included; otherwise the
    // previous page's title would be stored again.
    add_url.reset();
    add_url.bind(1, id);
    add_url.bind(2, url);
    switch (pick(10)) {
      case 0:
        // bind with an index alone stores NULL, while the next case stores an empty string. Both
        // must come out as the page's address when the History is read.
        add_url.bind(3);
        break;
      case 1:
        add_url.bind(3, "");
        break;
      case 2:
        add_url.bind(3, std::string(words[pick(std::size(words))]));
        break;  // titles that merge
      case 3:
        // The byte 0xc3 opens a two-byte character and the space after it cannot finish one, so
        // the title is invalid UTF-8 in its middle.
        add_url.bind(3, "Bad \xc3 title " + std::to_string(id));
        break;
      default:
        add_url.bind(3, std::string(words[pick(std::size(words))]) + " " + std::to_string(id));
    }
    add_url.bind(4, static_cast<int64_t>(NOW_CHROME));
    add_url.exec();
  }
  SQLite::Statement add_visit(db, "INSERT INTO visits(url, visit_time) VALUES (?, ?)");
  std::vector<std::int64_t> times;
  for (int i = 0; i < visits; ++i) {
    // Some addresses have no row; some visits share a time with an earlier one.
    auto url = static_cast<int64_t>(1 + pick(static_cast<std::uint64_t>(pages + pages / 20 + 1)));
    // The first visit finds times empty and takes a fresh time, so the remainder is never taken by
    // zero. After that about one visit in eight repeats an earlier time; fresh times fall within
    // the 3000 hours up to NOW_CHROME.
    std::int64_t when =
        !times.empty() && pick(8) == 0
            ? times[pick(times.size())]
            : NOW_CHROME - static_cast<std::int64_t>(pick(std::uint64_t{3000} * 3600 * 1000000));
    times.push_back(when);
    add_visit.reset();
    add_visit.bind(1, url);
    add_visit.bind(2, static_cast<int64_t>(when));
    add_visit.exec();
  }
  tx.commit();
}

// ---------------------------------------------------------------- the History read

using Row = std::tuple<std::string, std::string, std::int64_t, std::int64_t>;

// Resolves each visit's index into the page list, giving the same four columns as the join in the
// test below. The order of the visits is kept, as it is part of what is compared, and at() throws
// on an index outside the pages instead of reading past them.
std::vector<Row> rows_of(const HistoryVisits& read) {
  std::vector<Row> rows;
  for (const HistoryVisit& visit : read.visits) {
    const HistoryPage& page = read.pages.at(static_cast<std::size_t>(visit.page));
    rows.emplace_back(page.url.str(), page.title.str(), visit.chrome_time, visit.visit_id);
  }
  return rows;
}

// Every way of finding the visits gives the rows of the join, newest first,
// equal times with the higher visit id first.
TEST(HistoryVisitsRead, EveryPlanGivesTheRowsOfTheJoinInOneOrder) {
  for (bool time_index : {true, false}) {
    TempFolder folder;
    fs::path file = folder / "History";
    write_generated_history(file, 3000, 500, 7, time_index);
    auto db = open_read_only(file);
    const std::int64_t hour = std::int64_t{3600} * 1000000;
    // The fresh visits spread evenly over 3000 hours, so the three thresholds take in everything,
    // about half, and about one visit in 150. A reader choosing its own plan thus meets both wide
    // and narrow ranges.
    for (std::int64_t threshold :
         {std::int64_t{0}, NOW_CHROME - 1500 * hour, NOW_CHROME - 20 * hour}) {
      std::vector<Row> expected;
      // The inner join drops visits whose address has no row. NULLIF turns an empty title into
      // NULL, and COALESCE then puts the address in place of either kind of missing title.
      SQLite::Statement join(
          *db,
          "SELECT u.url, COALESCE(NULLIF(u.title, ''), u.url), v.visit_time, v.id FROM visits AS v "
          "JOIN urls AS u ON u.id = v.url WHERE v.visit_time >= ? ORDER BY v.visit_time DESC, v.id "
          "DESC");
      join.bind(1, static_cast<int64_t>(threshold));
      while (join.executeStep()) {
        // The join returns the bytes as stored, so the invalid addresses and titles are repaired
        // here before they can equal the texts of the read.
        expected.emplace_back(sanitize_utf8(join.getColumn(0).getString()),
                              sanitize_utf8(join.getColumn(1).getString()),
                              join.getColumn(2).getInt64(), join.getColumn(3).getInt64());
      }
      // The narrowest threshold leaves roughly 20 of the 3000 visits. This bound keeps the
      // comparisons below from passing on an empty or nearly empty list.
      ASSERT_GT(expected.size(), 10u);
      // The plans are also asked for by name on the file without the time index, where time_index
      // must still give the full result.
      for (VisitsPlan plan :
           {VisitsPlan::automatic, VisitsPlan::time_index, VisitsPlan::whole_table}) {
        HistoryVisits read = read_history_visits(*db, threshold, plan);
        EXPECT_EQ(rows_of(read), expected)
            << time_index << " " << threshold << " " << static_cast<int>(plan);
        // Each address once, each page used.
        std::set<std::string> urls;
        for (const HistoryPage& page : read.pages) urls.insert(page.url.str());
        EXPECT_EQ(urls.size(), read.pages.size());
      }
    }
  }
}

// ---------------------------------------------------------------- the pool

TEST(ScanPool, RunsEveryIndexOnceAndLeavesNoThread) {
  // A sanitizer's runtime starts a thread of its own with the first thread.
  run_side_by_side(2, 2, [](std::size_t) {});
  // Counted after the warm-up call above, so that a thread started once by a sanitizer does not
  // look like one left behind by the pool.
  const std::size_t before = threads_of_this_process();
  // Zero threads is a valid request and must still run all the work.
  for (unsigned threads : {0u, 1u, 2u, 4u, 16u}) {
    // Atomics can be neither copied nor moved, so the vector is made at its full size and never
    // grows. The counters start at zero.
    std::vector<std::atomic<int>> runs(1000);
    // An atomic add keeps both counts if two threads run the same index at once; a plain increment
    // could lose one and hide the repeat.
    run_side_by_side(runs.size(), threads, [&](std::size_t i) { runs[i].fetch_add(1); });
    for (std::size_t i = 0; i < runs.size(); ++i)
      ASSERT_EQ(runs[i].load(), 1) << threads << " " << i;
  }
  // With no items the function must not be called, whatever the number of threads.
  run_side_by_side(0, 4, [](std::size_t) { FAIL(); });
  EXPECT_EQ(threads_of_this_process(), before);
}

TEST(ScanPool, TheLowestFailureIsThrownAndNothingAfterItStarts) {
  // On one thread: nothing after the failing index runs.
  std::vector<std::size_t> ran;
  try {
    // The index is noted before the throw, so 2 belongs to the expected list while 3, 4 and 5 must
    // be missing from it. The comparison also demands ascending order on one thread.
    run_side_by_side(6, 1, [&](std::size_t i) {
      ran.push_back(i);
      if (i == 2) throw ValueError("two");
    });
    FAIL();
  } catch (const ValueError& error) {
    EXPECT_STREQ(error.what(), "two");
  }
  EXPECT_EQ(ran, (std::vector<std::size_t>{0, 1, 2}));

  // Side by side: index 3 fails at once, index 1 only once index 3 has been
  // entered, waiting for it; index 1's failure is the one thrown, and every
  // thread has ended when it is.
  const std::size_t before = threads_of_this_process();
  // The flag says that index 3 has been entered, not that its failure has been recorded. Either
  // failure may therefore be recorded first, and the lower index has to win in both cases.
  std::atomic<bool> three_failing{false};
  try {
    run_side_by_side(4, 4, [&](std::size_t i) {
      if (i == 3) {
        three_failing = true;
        throw RuntimeError("three");
      }
      if (i == 1) {
        // The time limit ends the wait if index 3 is never run alongside index 1, so that a pool
        // without real concurrency cannot hang the test.
        auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!three_failing && std::chrono::steady_clock::now() < limit)
          std::this_thread::yield();
        throw OsError("one");
      }
    });
    // Reached only if the failure was swallowed. The two failures differ in type and text, so the
    // handler can tell which of them came out.
    FAIL();
  } catch (const OsError& error) {
    EXPECT_STREQ(error.what(), "one");
  }
  EXPECT_EQ(threads_of_this_process(), before);
}

TEST(ScanPool, FirstFailureKeepsTheLowestStepWhicheverComesFirst) {
  for (bool low_first : {true, false}) {
    // A fresh object holds no failure, and rethrow then does nothing, so a caller may call it
    // after the work without asking first.
    FirstFailure failure;
    EXPECT_FALSE(failure.failed());
    EXPECT_NO_THROW(failure.rethrow());
    // Both orders must leave step 5 as the kept failure: 9 after 5 is ignored, and 5 after 9
    // replaces it.
    std::vector<std::pair<std::size_t, std::string>> fails = {{5, "five"}, {9, "nine"}};
    if (!low_first) std::reverse(fails.begin(), fails.end());
    for (const auto& [step, text] : fails)
      failure.fail(step, std::make_exception_ptr(ValueError(text)));
    // The comparison is strict: with step 5 kept, step 5 itself is not after the failure, but step
    // 6 is.
    EXPECT_FALSE(failure.after_failure(5));
    EXPECT_TRUE(failure.after_failure(6));
    bool ran = false;
    failure.run(7, [&] { ran = true; });
    EXPECT_FALSE(ran);  // a step after the failure never runs
    // Step 3 comes before the kept step 5, so it still runs. run catches what it throws and keeps
    // it as the new lowest failure; nothing leaves this call.
    failure.run(3, [] { throw RuntimeError("three"); });
    EXPECT_THROW(failure.rethrow(), RuntimeError);
    // Step 4 is above the kept step 3 and must not replace it. The second rethrow also shows that
    // throwing the failure does not use it up.
    failure.fail(4, std::make_exception_ptr(ValueError("four")));
    EXPECT_THROW(failure.rethrow(), RuntimeError);
  }
}

// ---------------------------------------------------------------- merging

std::vector<std::string> described(const std::vector<TabRecord>& records) {
  // One readable line for each record, so a mismatch prints the differing records. The written
  // digests and the day view are made of these lines: a change to a field, a separator or their
  // order changes all of them.
  std::vector<std::string> lines;
  for (const TabRecord& record : records) {
    lines.push_back(record.url() + " | " + record.canonical_url() + " | " + record.title() + " | " +
                    iso_text(record.visited_at()) + " | " + record.profile_key() + " | " +
                    record.record_id() + (record.is_current() ? " | current" : ""));
  }
  return lines;
}

// The merge as its rules say, record by record.
std::vector<TabRecord> merged_by_the_rules(const std::vector<TabRecord>& given) {
  // A deliberately plain merge to compare the real one with. It first finds the best title of each
  // canonical address, then walks the records from newest to oldest and keeps those whose address
  // and title key are both new. The sort is stable, so records of equal time stay in the order
  // given.
  std::vector<TabRecord> records = given;
  std::stable_sort(records.begin(), records.end(), [](const TabRecord& a, const TabRecord& b) {
    return a.visited_at() > b.visited_at();
  });
  // Rates a title for its address, lower being better: first by the number of replacement
  // characters, then by whether the title merely repeats the address.
  struct Score {
    std::size_t bad;
    int equals_url;
    std::string title;
  };
  std::unordered_map<std::string, Score> preferred;
  // This walks the records as given, not as sorted, because among equally good titles the first
  // one given is kept.
  for (const TabRecord& record : given) {
    Score score{count_replacement_chars(record.title()),
                trim_view(record.title()) == trim_view(record.url()) ? 1 : 0, record.title()};
    auto [it, inserted] = preferred.try_emplace(record.canonical_url(), score);
    // tie compares the damage first. An undamaged title that only repeats the address scores (0,
    // 1) and beats a damaged one at (1, 0). An equal score does not replace the title already
    // held.
    if (!inserted &&
        std::tie(score.bad, score.equals_url) < std::tie(it->second.bad, it->second.equals_url))
      it->second = score;
  }
  std::unordered_set<std::string> addresses, keys;
  std::vector<TabRecord> kept;
  for (const TabRecord& record : records) {
    const Score& best = preferred.at(record.canonical_url());
    // The better title is taken over only when it has strictly fewer replacement characters. A
    // title that repeats the address keeps its place against a proper one if both are undamaged,
    // since 0 < 0 is false.
    TabRecord chosen =
        best.title != record.title() && best.bad < count_replacement_chars(record.title())
            ? record.with_title(best.title)
            : record;
    // The key comes from the title after the replacement, so a repaired title merges with others
    // like it.
    std::string key = normalize_tab_title(chosen.title());
    // A dropped record leaves neither its address nor its key behind. After (a, Inbox), an older
    // (b, Inbox) is dropped for its title, yet a still older (b, Mail) is kept because b was never
    // noted. Empty keys do not count, so untitled pages merge by address alone.
    if (addresses.count(chosen.canonical_url()) || (!key.empty() && keys.count(key))) continue;
    addresses.insert(chosen.canonical_url());
    if (!key.empty()) keys.insert(key);
    kept.push_back(chosen);
  }
  return kept;
}

// Many records sharing few texts, as a History read gives them, and some
// with texts of their own; texts shared across addresses too.
TEST(MergeDuplicates, AgreesWithItsRulesOnRecordsThatShareTexts) {
  const std::vector<std::string> titles = {"Inbox",
                                           "(2) Inbox",
                                           "Caf\xef\xbf\xbd",
                                           "Caf\xc3\xa9",
                                           "  Mail  ",
                                           "",
                                           "News \xef\xbf\xbd\xef\xbf\xbd",
                                           "https://a.example/x",
                                           "YouTube",
                                           "Stra\u00dfe",
                                           "STRASSE"};
  for (std::uint64_t seed = 1; seed <= 6; ++seed) {
    std::mt19937_64 rng(seed);
    auto pick = [&rng](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    // Made once for each seed, so that pages copying from this list can hold the same title
    // object, while the other branch below builds a new text each time.
    std::vector<SharedText> shared_titles(titles.begin(), titles.end());
    std::vector<std::shared_ptr<const PageText>> texts;
    for (int i = 0; i < 300; ++i) {
      auto text = std::make_shared<PageText>();
      // Sixty numbers, two spellings of the host and an optional fragment give 300 pages few
      // distinct addresses, so many of them meet in one canonical form.
      std::string address = "https://" + std::string(pick(2) ? "A" : "a") + ".example/" +
                            std::to_string(pick(60)) + (pick(3) == 0 ? "#f" : "");
      text->url = SharedText(address);
      std::optional<std::string> canonical = canonicalize_url(address);
      ASSERT_TRUE(canonical);
      // The canonical address is set only where it differs from the address, so page texts with
      // and without one of their own both enter the merge.
      if (*canonical != address) text->canonical_url = SharedText(*canonical);
      // Often the very title object of another page (a title shared across addresses).
      text->title = pick(2)
                        ? shared_titles[pick(shared_titles.size())]
                        : SharedText(titles[pick(titles.size())] + " " + std::to_string(pick(5)));
      texts.push_back(std::move(text));
    }
    std::vector<TabRecord> records;
    std::vector<std::int64_t> times;
    for (int i = 0; i < 4000; ++i) {
      // Fresh times lie within a single second and one in five repeats an earlier one, so the
      // order of records with equal times is tested often.
      std::int64_t when = !times.empty() && pick(5) == 0
                              ? times[pick(times.size())]
                              : NOW_CHROME - static_cast<std::int64_t>(pick(1000000));
      times.push_back(when);
      // About one record in ten owns its texts. The rest draw on the 300 page texts, some twelve
      // records to each, and the merge must treat both kinds alike.
      if (pick(10) == 0) {
        std::string address = "https://a.example/" + std::to_string(pick(60));
        records.emplace_back(address, *canonicalize_url(address), titles[pick(titles.size())],
                             chrome_time_to_datetime(when), "P", false, "P:" + std::to_string(i));
      } else {
        records.push_back(TabRecord::from_history(texts[pick(texts.size())],
                                                  chrome_time_to_datetime(when),
                                                  pick(2) ? "Default" : "Profile 1", false, i));
      }
    }
    std::vector<TabRecord> expected = merged_by_the_rules(records);
    EXPECT_EQ(described(deduplicate_records(records)), described(expected))
        << seed;  // in the order given
    // Sorting can change which of two equally good titles comes first, so the sorted list gets an
    // expectation of its own instead of sharing the one above.
    std::vector<TabRecord> sorted = records;
    std::stable_sort(sorted.begin(), sorted.end(), [](const TabRecord& a, const TabRecord& b) {
      return a.visited_at() > b.visited_at();
    });
    // The view filter merges the list newest first.
    std::vector<TabRecord> expected_sorted = merged_by_the_rules(sorted);
    EXPECT_EQ(described(deduplicate_records(sorted)), described(expected_sorted)) << seed;
    EXPECT_EQ(described(filter_records(records)), described(expected_sorted)) << seed;
  }
}

// ---------------------------------------------------------------- the whole scan

class ParallelScan : public ::testing::Test {
 protected:
  fs::path local() const { return temp_ / "Local"; }
  fs::path chrome_data() const { return local() / "Google" / "Chrome" / "User Data"; }

  // Every browser's folder with the real profiles, generated Histories and a
  // profile of session files alone.
  void lay_out_browsers() {
    test::copy_fixture_appdata(local());
    write_generated_history(chrome_data() / "Profile 2" / "History", 6000, 1500, 1);
    write_generated_history(chrome_data() / "Profile 3" / "History", 2500, 2000, 2);
    fs::create_directories(chrome_data() / "Guest Profile" / "Sessions");
    fs::copy(chrome_data() / "Default" / "Sessions", chrome_data() / "Guest Profile" / "Sessions",
             fs::copy_options::recursive);
    fs::path edge = local() / "Microsoft" / "Edge" / "User Data";
    // Edge is copied once Chrome's folder has been filled, and gets its own Profile 4 afterwards.
    // The order decides what the copy takes along, and the written counts and digests depend on
    // that.
    test::copy_browser_data(chrome_data(), edge);
    write_generated_history(edge / "Profile 4" / "History", 3000, 700, 3);
    write_generated_history(
        local() / "BraveSoftware" / "Brave-Browser" / "User Data" / "Default" / "History", 2000,
        400, 1);  // the same visits as Chrome's Profile 2 partly
  }

  static ScanOptions options(long long hours, bool duplicates,
                             std::vector<std::string> titles = {}) {
    ScanOptions options;
    options.hours = hours;
    // Without a fixed time the look-back window would slide away from the generated visits as the
    // days pass.
    options.now = NOW;
    options.include_duplicates = duplicates;
    options.current_titles = std::move(titles);
    return options;
  }

  // Must stay the first member: the guards below build their paths from it while the fixture is
  // constructed. Members are destroyed in reverse order, so the folder goes last.
  TempFolder temp_;
  ScopedEnv local_env_{"LOCALAPPDATA", local().string()};
  ScopedEnv roaming_env_{"APPDATA", (temp_ / "Roaming").string()};
  ScopedEnv home_env_{"HOME", (temp_ / "home").string()};
  // Names a file that these tests do not create, so that tabs archived on the machine cannot join
  // the records.
  ScopedEnv archive_env_{"TABFINCH_ARCHIVE_PATH", (temp_ / "no-archive.sqlite").string()};
};

// The newline after each line keeps the boundaries in the digest: without it the lists {ab, c} and
// {a, bc} would give the same text.
std::string digest_of(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return sha256_hex(text);
}

TEST_F(ParallelScan, GivesTheRecordsAndBytesOfOneThread) {
  lay_out_browsers();
  const std::size_t before = threads_of_this_process();
  const std::vector<std::string> titles = {
      "(5) Inbox",      "Inbox", "docs 17", "Caf\xc3\xa9 3", "https://site3.example/news/3",
      "Nothing like it"};
  // What the scan gives, written down: so that a fault shared by one thread
  // and many shows too. Per scan the records and the merged view, counted
  // and as digests of their lines, and the digest of the export; the last
  // scan's merged view is written down whole.
  struct Written {
    ScanOptions scan;
    std::size_t records;
    std::size_t merged;
    const char* records_digest;
    const char* merged_digest;
    const char* export_digest;
  };
  // A scan without duplicates is already merged, and merging it again changes nothing, which is
  // why its two counts and digests agree. Its 2833 records are also the merged view of the first
  // scan, duplicates included.
  const Written written[] = {
      {options(MAX_LOOKBACK_HOURS, true), 19265, 2833,
       "0345d853fe0898875a240379dab0adfea915b59eea4b3649ad40b23b3722d2a0",
       "bca078c6435d3325b7f7c8177fad9a59d55592fc8eb1ab51f2ffb19514ca5da5",
       "bbce35e3c0f4fc09ba5c9078ae2b2f9353b2b45b02a65d0e92bcb41d1010e111"},
      {options(MAX_LOOKBACK_HOURS, false), 2833, 2833,
       "bca078c6435d3325b7f7c8177fad9a59d55592fc8eb1ab51f2ffb19514ca5da5",
       "bca078c6435d3325b7f7c8177fad9a59d55592fc8eb1ab51f2ffb19514ca5da5",
       "0418d8c548c7b11e8419ef42ab266e9edef0e176f558b41b5c451763007656dc"},
      {options(500, true, titles), 3525, 1285,
       "e2e9a95a7cc6e6002b76c699b0cdc2bd78fd6075176b88121f49fcef54300176",
       "2897a21944edcc035f10ec082b742687ca8325554cb61e42621206633167d87c",
       "278d831698b0f51d59b222be1f9ec270bb7d0e9e7940737c8164ea1f3efdc7c3"},
      {options(24, false, titles), 110, 110,
       "d70e9183f8566b0b838c5d570326df1c8c52580e1d32ee6504458fbcc02c295d",
       "d70e9183f8566b0b838c5d570326df1c8c52580e1d32ee6504458fbcc02c295d",
       "a4364183df6d93ae89c3c247705f42220935f55269a508a2d5d7c4298b79a04a"},
  };
  const fs::path day_view =
      fs::path(TABFINCH_SOURCE_DIR) / "tests" / "data" / "parallel-scan" / "day-view.txt";
  for (const Written& expected : written) {
    const ScanOptions& scan = expected.scan;
    SCOPED_TRACE(std::to_string(scan.hours) + " hours");
    // The scan on one thread is checked against the written values first and then serves as the
    // reference for the scans on several.
    ScanResult one = scan_tabs(scan, 1);
    const std::vector<std::string> merged = described(filter_records(one.records));
    // The last argument keeps the duplicates, so the export covers every record that the scan
    // returned.
    const std::string exported = export_json(filter_records(one.records, false, true), "\n");
    EXPECT_EQ(one.records.size(), expected.records);
    EXPECT_EQ(merged.size(), expected.merged);
    EXPECT_EQ(digest_of(described(one.records)), expected.records_digest);
    EXPECT_EQ(digest_of(merged), expected.merged_digest);
    EXPECT_EQ(sha256_hex(exported), expected.export_digest);
    // A digest only says that something differs. For the smallest scan the 110 lines are compared
    // as text, so a failure shows which record changed.
    if (scan.hours == 24) {
      std::vector<std::string> lines;
      std::istringstream text(test::read_text(day_view));
      for (std::string line; std::getline(text, line);) lines.push_back(line);
      EXPECT_EQ(merged, lines);
    }
    // Equal results would also come from scans that all miss a browser. The keys show that the
    // named profiles, the one with session files alone among them, gave records to the widest
    // scan.
    std::set<std::string> keys;
    for (const TabRecord& record : one.records) keys.insert(record.profile_key());
    if (scan.hours == MAX_LOOKBACK_HOURS && scan.include_duplicates) {
      ASSERT_GT(one.records.size(), 1000u);
      for (const char* key : {"Default", "Profile 1", "Profile 2", "Profile 3", "Guest Profile",
                              "Edge:Default", "Edge:Profile 4", "Brave:Default"})
        EXPECT_TRUE(keys.count(key)) << key;
    }
    for (unsigned threads : {2u, 3u, 4u, 8u}) {
      ScanResult many = scan_tabs(scan, threads);
      // Stops at a wrong count, before thousands of lines are compared and printed.
      ASSERT_EQ(many.records.size(), one.records.size()) << threads;
      EXPECT_EQ(described(many.records), described(one.records))
          << threads << " threads, " << scan.hours << " hours";
      EXPECT_EQ(many.encrypted_sessions, one.encrypted_sessions);
      EXPECT_EQ(export_json(filter_records(many.records, false, true), "\n"), exported);
      EXPECT_EQ(described(filter_records(many.records)), described(filter_records(one.records)));
    }
  }
  EXPECT_EQ(threads_of_this_process(), before);
}

// A failure reduced to type and text, so that failures from different runs can be compared with
// ==.
struct Outcome {
  std::string type;
  std::string message;
  bool operator==(const Outcome&) const = default;
};

// Lets the test library print both parts on a mismatch. It is found through the namespace of
// Outcome and has to stay there.
std::ostream& operator<<(std::ostream& out, const Outcome& outcome) {
  return out << outcome.type << ": " << outcome.message;
}

Outcome outcome_of(const ScanOptions& options, unsigned threads) {
  try {
    scan_tabs(options, threads);
  } catch (const std::exception& error) {
    // Caught by reference, so typeid names the type actually thrown and not std::exception. That
    // name differs between compilers; expectations therefore use typeid(...).name() and no literal
    // text.
    return {typeid(error).name(), error.what()};
  }
  return {"none", ""};
}

// Profile 1's History is held by another connection and its copy cannot be
// made: it fails after the busy timeout. Profile 2's is no database and fails
// at once. On any number of threads: a scan of every profile leaves out those
// two, each with its own failure, and the rest is read; a scan of only those
// two fails with Profile 1's error, and once Profile 1 can be read, leaves
// out Profile 2 alone.
TEST_F(ParallelScan, TheFirstFailureInProfileOrderIsTheScans) {
  fs::path root = temp_ / "User Data";
  write_generated_history(root / "Default" / "History", 3000, 600, 4);
  write_generated_history(root / "Profile 1" / "History", 50, 20, 5);
  fs::create_directories(root / "Profile 2");
  // Long enough to be read as a database page, but without SQLite's header, so the first read is
  // refused and no lock is waited for.
  write_file(root / "Profile 2" / "History", std::string(4096, 'x'));
  write_generated_history(root / "Profile 3" / "History", 3000, 600, 6);
  fs::create_directories(local());
  // A folder cannot be created where a file of that name stands, so the copy that would get round
  // the lock on Profile 1 fails with an OsError.
  write_file(local() / "Tabfinch", "a file where the program's folder would be");
  ScanOptions scan = options(MAX_LOOKBACK_HOURS, true, {"Inbox"});
  scan.root = root;
  ScanOptions broken = scan;
  broken.profile_keys = std::set<std::string>{"Profile 1", "Profile 2"};
  auto left_out = [](const ScanResult& result) {
    std::vector<std::string> keys;
    for (const LeftOutHistory& one : result.left_out_history) keys.push_back(one.profile.key);
    return keys;
  };
  const std::size_t before = threads_of_this_process();
  {
    // Lives until the end of this block. Its transaction is never committed, so closing the
    // connection drops the inserted row and the lock, and Profile 1 can be read below.
    SQLite::Database holder((root / "Profile 1" / "History").string(), SQLite::OPEN_READWRITE);
    holder.exec("PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE");
    holder.exec("INSERT INTO visits(url, visit_time) VALUES (1, 0)");
    Outcome one = outcome_of(broken, 1);
    EXPECT_EQ(one.type, typeid(OsError).name()) << one;
    EXPECT_THAT(one.message, ::testing::HasSubstr("Tabfinch"));
    // On several threads Profile 2 fails long before Profile 1 has waited out its timeout.
    // Reporting whichever failure came first in time would give another outcome than one thread
    // does.
    for (unsigned threads : {2u, 4u}) EXPECT_EQ(outcome_of(broken, threads), one) << threads;

    ScanResult all = scan_tabs(scan, 1);
    EXPECT_THAT(left_out(all), ::testing::ElementsAre("Profile 1", "Profile 2"));
    EXPECT_THAT(all.left_out_history[0].reason, ::testing::HasSubstr("Tabfinch"));
    EXPECT_EQ(all.left_out_history[1].reason, "file is not a database");
    std::set<std::string> keys;
    for (const TabRecord& record : all.records) keys.insert(record.profile_key());
    EXPECT_EQ(keys, (std::set<std::string>{"Default", "Profile 3"}));
    for (unsigned threads : {2u, 4u}) {
      ScanResult many = scan_tabs(scan, threads);
      EXPECT_EQ(many.left_out_history, all.left_out_history) << threads;
      EXPECT_EQ(described(many.records), described(all.records)) << threads;
    }
  }
  Outcome one = outcome_of(broken, 1);
  EXPECT_EQ(one.type, "none") << one;
  // One thread is run here again because outcome_of discards the result, and the list of profiles
  // left out has to be checked for it too.
  for (unsigned threads : {1u, 2u, 4u}) {
    ScanResult result = scan_tabs(broken, threads);
    EXPECT_THAT(left_out(result), ::testing::ElementsAre("Profile 2")) << threads;
    ASSERT_FALSE(result.records.empty());
  }
  // With no readable profile among those chosen, the scan throws instead of returning an empty
  // result. The message then names the profile, which the bare reason in the left-out list does
  // not.
  broken.profile_keys = std::set<std::string>{"Profile 2"};
  one = outcome_of(broken, 1);
  EXPECT_EQ(one.type, typeid(DatabaseError).name()) << one;
  EXPECT_THAT(one.message, ::testing::HasSubstr("Profile 2"));
  for (unsigned threads : {2u, 4u}) EXPECT_EQ(outcome_of(broken, threads), one) << threads;
  EXPECT_EQ(threads_of_this_process(), before);
}

}  // namespace
}  // namespace tabfinch
