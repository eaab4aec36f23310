/*
 * Creates, maps and describes pixel buffers that live in a shared-memory region or in a file
 * descriptor. A handle is checked first: its offset, stride and size give the end of the bytes it
 * needs, which must lie within the region or file. That end becomes the length the buffer maps on
 * its first Map, from byte 0, and plane addresses are offsets into that one mapping. The mapping
 * outlasts Unmap and goes with the buffer, before the destruction callback runs. The last
 * functions name buffers in memory dumps and link them to the memory they share.
 */
#include "gpu/ipc/shared_memory_gpu_buffer.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <atomic>
#include <utility>

#include "base/logging.h"
#include "ipc/core/shared_buffer.h"

namespace gpu::ipc {
namespace {

// IsSizeValidForFormat compares codes with these two bounds, so it relies on the enum's order:
// single-plane formats first, then the multi-plane ones up to kLastFormat.
constexpr uint32_t kLastSinglePlaneFormat =
    static_cast<uint32_t>(PixelBufferFormat::kRGBAHalfFloat);
constexpr uint32_t kLastFormat = static_cast<uint32_t>(PixelBufferFormat::kP010);

// The usages a shared-memory buffer can serve: CPU access, or GPU reads of CPU-written pixels.
bool UsageSupported(int32_t usage, bool report) {
  switch (usage) {
    case kUsageGpuReadCpuReadWrite:
    case kUsageGpuRead:
    case kUsageScanoutCpuReadWrite:
    case kUsageFrontBufferScanout:
      return true;
    case kUsageScanout:
    case kUsageCameraScanout:
    case kUsageCameraCpuReadWrite:
    case kUsageScanoutDecoderWrite:
    case kUsageProtectedScanoutDecoderWrite:
    case kUsageScanoutEncoderCpuRead:
    case kUsageEncoderCameraCpuReadWrite:
      return false;
    default:
      // Only a value outside the enum is reported, and only if the caller asks;
      // AllocateSharedMemoryHandle has already reported such values itself.
      if (report) base::ReportNotReached();
      return false;
  }
}

// Each step can be undone (a shift-xor, or a product with an odd number modulo 2^64), so different
// inputs never give the same result. An input of 0 stays 0.
uint64_t Mix(uint64_t value) {
  // A 64-bit finaliser: the same input gives the same guid in every process.
  value ^= value >> 33;
  value *= 0xff51afd7ed558ccdull;
  value ^= value >> 33;
  value *= 0xc4ceb9fe1a85ec53ull;
  value ^= value >> 33;
  return value;
}

// The end of the bytes a handle's planes occupy (offset + what the rows need), checked: false for
// row bytes that overflow; a single-plane stride below the row bytes, or not 0 with a height of
// 0; a multi-plane stride that is not plane 0's row bytes; sums that overflow.
bool HandleEnd(const media::BufferHandleRecord& handle, BufferSize size, PixelBufferFormat format,
               uint64_t* end) {
  const auto code = static_cast<uint32_t>(format);
  // Negative sizes must go first, because the height is cast to an unsigned 64-bit value below.
  if (size.width < 0 || size.height < 0) return false;
  uint64_t row = 0;
  if (!FormatRowBytesChecked(size.width, code, 0, &row)) return false;
  // The wire carries offset and stride as 32-bit words; they are unsigned here.
  const uint64_t offset = static_cast<uint32_t>(handle.offset);
  const uint64_t stride = static_cast<uint32_t>(handle.stride);
  uint64_t required = 0;
  if (FormatPlaneCount(code) == 1) {
    if (stride < row) return false;
    // With no rows only a stride of 0 passes, and the test above then requires row bytes of 0 as
    // well.
    if (stride != 0 && size.height <= 0) return false;
    uint64_t rows_before_last = 0;
    if (size.height > 0 &&
        __builtin_mul_overflow(stride, static_cast<uint64_t>(size.height - 1), &rows_before_last)) {
      return false;
    }
    // The last row needs its row bytes only, not a full stride. With 400 row bytes, a stride of
    // 512, height 3 and offset 64, the rows need 2 * 512 + 400 = 1424 bytes and the end is 1488.
    if (__builtin_add_overflow(rows_before_last, row, &required)) return false;
  } else {
    // Planes of these formats are located from the size and format alone, never from the stride,
    // so padded rows would put the later planes at wrong addresses.
    if (stride != row) return false;
    if (!FormatBufferBytesChecked(size, code, &required)) return false;
  }
  return !__builtin_add_overflow(offset, required, end);
}

// The handle's stride describes plane 0 of a single-plane format; other strides are computed from
// the width, matching the layout HandleEnd accepts.
int32_t StrideOfPlane(BufferSize size, PixelBufferFormat format, uint32_t stride, uint32_t plane) {
  const auto code = static_cast<uint32_t>(format);
  if (FormatPlaneCount(code) == 1 && plane == 0) return static_cast<int32_t>(stride);
  return static_cast<int32_t>(FormatRowBytes(size.width, code, plane));
}

// A descriptor the buffer can map shared and writable: a regular file, opened read-write, whose
// writes are not sealed; its size in `bytes`.
bool MappableFile(int fd, uint64_t* bytes) {
  struct stat st{};
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) return false;
  // A shared mapping with PROT_WRITE needs a descriptor opened for both reading and writing.
  // Checking here turns an unsuitable file into a refused handle instead of a failed mmap, which
  // would end the process in Map.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || (flags & O_ACCMODE) != O_RDWR) return false;
  const int seals = ::fcntl(fd, F_GET_SEALS);
  // Files that take no seals answer -1 (EINVAL); they cannot have any.
  if (seals > 0 && (seals & (F_SEAL_WRITE | F_SEAL_FUTURE_WRITE)) != 0) return false;
  *bytes = static_cast<uint64_t>(st.st_size);
  return true;
}

}  // namespace

// ---- the buffers ----

GpuMemoryBufferBase::GpuMemoryBufferBase(int32_t id, BufferSize size, PixelBufferFormat format,
                                         base::OnceClosure destruction_callback, uint64_t offset,
                                         uint32_t stride, uint64_t mapped_bytes)
    : media::GpuMemoryBuffer(static_cast<uint64_t>(static_cast<uint32_t>(id))),
      mapped_bytes_(mapped_bytes),
      id_(id),
      size_(size),
      format_(format),
      offset_(offset),
      stride_(stride),
      destruction_callback_(std::move(destruction_callback)) {}

// The derived destructors have finished by now, so the callback runs after the mapping and the
// region or descriptor are gone. An empty callback is skipped.
GpuMemoryBufferBase::~GpuMemoryBufferBase() {
  if (destruction_callback_) std::move(destruction_callback_).Run();
}

int32_t GpuMemoryBufferBase::map_count() const {
  std::lock_guard guard(map_lock_);
  return map_count_;
}

bool GpuMemoryBufferBase::Map() {
  std::lock_guard guard(map_lock_);
  // Only a count of 0 without a mapping maps memory; after a balanced Unmap the old mapping is
  // found and reused. A buffer of 0 bytes maps nothing yet still returns true, and PlaneMemory
  // then gives null. MapMemory runs with map_lock_ held, so two first callers cannot both map.
  if (map_count_++ == 0 && mapping_ == nullptr && mapped_bytes_ != 0) {
    mapping_ = MapMemory();
    if (mapping_ == nullptr) {
      LOG(FATAL) << "out of memory mapping a GPU memory buffer of " << mapped_bytes_ << " bytes";
    }
  }
  return true;
}

void GpuMemoryBufferBase::Unmap() {
  std::lock_guard guard(map_lock_);
  // Lowers the count only; the memory stays mapped until the derived destructor. Each call must
  // pair with an earlier Map, since Map maps only when it finds the count at 0.
  --map_count_;
}

bool GpuMemoryBufferBase::IsMapped() const {
  std::lock_guard guard(map_lock_);
  // Answers from the mapping, not the count, so it stays true after the last Unmap.
  return mapping_ != nullptr;
}

uint8_t* GpuMemoryBufferBase::PlaneMemory(uint32_t plane) const {
  std::lock_guard guard(map_lock_);
  if (mapping_ == nullptr) return nullptr;
  // The mapping starts at byte 0 of the region or file, so the handle's offset is added here. The
  // caller must pass a plane the format has.
  return mapping_ + offset_ + FormatPlaneBytesSum(size(), static_cast<uint32_t>(format()), plane);
}

int32_t GpuMemoryBufferBase::PlaneStride(uint32_t plane) const {
  return StrideOfPlane(size(), format(), stride_, plane);
}

SharedMemoryGpuBuffer::SharedMemoryGpuBuffer(int32_t id, BufferSize size, PixelBufferFormat format,
                                             base::OnceClosure destruction_callback,
                                             ::ipc::bindings::SharedRegion region, uint64_t offset,
                                             uint32_t stride, uint64_t mapped_bytes)
    : GpuMemoryBufferBase(id, size, format, std::move(destruction_callback), offset, stride,
                          mapped_bytes),
      region_(std::move(region)) {}

SharedMemoryGpuBuffer::~SharedMemoryGpuBuffer() {
  // The mapping goes first, then the region.
  if (mapping_ != nullptr) ::ipc::core::UnmapBuffer(mapping_);
  mapping_ = nullptr;
  region_.reset();
}

// Maps the bytes up to the end HandleEnd computed, which covers the offset and the planes. Null
// makes Map end the process.
uint8_t* SharedMemoryGpuBuffer::MapMemory() {
  void* address = nullptr;
  if (::ipc::core::MapBuffer(region_.handle(), 0, mapped_bytes_, nullptr, &address) !=
      ::ipc::core::kOk) {
    return nullptr;
  }
  return static_cast<uint8_t*>(address);
}

PlatformHandleGpuBuffer::PlatformHandleGpuBuffer(int32_t id, BufferSize size,
                                                 PixelBufferFormat format,
                                                 base::OnceClosure destruction_callback,
                                                 ::ipc::bindings::PlatformFile file,
                                                 uint64_t offset, uint32_t stride,
                                                 uint64_t mapped_bytes)
    : GpuMemoryBufferBase(id, size, format, std::move(destruction_callback), offset, stride,
                          mapped_bytes),
      file_(std::move(file)) {}

PlatformHandleGpuBuffer::~PlatformHandleGpuBuffer() {
  // The mapping goes first, then the descriptor.
  if (mapping_ != nullptr) ::munmap(mapping_, mapped_bytes_);
  mapping_ = nullptr;
  file_.reset();
}

// mmap takes only page-aligned file offsets, so the file is mapped from 0 and PlaneMemory adds the
// offset; that way a handle may start at any byte.
uint8_t* PlatformHandleGpuBuffer::MapMemory() {
  void* address =
      ::mmap(nullptr, mapped_bytes_, PROT_READ | PROT_WRITE, MAP_SHARED, file_.get(), 0);
  return address == MAP_FAILED ? nullptr : static_cast<uint8_t*>(address);
}

namespace {
// A handle's kind, id, offset and stride; the caller adds the platform part.
media::BufferHandleRecord HandleWithoutPart(int32_t kind, int32_t id, uint64_t offset,
                                            uint32_t stride) {
  media::BufferHandleRecord handle;
  handle.kind = kind;
  handle.id = id;
  // The offset travels as the bit pattern of a 32-bit word: 0x80000000 becomes a negative int32_t
  // here, and HandleEnd reads it back as 2147483648. Offsets from the factories below began as
  // 32-bit words, so nothing is cut off.
  handle.offset = static_cast<int32_t>(static_cast<uint32_t>(offset));
  handle.stride = static_cast<int32_t>(stride);
  return handle;
}
}  // namespace

media::BufferHandleRecord PlatformHandleGpuBuffer::CloneHandle() const {
  media::BufferHandleRecord handle =
      HandleWithoutPart(media::kBufferKindPlatformHandle, buffer_id(), offset(), stride());
  // The record gets a descriptor of its own, closed on exec, and so may outlive this buffer. If
  // the duplication fails it carries -1, which MappableFile refuses.
  handle.platform_handle = ::ipc::bindings::PlatformFile(::fcntl(file_.get(), F_DUPFD_CLOEXEC, 0));
  return handle;
}

media::BufferHandleRecord SharedMemoryGpuBuffer::CloneHandle() const {
  media::BufferHandleRecord handle =
      HandleWithoutPart(media::kBufferKindSharedMemory, buffer_id(), offset(), stride());
  // The clone carries a duplicate, and this buffer keeps its own region for mapping.
  handle.region = media::DuplicateSharedRegion(region_);
  return handle;
}

// The kind is found by dynamic_cast; a null pointer or another buffer type gives a default handle
// without a region or descriptor.
media::BufferHandleRecord CloneGpuMemoryBufferHandle(const media::GpuMemoryBuffer* buffer) {
  if (const auto* shared = dynamic_cast<const SharedMemoryGpuBuffer*>(buffer)) {
    return shared->CloneHandle();
  }
  if (const auto* file = dynamic_cast<const PlatformHandleGpuBuffer*>(buffer)) {
    return file->CloneHandle();
  }
  return {};
}

// ---- sizes, usages and handles ----

bool IsSharedMemoryUsageSupported(int32_t usage) { return UsageSupported(usage, true); }

bool IsSizeValidForFormat(BufferSize size, PixelBufferFormat format) {
  const auto code = static_cast<uint32_t>(format);
  if (code <= kLastSinglePlaneFormat) return true;
  if (code > kLastFormat) {
    base::ReportNotReached();
    return false;
  }
  for (uint32_t plane = 0; plane < FormatPlaneCount(code); ++plane) {
    const auto factor = static_cast<int32_t>(FormatPlaneSubsampling(code, plane));
    // Both dimensions must divide evenly by each plane's factor: with a factor of 2, 6x4 passes
    // and 5x4 does not, while 0 passes. The test for 0 comes first because it guards the
    // divisions.
    if (factor == 0 || size.width % factor != 0 || size.height % factor != 0) return false;
  }
  return true;
}

// Every refusal returns a handle without a valid region, so callers test `region.valid()` to see
// whether memory was allocated.
media::BufferHandleRecord AllocateSharedMemoryHandle(int32_t id, BufferSize size,
                                                     PixelBufferFormat format, int32_t usage) {
  media::BufferHandleRecord handle;
  if (usage < 0 || usage >= kGpuBufferUsageCount) {
    base::ReportNotReached();
    return handle;
  }
  if (!UsageSupported(usage, false)) return handle;
  const auto code = static_cast<uint32_t>(format);
  uint64_t bytes = 0;
  if (size.width < 0 || size.height < 0 || !FormatBufferBytesChecked(size, code, &bytes)) {
    return handle;
  }
  ::ipc::bindings::SharedRegion region = ::ipc::bindings::SharedRegion::Create(bytes);
  if (!region.valid()) return handle;
  handle.kind = media::kBufferKindSharedMemory;
  handle.id = id;
  handle.offset = 0;
  // Rows are packed without padding: the smallest stride HandleEnd takes for a single-plane format
  // and the only one it takes for a multi-plane format.
  handle.stride = static_cast<int32_t>(FormatRowBytes(size.width, code, 0));
  handle.region = std::move(region);
  return handle;
}

// Takes the handle over even when it returns null; its region is then released with the parameter,
// and the destruction callback is not run here.
std::unique_ptr<SharedMemoryGpuBuffer> CreateSharedMemoryBuffer(
    media::BufferHandleRecord handle, BufferSize size, PixelBufferFormat format, int32_t usage,
    base::OnceClosure destruction_callback) {
  (void)usage;
  if (!handle.region.valid()) return nullptr;
  uint64_t end = 0;
  // A handle whose planes end past the region is refused: an end of 1488 fails in a region of 1024
  // bytes. Without this, plane addresses could point beyond the shared memory.
  if (!HandleEnd(handle, size, format, &end) || end > handle.region.size()) return nullptr;
  // `end` becomes the length to map. The casts keep a large offset or stride from being
  // sign-extended.
  return std::make_unique<SharedMemoryGpuBuffer>(
      handle.id, size, format, std::move(destruction_callback), std::move(handle.region),
      static_cast<uint32_t>(handle.offset), static_cast<uint32_t>(handle.stride), end);
}

std::unique_ptr<PlatformHandleGpuBuffer> CreatePlatformHandleBuffer(
    media::BufferHandleRecord handle, BufferSize size, PixelBufferFormat format, int32_t usage,
    base::OnceClosure destruction_callback) {
  (void)usage;
  uint64_t file_bytes = 0;
  // The descriptor is checked before the layout because the file's size is the limit for `end`.
  if (!MappableFile(handle.platform_handle.get(), &file_bytes)) return nullptr;
  uint64_t end = 0;
  if (!HandleEnd(handle, size, format, &end) || end > file_bytes) return nullptr;
  return std::make_unique<PlatformHandleGpuBuffer>(
      handle.id, size, format, std::move(destruction_callback), std::move(handle.platform_handle),
      static_cast<uint32_t>(handle.offset), static_cast<uint32_t>(handle.stride), end);
}

std::unique_ptr<GpuMemoryBufferBase> CreateBufferFromHandle(
    media::BufferHandleRecord handle, BufferSize size, PixelBufferFormat format, int32_t usage,
    base::OnceClosure destruction_callback) {
  // The kind alone chooses the path, and each path then checks its own part of the handle. A kind
  // other than these two is reported and gives null.
  if (handle.kind == media::kBufferKindSharedMemory) {
    return CreateSharedMemoryBuffer(std::move(handle), size, format, usage,
                                    std::move(destruction_callback));
  }
  if (handle.kind == media::kBufferKindPlatformHandle) {
    return CreatePlatformHandleBuffer(std::move(handle), size, format, usage,
                                      std::move(destruction_callback));
  }
  base::ReportNotReached();
  return nullptr;
}

std::unique_ptr<media::GpuMemoryBuffer> SharedMemoryGpuBufferService::CreateBuffer(
    int32_t width, int32_t height, int32_t buffer_format, int32_t usage) {
  // The range is checked before the cast, so the enum value below is one of the known formats.
  if (buffer_format < 0 || buffer_format >= kPixelBufferFormatCount || width < 0 || height < 0) {
    return nullptr;
  }
  const auto format = static_cast<PixelBufferFormat>(buffer_format);
  const BufferSize size{width, height};
  if (!IsSizeValidForFormat(size, format)) return nullptr;
  int32_t served = usage;
  switch (usage) {
    case kUsageCameraCpuReadWrite:
    case kUsageScanoutCpuReadWrite:
    case kUsageGpuReadCpuReadWrite:
    case kUsageEncoderCameraCpuReadWrite:
      // The four CPU read-write usages are served as one. Without this the two camera usages would
      // fail, since UsageSupported refuses them and the allocation would return an empty handle.
      served = kUsageGpuReadCpuReadWrite;
      break;
    case kUsageGpuRead:
    case kUsageFrontBufferScanout:
      // These two go through unchanged, as UsageSupported accepts them as they are.
      break;
    default:
      return nullptr;
  }
  // One counter serves all instances in the process, and ids start at 1. A failed allocation still
  // uses up its id.
  static std::atomic<int32_t> next_id{1};
  media::BufferHandleRecord handle = AllocateSharedMemoryHandle(next_id++, size, format, served);
  if (!handle.region.valid()) return nullptr;
  // The buffer gets an empty callback, so nothing runs when it is destroyed. The fresh handle
  // still passes the same layout check as one received from elsewhere.
  return CreateSharedMemoryBuffer(std::move(handle), size, format, served, {});
}

// ---- memory dumps ----

std::string BufferDumpName(uint64_t tracing_process_id, int32_t id) {
  return "gpumemorybuffer/client_" + std::to_string(tracing_process_id) + "/buffer_" +
         std::to_string(id);
}

// The second word is mixed before it meets the first, so swapping the two words generally gives
// another guid.
uint64_t SharedRegionDumpGuid(const std::array<uint64_t, 2>& identity) {
  return Mix(identity[0] ^ Mix(identity[1] ^ 0x73686d656dull));
}

// Depends only on the process id and the buffer id, so processes that dump the same buffer arrive
// at the same guid. The cast keeps a negative id to its low 32 bits.
uint64_t GlobalBufferDumpGuid(uint64_t tracing_process_id, int32_t id) {
  return Mix(Mix(tracing_process_id) ^ static_cast<uint32_t>(id) ^ 0x676d62ull);
}

bool DumpBufferMemory(tracing::memory::ProcessDumpRecord* dump, const BufferDumpRecord& record,
                      uint64_t tracing_process_id) {
  tracing::memory::AllocatorDumpRecord* buffer =
      dump->CreateAllocatorDump(BufferDumpName(tracing_process_id, record.id));
  if (buffer == nullptr) return false;
  buffer->AddScalar(tracing::memory::kEntrySize, tracing::memory::kUnitsBytes, record.size);
  if (record.kind == media::kBufferKindSharedMemory) {
    // Shared memory is linked straight to the guid of its region, so buffers over one region point
    // to the same owner entry.
    dump->AddOwnershipEdge(buffer->guid, SharedRegionDumpGuid(record.region_identity), 0);
    return true;
  }
  const uint64_t global = GlobalBufferDumpGuid(tracing_process_id, record.id);
  // For other kinds the shared entry is created here, under a name made from its guid, before the
  // edge refers to it.
  dump->CreateAllocatorDump("global/" + std::to_string(global), global);
  dump->AddOwnershipEdge(buffer->guid, global, 0);
  return true;
}

void DumpNamedSize(const std::string& key, uint64_t size,
                   tracing::memory::ProcessDumpRecord* dump) {
  tracing::memory::AllocatorDumpRecord* entry = dump->CreateAllocatorDump("gpumemorybuffer/" + key);
  // Without a dump entry the size is silently left out.
  if (entry != nullptr) {
    entry->AddScalar(tracing::memory::kEntrySize, tracing::memory::kUnitsBytes, size);
  }
}

tracing::memory::AllocatorDumpRecord* GetOrCreateDump(tracing::memory::ProcessDumpRecord* dump,
                                                      const std::string& name) {
  // Looking up first lets several texts collect on one entry instead of creating the name again.
  if (auto* existing = dump->FindAllocatorDump(name)) return existing;
  return dump->CreateAllocatorDump(name);
}

void AddDumpText(tracing::memory::ProcessDumpRecord* dump, const std::string& name,
                 const std::string& key, const std::string& text) {
  if (auto* entry = GetOrCreateDump(dump, name)) entry->AddText(key, text);
}

}  // namespace gpu::ipc
