#pragma once
// Restore plans: what the companion extension is to rebuild in one browser
// profile (its windows in order, each window's tabs in order with their pins
// and groups), handed over through the program's own data folder.
//
// The program writes a plan and opens the extension's restore page in that
// profile with the plan's id; the page asks the native host for the plan,
// builds the windows and reports back. A plan is read once: taking it renames
// it out of reach before it is read, so that a second request for the same id
// gets nothing. It expires PLAN_LIFETIME after it was written, is named by
// 128 random bits (never guessable from another id) and holds only http(s)
// addresses, checked when written and again when taken, as the file lies in a
// folder that other programs of the user can write.
//
// Files in the plan folder, all named by the plan id:
//   <id>.json         the plan, written atomically
//   <id>.taken        the marker that the plan was handed out (empty)
//   <id>.report.json  the extension's report, written atomically
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/models.h"
#include "support/time.h"

namespace tabfinch {

inline constexpr std::chrono::minutes PLAN_LIFETIME{5};
// The largest plan body: the host's reply carries it to the extension, and a
// browser takes no message from a host above 1 MiB.
inline constexpr std::size_t MAX_PLAN_BYTES = 1000000;
inline constexpr std::size_t MAX_PLAN_WINDOWS = 1000;
inline constexpr std::size_t MAX_PLAN_TABS = 10000;
inline constexpr std::size_t MAX_GROUP_TITLE_CHARS = 256;
// The message types of the restore page; snapshot messages have no "type".
inline constexpr std::string_view PLAN_REQUEST_TYPE = "restorePlan";
inline constexpr std::string_view PLAN_REPORT_TYPE = "restoreReport";

struct PlanTab {
  std::string url;
  bool pinned = false;
  std::optional<TabGroup> group;
  bool operator==(const PlanTab&) const = default;
};

struct PlanWindow {
  std::vector<PlanTab> tabs;
  bool operator==(const PlanWindow&) const = default;
};

struct RestorePlan {
  std::vector<PlanWindow> windows;
  bool operator==(const RestorePlan&) const = default;
};

// What the restore page reports it did.
struct PlanReport {
  std::size_t windows = 0;
  std::size_t tabs = 0;
  std::size_t pinned = 0;
  std::size_t groups = 0;
  std::size_t failed_tabs = 0;
  std::size_t failed_pins = 0;
  std::size_t failed_groups = 0;
  bool operator==(const PlanReport&) const = default;
};

// "restore-plans" in the program's data folder (created when written to).
std::filesystem::path restore_plan_dir();

// Whether `id` has the form of a plan id: 32 lower-case hexadecimal digits.
[[nodiscard]] bool is_plan_id(std::string_view id);

// The plan's JSON body as the extension receives it; ValueError when it
// holds an address that is no http(s) address or passes the limits above.
std::string plan_body(const RestorePlan& plan);

// Writes `plan` under a new random id into `folder` (created, private) and
// returns the id; files of earlier plans older than twice PLAN_LIFETIME are
// removed first. ValueError as plan_body; OsError when it cannot be written.
std::string write_restore_plan(const RestorePlan& plan, const std::filesystem::path& folder,
                               Instant now = now_utc());

// The plan `id` as the host hands it out, once: absent for an id of another
// form, a plan that does not exist, was taken already, has expired or is
// damaged (the file is removed in each case). Tabs whose address is no
// http(s) address are dropped, windows left empty too.
[[nodiscard]] std::optional<RestorePlan> take_restore_plan(std::string_view id,
                                                           const std::filesystem::path& folder,
                                                           Instant now = now_utc());

// Stores the report on a plan that was taken and not reported on yet; false
// otherwise (nothing is written).
bool record_plan_report(std::string_view id, const PlanReport& report,
                        const std::filesystem::path& folder);

// Whether the plan `id` is still waiting to be taken.
[[nodiscard]] bool plan_waiting(std::string_view id, const std::filesystem::path& folder);
// Whether the plan `id` was taken (and not reported on yet).
[[nodiscard]] bool plan_taken(std::string_view id, const std::filesystem::path& folder);
// The report on plan `id` once it is there, removed as it is read.
[[nodiscard]] std::optional<PlanReport> take_plan_report(std::string_view id,
                                                         const std::filesystem::path& folder);
// Removes every file of plan `id` (a plan nobody took in time).
void discard_restore_plan(std::string_view id, const std::filesystem::path& folder);

// The native host's answer to a message of the restore page, or absent when
// `message` is none (then it is a snapshot). Requests: {"type":
// "restorePlan", "planId": id} gets {"status": "ok", "plan": {...}} or an
// error reply "no such restore plan"; {"type": "restoreReport", "planId": id,
// "windows": n, ...} gets {"status": "ok"} or "no such restore plan".
[[nodiscard]] std::optional<nlohmann::ordered_json> restore_message_reply(
    const nlohmann::json& message, const std::filesystem::path& folder, Instant now = now_utc());

}  // namespace tabfinch
