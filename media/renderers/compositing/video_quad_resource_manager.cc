/*
 * Prepares video frames for the compositor. ObtainVideoFrameResources imports a frame's planes
 * into the resource provider and records their kind, AppendVideoQuads turns the resulting ids into
 * a quad, and ReleaseVideoFrameResources removes the imports. The three share kind_,
 * frame_resources_ and the YUV parameters, so they run in that order for a frame. Planes allocated
 * here live in a pool of GPU textures or, without a context provider, of shared memory; a release
 * callback returns a plane to the pool by id, and a later request can reuse it. The pool is also
 * reported to memory tracing.
 */
#include "media/renderers/compositing/video_quad_resource_manager.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "base/logging.h"
#include "gpu/client/client_helpers.h"
#include "media/renderers/compositing/video_frame_painter.h"
#include "tracing/client/trace_event.h"

namespace media::compositing {
namespace {

constexpr char kDumpProviderName[] = "VideoQuadResourceManager";

// Relaxed ordering is enough, since the counter just has to give managers distinct numbers and
// guards no other data.
std::atomic<int32_t> g_next_tracing_id{0};

}  // namespace

// Formats with several planes count the average over the picture. kNv12 has 8 bits of luma plus a
// 16-bit chroma pair shared by four pixels, so 8 + 4 = 12; kNv12a adds 8 bits of alpha for 20, and
// kP010 doubles 12 to 24.
int ResourceFormatBitsPerPixel(ResourceFormat format) {
  switch (format) {
    case ResourceFormat::kRgba8: case ResourceFormat::kBgra8: case ResourceFormat::kRgbx8:
    case ResourceFormat::kBgrx8: case ResourceFormat::kRgba1010102:
    case ResourceFormat::kBgra1010102: case ResourceFormat::kRg16:
      return 32;
    case ResourceFormat::kR8: return 8;
    case ResourceFormat::kRg8: case ResourceFormat::kR16: case ResourceFormat::kRHalfFloat:
      return 16;
    case ResourceFormat::kNv12: case ResourceFormat::kYuv420: return 12;
    case ResourceFormat::kNv12a: return 20;
    case ResourceFormat::kP010: return 24;
    case ResourceFormat::kRgbaHalfFloat: return 64;
    case ResourceFormat::kNone: return 0;
  }
  return 0;
}

// For kP010 this is the width a sample is stored in, 16 bits, not the 10 bits that carry the
// value.
int ResourceFormatBitsPerChannel(ResourceFormat format) {
  switch (format) {
    case ResourceFormat::kR16: case ResourceFormat::kRg16: case ResourceFormat::kRHalfFloat:
    case ResourceFormat::kP010:
      return 16;
    case ResourceFormat::kRgba1010102: case ResourceFormat::kBgra1010102: return 10;
    case ResourceFormat::kNone: return 0;
    default: return 8;
  }
}

// The division drops fractions, so the 12 bits of kNv12 give 1. The lower bound of 1 is there for
// kNone, whose 0 bits would otherwise give an element of no size.
int ResourceFormatBytesPerElement(ResourceFormat format) {
  return std::max(ResourceFormatBitsPerPixel(format) / 8, 1);
}

VideoPlaneResource::VideoPlaneResource(uint32_t id, MediaSize size, ResourceFormat format,
                                       const VideoColorSpace& color_space)
    : id_(id), size_(size), format_(format), color_space_(color_space) {}

// Computed in 64 bits and rounded up to a whole byte: 3x3 in kNv12 is 108 bits, (108 + 7) / 8 = 14
// bytes. A negative width or height counts as 0.
uint64_t VideoPlaneResource::byte_size() const {
  return (uint64_t(std::max(size_.width, 0)) * std::max(size_.height, 0) *
              ResourceFormatBitsPerPixel(format_) + 7) / 8;
}

// Owns its texture from construction to destruction. The provider is kept as a raw pointer and
// used again in the destructor, so it must outlive the resource.
GpuPlaneResource::GpuPlaneResource(uint32_t id, MediaSize size, ResourceFormat format,
                                   const VideoColorSpace& color_space, bool plane_option,
                                   ContextProvider* provider)
    : VideoPlaneResource(id, size, format, color_space),
      provider_(provider),
      plane_option_(plane_option),
      texture_(provider->CreateTexture(size, format, color_space)) {}

GpuPlaneResource::~GpuPlaneResource() { provider_->DestroyTexture(texture_); }

// The format is fixed to kRgba8, four bytes a pixel. Construction does not report failure: without
// a reporter, with an empty size or after a failed allocation memory_ stays null, so users have to
// check it.
SharedMemoryPlaneResource::SharedMemoryPlaneResource(uint32_t id, MediaSize size,
                                                     const VideoColorSpace& color_space,
                                                     SharedMemoryReporter* reporter)
    : VideoPlaneResource(id, size, ResourceFormat::kRgba8, color_space),
      reporter_(reporter) {
  const uint64_t bytes = uint64_t(std::max(size.width, 0)) * std::max(size.height, 0) * 4;
  // The upper limit is exclusive: 32768x16384 needs exactly 2^31 bytes and gets no memory. The
  // product is formed in 64 bits, so a large size cannot wrap round to a small one and pass.
  if (reporter_ != nullptr && bytes > 0 && bytes < (uint64_t{1} << 31)) {
    bytes_ = static_cast<size_t>(bytes);
    memory_ = reporter_->AllocateSharedMemory(bytes_, &shared_memory_id_);
    if (memory_ == nullptr) bytes_ = 0;
  }
}

SharedMemoryPlaneResource::~SharedMemoryPlaneResource() {
  // Hands back the same pointer, size and id that the allocation produced; the reporter must
  // therefore outlive the resource.
  if (memory_ != nullptr) reporter_->FreeSharedMemory(memory_, bytes_, shared_memory_id_);
}

// Tracing id 3 and resource id 7 give "media/video_frame_resources/manager_3/plane_resource_7".
// The longest result has 73 characters, so the buffer does not cut it off.
std::string PlaneResourceDumpName(int32_t tracing_id, uint32_t id) {
  char name[96];
  std::snprintf(name, sizeof name, "media/video_frame_resources/manager_%d/plane_resource_%u",
                tracing_id, id);
  return name;
}

VideoQuadResourceManager::VideoQuadResourceManager(ContextProvider* context_provider,
                                                   SharedMemoryReporter* reporter,
                                                   ResourceProvider* resource_provider,
                                                   bool use_stream_texture_quads,
                                                   bool gpu_plane_option, int32_t max_resource_size)
    : context_provider_(context_provider),
      reporter_(reporter),
      resource_provider_(resource_provider),
      use_stream_texture_quads_(use_stream_texture_quads),
      gpu_plane_option_(gpu_plane_option),
      max_resource_size_(max_resource_size),
      tracing_id_(g_next_tracing_id.fetch_add(1, std::memory_order_relaxed)),
      alive_(std::make_shared<bool>(true)) {
  // Registration hands out this pointer, so it comes after the members are initialised. The
  // destructor has to undo it.
  tracing::memory::GetMemoryDumpProviders().Register(kDumpProviderName, this);
}

VideoQuadResourceManager::~VideoQuadResourceManager() {
  // Unregistering comes first, so that no new dump is asked of a manager being torn down. alive_
  // is cleared before the pool is emptied, which turns release callbacks that arrive from then on
  // into no-ops.
  tracing::memory::GetMemoryDumpProviders().Unregister(this);
  *alive_ = false;
  plane_resources_.clear();
  frame_resources_.clear();
  upload_buffer_.reset();
  painter_.reset();
}

// Dereferences context_provider_, so callers need a manager that has one. With raster enabled a
// missing raster interface stops the process instead of falling back to GL.
GpuContextInterface* VideoQuadResourceManager::Interface() const {
  if (context_provider_->raster_enabled()) {
    GpuContextInterface* raster = context_provider_->raster_interface();
    CHECK(raster != nullptr) << "the raster feature without a raster interface";
    return raster;
  }
  return context_provider_->gl_interface();
}

// Imported ids are appended to frame_resources_, not replaced. The previous frame's must be
// released first, or AppendVideoQuads, which reads from index 0, would draw the old planes.
void VideoQuadResourceManager::ObtainVideoFrameResources(const VideoFrameRef& frame) {
  // A frame shown through an overlay plane imports nothing; the plane id is kept for the hole
  // quad. This test precedes the format checks, so it wins even if the frame also has textures.
  if (frame->metadata().overlay_plane_id) {
    overlay_plane_id_ = *frame->metadata().overlay_plane_id;
    kind_ = kResourceKindVideoHole;
    return;
  }
  FrameResourceSet set;
  if (frame->format() == kPixelFormatUnknown) {
    // Nothing to draw.
  } else if (VideoFrameHasTextures(*frame)) {
    set = BuildHardwarePlaneResources(frame);
  } else {
    set = BuildSoftwarePlaneResources(frame);
  }
  kind_ = set.kind;
  // These three are read just by the YUV branch of AppendVideoQuads, so values left from an
  // earlier frame do no harm for other kinds.
  if (kind_ == kResourceKindYuv || kind_ == kResourceKindYuva) {
    offset_ = set.offset;
    multiplier_ = set.multiplier;
    bits_per_channel_ = set.bits_per_channel;
  }
  // Resources and release callbacks are parallel lists, so the set needs a callback at the index
  // of each resource. The callback is moved out, as the provider takes it over with the import.
  for (size_t j = 0; j < set.resources.size(); ++j) {
    const uint32_t id =
        resource_provider_->ImportResource(set.resources[j], std::move(set.release_callbacks[j]));
    frame_resources_.push_back({id, set.resources[j].size});
  }
  TRACE_EVENT_INSTANT1("media", "VideoQuadResourceManager::ObtainVideoFrameResources",
                       "timestamp", frame->timestamp_us());
}

// Ends the imports of the current frame but leaves plane_resources_ alone, so the planes' memory
// stays available for later frames.
void VideoQuadResourceManager::ReleaseVideoFrameResources() {
  for (const FrameResourceEntry& entry : frame_resources_) {
    resource_provider_->RemoveImportedResource(entry.resource_id);
  }
  frame_resources_.clear();
}

void VideoQuadResourceManager::AppendVideoQuads(RenderPass* pass, const VideoFrame& frame,
                                                const std::array<float, 6>& transform,
                                                const MediaRect& quad_rect,
                                                const MediaRect& visible_quad_rect,
                                                float mask_filter,
                                                std::optional<MediaRect> clip_rect,
                                                bool contents_opaque, float opacity,
                                                int32_t sorting_context_id) {
  // Quads refer to their shared state by index, so the state is pushed first and its position
  // taken from the new size.
  pass->shared_states.push_back({transform, quad_rect, visible_quad_rect, mask_filter, clip_rect,
                                 contents_opaque, opacity, 3, sorting_context_id});
  const size_t state = pass->shared_states.size() - 1;
  const MediaRect& visible = frame.visible_rect();
  // Texture coordinates are fractions of the coded size, which can exceed the visible one. With
  // 1920x1088 coded and 1920x1080 visible at the origin, the bottom right is (1, 1080 / 1088),
  // about 0.993, which keeps the padding rows out of the picture.
  const float coded_width = static_cast<float>(frame.coded_size().width);
  const float coded_height = static_cast<float>(frame.coded_size().height);
  const TexCoord top_left{visible.x / coded_width, visible.y / coded_height};
  const TexCoord bottom_right{(visible.x + visible.width) / coded_width,
                              (visible.y + visible.height) / coded_height};
  const bool needs_blending = !contents_opaque;
  int32_t protected_type = 0;
  // 0 stands for an unprotected frame, 1 for protected video and 2 for protected video with
  // hw_protected set; hw_protected alone has no effect.
  if (frame.metadata().protected_video) protected_type = frame.metadata().hw_protected ? 2 : 1;

  switch (kind_) {
    case kResourceKindRgb:
    case kResourceKindRgbaPremultiplied:
    case kResourceKindRgba:
    case kResourceKindStreamTexture: {
      // Without an imported resource there is no id to put in the quad, so none is added.
      if (frame_resources_.empty()) return;
      TextureQuad quad;
      quad.rect = quad_rect;
      quad.visible_rect = visible_quad_rect;
      quad.needs_blending = needs_blending;
      quad.resource_id = frame_resources_[0].resource_id;
      quad.premultiplied_alpha = kind_ == kResourceKindRgbaPremultiplied;
      quad.uv_top_left = top_left;
      quad.uv_bottom_right = bottom_right;
      quad.y_flipped = !frame.metadata().texture_origin_is_top_left;
      quad.protected_type = protected_type;
      quad.resource_size = frame.coded_size();
      quad.is_stream_video = kind_ == kResourceKindStreamTexture;
      quad.is_video_frame = true;
      if (frame.metadata().stream_texture_quad) quad.overlay_priority_hint = 2;
      quad.hdr_metadata = frame.hdr_metadata();
      pass->quads.emplace_back(state, std::move(quad));
      return;
    }
    case kResourceKindYuv:
    case kResourceKindYuva: {
      const size_t count = frame_resources_.size();
      YuvVideoQuad quad;
      quad.rect = quad_rect;
      quad.visible_rect = visible_quad_rect;
      quad.needs_blending = needs_blending;
      quad.coded_size = frame.coded_size();
      quad.video_visible_rect = visible;
      // Taken from plane 1, the first chroma plane; a 4:2:0 frame gives {2, 2}.
      const PlaneSubsampling sub = VideoPlaneSubsampling(frame.format(), 1);
      quad.chroma_subsampling = {sub.horizontal, sub.vertical};
      CHECK(count >= 2) << "a YUV frame with " << count << " resources";
      quad.y_id = frame_resources_[0].resource_id;
      quad.u_id = frame_resources_[1].resource_id;
      if (kind_ == kResourceKindYuv) {
        // With two resources U and V share the second, an interleaved chroma plane. With three or
        // more V has its own, and a fourth is passed on as alpha.
        quad.v_id = frame_resources_[count >= 3 ? 2 : 1].resource_id;
        quad.a_id = count >= 4 ? frame_resources_[3].resource_id : 0;
      } else {
        CHECK(count >= 3) << "a YUVA frame with " << count << " resources";
        // Alpha comes last. Three resources mean Y, interleaved UV and alpha, so V is index 1 and
        // alpha 2; four mean separate planes, so V is index 2 and alpha 3.
        quad.v_id = frame_resources_[count >= 4 ? 2 : 1].resource_id;
        quad.a_id = frame_resources_[count >= 4 ? 3 : 2].resource_id;
      }
      quad.color_space = frame.color_space();
      quad.offset = offset_;
      quad.multiplier = multiplier_;
      quad.bits_per_channel = bits_per_channel_;
      quad.protected_type = protected_type;
      quad.hdr_metadata = frame.hdr_metadata();
      pass->quads.emplace_back(state, std::move(quad));
      return;
    }
    // The hole needs no resource, just the plane id that ObtainVideoFrameResources stored when it
    // set this kind.
    case kResourceKindVideoHole:
      pass->quads.emplace_back(state, VideoHoleQuad{quad_rect, visible_quad_rect, overlay_plane_id_});
      return;
    default:
      return;
  }
}

// The pool owns the new resource and the caller gets a plain pointer. It survives growth of the
// list, which holds unique pointers, but ends when RecyclePlaneResource erases the entry or the
// manager goes.
VideoPlaneResource* VideoQuadResourceManager::AllocatePlaneResource(
    MediaSize size, ResourceFormat format, const VideoColorSpace& color_space) {
  const uint32_t id = next_plane_resource_id_++;
  std::unique_ptr<VideoPlaneResource> resource;
  if (context_provider_ != nullptr) {
    resource = std::make_unique<GpuPlaneResource>(id, size, format, color_space, gpu_plane_option_,
                                                  context_provider_);
  } else {
    // The requested format is not passed on, as shared memory planes are kRgba8. A later search
    // finds this one only when it asks for that format.
    resource = std::make_unique<SharedMemoryPlaneResource>(id, size, color_space, reporter_);
  }
  plane_resources_.push_back(std::move(resource));
  return plane_resources_.back().get();
}

// Looks through the unreferenced planes of the right size and format, preferring one with the
// wanted content, then a free one, then a new allocation. The caller can tell whether to upload by
// asking the result if it holds the frame's plane.
VideoPlaneResource* VideoQuadResourceManager::RecycleOrAllocatePlaneResource(
    MediaSize size, ResourceFormat format, const VideoColorSpace& color_space, uint64_t frame_id,
    int plane) {
  VideoPlaneResource* free_match = nullptr;
  for (const auto& resource : plane_resources_) {
    if (resource->ref_count() != 0 || !(resource->size() == size) || resource->format() != format) {
      continue;
    }
    // One that already holds the frame's plane saves the upload.
    if (resource->Holds(frame_id, plane)) return resource.get();
    // Remembers the first free plane but goes on searching, because a later one may already hold
    // the content.
    if (free_match == nullptr) free_match = resource.get();
  }
  if (free_match != nullptr) {
    // The caller is about to overwrite the plane, so the old label goes now. Otherwise a later
    // search for the old frame could match a plane with other pixels in it.
    free_match->SetHolds(0, -1);
    return free_match;
  }
  return AllocatePlaneResource(size, format, color_space);
}

// The callback can outlive the manager, so it carries a weak reference to the alive flag and
// checks it before using this. It passes the id instead of a pointer because the resource may have
// been erased by then. The flag is a plain bool, so callback and destructor must not run at the
// same time.
ResourceReleaseCallback VideoQuadResourceManager::RecycleCallback(uint32_t id) {
  std::weak_ptr<bool> alive = alive_;
  return [this, alive, id](const GpuSyncToken& token, bool lost) {
    auto flag = alive.lock();
    if (flag && *flag) RecyclePlaneResource(id, token, lost);
  };
}

void VideoQuadResourceManager::RecyclePlaneResource(uint32_t id, const GpuSyncToken& token,
                                                    bool lost) {
  auto it = std::find_if(plane_resources_.begin(), plane_resources_.end(),
                         [id](const auto& resource) { return resource->id() == id; });
  if (it == plane_resources_.end()) return;
  // Waiting comes before the plane is released or erased, so that later GPU work on this
  // interface, such as the next upload, is ordered after the consumer's last use.
  if (context_provider_ != nullptr && token.HasData()) Interface()->WaitSyncToken(token);
  // A lost resource has unusable content and storage, so it leaves the pool and is destroyed; an
  // intact one just gives up its reference and can be chosen again.
  if (lost) {
    plane_resources_.erase(it);
  } else {
    (*it)->Release();
  }
}

namespace {

// Waits on the token a returned texture was last used with and hands it to the frame.
class ReleaseTokenClient final : public SyncTokenClient {
 public:
  ReleaseTokenClient(GpuContextInterface* interface, const GpuSyncToken& earlier,
                     const GpuSyncToken& returned)
      : interface_(interface), earlier_(earlier), returned_(returned) {}
  // Makes no new token: the one that came back with the texture already marks the end of its use.
  void GenerateSyncToken(GpuSyncToken* token) override { *token = returned_; }
  void WaitSyncToken(const GpuSyncToken& token) override {
    // A token equal to earlier_ is skipped, as is an empty one; a different token means the frame
    // was given another since, and that one is waited for.
    if (token.HasData() && !(token == earlier_)) interface_->WaitSyncToken(token);
  }

 private:
  GpuContextInterface* interface_;
  GpuSyncToken earlier_;
  GpuSyncToken returned_;
};

}  // namespace

// For textures that belong to the frame, not to the pool. The client lives on the stack, so it
// must not be kept beyond the update call.
void VideoQuadResourceManager::ReturnFrameTexture(const VideoFrameRef& frame,
                                                  const GpuSyncToken& earlier,
                                                  const GpuSyncToken& returned, bool lost) {
  // A lost texture or an empty token gives nothing to wait on, so the frame's release token stays
  // as it is.
  if (lost || !returned.HasData()) return;
  ReleaseTokenClient client(Interface(), earlier, returned);
  GpuSyncToken updated;
  UpdateVideoFrameReleaseToken(*frame, &updated, &client);
}

// Sizes are computed from dimensions and format, not measured.
bool VideoQuadResourceManager::DumpPlaneResources(tracing::memory::ProcessDumpRecord* dump) const {
  for (const auto& resource : plane_resources_) {
    tracing::memory::AllocatorDumpRecord* record =
        dump->CreateAllocatorDump(PlaneResourceDumpName(tracing_id_, resource->id()));
    record->AddScalar(tracing::memory::kEntrySize, tracing::memory::kUnitsBytes,
                      resource->byte_size());
    // is_gpu() decides which of the two classes the cast below may name, so a further kind of
    // plane would need its own branch here.
    if (resource->is_gpu()) {
      const uint64_t guid = gpu::client::SharedImageTracingGuid(
          static_cast<const GpuPlaneResource&>(*resource).texture());
      char name[64];
      std::snprintf(name, sizeof name, "global/gpu-shared-image/%016llx",
                    static_cast<unsigned long long>(guid));
      // The same memory can appear in dumps under other owners. The shared guid and the ownership
      // edge let tracing link these entries instead of counting the memory twice.
      dump->CreateAllocatorDump(name, guid);
      dump->AddOwnershipEdge(record->guid, guid, 2);
    } else {
      dump->AddOwnershipEdge(record->guid,
                             static_cast<const SharedMemoryPlaneResource&>(*resource).shared_memory_id(),
                             2);
    }
  }
  return true;
}

}  // namespace media::compositing
