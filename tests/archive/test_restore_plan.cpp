// Restore plans: written under a random id, handed out once through the
// native host, expired after their lifetime, only http(s) addresses, and a
// report stored only for a plan that was taken.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include <nlohmann/json.hpp>

#include "archive/native_host_internal.h"
#include "archive/restore_plan.h"
#include "support/errors.h"
#include "support/files.h"
#include "testing/helpers.h"

namespace tabfinch {
namespace {

using json = nlohmann::json;
using test::TempFolder;
namespace fs = std::filesystem;

// 1'800'000'000 seconds after 1970, passed in as the clock so that the lifetime edges do not
// depend on when the test runs.
const Instant T0 = instant_from_micros(1'800'000'000'000'000);

// Two windows with four tabs: one pinned, two sharing group g1, one plain http. The counts
// reported in the host test, 2, 4, 1 and 1, are those of this plan.
RestorePlan two_windows() {
  RestorePlan plan;
  PlanWindow first;
  first.tabs.push_back({"https://a.example/1", true, std::nullopt});
  first.tabs.push_back({"https://a.example/2", false, TabGroup{"g1", "Work", "blue", true}});
  first.tabs.push_back({"http://a.example/3", false, TabGroup{"g1", "Work", "blue", true}});
  PlanWindow second;
  second.tabs.push_back({"https://b.example/", false, std::nullopt});
  plan.windows = {first, second};
  return plan;
}

// Puts the body's byte count in front of it as four bytes, lowest first, as native messaging does
// on a little-endian machine. A body of 300 bytes (0x12C) begins with 2C 01 00 00.
std::string frame(std::string_view body) {
  auto size = static_cast<std::uint32_t>(body.size());
  std::string out{static_cast<char>(size & 0xFF), static_cast<char>(size >> 8 & 0xFF),
                  static_cast<char>(size >> 16 & 0xFF), static_cast<char>(size >> 24 & 0xFF)};
  return out + std::string(body);
}

// Feeds the framed messages to the host loop in one go and splits its output back into replies, in
// order. The callback is where snapshots would go; a restore message arriving there fails the
// test.
std::vector<json> host_replies(const std::string& input, const fs::path& folder) {
  std::istringstream in(input);
  std::ostringstream out;
  EXPECT_EQ(run_host_loop(
                in, out,
                [](const json&) -> nlohmann::ordered_json {
                  ADD_FAILURE() << "a restore message reached the snapshot store";
                  return {};
                },
                folder),
            0);
  std::vector<json> list;
  const std::string bytes = out.str();
  std::size_t at = 0;
  while (at + 4 <= bytes.size()) {
    auto b = [&](std::size_t k) {
      // Goes through unsigned char because char may be signed: byte C8 would widen to FFFFFFC8 and
      // overwrite the higher bytes of the size.
      return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + k]));
    };
    std::uint32_t size = b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24;
    list.push_back(json::parse(bytes.substr(at + 4, size)));
    at += 4 + size;
  }
  return list;
}

TEST(RestorePlan, TakenOnceWithEverythingItHeld) {
  TempFolder temp;
  const std::string id = write_restore_plan(two_windows(), temp.path(), T0);
  EXPECT_TRUE(is_plan_id(id));
  EXPECT_TRUE(plan_waiting(id, temp.path()));
  EXPECT_EQ(take_restore_plan(id, temp.path(), T0 + std::chrono::minutes(4)), two_windows());
  EXPECT_FALSE(plan_waiting(id, temp.path()));
  EXPECT_TRUE(plan_taken(id, temp.path()));
  // Read once: a second request, even for the right id, gets nothing.
  EXPECT_EQ(take_restore_plan(id, temp.path(), T0), std::nullopt);
  // The marker left behind holds nothing of the plan.
  EXPECT_EQ(read_file(temp / (id + ".taken")), "");
}

TEST(RestorePlan, IdsAreRandomAndOtherIdsGetNothing) {
  TempFolder temp;
  const std::string a = write_restore_plan(two_windows(), temp.path(), T0);
  const std::string b = write_restore_plan(two_windows(), temp.path(), T0);
  EXPECT_NE(a, b);
  // In turn: the right form but never issued, one character short, one too long, a path leading
  // out of the folder, a last character of G, empty, and a wildcard.
  for (const std::string& other :
       {std::string(32, '0'), a.substr(0, 31), a + "0", std::string("../") + a,
        a.substr(0, 31) + "G", std::string(), std::string("*")}) {
    EXPECT_EQ(take_restore_plan(other, temp.path(), T0), std::nullopt) << other;
  }
  EXPECT_TRUE(plan_waiting(a, temp.path()));
  EXPECT_TRUE(plan_waiting(b, temp.path()));
}

TEST(RestorePlan, ExpiresAndIsRemoved) {
  TempFolder temp;
  const std::string late = write_restore_plan(two_windows(), temp.path(), T0);
  EXPECT_EQ(take_restore_plan(late, temp.path(), T0 + PLAN_LIFETIME + std::chrono::seconds(1)),
            std::nullopt);
  // The .taken marker is what a hand-out leaves behind, so an expired plan must not leave one.
  EXPECT_FALSE(fs::exists(temp / (late + ".json")));
  EXPECT_FALSE(fs::exists(temp / (late + ".taken")));
  // Written "in the future" (a clock set back): not taken either.
  const std::string early = write_restore_plan(two_windows(), temp.path(), T0);
  EXPECT_EQ(take_restore_plan(early, temp.path(), T0 - std::chrono::minutes(2)), std::nullopt);
}

TEST(RestorePlan, OnlyWebAddressesAreWritten) {
  TempFolder temp;
  // The address with a leading space is refused too: it is judged as given, not trimmed first.
  for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "chrome://settings",
                          " https://a.example/", "data:text/html,x", "ftp://a.example/"}) {
    RestorePlan plan;
    plan.windows.push_back({{{url, false, std::nullopt}}});
    EXPECT_THROW(write_restore_plan(plan, temp.path(), T0), ValueError) << url;
  }
  EXPECT_TRUE(fs::is_empty(temp.path()));
}

// Another program of the user may write into the data folder: what is taken
// is checked again, so that a planted plan cannot open anything but web pages.
TEST(RestorePlan, APlantedPlanGivesOnlyWebPages) {
  TempFolder temp;
  const std::string id(32, 'a');
  // Milliseconds since 1970, here 1'800'000'000'000, taken from T0 so that the plan is neither
  // expired nor from the future when it is read.
  const std::string written = std::to_string(micros_since_epoch(T0) / 1000);
  write_file(
      temp / (id + ".json"),
      R"({"written":)" + written +
          R"(,"windows":[{"tabs":[{"url":"file:///etc/passwd"},{"url":"javascript:x"},)"
          R"({"url":"https://ok.example/","pinned":"yes","group":{"id":"g","colour":"plaid",)"
          R"("title":7}}]},{"tabs":[{"url":"chrome://settings"}]},"x",{"tabs":{}}]})");
  // The first window loses its file: and javascript: tabs and keeps one. The second is left with
  // no tab and drops out, as do the string and the window whose tabs are not a list.
  std::optional<RestorePlan> plan = take_restore_plan(id, temp.path(), T0);
  ASSERT_TRUE(plan);
  ASSERT_EQ(plan->windows.size(), 1u);
  ASSERT_EQ(plan->windows[0].tabs.size(), 1u);
  const PlanTab& tab = plan->windows[0].tabs[0];
  EXPECT_EQ(tab.url, "https://ok.example/");
  // Values of the wrong type or an unknown colour cost neither the tab nor its group: "yes" reads
  // as not pinned, "plaid" and the number 7 as empty text.
  EXPECT_FALSE(tab.pinned);
  ASSERT_TRUE(tab.group);
  EXPECT_EQ(tab.group->colour, "");
  EXPECT_EQ(tab.group->title, "");
  // Not JSON at all: nothing, and the file is gone.
  write_file(temp / (std::string(32, 'b') + ".json"), "\xFF not json");
  EXPECT_EQ(take_restore_plan(std::string(32, 'b'), temp.path(), T0), std::nullopt);
  EXPECT_FALSE(fs::exists(temp / (std::string(32, 'b') + ".taken")));
}

TEST(RestorePlan, TooLargeForOneMessageIsRefused) {
  TempFolder temp;
  RestorePlan plan;
  PlanWindow window;
  // 400 addresses of 3018 characters are about 1.2 million bytes, more than the 1 MB a browser
  // accepts in one message from a native host. Their scheme is allowed, so size alone is the
  // reason for refusal.
  for (int i = 0; i < 400; ++i)
    window.tabs.push_back({"https://a.example/" + std::string(3000, 'x'), false, std::nullopt});
  plan.windows.push_back(window);
  EXPECT_THROW(write_restore_plan(plan, temp.path(), T0), ValueError);
}

TEST(RestorePlan, TheHostHandsOutThePlanAndTakesOneReport) {
  TempFolder temp;
  // Written without T0: the host loop is given no instant, so the plan has to be fresh by the real
  // clock.
  const std::string id = write_restore_plan(two_windows(), temp.path());
  const std::string request = R"({"type":"restorePlan","planId":")" + id + R"("})";
  const std::string report = R"({"type":"restoreReport","planId":")" + id +
                             R"(","windows":2,"tabs":4,"pinned":1,"groups":1,"failedGroups":0})";
  std::vector<json> replies =
      host_replies(frame(request) + frame(request) + frame(report) + frame(report), temp.path());
  ASSERT_EQ(replies.size(), 4u);
  EXPECT_EQ(replies[0]["status"], "ok");
  const json& windows = replies[0]["plan"]["windows"];
  ASSERT_EQ(windows.size(), 2u);
  // Compares the whole object: a tab outside any group has no group field at all.
  EXPECT_EQ(windows[0]["tabs"][0], json::parse(R"({"url":"https://a.example/1","pinned":true})"));
  EXPECT_EQ(windows[0]["tabs"][1]["group"],
            json::parse(R"({"id":"g1","title":"Work","colour":"blue","collapsed":true})"));
  EXPECT_FALSE(replies[0]["plan"].contains("written"));
  const json none = json::parse(R"({"status":"error","error":"no such restore plan"})");
  EXPECT_EQ(replies[1], none);
  EXPECT_EQ(replies[2], json::parse(R"({"status":"ok"})"));
  EXPECT_EQ(replies[3], none);
  std::optional<PlanReport> stored = take_plan_report(id, temp.path());
  ASSERT_TRUE(stored);
  // The first four values are the message's non-zero counts in order; counts it did not send are
  // 0.
  EXPECT_EQ(*stored, (PlanReport{2, 4, 1, 1, 0, 0, 0}));
  EXPECT_FALSE(take_plan_report(id, temp.path()));
}

TEST(RestorePlan, ReportsOnPlansNotTakenAreRefused) {
  TempFolder temp;
  const std::string id = write_restore_plan(two_windows(), temp.path());
  // A report on a plan still waiting, a request without an id, one with a number as id, and a
  // report whose id is a path all get the same error.
  std::vector<json> replies = host_replies(
      frame(R"({"type":"restoreReport","planId":")" + id + R"(","windows":2})") +
          frame(R"({"type":"restorePlan"})") + frame(R"({"type":"restorePlan","planId":7})") +
          frame(R"({"type":"restoreReport","planId":"../../x","windows":1})"),
      temp.path());
  ASSERT_EQ(replies.size(), 4u);
  for (const json& reply : replies) EXPECT_EQ(reply["error"], "no such restore plan");
  EXPECT_TRUE(plan_waiting(id, temp.path()));
  EXPECT_FALSE(take_plan_report(id, temp.path()));
}

}  // namespace
}  // namespace tabfinch
