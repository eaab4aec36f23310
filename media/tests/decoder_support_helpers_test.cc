#include <gtest/gtest.h>

#include <vector>

#include "base/system/sys_info.h"
#include "media/base/demuxer_support.h"
#include "media/frames/decoded_frame_queue.h"
#include "media/frames/video_pixel_format.h"

namespace media {
namespace {

VideoFrameRef SmallFrame(int64_t timestamp) {
  return CreateVideoFrame(kPixelFormatI420, {4, 4}, {0, 0, 4, 4}, {4, 4}, timestamp);
}

TEST(DecodedFrameQueueTest, ShutDownReleasesEveryQueuedFrameOnce) {
  std::vector<VideoFrameRef> frames;
  for (int i = 0; i < 6; ++i) frames.push_back(SmallFrame(i));

  base::RefPtr<DecodedFrameQueue> queue = DecodedFrameQueue::Create();
  base::RefPtr<DecodedFrameQueue> consumer = queue;  // the other side's reference
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(queue->Push(i, frames[i]));
  // Take from the front and add at the back, so the live range no longer starts at the storage.
  auto first = queue->TakeFront();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->first, 0u);
  first.reset();
  for (int i = 4; i < 6; ++i) ASSERT_TRUE(queue->Push(i, frames[i]));
  EXPECT_EQ(queue->size(), 5u);
  for (int i = 1; i < 6; ++i) EXPECT_FALSE(frames[i]->HasOneRef()) << i;
  EXPECT_TRUE(frames[0]->HasOneRef());

  ShutDownDecodedFrameQueue(queue);
  EXPECT_FALSE(queue);
  for (const auto& frame : frames) EXPECT_TRUE(frame->HasOneRef());

  // The consumer's reference still works: nothing to take, nothing kept.
  EXPECT_TRUE(consumer->is_shut_down());
  EXPECT_FALSE(consumer->TakeFront());
  EXPECT_FALSE(consumer->Push(9, frames[0]));
  EXPECT_TRUE(frames[0]->HasOneRef());
  EXPECT_TRUE(consumer->HasOneRef());
}

TEST(DemuxerSupportTest, MemoryLimitFollowsTheLowEndDeviceQuery) {
  base::SetLowEndDeviceForTesting(false);
  EXPECT_EQ(GetDemuxerMemoryLimit(), 169869312);
  base::SetLowEndDeviceForTesting(true);
  EXPECT_EQ(GetDemuxerMemoryLimit(), 33554432);
  base::SetLowEndDeviceForTesting(std::nullopt);
  EXPECT_FALSE(IsPlatformMediaFeatureEnabled());
}

}  // namespace
}  // namespace media
