// Tokens drawn from the per-thread store: all different, also across a store refill, and a
// forked child never hands out the bytes its parent's store still holds.
#include "base/buffered_random.h"

#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <utility>

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(BufferedRandomTest, TokensDifferAcrossRefillsAndForks) {
  std::set<std::pair<uint64_t, uint64_t>> seen;
  for (int i = 0; i < 200; ++i) {  // several refills of the store
    const RandomToken token = BufferedRandomToken();
    EXPECT_FALSE(token.is_empty());
    EXPECT_TRUE(seen.emplace(token.high, token.low).second);
  }
  // The parent's next token, and the child's, drawn after the fork from what was left.
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const RandomToken token = BufferedRandomToken();
    const bool written = ::write(pipe_fds[1], &token, sizeof(token)) == sizeof(token);
    ::_exit(written ? 0 : 1);
  }
  ::close(pipe_fds[1]);
  const RandomToken parent = BufferedRandomToken();
  RandomToken from_child;
  EXPECT_EQ(::read(pipe_fds[0], &from_child, sizeof(from_child)), static_cast<ssize_t>(sizeof(from_child)));
  ::close(pipe_fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_FALSE(from_child.is_empty());
  EXPECT_NE(parent, from_child);
  EXPECT_FALSE(seen.contains({from_child.high, from_child.low}));
}

}  // namespace
}  // namespace base
