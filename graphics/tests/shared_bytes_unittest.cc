// The shared byte containers: the shared empty instances, payloads after the header, release
// callbacks, byte-string tables in one allocation, and glyph descriptors inline or on the heap.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "graphics/core/shared_bytes.h"

namespace graphics {
namespace {

TEST(SharedBytesTest, SizeZeroIsTheSharedEmptyInstance) {
  RefPtr<SharedBytes> empty = GetEmptySharedBytes();
  // Read after `empty` took its own reference, so the two factory results account for the whole
  // difference: one reference each, hence before + 2.
  const int32_t before = empty->count.load();
  RefPtr<SharedBytes> allocated = AllocateSharedBytes(0);
  RefPtr<SharedBytes> copied = MakeSharedBytesCopy("ignored", 0);
  EXPECT_EQ(allocated.get(), empty.get());
  EXPECT_EQ(copied.get(), empty.get());
  EXPECT_EQ(empty->count.load(), before + 2);
  EXPECT_EQ(empty->size, 0u);
  EXPECT_EQ(empty->data, nullptr);
}

TEST(SharedBytesTest, PayloadFollowsTheHeader) {
  RefPtr<SharedBytes> bytes = MakeSharedBytesCopy("abcdef", 6);
  EXPECT_EQ(bytes->size, 6u);
  // Header and payload share one allocation, with the payload 40 bytes past the object's address.
  // A change to the header's size has to be matched here.
  EXPECT_EQ(bytes->bytes(), reinterpret_cast<const uint8_t*>(bytes.get()) + 40);
  EXPECT_EQ(std::memcmp(bytes->data, "abcdef", 6), 0);
  EXPECT_EQ(bytes->release, nullptr);
}

// Logs the address instead of freeing anything, so the test can check both how often and with
// which pointer it was called. The context must be a vector that outlives the last reference.
void CountRelease(const void* data, void* context) {
  auto* seen = static_cast<std::vector<const void*>*>(context);
  seen->push_back(data);
}

TEST(SharedBytesTest, TheLastReleaseCallsTheCallbackOnce) {
  static const char kText[] = "caller memory";
  std::vector<const void*> seen;
  {
    RefPtr<SharedBytes> bytes = MakeSharedBytesWithReleaseCallback(kText, sizeof(kText), CountRelease, &seen);
    RefPtr<SharedBytes> second = bytes;
    EXPECT_EQ(bytes->data, kText);
    // `second` still holds the object, so nothing may be reported yet. The closing brace drops
    // that last reference and triggers the callback.
    bytes = nullptr;
    EXPECT_TRUE(seen.empty());
  }
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], kText);
  // A null callback is allowed.
  RefPtr<SharedBytes> quiet = MakeSharedBytesWithReleaseCallback(kText, 3, nullptr, nullptr);
}

TEST(ByteStringTableTest, StringsFollowTheDirectory) {
  // The empty middle string takes no room: the strings start at relative offsets 0, 3 and 3, with
  // neither terminators nor padding between them.
  const std::string strings[] = {"one", "", "three"};
  const void* data[3] = {strings[0].data(), strings[1].data(), strings[2].data()};
  const uint64_t sizes[3] = {3, 0, 5};
  RefPtr<ByteStringTable> table = MakeByteStringTable(data, sizes, 3);
  ASSERT_EQ(table->count(), 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(table->size(i), sizes[i]);
    EXPECT_EQ(std::string(static_cast<const char*>(table->data(i)), table->size(i)), strings[i]);
  }
  // The strings sit one after the other, after three 16-byte directory entries.
  EXPECT_EQ(static_cast<const char*>(table->data(2)), static_cast<const char*>(table->data(0)) + 3);

  // With a count of zero or less the null arrays are acceptable, and both calls return the same
  // object.
  RefPtr<ByteStringTable> empty = MakeByteStringTable(nullptr, nullptr, 0);
  RefPtr<ByteStringTable> negative = MakeByteStringTable(nullptr, nullptr, -4);
  EXPECT_EQ(empty.get(), negative.get());
  EXPECT_EQ(empty->count(), 0);
}

TEST(GlyphDescriptorHolderTest, InlineUpTo124Bytes) {
  // The lengths bracket the inline limit: 124 is the last to fit inside the holder and 125 the
  // first to need the heap.
  for (uint32_t length : {12u, 124u, 125u, 400u}) {
    std::vector<uint8_t> bytes(length);
    for (uint32_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(i * 7);
    GlyphDescriptor header{0xC0FFEE, length, 2};
    std::memcpy(bytes.data(), &header, sizeof(header));
    GlyphDescriptorHolder holder;
    // The initializer receives only the header and copies as many bytes as its length field says,
    // so the vector must really hold `length` bytes behind it.
    InitGlyphDescriptorHolder(&holder, *reinterpret_cast<const GlyphDescriptor*>(bytes.data()));
    EXPECT_EQ(holder.IsInline(), length <= 124) << length;
    EXPECT_EQ(std::memcmp(holder.descriptor(), bytes.data(), length), 0) << length;
    // Taking a second descriptor frees the first's storage.
    const GlyphDescriptor small{0xBEEF, 12, 0};
    InitGlyphDescriptorHolder(&holder, small);
    EXPECT_TRUE(holder.IsInline());
    EXPECT_EQ(holder.descriptor()->checksum, 0xBEEFu);
  }
}

}  // namespace
}  // namespace graphics
