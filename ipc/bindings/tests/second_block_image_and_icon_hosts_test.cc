// The icon list, bitmap request and image list hosts and their values.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ipc/bindings/second_block/bindings.h"
#include "ipc/bindings/second_block/image_and_icon_values.h"
#include "ipc/bindings/second_block/request_description_wire.h"
#include "ipc/bindings/tests/second_block_host_checks.h"

namespace ipc::bindings {
namespace {

// The host tests serialize a request, inspect or overwrite words of its payload, and pass it
// through the validator and the stub to a small recording host. The host moves the arguments into
// its fields and runs the callback, and the test compares those fields with what was sent. Several
// fields start with values the test does not expect, so a call that never arrived cannot pass for
// a success. Offsets count from kPayload, whose first 8 bytes are the struct header, so the first
// field sits at +8. One further test checks the limit on an icon's type text without a message.
constexpr uint64_t kPayload = testing::kHostPayload;
using testing::ExpectRefused;
using testing::Follow;
using testing::WireGet;
using testing::WirePut;

// The width doubles as a marker that the image list test reads back; the height is always 2. A
// failed allocation is recorded with EXPECT, because ASSERT cannot be used in a function that
// returns a value.
graphics::Bitmap SmallBitmap(int32_t width) {
  graphics::Bitmap bitmap;
  EXPECT_TRUE(graphics::TryAllocNative32BitmapPixels(&bitmap, width, 2, true));
  return bitmap;
}

class IconHost : public IconListHostDefaults {
 public:
  void UpdateIcons(int64_t, std::string, RequestDescriptionList requests, OwnedIconListRecord icons, FrameBitmap,
                   std::optional<int64_t> stamp, UpdateIconsCallback callback) override {
    // The lists are moved into the host so that they outlive the call and can be checked once the
    // stub has returned.
    this->requests = std::move(requests), this->icons = std::move(icons), this->stamp = stamp;
    std::move(callback).Run();
  }
  RequestDescriptionList requests;
  OwnedIconListRecord icons;
  // Starts at 99, which is never sent, so the first round can only find nullopt here if the call
  // stored it.
  std::optional<int64_t> stamp = 99;
};

TEST(IconListHostTest, TheOptionalValueAndNullDescriptionsArriveAsSent) {
  testing::EnsureTestSetUp();
  IconHost host;
  IconListHostStub stub(&host);
  // The absent value goes first, then -1, a present value that must not be mistaken for "none".
  // The host is shared by both rounds, so the second must also replace what the first one stored.
  for (const std::optional<int64_t>& stamp : {std::optional<int64_t>(), std::optional<int64_t>(-1)}) {
    RequestDescriptionList requests;
    requests.push_back(std::make_unique<RequestDescription>());
    requests[0]->method = "GET";
    // A null element between valid data must keep its place in the list: the host has to see two
    // entries, the second one null, not a list of one.
    requests.push_back(nullptr);
    auto icons = std::make_unique<IconListRecord>();
    icons->icons.resize(1);
    icons->icons[0].source = "https://a.example/i.png";
    icons->text = "set";
    Message m(kIconListHost_UpdateIconsId, kMessageExpectsResponse);
    SerializeIconListHost_UpdateIcons_Params(&m, 1, "n", requests, icons, SmallBitmap(2), stamp);
    // The optional value travels behind a pointer at +48: a zero word means absent, anything else
    // present.
    EXPECT_EQ(WireGet<uint64_t>(m, kPayload + 48) == 0, !stamp.has_value());
    ASSERT_TRUE(IconListHostMessageValidator(&m));
    testing::RawReplyPipe pipe;
    ASSERT_TRUE(stub.AcceptWithResponder(&m, pipe.MakeResponder(IconListHostInfo())));
    EXPECT_EQ(host.stamp, stamp);
    ASSERT_EQ(host.requests.size(), 2u);
    ASSERT_NE(host.requests[0], nullptr);
    EXPECT_EQ(host.requests[0]->method, "GET");
    EXPECT_EQ(host.requests[1], nullptr);
    ASSERT_NE(host.icons, nullptr);
    ASSERT_EQ(host.icons->icons.size(), 1u);
    EXPECT_EQ(host.icons->icons[0].source, "https://a.example/i.png");
    EXPECT_EQ(host.icons->text, "set");
  }

  // An unreadable name refuses ordinal 0.
  RequestDescriptionList none;
  auto icons = std::make_unique<IconListRecord>();
  Message bad(kIconListHost_UpdateIconsId, kMessageExpectsResponse);
  SerializeIconListHost_UpdateIcons_Params(&bad, 1, "n", none, icons, SmallBitmap(1), std::nullopt);
  // The name's pointer is at +16, after the header and the 8-byte first argument. The new offset
  // leads far beyond the end of this small message. The validator is not called here, so the
  // refusal has to come from the stub's own reading.
  WirePut<uint64_t>(bad, kPayload + 16, 0x7ffff000);
  testing::RawReplyPipe pipe;
  ExpectRefused([&] { return stub.AcceptWithResponder(&bad, pipe.MakeResponder(IconListHostInfo())); },
                kIconListHostName, 0);
}

TEST(IconListHostTest, ALongTypeTextIsViewedAsItsFirst4096Units) {
  render_common::IconResourceRecord icon;
  icon.type = std::u16string(5000, u'a');
  EXPECT_EQ(IconResourceTypeView(icon).size(), 4096u);
  // 4095 units plus a surrogate pair make 4097. A cut at 4096 would keep only the first half of
  // the pair, so the view ends one unit earlier, at 4095.
  icon.type = std::u16string(4095, u'a') + u"\xD83D\xDE00";  // a pair across the limit stays whole
  EXPECT_EQ(IconResourceTypeView(icon), std::u16string(4095, u'a'));
  // A text below the limit is viewed unchanged.
  icon.type = u"image/png";
  EXPECT_EQ(IconResourceTypeView(icon), u"image/png");
}

class BitmapHost : public BitmapRequestHostDefaults {
 public:
  void RequestBitmap(OwnedRequestDescription description, FlagTripleValue flags, bool scaled,
                     RequestBitmapCallback callback) override {
    this->description = std::move(description), this->flags = flags, this->scaled = scaled, ++calls;
    std::move(callback).Run();
  }
  // Starts as a real object, so finding nullptr after the call shows that the null was delivered
  // and not just left over.
  OwnedRequestDescription description = std::make_unique<RequestDescription>();
  FlagTripleValue flags;
  bool scaled = false;
  int calls = 0;
};

TEST(BitmapRequestHostTest, ANullDescriptionStillReachesTheImplementation) {
  testing::EnsureTestSetUp();
  BitmapHost host;
  BitmapRequestHostStub stub(&host);
  OwnedRequestDescription none;
  FlagTripleValue flags{true, false, true, 12};
  Message m(kBitmapRequestHost_RequestBitmapId, kMessageExpectsResponse);
  SerializeBitmapRequestHost_RequestBitmap_Params(&m, none, flags, true);
  // A null description is written as a zero pointer in the first field, and the validator accepts
  // it.
  EXPECT_EQ(WireGet<uint64_t>(m, kPayload + 8), 0u);
  ASSERT_TRUE(BitmapRequestHostMessageValidator(&m));
  testing::RawReplyPipe pipe;
  ASSERT_TRUE(stub.AcceptWithResponder(&m, pipe.MakeResponder(BitmapRequestHostInfo())));
  EXPECT_EQ(host.calls, 1);
  EXPECT_EQ(host.description, nullptr);
  EXPECT_EQ(host.flags, flags);
  EXPECT_TRUE(host.scaled);
}

class ImageHost : public ImageListHostDefaults {
 public:
  void SetImages(uint64_t, OwnedImageDescriptionList description, BitmapList images, FrameUrl url,
                 SetImagesCallback callback) override {
    this->description = std::move(description), this->images = std::move(images), this->url = url;
    std::move(callback).Run();
  }
  OwnedImageDescriptionList description;
  BitmapList images;
  // Starts as a valid URL, so the later check for an invalid one proves that the call replaced it.
  FrameUrl url = FrameUrl::Parse("https://before.example/");
};

TEST(ImageListHostTest, ANullImageIsAnEmptyBitmapAndANullUrlTheEmptyUrl) {
  testing::EnsureTestSetUp();
  ImageHost host;
  ImageListHostStub stub(&host);
  auto description = std::make_unique<ImageDescriptionList>();
  description->first = "f";
  description->value = -3;
  // Each entry lacks a different one of its two optional texts, so mixing them up would break the
  // comparison with the sent copy.
  description->entries = {{"e", "one", std::nullopt}, {"g", std::nullopt, "two"}};
  description->last = "l";
  // The copy is taken before serializing, so the comparison does not depend on what happens to the
  // original.
  const ImageDescriptionList sent = *description;
  // Three different widths show which image landed where: 3, 0, 5 afterwards means that the null
  // affected its own slot alone.
  BitmapList images{SmallBitmap(3), SmallBitmap(4), SmallBitmap(5)};
  Message m(kImageListHost_SetImagesId, kMessageExpectsResponse);
  SerializeImageListHost_SetImages_Params(&m, 1, description, images, FrameUrl());
  // The null is patched in after writing. The image array is found through the pointer at +24;
  // skipping its 8-byte header and the first 8-byte pointer gives the second element.
  WirePut<uint64_t>(m, Follow(m, kPayload + 24) + 8 + 8, 0);  // the second image pointer
  // The default FrameUrl is written as a null pointer, which the host must receive as an invalid
  // URL.
  EXPECT_EQ(WireGet<uint64_t>(m, kPayload + 32), 0u);
  ASSERT_TRUE(ImageListHostMessageValidator(&m));
  testing::RawReplyPipe pipe;
  ASSERT_TRUE(stub.AcceptWithResponder(&m, pipe.MakeResponder(ImageListHostInfo())));
  EXPECT_FALSE(host.url.is_valid());
  ASSERT_NE(host.description, nullptr);
  EXPECT_EQ(*host.description, sent);
  ASSERT_EQ(host.images.size(), 3u);
  EXPECT_EQ(host.images[0].info().width, 3);
  EXPECT_EQ(host.images[1].info().width, 0);
  EXPECT_EQ(host.images[2].info().width, 5);

  // The methods without fields that can fail always reach the implementation.
  for (uint32_t id : {kImageListHost_SelectListId, kImageListHost_RemoveId}) {
    Message plain = testing::HostRequest(id, 16, kMessageExpectsResponse);
    // Each request gets its own reply pipe, so an answer to one cannot be taken for an answer to
    // the other.
    testing::RawReplyPipe plain_pipe;
    EXPECT_TRUE(stub.AcceptWithResponder(&plain, plain_pipe.MakeResponder(ImageListHostInfo()))) << id;
  }
}

}  // namespace
}  // namespace ipc::bindings
