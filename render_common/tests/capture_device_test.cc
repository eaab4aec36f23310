/*
 * Checks that copying a capture device description duplicates the details it owns through a
 * pointer, and that a cloned origin record outlives its source.
 */
#include "render_common/capture_device.h"

#include <gtest/gtest.h>

namespace render_common {
namespace {

TEST(CaptureDeviceTest, CopiesOwnTheirDetailsAndClonesAreIndependent) {
  CaptureDeviceDescription device;
  device.id = "camera-1";
  device.name = "Camera";
  // Copying must also cope with a null details pointer, which stays null in the copy.
  CaptureDeviceDescription plain = device;  // no details, no optional ids
  EXPECT_EQ(plain.display_media_details, nullptr);
  EXPECT_FALSE(plain.group_id.has_value());

  device.group_id = "g";
  device.display_media_details = std::make_unique<DisplayMediaDetails>(DisplayMediaDetails{2, true, 1});
  CaptureDeviceDescription copy = device;
  ASSERT_NE(copy.display_media_details, nullptr);
  EXPECT_NE(copy.display_media_details.get(), device.display_media_details.get());
  // Frees the original's details first, so the next check reads memory that only the copy owns.
  device.display_media_details.reset();
  EXPECT_EQ(copy.display_media_details->surface_kind, 2);
  EXPECT_EQ(copy.group_id, "g");

  auto source = std::make_unique<NamedOriginRecord>(NamedOriginRecord{"https://a.test", u"name"});
  std::unique_ptr<NamedOriginRecord> clone = CloneNamedOriginRecord(*source);
  source.reset();
  EXPECT_EQ(clone->origin, "https://a.test");
  EXPECT_EQ(clone->text, u"name");
}

}  // namespace
}  // namespace render_common
