// A frame buffer's handle through its 40-byte payload: the id, offset and stride, the platform
// union over a real memfd region or a real descriptor, and the receiver's validation.
#include "media/ipc/buffer_handle_payload.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "ipc/bindings/media/validators.h"
#include "ipc/bindings/tests/wire_view.h"
#include "ipc/bindings/validation/validation_context.h"
#include "ipc/core/core.h"

namespace media {
namespace {

using ::ipc::bindings::kMessageHeaderSize;
using ::ipc::bindings::Message;
using ::ipc::bindings::PayloadFragment;
using ::ipc::bindings::testing::WireGet;
using ::ipc::bindings::testing::WirePut;

// Builds frame buffer handle messages from real regions and descriptors, then checks them twice:
// field by field in the raw bytes, and whole through the receiver's validator. Record() supplies
// the plain values and starts the IPC core, so it has to run before a region is created. The
// serializers take the record's handles as they write, which is why each case builds a fresh
// record and message. Offsets count from the message start, and kTop is where the payload begins.
constexpr uint64_t kTop = kMessageHeaderSize;

// Zero means accepted. The claimed range starts right after the header, so the top struct at kTop
// is the first object that can be claimed.
int32_t Validate(Message& m) {
  ::ipc::bindings::ValidationContext context(m.data(), m.size(), m.handle_count(),
                                             m.associated_count());
  context.claimed_end = context.data_begin() + kMessageHeaderSize;
  ::ipc::bindings::ValidateBufferHandlePayload(m.payload(), &context);
  return context.error();
}

// A pointer field stores its distance from its own position, so a field at 40 holding 24 names 64.
// A stored 0 is null and is returned as 0.
uint64_t Target(const Message& m, uint64_t field) {
  const uint64_t offset = WireGet<uint64_t>(m, field);
  return offset == 0 ? 0 : field + offset;
}

// The static initializer runs once per process, however many records are made. Neither a region
// nor a descriptor is set here; a test adds the one it needs.
BufferHandleRecord Record() {
  // Regions are shared buffers of the IPC core.
  static const bool core = [] {
    ::ipc::core::IpcCoreConfiguration configuration;
    configuration.is_broker = true;
    ::ipc::core::InitializeIpcCore(configuration);
    return true;
  }();
  (void)core;
  BufferHandleRecord record;
  record.kind = 1;
  record.id = 7;
  record.offset = 64;
  // Negative so that the signed read at +20 shows the sign survives.
  record.stride = -128;
  return record;
}

TEST(BufferHandlePayloadTest, PlatformPartByWhatTheRecordHolds) {
  enum Part { kNone, kRegion, kDescriptor, kBoth };
  struct Case {
    Part part;
    bool null_union;
    uint32_t tag;
  } cases[] = {{kNone, true, 0}, {kRegion, false, 0}, {kDescriptor, false, 1}, {kBoth, false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.part));
    BufferHandleRecord record = Record();
    // kBoth fills both members to pin the choice between them: the region is written under tag 0
    // and the descriptor is left alone.
    if (c.part == kRegion || c.part == kBoth) {
      record.region = ::ipc::bindings::SharedRegion::Create(4096);
      ASSERT_TRUE(record.region.valid());
    }
    if (c.part == kDescriptor || c.part == kBoth) {
      record.platform_handle = ::ipc::bindings::PlatformFile(memfd_create("buffer-handle", 0));
      ASSERT_TRUE(record.platform_handle.valid());
    }
    Message m(0, 0);
    PayloadFragment fragment{&m};
    SerializeBufferHandle(record, &fragment);
    EXPECT_EQ(WireGet<uint64_t>(m, kTop), 40u);
    const uint64_t id = Target(m, kTop + 8);
    EXPECT_EQ(WireGet<uint64_t>(m, id), 16u);
    EXPECT_EQ(WireGet<int32_t>(m, id + 8), 7);
    EXPECT_EQ(WireGet<int32_t>(m, kTop + 16), 64);
    EXPECT_EQ(WireGet<int32_t>(m, kTop + 20), -128);
    // With nothing to carry, the union's 16 bytes at +24 to +39 are all zero, and the validator
    // still accepts the message.
    if (c.null_union) {
      EXPECT_EQ(WireGet<uint64_t>(m, kTop + 24), 0u);
      EXPECT_EQ(WireGet<uint64_t>(m, kTop + 32), 0u);
      EXPECT_EQ(m.handle_count(), 0u);
    } else {
      // An inlined union holds its size at +24, its tag at +28 and a pointer at +32, so it ends
      // exactly at the payload's 40 bytes.
      EXPECT_EQ(WireGet<uint32_t>(m, kTop + 24), 16u);
      EXPECT_EQ(WireGet<uint32_t>(m, kTop + 28), c.tag);
      const uint64_t part = Target(m, kTop + 32);
      ASSERT_NE(part, 0u);
      EXPECT_EQ(WireGet<uint64_t>(m, part), 16u);
      EXPECT_EQ(WireGet<uint32_t>(m, part + 8), 0u);  // the first handle of the message
      // One handle even for kBoth: the unused descriptor must not be attached to the message.
      EXPECT_EQ(m.handle_count(), 1u);
    }
    // What was written moved out of the record; a descriptor not sent stays.
    EXPECT_FALSE(record.region.valid());
    EXPECT_EQ(record.platform_handle.valid(), c.part == kBoth);
    EXPECT_EQ(Validate(m), 0);
  }
}

TEST(BufferHandlePayloadTest, InvalidRegionWritesNothing) {
  ::ipc::bindings::SharedRegion region;
  Message m(0, 0);
  PayloadFragment fragment{&m};
  SerializeSharedMemoryRegion(region, &fragment);
  EXPECT_EQ(fragment.offset, -1);
  EXPECT_EQ(m.size(), kMessageHeaderSize);

  BufferHandleRecord record = Record();
  Message standalone(0, 0);
  PayloadFragment none{&standalone};
  // Outside a parent struct the union would need an allocation of its own; with no region or
  // descriptor nothing is allocated and the offset stays -1.
  SerializeBufferPlatformUnion(record, &none, /*inlined=*/false);
  EXPECT_EQ(none.offset, -1);
  EXPECT_EQ(standalone.size(), kMessageHeaderSize);
}

// Each row damages one u32 of an otherwise valid message. An `at` of 0 stands for the handle index
// inside the part struct, whose place is known only after writing; other values count from kTop.
TEST(BufferHandlePayloadTest, ValidationRefusals) {
  struct Case {
    const char* what;
    uint64_t at;
    uint32_t value;
    int32_t error;
  } cases[] = {
      {"handle index past the list", 0, 5, 2},
      {"empty handle", 0, 0xffffffff, 8},
      {"union tag 2", 28, 2, 15},
  };
  for (const Case& c : cases) {
    BufferHandleRecord record = Record();
    record.region = ::ipc::bindings::SharedRegion::Create(64);
    Message m(0, 0);
    PayloadFragment fragment{&m};
    SerializeBufferHandle(record, &fragment);
    const uint64_t at = c.at == 0 ? Target(m, kTop + 32) + 8 : kTop + c.at;
    WirePut<uint32_t>(m, at, c.value);
    EXPECT_EQ(Validate(m), c.error) << c.what;
  }
  // The id struct is required.
  BufferHandleRecord record = Record();
  Message m(0, 0);
  PayloadFragment fragment{&m};
  SerializeBufferHandle(record, &fragment);
  // The absent union is accepted on its own, as the first test shows, so error 8 here comes from
  // the null id pointer.
  WirePut<uint64_t>(m, kTop + 8, 0);
  EXPECT_EQ(Validate(m), 8);
}

}  // namespace
}  // namespace media
