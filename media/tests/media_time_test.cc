#include "media/base/media_time.h"

#include <gtest/gtest.h>

namespace media {
namespace {
TEST(MediaTimeTest, Placeholder) { EXPECT_TRUE(MediaTime::NoTime().is_no_time()); }
}  // namespace
}  // namespace media
