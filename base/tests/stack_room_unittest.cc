#include "base/threading/stack_room.h"

#include <pthread.h>

#include <cstddef>

#include "gtest/gtest.h"

namespace base {
namespace {

// Recurses `levels` times with a frame of about 1 KiB and returns the room left at the bottom.
__attribute__((noinline)) size_t RoomAfter(int levels) {
  volatile char frame[1024];
  frame[0] = static_cast<char>(levels);
  if (levels == 0) return StackRoomLeft();
  const size_t room = RoomAfter(levels - 1);
  frame[1] = frame[0];
  return room;
}

struct ThreadRoom {
  size_t at_start = 0;
  size_t deeper = 0;
};

void* MeasureOnThread(void* out) {
  auto* room = static_cast<ThreadRoom*>(out);
  room->at_start = StackRoomLeft();
  room->deeper = RoomAfter(64);
  return nullptr;
}

// A thread of 1 MiB has less than that left (its thread-local storage sits at the top of the same
// mapping; the thread sanitizer's is large), and the room shrinks by at least what the frames below
// took; the main thread has room to spare.
TEST(StackRoomTest, TellsWhatIsLeftOfTheThreadsOwnStack) {
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, 1024 * 1024), 0);
  ThreadRoom room;
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attr, &MeasureOnThread, &room), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  EXPECT_LT(room.at_start, size_t{1024 * 1024});
  EXPECT_GT(room.at_start, size_t{128 * 1024});
  EXPECT_LE(room.deeper + 64 * 1024, room.at_start);

  EXPECT_GT(StackRoomLeft(), size_t{1024 * 1024});
  EXPECT_LT(RoomAfter(16), StackRoomLeft());
}

}  // namespace
}  // namespace base
