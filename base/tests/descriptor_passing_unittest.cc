// A message with a descriptor over a real socket pair: the receiver gets the same file, kept from
// its children; bytes alone, a message longer than the room, more descriptors than one and a
// closed peer each read as they are.
#include "base/files/descriptor_passing.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace base {
namespace {

class DescriptorPassingTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends_), 0); }
  void TearDown() override {
    for (int end : ends_)
      if (end >= 0) ::close(end);
  }
  static bool SameFile(int a, int b) {
    struct stat x {}, y {};
    return ::fstat(a, &x) == 0 && ::fstat(b, &y) == 0 && x.st_dev == y.st_dev && x.st_ino == y.st_ino;
  }
  int ends_[2] = {-1, -1};
};

TEST_F(DescriptorPassingTest, TheReceiverGetsTheSameFileCloseOnExec) {
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  ASSERT_EQ(SendWithDescriptor(ends_[0], "hello", 5, pipe_ends[1]), 5);
  char room[16] = {};
  ReceivedMessage got = ReceiveWithDescriptor(ends_[1], room, sizeof(room));
  EXPECT_EQ(got.size, 5);
  EXPECT_EQ(std::string(room, 5), "hello");
  ASSERT_GE(got.fd, 0);
  EXPECT_NE(got.fd, pipe_ends[1]);
  EXPECT_TRUE(SameFile(got.fd, pipe_ends[1]));
  EXPECT_NE(::fcntl(got.fd, F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_FALSE(got.truncated);
  EXPECT_FALSE(got.descriptors_truncated);
  // What goes in through the received end comes out of the pipe.
  ASSERT_EQ(::write(got.fd, "x", 1), 1);
  char out = 0;
  EXPECT_EQ(::read(pipe_ends[0], &out, 1), 1);
  EXPECT_EQ(out, 'x');
  ::close(got.fd);
  ::close(pipe_ends[0]);
  ::close(pipe_ends[1]);
}

TEST_F(DescriptorPassingTest, BytesAloneALongMessageAndAClosedPeer) {
  ASSERT_EQ(SendWithDescriptor(ends_[0], "ab", 2, -1), 2);
  ASSERT_EQ(SendWithDescriptor(ends_[0], "longer than the room", 20, -1), 20);
  char room[4] = {};
  ReceivedMessage alone = ReceiveWithDescriptor(ends_[1], room, sizeof(room));
  EXPECT_EQ(alone.size, 2);
  EXPECT_EQ(alone.fd, -1);
  EXPECT_FALSE(alone.truncated);
  ReceivedMessage cut = ReceiveWithDescriptor(ends_[1], room, sizeof(room));
  EXPECT_EQ(cut.size, 4);
  EXPECT_TRUE(cut.truncated);

  // Nothing waiting, without waiting: EAGAIN.
  ReceivedMessage none = ReceiveWithDescriptor(ends_[1], room, sizeof(room), MSG_DONTWAIT);
  EXPECT_EQ(none.size, -1);
  EXPECT_EQ(errno, EAGAIN);

  ::close(ends_[0]);
  ends_[0] = -1;
  EXPECT_EQ(ReceiveWithDescriptor(ends_[1], room, sizeof(room)).size, 0);
  // Sending to a peer gone is an error, not a signal that ends the process.
  EXPECT_EQ(SendWithDescriptor(ends_[1], "x", 1, -1), -1);
  EXPECT_EQ(errno, EPIPE);
}

// A sender of two descriptors: the first is kept, the second closed here, and the message says so.
TEST_F(DescriptorPassingTest, MoreThanOneDescriptorKeepsTheFirst) {
  int first = ::open("/dev/null", O_RDONLY | O_CLOEXEC), second = ::open("/", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  char byte = 'h';
  iovec io{&byte, 1};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 2)] = {};
  msghdr header{};
  header.msg_iov = &io;
  header.msg_iovlen = 1;
  header.msg_control = control;
  header.msg_controllen = sizeof(control);
  cmsghdr* entry = CMSG_FIRSTHDR(&header);
  entry->cmsg_level = SOL_SOCKET;
  entry->cmsg_type = SCM_RIGHTS;
  entry->cmsg_len = CMSG_LEN(sizeof(int) * 2);
  const int both[2] = {first, second};
  std::memcpy(CMSG_DATA(entry), both, sizeof(both));
  ASSERT_EQ(::sendmsg(ends_[0], &header, MSG_NOSIGNAL), 1);

  const int next_free = ::dup(0);
  ::close(next_free);
  char room = 0;
  ReceivedMessage got = ReceiveWithDescriptor(ends_[1], &room, 1);
  EXPECT_EQ(got.size, 1);
  ASSERT_GE(got.fd, 0);
  EXPECT_TRUE(SameFile(got.fd, first));
  EXPECT_TRUE(got.descriptors_truncated);
  // Both came in at the lowest free numbers, the second closed at once: the number after the
  // first is free.
  EXPECT_EQ(got.fd, next_free);
  const int probe = ::dup(0);
  EXPECT_EQ(probe, next_free + 1);
  ::close(probe);
  ::close(got.fd);
  ::close(first);
  ::close(second);
}

}  // namespace
}  // namespace base
