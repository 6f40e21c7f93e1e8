// Process trees: a started program with everything it starts in turn (its own
// process group here), ended as a whole, and the debugging pipe on its
// descriptors 3 and 4.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "chrome/process_tree.h"
#include "testing/process_list.h"
#include "support/errors.h"

namespace tabfinch {
namespace {

using test::eventually;
using test::live_processes_in_group;

TEST(ProcessTree, EndingItEndsTheGrandchildrenToo) {
  // The first process starts a second one in the background that outlives it.
  std::unique_ptr<ProcessTree> tree =
      start_process_tree({"/bin/sh", "-c", "sleep 300 & sleep 300; exit 0"});
  const std::int64_t group = tree->process_id();
  ASSERT_TRUE(
      eventually([&] { return live_processes_in_group(group) >= 3; }, std::chrono::seconds(10)));
  EXPECT_TRUE(tree->running());
  tree->end();
  EXPECT_EQ(live_processes_in_group(group), 0);
  EXPECT_FALSE(tree->running());
}

TEST(ProcessTree, PipeCarriesBothWaysOnDescriptorsThreeAndFour) {
  // Reads one line from descriptor 3 and writes it back, upper-cased, on 4.
  std::unique_ptr<ProcessTree> tree = start_process_tree(
      {"/bin/sh", "-c", "read line <&3; printf '%s\\0' \"$line\" | tr a-z A-Z >&4"}, true);
  ASSERT_TRUE(tree->write_pipe("hello pipe\n"));
  std::string got;
  char buffer[64];
  while (got.find('\0') == std::string::npos) {
    std::size_t n = tree->read_pipe(buffer, sizeof(buffer));
    if (n == 0) break;
    got.append(buffer, n);
  }
  EXPECT_EQ(got, std::string("HELLO PIPE\0", 11));
  // The program has ended: the pipe reports its end, and writing fails
  // instead of raising SIGPIPE.
  EXPECT_EQ(tree->read_pipe(buffer, sizeof(buffer)), 0u);
  EXPECT_TRUE(eventually([&] { return !tree->write_pipe("more\n"); }, std::chrono::seconds(10)));
  tree->end();
}

TEST(ProcessTree, ProgramThatCannotStart) {
  EXPECT_THROW(start_process_tree({"/nonexistent/program"}, true), OsError);
  EXPECT_THROW(start_process_tree({}), ValueError);
}

}  // namespace
}  // namespace tabfinch
