// The GPU information first: its headers name the bindings namespace that gpu::ipc would hide.
#include "gpu/config/gpu_info.h"

#include "gpu/client/raster_command_client.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <limits>
#include <sstream>

#include "base/feature_list.h"
#include "base/logging.h"
#include "base/system/sys_info.h"
#include "gpu/client/either_pool.h"
#include "gpu/client/gpu_channel_link.h"
#include "tracing/client/trace_event.h"

namespace gpu::client {
namespace {

constexpr char kTraceCategory[] = "gpu";

// `alignment` must be a power of two for the mask to work. With 16, 44 becomes 48 and 48 stays 48.
uint32_t AlignUp(uint64_t value, uint32_t alignment) {
  return static_cast<uint32_t>((value + alignment - 1) & ~uint64_t{alignment - 1});
}

const char* GlErrorName(uint32_t error) {
  switch (error) {
    case 0x500: return "GL_INVALID_ENUM";
    case 0x501: return "GL_INVALID_VALUE";
    case 0x502: return "GL_INVALID_OPERATION";
    case 0x503: return "GL_STACK_OVERFLOW";
    case 0x504: return "GL_STACK_UNDERFLOW";
    case 0x505: return "GL_OUT_OF_MEMORY";
    case 0x506: return "GL_INVALID_FRAMEBUFFER_OPERATION";
    case 0x507: return "GL_CONTEXT_LOST";
    default: return "GL_UNKNOWN_ERROR";
  }
}

// Values without a name here become hexadecimal with at least four digits: 0x12 gives "0x0012".
// The longest text, eight digits with prefix and terminator, takes 11 of the 16 bytes.
std::string GlEnumName(uint32_t value) {
  switch (value) {
    case kGlCommandsIssued: return "GL_COMMANDS_ISSUED";
    case kGlCommandsCompleted: return "GL_COMMANDS_COMPLETED";
    case kGlQueryResult: return "GL_QUERY_RESULT";
    case kGlQueryResultAvailable: return "GL_QUERY_RESULT_AVAILABLE";
    case kGlQueryResultAvailableNoFlush: return "GL_QUERY_RESULT_AVAILABLE_NO_FLUSH";
    default: {
      char text[16];
      std::snprintf(text, sizeof text, "0x%04" PRIX32, value);
      return text;
    }
  }
}

// One bit per standard error, 0x500 at bit 0; 0 for other codes.
int32_t ErrorBit(uint32_t error) {
  // GL_INVALID_OPERATION, 0x502, gives bit 2, value 4. The range test keeps the shift count
  // between 0 and 7.
  return error >= 0x500 && error <= 0x507 ? 1 << (error - 0x500) : 0;
}

// Command words are integers, so the float's bytes are copied unchanged: 1.0f becomes 0x3F800000,
// where a cast would give 1.
uint32_t FloatBits(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, 4);
  return bits;
}

constexpr base::Feature kRasterPaintCacheBudget{"RasterPaintCacheBudget",
                                                base::FEATURE_DISABLED_BY_DEFAULT};
constexpr base::FeatureParam<int> kLowEndBudget{&kRasterPaintCacheBudget,
                                                "PaintCacheBudgetBytesLowEnd", 0x40000};
constexpr base::FeatureParam<int> kNormalBudget{&kRasterPaintCacheBudget,
                                                "PaintCacheBudgetBytesNormal", 0x400000};

}  // namespace

// The statics read both parameters on the first call and keep them for the life of the process. A
// negative setting becomes 0 instead of a huge size_t.
size_t PaintCacheBudgetBytes(bool low_end_device) {
  static const int low_end = kLowEndBudget.Get();
  static const int normal = kNormalBudget.Get();
  return static_cast<size_t>(std::max(low_end_device ? low_end : normal, 0));
}

// ---- Font handles.

bool ComputeFontBufferSize(uint32_t strike_bytes, uint32_t new_count, uint32_t locked_count,
                           uint32_t* size) {
  // Upper bound for what SerializeFonts writes: 12 bytes per new handle, 4 per locked id, the
  // strike bytes, and 48 for the three counts and the padding. Two new handles, three locked ids
  // and 100 strike bytes give 24 + 12 + 100 + 48 = 184. On overflow the result is false and `size`
  // is not written.
  uint32_t total = 0;
  uint32_t locked_bytes = 0;
  return !__builtin_mul_overflow(new_count, 12u, &total) &&
         !__builtin_add_overflow(total, strike_bytes, &total) &&
         !__builtin_add_overflow(total, 48u, &total) &&
         !__builtin_mul_overflow(locked_count, 4u, &locked_bytes) &&
         !__builtin_add_overflow(total, locked_bytes, &total) && (*size = total, true);
}

FontHandleManager::FontHandleManager(FontBufferClient* client, GpuCommandChannel* command_buffer)
    : client_(client), command_buffer_(command_buffer), glyph_cache_(this) {}

FontHandleManager::~FontHandleManager() = default;

// handle_map_ is kept sorted by id. A miss gives end(), not the place to insert, which is why
// CreateHandle searches for itself.
std::vector<std::pair<int32_t, int32_t>>::iterator FontHandleManager::Find(int32_t id) {
  auto it = std::lower_bound(handle_map_.begin(), handle_map_.end(), id,
                             [](const auto& entry, int32_t key) { return entry.first < key; });
  return it != handle_map_.end() && it->first == id ? it : handle_map_.end();
}

// Drops an id whose pool handle is gone. With last_serialized_id_ at 4, id 4 is erased now, which
// invalidates iterators into handle_map_, while id 5 is noted once in forget_after_serialize_ and
// keeps its entry until SerializeFonts has run.
void FontHandleManager::Forget(std::vector<std::pair<int32_t, int32_t>>::iterator entry) {
  // A new id's record still has to reach the service with the next font buffer.
  if (entry->first > last_serialized_id_) {
    if (std::find(forget_after_serialize_.begin(), forget_after_serialize_.end(), entry->first) ==
        forget_after_serialize_.end()) {
      forget_after_serialize_.push_back(entry->first);
    }
    return;
  }
  handle_map_.erase(entry);
}

// The returned id is a running number of this class, and handle_map_ ties it to the pool's id.
// Because the numbers rise, the ids not yet sent are just those above last_serialized_id_.
uint32_t FontHandleManager::CreateHandle() {
  const int32_t pool_id = pool_.CreateHandle(command_buffer_);
  if (pool_id == kNoDiscardableHandle) return kNoGlyphHandle;
  const int32_t id = ++last_allocated_id_;
  auto it = std::lower_bound(handle_map_.begin(), handle_map_.end(), id,
                             [](const auto& entry, int32_t key) { return entry.first < key; });
  if (it != handle_map_.end() && it->first == id) {
    it->second = pool_id;
  } else {
    handle_map_.insert(it, {id, pool_id});
  }
  // The new id counts as locked until the next SerializeFonts, so LockHandle answers true for it
  // without locking the pool handle again.
  auto locked = std::lower_bound(locked_ids_.begin(), locked_ids_.end(), static_cast<uint32_t>(id));
  if (locked == locked_ids_.end() || *locked != static_cast<uint32_t>(id)) {
    locked_ids_.insert(locked, static_cast<uint32_t>(id));
  }
  return static_cast<uint32_t>(id);
}

// True means that the id is in locked_ids_ and will be listed in the next font buffer. An id
// waiting in forget_after_serialize_ has already been given up and is refused although its entry
// is still there. When the pool refuses the lock, the id is forgotten too.
bool FontHandleManager::LockHandle(uint32_t id) {
  auto locked = std::lower_bound(locked_ids_.begin(), locked_ids_.end(), id);
  if (locked != locked_ids_.end() && *locked == id) return true;
  auto entry = Find(static_cast<int32_t>(id));
  if (entry == handle_map_.end()) return false;
  if (std::find(forget_after_serialize_.begin(), forget_after_serialize_.end(), entry->first) !=
      forget_after_serialize_.end()) {
    return false;
  }
  if (pool_.LockHandle(entry->second)) {
    // `locked` is still the sorted insertion point, because locked_ids_ has not changed since the
    // search.
    locked_ids_.insert(locked, id);
    return true;
  }
  Forget(entry);
  return false;
}

// Not a pure query: an id whose handle the pool reports as deleted is forgotten here, which can
// erase its map entry.
bool FontHandleManager::IsHandleDeleted(uint32_t id) {
  auto entry = Find(static_cast<int32_t>(id));
  if (entry == handle_map_.end()) return true;
  if (std::find(forget_after_serialize_.begin(), forget_after_serialize_.end(), entry->first) !=
      forget_after_serialize_.end()) {
    return true;
  }
  if (!pool_.IsHandleDeleted(entry->second)) return false;
  Forget(entry);
  return true;
}

// Fills the font buffer with the number of new handles, an {id, buffer id, byte offset} record for
// each, the number of locked ids, those ids, the strike size, and the strike bytes from the next
// multiple of 16. With two new handles, three locked ids and 100 strike bytes, the records take
// bytes 4 to 27, the locked count is at 28, its ids at 32 to 43, the strike size at 44 and the
// strikes start at 48.
void FontHandleManager::SerializeFonts() {
  std::vector<uint8_t> strikes;
  glyph_cache_.WriteStrikeData(&strikes);
  const uint32_t new_count = static_cast<uint32_t>(last_allocated_id_ - last_serialized_id_);
  const uint32_t locked_count = static_cast<uint32_t>(locked_ids_.size());
  if (strikes.empty() && new_count == 0 && locked_count == 0) return;

  uint32_t size = 0;
  if (strikes.size() > std::numeric_limits<uint32_t>::max() ||
      !ComputeFontBufferSize(static_cast<uint32_t>(strikes.size()), new_count, locked_count,
                             &size)) {
    return;
  }
  auto* buffer = static_cast<uint8_t*>(client_->MapFontBuffer(size));
  // Returning before the buffer is written leaves the id counters and locked_ids_ as they were, so
  // the next call writes the same ids.
  if (buffer == nullptr) return;

  uint32_t at = 0;
  auto put = [&](uint32_t value) {
    at = AlignUp(at, 4);
    std::memcpy(buffer + at, &value, 4);
    at += 4;
  };
  // This slot gets its value after the loop, since skipped ids can make the real number of records
  // smaller than new_count.
  const uint32_t new_count_at = at;
  put(0);
  uint32_t written = 0;
  for (int32_t id = last_serialized_id_ + 1; id <= last_allocated_id_; ++id) {
    auto entry = Find(id);
    // An id without an entry has nothing the service could read: skipped.
    if (entry == handle_map_.end()) continue;
    const DiscardableHandle handle = pool_.GetHandle(entry->second);
    if (!handle.IsValid()) continue;
    put(static_cast<uint32_t>(id));
    put(static_cast<uint32_t>(handle.buffer_id()));
    put(handle.byte_offset());
    ++written;
  }
  std::memcpy(buffer + new_count_at, &written, 4);
  put(locked_count);
  for (uint32_t id : locked_ids_) put(id);
  put(static_cast<uint32_t>(strikes.size()));
  at = AlignUp(at, 16);
  if (!strikes.empty()) std::memcpy(buffer + at, strikes.data(), strikes.size());

  // From here on the new ids count as sent and the locks as used up: a later LockHandle has to
  // lock the pool handle again.
  last_serialized_id_ = last_allocated_id_;
  locked_ids_.clear();
  // Ids that were given up before they had been sent can leave the map now.
  for (int32_t id : forget_after_serialize_) {
    auto entry = Find(id);
    if (entry != handle_map_.end()) handle_map_.erase(entry);
  }
  forget_after_serialize_.clear();
}

// ---- The client.

RasterCommandClient::RasterCommandClient(GpuCommandChannel* channel, GpuChannelLink* host,
                                         const RasterClientSettings& settings)
    : channel_(channel),
      host_(host),
      settings_(settings),
      writer_(channel),
      mapped_memory_(&writer_, settings.mapped_memory_reclaim_limit),
      transfer_buffer_(&writer_),
      lose_context_on_out_of_memory_(settings.lose_context_on_out_of_memory),
      queries_(&writer_, &mapped_memory_),
      fonts_(this, channel),
      transfer_cache_(this, &writer_, &mapped_memory_, &transfer_buffer_) {
  std::ostringstream text;
  text << std::hex << reinterpret_cast<uintptr_t>(this);
  address_text_ = text.str();
  raster_transfer_entries_.reserve(kRasterTransferEntryCapacity);
}

// Readbacks still pending are dropped without running their callbacks. Queries and mapped ranges
// are released in the body, because they work through the writer and the memory pools, which are
// members of this object and must still exist at that point.
RasterCommandClient::~RasterCommandClient() {
  for (const PendingReadback& readback : readbacks_) {
    if (readback.query_id != 0) queries_.RemoveQuery(readback.query_id);
  }
  for (const PendingYuvReadback& readback : yuv_readbacks_) {
    if (readback.query_id != 0) queries_.RemoveQuery(readback.query_id);
  }
  readbacks_.clear();
  yuv_readbacks_.clear();
  raster_mapped_.reset();
  font_mapped_.reset();
}

// The command ring comes first, as transfer_buffer_ works through writer_. If it fails, the
// transfer buffer is not touched.
bool RasterCommandClient::Initialize() {
  if (writer_.Initialize(settings_.ring_size) != kHelperInitialized) return false;
  const uint32_t size = settings_.transfer_buffer_size;
  return transfer_buffer_.Initialize(size, 16, size / 4, settings_.max_transfer_buffer_size, 16);
}

// One raster buffer can be mapped at a time, until UnmapRaster. The caller goes by
// `allocated_size`, which is written on success alone; on failure the result is null and a GL
// error is set.
void* RasterCommandClient::MapRaster(uint32_t size, uint32_t* allocated_size) {
  if (raster_mapped_) {
    SetGLError(kGlInvalidOperation, "MapRaster", "already mapped");
    return nullptr;
  }
  raster_mapped_.emplace(size, &writer_, &mapped_memory_);
  if (!raster_mapped_->valid()) {
    SetGLError(kGlInvalidOperation, "MapRaster", "out of memory");
    raster_mapped_.reset();
    return nullptr;
  }
  *allocated_size = raster_mapped_->size();
  return raster_mapped_->address();
}

// SerializeFonts calls this through its client pointer. UnmapRaster sends the font buffer's place
// inside the raster command, so a raster buffer has to be mapped first.
void* RasterCommandClient::MapFontBuffer(uint32_t size) {
  if (font_mapped_) {
    SetGLError(kGlInvalidOperation, "MapFontBuffer", "already mapped");
    return nullptr;
  }
  if (!raster_mapped_) {
    SetGLError(kGlInvalidOperation, "MapFontBuffer", "mapped font buffer with no raster buffer");
    return nullptr;
  }
  font_mapped_.emplace(size, &writer_, &transfer_buffer_);
  // A shorter range counts as failure, because SerializeFonts relies on the full size it asked
  // for.
  if (!font_mapped_->valid() || font_mapped_->size() < size) {
    SetGLError(kGlInvalidOperation, "MapFontBuffer", "out of memory");
    font_mapped_.reset();
    return nullptr;
  }
  return font_mapped_->address();
}

void RasterCommandClient::UnmapRaster(uint32_t raster_written, uint32_t total_written) {
  if (!raster_mapped_) {
    SetGLError(kGlInvalidOperation, "UnmapRaster", "not mapped");
    return;
  }
  if (total_written == 0) {
    raster_mapped_.reset();
    return;
  }
  // Gives back the tail that was not written. The command below carries raster_written, a separate
  // length; when that is 0 no command is sent, but the mappings are still released.
  raster_mapped_->Shrink(total_written);
  if (raster_written != 0) {
    uint32_t font_id = 0, font_offset = 0, font_size = 0;
    if (font_mapped_) {
      font_id = static_cast<uint32_t>(font_mapped_->shm_id());
      font_offset = font_mapped_->offset();
      font_size = font_mapped_->size();
    }
    WriteCommand(kRasterRaster, {static_cast<uint32_t>(raster_mapped_->buffer_id()),
                                 raster_mapped_->offset(), raster_written, font_id, font_offset,
                                 font_size});
  }
  // Released after the command is written, since the command refers to these ranges by id and
  // offset.
  raster_mapped_.reset();
  font_mapped_.reset();
}

void RasterCommandClient::BeginRaster(const RasterColor& background, uint8_t flag_a,
                                      uint32_t value_a, uint32_t value_b, uint8_t flag_b,
                                      uint8_t flag_c,
                                      graphics::RefPtr<graphics::ColorSpace> color_space,
                                      float value_c, const ImageName& name) {
  uint32_t words[14] = {FloatBits(background.red), FloatBits(background.green),
                        FloatBits(background.blue), FloatBits(background.alpha),
                        flag_a, value_a, value_b, flag_b, flag_c, FloatBits(value_c)};
  // The name takes the last four of the fourteen words, 10 to 13.
  NameToWords(name.data(), words + 10);
  writer_.WriteCommand(kRasterBeginRaster, words);
  raster_properties_.reset();
  // The color space is not among the command's words; it is kept here on the client until
  // EndRaster.
  raster_properties_.emplace(RasterProperties{background, flag_b != 0, std::move(color_space)});
}

// Cache purges are written after the end command, so they follow the raster's own commands in the
// stream. In aggressive mode the whole paint cache goes, otherwise the ids purged since the last
// flush.
void RasterCommandClient::EndRaster() {
  raster_properties_.reset();
  WriteCommand(kRasterEndRaster, {});
  if (aggressively_free_resources_) {
    ClearPaintCache();
  } else {
    FlushPaintCachePurgedEntries();
  }
  ReleaseRasterTransferEntries();
}

namespace {
// The type is the high half and the id the low half: type 2 with id 7 gives 0x200000007.
// DeleteReleasedTransferEntries splits the key the same way.
uint64_t TransferEntryKey(uint32_t type, uint32_t id) { return uint64_t{type} << 32 | id; }
}  // namespace

// Lists the entry once, however often the raster uses it. Taking its key off the released list
// keeps DeleteReleasedTransferEntries from deleting an entry that is in use again.
void RasterCommandClient::UseTransferEntryInRaster(uint32_t type, uint32_t id) {
  const uint64_t key = TransferEntryKey(type, id);
  std::erase(released_transfer_entries_, key);
  if (std::find(raster_transfer_entries_.begin(), raster_transfer_entries_.end(), key) ==
      raster_transfer_entries_.end()) {
    raster_transfer_entries_.push_back(key);
  }
}

void RasterCommandClient::ReleaseRasterTransferEntries() {
  released_transfer_entries_.insert(released_transfer_entries_.end(),
                                    raster_transfer_entries_.begin(),
                                    raster_transfer_entries_.end());
  // Keeps its capacity for the next raster.
  raster_transfer_entries_.clear();
}

// The list is moved to a local first, so the loop does not walk a member that could change while
// DeleteEntry runs.
void RasterCommandClient::DeleteReleasedTransferEntries() {
  std::vector<uint64_t> released = std::move(released_transfer_entries_);
  released_transfer_entries_.clear();
  for (uint64_t key : released) {
    transfer_cache_.DeleteEntry(static_cast<uint32_t>(key >> 32), static_cast<uint32_t>(key));
  }
}

bool RasterCommandClient::HasTokenPassed(int32_t token) {
  TRACE_EVENT1(kTraceCategory, "RasterCommandClient::HasTokenPassed", "token", token);
  return writer_.HasTokenPassed(token);
}

// The first failed check sets a GL error and ends the call, with nothing written. Zero sizes pass,
// and the four offsets are sent as they come.
void RasterCommandClient::CopySharedImage(const ImageName& source, const ImageName& destination,
                                          int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                                          int32_t width, int32_t height, bool flag) {
  if (!IsValidSharedImageName(source)) {
    LOG(WARNING) << "CopySharedImage: the source is no shared-image name";
    SetGLError(kGlInvalidValue, "CopySharedImage", "source name is not valid");
    return;
  }
  if (!IsValidSharedImageName(destination)) {
    SetGLError(kGlInvalidValue, "CopySharedImage", "destination name is not valid");
    return;
  }
  if (width < 0) {
    SetGLError(kGlInvalidValue, "CopySharedImage", "width < 0");
    return;
  }
  if (height < 0) {
    SetGLError(kGlInvalidValue, "CopySharedImage", "height < 0");
    return;
  }
  // Six words of geometry and the flag come first, then four words per name: the source at 7 to
  // 10, the destination at 11 to 14.
  uint32_t words[15] = {static_cast<uint32_t>(x0), static_cast<uint32_t>(y0),
                        static_cast<uint32_t>(x1), static_cast<uint32_t>(y1),
                        static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                        flag ? 1u : 0u};
  NameToWords(source.data(), words + 7);
  NameToWords(destination.data(), words + 11);
  writer_.WriteCommand(kRasterCopySharedImage, words);
}

// The span can be shorter than asked. Callers lay out the full size, so a short one is given back
// and counts as none.
std::unique_ptr<ScopedStagingSpan> RasterCommandClient::TakeTransferRange(uint32_t size) {
  auto range = std::make_unique<ScopedStagingSpan>(size, &writer_, &transfer_buffer_);
  if (!range->valid() || range->size() < size) return nullptr;
  return range;
}

// Puts a query around the commands of `write`, so that its result tells when the service has got
// past them. The caller owns the returned id and must remove the query and free the id. If no
// query can be had, the whole stream is finished instead and 0 is returned, which
// CompleteReadbacks takes as ready. `write` runs once on either path.
uint32_t RasterCommandClient::BracketWithQuery(const std::function<void()>& write) {
  const uint32_t id = query_ids_.AllocateId();
  if (id == 0 || !queries_.BeginQuery(id, kGlCommandsIssued)) {
    if (id != 0) query_ids_.FreeId(id);
    write();
    // Finish() would also run CompleteReadbacks, and with it other callbacks, before the caller
    // has queued its own record.
    writer_.Finish();
    return 0;
  }
  write();
  queries_.EndQuery(kGlCommandsIssued);
  return id;
}

// With a callback the pixels are copied by a later CompleteReadbacks, so `pixels` must stay valid
// until the callback runs; without one the call blocks in Finish. The shared range starts with a
// 4-byte success word, followed by the optional color space and then the pixels. If there is no
// range, the callback gets false before this returns.
void RasterCommandClient::ReadbackImagePixels(const ImageName& source,
                                              const graphics::ImageDescription& description,
                                              uint32_t row_bytes, int32_t x, int32_t y,
                                              int32_t index, ReadbackCallback callback,
                                              void* pixels) {
  const bool has_color_space = description.color_space() != nullptr;
  const uint32_t pixels_offset =
      has_color_space ? kReadbackPixelsOffsetWithColorSpace : kReadbackPixelsOffset;
  const uint64_t pixel_bytes = graphics::ComputeImageByteSize(description, row_bytes);
  // An invalid byte size becomes the largest 64-bit value, which the limit test below rejects
  // along with sizes beyond 32 bits. Otherwise the pixel length is rounded up to 8: 1001 becomes
  // 1008.
  const uint64_t size = pixel_bytes == graphics::kInvalidByteSize
                            ? ~uint64_t{0}
                            : pixels_offset + ((pixel_bytes + 7) & ~uint64_t{7});
  std::unique_ptr<ScopedStagingSpan> range =
      size <= std::numeric_limits<uint32_t>::max() ? TakeTransferRange(static_cast<uint32_t>(size))
                                                   : nullptr;
  if (!range) {
    if (callback) callback(false);
    return;
  }
  uint8_t* memory = range->address();
  // Without this, leftover bytes in the reused memory could read as success when the service has
  // written nothing.
  std::memset(memory, 0, 4);
  if (has_color_space) {
    graphics::WriteColorSpaceToMemory(description.color_space(), memory + kReadbackColorSpaceOffset);
  }
  uint32_t words[16] = {static_cast<uint32_t>(x), static_cast<uint32_t>(y),
                        static_cast<uint32_t>(index), static_cast<uint32_t>(description.width),
                        static_cast<uint32_t>(description.height), row_bytes,
                        static_cast<uint32_t>(description.color_type()),
                        static_cast<uint32_t>(description.alpha_type()),
                        static_cast<uint32_t>(range->shm_id()), range->offset(),
                        kReadbackColorSpaceOffset, pixels_offset};
  NameToWords(source.data(), words + 12);
  auto write = [&] { writer_.WriteCommand(kRasterReadbackImagePixels, words); };

  if (callback) {
    PendingReadback pending;
    pending.callback = std::move(callback);
    // `words` already holds the range's id and offset, so the range can move into the record
    // before the command is written. The record keeps the memory reserved until the pixels are
    // copied out.
    pending.range = std::move(range);
    pending.destination = pixels;
    pending.pixels_offset = pixels_offset;
    pending.pixel_bytes = pixel_bytes;
    pending.query_id = BracketWithQuery(write);
    readbacks_.push_back(std::move(pending));
    return;
  }
  write();
  // May also run the callbacks of earlier readbacks, as Finish ends with CompleteReadbacks.
  // `range` is still held here, which keeps `memory` readable.
  Finish();
  uint32_t success = 0;
  std::memcpy(&success, memory, 4);
  if (success != 0 && pixels != nullptr) {
    std::memcpy(pixels, memory + pixels_offset, pixel_bytes);
  }
}

// Rejected sizes or strides and missing transfer memory are reported through SetGLError alone;
// neither callback runs then. Otherwise the planes are copied by a later CompleteReadbacks, so
// their pointers must stay valid until `done` is called.
void RasterCommandClient::ReadbackYuvImagePixels(const ImageName& source, int32_t width,
                                                 int32_t height, const YuvPlanes& planes,
                                                 std::function<void()> planes_ready,
                                                 ReadbackCallback done) {
  if (width <= 0 || height <= 0 || width % 2 != 0 || height % 2 != 0) {
    SetGLError(kGlInvalidValue, "ReadbackYuvImagePixels", "width and height must be even");
    return;
  }
  const uint32_t chroma_width = static_cast<uint32_t>(width + 1) / 2;
  if (planes.y_stride < static_cast<uint32_t>(width)) {
    SetGLError(kGlInvalidValue, "ReadbackYuvImagePixels", "Y stride below the width");
    return;
  }
  if (planes.u_stride < chroma_width || planes.v_stride < chroma_width) {
    SetGLError(kGlInvalidValue, "ReadbackYuvImagePixels", "U or V stride below half the width");
    return;
  }
  const YuvReadbackLayout layout =
      ComputeYuvReadbackLayout(height, planes.y_stride, planes.u_stride, planes.v_stride);
  const uint64_t y_offset = layout.y_offset, u_offset = layout.u_offset;
  const uint64_t v_offset = layout.v_offset, size = layout.size;
  // A layout beyond 32 bits is refused before memory is asked for. The plane offsets lie within
  // the size, so they fit their 32-bit words below.
  std::unique_ptr<ScopedStagingSpan> range =
      size <= std::numeric_limits<uint32_t>::max() ? TakeTransferRange(static_cast<uint32_t>(size))
                                                   : nullptr;
  if (!range) {
    SetGLError(kGlInvalidValue, "ReadbackYuvImagePixels", "no transfer memory for the planes");
    return;
  }
  std::memset(range->address(), 0, 4);
  uint32_t words[14] = {static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                        static_cast<uint32_t>(range->shm_id()), range->offset(),
                        static_cast<uint32_t>(y_offset), planes.y_stride,
                        static_cast<uint32_t>(u_offset), planes.u_stride,
                        static_cast<uint32_t>(v_offset), planes.v_stride};
  NameToWords(source.data(), words + 10);
  PendingYuvReadback pending;
  pending.planes_ready = std::move(planes_ready);
  pending.done = std::move(done);
  pending.range = std::move(range);
  pending.planes = planes;
  pending.height = height;
  pending.y_offset = static_cast<uint32_t>(y_offset);
  pending.u_offset = static_cast<uint32_t>(u_offset);
  pending.v_offset = static_cast<uint32_t>(v_offset);
  pending.query_id =
      BracketWithQuery([&] { writer_.WriteCommand(kRasterReadbackYuvImagePixels, words); });
  yuv_readbacks_.push_back(std::move(pending));
}

// Places the planes one after another and rounds each following start, and the total, up to 8. If
// y_offset is 8, six rows with strides 10, 5 and 5 put the end of Y at 68, U at 72 to 87, V at 88
// and the size at 104. The 64-bit products let the caller detect layouts too large for 32 bits.
YuvReadbackLayout ComputeYuvReadbackLayout(int32_t height, uint32_t y_stride, uint32_t u_stride,
                                           uint32_t v_stride) {
  const uint64_t rows = static_cast<uint64_t>(std::max(height, 0));
  // An odd height rounds up, so 5 rows need 3 chroma rows. A negative height counts as 0.
  const uint64_t chroma_rows = (rows + 1) / 2;
  YuvReadbackLayout layout;
  layout.u_offset = (layout.y_offset + uint64_t{y_stride} * rows + 7) & ~uint64_t{7};
  layout.v_offset = (layout.u_offset + uint64_t{u_stride} * chroma_rows + 7) & ~uint64_t{7};
  layout.size = (layout.v_offset + uint64_t{v_stride} * chroma_rows + 7) & ~uint64_t{7};
  return layout;
}

// Each queue is completed in the order it was filled: the first readback that is not ready holds
// back the later ones, even if they are done. The image queue is worked through before the YUV
// queue.
void RasterCommandClient::CompleteReadbacks() {
  auto ready = [&](uint32_t query_id) {
    // Written without a query: the stream was finished after it.
    if (query_id == 0) return true;
    QueryResultTracker::Query* query = queries_.GetQuery(query_id);
    // A query that is no longer tracked counts as ready, so its record cannot block the queue for
    // good. Passing false asks without a flush.
    return query == nullptr || queries_.CheckResultAvailable(query, false);
  };
  while (!readbacks_.empty() && ready(readbacks_.front().query_id)) {
    // The record leaves the queue before its callback runs, because the callback may start another
    // readback or call Finish, which enters this function again.
    PendingReadback readback = std::move(readbacks_.front());
    readbacks_.pop_front();
    if (readback.query_id != 0) {
      queries_.RemoveQuery(readback.query_id);
      query_ids_.FreeId(readback.query_id);
    }
    uint32_t success = 0;
    std::memcpy(&success, readback.range->address(), 4);
    if (success != 0 && readback.destination != nullptr) {
      std::memcpy(readback.destination, readback.range->address() + readback.pixels_offset,
                  readback.pixel_bytes);
    }
    // The shared memory goes back first, so a readback started from the callback can use it.
    readback.range.reset();
    // Needs no null test: ReadbackImagePixels queues a record only when it has a callback.
    readback.callback(success != 0);
  }
  while (!yuv_readbacks_.empty() && ready(yuv_readbacks_.front().query_id)) {
    PendingYuvReadback readback = std::move(yuv_readbacks_.front());
    yuv_readbacks_.pop_front();
    if (readback.query_id != 0) {
      queries_.RemoveQuery(readback.query_id);
      query_ids_.FreeId(readback.query_id);
    }
    const uint8_t* memory = readback.range->address();
    uint32_t success = 0;
    std::memcpy(&success, memory, 4);
    if (success != 0) {
      const uint32_t chroma_rows = static_cast<uint32_t>(readback.height + 1) / 2;
      const YuvPlanes& p = readback.planes;
      // Whole strides are copied, padding included, so a plane must hold stride times rows bytes:
      // Y stride 64 at height 6 needs 384, U stride 32 needs 96. A null plane is skipped.
      if (p.y) std::memcpy(p.y, memory + readback.y_offset, size_t{p.y_stride} * readback.height);
      if (p.u) std::memcpy(p.u, memory + readback.u_offset, size_t{p.u_stride} * chroma_rows);
      if (p.v) std::memcpy(p.v, memory + readback.v_offset, size_t{p.v_stride} * chroma_rows);
    }
    readback.range.reset();
    // Runs on failure too, when nothing was copied; the outcome is passed to `done` alone.
    if (readback.planes_ready) readback.planes_ready();
    if (readback.done) readback.done(success != 0);
  }
}

void RasterCommandClient::PollCompletedWork() { CompleteReadbacks(); }

// An id not listed here and a wrong number of arguments end in the same invalid-enum error, and no
// command is written.
void RasterCommandClient::WriteArgumentCommand(uint32_t id, std::span<const uint32_t> arguments) {
  size_t count = 0;
  switch (id) {
    case kRasterFourArgument: count = 4; break;
    case kRasterTwoArgumentA:
    case kRasterTwoArgumentB:
    case kRasterTwoArgumentC: count = 2; break;
    case kRasterSevenArgument: count = 7; break;
    default: break;
  }
  if (count == 0 || arguments.size() != count) {
    SetGLErrorInvalidEnum("WriteArgumentCommand", id, "command");
    return;
  }
  writer_.WriteCommand(id, arguments);
}

// Made on first use, which also fixes the budget. The flush and clear functions test the pointer
// instead of calling this, so they do not create a cache just to empty it.
ClientPaintCache* RasterCommandClient::GetPaintCache() {
  if (!paint_cache_) {
    paint_cache_ = std::make_unique<ClientPaintCache>(PaintCacheBudgetBytes(base::IsLowEndDevice()));
  }
  return paint_cache_.get();
}

// Tells the service which paint cache entries the client has purged. A short list travels inside
// the command behind its count, so three ids make four words. A longer one goes through shared
// memory, and the command carries the count and the place.
void RasterCommandClient::FlushPaintCachePurgedEntries() {
  if (!paint_cache_) return;
  paint_cache_->TakePurgedIds(&purged_ids_);
  if (purged_ids_.empty()) return;
  const uint32_t count = static_cast<uint32_t>(purged_ids_.size());
  const uint64_t bytes = uint64_t{count} * 4;
  if (bytes < kInlinePurgedBytesLimit) {
    std::vector<uint32_t> words;
    words.reserve(count + 1);
    words.push_back(count);
    words.insert(words.end(), purged_ids_.begin(), purged_ids_.end());
    writer_.WriteCommand(kRasterPurgedEntriesInline, words);
  } else {
    EitherPoolRange range;
    MapFromEitherPool(&range, static_cast<uint32_t>(bytes), &mapped_memory_, &transfer_buffer_,
                      &writer_);
    if (range.address() == nullptr) {
      SetGLError(kGlInvalidOperation, "FlushPaintCachePurgedEntries", "out of memory");
    } else {
      std::memcpy(range.address(), purged_ids_.data(), bytes);
      WriteCommand(kRasterPurgedEntriesShared,
                   {count, static_cast<uint32_t>(range.shm_id()), range.offset()});
      // Released after the command that names the range has been written.
      range.Release();
    }
  }
  purged_ids_.clear();
}

void RasterCommandClient::ClearPaintCache() {
  if (paint_cache_ && paint_cache_->PurgeAll()) WriteCommand(kRasterClearPaintCache, {});
}

// Besides the cleanup done here, the flag changes later calls: EndRaster clears the whole paint
// cache, and Finish, Flush and FlushWriter free unused mapped memory. Turning it off just stores
// the flag and flushes lazily.
void RasterCommandClient::SetAggressivelyFreeResources(bool aggressively_free) {
  TRACE_EVENT1(kTraceCategory, "RasterCommandClient::SetAggressivelyFreeResources",
               "aggressively_free_resources", aggressively_free);
  aggressively_free_resources_ = aggressively_free;
  if (aggressively_free && paint_cache_ && paint_cache_->PurgeAll()) {
    WriteCommand(kRasterClearPaintCache, {});
  }
  if (aggressively_free && writer_.ring_buffer()) {
    // Everything written reaches the service now, so that it can free what it holds.
    writer_.Flush();
  } else {
    writer_.FlushLazy();
  }
  if (aggressively_free) {
    DeleteReleasedTransferEntries();
    mapped_memory_.FreeUnused();
    // The transfer buffer is given up only when its ring has no used blocks, since a range still
    // in use lives in it.
    if (transfer_buffer_.HaveBuffer() && transfer_buffer_.ring() != nullptr &&
        transfer_buffer_.ring()->used_blocks() == 0) {
      transfer_buffer_.Free();
    }
  }
}

// The texts travel in buckets, and the command names those. Both are emptied once the command is
// written; SetActiveUrl uses the category bucket as well, so a text must not be left in it.
void RasterCommandClient::TraceBegin(std::string_view category, std::string_view name) {
  writer_.PutBucketText(kTraceCategoryBucket, category, category.size());
  writer_.PutBucketText(kTraceNameBucket, name, name.size());
  WriteCommand(kRasterTraceBegin, {kTraceCategoryBucket, kTraceNameBucket});
  writer_.SetBucketSize(kTraceCategoryBucket, 0);
  writer_.SetBucketSize(kTraceNameBucket, 0);
  ++trace_nesting_;
}

// Refusing an unmatched end keeps the nesting count from dropping below zero and the service from
// getting an end without a begin.
void RasterCommandClient::TraceEnd() {
  if (trace_nesting_ == 0) {
    SetGLError(kGlInvalidOperation, "TraceEnd", "trace end without a trace begin");
    return;
  }
  --trace_nesting_;
  WriteCommand(kRasterTraceEnd, {});
}

// Setting the same URL again writes nothing.
void RasterCommandClient::SetActiveUrl(std::string_view url) {
  if (url == active_url_) return;
  active_url_ = std::string(url);
  writer_.PutBucketText(kTraceCategoryBucket, url, url_limit_);
  WriteCommand(kRasterSetActiveUrl, {kTraceCategoryBucket});
  writer_.SetBucketSize(kTraceCategoryBucket, 0);
}

void RasterCommandClient::ImplementationFlushHook() {
  // Memory the service has finished with goes back to the system.
  mapped_memory_.FreeUnused();
}

// Waits for the service to work through the stream. The context loss is recorded before
// CompleteReadbacks, so a callback that asks GetGraphicsResetStatus already sees it.
void RasterCommandClient::Finish() {
  TRACE_EVENT1(kTraceCategory, "RasterCommandClient::Finish", "client", address_text_);
  WriteCommand(kRasterFinish, {});
  writer_.Finish();
  if (writer_.context_lost()) MarkContextLost();
  if (aggressively_free_resources_) ImplementationFlushHook();
  CompleteReadbacks();
}

// Hands the commands over without waiting for them, so CompleteReadbacks may find nothing ready
// yet.
void RasterCommandClient::Flush() {
  WriteCommand(kRasterFlush, {});
  writer_.Flush();
  if (writer_.context_lost()) MarkContextLost();
  if (aggressively_free_resources_) ImplementationFlushHook();
  CompleteReadbacks();
}

// Like Flush, but adds no kRasterFlush command to the stream and leaves context_lost_ alone.
void RasterCommandClient::FlushWriter() {
  writer_.Flush();
  if (aggressively_free_resources_) ImplementationFlushHook();
  CompleteReadbacks();
}

// Picks mapped memory when a chunk it already has reports enough free bytes: with 40 and 160 free,
// a request for 100 passes on the second chunk. With no such chunk, or while a raster buffer is
// mapped, the entry goes to the transfer buffer.
void* RasterCommandClient::MapTransferEntry(uint32_t size) {
  const bool use_mapped = !raster_mapped_ && mapped_memory_.chunk_count() > 0 &&
                          [&] {
                            for (size_t i = 0; i < mapped_memory_.chunk_count(); ++i) {
                              if (mapped_memory_.chunk(i).allocator.GetFreeSize() >= size) {
                                return true;
                              }
                            }
                            return false;
                          }();
  return transfer_cache_.MapEntryFrom(
      use_mapped ? TransferPool::kMappedMemory : TransferPool::kTransferBuffer, size);
}

// ---- Errors.

void RasterCommandClient::SetGLError(uint32_t error, const char* function, const char* message) {
  // A null message leaves the previous one in place.
  if (message != nullptr) last_error_message_ = message;
  if (error_message_callback_) {
    // The callback gets text such as "GL_INVALID_VALUE : CopySharedImage: width < 0".
    std::string text = GlErrorName(error);
    text += " : ";
    text += function != nullptr ? function : "";
    text += ": ";
    text += message != nullptr ? message : "";
    error_message_callback_(text, 0);
  }
  // The same error set twice before GetError is reported once. Codes outside 0x500 to 0x507 add no
  // bit, so they reach the message callback but not GetError.
  error_bits_ |= ErrorBit(error);
  if (error == kGlOutOfMemory && lose_context_on_out_of_memory_) {
    WriteCommand(kRasterLoseContext, {kGlGuiltyContextReset, kGlUnknownContextReset});
  }
}

// Builds a message such as "target was 0x0012", using the name in place of the number where
// GlEnumName has one.
void RasterCommandClient::SetGLErrorInvalidEnum(const char* function, uint32_t value,
                                                const char* label) {
  const std::string message = std::string(label) + " was " + GlEnumName(value);
  SetGLError(kGlInvalidEnum, function, message.c_str());
}

// Returns and clears one error per call, the lowest code first and not the oldest. With 0x505 and
// then 0x502 set, the calls give 0x502, 0x505 and kGlNoError.
uint32_t RasterCommandClient::GetError() {
  if (error_bits_ == 0) return kGlNoError;
  const int bit = __builtin_ctz(static_cast<uint32_t>(error_bits_));
  error_bits_ &= ~(1 << bit);
  return 0x500u + static_cast<uint32_t>(bit);
}

// ---- Queries.

void RasterCommandClient::GenQueries(int32_t n, uint32_t* ids) {
  if (n < 0) {
    SetGLError(kGlInvalidValue, "GenQueries", "n < 0");
    return;
  }
  // The command is the count followed by the ids, four words for n = 3. The ids are picked on this
  // side, so the caller has them without waiting for the service.
  std::vector<uint32_t> words;
  words.reserve(static_cast<size_t>(n) + 1);
  words.push_back(static_cast<uint32_t>(n));
  for (int32_t i = 0; i < n; ++i) {
    ids[i] = query_ids_.AllocateId();
    words.push_back(ids[i]);
  }
  writer_.WriteCommand(kRasterGenQueries, words);
}

void RasterCommandClient::DeleteQueries(int32_t n, const uint32_t* ids) {
  if (n < 0) {
    SetGLError(kGlInvalidValue, "DeleteQueries", "n < 0");
    return;
  }
  std::vector<uint32_t> words;
  words.reserve(static_cast<size_t>(n) + 1);
  words.push_back(static_cast<uint32_t>(n));
  for (int32_t i = 0; i < n; ++i) {
    // The tracked query goes before its id is freed, so an id that is handed out again does not
    // meet the old query.
    queries_.RemoveQuery(ids[i]);
    query_ids_.FreeId(ids[i]);
    words.push_back(ids[i]);
  }
  writer_.WriteCommand(kRasterDeleteQueries, words);
}

// The running query is looked up per target, so one of each supported target can be active
// together. The id must be in use in query_ids_, which GenQueries sees to. A failure to begin
// after these checks is reported as out of memory.
void RasterCommandClient::BeginQuery(uint32_t target, uint32_t id) {
  if (target != kGlCommandsIssued) {
    if (target == kGlCommandsCompleted) {
      if (!settings_.supports_commands_completed) {
        SetGLError(kGlInvalidOperation, "BeginQuery", "not supported");
        return;
      }
    } else {
      SetGLErrorInvalidEnum("BeginQuery", target, "target");
      return;
    }
  }
  if (queries_.ActiveQuery(target) != nullptr) {
    SetGLError(kGlInvalidOperation, "BeginQuery", "query already in progress");
    return;
  }
  if (id == 0) {
    SetGLError(kGlInvalidOperation, "BeginQuery", "id is 0");
    return;
  }
  if (!query_ids_.IsIdUsed(id)) {
    SetGLError(kGlInvalidOperation, "BeginQuery", "invalid id");
    return;
  }
  if (!queries_.BeginQuery(id, target)) {
    SetGLError(kGlOutOfMemory, "BeginQuery", "transfer buffer allocation failed");
  }
}

void RasterCommandClient::EndQuery(uint32_t target) {
  if (!queries_.EndQuery(target)) {
    SetGLError(kGlInvalidOperation, "EndQuery", "no active query");
  }
}

// On false a GL error has been set and `out` is untouched. A query has a result to ask for only
// after it was begun and ended, so the other two states are refused.
bool RasterCommandClient::GetQueryObjectValue(const char* function, uint32_t id,
                                              uint32_t result_name, uint64_t* out) {
  QueryResultTracker::Query* query = queries_.GetQuery(id);
  if (query == nullptr) {
    SetGLError(kGlInvalidOperation, function, "unknown query id");
    return false;
  }
  if (query->state == kQueryNotBegun) {
    SetGLError(kGlInvalidOperation, function, "query never began");
    return false;
  }
  if (query->state == kQueryActive) {
    SetGLError(kGlInvalidOperation, function, "query active");
    return false;
  }
  switch (result_name) {
    case kGlQueryResultAvailable:
    case kGlQueryResultAvailableNoFlush:
      *out = queries_.CheckResultAvailable(query, result_name == kGlQueryResultAvailable) ? 1 : 0;
      return true;
    case kGlQueryResult:
      // Goes from the cheapest wait to the dearest: a check with a flush, a wait for the query's
      // own token, then a full Finish. The last check needs no flush, as Finish has just waited
      // for the stream.
      if (!queries_.CheckResultAvailable(query, true)) {
        queries_.WaitForToken(query->token);
        if (!queries_.CheckResultAvailable(query, true)) {
          Finish();
          queries_.CheckResultAvailable(query, false);
        }
      }
      *out = query->result;
      return true;
    default:
      SetGLErrorInvalidEnum(function, result_name, "pname");
      return false;
  }
}

// Results too large for 32 bits are capped instead of cut: 5000000000 reads as 4294967295. On
// error `out` keeps its value.
void RasterCommandClient::GetQueryObjectuiv(uint32_t id, uint32_t result_name, uint32_t* out) {
  uint64_t value = 0;
  if (!GetQueryObjectValue("GetQueryObjectuiv", id, result_name, &value)) return;
  *out = value > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                      : static_cast<uint32_t>(value);
}

// Reports the ranges of ids in use and then frees them. Ranges 0 to 3 and 7 to 7 come out as {1,
// 3} and {7, 7}, and a range holding just id 0 is left out.
void RasterCommandClient::ExportUsedQueryIds(std::vector<std::pair<uint32_t, uint32_t>>* out) {
  for (const auto& [first, last] : query_ids_.ranges()) {
    // Id 0 is reserved, not in use by the client.
    const uint32_t start = first == 0 ? 1 : first;
    if (start <= last) out->emplace_back(start, last);
  }
  // Freeing ids changes the allocator's ranges, so the loop walks a copy.
  std::vector<std::pair<uint32_t, uint32_t>> ranges(query_ids_.ranges().begin(),
                                                    query_ids_.ranges().end());
  for (const auto& [first, last] : ranges) {
    const uint32_t start = first == 0 ? 1 : first;
    if (start <= last) query_ids_.FreeIdRange(start, last - start + 1);
  }
}

// The flag has its own mutex, shared with GetGraphicsResetStatus, so the two can run on different
// threads.
void RasterCommandClient::MarkContextLost() {
  std::lock_guard lock(lost_lock_);
  context_lost_ = true;
}

uint32_t RasterCommandClient::GetGraphicsResetStatus() {
  std::lock_guard lock(lost_lock_);
  return context_lost_ ? kGlUnknownContextReset : kGlNoError;
}

bool RasterCommandClient::SupportsRecordKind1() const {
  return host_ != nullptr && host_->SupportsRecordKind1();
}

bool RasterCommandClient::SupportsRecordKind2() const {
  return host_ != nullptr && host_->SupportsRecordKind2();
}

bool RasterCommandClient::SupportsConfiguration(const RasterConfiguration* configuration) const {
  if (host_ == nullptr) return false;
  return ConfigurationSupportedByRecords(configuration, host_->gpu_info().records_c);
}

// The first record of the configuration's kind decides, even if a later one of that kind would
// fit. An unset flag_f1 is refused just like a true one.
bool ConfigurationSupportedByRecords(const RasterConfiguration* configuration,
                                     std::span<const CapabilityRecordC> records) {
  if (configuration == nullptr) return false;
  if (!configuration->flag_f1.has_value() || *configuration->flag_f1) return false;
  if (configuration->kind != 1 && configuration->kind != 2) return false;
  const CapabilityRecordC* record = nullptr;
  for (const CapabilityRecordC& candidate : records) {
    if (static_cast<int32_t>(candidate.kind) == configuration->kind) {
      record = &candidate;
      break;
    }
  }
  // Must come before the lookup below, since size_index is used as an index into sizes and only 0
  // and 1 are accepted.
  if (record == nullptr || configuration->size_index > 1) return false;
  const auto [width, height] = configuration->sizes[configuration->size_index];
  // Both bounds are inclusive: with size_a at 16x16 and size_b at 4096x4096, 16x4096 passes and
  // 15x16 fails.
  if (int64_t{width} < record->size_a.width || int64_t{width} > record->size_b.width ||
      int64_t{height} < record->size_a.height || int64_t{height} > record->size_b.height) {
    return false;
  }
  if (configuration->kind == 1) {
    // An empty list puts no limit on sub_kind; otherwise the value has to be in it.
    return record->sub_kinds.empty() ||
           std::find(record->sub_kinds.begin(), record->sub_kinds.end(),
                     configuration->sub_kind) != record->sub_kinds.end();
  }
  // What remains is kind 2, for which sub_kind is not looked at. An unset flag_f2 counts as false.
  return configuration->flag_f2.has_value() && *configuration->flag_f2;
}

}  // namespace gpu::client
