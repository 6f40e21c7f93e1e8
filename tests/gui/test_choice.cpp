// The choice of records (Qt-free): what each operation leaves chosen in the
// view and outside it, and the count it keeps.
#include <gtest/gtest.h>

#include <functional>
#include <unordered_set>
#include <string>
#include <vector>

#include "gui/choice.h"

namespace tabfinch {
namespace {

using Keys = std::vector<std::string>;

std::string chosen_keys(const Choice& choice, const Keys& keys) {
  std::string out;
  for (const std::string& key : keys) out += choice.is_chosen(key) ? key : "-";
  return out;
}

TEST(Choice, OperationsTable) {
  struct Case {
    std::string name;
    Keys view;                                  // the view the operations act on
    std::function<void(Choice&)> operations;
    std::string chosen;                         // per key of `all`: the key when chosen, else -
    std::size_t chosen_in_view;
  };
  // The whole result is a b c d; some cases show a view of it.
  const Keys all = {"a", "b", "c", "d"};
  const Case cases[] = {
      {"a new result is all chosen", all, [](Choice&) {}, "abcd", 4},
      {"toggle leaves one out", all, [](Choice& c) { c.toggle("b"); }, "a-cd", 3},
      {"toggle twice takes it back", all, [](Choice& c) { c.toggle("b"); c.toggle("b"); }, "abcd", 4},
      {"select none", all, [](Choice& c) { c.select_none(); }, "----", 0},
      {"select none then all", all, [](Choice& c) { c.select_none(); c.select_all(true); }, "abcd", 4},
      {"invert", all, [](Choice& c) { c.toggle("a"); c.invert(); }, "a---", 1},
      {"invert twice", all, [](Choice& c) { c.toggle("a"); c.invert(); c.invert(); }, "-bcd", 3},
      // A view of a and c: operations leave the hidden b and d alone.
      {"select none in a view", {"a", "c"}, [](Choice& c) { c.select_none(); }, "-b-d", 0},
      {"invert in a view", {"a", "c"}, [](Choice& c) { c.toggle("a"); c.invert(); }, "ab-d", 1},
      {"select all in a view", {"a", "c"},
       [](Choice& c) { c.select_none(); c.toggle("b"); c.select_all(false); }, "a-cd", 2},
      // Visits in one second share a key: it counts as often as it is shown,
      // and flips once.
      {"a key shown twice", {"a", "a", "c"}, [](Choice& c) { c.toggle("a"); }, "-bcd", 1},
      {"a key shown twice inverted", {"a", "a", "c"}, [](Choice& c) { c.invert(); }, "-b-d", 0},
      {"a key shown twice chosen again", {"a", "a", "c"},
       [](Choice& c) { c.select_none(); c.toggle("a"); }, "ab-d", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Choice choice;
    choice.start(c.view);
    c.operations(choice);
    EXPECT_EQ(chosen_keys(choice, all), c.chosen);
    EXPECT_EQ(choice.chosen_in_view(), c.chosen_in_view);
  }
}

TEST(Choice, AnotherViewKeepsEveryKeysChoiceAndRecounts) {
  Choice choice;
  choice.start({"a", "b", "c", "d"});
  choice.toggle("b");
  choice.show({"a", "c"});  // b hidden: its choice stays
  EXPECT_EQ(choice.chosen_in_view(), 2u);
  choice.select_none();
  choice.show({"a", "b", "c", "d"});
  EXPECT_EQ(chosen_keys(choice, {"a", "b", "c", "d"}), "---d");
  EXPECT_EQ(choice.chosen_in_view(), 1u);
  // A new result starts all chosen again.
  choice.start({"a", "b"});
  EXPECT_EQ(chosen_keys(choice, {"a", "b", "c", "d"}), "abcd");
  EXPECT_EQ(choice.chosen_in_view(), 2u);
}

TEST(Choice, ReleasedKeysLeaveAnEmptyChoice) {
  Choice choice;
  choice.start({"a", "b"});
  choice.toggle("a");
  Keys keys;
  std::unordered_set<std::string> excluded;
  choice.release_into(keys, excluded);
  EXPECT_EQ(keys, (Keys{"a", "b"}));
  EXPECT_EQ(excluded.count("a"), 1u);
  EXPECT_TRUE(choice.view_keys().empty());
  EXPECT_EQ(choice.chosen_in_view(), 0u);
  EXPECT_TRUE(choice.is_chosen("a"));
}

}  // namespace
}  // namespace tabfinch
