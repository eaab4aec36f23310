// The filters of a page's navigator.usb request as the browser reads them from the renderer: every
// member kept, and lists a renderer could not have written refused.
#include "engine/browser/usb_requests.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "engine/common/frame_messages.h"

namespace engine {
namespace {

// The value travels even when `has` is false, so a test can pair an absent flag with a nonzero
// value.
struct Member {
  bool has;
  uint32_t value;
};

PayloadWriter Filters(uint32_t count, const std::function<void(PayloadWriter&)>& each) {
  PayloadWriter payload;
  payload.U32(count);
  for (uint32_t i = 0; i < count; ++i) each(payload);
  return payload;
}

void Filter(PayloadWriter& payload, Member vendor, Member product, Member class_code, Member subclass, Member protocol,
            bool has_serial = false, const std::string& serial = std::string()) {
  // The order is the one the reader expects: flag then value for each of the five numbers, then
  // flag and text for the serial number.
  for (const Member& m : {vendor, product, class_code, subclass, protocol}) payload.Bool(m.has).U32(m.value);
  payload.Bool(has_serial).String(serial);
}

TEST(UsbRequestsTest, FiltersAreReadWhole) {
  // Both entries are alike. Reaching AtEnd after the second shows that the first took exactly its
  // own bytes, the values of absent members included.
  PayloadWriter payload = Filters(2, [](PayloadWriter& p) {
    Filter(p, {true, 0x046d}, {false, 7}, {true, 3}, {true, 1}, {false, 0}, true, "KB-1");
  });
  PayloadReader reader(payload.bytes());
  std::vector<UsbDeviceFilter> filters;
  ASSERT_TRUE(ReadUsbDeviceFilters(&reader, &filters));
  EXPECT_TRUE(reader.AtEnd());
  ASSERT_EQ(filters.size(), 2u);
  EXPECT_EQ(filters[0].vendor_id, 0x046d);
  EXPECT_FALSE(filters[0].product_id) << "an absent member stays absent whatever its value";
  EXPECT_EQ(filters[0].class_code, 3);
  EXPECT_EQ(filters[0].subclass_code, 1);
  EXPECT_FALSE(filters[0].protocol_code);
  EXPECT_EQ(filters[0].serial_number, u"KB-1");
}

TEST(UsbRequestsTest, MalformedListsAreRefused) {
  const Member none{false, 0};
  // Builds a list of one filter, wrong only in the arguments given; the serial number is marked
  // present only when its length is above 0.
  auto one = [](Member vendor, Member class_code, Member protocol, size_t serial_length = 0) {
    return Filters(1, [&](PayloadWriter& p) {
      Filter(p, vendor, {false, 0}, class_code, {false, 0}, protocol, serial_length > 0,
             std::string(serial_length, 'x'));
    });
  };
  // Announces one filter but ends after the vendor id, so the reader runs out of bytes inside it.
  PayloadWriter cut;
  cut.U32(1).Bool(true).U32(1);
  // The number limits are passed narrowly: 0x10000 is one above 0xffff and 0x100 one above 0xff,
  // and both would become 0 if cut to their field's width before the check.
  const struct {
    const char* what;
    PayloadWriter payload;
  } kCases[] = {
      {"too many filters",
       Filters(kMaxDeviceFilters + 1, [&](PayloadWriter& p) { Filter(p, none, none, none, none, none); })},
      {"a vendor id past 16 bits", one({true, 0x10000}, none, none)},
      {"a class code past 8 bits", one(none, {true, 0x100}, none)},
      {"a protocol code past 8 bits", one(none, none, {true, 0x1ff})},
      {"a long serial number", one(none, none, none, kMaxUsbSerialFilterLength + 1)},
      {"a cut filter", std::move(cut)},
  };
  for (const auto& c : kCases) {
    PayloadReader reader(c.payload.bytes());
    std::vector<UsbDeviceFilter> filters;
    EXPECT_FALSE(ReadUsbDeviceFilters(&reader, &filters)) << c.what;
  }
}

}  // namespace
}  // namespace engine
