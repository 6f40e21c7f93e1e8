// Writes a History database with Chrome's schema and a realistic mix of
// visits: gen_history FILE [VISITS] [URLS] [NOW_CHROME_TIME] [SEED]
// (NOW_CHROME_TIME 0 or absent: the current time; another SEED gives another
// user's pages on the same kind of sites)
#include <sqlite3.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

// Builds one SQLite database in a single run: the schema, a pool of host names, the URL rows, the
// visit rows, then the indexes and visit counts. One random generator feeds every choice, so the
// order of the draws decides the data. The transaction opened along with the schema stays open
// until the last batch of SQL commits it, and a failed result passed to the check ends the program
// with status 1.
void check(int rc, sqlite3* db, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    std::fprintf(stderr, "%s: %s\n", what, sqlite3_errmsg(db));
    std::exit(1);
  }
}

// The first ten words are plain ASCII: hosts, path folders and sort values draw from those with
// pick(10), page names and titles from all thirty. The bounds are literals at each call, so they
// must follow a table's length.
const char* const WORDS[] = {
    "news", "weather", "recipe", "travel", "guide", "review", "forum", "docs", "release", "api",
    "Straße", "München", "Größe", "Übersicht", "café", "naïve", "日本", "北京", "천기", "новости",
    "🚀", "✅", "2024", "tutorial", "video", "shop", "cart", "mail", "inbox", "settings"};
const char* const TLDS[] = {".com", ".de", ".org", ".net", ".co.uk", ".io", ".com.au", ".fr", ".jp", ".example"};
const char* const SUBS[] = {"www.", "", "", "m.", "blog.", "shop.", "mail.", "docs.", "WWW.", "news."};
const char* const STATUS[] = {" – Audiowiedergabe", " - Netzwerkfehler", " · Arbeitsspeichernutzung: 120 MB"};
const char* const REPEATED[] = {"Inbox", "YouTube", "Google Search", "New Tab", "Dashboard", "Login"};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: gen_history FILE [VISITS] [URLS] [NOW_CHROME_TIME] [SEED]\n");
    return 2;
  }
  const long visits = argc > 2 ? std::atol(argv[2]) : 1000000;
  const long urls = argc > 3 ? std::atol(argv[3]) : 200000;
  long long now;
  if (argc > 4 && std::atoll(argv[4]) > 0) {
    now = std::atoll(argv[4]);
  } else {
    auto unix_us = std::chrono::duration_cast<std::chrono::microseconds>(
                       std::chrono::system_clock::now().time_since_epoch()).count();
    // Chrome counts microseconds from 1601, which is 11644473600 seconds before the Unix epoch, so
    // Unix time 0 becomes 11644473600000000.
    now = unix_us + 11644473600LL * 1000000LL;
  }
  // Ten years of 365 days are 87600 hours; one hour less keeps the oldest visit within them.
  const long long span = 87599LL * 3600 * 1000000;  // inside a ten-year look-back

  // CREATE TABLE would fail on tables left from an earlier run. A missing file is fine, as the
  // result is ignored.
  std::remove(argv[1]);
  sqlite3* db = nullptr;
  check(sqlite3_open(argv[1], &db), db, "open");
  check(sqlite3_exec(db,
                     "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;"
                     "CREATE TABLE urls(id INTEGER PRIMARY KEY AUTOINCREMENT,url LONGVARCHAR,title LONGVARCHAR,"
                     "visit_count INTEGER DEFAULT 0 NOT NULL,typed_count INTEGER DEFAULT 0 NOT NULL,"
                     "last_visit_time INTEGER NOT NULL,hidden INTEGER DEFAULT 0 NOT NULL);"
                     "CREATE TABLE visits(id INTEGER PRIMARY KEY AUTOINCREMENT,url INTEGER NOT NULL,"
                     "visit_time INTEGER NOT NULL,from_visit INTEGER,transition INTEGER DEFAULT 0 NOT NULL,"
                     "segment_id INTEGER,visit_duration INTEGER DEFAULT 0 NOT NULL);"
                     "BEGIN;",
                     nullptr, nullptr, nullptr),
        db, "schema");

  // With the same build, counts, time and seed the rows repeat. An added or removed draw shifts
  // all later ones.
  std::mt19937_64 rng(argc > 5 ? std::strtoull(argv[5], nullptr, 10) : 20261215);
  auto pick = [&](long n) { return static_cast<long>(rng() % static_cast<unsigned long>(n)); };
  std::vector<std::string> hosts;
  for (int i = 0; i < 6000; ++i) {
    hosts.push_back(std::string(SUBS[pick(10)]) + "site" + std::to_string(i) + WORDS[pick(10)] + TLDS[pick(10)]);
  }

  sqlite3_stmt* add_url = nullptr;
  check(sqlite3_prepare_v2(db, "INSERT INTO urls(id,url,title,visit_count,last_visit_time) VALUES(?,?,?,?,?)", -1,
                           &add_url, nullptr), db, "prepare");
  // Zipf-like: a few hosts get most pages.
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (long id = 1; id <= urls; ++id) {
    // The cube favours low indexes: a draw of 0.5 gives 0.125 * 6000 = 750, so about half of the
    // pages fall on the first 750 hosts.
    const std::string& host = hosts[static_cast<std::size_t>(std::pow(unit(rng), 3.0) * static_cast<double>(hosts.size()))];
    std::string url = std::string(pick(5) == 0 ? "http://" : "https://") + host + "/" + WORDS[pick(10)] + "/" +
                      std::to_string(id) + "-" + WORDS[pick(30)];
    if (pick(4) == 0) url += "/";
    if (pick(3) == 0) url += "?page=" + std::to_string(pick(50)) + "&sort=" + WORDS[pick(10)];
    // Has to come before the fragment is added, and joins with & when the page query is already
    // there.
    if (pick(100) == 0) url += std::string(url.find('?') == std::string::npos ? "?" : "&") + "utm_source=newsletter&gclid=abc" + std::to_string(id);
    if (pick(20) == 0) url += "#section-" + std::to_string(pick(9));
    std::string title;
    // Of 100 kinds, 0 to 9 take a repeated title, 10 and 11 an empty one, and the rest two to nine
    // words.
    int kind = static_cast<int>(pick(100));
    if (kind < 10) {
      title = REPEATED[pick(6)];
    } else if (kind < 12) {
      title = "";
    } else {
      int n = 2 + static_cast<int>(pick(8));
      for (int w = 0; w < n; ++w) title += std::string(w ? " " : "") + WORDS[pick(30)];
    }
    if (pick(30) == 0) title = "(" + std::to_string(1 + pick(99)) + ") " + title;
    if (pick(100) == 0) title += STATUS[pick(3)];
    sqlite3_reset(add_url);
    sqlite3_bind_int64(add_url, 1, id);
    sqlite3_bind_text(add_url, 2, url.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(add_url, 3, title.c_str(), -1, SQLITE_TRANSIENT);
    // A placeholder: the UPDATE at the end fills in the counts once all visits exist.
    sqlite3_bind_int64(add_url, 4, 0);
    sqlite3_bind_int64(add_url, 5, now);
    check(sqlite3_step(add_url), db, "insert url");
  }
  sqlite3_finalize(add_url);

  sqlite3_stmt* add_visit = nullptr;
  check(sqlite3_prepare_v2(db, "INSERT INTO visits(url,visit_time,transition) VALUES(?,?,?)", -1, &add_visit, nullptr),
        db, "prepare");
  for (long i = 0; i < visits; ++i) {
    // The first visits go to one URL each, so none stays unvisited when VISITS is at least URLS.
    // The rest favour low ids: with 200000 URLs a draw of 0.5 gives 1 + 50000 = 50001.
    long url = i < urls ? i + 1 : 1 + static_cast<long>(std::pow(unit(rng), 2.0) * static_cast<double>(urls));
    long long when = now - static_cast<long long>(unit(rng) * static_cast<double>(span));
    sqlite3_reset(add_visit);
    sqlite3_bind_int64(add_visit, 1, url);
    sqlite3_bind_int64(add_visit, 2, when);
    sqlite3_bind_int64(add_visit, 3, 805306368);
    check(sqlite3_step(add_visit), db, "insert visit");
  }
  sqlite3_finalize(add_visit);
  // The index on visits.url comes first so that the UPDATE can look up each URL's visits instead
  // of scanning the table every time. The other indexes are built once, over finished rows.
  check(sqlite3_exec(db,
                     "CREATE INDEX visits_url_index ON visits (url);"
                     "UPDATE urls SET visit_count=(SELECT count(*) FROM visits WHERE visits.url=urls.id);"
                     "CREATE INDEX urls_url_index ON urls (url);"
                     "CREATE INDEX visits_time_index ON visits (visit_time);"
                     "COMMIT;",
                     nullptr, nullptr, nullptr),
        db, "finish");
  sqlite3_close(db);
  return 0;
}
