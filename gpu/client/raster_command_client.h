// The renderer's raster command client: it records raster work as commands in the command buffer
// it shares with the GPU service. It maps shared memory for serialised paint operations and font
// data, tells the service to replay them, keeps the client paint cache and reports its purged
// entries, copies shared images, reads back image pixels (synchronously or through a completion
// query), forwards trace markers and the active URL, and follows the GL conventions for errors,
// queries and context loss. FontHandleManager owns the font handles of its glyph-cache server.
//
// Everything runs on the thread that owns the client, except the context-lost flag.
#ifndef BRONTILE_GPU_CLIENT_RASTER_COMMAND_CLIENT_H_
#define BRONTILE_GPU_CLIENT_RASTER_COMMAND_CLIENT_H_

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gpu/client/client_helpers.h"
#include "gpu/client/command_buffer_writer.h"
#include "gpu/client/discardable_slots.h"
#include "gpu/client/fenced_allocator.h"
#include "gpu/client/raster_support.h"
#include "gpu/client/staging_buffer.h"
#include "graphics/core/color_space.h"
#include "graphics/core/image_description.h"

namespace gpu {
struct CapabilityRecordC;
}  // namespace gpu

namespace gpu::client {

class GpuChannelLink;

// Raster command ids.
enum RasterCommand : uint32_t {
  kRasterFinish = 0x100,
  kRasterFlush = 0x101,
  kRasterGenQueries = 0x103,
  kRasterDeleteQueries = 0x104,
  kRasterFourArgument = 0x106,
  kRasterTwoArgumentA = 0x107,
  kRasterLoseContext = 0x108,
  kRasterBeginRaster = 0x109,
  kRasterRaster = 0x10a,
  kRasterEndRaster = 0x10b,
  kRasterSevenArgument = 0x10c,
  kRasterTwoArgumentB = 0x10d,
  kRasterTwoArgumentC = 0x10e,
  kRasterPurgedEntriesInline = 0x10f,
  kRasterPurgedEntriesShared = 0x110,
  kRasterClearPaintCache = 0x111,
  kRasterCopySharedImage = 0x112,
  kRasterReadbackImagePixels = 0x115,
  kRasterReadbackYuvImagePixels = 0x116,
  kRasterTraceBegin = 0x119,
  kRasterTraceEnd = 0x11a,
  kRasterSetActiveUrl = 0x11b,
};

// GL values.
inline constexpr uint32_t kGlNoError = 0;
inline constexpr uint32_t kGlInvalidEnum = 0x500;
inline constexpr uint32_t kGlInvalidValue = 0x501;
inline constexpr uint32_t kGlInvalidOperation = 0x502;
inline constexpr uint32_t kGlOutOfMemory = 0x505;
inline constexpr uint32_t kGlGuiltyContextReset = 0x8253;
inline constexpr uint32_t kGlUnknownContextReset = 0x8255;
inline constexpr uint32_t kGlCommandsIssued = 0x6004;
inline constexpr uint32_t kGlCommandsCompleted = 0x84F7;
inline constexpr uint32_t kGlQueryResult = 0x8866;
inline constexpr uint32_t kGlQueryResultAvailable = 0x8867;
inline constexpr uint32_t kGlQueryResultAvailableNoFlush = 0x8868;

// Purged paint-cache ids go inline below this many bytes (1024 ids).
inline constexpr size_t kRasterTransferEntryCapacity = 1000;
inline constexpr uint32_t kInlinePurgedBytesLimit = 4100;
// The pixels of a readback follow its success word and, when present, the colour space.
inline constexpr uint32_t kReadbackColorSpaceOffset = 8;
inline constexpr uint32_t kReadbackPixelsOffset = 8;
inline constexpr uint32_t kReadbackPixelsOffsetWithColorSpace = 80;
inline constexpr size_t kMaxActiveUrlLength = 1024;
inline constexpr uint32_t kTraceCategoryBucket = 1;
inline constexpr uint32_t kTraceNameBucket = 2;

using ImageName = std::array<uint8_t, 16>;

struct RasterColor {
  float red = 0, green = 0, blue = 0, alpha = 0;
};

// What the font handle manager needs of its client.
class FontBufferClient {
 public:
  virtual ~FontBufferClient() = default;
  // A font buffer of `size` bytes, or null (the client has reported why).
  virtual void* MapFontBuffer(uint32_t size) = 0;
};

// The font buffer for `strike_bytes` of strike data, `new_count` new handles and `locked_count`
// locked ids: the data, the three counts and the records, plus room for alignment; false when it
// does not fit 32 bits.
bool ComputeFontBufferSize(uint32_t strike_bytes, uint32_t new_count, uint32_t locked_count,
                           uint32_t* size);

class FontHandleManager final : public GlyphHandleManager {
 public:
  FontHandleManager(FontBufferClient* client, GpuCommandChannel* command_buffer);
  ~FontHandleManager() override;

  uint32_t CreateHandle() override;
  bool LockHandle(uint32_t id) override;
  bool IsHandleDeleted(uint32_t id) override;
  // Writes the new handles, the locked ids and the pending strike data into one font buffer:
  // {u32 new count, new count × {id, shared-memory id, offset}, u32 locked count, locked ids,
  // u32 strike bytes, the strike data at the next 16-byte boundary}.
  void SerializeFonts();

  GlyphCacheServer& glyph_cache() { return glyph_cache_; }
  DiscardableHandlePool& pool() { return pool_; }
  // Sorted {font handle id, pool id}.
  const std::vector<std::pair<int32_t, int32_t>>& handle_map() const { return handle_map_; }
  const std::vector<uint32_t>& locked_ids() const { return locked_ids_; }
  int32_t last_allocated_id() const { return last_allocated_id_; }
  int32_t last_serialized_id() const { return last_serialized_id_; }

 private:
  std::vector<std::pair<int32_t, int32_t>>::iterator Find(int32_t id);
  // Forgets `id`, or, while it has not been serialised, marks it to go once it has.
  void Forget(std::vector<std::pair<int32_t, int32_t>>::iterator entry);

  FontBufferClient* client_;
  GpuCommandChannel* command_buffer_;
  int32_t last_allocated_id_ = 0;
  GlyphCacheServer glyph_cache_;
  DiscardableHandlePool pool_;
  std::vector<std::pair<int32_t, int32_t>> handle_map_;
  int32_t last_serialized_id_ = 0;
  std::vector<uint32_t> locked_ids_;
  // New ids the service deleted or refused before they were serialised.
  std::vector<int32_t> forget_after_serialize_;
};

struct RasterClientSettings {
  bool lose_context_on_out_of_memory = false;
  // Whether target 0x84F7 queries are supported.
  bool supports_commands_completed = false;
  uint32_t ring_size = 256 * 1024;
  uint32_t transfer_buffer_size = 256 * 1024;
  uint32_t max_transfer_buffer_size = 16 * 1024 * 1024;
  uint64_t mapped_memory_reclaim_limit = 0;
};

// A configuration the channel host may support (kinds 1 and 2), sized by one of two alternatives.
struct RasterConfiguration {
  int32_t kind = 0;
  std::array<std::pair<int32_t, int32_t>, 2> sizes{};
  uint8_t size_index = 0;
  // Must be present and false.
  std::optional<bool> flag_f1;
  // The answer for kind 2.
  std::optional<bool> flag_f2;
  // Kind 1: the sub-kind the host must list (when it lists any).
  uint32_t sub_kind = 0;
};

class RasterCommandClient final : public FontBufferClient, public TransferEntryCacheClient {
 public:
  using ReadbackCallback = std::function<void(bool success)>;
  using ErrorMessageCallback = std::function<void(const std::string& message, int32_t id)>;

  // `channel` (the command stream) outlives the client; `host` may be null.
  RasterCommandClient(GpuCommandChannel* channel, GpuChannelLink* host,
                      const RasterClientSettings& settings);
  ~RasterCommandClient() override;
  RasterCommandClient(const RasterCommandClient&) = delete;
  RasterCommandClient& operator=(const RasterCommandClient&) = delete;

  // The ring and the transfer buffer: false when the ring cannot be had.
  bool Initialize();

  // Raster buffers.
  void* MapRaster(uint32_t size, uint32_t* allocated_size);
  void UnmapRaster(uint32_t raster_written, uint32_t total_written);
  void* MapFontBuffer(uint32_t size) override;
  void BeginRaster(const RasterColor& background, uint8_t flag_a, uint32_t value_a,
                   uint32_t value_b, uint8_t flag_b, uint8_t flag_c,
                   graphics::RefPtr<graphics::ColorSpace> color_space, float value_c,
                   const ImageName& name);
  void EndRaster();

  void CopySharedImage(const ImageName& source, const ImageName& destination, int32_t x0,
                       int32_t y0, int32_t x1, int32_t y1, int32_t width, int32_t height,
                       bool flag);
  // Reads `source` into `pixels` with `description`: synchronously without a callback, else once
  // its query completes (PollCompletedWork or a later flush).
  void ReadbackImagePixels(const ImageName& source, const graphics::ImageDescription& description,
                           uint32_t row_bytes, int32_t x, int32_t y, int32_t index,
                           ReadbackCallback callback, void* pixels);
  struct YuvPlanes {
    uint8_t* y = nullptr;
    uint32_t y_stride = 0;
    uint8_t* u = nullptr;
    uint32_t u_stride = 0;
    uint8_t* v = nullptr;
    uint32_t v_stride = 0;
  };
  // `planes_ready` runs once the planes hold the pixels, then `done` with the outcome.
  void ReadbackYuvImagePixels(const ImageName& source, int32_t width, int32_t height,
                              const YuvPlanes& planes, std::function<void()> planes_ready,
                              ReadbackCallback done);

  // Commands whose arguments are passed as they are: 0x106 (4), 0x107, 0x10d, 0x10e (2) and
  // 0x10c (7). Another id or count is an invalid enum.
  void WriteArgumentCommand(uint32_t id, std::span<const uint32_t> arguments);

  ClientPaintCache* GetPaintCache();
  void FlushPaintCachePurgedEntries();
  void ClearPaintCache();
  void SetAggressivelyFreeResources(bool aggressively_free);

  void TraceBegin(std::string_view category, std::string_view name);
  void TraceEnd();
  void SetActiveUrl(std::string_view url);

  void Finish();
  void Flush();
  void FlushWriter();
  // Runs the callbacks of completed readbacks.
  void PollCompletedWork();

  void* MapTransferEntry(uint32_t size) override;
  TransferEntryCache& transfer_cache() { return transfer_cache_; }
  // The raster between BeginRaster and EndRaster refers to transfer entry (`type`, `id`): the
  // entry stays with the service at least until EndRaster. An entry the client had let go is in
  // use again.
  void UseTransferEntryInRaster(uint32_t type, uint32_t id);
  // The transfer entries no raster refers to since the last EndRaster, as (type << 32) | id, in
  // the order they were let go. Aggressive freeing deletes them from the service.
  const std::vector<uint64_t>& released_transfer_entries() const {
    return released_transfer_entries_;
  }
  size_t raster_transfer_entry_count() const { return raster_transfer_entries_.size(); }
  size_t raster_transfer_entry_capacity() const { return raster_transfer_entries_.capacity(); }

  // Whether the service has executed the commands before `token` (inside a trace event).
  bool HasTokenPassed(int32_t token);

  // Errors.
  void SetGLError(uint32_t error, const char* function, const char* message);
  void SetGLErrorInvalidEnum(const char* function, uint32_t value, const char* label);
  // The oldest recorded error (lowest code first), cleared; 0 when none.
  uint32_t GetError();
  const std::string& last_error_message() const { return last_error_message_; }
  void set_error_message_callback(ErrorMessageCallback callback) {
    error_message_callback_ = std::move(callback);
  }

  // Queries.
  void GenQueries(int32_t n, uint32_t* ids);
  void DeleteQueries(int32_t n, const uint32_t* ids);
  void BeginQuery(uint32_t target, uint32_t id);
  void EndQuery(uint32_t target);
  bool GetQueryObjectValue(const char* function, uint32_t id, uint32_t result_name, uint64_t* out);
  void GetQueryObjectuiv(uint32_t id, uint32_t result_name, uint32_t* out);
  // The used query ids as {first, last} in increasing order; the allocator is cleared.
  void ExportUsedQueryIds(std::vector<std::pair<uint32_t, uint32_t>>* out);

  // Context loss: any thread.
  void MarkContextLost();
  uint32_t GetGraphicsResetStatus();

  bool SupportsRecordKind1() const;
  bool SupportsRecordKind2() const;
  bool SupportsConfiguration(const RasterConfiguration* configuration) const;

  CommandBufferWriter& writer() { return writer_; }
  FontHandleManager& fonts() { return fonts_; }
  const std::string& address_text() const { return address_text_; }
  bool raster_mapped() const { return raster_mapped_.has_value(); }
  bool font_mapped() const { return font_mapped_.has_value(); }
  bool aggressively_free_resources() const { return aggressively_free_resources_; }
  int32_t trace_nesting() const { return trace_nesting_; }
  const graphics::ColorSpace* raster_color_space() const {
    return raster_properties_ ? raster_properties_->color_space.get() : nullptr;
  }

 private:
  struct RasterProperties {
    RasterColor background;
    bool flag_b = false;
    graphics::RefPtr<graphics::ColorSpace> color_space;
  };
  struct PendingReadback {
    ReadbackCallback callback;
    std::unique_ptr<ScopedStagingSpan> range;
    void* destination = nullptr;
    uint32_t pixels_offset = 0;
    uint64_t pixel_bytes = 0;
    uint32_t query_id = 0;
  };
  struct PendingYuvReadback {
    std::function<void()> planes_ready;
    ReadbackCallback done;
    std::unique_ptr<ScopedStagingSpan> range;
    YuvPlanes planes;
    int32_t height = 0;
    uint32_t y_offset = 0, u_offset = 0, v_offset = 0;
    uint32_t query_id = 0;
  };

  bool WriteCommand(uint32_t id, std::initializer_list<uint32_t> arguments) {
    return writer_.WriteCommand(id, arguments);
  }
  std::unique_ptr<ScopedStagingSpan> TakeTransferRange(uint32_t size);
  // Begins a 0x6004 query around `write` and returns its id (0 when no query could be made).
  uint32_t BracketWithQuery(const std::function<void()>& write);
  void CompleteReadbacks();
  void ImplementationFlushHook();
  // EndRaster's step: the entries the ended raster referred to are let go.
  void ReleaseRasterTransferEntries();
  // Aggressive freeing's step: the service drops every entry the client let go.
  void DeleteReleasedTransferEntries();

  GpuCommandChannel* channel_;
  GpuChannelLink* host_;
  RasterClientSettings settings_;
  CommandBufferWriter writer_;
  SharedMemoryChunkManager mapped_memory_;
  StagingBuffer transfer_buffer_;
  std::string address_text_;
  const bool lose_context_on_out_of_memory_;
  int32_t error_bits_ = 0;
  std::string last_error_message_;
  ErrorMessageCallback error_message_callback_;
  IdRangeAllocator query_ids_;
  QueryResultTracker queries_;
  FontHandleManager fonts_;
  std::mutex lost_lock_;
  bool context_lost_ = false;
  // Transfer entries let go by ended rasters: (type << 32) | id.
  std::vector<uint64_t> released_transfer_entries_;
  const uint32_t url_limit_ = kMaxActiveUrlLength;
  TransferEntryCache transfer_cache_;
  std::string active_url_;
  std::vector<uint32_t> purged_ids_;
  std::unique_ptr<ClientPaintCache> paint_cache_;
  // The transfer entries the current raster refers to (room for 1000 made up front).
  std::vector<uint64_t> raster_transfer_entries_;
  std::optional<PooledMapping> raster_mapped_;
  std::optional<ScopedStagingSpan> font_mapped_;
  std::optional<RasterProperties> raster_properties_;
  bool aggressively_free_resources_ = false;
  int32_t trace_nesting_ = 0;
  std::deque<PendingReadback> readbacks_;
  std::deque<PendingYuvReadback> yuv_readbacks_;
};

// Where a YUV readback's planes lie in its transfer range: Y after the 8-byte success word, U and V
// each at the next 8-byte boundary, the range rounded up to 8.
struct YuvReadbackLayout {
  uint64_t y_offset = 8;
  uint64_t u_offset = 0;
  uint64_t v_offset = 0;
  uint64_t size = 0;
};
YuvReadbackLayout ComputeYuvReadbackLayout(int32_t height, uint32_t y_stride, uint32_t u_stride,
                                           uint32_t v_stride);

// The host-side answer of SupportsConfiguration over the GPU information's records.
bool ConfigurationSupportedByRecords(const RasterConfiguration* configuration,
                                     std::span<const CapabilityRecordC> records);

// The paint cache's byte budget: the field-trial parameter of low-end devices or of the others.
size_t PaintCacheBudgetBytes(bool low_end_device);

}  // namespace gpu::client

#endif  // BRONTILE_GPU_CLIENT_RASTER_COMMAND_CLIENT_H_
