// The bounded JSON readers shared by the native host and the session reader.
#include <gtest/gtest.h>

#include <string>

#include "support/json.h"

namespace tabfinch {
namespace {

// True needs a complete JSON text whose outermost value is an object holding the member as a
// string. A member of the same name deeper down doesn't count, and among duplicates the last one
// decides.
TEST(JsonMemberIsString, LooksAtTheOutermostObjectOnly) {
  struct Case {
    std::string text;
    bool expected;
  };
  const Case cases[] = {
      {R"({"panelId":"WEBPANEL_1"})", true},
      {R"({"a":{"panelId":7},"panelId":"x"})", true},
      {R"({"panelId":"x","panelId":7})", false},  // the last one counts
      {R"({"panelId":7,"panelId":"x"})", true},
      {R"({"panelId":{"panelId":"x"}})", false},
      {R"({"a":{"panelId":"x"}})", false},
      {R"({"panelId":["x"]})", false},
      {R"(["panelId","x"])", false},
      {R"("panelId")", false},
      {R"({"panelId":"x"} trailing)", false},
      {R"({"panelId":"x")", false},
      {"", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(json_member_is_string(c.text, "panelId", 64), c.expected) << c.text;
}

TEST(JsonMemberIsString, RefusesNestingBeyondItsLimit) {
  // The object is level one and the brackets add levels - 1, so nested(64) sits exactly on the
  // limit of 64 and nested(65) is the first text beyond it.
  auto nested = [](int levels) {
    return "{\"panelId\":\"x\",\"deep\":" + std::string(levels - 1, '[') +
           std::string(levels - 1, ']') + "}";
  };
  EXPECT_TRUE(json_member_is_string(nested(64), "panelId", 64));
  EXPECT_FALSE(json_member_is_string(nested(65), "panelId", 64));
  EXPECT_FALSE(json_member_is_string(std::string(100000, '['), "panelId", 64));
}

TEST(ParseJsonBounded, BuildsTheValueWithinItsDepth) {
  // Object, array and inner object make three levels, exactly the depth allowed. The second "a"
  // replaces the first, so only the 2 is left to compare.
  nlohmann::json value = parse_json_bounded(R"({"a":[1,{"b":null}],"a":2})", 3);
  EXPECT_EQ(value, nlohmann::json::parse(R"({"a":2})"));
  EXPECT_NO_THROW(parse_json_bounded(std::string(3, '[') + std::string(3, ']'), 3));
  EXPECT_THROW(parse_json_bounded(std::string(4, '[') + std::string(4, ']'), 3), JsonTooDeep);
  EXPECT_THROW(parse_json_bounded("{\"a\":", 3), nlohmann::json::exception);
}

}  // namespace
}  // namespace tabfinch
