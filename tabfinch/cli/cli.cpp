/*
 * Runs the command line from raw arguments to exit status, and starts the desktop window when no
 * command is given. main first picks out the calls that bypass the parser; parse then fills
 * ParsedArgs through CLI11 and chooses a handler, which main runs behind the update gate, turning
 * exceptions into messages and exit codes. Results go to stdout and remarks to stderr, with line
 * ends written explicitly. The window launcher and the process arguments are shared state, to be
 * set before main needs them. run_apply receives its operations as a parameter, so its flow does
 * not depend on the real ones.
 */
#include "cli/cli.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <iostream>
#include <set>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "chrome/browser_windows.h"
#include "chrome/instance_guard.h"
#include "chrome/restore.h"
#include "cli/cli_internal.h"
#include "model/browsers.h"
#include "scan/export.h"
#include "scan/scan.h"
#include "sources/history.h"
#include "archive/native_host.h"
#include "support/errors.h"
#include "support/files.h"
#include "support/json.h"
#include "support/text.h"
#include "support/time.h"
#include "archive/tab_archive.h"
#include "app/updates.h"
#include "app/user_path.h"

namespace tabfinch {
namespace {

// Raw option values that CLI11 fills while parsing.
struct ParserTargets {
  // Kept as text, because parse_whole_number and not CLI11 decides what counts as a number and how
  // a wrong one is reported.
  std::string hours = "24";
  std::vector<std::string> profile;
  bool duplicates = false;
  bool domain = false;
  std::string format = "table";
  // An empty string cannot tell an absent option from one given as empty, so parse asks the
  // option's count before it copies this.
  std::string output;
  bool yes = false;
  bool keep_largest = false;
  bool as_it_was = false;
  std::string origin;
  std::string parent_window;
};

// `others`: a browser other than Chrome keeps its data here.
std::unique_ptr<CLI::App> build_parser(ParserTargets& targets, bool others);
bool other_browsers_present();
int command_profiles(const ParsedArgs& args);
int command_scan(const ParsedArgs& args);
int command_logger_status(const ParsedArgs& args);
int command_apply(const ParsedArgs& args);

constexpr const char* PROGRAM = "Tabfinch";

// A static inside the function is built at first use, so the launcher can be replaced even during
// the start-up of another source file. Until set_desktop_window_launcher replaces it, it prints an
// error and returns the failure status.
std::function<int()>& window_launcher() {
  static std::function<int()> launcher = [] {
    std::fputs("Error: the desktop window is not part of this build", stderr);
    std::fwrite(LINE_END.data(), 1, LINE_END.size(), stderr);
    return exit_code(ExitStatus::FAILURE);
  };
  return launcher;
}

// Stays empty until set_process_arguments is called; main then sees no command and goes on to the
// desktop window.
std::vector<std::string>& process_arguments() {
  static std::vector<std::string> args;
  return args;
}

// Writes by length, so a NUL inside the text does not cut it short. Nothing is escaped here:
// callers make outside text visible first or use write_message.
void write_out(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
}

// The parser's texts end their lines with "\n"; the streams are binary.
std::string with_platform_line_ends(std::string_view text) {
  std::string out;
  // The extra thirty-second is only a guess at the growth from longer line ends; the string still
  // grows when it is too small.
  out.reserve(text.size() + text.size() / 32);
  for (char c : text) {
    if (c == '\n') {
      out += LINE_END;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

void write_line(std::FILE* stream, std::string_view text) {
  write_out(stream, text);
  write_out(stream, LINE_END);
}

// A message for the terminal: text from outside (paths, titles, file content
// in error messages) shows its control characters as visible placeholders.
void write_message(std::FILE* stream, std::string_view text) {
  write_line(stream, visible_controls(sanitize_utf8(text)));
}

// A whole decimal number as the command line accepts it; values beyond the
// 64-bit range saturate (the scan rejects them with its range message).
std::optional<long long> parse_whole_number(const std::string& text) {
  // White space around the number is dropped, but not within it: " +24 " gives 24, while "2 4"
  // gives nothing.
  std::size_t begin = text.find_first_not_of(" \t\r\n\f\v");
  std::size_t end = text.find_last_not_of(" \t\r\n\f\v");
  if (begin == std::string::npos) return std::nullopt;
  std::string_view digits = std::string_view(text).substr(begin, end - begin + 1);
  bool negative = false;
  if (digits.front() == '+' || digits.front() == '-') {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  // A sign alone leaves no digits and is refused here, as are a second sign, a decimal point and
  // letters.
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  long long value = 0;
  for (char c : digits) {
    // Tests before multiplying, since signed overflow is undefined. With 922337203685477580 so
    // far, a next digit 7 just fits and gives LLONG_MAX, while 8 saturates. The same test serves
    // negative numbers, where LLONG_MIN itself is reached by saturating.
    if (value > (LLONG_MAX - (c - '0')) / 10) return negative ? LLONG_MIN : LLONG_MAX;
    value = value * 10 + (c - '0');
  }
  return negative ? -value : value;
}

// A name listed here must also be registered in build_parser, because get_subcommand throws for an
// unknown one outside the try block of parse. It needs a branch in handler_for as well, or it runs
// the native host.
const std::vector<std::string> COMMANDS = {"profiles", "scan", "apply", "native-host", "logger-status"};

// Expands unambiguous prefixes of long options, as users may shorten them.
// Returns an error message for an ambiguous prefix.
std::optional<std::string> expand_option_prefixes(CLI::App& command, std::vector<std::string>& args,
                                                  std::size_t from) {
  // Help is added by hand and skipped in the loop, so that it is listed once; a double entry would
  // make each of its prefixes ambiguous.
  std::vector<std::string> names = {"--help"};
  for (const CLI::Option* option : command.get_options()) {
    for (const std::string& name : option->get_lnames()) {
      if (name != "help") names.push_back("--" + name);
    }
  }
  for (std::size_t i = from; i < args.size(); ++i) {
    std::string& arg = args[i];
    // After a bare "--" only positional arguments follow, and they must stay as typed.
    if (arg == "--") break;
    if (arg.rfind("--", 0) != 0) continue;
    std::size_t eq = arg.find('=');
    // Without "=" the position is npos and substr takes the whole argument. Only the part before
    // "=" is matched; the value is put back unchanged, so "--prof=Default" becomes
    // "--profile=Default".
    std::string name = arg.substr(0, eq);
    // An exact name wins before prefixes are compared, so an option whose name begins another's
    // stays usable.
    if (std::find(names.begin(), names.end(), name) != names.end()) continue;
    std::vector<std::string> matches;
    for (const std::string& candidate : names) {
      if (candidate.rfind(name, 0) == 0) matches.push_back(candidate);
    }
    // For scan, "--do" matches only "--domain" and is replaced, while "--d" also matches
    // "--duplicates" and is an error. An argument without any match is left for CLI11 to report.
    if (matches.size() == 1) {
      arg = matches[0] + (eq == std::string::npos ? "" : arg.substr(eq));
    } else if (matches.size() > 1) {
      std::string message = "ambiguous option: " + name + " could match ";
      for (std::size_t m = 0; m < matches.size(); ++m) message += (m ? ", " : "") + matches[m];
      return message;
    }
  }
  return std::nullopt;
}

std::string usage_line(const CLI::App& app, const CLI::App* command) {
  std::string line = std::string("usage: ") + PROGRAM;
  if (command == nullptr) {
    // The list is written out by hand and must follow changes to the visible commands; native-host
    // is left out, as it is in the help.
    line += " [-h] [--version] {profiles,scan,apply,logger-status} ...";
    return line;
  }
  line += " " + command->get_name() + " [-h]";
  for (const CLI::Option* option : command->get_options()) {
    // An option without a long name is a positional, shown by its bare name, such as [origin].
    if (option->get_lnames().empty()) {
      if (option->get_name() != "") line += " [" + option->get_name() + "]";
      continue;
    }
    std::string long_name = option->get_lnames().front();
    if (long_name == "help") continue;
    std::string part = "--" + long_name;
    // A maximum of zero values means a flag. Other options get a placeholder made from their name:
    // "parent-window" is shown as "--parent-window PARENT_WINDOW".
    if (option->get_expected_max() != 0) {
      std::string meta = long_name;
      std::replace(meta.begin(), meta.end(), '-', '_');
      std::transform(meta.begin(), meta.end(), meta.begin(), ::toupper);
      part += " " + meta;
    }
    line += " [" + part + "]";
  }
  (void)app;
  return line;
}

// Returns the usage status instead of ending the process, so parse can pass it straight on. The
// message may quote what the user typed and therefore goes through write_message.
int usage_error(const CLI::App& app, const CLI::App* command, const std::string& message) {
  write_line(stderr, usage_line(app, command));
  std::string prefix = std::string(PROGRAM) + (command ? " " + command->get_name() : "");
  write_message(stderr, prefix + ": error: " + message);
  return exit_code(ExitStatus::USAGE);
}

Handler handler_for(const std::string& command) {
  if (command == "profiles") return command_profiles;
  if (command == "scan") return command_scan;
  if (command == "apply") return command_apply;
  if (command == "logger-status") return command_logger_status;
  // Whatever is not named above falls through to the native host; parse calls this only with names
  // from COMMANDS.
  return [](const ParsedArgs&) { return run_native_host(); };
}

// Parses `args`; returns the exit status when the process should end here
// (help or a usage error).
std::optional<int> parse(std::vector<std::string> args, ParsedArgs& parsed) {
  // The parser writes into these fields by reference, so they are declared before it and destroyed
  // after it.
  ParserTargets targets;
  std::unique_ptr<CLI::App> app = build_parser(targets, other_browsers_present());

  CLI::App* command = nullptr;
  // Only the first argument can select the command for prefix expansion. For scan and apply, as
  // for the others, expansion starts at index 1, so the command's own name is never shortened or
  // completed.
  if (!args.empty() && std::find(COMMANDS.begin(), COMMANDS.end(), args[0]) != COMMANDS.end()) {
    command = app->get_subcommand(args[0]);
    // Must run before the parse, since CLI11 sees only the completed names.
    if (auto error = expand_option_prefixes(*command, args, 1)) return usage_error(*app, command, *error);
  } else if (!args.empty() && args[0].rfind("--", 0) == 0 && args[0].size() > 2) {
    for (const char* name : {"--help", "--version"}) {
      // "--v" becomes "--version". The size test above keeps out a bare "--", which begins both
      // names; beyond it they share no prefix, so no ambiguity can arise.
      if (std::string_view(name).rfind(args[0], 0) == 0) args[0] = name;
    }
  }

  try {
    // CLI11 takes a vector of arguments in reverse order and consumes it from the back.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    app->parse(reversed);
  } catch (const CLI::CallForHelp&) {
    // Help and version arrive as exceptions and are successes. Both types derive from ParseError,
    // so they must be caught before it or they would be reported as usage errors.
    write_out(stdout, with_platform_line_ends(app->help()));
    return exit_code(ExitStatus::SUCCESS);
  } catch (const CLI::CallForVersion& version) {
    write_line(stdout, version.what());
    return exit_code(ExitStatus::SUCCESS);
  } catch (const CLI::ParseError& error) {
    return usage_error(*app, command, error.what());
  }

  // No status and no command together tell main to start the desktop window.
  if (command == nullptr || !command->parsed()) return std::nullopt;
  parsed.command = command->get_name();
  parsed.handler = handler_for(*parsed.command);
  if (*parsed.command == "scan" || *parsed.command == "apply") {
    auto hours = parse_whole_number(targets.hours);
    // Only the form is checked here. A well-formed number outside the permitted range passes, and
    // the scan refuses it.
    if (!hours) return usage_error(*app, command, "argument --hours: invalid int value: '" + targets.hours + "'");
    parsed.hours = *hours;
    // Left unset when the option was not given, which scan_records takes as no restriction to
    // certain profiles.
    if (!targets.profile.empty()) parsed.profile = targets.profile;
    parsed.duplicates = targets.duplicates;
    parsed.domain = targets.domain;
  }
  if (*parsed.command == "scan") {
    parsed.format = targets.format;
    if (command->get_option("--output")->count() > 0) parsed.output = targets.output;
  }
  if (*parsed.command == "apply") {
    parsed.yes = targets.yes;
    parsed.keep_largest = targets.keep_largest;
    parsed.as_it_was = targets.as_it_was;
  }
  if (*parsed.command == "native-host") {
    if (command->get_option("origin")->count() > 0) parsed.origin = targets.origin;
    if (command->get_option("--parent-window")->count() > 0) parsed.parent_window = targets.parent_window;
  }
  return std::nullopt;
}

std::string table_text(std::string title) {
  for (char& c : title) {
    // Tabs and newlines separate the columns and rows of the table, so a title must not contain
    // them. They become spaces before the remaining control characters are made visible.
    if (c == '\t' || c == '\n') c = ' ';
  }
  return visible_controls(title);
}

// How many addresses were not handed over, and why.
std::string left_out_line(const RestoreOutcome& outcome) {
  std::string reasons;
  // Skips zero counts and puts a comma only between reasons: 2 and 0 give one reason, 2 and 1 give
  // both.
  auto add = [&reasons](std::size_t count, const std::string& reason) {
    if (count == 0) return;
    if (!reasons.empty()) reasons += ", ";
    reasons += std::to_string(count) + " " + reason;
  };
  add(outcome.left_out_too_long,
      "longer than " + std::to_string(MAX_ADDRESS_UNITS) + " characters");
  add(outcome.left_out_nul, "with a NUL character");
  return "Left out " + std::to_string(outcome.left_out()) +
         " tabs whose addresses no command line can carry: " + reasons + ".";
}

// The message of a restore's outcome, on the stream the command line uses for
// it, naming the browser it speaks of ("Chrome", "Edge", ...).
ExitStatus report_restore(const RestoreOutcome& outcome) {
  const std::string name(browser(outcome.browser).short_name);
  switch (outcome.result) {
    case RestoreResult::NO_WINDOW:
      write_line(stderr, "No visible " + name + " window is running.");
      return ExitStatus::NO_WINDOW;
    case RestoreResult::REFUSED: {
      // A REFUSED outcome must carry the window to keep, as it is read here without a check. Its
      // tab count may be absent and is then shown as "unknown".
      const BrowserWindow& keep = *outcome.keep;
      write_line(stderr, std::to_string(outcome.windows.size()) + " " + name +
                             " windows found. Re-run with --keep-largest to keep handle " +
                             std::to_string(keep.handle) + " (" +
                             (keep.tab_count ? std::to_string(*keep.tab_count) : "unknown") +
                             " tabs).");
      return ExitStatus::SEVERAL_WINDOWS;
    }
    case RestoreResult::CLOSE_FAILED:
      write_line(stderr, "Could not close all additional " + name + " windows; restore cancelled.");
      return ExitStatus::CLOSE_FAILED;
    case RestoreResult::NOTHING_TO_OPEN:
      write_line(stdout, "All selected tabs are already open.");
      return ExitStatus::SUCCESS;
    case RestoreResult::HANDED_OVER:
      write_line(stdout, "Opened " + std::to_string(outcome.handed_over.size()) +
                             " tabs; current tabs were not duplicated.");
      // Addresses left out do not change the exit status: the others were handed over, and the
      // loss is told on stderr.
      if (outcome.left_out() > 0) write_line(stderr, left_out_line(outcome));
      return ExitStatus::SUCCESS;
  }
  return ExitStatus::FAILURE;  // not reached: every result is handled above
}

// Zero takes the plural: 0 gives "0 tabs", 1 gives "1 tab".
std::string plural(std::size_t count, const std::string& one, const std::string& many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// Every page that was left out or not restored as it was, one line each on
// standard error.
void report_as_it_was_losses(const AsItWasOutcome& outcome) {
  if (outcome.open_already > 0) {
    write_line(stderr, "Left out " + plural(outcome.open_already, "tab", "tabs") +
                           " that " + (outcome.open_already == 1 ? "is" : "are") + " open already.");
  }
  if (outcome.left_out_too_long + outcome.left_out_nul > 0) {
    // Only the two left-out counts are filled in, to share the wording of left_out_line; the other
    // fields play no part.
    RestoreOutcome lines;
    lines.left_out_too_long = outcome.left_out_too_long;
    lines.left_out_nul = outcome.left_out_nul;
    write_line(stderr, left_out_line(lines));
  }
  for (const std::string& key : outcome.missing_profiles) {
    write_message(stderr, "The profile " + visible_controls(key) +
                              " no longer exists; its tabs went into the browser's default profile.");
  }
  // Both counts are named even when one is zero: two pins without groups give "2 pins and 0 tab
  // groups".
  if (outcome.pins_not_restored + outcome.groups_not_restored > 0) {
    write_line(stderr, "Not restored: " + plural(outcome.pins_not_restored, "pin", "pins") + " and " +
                           plural(outcome.groups_not_restored, "tab group", "tab groups") +
                           "; a browser's command line cannot pin tabs or make groups, and the "
                           "companion extension is not enabled in that profile. The tabs "
                           "themselves were opened.");
  }
  if (outcome.fallback_windows > 0) {
    write_line(stderr, "The companion extension did not take " +
                           plural(outcome.fallback_windows, "window", "windows") +
                           " in time; they were opened by the command line instead.");
  }
  if (outcome.failed_tabs + outcome.failed_pins + outcome.failed_groups > 0) {
    write_line(stderr, "The companion extension could not restore " +
                           plural(outcome.failed_tabs, "tab", "tabs") + ", " +
                           plural(outcome.failed_pins, "pin", "pins") + " and " +
                           plural(outcome.failed_groups, "tab group", "tab groups") + ".");
  }
  if (outcome.unreported_windows > 0) {
    write_line(stderr, "The companion extension did not report on " +
                           plural(outcome.unreported_windows, "window", "windows") +
                           "; whether their pins and groups were restored is not known.");
  }
}

// Whether a browser other than Chrome keeps its data folder here: the help
// then speaks of browsers, not of Chrome.
bool other_browsers_present() {
  // Skips the first row of the table, which is taken to be Chrome; the table must therefore not be
  // empty, and its order matters.
  for (const Browser& row : browsers().subspan(1)) {
    std::optional<fs::path> root = browser_data_root(row);
    // With an error code, a folder that cannot be examined counts as absent instead of throwing
    // before the arguments are even parsed.
    std::error_code error;
    if (root && fs::is_directory(*root, error)) return true;
  }
  return false;
}

// Shared by scan and apply, so that the same options select the same tabs in both.
void add_scan_arguments(CLI::App& command, ParserTargets& targets, bool others) {
  command.add_option("--hours", targets.hours,
                     "Look-back period in hours (1-" + std::to_string(MAX_LOOKBACK_HOURS) +
                         ", default: 24).")
      ->type_name("HOURS");
  // Each --profile takes exactly one value, so it cannot swallow arguments that follow; repeated
  // ones are collected, and "--profile A --profile B" yields both.
  command
      .add_option("--profile", targets.profile,
                  others ? "Browser profile key, e.g. Default or Edge:Default; repeatable."
                         : "Chrome profile key, e.g. Default; repeatable.")
      ->type_name("PROFILE")
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  command.add_flag("--duplicates", targets.duplicates,
                   "Keep repeated visits instead of merging duplicates.");
  command.add_flag("--domain", targets.domain,
                   "Keep only the newest tab per main domain, including subdomains.");
}

// `others` changes only the wording. Names, types and checks stay the same, so a command line
// means the same whichever browsers are present.
std::unique_ptr<CLI::App> build_parser(ParserTargets& targets, bool others) {
  auto app = std::make_unique<CLI::App>(others ? "Find and restore recently visited browser tabs."
                                               : "Find and restore recently visited Chrome tabs.",
                                        PROGRAM);
  // Zero commands must be allowed, since a start without arguments opens the desktop window.
  app->require_subcommand(0, 1);
  // CLI11 accepts "/name" as an option on Windows by default; this keeps the syntax the same on
  // every platform.
  app->allow_windows_style_options(false);
  // The name a user types, as command-line programs print it.
  app->set_version_flag("--version", "tabfinch " + std::string(VERSION),
                        "Show the program's version and exit.");

  app->add_subcommand("profiles", others ? "List available browser profiles."
                                          : "List available Chrome profiles.");

  CLI::App* scan = app->add_subcommand(
      "scan", others ? "Scan browser history without changing any browser."
                     : "Scan Chrome history without changing Chrome.");
  add_scan_arguments(*scan, targets, others);
  // The check turns another format into a usage error, so command_scan can treat everything but
  // "json" and "csv" as the table.
  scan->add_option("--format", targets.format,
                   "Output: table (the default, on the terminal), json or csv.")
      ->type_name("FORMAT")
      ->check(CLI::IsMember({"table", "json", "csv"}));
  scan->add_option("--output", targets.output, "Write JSON or CSV to this file instead of stdout.")
      ->type_name("OUTPUT");

  CLI::App* apply = app->add_subcommand(
      "apply", others ? "Open matching tabs in the running session of their browser."
                      : "Open matching tabs in the running Chrome session.");
  add_scan_arguments(*apply, targets, others);
  apply->add_flag("--yes", targets.yes, "Required confirmation for opening tabs.");
  apply->add_flag("--keep-largest", targets.keep_largest,
                  others ? "If the browser has several windows, close all except the one with "
                           "the most tabs."
                         : "If several Chrome windows exist, close all except the one with the "
                           "most tabs.");
  apply->add_flag("--as-it-was", targets.as_it_was,
                  "Reopen the tabs window by window, each in a new window of its own browser and "
                  "profile, closing nothing.");

  CLI::App* native = app->add_subcommand("native-host", "");
  native->group("");  // hidden from the help listing
  native->add_option("origin", targets.origin)->type_name("ORIGIN");
  native->add_option("--parent-window", targets.parent_window)->type_name("PARENT_WINDOW");

  app->add_subcommand("logger-status", "Show the local tab logger status.");
  return app;
}

}  // namespace

namespace {

// A --profile key that no profile has (a display name such as "Work" for the
// key "Default") scans nothing of it: say which keys there are.
void report_unknown_profile_keys(const std::vector<std::string>& wanted) {
  // Reads the profiles afresh rather than from the scan, whose result as used here names only the
  // profiles that had a problem.
  std::vector<BrowserProfile> profiles;
  try {
    profiles = detect_profiles();
  } catch (const std::exception&) {
    return;  // the scan has reported what it could not read
  }
  // Without any profile the line naming the data folder says it all.
  if (profiles.empty()) return;
  std::string known;
  bool others = false;
  for (const BrowserProfile& profile : profiles) {
    known += (known.empty() ? "" : ", ") + visible_controls(profile.key);
    // One profile whose browser has a key prefix is enough to speak of browsers in general instead
    // of Chrome.
    if (!browser(profile.browser).key_prefix.empty()) others = true;
  }
  for (const std::string& key : wanted) {
    // Keys are compared exactly, so a difference in letter case counts as unknown. Each unknown
    // key gets its own line, and the exit status is not affected.
    bool found = std::any_of(profiles.begin(), profiles.end(),
                             [&](const BrowserProfile& profile) { return profile.key == key; });
    if (found) continue;
    write_message(stderr, std::string(others ? "No browser profile" : "No Chrome profile") +
                              " has the key " + visible_controls(key) +
                              "; the keys are " + known);
  }
}

}  // namespace

// Used for the records of a scan. Problems with single profiles are reported on stderr and do not
// stop it; the records of the others are still returned.
std::vector<TabRecord> scan_records(const ParsedArgs& args) {
  ScanOptions options;
  if (args.profile && !args.profile->empty()) {
    options.profile_keys = std::set<std::string>(args.profile->begin(), args.profile->end());
  }
  options.current_titles_by_browser = enumerate_tab_titles_by_browser();
  options.hours = args.hours;
  // The scan keeps repeated visits whatever the user asked for; filter_records applies
  // --duplicates and --domain at the end.
  options.include_duplicates = true;
  ScanResult result = scan_tabs(options);
  for (const LeftOutHistory& left_out : result.left_out_history) {
    write_message(stderr, "Left out " + left_out.profile.key + ": its History could not be read (" +
                              left_out.reason + ")");
  }
  for (const BrowserProfile& profile : result.encrypted_sessions) {
    write_message(stderr, "The session files of profile " + profile.key + " (" + profile.name +
                              ") are encrypted: its open and recently closed tabs can come only "
                              "from History and the tab logger");
  }
  // Set only when args.profile holds a value, so reading it here is valid.
  if (options.profile_keys) report_unknown_profile_keys(*args.profile);
  return filter_records(std::move(result.records), args.domain, args.duplicates);
}

namespace {

// Without any browser's data folder a scan finds nothing (or only archived
// tabs): name the folders looked in, so that "0 tabs" is not taken for an
// empty history. One browser's folder is enough to say nothing.
void report_missing_data_root() {
  std::vector<fs::path> missing = missing_data_roots();
  if (missing.empty()) return;
  std::string folders;
  for (const fs::path& folder : missing) {
    folders += (folders.empty() ? "" : "; ") + visible_controls(sanitize_utf8(path_to_utf8(folder)));
  }
  write_message(stderr, "No browser data folder at " + folders);
}

// Prints key, name and absolute path, separated by tabs. The text is collected first, so a failure
// while detecting profiles leaves no partial list on stdout.
int command_profiles(const ParsedArgs&) {
  std::string out;
  for (const BrowserProfile& profile : detect_profiles()) {
    out += visible_controls(profile.key) + "\t" + visible_controls(profile.name) + "\t" +
           visible_controls(sanitize_utf8(path_to_utf8(fs::absolute(profile.path))));
    out += LINE_END;
  }
  write_out(stdout, out);
  // Flushed before anything goes to stderr, so that the list comes first where both streams share
  // a terminal.
  std::fflush(stdout);
  report_missing_data_root();
  return exit_code(ExitStatus::SUCCESS);
}

int command_scan(const ParsedArgs& args) {
  std::vector<TabRecord> records = scan_records(args);
  report_missing_data_root();
  if (args.format == "json") {
    if (args.output) {
      write_file(path_from_utf8(*args.output), export_file_bytes(records, ExportFormat::JSON));
    } else {
      // The line end is added only on stdout; a file receives exactly the bytes that
      // export_file_bytes returns, and nothing is then printed.
      write_line(stdout, export_json(records, LINE_END));
    }
  } else if (args.format == "csv") {
    if (args.output) {
      write_file(path_from_utf8(*args.output), export_file_bytes(records, ExportFormat::CSV));
    } else {
      write_out(stdout, export_csv(records));
    }
  } else {
    std::string out;
    for (const TabRecord& record : records) {
      out += local_minutes_text(record.visited_at());
      out += '\t';
      out += table_text(record.title());
      out += '\t';
      out += visible_controls(record.url());
      out += LINE_END;
    }
    write_out(stdout, out);
    std::fflush(stdout);
    // The count goes to stderr, so a redirected table holds nothing but rows.
    write_line(stderr, std::to_string(records.size()) + " tabs");
    // The table goes to the terminal only; a file given for it is not written.
    if (args.output) {
      write_line(stderr, "--output was ignored: only --format json or csv write a file.");
    }
  }
  return exit_code(ExitStatus::SUCCESS);
}

int command_logger_status(const ParsedArgs&) {
  std::string text = dump_json(archive_status(), LINE_END);
  text += LINE_END;
  write_out(stdout, text);
  std::fflush(stdout);
  return exit_code(ExitStatus::SUCCESS);
}

}  // namespace

namespace {

ExitStatus restore_records_as_it_was(const std::vector<TabRecord>& records,
                                     const AsItWasOperations& operations) {
  // The plan is made before anything is started, so a selection with nothing left to open ends
  // without starting a browser.
  WindowsPlan plan = plan_windows(records, operations.windows());
  if (plan.windows.empty()) {
    AsItWasOutcome nothing;
    nothing.left_out_too_long = plan.left_out_too_long;
    nothing.left_out_nul = plan.left_out_nul;
    // An empty plan has two meanings. If addresses had to be left out, the user's wish was not met
    // and the status is a failure; otherwise the tabs are open already, which is a success.
    if (nothing.left_out_too_long + nothing.left_out_nul > 0) {
      report_as_it_was_losses(nothing);
      return ExitStatus::FAILURE;
    }
    write_line(stdout, "All selected tabs are already open.");
    return ExitStatus::SUCCESS;
  }
  AsItWasOutcome outcome = restore_as_it_was_with(plan, operations);
  write_line(stdout, "Opened " + plural(outcome.tabs, "tab", "tabs") + " in " +
                         plural(outcome.windows, "new window", "new windows") + " of " +
                         plural(outcome.profiles, "profile", "profiles") +
                         "; nothing open was closed or duplicated.");
  // The summary must appear before the list of losses, which goes to the other stream.
  std::fflush(stdout);
  report_as_it_was_losses(outcome);
  return ExitStatus::SUCCESS;
}

}  // namespace

// The order of checks matters: without --yes nothing is scanned, and without records neither way
// of restoring is entered.
int run_apply(const ParsedArgs& args, const ApplyOperations& operations) {
  if (!args.yes) {
    write_line(stderr, "Refusing to open tabs without --yes.");
    return exit_code(ExitStatus::USAGE);
  }
  std::vector<TabRecord> records = operations.records(args);
  if (records.empty()) {
    write_line(stderr, "No matching tabs found.");
    return exit_code(ExitStatus::FAILURE);
  }
  // Taken before the consent below is built: this way closes no window, so --keep-largest has no
  // effect with it.
  if (args.as_it_was) return exit_code(restore_records_as_it_was(records, operations.as_it_was));
  // The command line asks nobody: --keep-largest is the consent to close.
  ConfirmClose keep_largest = [&args](const BrowserWindow&, const std::vector<BrowserWindow>&) {
    return args.keep_largest;
  };
  return exit_code(report_restore(restore_tabs_with(records, keep_largest, operations.restore)));
}

namespace {

// Default-constructed operations are the ones used for a real run.
int command_apply(const ParsedArgs& args) { return run_apply(args, ApplyOperations{}); }

}  // namespace

void set_desktop_window_launcher(std::function<int()> launcher) {
  window_launcher() = std::move(launcher);
}

void set_process_arguments(std::vector<std::string> args) { process_arguments() = std::move(args); }

// Arguments passed in take precedence over those stored by set_process_arguments; neither includes
// the program's name, as the first entry is tested as a command.
int main(std::optional<std::vector<std::string>> argv) {
#ifdef _WIN32
  // Line ends are written explicitly; no translation on the way out.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#endif
  std::vector<std::string> args = argv ? std::move(*argv) : process_arguments();
  // Chrome starts a native messaging host with the calling extension's origin as first argument.
  // This is tested before parsing, as the origin is not a command name.
  if (!args.empty() && args[0].rfind("chrome-extension://", 0) == 0) return run_native_host();
  // The installer's hidden step; no update check.
  if (!args.empty() && args[0] == "user-path") return run_user_path_command({args.begin() + 1, args.end()});

  ParsedArgs parsed;
  if (auto status = parse(args, parsed)) return *status;
  if (!parsed.command) {
    // Another instance holding the guard is no error: this one ends quietly with success.
    if (!acquire_single_instance_mutex()) return exit_code(ExitStatus::SUCCESS);
    return window_launcher()();
  }
  // Runs ahead of the update gate and outside the try block, so neither gate messages nor the
  // error texts below apply to it.
  if (*parsed.command == "native-host") return parsed.handler(parsed);

  try {
    ExitStatus gate = command_update_gate();
    // Any status but success from the gate ends the run before the handler has done anything.
    if (gate != ExitStatus::SUCCESS) return exit_code(gate);
    int status = parsed.handler(parsed);
    std::fflush(stdout);
    return status;
  } catch (const DatabaseError& error) {
    // Each handler below flushes stdout first, so that output already produced stands before the
    // error message.
    std::fflush(stdout);
    write_message(stderr, std::string(PROGRAM) + ": unexpected database error: " + error.what());
    return exit_code(ExitStatus::FAILURE);
  } catch (const Error& error) {
    std::fflush(stdout);
    write_message(stderr, std::string("Error: ") + error.what());
    return exit_code(ExitStatus::FAILURE);
  } catch (const fs::filesystem_error& error) {
    std::fflush(stdout);
    write_message(stderr, std::string("Error: ") + os_error(error.code(), error.path1()).what());
    return exit_code(ExitStatus::FAILURE);
  } catch (const std::exception& error) {
    std::fflush(stdout);
    write_message(stderr, std::string(PROGRAM) + ": unexpected error: " + error.what());
    return exit_code(ExitStatus::FAILURE);
  }
}

}  // namespace tabfinch
