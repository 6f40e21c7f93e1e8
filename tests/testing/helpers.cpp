/*
 * Sets up what a test needs and runs programs in it: throwaway folders, writable copies of
 * recorded browser data, small History databases, changed environment variables and child
 * processes with captured output. Folders and variables are undone by destructors, so their effect
 * lasts as long as the object. The fixture copies share one routine that makes them writable, and
 * make_profile relies on write_history to create the tables and fill them. A child process starts
 * from the current environment, so variables set by a live ScopedEnv reach it unless the call's
 * own env entries override them.
 */
#include "testing/helpers.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace tabfinch::test {

TempFolder::TempFolder() {
  // mkdtemp replaces the six X characters in place, so the pattern must be a mutable string and
  // path_ is taken from it only after the call.
  std::string pattern = (fs::temp_directory_path() / "tabfinch-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

// The program-files variables are unset by the default initialisers of their members, so only the
// two configurable ones appear here. Passing nullopt unsets a variable rather than leaving it as
// it was.
NoBrowserInstalled::NoBrowserInstalled(std::optional<std::string> search_path,
                                       std::optional<std::string> local_app_data)
    : local_app_data_("LOCALAPPDATA", std::move(local_app_data)),
      path_("PATH", std::move(search_path)) {}

// Owner rights come back first, because a folder a test made read-only would refuse the removal of
// its entries. The error_code overloads keep filesystem errors from being thrown out of the
// destructor.
TempFolder::~TempFolder() {
  std::error_code ignored;
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(path_, ignored);
}

namespace {

const fs::path FIXTURE_APPDATA = fs::path(TABFINCH_SOURCE_DIR) / "tests" / "data" / "chrome-appdata";

void copy_writable(const fs::path& source, const fs::path& target) {
  fs::create_directories(target);
  fs::copy(source, target, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  // A checkout may be read-only; the copy must be writable like a real profile.
  for (const auto& entry : fs::recursive_directory_iterator(target)) {
    // Adding the bit keeps the other permissions as copied. The walk covers everything below the
    // target, including files that were there before the copy.
    fs::permissions(entry.path(), fs::perms::owner_write, fs::perm_options::add);
  }
}

}  // namespace

void copy_fixture_appdata(const fs::path& target) { copy_writable(FIXTURE_APPDATA, target); }

void copy_fixture_user_data(const fs::path& user_data) {
  copy_writable(FIXTURE_APPDATA / "Google" / "Chrome" / "User Data", user_data);
}

// Times are set in a second pass, after the contents are written. The walk goes over the source,
// so other files already in the target keep their times; folders are not redated.
void copy_browser_data(const fs::path& from, const fs::path& to) {
  copy_writable(from, to);
  for (const auto& entry : fs::recursive_directory_iterator(from)) {
    if (entry.is_regular_file())
      fs::last_write_time(to / fs::relative(entry.path(), from), entry.last_write_time());
  }
}

void encrypt_sessions(const fs::path& profile_folder) {
  fs::rename(profile_folder / "Sessions", profile_folder / "Sessions_Encrypted");
  for (const auto& entry : fs::directory_iterator(profile_folder / "Sessions_Encrypted")) {
    std::string bytes = read_text(entry.path());
    // The version is the fifth byte; at() throws for a file shorter than five bytes instead of
    // writing past its end.
    bytes.at(4) = 5;  // the version of encrypted files
    std::ofstream out(entry.path(), std::ios::binary | std::ios::trunc);
    // Flushing inside the check brings out a write error here; the stream's destructor would
    // swallow it.
    if (!(out << bytes).flush()) throw std::runtime_error("cannot write " + entry.path().string());
  }
}

void create_history_tables(SQLite::Database& db) {
  db.exec(
      "CREATE TABLE urls(id INTEGER PRIMARY KEY AUTOINCREMENT, url LONGVARCHAR, title LONGVARCHAR,"
      " visit_count INTEGER DEFAULT 0 NOT NULL, typed_count INTEGER DEFAULT 0 NOT NULL,"
      " last_visit_time INTEGER NOT NULL, hidden INTEGER DEFAULT 0 NOT NULL);"
      "CREATE TABLE visits(id INTEGER PRIMARY KEY AUTOINCREMENT, url INTEGER NOT NULL,"
      " visit_time INTEGER NOT NULL, from_visit INTEGER, transition INTEGER DEFAULT 0 NOT NULL,"
      " segment_id INTEGER, visit_duration INTEGER DEFAULT 0 NOT NULL);");
}

// Stores one urls row per distinct URL and one visits row per visit. Two visits to the same URL at
// times 100 and 50 give one urls row with last_visit_time 100 and two visits rows pointing at its
// id. The title comes from the first visit of a URL; later titles are not used. The file must not
// hold these tables yet, since creating them again fails.
void write_history(const fs::path& file, const std::vector<Visit>& visits) {
  SQLite::Database db(file.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
  create_history_tables(db);
  SQLite::Transaction tx(db);
  for (const Visit& visit : visits) {
    SQLite::Statement find(db, "SELECT id FROM urls WHERE url = ?");
    find.bind(1, visit.url);
    std::int64_t url_id;
    if (find.executeStep()) {
      url_id = find.getColumn(0).getInt64();
      SQLite::Statement update(db, "UPDATE urls SET last_visit_time = max(last_visit_time, ?) WHERE id = ?");
      update.bind(1, static_cast<int64_t>(visit.chrome_time));
      update.bind(2, static_cast<int64_t>(url_id));
      update.exec();
    } else {
      SQLite::Statement insert(db, "INSERT INTO urls(url, title, last_visit_time) VALUES (?, ?, ?)");
      insert.bind(1, visit.url);
      if (visit.title) {
        insert.bind(2, *visit.title);
      } else {
        // Binding an index without a value stores NULL, which stays distinct from an empty title.
        insert.bind(2);
      }
      insert.bind(3, static_cast<int64_t>(visit.chrome_time));
      insert.exec();
      // Read before the insert into visits below, which would change the last row id.
      url_id = db.getLastInsertRowid();
    }
    SQLite::Statement add(db, "INSERT INTO visits(url, visit_time) VALUES (?, ?)");
    add.bind(1, static_cast<int64_t>(url_id));
    add.bind(2, static_cast<int64_t>(visit.chrome_time));
    add.exec();
  }
  tx.commit();
}

fs::path make_profile(const fs::path& root, const std::string& key, const std::vector<Visit>& visits) {
  fs::path folder = root / key;
  fs::create_directories(folder);
  write_history(folder / "History", visits);
  return folder;
}

ScopedEnv::ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
  // The old value is copied, as the pointer from getenv may not outlive the setenv below. A
  // variable that was unset leaves old_ empty and is unset again at the end, while one set to an
  // empty string gets that back.
  if (const char* old = std::getenv(name)) old_ = old;
  if (value) {
    setenv(name, value->c_str(), 1);
  } else {
    unsetenv(name);
  }
}

ScopedEnv::~ScopedEnv() {
  if (old_) {
    setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const std::map<std::string, std::optional<std::string>>& env,
                          const std::string& input, const std::optional<fs::path>& cwd) {
  // Close-on-exec: a process started at the same time from another thread must
  // not inherit these ends, or this child would never see the end of its input.
  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (pipe2(in_pipe, O_CLOEXEC) || pipe2(out_pipe, O_CLOEXEC) || pipe2(err_pipe, O_CLOEXEC)) {
    throw std::runtime_error("pipe failed");
  }

  // Collecting the variables in a map lets the overrides replace or erase inherited ones, so each
  // name reaches the child once.
  std::map<std::string, std::string> environment;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    auto eq = entry.find('=');
    if (eq != std::string::npos) environment[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [name, value] : env) {
    if (value) {
      environment[name] = *value;
    } else {
      environment.erase(name);
    }
  }
  std::vector<std::string> env_strings;
  for (const auto& [name, value] : environment) env_strings.push_back(name + "=" + value);
  // These pointers refer into env_strings, which must be complete by now: growing it later could
  // move the strings. The argument list below follows the same rule.
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_strings = {program};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argv_strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // Descriptors made by dup2 do not inherit close-on-exec, so 0, 1 and 2 survive execve.
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) close(fd);
    // A failed chdir and a failed execve both end as status 127. The folder changes first, so a
    // relative program path is resolved against cwd; execve does not search PATH.
    if (cwd && chdir(cwd->c_str()) != 0) _exit(127);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  // The parent must give up the child's ends. While it held a write end of the output pipes, read
  // would never report their end and the loop below would not finish.
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);

  ProcessResult result;
  std::size_t written = 0;
  int in_fd = in_pipe[1];
  if (input.empty()) {
    close(in_fd);
    in_fd = -1;
  } else {
    // A blocking write of a large input could stall while the child is itself stuck writing output
    // nobody reads.
    fcntl(in_fd, F_SETFL, O_NONBLOCK);
  }
  bool out_open = true, err_open = true;
  char buffer[65536];
  while (out_open || err_open || in_fd >= 0) {
    std::vector<pollfd> fds;
    if (out_open) fds.push_back({out_pipe[0], POLLIN, 0});
    if (err_open) fds.push_back({err_pipe[0], POLLIN, 0});
    if (in_fd >= 0) fds.push_back({in_fd, POLLOUT, 0});
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (const pollfd& p : fds) {
      // Tests for any event, not just POLLIN: a closed pipe may report only POLLHUP, and the read
      // below must still run to see the end.
      if (p.revents == 0) continue;
      if (p.fd == in_fd) {
        ssize_t n = write(in_fd, input.data() + written, input.size() - written);
        // A write may take only part of the input; the rest goes out on later rounds, and closing
        // the pipe afterwards tells the child its input has ended.
        if (n > 0) written += static_cast<std::size_t>(n);
        if (n < 0 || written == input.size()) {
          close(in_fd);
          in_fd = -1;
        }
        continue;
      }
      ssize_t n = read(p.fd, buffer, sizeof buffer);
      if (n <= 0) {
        close(p.fd);
        (p.fd == out_pipe[0] ? out_open : err_open) = false;
      } else {
        (p.fd == out_pipe[0] ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
      }
    }
  }
  int wstatus = 0;
  // Waits only once the output is drained, since a child blocked on a full pipe would never exit.
  // A child killed by signal 9 gives status 137.
  waitpid(pid, &wstatus, 0);
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  return result;
}

ProcessResult run_tabfinch(const std::vector<std::string>& args,
                           const std::map<std::string, std::optional<std::string>>& env,
                           const std::string& input, const std::optional<fs::path>& cwd) {
  return run_process(TABFINCH_EXE, args, env, input, cwd);
}

std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// Counts microseconds from 1601, which lies 11644473600 seconds before the Unix epoch. For
// "1970-01-01 00:00:01.5", whole is 1 and micros is 500000, giving 11644473601500000. timegm reads
// the fields as UTC whatever the local time zone.
std::int64_t chrome_time(const std::string& utc_text) {
  std::tm tm{};
  int year, month, day, hour, minute;
  double second;
  if (std::sscanf(utc_text.c_str(), "%d-%d-%d %d:%d:%lf", &year, &month, &day, &hour, &minute, &second) != 6) {
    throw std::runtime_error("bad time: " + utc_text);
  }
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  auto whole = static_cast<std::int64_t>(second);
  tm.tm_sec = static_cast<int>(whole);
  std::int64_t unix_seconds = timegm(&tm);
  // Adding 0.5 before the cast rounds to the nearest microsecond, as a decimal fraction may land
  // just below its value in binary.
  auto micros = static_cast<std::int64_t>((second - static_cast<double>(whole)) * 1e6 + 0.5);
  return (unix_seconds + 11644473600LL) * 1000000LL + micros;
}

}  // namespace tabfinch::test
