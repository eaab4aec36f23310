/*
 * Covers the helpers that build bind groups and layouts for the library's own passes, and the
 * reader of length-prefixed strings. Compact entries are expanded into the API's descriptor form
 * and then go through the ordinary device validation, so the tests look at both the built
 * descriptor and the errors that come back. The string tests drive the reader with a recording
 * stream, with hand-written bytes and, when an environment variable names a directory, with files
 * from outside.
 */
#include "webgpu/core/internal_bind_groups.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/corpus_files.h"
#include "webgpu/core/bind_group_validation.h"
#include "webgpu/tests/test_objects.h"

namespace webgpu {
namespace {

// The type is a plain integer so that internal binding types, which are not values of the API
// enum, can be passed as well as the public ones. Fields not set here stay zero.
WGPUBindGroupLayoutEntry StorageEntry(uint32_t binding, uint32_t type) {
  WGPUBindGroupLayoutEntry entry{};
  entry.binding = binding;
  entry.visibility = WGPUShaderStage_Compute;
  entry.buffer.type = static_cast<WGPUBufferBindingType>(type);
  return entry;
}

TEST(InternalBindGroupsTest, LayoutsTakeInternalBindingTypesOnlyWhenAllowed) {
  GpuRef<PlainDevice> device = NewPlainDevice();
  const std::vector<WGPUBindGroupLayoutEntry> entries = {StorageEntry(0, kGpuInternalStorageBufferBinding),
                                                         StorageEntry(1, WGPUBufferBindingType_ReadOnlyStorage)};
  GpuRef<GpuBindGroupLayout> layout;
  ASSERT_EQ(MakeInternalBindGroupLayout(device.get(), entries, /*allow_internal=*/true, layout), nullptr);
  EXPECT_EQ(layout->binding_count(), 2u);
  EXPECT_EQ(layout->label(), "");

  GpuRef<GpuBindGroupLayout> refused;
  // The same entries are used again, so the flag alone decides. The first backtrace entry names
  // the check on the binding type, the last one the internal helper that passed the error on, and
  // the output reference stays null.
  GpuErrorPtr error = MakeInternalBindGroupLayout(device.get(), entries, /*allow_internal=*/false, refused);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->backtrace.front().line, kCheckLayoutInternalBinding);
  EXPECT_EQ(error->backtrace.back().line, kCheckInternalLayoutCreate);
  EXPECT_FALSE(refused);
}

TEST(InternalBindGroupsTest, CompactEntriesBecomeBindGroupEntries) {
  GpuRef<PlainDevice> device = NewPlainDevice();
  GpuRef<GpuBindGroupLayout> layout;
  ASSERT_EQ(MakeInternalBindGroupLayout(device.get(), {StorageEntry(0, WGPUBufferBindingType_Storage)}, false, layout),
            nullptr);
  auto buffer = GpuRef<GpuBuffer>::Adopt(new GpuBuffer(device.get(), 1024, WGPUBufferUsage_Storage));
  auto external = GpuRef<GpuExternalTexture>::Adopt(new GpuExternalTexture(device.get()));

  std::vector<InternalBindGroupEntry> entries(2);
  entries[0].binding = 0;
  entries[0].buffer = buffer.get();
  // The range is 256 to 768 and so lies inside the 1024-byte buffer, which matters once this entry
  // goes through real validation below.
  entries[0].offset = 256;
  entries[0].size = 512;
  // The layout has no binding 7. Building a descriptor only translates entries and does not
  // compare them with the layout.
  entries[1].binding = 7;
  entries[1].has_extension = true;
  entries[1].extension.externalTexture = ToApi(external.get());
  InternalBindGroupDescriptor built;
  BuildInternalBindGroupDescriptor(layout.get(), entries, built);
  ASSERT_EQ(built.descriptor.entryCount, 2u);
  EXPECT_EQ(built.descriptor.nextInChain, nullptr);
  EXPECT_EQ(built.descriptor.label, nullptr);
  EXPECT_EQ(built.descriptor.layout, ToApi(layout.get()));
  EXPECT_EQ(built.entries[0].nextInChain, nullptr);
  EXPECT_EQ(built.entries[0].buffer, ToApi(buffer.get()));
  EXPECT_EQ(built.entries[0].offset, 256u);
  EXPECT_EQ(built.entries[0].size, 512u);
  // The chain pointer leads into the caller's own entry, not to a copy, so the compact entries
  // must outlive every use of the built descriptor.
  EXPECT_EQ(built.entries[1].nextInChain, &entries[1].extension.chain);
  EXPECT_EQ(built.entries[1].nextInChain->sType, WGPUSType_ExternalTextureBindingEntry);

  // Building into a descriptor that was used before replaces its contents: the count drops from 2
  // to 0.
  BuildInternalBindGroupDescriptor(layout.get(), {}, built);
  EXPECT_EQ(built.descriptor.entryCount, 0u);

  // Through the device: the first entry alone makes a bind group; the layout's validation still
  // runs on internal groups.
  GpuRef<GpuBindGroup> group;
  ASSERT_EQ(MakeInternalBindGroup(device.get(), layout.get(), {entries[0]}, GpuUsageValidationMode::Internal, group),
            nullptr);
  EXPECT_EQ(group->buffer_range(0).offset, 256u);
  GpuRef<GpuBindGroup> empty;
  // No entries against a layout of one binding fails the entry count check, and the internal
  // helper adds the last backtrace frame.
  GpuErrorPtr error = MakeInternalBindGroup(device.get(), layout.get(), {}, GpuUsageValidationMode::Internal, empty);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->backtrace.front().line, kCheckBindGroupEntryCount);
  EXPECT_EQ(error->backtrace.back().line, kCheckInternalBindGroupCreate);
}

// Records each read, and can refuse the byte read.
class RecordingStream : public GpuStreamReader {
 public:
  // The length is reported as given and never compared with the bytes, so a test can choose the
  // two independently.
  RecordingStream(uint64_t length, std::string bytes) : length_(length), bytes_(std::move(bytes)) {}
  GpuErrorPtr ReadU64(uint64_t& value) override {
    value = length_;
    return nullptr;
  }
  GpuErrorPtr ReadBytes(size_t size, const uint8_t*& data) override {
    // Recorded before the refusal, so a refused read shows up in the list too.
    byte_reads.push_back(size);
    if (refuse) return GPU_ERROR(GpuErrorKind::Validation, "short stream", 1);
    // The data is lent, not copied: the pointer is good only while this stream lives.
    data = reinterpret_cast<const uint8_t*>(bytes_.data());
    return nullptr;
  }
  std::vector<size_t> byte_reads;
  bool refuse = false;

 private:
  uint64_t length_;
  std::string bytes_;
};

TEST(StreamStringTest, LengthThenBytesIncludingNul) {
  // The old text shows that a read replaces the string instead of appending to it.
  std::string out = "old";
  RecordingStream empty(0, "");
  ASSERT_EQ(ReadStreamString(empty, out), nullptr);
  EXPECT_EQ(out, "");
  EXPECT_EQ(empty.byte_reads, std::vector<size_t>{0});  // the zero-byte read is still asked for

  RecordingStream refusing(0, "");
  // Even a string of length zero fails when its byte read is refused.
  refusing.refuse = true;
  GpuErrorPtr error = ReadStreamString(refusing, out);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->backtrace.back().line, kCheckStreamStringBytes);

  // Each string is an eight-byte length, lowest byte first, and then its bytes. The first takes 8
  // + 5 = 13 bytes and the second length ends at 21, where a single byte is left.
  const uint8_t bytes[] = {5, 0, 0, 0, 0, 0, 0, 0, 'a', 0, 'b', 0, 'c', 3, 0, 0, 0, 0, 0, 0, 0, 'x'};
  GpuMemoryStreamReader stream(bytes, sizeof(bytes));
  ASSERT_EQ(ReadStreamString(stream, out), nullptr);
  // The length is given explicitly because a string built from a bare literal would stop at the
  // first NUL.
  EXPECT_EQ(out, std::string("a\0b\0c", 5));
  // The second string claims 3 bytes where one is left: refused, and the position stays.
  error = ReadStreamString(stream, out);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->backtrace.front().line, kCheckStreamReadPastEnd);
  EXPECT_EQ(stream.position(), 21u);

  // The length is 2^64 - 1 with nothing behind it. Added to position 8 it would wrap round to 7,
  // so a bound worked out by that sum would wrongly hold.
  const uint8_t huge[] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
  GpuMemoryStreamReader huge_stream(huge, sizeof(huge));
  EXPECT_NE(ReadStreamString(huge_stream, out), nullptr);
}

// Cached streams from outside: every file of BRONTILE_WEBGPU_STREAM_CORPUS reads as strings until a
// refused read, which leaves the position inside the stream.
TEST(StreamStringTest, OutsideCorpus) {
  const char* dir = std::getenv("BRONTILE_WEBGPU_STREAM_CORPUS");
  if (dir == nullptr || *dir == '\0') GTEST_SKIP() << "BRONTILE_WEBGPU_STREAM_CORPUS is not set";
  size_t files = fuzz::ForEachCorpusFile(dir, [](const uint8_t* data, size_t size) {
    GpuMemoryStreamReader stream(data, size);
    std::string text;
    GpuErrorPtr error;
    // The loop ends for any file: a successful read consumes at least the eight bytes of its
    // length, so the data runs out and a read is refused.
    while (!(error = ReadStreamString(stream, text))) {
    }
    EXPECT_EQ(error->kind, GpuErrorKind::Validation);
    EXPECT_LE(stream.position(), size);
  });
  // A directory without files fails the test instead of passing with nothing checked.
  EXPECT_GT(files, 0u);
}

}  // namespace
}  // namespace webgpu
