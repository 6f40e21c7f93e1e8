#include "archive/restore_plan.h"

#include <algorithm>
#include <array>
#include <system_error>

#include "support/digest.h"
#include "support/errors.h"
#include "support/files.h"
#include "support/json.h"
#include "support/paths.h"
#include "support/regular_file.h"
#include "support/text.h"

namespace tabfinch {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

constexpr std::array<std::string_view, 9> GROUP_COLOURS = {
    "grey", "blue", "red", "yellow", "green", "pink", "purple", "cyan", "orange"};
// A report is a handful of numbers.
constexpr std::size_t MAX_REPORT_BYTES = 4096;
constexpr std::size_t MAX_REPORTED = 1000000;

fs::path plan_file(const fs::path& folder, std::string_view id) {
  return folder / path_from_utf8(std::string(id) + ".json");
}
fs::path taken_file(const fs::path& folder, std::string_view id) {
  return folder / path_from_utf8(std::string(id) + ".taken");
}
fs::path report_file(const fs::path& folder, std::string_view id) {
  return folder / path_from_utf8(std::string(id) + ".report.json");
}

void remove_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

bool known_colour(std::string_view colour) {
  return std::find(GROUP_COLOURS.begin(), GROUP_COLOURS.end(), colour) != GROUP_COLOURS.end();
}

// The web-address rule, and only the two schemes: a file address or any
// other scheme never travels to the extension.
bool plan_address(std::string_view url) {
  if (!is_web_address(url)) return false;
  std::string head(url.substr(0, 6));
  std::transform(head.begin(), head.end(), head.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return head.starts_with("http:") || head.starts_with("https:");
}

std::string group_title(std::string_view title) {
  return std::string(first_code_points(sanitize_utf8(title), MAX_GROUP_TITLE_CHARS));
}

ordered_json plan_json(const RestorePlan& plan, std::int64_t written_ms) {
  ordered_json windows = ordered_json::array();
  std::size_t tabs = 0;
  for (const PlanWindow& window : plan.windows) {
    if (window.tabs.empty()) continue;
    ordered_json tab_list = ordered_json::array();
    for (const PlanTab& tab : window.tabs) {
      if (!plan_address(tab.url) || !is_valid_utf8(tab.url)) {
        throw ValueError("a restore plan holds only http and https addresses");
      }
      ordered_json entry;
      entry["url"] = tab.url;
      entry["pinned"] = tab.pinned;
      if (tab.group) {
        ordered_json group;
        group["id"] = sanitize_utf8(tab.group->id);
        group["title"] = group_title(tab.group->title);
        if (known_colour(tab.group->colour)) group["colour"] = tab.group->colour;
        group["collapsed"] = tab.group->collapsed;
        entry["group"] = std::move(group);
      }
      tab_list.push_back(std::move(entry));
      ++tabs;
    }
    ordered_json entry;
    entry["tabs"] = std::move(tab_list);
    windows.push_back(std::move(entry));
  }
  if (windows.size() > MAX_PLAN_WINDOWS || tabs > MAX_PLAN_TABS) {
    throw ValueError("a restore plan holds too many windows or tabs");
  }
  ordered_json body;
  body["written"] = written_ms;
  body["windows"] = std::move(windows);
  return body;
}

std::int64_t millis(Instant at) { return micros_since_epoch(at) / 1000; }

// The plan in a file that anyone of the user's programs may have written:
// only what the rules allow is taken.
std::optional<RestorePlan> parse_plan(std::string_view text, Instant now) {
  if (!is_valid_utf8(text)) return std::nullopt;
  json body = json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (!body.is_object()) return std::nullopt;
  auto written = body.find("written");
  if (written == body.end() || !written->is_number_integer()) return std::nullopt;
  const std::int64_t age_ms = millis(now) - written->get<std::int64_t>();
  const std::int64_t lifetime_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(PLAN_LIFETIME).count();
  // A plan from the future (a clock set back) counts as expired too.
  if (age_ms < -60000 || age_ms > lifetime_ms) return std::nullopt;
  auto windows = body.find("windows");
  if (windows == body.end() || !windows->is_array() || windows->size() > MAX_PLAN_WINDOWS) {
    return std::nullopt;
  }
  RestorePlan plan;
  std::size_t tabs = 0;
  for (const json& window : *windows) {
    if (!window.is_object()) continue;
    auto list = window.find("tabs");
    if (list == window.end() || !list->is_array()) continue;
    PlanWindow out;
    for (const json& tab : *list) {
      if (!tab.is_object() || ++tabs > MAX_PLAN_TABS) continue;
      auto url = tab.find("url");
      if (url == tab.end() || !url->is_string() ||
          !plan_address(url->get_ref<const std::string&>()))
        continue;
      PlanTab entry;
      entry.url = url->get<std::string>();
      auto pinned = tab.find("pinned");
      entry.pinned = pinned != tab.end() && pinned->is_boolean() && pinned->get<bool>();
      auto group = tab.find("group");
      if (group != tab.end() && group->is_object()) {
        auto id = group->find("id");
        if (id != group->end() && id->is_string()) {
          TabGroup made;
          made.id = id->get<std::string>();
          auto title = group->find("title");
          if (title != group->end() && title->is_string())
            made.title = group_title(title->get<std::string>());
          auto colour = group->find("colour");
          if (colour != group->end() && colour->is_string() &&
              known_colour(colour->get<std::string>()))
            made.colour = colour->get<std::string>();
          auto collapsed = group->find("collapsed");
          made.collapsed =
              collapsed != group->end() && collapsed->is_boolean() && collapsed->get<bool>();
          entry.group = std::move(made);
        }
      }
      out.tabs.push_back(std::move(entry));
    }
    if (!out.tabs.empty()) plan.windows.push_back(std::move(out));
  }
  return plan;
}

std::size_t count_member(const json& message, const char* name) {
  auto value = message.find(name);
  if (value == message.end() || !value->is_number_unsigned()) return 0;
  return static_cast<std::size_t>(
      std::min<std::uint64_t>(value->get<std::uint64_t>(), MAX_REPORTED));
}

// The counts of a report as the page sends them and as they are kept.
PlanReport report_of(const json& message) {
  PlanReport report;
  report.windows = count_member(message, "windows");
  report.tabs = count_member(message, "tabs");
  report.pinned = count_member(message, "pinned");
  report.groups = count_member(message, "groups");
  report.failed_tabs = count_member(message, "failedTabs");
  report.failed_pins = count_member(message, "failedPins");
  report.failed_groups = count_member(message, "failedGroups");
  return report;
}

ordered_json no_plan() {
  ordered_json reply;
  reply["status"] = "error";
  reply["error"] = "no such restore plan";
  return reply;
}

// Older plan files than this are left-overs (a browser that never asked).
void sweep(const fs::path& folder, Instant now) {
  std::error_code ec;
  const auto cutoff = fs::file_time_type::clock::now() - 2 * PLAN_LIFETIME;
  (void)now;
  for (const fs::path& entry : directory_entries(folder, ec)) {
    std::error_code entry_ec;
    if (!fs::is_regular_file(fs::symlink_status(entry, entry_ec))) continue;
    auto written = fs::last_write_time(entry, entry_ec);
    if (!entry_ec && written < cutoff) remove_quietly(entry);
  }
}

}  // namespace

fs::path restore_plan_dir() { return data_dir() / "restore-plans"; }

bool is_plan_id(std::string_view id) {
  return id.size() == 32 && std::all_of(id.begin(), id.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

std::string plan_body(const RestorePlan& plan) {
  std::string body = dump_json_compact(plan_json(plan, 0));
  if (body.size() > MAX_PLAN_BYTES) throw ValueError("a restore plan is too large");
  return body;
}

std::string write_restore_plan(const RestorePlan& plan, const fs::path& folder, Instant now) {
  std::string body = dump_json_compact(plan_json(plan, millis(now)));
  if (body.size() > MAX_PLAN_BYTES) throw ValueError("a restore plan is too large");
  create_private_directories(folder);
  sweep(folder, now);
  std::array<unsigned char, 16> bytes{};
  random_bytes(bytes.data(), bytes.size());
  std::string id = hex_text(bytes.data(), bytes.size());
  write_file_atomic(plan_file(folder, id), body);
  return id;
}

std::optional<RestorePlan> take_restore_plan(std::string_view id, const fs::path& folder,
                                             Instant now) {
  if (!is_plan_id(id)) return std::nullopt;
  // The rename is the one step that hands the plan out: of two requests for
  // the same id only one finds the file.
  std::error_code ec;
  const fs::path taken = taken_file(folder, id);
  if (fs::exists(fs::symlink_status(taken, ec))) return std::nullopt;
  fs::rename(plan_file(folder, id), taken, ec);
  if (ec) return std::nullopt;
  std::optional<std::string> text = read_regular_file(taken, MAX_PLAN_BYTES);
  // What stays is the empty marker that a report may follow.
  write_file(taken, "");
  if (!text) return std::nullopt;
  std::optional<RestorePlan> plan = parse_plan(*text, now);
  if (!plan) remove_quietly(taken);
  return plan;
}

bool record_plan_report(std::string_view id, const PlanReport& report, const fs::path& folder) {
  if (!is_plan_id(id)) return false;
  std::error_code ec;
  const fs::path taken = taken_file(folder, id);
  if (!fs::is_regular_file(fs::symlink_status(taken, ec))) return false;
  if (fs::exists(fs::symlink_status(report_file(folder, id), ec))) return false;
  ordered_json body;
  body["windows"] = report.windows;
  body["tabs"] = report.tabs;
  body["pinned"] = report.pinned;
  body["groups"] = report.groups;
  body["failedTabs"] = report.failed_tabs;
  body["failedPins"] = report.failed_pins;
  body["failedGroups"] = report.failed_groups;
  write_file_atomic(report_file(folder, id), dump_json_compact(body));
  remove_quietly(taken);
  return true;
}

bool plan_waiting(std::string_view id, const fs::path& folder) {
  std::error_code ec;
  return is_plan_id(id) && fs::exists(plan_file(folder, id), ec);
}

bool plan_taken(std::string_view id, const fs::path& folder) {
  std::error_code ec;
  return is_plan_id(id) && fs::exists(taken_file(folder, id), ec);
}

std::optional<PlanReport> take_plan_report(std::string_view id, const fs::path& folder) {
  if (!is_plan_id(id)) return std::nullopt;
  const fs::path file = report_file(folder, id);
  std::optional<std::string> text = read_regular_file(file, MAX_REPORT_BYTES);
  if (!text) return std::nullopt;
  remove_quietly(file);
  json body = json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (!body.is_object()) return PlanReport{};
  return report_of(body);
}

void discard_restore_plan(std::string_view id, const fs::path& folder) {
  if (!is_plan_id(id)) return;
  remove_quietly(plan_file(folder, id));
  remove_quietly(taken_file(folder, id));
  remove_quietly(report_file(folder, id));
}

std::optional<ordered_json> restore_message_reply(const json& message, const fs::path& folder,
                                                  Instant now) {
  auto type = message.find("type");
  if (type == message.end() || !type->is_string()) return std::nullopt;
  const std::string& kind = type->get_ref<const std::string&>();
  if (kind != PLAN_REQUEST_TYPE && kind != PLAN_REPORT_TYPE) return std::nullopt;
  auto id_member = message.find("planId");
  if (id_member == message.end() || !id_member->is_string()) return no_plan();
  const std::string& id = id_member->get_ref<const std::string&>();
  if (kind == PLAN_REQUEST_TYPE) {
    std::optional<RestorePlan> plan = take_restore_plan(id, folder, now);
    if (!plan) return no_plan();
    ordered_json reply;
    reply["status"] = "ok";
    ordered_json body = plan_json(*plan, millis(now));
    body.erase("written");
    reply["plan"] = std::move(body);
    return reply;
  }
  if (!record_plan_report(id, report_of(message), folder)) return no_plan();
  ordered_json reply;
  reply["status"] = "ok";
  return reply;
}

}  // namespace tabfinch
