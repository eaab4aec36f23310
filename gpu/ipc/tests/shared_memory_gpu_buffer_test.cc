// GPU memory buffers in shared memory: the handles they accept, the usages and sizes they
// support, their plane addresses and strides, mapping, and the memory-dump entries.
#include "gpu/ipc/shared_memory_gpu_buffer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "base/logging.h"
#include "gpu/ipc/tests/test_support.h"
#include "ipc/core/core.h"

namespace gpu::ipc {
namespace {

namespace b = ::ipc::bindings;

using testing::EnsureCore;
using testing::NotReachedCount;


// Sets the stride, offset and region size independently and checks nothing, so a case can describe
// a layout that does not fit its region.
media::BufferHandleRecord Handle(uint64_t region_bytes, int32_t stride, int32_t offset = 0) {
  media::BufferHandleRecord handle;
  handle.kind = media::kBufferKindSharedMemory;
  handle.id = 5;
  handle.region = b::SharedRegion::Create(region_bytes);
  handle.offset = offset;
  handle.stride = stride;
  return handle;
}

TEST(SharedMemoryGpuBufferTest, HandlesItRefusesAndAccepts) {
  EnsureCore();
  const auto rgba = PixelBufferFormat::kRGBA8888;
  const auto yvu = PixelBufferFormat::kYVU420;
  const struct {
    const char* what;
    BufferSize size;
    PixelBufferFormat format;
    int32_t stride;
    int32_t offset;
    // Region size in bytes. The last row needs no padding: four 64-byte rows 128 apart take 3 *
    // 128 + 64 = 448, so 447 is refused.
    uint64_t region;
    bool created;
  } cases[] = {
      {"packed", {16, 4}, rgba, 64, 0, 256, true},
      {"padded", {16, 4}, rgba, 128, 0, 3 * 128 + 64, true},
      {"padded one byte short", {16, 4}, rgba, 128, 0, 3 * 128 + 63, false},
      {"stride below the row", {16, 4}, rgba, 60, 0, 4096, false},
      {"stride with height 0", {16, 0}, rgba, 64, 0, 4096, false},
      {"stride 0 for width 0", {0, 3}, rgba, 0, 8, 8, true},
      {"stride 0 for width 16", {16, 3}, rgba, 0, 0, 4096, false},
      {"offset past the region", {16, 4}, rgba, 64, 4096, 4096, false},
      {"three planes", {16, 8}, yvu, 16, 0, 16 * 8 + 2 * 8 * 4, true},
      {"three planes, stride unlike plane 0", {16, 8}, yvu, 32, 0, 4096, false},
  };
  // A zero-byte image may start right at the region's end (offset 8 of 8), but a 256-byte one at
  // 4096 of 4096 may not. With three planes the stride has to equal plane 0's row of 16 bytes, so
  // 32 is refused even though the region has room.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto buffer = CreateSharedMemoryBuffer(Handle(c.region, c.stride, c.offset), c.size, c.format,
                                           kUsageGpuReadCpuReadWrite, {});
    EXPECT_EQ(buffer != nullptr, c.created);
  }
}

TEST(SharedMemoryGpuBufferTest, PlanesFollowThePlaneSumsAndMappingHappensOnce) {
  EnsureCore();
  const BufferSize size{16, 8};
  const auto format = PixelBufferFormat::kYVU420;
  media::BufferHandleRecord handle =
      AllocateSharedMemoryHandle(3, size, format, kUsageGpuReadCpuReadWrite);
  ASSERT_TRUE(handle.region.valid());
  EXPECT_EQ(handle.kind, media::kBufferKindSharedMemory);
  EXPECT_EQ(handle.stride, 16);
  // A full-size plane of 16 * 8 = 128 bytes and two half-size planes of 8 * 4 = 32 each, 192 in
  // all.
  EXPECT_EQ(handle.region.size(), 16u * 8 + 2 * 8 * 4);
  // Declared before the buffer so that it is still alive when the buffer's destruction callback
  // increments it, even if an assertion leaves the test early.
  int destroyed = 0;
  auto buffer = CreateBufferFromHandle(std::move(handle), size, format, kUsageGpuReadCpuReadWrite,
                                       base::BindOnce([](int* n) { ++*n; }, &destroyed));
  ASSERT_TRUE(buffer);
  EXPECT_EQ(buffer->PlaneMemory(0), nullptr);  // nothing is mapped before Map
  ASSERT_TRUE(buffer->Map());
  // A second Map succeeds as well and raises the count, which is why two Unmap calls are needed to
  // bring it back to 0.
  ASSERT_TRUE(buffer->Map());
  uint8_t* base = buffer->PlaneMemory(0);
  ASSERT_NE(base, nullptr);
  const auto code = static_cast<uint32_t>(format);
  for (uint32_t plane = 0; plane < 3; ++plane) {
    // Each plane starts where the ones before it end: 0, 128 and 160 bytes from the base. The
    // strides are 16, 8 and 8.
    EXPECT_EQ(buffer->PlaneMemory(plane), base + FormatPlaneBytesSum(size, code, plane)) << plane;
    EXPECT_EQ(buffer->PlaneStride(plane), static_cast<int32_t>(FormatRowBytes(16, code, plane)));
  }
  // Plane 2 covers bytes 160 to 191, so this write reaches the very end of the 192-byte region.
  std::memset(buffer->PlaneMemory(2), 0x5a, 32);  // the last plane's bytes are mapped
  buffer->Unmap();
  buffer->Unmap();
  EXPECT_EQ(buffer->map_count(), 0);
  EXPECT_TRUE(buffer->IsMapped());  // the mapping stays until the buffer goes
  EXPECT_EQ(buffer->PlaneMemory(0), base);
  buffer.reset();
  EXPECT_EQ(destroyed, 1);
}

TEST(SharedMemoryGpuBufferTest, AMappingCoversEveryPaddedRow) {
  EnsureCore();
  // Rows of 64 bytes 128 apart: the last row ends at 3 * 128 + 64 past the offset.
  media::BufferHandleRecord handle = Handle(32 + 3 * 128 + 64, 128, 32);
  auto buffer = CreateSharedMemoryBuffer(std::move(handle), {16, 4}, PixelBufferFormat::kRGBA8888,
                                         kUsageGpuReadCpuReadWrite, {});
  ASSERT_TRUE(buffer);
  ASSERT_TRUE(buffer->Map());
  // The stride comes from the handle, not from the 64 bytes the format needs per row.
  EXPECT_EQ(buffer->PlaneStride(0), 128);
  uint8_t* rows = buffer->PlaneMemory(0);
  // Row 3 is filled with 4, and its last byte is 3 * 128 + 63 = 447 from the plane's start. With
  // the offset of 32 that is byte 479, the last of the region's 480. A length worked out from
  // 64-byte rows, 256, would end before row 2.
  for (int row = 0; row < 4; ++row) std::memset(rows + row * 128, row + 1, 64);
  EXPECT_EQ(rows[3 * 128 + 63], 4);
}

// A kind-4 handle over a fresh memfd of `file_bytes`.
media::BufferHandleRecord FileHandle(uint64_t file_bytes, int32_t stride, int32_t offset = 0) {
  media::BufferHandleRecord handle;
  handle.kind = media::kBufferKindPlatformHandle;
  handle.id = 9;
  // Without MFD_ALLOW_SEALING a memfd starts with further seals forbidden, and the write-sealed
  // case could not add its own.
  const int fd = memfd_create("gpu-buffer", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  EXPECT_GE(fd, 0);
  // A new memfd is empty; this gives it the length that the size checks look at.
  EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(file_bytes)), 0);
  // From here the handle owns fd.
  handle.platform_handle = b::PlatformFile(fd);
  handle.offset = offset;
  handle.stride = stride;
  return handle;
}

TEST(PlatformHandleGpuBufferTest, HandlesItRefusesAndAccepts) {
  const auto rgba = PixelBufferFormat::kRGBA8888;
  const auto yvu = PixelBufferFormat::kYVU420;
  // What the handle carries when the buffer is created. Every value but kMemfd spoils a layout
  // that the packed case shows to be acceptable, so a refusal there comes from the descriptor
  // alone.
  enum Descriptor { kMemfd, kNone, kReadOnly, kWriteSealed, kPipe };
  const struct {
    const char* what;
    BufferSize size;
    PixelBufferFormat format;
    int32_t stride;
    int32_t offset;
    // File length, with the offset counted in: 32 + 3 * 128 + 64 = 480 bytes are needed, and 479
    // is refused.
    uint64_t file;
    Descriptor descriptor;
    bool created;
  } cases[] = {
      {"packed", {16, 4}, rgba, 64, 0, 256, kMemfd, true},
      {"padded, after an offset", {16, 4}, rgba, 128, 32, 32 + 3 * 128 + 64, kMemfd, true},
      {"padded one byte short", {16, 4}, rgba, 128, 32, 32 + 3 * 128 + 63, kMemfd, false},
      {"stride below the row", {16, 4}, rgba, 60, 0, 4096, kMemfd, false},
      {"stride with height 0", {16, 0}, rgba, 64, 0, 4096, kMemfd, false},
      {"stride 0 for width 0", {0, 3}, rgba, 0, 8, 8, kMemfd, true},
      {"three planes", {16, 8}, yvu, 16, 0, 16 * 8 + 2 * 8 * 4, kMemfd, true},
      {"three planes, stride unlike plane 0", {16, 8}, yvu, 32, 0, 4096, kMemfd, false},
      {"offset past the file", {16, 4}, rgba, 64, 4096, 4096, kMemfd, false},
      {"no descriptor", {16, 4}, rgba, 64, 0, 256, kNone, false},
      {"opened read-only", {16, 4}, rgba, 64, 0, 256, kReadOnly, false},
      {"writes sealed", {16, 4}, rgba, 64, 0, 256, kWriteSealed, false},
      {"a pipe", {16, 4}, rgba, 64, 0, 256, kPipe, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    media::BufferHandleRecord handle = FileHandle(c.file, c.stride, c.offset);
    // Borrowed from the handle, so it is good only until a case below resets or replaces the
    // descriptor.
    const int fd = handle.platform_handle.get();
    switch (c.descriptor) {
      case kMemfd:
        break;
      case kNone:
        handle.platform_handle.reset();
        break;
      case kReadOnly: {
        // Opening through /proc gives a separate open file description with its own access mode; a
        // dup would share the writable one. The path works only while fd is open, and the open
        // runs before the assignment replaces the handle's descriptor.
        const std::string path = "/proc/self/fd/" + std::to_string(fd);
        handle.platform_handle = b::PlatformFile(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(handle.platform_handle.valid());
        break;
      }
      case kWriteSealed:
        // The kernel accepts this seal because no writable shared mapping of the file exists yet.
        // Afterwards it refuses to create one, although the descriptor itself was opened for
        // writing.
        ASSERT_EQ(::fcntl(fd, F_ADD_SEALS, F_SEAL_WRITE), 0);
        break;
      case kPipe: {
        int ends[2];
        ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        ::close(ends[0]);
        // The write end is kept so that the descriptor is writable; what sets it apart is that a
        // pipe has no file length and cannot be mapped.
        handle.platform_handle = b::PlatformFile(ends[1]);
        break;
      }
    }
    // Takes the general entry point, so the handle's kind has to lead to the platform-handle
    // buffer; the shared-memory table calls its own creator directly.
    auto buffer = CreateBufferFromHandle(std::move(handle), c.size, c.format,
                                         kUsageGpuReadCpuReadWrite, {});
    EXPECT_EQ(buffer != nullptr, c.created);
  }
}

TEST(PlatformHandleGpuBufferTest, MapsTheFileAndClonesShareIt) {
  const BufferSize size{16, 8};
  const auto format = PixelBufferFormat::kYVU420;
  const uint64_t bytes = 16 * 8 + 2 * 8 * 4;
  int destroyed = 0;
  // The image starts 64 bytes into a file of 64 + 192 = 256 bytes. mmap takes only page-aligned
  // file offsets, so 64 cannot be passed to it as it is.
  auto buffer = CreatePlatformHandleBuffer(FileHandle(64 + bytes, 16, 64), size, format,
                                           kUsageGpuReadCpuReadWrite,
                                           base::BindOnce([](int* n) { ++*n; }, &destroyed));
  ASSERT_TRUE(buffer);
  EXPECT_EQ(buffer->buffer_id(), 9);
  EXPECT_EQ(buffer->PlaneMemory(0), nullptr);  // nothing is mapped before Map
  ASSERT_TRUE(buffer->Map());
  ASSERT_TRUE(buffer->Map());
  // Steps back over the offset to the address of the file's first byte. The planes are then
  // expected at 64, 64 + 128 = 192 and 64 + 160 = 224.
  uint8_t* base = buffer->PlaneMemory(0) - 64;
  for (uint32_t plane = 0; plane < 3; ++plane) {
    EXPECT_EQ(buffer->PlaneMemory(plane) - base,
              static_cast<ptrdiff_t>(64 + FormatPlaneBytesSum(size, static_cast<uint32_t>(format), plane)));
  }
  EXPECT_EQ(buffer->PlaneStride(0), 16);
  EXPECT_EQ(buffer->PlaneStride(1), 8);
  // Fills file bytes 224 to 255, the last 32; the second buffer looks for them at the end of the
  // test.
  std::memset(buffer->PlaneMemory(2), 0x5a, 8 * 4);
  buffer->Unmap();
  buffer->Unmap();
  EXPECT_EQ(buffer->map_count(), 0);
  EXPECT_TRUE(buffer->IsMapped());  // the mapping stays until the buffer goes

  // The clone holds another descriptor to the same file, and a buffer made from it sees the
  // bytes written through the first.
  media::BufferHandleRecord clone = buffer->CloneHandle();
  EXPECT_EQ(clone.kind, media::kBufferKindPlatformHandle);
  EXPECT_EQ(clone.id, 9);
  EXPECT_EQ(clone.offset, 64);
  EXPECT_EQ(clone.stride, 16);
  ASSERT_TRUE(clone.platform_handle.valid());
  // A different descriptor number with the same inode below means the descriptor was duplicated,
  // not the file's contents.
  EXPECT_NE(clone.platform_handle.get(), buffer->descriptor());
  struct stat a{}, c{};
  ASSERT_EQ(::fstat(buffer->descriptor(), &a), 0);
  ASSERT_EQ(::fstat(clone.platform_handle.get(), &c), 0);
  EXPECT_EQ(a.st_ino, c.st_ino);
  // The first buffer goes before the second is made, so the clone's own descriptor has to keep the
  // file and its bytes alive.
  buffer.reset();
  EXPECT_EQ(destroyed, 1);
  auto second = CreateBufferFromHandle(std::move(clone), size, format, kUsageGpuReadCpuReadWrite, {});
  ASSERT_TRUE(second);
  ASSERT_TRUE(second->Map());
  EXPECT_EQ(second->PlaneMemory(2)[8 * 4 - 1], 0x5a);
  second->Unmap();
}

TEST(SharedMemoryGpuBufferTest, UsagesAndSizes) {
  EnsureCore();
  {
    // Each block has its own counter, so counts start at 0 and the log handler is removed when the
    // block ends.
    NotReachedCount reports;
    media::BufferHandleRecord handle =
        AllocateSharedMemoryHandle(1, {8, 8}, PixelBufferFormat::kR8, kUsageScanoutDecoderWrite);
    EXPECT_FALSE(handle.region.valid());
    EXPECT_EQ(handle.kind, media::kBufferKindEmpty);
    EXPECT_EQ(reports.count, 0);  // an unsupported usage is no surprise
  }
  {
    // Usage 11 lies just past the values 0 to 10 listed below. Allocation and the direct query
    // each report it once, hence 1 and then 2, while a known but unsupported usage fails silently.
    NotReachedCount reports;
    media::BufferHandleRecord handle =
        AllocateSharedMemoryHandle(1, {8, 8}, PixelBufferFormat::kR8, 11);
    EXPECT_FALSE(handle.region.valid());
    EXPECT_EQ(reports.count, 1);
    EXPECT_FALSE(IsSharedMemoryUsageSupported(11));
    EXPECT_EQ(reports.count, 2);
  }
  for (int32_t usage : {0, 4, 7, 9}) EXPECT_TRUE(IsSharedMemoryUsageSupported(usage)) << usage;
  for (int32_t usage : {1, 2, 3, 5, 6, 8, 10}) EXPECT_FALSE(IsSharedMemoryUsageSupported(usage));

  EXPECT_TRUE(IsSizeValidForFormat({7, 3}, PixelBufferFormat::kRGBA8888));
  // Formats with halved chroma planes need an even width and an even height: 7x4 fails on its
  // width and 8x3 on its height. The RGBA format above has no such limit and takes 7x3.
  EXPECT_FALSE(IsSizeValidForFormat({7, 4}, PixelBufferFormat::kYUV420Biplanar));
  EXPECT_FALSE(IsSizeValidForFormat({8, 3}, PixelBufferFormat::kYVU420));
  EXPECT_TRUE(IsSizeValidForFormat({8, 4}, PixelBufferFormat::kP010));
  // A size whose bytes overflow gives no handle.
  EXPECT_FALSE(AllocateSharedMemoryHandle(1, {0x7fffffff, 0x7fffffff},
                                          PixelBufferFormat::kRGBAHalfFloat, kUsageGpuRead)
                   .region.valid());
}

TEST(SharedMemoryGpuBufferTest, DumpsOwnTheirRegionOrTheirGlobalDump) {
  tracing::memory::ProcessDumpRecord dump;
  // The buffer id 7 and the separate id 99 together make the dump's name.
  ASSERT_TRUE(DumpBufferMemory(&dump, {7, media::kBufferKindSharedMemory, 4096, {1, 2}}, 99));
  const auto* shared = dump.FindAllocatorDump(BufferDumpName(99, 7));
  ASSERT_NE(shared, nullptr);
  ASSERT_EQ(shared->entries.size(), 1u);
  EXPECT_EQ(shared->entries[0].name, "size");
  EXPECT_EQ(shared->entries[0].number, 4096u);
  // A shared-memory buffer's dump points at the dump id derived from its region's id, so dumps of
  // the same region can be tied together.
  EXPECT_EQ(dump.ownership.at(shared->guid).owned_guid, SharedRegionDumpGuid({1, 2}));

  ASSERT_TRUE(DumpBufferMemory(&dump, {8, media::kBufferKindPlatformHandle, 64, {}}, 99));
  const auto* other = dump.FindAllocatorDump(BufferDumpName(99, 8));
  ASSERT_NE(other, nullptr);
  // For the platform-handle kind the ownership edge goes to a global dump instead, whose id comes
  // from 99 and 8 and whose name ends in that id in decimal.
  const uint64_t global = GlobalBufferDumpGuid(99, 8);
  EXPECT_EQ(dump.ownership.at(other->guid).owned_guid, global);
  EXPECT_NE(dump.FindAllocatorDump("global/" + std::to_string(global)), nullptr);

  AddDumpText(&dump, "gpumemorybuffer/notes", "kind", "shared memory");
  AddDumpText(&dump, "gpumemorybuffer/notes", "owner", "client");
  // Both texts went into one dump, and this call returns that existing dump; a newly created one
  // would have no entries.
  EXPECT_EQ(GetOrCreateDump(&dump, "gpumemorybuffer/notes")->entries.size(), 2u);
  DumpNamedSize("pool", 512, &dump);
  // DumpNamedSize puts the gpumemorybuffer/ prefix before the name it is given.
  EXPECT_EQ(dump.FindAllocatorDump("gpumemorybuffer/pool")->entries[0].number, 512u);
}

}  // namespace
}  // namespace gpu::ipc
