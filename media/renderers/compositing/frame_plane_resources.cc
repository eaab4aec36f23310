// The resources of one frame: exported textures of texture-backed frames, uploaded or painted
// plane resources of frames in memory.
#include <libyuv/convert_from_argb.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "base/logging.h"
#include "graphics/core/bitmap.h"
#include "graphics/core/color_type.h"
#include "graphics/core/half_float.h"
#include "graphics/core/image_description.h"
#include "media/renderers/compositing/video_frame_painter.h"
#include "media/renderers/compositing/video_quad_resource_manager.h"
#include "tracing/client/trace_event.h"

namespace media::compositing {
namespace {

// The full-range RGB form of a colour space: same primaries and transfer, an RGB matrix.
VideoColorSpace FullRangeRgb(VideoColorSpace space) {
  // The argument is a by-value copy, so only matrix and range change here. Callers pair the result
  // with resources whose samples are read as RGB, where a remaining YUV matrix would ask for a
  // second conversion.
  space.matrix = ColorMatrixId::kRgb;
  space.range = ColorRangeId::kFull;
  return space;
}

// Negative column or row counts become 0. BuildSoftwarePlaneResources rejects such a size before
// it takes any plane resource.
MediaSize PlaneSize(const VideoFrame& frame, int plane) {
  return {std::max(VideoFramePlaneColumns(frame, plane), 0),
          std::max(VideoFramePlaneRows(frame, plane), 0)};
}

// Yields the token the frame's release token was: the frame keeps it and the caller learns it.
class EarlierTokenClient final : public SyncTokenClient {
 public:
  // Wait stores the token and Generate hands the same one back. Run in that order by the release
  // token update, they leave the frame with the token it had while the caller gets a copy.
  void WaitSyncToken(const GpuSyncToken& token) override { earlier_ = token; }
  void GenerateSyncToken(GpuSyncToken* token) override { *token = earlier_; }

 private:
  GpuSyncToken earlier_;
};

bool IsRgbInput(int32_t format) {
  return format == kPixelFormatARGB || format == kPixelFormatXRGB || format == kPixelFormatABGR ||
         format == kPixelFormatXBGR;
}

// The same byte order in memory as the input's, so its rows go up as they stand.
bool SameByteOrder(int32_t format, ResourceFormat resource) {
  // Format names and byte order run opposite ways: ABGR lies in memory as R G B A, and so matches
  // kRgba8. Inputs with an X byte also match the format without one, but inputs with alpha never
  // match an X format, which would drop their alpha.
  switch (format) {
    case kPixelFormatABGR: return resource == ResourceFormat::kRgba8;
    case kPixelFormatXBGR: return resource == ResourceFormat::kRgba8 || resource == ResourceFormat::kRgbx8;
    case kPixelFormatARGB: return resource == ResourceFormat::kBgra8;
    case kPixelFormatXRGB: return resource == ResourceFormat::kBgra8 || resource == ResourceFormat::kBgrx8;
    default: return false;
  }
}

}  // namespace

// Gives the significant bits of a sample, not its storage size: a YUV420P10 sample takes two bytes
// but counts as 10. Formats not listed count as 8.
int32_t VideoFormatBitDepth(int32_t format) {
  switch (format) {
    case kPixelFormatYUV420P9: case kPixelFormatYUV422P9: case kPixelFormatYUV444P9: return 9;
    case kPixelFormatYUV420P10: case kPixelFormatYUV422P10: case kPixelFormatYUV444P10:
    case kPixelFormatYUV420AP10: case kPixelFormatYUV422AP10: case kPixelFormatYUV444AP10:
    case kPixelFormatXR30: case kPixelFormatXB30:
      return 10;
    case kPixelFormatYUV420P12: case kPixelFormatYUV422P12: case kPixelFormatYUV444P12: return 12;
    case kPixelFormatY16: case kPixelFormatP016LE: case kPixelFormatRGBAF16: return 16;
    default: return 8;
  }
}

// Formats outside the first switch keep configuration and subsampling 0, and the layout is still
// built from them.
graphics::PlanarYuvLayout MakeVideoFrameYuvLayout(const VideoFrame& frame) {
  uint32_t configuration = 0;
  int32_t subsampling = 0;
  switch (frame.format()) {
    case kPixelFormatI420: configuration = 1; subsampling = 3; break;
    case kPixelFormatI420A: configuration = 7; subsampling = 3; break;
    case kPixelFormatNV12: case kPixelFormatP016LE: configuration = 3; subsampling = 3; break;
    case kPixelFormatNV12A: configuration = 9; subsampling = 3; break;
    default: break;
  }
  // 0 full-range BT.601, 1 limited BT.601, 2 limited BT.709, 3 to 5 limited BT.2020 of 8, 10 and
  // 12 bits, 6 full-range BT.709, 7 identity.
  int32_t yuv_space = 1;
  const VideoColorSpace space = GetVideoFrameColorSpace(frame);
  const bool full = space.range == ColorRangeId::kFull;
  const int32_t bits = VideoFormatBitDepth(frame.format());
  switch (space.matrix) {
    case ColorMatrixId::kBt709: yuv_space = full ? 6 : 2; break;
    // The BT.2020 choice goes by depth alone and ignores the range. P016LE counts as 16 bits and
    // so takes 5, an 8-bit NV12 frame takes 3.
    case ColorMatrixId::kBt2020Ncl: yuv_space = bits >= 12 ? 5 : bits >= 10 ? 4 : 3; break;
    case ColorMatrixId::kRgb: yuv_space = 7; break;
    default: yuv_space = full ? 0 : 1; break;
  }
  graphics::PlanarYuvLayout layout;
  graphics::MakePlanarYuvLayout(&layout, {frame.coded_size().width, frame.coded_size().height},
                                configuration, subsampling, yuv_space, 1, 0, 0);
  return layout;
}

// Exports the frame's own textures without copying, unless the metadata demands a copy. The kind
// is settled first because it decides the colour space of the resources. An empty set with kind
// none means nothing can be drawn.
FrameResourceSet VideoQuadResourceManager::BuildHardwarePlaneResources(const VideoFrameRef& frame) {
  TRACE_EVENT0("media", "VideoQuadResourceManager::BuildHardwarePlaneResources");
  FrameResourceSet set;
  if (context_provider_ == nullptr) return set;
  const VideoColorSpace color_space = frame->color_space();
  const bool copy_required = frame->metadata().copy_required;
  // A copy lands in a 2D texture whatever the source was, so the kind below is chosen for the
  // target the compositor will see, not for the frame's own.
  const uint32_t target =
      copy_required ? kTextureTarget2d : GetVideoFrameTextureHolder(*frame, 0).texture_target;
  std::array<ResourceFormat, 4> formats{};
  const int32_t format = frame->format();

  // One texture holding all planes is drawn as RGB although its format is YUV. The kinds set here
  // therefore also select the full-range RGB space further down.
  if (UsesSingleMultiPlaneTexture(*frame)) {
    switch (format) {
      case kPixelFormatNV12: formats[0] = ResourceFormat::kNv12; set.kind = kResourceKindRgb; break;
      case kPixelFormatNV12A: formats[0] = ResourceFormat::kNv12a; set.kind = kResourceKindRgba; break;
      case kPixelFormatI420:
      case kPixelFormatYV12: formats[0] = ResourceFormat::kYuv420; set.kind = kResourceKindRgb; break;
      case kPixelFormatP016LE: formats[0] = ResourceFormat::kP010; set.kind = kResourceKindRgb; break;
      default:
        // The texture layout comes with the frame from another process: refused, not fatal.
        LOG(ERROR) << "no multi-planar resource format for pixel format " << format;
        return set;
    }
  } else {
    switch (format) {
      case kPixelFormatARGB: case kPixelFormatXRGB: case kPixelFormatABGR: case kPixelFormatXBGR:
      case kPixelFormatBGRA: {
        formats[0] = format == kPixelFormatABGR || format == kPixelFormatXBGR
                         ? ResourceFormat::kRgba8 : ResourceFormat::kBgra8;
        const int32_t planar_kind =
            format == kPixelFormatXRGB ? kResourceKindRgb : kResourceKindRgbaPremultiplied;
        // A 2D or rectangle target is drawn as a plain texture, and an external one may become a
        // stream texture. Any other target leaves the kind at none, so the function returns an
        // empty set below.
        if (target == kTextureTarget2d || target == kTextureTargetRectangle) {
          set.kind = planar_kind;
        } else if (target == kTextureTargetExternal) {
          set.kind = use_stream_texture_quads_ || frame->metadata().stream_texture_quad
                         ? kResourceKindStreamTexture : planar_kind;
        } else {
          LOG(ERROR) << "not reached: texture target 0x" << std::hex << target;
        }
        break;
      }
      case kPixelFormatXR30: case kPixelFormatXB30:
        formats[0] = format == kPixelFormatXR30 ? ResourceFormat::kBgra1010102
                                                : ResourceFormat::kRgba1010102;
        set.kind = kResourceKindRgb;
        break;
      case kPixelFormatRGBAF16:
        formats[0] = ResourceFormat::kRgbaHalfFloat;
        set.kind = kResourceKindRgba;
        break;
      case kPixelFormatI420: case kPixelFormatYV12:
        // Entry i describes texture i, so the order must follow the frame's planes. The entries
        // left over stay kNone.
        formats = {ResourceFormat::kR8, ResourceFormat::kR8, ResourceFormat::kR8};
        set.kind = kResourceKindYuv;
        break;
      case kPixelFormatNV12:
        formats = {ResourceFormat::kR8, ResourceFormat::kRg8};
        set.kind = kResourceKindYuv;
        break;
      case kPixelFormatP016LE:
        formats = {ResourceFormat::kR16, ResourceFormat::kRg16};
        set.kind = kResourceKindYuv;
        break;
      case kPixelFormatNV12A:
        formats = {ResourceFormat::kR8, ResourceFormat::kRg8, ResourceFormat::kR8};
        set.kind = kResourceKindYuva;
        break;
      default:
        break;
    }
  }
  set.bits_per_channel = VideoFormatBitDepth(format);
  // Leaves before the frame's release token is touched, so a frame that cannot be drawn keeps its
  // state.
  if (set.kind == kResourceKindNone) return set;
  const VideoColorSpace resource_space =
      set.kind == kResourceKindRgb || set.kind == kResourceKindRgbaPremultiplied ||
              set.kind == kResourceKindRgba
          ? FullRangeRgb(color_space)
          : color_space;

  EarlierTokenClient earlier_client;
  GpuSyncToken earlier;
  // Done once for the whole frame and before the loop, so the callbacks of all its textures carry
  // the same earlier token.
  UpdateVideoFrameReleaseToken(*frame, &earlier, &earlier_client);

  const size_t count = CountVideoFrameTextures(*frame);
  // The bound of 4 matches the size of formats. An empty holder ends the loop, and later holders
  // are not looked at.
  for (size_t i = 0; i < count && i < 4; ++i) {
    const TextureHolder& holder = GetVideoFrameTextureHolder(*frame, static_cast<int>(i));
    if (holder.IsEmpty()) break;
    // A copy has its own size, format, token and callback, so CopyTexturePlane appends the
    // finished entry and the export below is skipped.
    if (copy_required) {
      CopyTexturePlane(frame, resource_space, holder, &set);
      continue;
    }
    ExportedResource resource;
    resource.texture = holder.name;
    resource.texture_target = holder.texture_target;
    resource.sync_token = holder.sync_token;
    resource.size = PlaneSize(*frame, static_cast<int>(i));
    resource.format = formats[i];
    resource.overlay_candidate = frame->metadata().allow_overlay;
    resource.color_space = resource_space;
    resource.hdr_metadata = frame->hdr_metadata();
    resource.sampler_conversion = InnermostVideoFrame(*frame).conversion_info();
    resource.flags = frame->metadata().exported_resource_flags;
    set.resources.push_back(resource);
    // The compositor may give a texture back after this manager is gone. The callback therefore
    // checks the shared flag before it touches this. It also holds its own frame reference for as
    // long as the compositor has the texture.
    std::weak_ptr<bool> alive = alive_;
    // Callbacks and resources are parallel vectors: entry i releases resource i. Every path that
    // appends to one must append to the other.
    set.release_callbacks.push_back(
        [this, alive, frame, earlier](const GpuSyncToken& returned, bool lost) {
          auto flag = alive.lock();
          if (flag && *flag) ReturnFrameTexture(frame, earlier, returned, lost);
        });
  }
  return set;
}

// Copies one texture into an RGBA plane resource of the manager, at the full coded size. The
// reference taken here marks the plane as in use, and the recycle callback added at the end is
// tied to it by id.
void VideoQuadResourceManager::CopyTexturePlane(const VideoFrameRef& frame,
                                                const VideoColorSpace& color_space,
                                                const TextureHolder& holder, FrameResourceSet* set) {
  const MediaSize coded = frame->coded_size();
  auto* plane = static_cast<GpuPlaneResource*>(
      RecycleOrAllocatePlaneResource(coded, ResourceFormat::kRgba8, color_space, 0, -1));
  plane->AddRef();
  GpuContextInterface* interface = Interface();
  // Must come before the copy, or the copy could read the texture before its producer's work has
  // run.
  interface->WaitSyncToken(holder.sync_token);
  if (context_provider_->raster_enabled()) {
    CHECK(!holder.IsEmpty()) << "a texture to copy without a name";
    interface->CopyTexture(holder.name, plane->texture(), kTextureTarget2d, coded);
  } else {
    // The GL path works on handles, not names: both textures are opened, copied, closed and only
    // then are their handles deleted. Source and destination need different access modes.
    const uint32_t source = interface->BeginTextureAccess(holder.name, kTextureAccessRead);
    const uint32_t destination = interface->BeginTextureAccess(plane->texture(), kTextureAccessWrite);
    interface->CopySubTexture(source, destination, kTextureTarget2d, coded);
    interface->EndTextureAccess(source);
    interface->EndTextureAccess(destination);
    interface->DeleteTextureHandle(source);
    interface->DeleteTextureHandle(destination);
  }
  GpuSyncToken token;
  // Generated after the copy, so waiting on it covers the copy. The same token then serves the
  // compositor, which reads the new texture, and the frame's producer, which may reuse the old
  // one.
  interface->GenerateSyncToken(&token);
  // The frame's texture is no longer needed once the copy has run.
  SingleTokenSyncClient client(token);
  GpuSyncToken updated;
  UpdateVideoFrameReleaseToken(*frame, &updated, &client);

  ExportedResource resource;
  resource.texture = plane->texture();
  resource.texture_target = kTextureTarget2d;
  resource.sync_token = token;
  resource.size = coded;
  resource.format = ResourceFormat::kRgba8;
  resource.color_space = color_space;
  set->resources.push_back(resource);
  set->release_callbacks.push_back(RecycleCallback(plane->id()));
}

// The buffer only grows, and its old contents are not carried over, so call this before writing a
// frame's pixels. A request over the limit or a failed allocation returns false and leaves the
// present buffer as it was.
bool VideoQuadResourceManager::GrowUploadBuffer(uint64_t bytes) {
  if (bytes <= upload_buffer_size_) return true;
  if (bytes > upload_buffer_limit_) return false;
  std::unique_ptr<uint8_t[]> grown(new (std::nothrow) uint8_t[bytes]);
  if (!grown) return false;
  upload_buffer_ = std::move(grown);
  upload_buffer_size_ = bytes;
  return true;
}

// Undoes the AddRef of each plane when a build fails partway. On success the recycle callbacks
// take over instead, so a plane must not go through both.
void VideoQuadResourceManager::ReturnPlaneResources(const std::vector<VideoPlaneResource*>& planes) {
  for (VideoPlaneResource* plane : planes) plane->Release();
}

// Works in stages: choose formats and sizes, take a reference on each plane resource, fill those
// that do not already hold this frame, then export them. RGB input, conversions and software
// compositing use one RGB plane, other frames one resource per YUV plane. Once references are
// taken, each failure must go through ReturnPlaneResources.
FrameResourceSet VideoQuadResourceManager::BuildSoftwarePlaneResources(const VideoFrameRef& frame) {
  TRACE_EVENT0("media", "VideoQuadResourceManager::BuildSoftwarePlaneResources");
  // Pixels the CPU cannot reach (a GPU memory buffer) have nothing to upload or paint.
  if (!IsVideoFrameMappable(*frame)) return {};
  const bool software = context_provider_ == nullptr;
  const int32_t format = frame->format();
  const int32_t bit_depth = VideoFormatBitDepth(format);
  const ContextCapabilities capabilities =
      software ? ContextCapabilities{} : context_provider_->capabilities();

  // The GPU side's YUV format for the bit depth.
  ResourceFormat yuv_format = ResourceFormat::kR8;
  // Prefers 16-bit channels, then half floats. With neither, the format stays 8-bit and the upload
  // loop scales the samples down. Software compositing gets default capabilities, so it also ends
  // at kR8, which it then replaces with RGBA.
  if (bit_depth > 8) {
    if (capabilities.supports_r16) {
      yuv_format = ResourceFormat::kR16;
    } else if (capabilities.supports_half_float) {
      yuv_format = ResourceFormat::kRHalfFloat;
    }
  }
  const bool rgb_input = IsRgbInput(format);
  bool convert = format == kPixelFormatY16;
  if (!software) {
    if (yuv_format == ResourceFormat::kRgba8 || yuv_format == ResourceFormat::kBgra8) convert = true;
    // Semi-planar frames go up as they stand only if one- and two-channel textures of their own
    // depth are available. Otherwise they are converted to RGB: P016LE, for example, when 16-bit
    // channels are missing.
    if (format == kPixelFormatNV12 && yuv_format != ResourceFormat::kR8) convert = true;
    if (format == kPixelFormatP016LE && yuv_format != ResourceFormat::kR16) convert = true;
    if ((format == kPixelFormatNV12 || format == kPixelFormatP016LE) && !capabilities.supports_rg8) {
      convert = true;
    }
  }
  const bool single_rgb = convert || rgb_input || software;
  // Packed YUV and compressed formats have no planes to upload and nothing to paint them.
  if (single_rgb ? !CanPaintVideoFormat(format) : VideoPlaneCount(format) < 2) return {};
  const int plane_count = single_rgb ? 1 : VideoPlaneCount(format);
  std::array<ResourceFormat, 4> formats{};
  for (int i = 0; i < plane_count; ++i) formats[i] = yuv_format;
  if (rgb_input && !software) {
    formats[0] = format == kPixelFormatABGR || format == kPixelFormatXBGR ? ResourceFormat::kRgba8
                                                                          : ResourceFormat::kBgra8;
  } else if (convert || software) {
    formats[0] = software ? ResourceFormat::kRgba8 : capabilities.rgb_format;
  } else if (format == kPixelFormatNV12) {
    // The first plane keeps the one-channel format set above. The second holds interleaved U and V
    // and needs two channels.
    formats[1] = ResourceFormat::kRg8;
  } else if (format == kPixelFormatP016LE) {
    formats[1] = ResourceFormat::kRg16;
  }
  // Conversion and painting give 8-bit full-range RGB, so neither the source depth nor its YUV
  // matrix may be passed on.
  const int32_t bits = convert || software ? 8 : bit_depth;
  const VideoColorSpace output_space =
      convert || software ? FullRangeRgb(frame->color_space()) : frame->color_space();

  std::array<MediaSize, 4> sizes{};
  for (int i = 0; i < plane_count; ++i) {
    sizes[i] = software ? frame->coded_size() : PlaneSize(*frame, i);
    // All sizes are checked before any plane is referenced, so this return has nothing to give
    // back.
    if (sizes[i].width <= 0 || sizes[i].height <= 0 || sizes[i].width > max_resource_size_ ||
        sizes[i].height > max_resource_size_) {
      return {};
    }
  }
  // Unused plane resources that fit no plane of this frame go.
  std::erase_if(plane_resources_, [&](const std::unique_ptr<VideoPlaneResource>& resource) {
    if (resource->ref_count() != 0) return false;
    for (int i = 0; i < plane_count; ++i) {
      if (resource->format() == formats[i] && resource->size() == sizes[i]) return false;
    }
    return true;
  });

  std::vector<VideoPlaneResource*> planes;
  for (int i = 0; i < plane_count; ++i) {
    VideoPlaneResource* plane =
        RecycleOrAllocatePlaneResource(sizes[i], formats[i], output_space, frame->unique_id(), i);
    // Taken at once, so that this plane already counts as in use when the next one is requested. U
    // and V often have the same size and format and must not share a resource.
    plane->AddRef();
    planes.push_back(plane);
  }
  FrameResourceSet set;
  set.bits_per_channel = bits;

  if (single_rgb) {
    VideoPlaneResource* plane = planes[0];
    // A recycled plane may already hold this very frame, for example when it is drawn again. The
    // pixels are then left alone and only a new export is made.
    if (!plane->Holds(frame->unique_id(), 0)) {
      const MediaRect& visible = frame->visible_rect();
      if (software) {
        auto* memory_plane = static_cast<SharedMemoryPlaneResource*>(plane);
        if (!painter_) painter_ = std::make_unique<VideoFramePainter>();
        const graphics::ImageDescription description = graphics::MakeImageDescription(
            plane->size().width, plane->size().height, graphics::kRgba8888ColorType,
            graphics::kPremulAlphaType);
        const uint64_t row_bytes = uint64_t(plane->size().width) * 4;
        graphics::Bitmap bitmap;
        // Evaluated left to right: memory must exist before the bitmap can wrap it, and the bitmap
        // must be set up before painting. Any failure releases the plane without marking it as
        // holding the frame, so stale pixels are not reused. Negative parts of the visible
        // rectangle are clamped to 0.
        if (memory_plane->memory() == nullptr ||
            !graphics::InstallBitmapPixels(&bitmap, description, memory_plane->memory(),
                                           row_bytes < (uint64_t{1} << 31) ? row_bytes : 0,
                                           nullptr, nullptr) ||
            !painter_->Paint(*frame, &bitmap,
                             {std::max(visible.x, 0), std::max(visible.y, 0),
                              std::max(visible.width, 0), std::max(visible.height, 0)})) {
          ReturnPlaneResources(planes);
          return {};
        }
      } else {
        auto* gpu_plane = static_cast<GpuPlaneResource*>(plane);
        const int32_t coded_width = frame->coded_size().width;
        CHECK(coded_width > 0);
        // Rounds bits up to whole bytes: 1920 pixels of 32 bits give 7680 bytes.
        const uint32_t bytes_per_row =
            (ResourceFormatBitsPerPixel(formats[0]) * uint32_t(coded_width) + 7) / 8;
        const uint8_t* pixels = nullptr;
        // The frame's memory can be used directly only if its rows are tightly packed, since the
        // write below passes row length 0. At 100 pixels a row must take exactly 400 bytes; a
        // stride of 448 goes through the conversion.
        if (SameByteOrder(format, formats[0]) && frame->stride(0) > 0 &&
            uint32_t(frame->stride(0)) == bytes_per_row) {
          pixels = frame->data(0);
        } else {
          if (!GrowUploadBuffer(uint64_t{bytes_per_row} * frame->coded_size().height)) {
            ReturnPlaneResources(planes);
            return {};
          }
          // The converted pixels go where the visible area lies within the coded frame. With
          // 256-byte rows and a visible origin of (8, 2) they start at 2 * 256 + 8 * 4 = 544. The
          // upload then begins at the buffer's start and covers the whole coded size.
          uint8_t* origin = upload_buffer_.get() + size_t(visible.y) * bytes_per_row +
                            size_t(visible.x) * 4;
          if (!painter_) painter_ = std::make_unique<VideoFramePainter>();
          if (!painter_->ConvertToRgba(*frame, origin, bytes_per_row, true)) {
            ReturnPlaneResources(planes);
            return {};
          }
          // ConvertToRgba writes red first, so a BGRA texture needs the swap. It runs in place, on
          // the visible area only.
          if (formats[0] == ResourceFormat::kBgra8) {
            // Swapping red and blue works in both directions.
            libyuv::ARGBToABGR(origin, int(bytes_per_row), origin, int(bytes_per_row),
                               visible.width, visible.height);
          }
          pixels = upload_buffer_.get();
        }
        Interface()->WritePixels(gpu_plane->texture(), formats[0], plane->size(), pixels,
                                 bytes_per_row, 0, 4);
      }
      // Set only after painting or uploading has succeeded, since a later call trusts this mark
      // and skips the work.
      plane->SetHolds(frame->unique_id(), 0);
    }
    ExportedResource resource;
    resource.size = plane->size();
    resource.format = formats[0];
    resource.color_space = output_space;
    if (software) {
      resource.is_software = true;
      resource.shared_memory_id = static_cast<SharedMemoryPlaneResource*>(plane)->shared_memory_id();
      // Matches the premultiplied alpha type the bitmap was described with above.
      set.kind = kResourceKindRgbaPremultiplied;
    } else {
      resource.texture = static_cast<GpuPlaneResource*>(plane)->texture();
      // Comes after WritePixels, so a compositor waiting on the token sees the finished upload.
      Interface()->GenerateSyncToken(&resource.sync_token);
      set.kind = kResourceKindRgba;
    }
    set.resources.push_back(resource);
    set.release_callbacks.push_back(RecycleCallback(plane->id()));
    return set;
  }

  // YUV planes.
  if (yuv_format == ResourceFormat::kRHalfFloat) {
    set.offset = 0.0f;
    set.multiplier = 1.0f;
  } else if (yuv_format == ResourceFormat::kR16) {
    set.offset = 0.0f;
    // Samples with fewer than 16 bits sit in the low bits of the channel and would read too dark.
    // The divisor is the largest code of the depth: 1023 for 10 bits, 4095 for 12.
    set.multiplier = kSixteenBitConstant / float((1 << bit_depth) - 1);
  }
  const int32_t format_bits = ResourceFormatBitsPerChannel(yuv_format);
  for (int i = 0; i < plane_count; ++i) {
    VideoPlaneResource* plane = planes[i];
    if (plane->Holds(frame->unique_id(), i)) continue;
    const int32_t width = plane->size().width;
    const int32_t rows = plane->size().height;
    const uint32_t bytes_per_row = (ResourceFormatBitsPerPixel(formats[i]) * uint32_t(width) + 7) / 8;
    // Rows in the upload buffer are padded to 4 bytes to match the alignment passed to
    // WritePixels: 101 bytes become 104.
    const uint32_t upload_stride = (bytes_per_row + 3) / 4 * 4;
    const bool half_float = formats[i] == ResourceFormat::kRHalfFloat;
    auto* gpu_plane = static_cast<GpuPlaneResource*>(plane);
    // Samples are rewritten only if the channel is a half float or too narrow. Ten-bit samples in
    // a 16-bit channel go up unchanged and rely on the multiplier instead.
    if (half_float || bit_depth > format_bits) {
      if (!GrowUploadBuffer(uint64_t{upload_stride} * rows)) {
        ReturnPlaneResources(planes);
        return {};
      }
      const float max_value = float((1 << bit_depth) - 1);
      // Fixed-point scaling to 8 bits. For 10 bits the factor is 0x10000 >> 2 = 16384, so 1023
      // becomes (1023 * 16384) >> 16 = 255 and 512 becomes 128.
      const uint32_t factor = 0x10000u >> (bit_depth - 8);
      const int samples = width * (ResourceFormatBitsPerPixel(formats[i]) / std::max(format_bits, 1));
      for (int y = 0; y < rows; ++y) {
        const auto* source = reinterpret_cast<const uint16_t*>(frame->data(i) + size_t(y) * frame->stride(i));
        uint8_t* target = upload_buffer_.get() + size_t(y) * upload_stride;
        for (int x = 0; x < samples; ++x) {
          if (half_float) {
            // Dividing by the largest code maps it to 1.0, which is why half-float frames need no
            // multiplier.
            const uint16_t half = graphics::FloatToHalf(source[x] / max_value);
            std::memcpy(target + 2 * x, &half, 2);
          } else {
            target[x] = static_cast<uint8_t>(std::min<uint32_t>((source[x] * factor) >> 16, 255));
          }
        }
      }
      Interface()->WritePixels(gpu_plane->texture(), formats[i], plane->size(), upload_buffer_.get(),
                               upload_stride, 0, 4);
    } else {
      const uint32_t stride = uint32_t(std::max(frame->stride(i), 0));
      const uint32_t element = uint32_t(ResourceFormatBytesPerElement(formats[i]));
      uint32_t row_length = 0;
      uint32_t alignment = 4;
      // A stride equal to the padded row is described by alignment 4 alone. Otherwise the row
      // length carries it, in elements: a stride of 202 with 2-byte elements gives row length 101
      // and alignment 2, while a stride of 128 with 1-byte elements gives 128 and 4.
      if (stride != upload_stride) {
        row_length = stride / element;
        alignment = stride % 4 == 0 ? 4 : element;
      }
      Interface()->WritePixels(gpu_plane->texture(), formats[i], plane->size(), frame->data(i), stride,
                               row_length, alignment);
    }
    plane->SetHolds(frame->unique_id(), i);
  }
  set.kind = kResourceKindYuv;
  GpuSyncToken token;
  // One token made after the last write covers the uploads of all planes.
  Interface()->GenerateSyncToken(&token);
  for (int i = 0; i < plane_count; ++i) {
    ExportedResource resource;
    resource.texture = static_cast<GpuPlaneResource*>(planes[i])->texture();
    resource.texture_target = kTextureTarget2d;
    resource.sync_token = token;
    resource.size = planes[i]->size();
    resource.format = formats[i];
    resource.color_space = output_space;
    set.resources.push_back(resource);
    set.release_callbacks.push_back(RecycleCallback(planes[i]->id()));
  }
  return set;
}

}  // namespace media::compositing
