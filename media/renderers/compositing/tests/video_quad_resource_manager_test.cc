/*
 * Drives the quad manager through whole frame lifetimes inside one process, with a context that
 * records calls instead of drawing and a provider that keeps removed resources until told to
 * return them. A test builds a frame, obtains its resources, looks at the kind, the imports, the
 * recorded calls or the quads, then releases and lets the provider run the release callbacks,
 * which is what frees plane resources for reuse. Later tests compare software painting with
 * ffmpeg's conversion, and check how the frame painter caches a converted frame behind a timer
 * held by the test.
 */
#include "media/renderers/compositing/video_quad_resource_manager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "base/testing/command_output.h"
#include "graphics/core/half_float.h"
#include "media/renderers/compositing/software_compositor.h"
#include "media/renderers/compositing/video_frame_painter.h"

namespace media::compositing {
namespace {

// The size limit Fixture gives its manager. It lies well above the largest frame here (656 x 368),
// so the limit decides nothing except in the test that builds a manager with a limit of 8.
constexpr int32_t kMaxSize = 4096;

// Every byte of the name is `seed`, so the number read from its first four bytes is that byte
// repeated: seed 0x10 gives 0x10101010, which the call log prints as 269488144. A `release` of 0
// leaves the sync token as constructed.
TextureHolder Texture(uint8_t seed, uint32_t target = kTextureTarget2d, uint64_t release = 0) {
  TextureHolder holder;
  holder.name.fill(seed);
  holder.texture_target = target;
  if (release != 0) {
    holder.sync_token.kind = 0;
    holder.sync_token.release_count = release;
  }
  return holder;
}

// Visible rectangle and natural size both equal `coded`, so nothing is cropped or scaled. A failed
// wrap is reported but still returned, so a caller that dereferences the result relies on the
// format and texture count being accepted.
VideoFrameRef TextureFrame(int32_t format, int textures, uint32_t target = kTextureTarget2d,
                           MediaSize coded = {64, 32}, TextureReleaseCallback release = {}) {
  std::array<TextureHolder, 4> holders{};
  // Names and release counts differ per texture so that a log line or an export can be traced to
  // its plane: texture 0 has name byte 0x10 and release 100, texture 1 has 0x11 and 101. Slots
  // past `textures` stay empty, which ends the export.
  for (int i = 0; i < textures; ++i) holders[i] = Texture(static_cast<uint8_t>(0x10 + i), target, 100 + i);
  VideoFrameRef frame = WrapTexturesInVideoFrame(format, holders, std::move(release), coded,
                                                 {0, 0, coded.width, coded.height}, coded, 1000);
  EXPECT_TRUE(frame) << "format " << format;
  return frame;
}

// The natural size is taken from the visible rectangle. The pixels are whatever CreateVideoFrame
// left; tests that compare pixels write them first.
VideoFrameRef MemoryFrame(int32_t format, MediaSize coded, MediaRect visible) {
  VideoFrameRef frame = CreateVideoFrame(format, coded, visible, visible.size(), 2000);
  EXPECT_TRUE(frame) << "format " << format;
  return frame;
}

// A manager over a recording GPU context (or software compositing when `gpu` is null).
struct Fixture {
  // The manager is given the addresses of this object's own members, so a Fixture has to stay
  // where it was built and must not be copied or moved.
  explicit Fixture(RecordingContextProvider* gpu, bool stream_quads = false)
      : manager(gpu, &memory, &provider, stream_quads, false, kMaxSize) {}
  // Expects `frame` to be the one whose resources the manager currently holds, so it belongs
  // between the obtain and the release. The transform is the identity and both rectangles are 10 x
  // 10; only the quad's contents matter to the callers.
  RenderPass Append(const VideoFrame& frame, bool opaque = true) {
    RenderPass pass;
    manager.AppendVideoQuads(&pass, frame, {1, 0, 0, 1, 0, 0}, {0, 0, 10, 10}, {0, 0, 10, 10}, 0,
                             std::nullopt, opaque, 1.0f, 0);
    return pass;
  }
  // Obtains, releases and has the compositor give everything back.
  void Cycle(const VideoFrameRef& frame) {
    // The order matters: releasing moves the imports to the provider's removed list, and
    // ReturnRemoved then runs their callbacks with an empty token and not lost. Without the last
    // step the planes would still count as held and the next frame would need new ones.
    manager.ObtainVideoFrameResources(frame);
    manager.ReleaseVideoFrameResources();
    provider.ReturnRemoved(GpuSyncToken{}, false);
  }
  // Declared before the manager because members are destroyed in reverse order: the manager goes
  // first, while the memory reporter and provider it points to still exist.
  MemfdSharedMemoryReporter memory;
  SoftwareResourceProvider provider;
  VideoQuadResourceManager manager;
};

TEST(VideoQuadResourceManagerTest, AnOverlayPlaneFrameIsAVideoHole) {
  RecordingContextProvider gpu(true);
  Fixture f(&gpu);
  VideoFrameRef frame = TextureFrame(kPixelFormatNV12, 2);
  std::array<uint8_t, 16> plane_id{};
  plane_id.fill(0x77);
  // The plane id outranks the two textures the frame also carries: the kind becomes a video hole
  // and none of the textures is imported, yet a quad is still drawn to carry the id.
  frame->metadata().overlay_plane_id = plane_id;
  f.manager.ObtainVideoFrameResources(frame);
  EXPECT_EQ(f.manager.frame_resource_kind(), kResourceKindVideoHole);
  EXPECT_EQ(f.provider.imported_count(), 0u);
  const RenderPass pass = f.Append(*frame);
  ASSERT_EQ(pass.quads.size(), 1u);
  EXPECT_EQ(std::get<VideoHoleQuad>(pass.quads[0].second).overlay_plane_id, plane_id);
  EXPECT_EQ(pass.shared_states.at(0).blend_mode, 3);
}

// Texture-backed frames: the kind their format and target give and the quad it draws.
TEST(VideoQuadResourceManagerTest, KindsAndTheirQuads) {
  struct Case {
    const char* name;
    int32_t format;
    int textures;
    uint32_t target;
    bool stream_quads;
    bool stream_request;
    int32_t kind;
  };
  // Format alone does not settle the kind. NV12 in two textures is YUV, but in one texture it is
  // sampled as RGB; ARGB on an external target is premultiplied RGBA unless the manager's flag or
  // the frame's metadata asks for a stream quad; an unknown target gives no kind at all.
  const Case cases[] = {
      {"XRGB 2-D", kPixelFormatXRGB, 1, kTextureTarget2d, false, false, kResourceKindRgb},
      {"ARGB 2-D", kPixelFormatARGB, 1, kTextureTarget2d, false, false, kResourceKindRgbaPremultiplied},
      {"ARGB rectangle", kPixelFormatARGB, 1, kTextureTargetRectangle, false, false,
       kResourceKindRgbaPremultiplied},
      {"ARGB external", kPixelFormatARGB, 1, kTextureTargetExternal, false, false,
       kResourceKindRgbaPremultiplied},
      {"ARGB external, stream quads", kPixelFormatARGB, 1, kTextureTargetExternal, true, false,
       kResourceKindStreamTexture},
      {"ARGB external, frame asks", kPixelFormatARGB, 1, kTextureTargetExternal, false, true,
       kResourceKindStreamTexture},
      {"ARGB, other target", kPixelFormatARGB, 1, 0x1234, false, false, kResourceKindNone},
      {"RGBA half float", kPixelFormatRGBAF16, 1, kTextureTarget2d, false, false, kResourceKindRgba},
      {"XR30", kPixelFormatXR30, 1, kTextureTarget2d, false, false, kResourceKindRgb},
      {"I420 per plane", kPixelFormatI420, 3, kTextureTarget2d, false, false, kResourceKindYuv},
      {"NV12 per plane", kPixelFormatNV12, 2, kTextureTarget2d, false, false, kResourceKindYuv},
      {"NV12 in one texture", kPixelFormatNV12, 1, kTextureTarget2d, false, false, kResourceKindRgb},
      {"NV12A per plane", kPixelFormatNV12A, 3, kTextureTarget2d, false, false, kResourceKindYuva},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh context and manager for each row, so resource ids, held planes and recorded calls
    // from one row cannot leak into the next.
    RecordingContextProvider gpu(true);
    Fixture f(&gpu, c.stream_quads);
    VideoFrameRef frame = TextureFrame(c.format, c.textures, c.target);
    frame->metadata().stream_texture_quad = c.stream_request;
    f.manager.ObtainVideoFrameResources(frame);
    EXPECT_EQ(f.manager.frame_resource_kind(), c.kind);
    // Passed as not opaque so that the YUV rows can expect blending; the default of `true` would
    // turn it off.
    const RenderPass pass = f.Append(*frame, false);
    // A frame without a kind must leave the pass empty, and there are no ids to compare, so the
    // row ends here.
    if (c.kind == kResourceKindNone) {
      EXPECT_TRUE(pass.quads.empty());
      continue;
    }
    ASSERT_EQ(pass.quads.size(), 1u);
    const auto& ids = f.manager.frame_resources();
    ASSERT_EQ(ids.size(), static_cast<size_t>(c.textures));
    if (c.kind == kResourceKindYuv || c.kind == kResourceKindYuva) {
      const auto& quad = std::get<YuvVideoQuad>(pass.quads[0].second);
      EXPECT_EQ(quad.y_id, ids[0].resource_id);
      EXPECT_EQ(quad.u_id, ids[1].resource_id);
      // Two resources: chroma in one. NV12A's three: U and V in 1, alpha in 2.
      EXPECT_EQ(quad.v_id, ids[c.textures == 2 || c.kind == kResourceKindYuva ? 1 : 2].resource_id);
      // Id 0 means no alpha plane. Provider ids count up from 1, so 0 cannot clash with a real
      // resource.
      EXPECT_EQ(quad.a_id, c.kind == kResourceKindYuva ? ids[2].resource_id : 0u);
      EXPECT_EQ(quad.chroma_subsampling, (MediaSize{2, 2}));
      EXPECT_TRUE(quad.needs_blending);
    } else {
      const auto& quad = std::get<TextureQuad>(pass.quads[0].second);
      EXPECT_EQ(quad.resource_id, ids[0].resource_id);
      EXPECT_EQ(quad.premultiplied_alpha, c.kind == kResourceKindRgbaPremultiplied);
      EXPECT_EQ(quad.is_stream_video, c.kind == kResourceKindStreamTexture);
      // The hint follows the frame's own request, not the stream kind: the row that gets a stream
      // quad through the manager's flag still expects 0.
      EXPECT_EQ(quad.overlay_priority_hint, c.stream_request ? 2 : 0);
      EXPECT_TRUE(quad.is_video_frame);
      EXPECT_EQ(quad.resource_size, (MediaSize{64, 32}));
    }
  }
}

// Memory frames uploaded per plane: four planes put the alpha in resource 3.
TEST(VideoQuadResourceManagerTest, FourYuvResourcesCarryAlpha) {
  RecordingContextProvider gpu(true);
  Fixture f(&gpu);
  VideoFrameRef frame = MemoryFrame(kPixelFormatI420A, {16, 8}, {0, 0, 16, 8});
  f.manager.ObtainVideoFrameResources(frame);
  // Plain YUV although there is an alpha plane: here the alpha shows in the count of four
  // resources, while NV12A with its three textures has a kind of its own.
  ASSERT_EQ(f.manager.frame_resource_kind(), kResourceKindYuv);
  const auto& ids = f.manager.frame_resources();
  ASSERT_EQ(ids.size(), 4u);
  const RenderPass pass = f.Append(*frame);
  const auto& quad = std::get<YuvVideoQuad>(pass.quads.at(0).second);
  EXPECT_EQ((std::array<uint32_t, 4>{quad.y_id, quad.u_id, quad.v_id, quad.a_id}),
            (std::array<uint32_t, 4>{ids[0].resource_id, ids[1].resource_id, ids[2].resource_id,
                                     ids[3].resource_id}));
  // Append was called with its default of opaque, and that wins over the presence of an alpha
  // resource.
  EXPECT_FALSE(quad.needs_blending);
  // Chroma is halved both ways, so a 16 x 8 frame has 8 x 4 chroma planes.
  EXPECT_EQ(ids[1].size, (MediaSize{8, 4}));
}

TEST(VideoQuadResourceManagerTest, TextureCoordinatesFollowTheVisibleRect) {
  RecordingContextProvider gpu(true);
  Fixture f(&gpu);
  std::array<TextureHolder, 4> holders{Texture(1)};
  // The visible area starts 8 pixels in and is 640 wide inside a coded width of 656, so it runs
  // from 8/656 to (8 + 640)/656 = 648/656. Down the frame it runs from 0 to 360/368. Dividing by
  // the visible size instead would stretch the padding into view.
  VideoFrameRef frame = WrapTexturesInVideoFrame(kPixelFormatARGB, holders, {}, {656, 368},
                                                 {8, 0, 640, 360}, {640, 360}, 0);
  ASSERT_TRUE(frame);
  // With both protection flags set the quad reports type 2. The origin flag is inverted on its way
  // to the quad: not top left becomes `y_flipped`.
  frame->metadata().protected_video = true;
  frame->metadata().hw_protected = true;
  frame->metadata().texture_origin_is_top_left = false;
  f.manager.ObtainVideoFrameResources(frame);
  const RenderPass pass = f.Append(*frame);
  const auto& quad = std::get<TextureQuad>(pass.quads.at(0).second);
  EXPECT_EQ(quad.uv_top_left, (TexCoord{8.0f / 656, 0.0f}));
  EXPECT_EQ(quad.uv_bottom_right, (TexCoord{648.0f / 656, 360.0f / 368}));
  EXPECT_EQ(quad.protected_type, 2);
  EXPECT_TRUE(quad.y_flipped);
}

TEST(VideoQuadResourceManagerTest, TexturesAreExportedUntilTheFirstEmptyOne) {
  RecordingContextProvider gpu(true);
  Fixture f(&gpu);
  // A gap in the middle: slot 1 is empty and slot 2 is filled. The export stops at the gap, so the
  // third texture is left out although I420 has three planes.
  std::array<TextureHolder, 4> holders{Texture(1, kTextureTarget2d, 100), TextureHolder{},
                                       Texture(3)};
  VideoFrameRef frame =
      WrapTexturesInVideoFrame(kPixelFormatI420, holders, {}, {16, 16}, {0, 0, 16, 16}, {16, 16}, 0);
  ASSERT_TRUE(frame);
  f.manager.ObtainVideoFrameResources(frame);
  EXPECT_EQ(f.manager.frame_resources().size(), 1u);
  const auto* imported = f.provider.Find(f.manager.frame_resources()[0].resource_id);
  ASSERT_NE(imported, nullptr);
  EXPECT_EQ(imported->resource.texture, holders[0].name);
  // The texture's own token travels with the export, so the compositor can wait for the producer's
  // work before it samples.
  EXPECT_EQ(imported->resource.sync_token.release_count, 100u);
}

TEST(VideoQuadResourceManagerTest, ExportedTexturesCarryTheInnermostFramesSamplerConversion) {
  RecordingContextProvider gpu(true);
  Fixture f(&gpu);
  VideoFrameRef inner = TextureFrame(kPixelFormatARGB, 1);
  const TextureConversionInfo conversion{1, 0x1234, 2, 3, 4, 5, 6};
  inner->set_conversion_info(conversion);
  VideoFrameRef outer = WrapVideoFrame(inner, kPixelFormatARGB, {0, 0, 32, 32}, {32, 32});
  ASSERT_TRUE(outer);
  // The wrapper gets a different conversion on purpose. Both passes of the loop below expect the
  // inner frame's values, so the export has to look through the wrapping and ignore the outer one.
  outer->set_conversion_info(TextureConversionInfo{9, 9, 9, 9, 9, 9, 9});
  for (const VideoFrameRef& frame : {inner, outer}) {
    f.manager.ObtainVideoFrameResources(frame);
    ASSERT_EQ(f.manager.frame_resources().size(), 1u);
    const auto* imported = f.provider.Find(f.manager.frame_resources()[0].resource_id);
    ASSERT_NE(imported, nullptr);
    EXPECT_EQ(imported->resource.sampler_conversion, conversion);
    // Released inside the loop so that the next obtain starts with no frame resources held.
    f.manager.ReleaseVideoFrameResources();
  }
  // A frame without one exports none.
  f.manager.ObtainVideoFrameResources(TextureFrame(kPixelFormatARGB, 1));
  const auto* plain = f.provider.Find(f.manager.frame_resources()[0].resource_id);
  ASSERT_NE(plain, nullptr);
  EXPECT_FALSE(plain->resource.sampler_conversion.has_value());
}

TEST(VideoQuadResourceManagerTest, CopyRequiredFramesAreCopiedWithFreshTokens) {
  for (bool raster : {true, false}) {
    SCOPED_TRACE(raster ? "raster" : "GL");
    RecordingContextProvider gpu(raster);
    Fixture f(&gpu);
    // Receives the token with which the frame gives its textures back. Declared before the frame
    // because the release callback writes through this address when the frame goes.
    GpuSyncToken released;
    VideoFrameRef frame = TextureFrame(kPixelFormatNV12, 2, kTextureTargetExternal, {32, 16},
                                       base::BindOnce([](GpuSyncToken* out, const GpuSyncToken& token) {
                                         *out = token;
                                       }, &released));
    // Forces copies instead of exporting the frame's textures. The frame is NV12 on an external
    // target, yet what gets exported below are 2-D RGBA textures owned by two plane resources, one
    // for each source texture.
    frame->metadata().copy_required = true;
    f.manager.ObtainVideoFrameResources(frame);
    EXPECT_EQ(f.manager.frame_resource_kind(), kResourceKindYuv);
    ASSERT_EQ(f.manager.frame_resources().size(), 2u);
    ASSERT_EQ(f.manager.plane_resources().size(), 2u);
    std::vector<uint64_t> tokens;
    for (const FrameResourceEntry& entry : f.manager.frame_resources()) {
      const ExportedResource& resource = f.provider.Find(entry.resource_id)->resource;
      EXPECT_EQ(resource.format, ResourceFormat::kRgba8);
      EXPECT_EQ(resource.texture_target, kTextureTarget2d);
      EXPECT_FALSE(resource.overlay_candidate);
      tokens.push_back(resource.sync_token.release_count);
    }
    // Each copy is followed by its own token, so a user of the first plane need not wait for the
    // second copy.
    EXPECT_NE(tokens[0], tokens[1]);
    const auto& calls = gpu.calls();
    // Looks for a call anywhere in the log; the checks below do not pin down the order.
    auto has = [&](const std::string& call) {
      return std::find(calls.begin(), calls.end(), call) != calls.end();
    };
    // The source textures carry releases 100 and 101, and both have to be waited on, or a copy
    // could read a texture its producer has not finished.
    EXPECT_TRUE(has("wait 100"));
    EXPECT_TRUE(has("wait 101"));
    // The recording context offers a raster interface only when built with `true`. With it one
    // call copies by texture name; without it the copy goes through handles, which have to be
    // opened for access, copied between and deleted.
    if (raster) {
      EXPECT_TRUE(has("copy 269488144->1"));  // 0x10101010, the first texture's name
    } else {
      EXPECT_TRUE(has("access 1 0x8af7"));
      EXPECT_TRUE(has("copy-sub 1->2"));
      EXPECT_TRUE(has("delete 2"));
    }
    // The frame learns the last copy's token at once.
    frame.reset();
    // Dropping the last reference runs the release callback. It must hand over the token of the
    // last copy, not the original one, so that the textures are not reused while a copy still
    // reads them. The manager still holds the copies at this point.
    EXPECT_EQ(released.release_count, tokens[1]);
  }
}

TEST(VideoQuadResourceManagerTest, YuvLayoutOfAFrame) {
  struct Case {
    int32_t format;
    uint32_t configuration;
    int32_t subsampling;
  };
  for (const Case& c : {Case{kPixelFormatI420, 1, 3}, Case{kPixelFormatI420A, 7, 3},
                        Case{kPixelFormatNV12, 3, 3}, Case{kPixelFormatNV12A, 9, 3},
                        Case{kPixelFormatI444, 0, 0}}) {
    VideoFrameRef frame = MemoryFrame(c.format, {16, 16}, {0, 0, 16, 16});
    const graphics::PlanarYuvLayout layout = MakeVideoFrameYuvLayout(*frame);
    EXPECT_EQ(layout.configuration, c.configuration) << c.format;
    EXPECT_EQ(layout.subsampling, c.subsampling) << c.format;
    // Configuration 0 marks a layout that cannot be used, which is what I444 gives here.
    EXPECT_EQ(layout.valid(), c.configuration != 0);
  }
}

// Plane resources: reused only once nobody holds them; a lost one is gone.
TEST(VideoQuadResourceManagerTest, ReturnedPlaneResourcesAreReusedAtCountZero) {
  RecordingContextProvider gpu(true);
  Fixture f(&gpu);
  VideoFrameRef a = MemoryFrame(kPixelFormatI420, {16, 16}, {0, 0, 16, 16});
  VideoFrameRef b = MemoryFrame(kPixelFormatI420, {16, 16}, {0, 0, 16, 16});
  f.manager.ObtainVideoFrameResources(a);
  f.manager.ReleaseVideoFrameResources();
  // The manager's list keeps planes after the release: the three stay because the compositor has
  // not returned them, and their count is what tells whether they can be taken again.
  EXPECT_EQ(f.manager.plane_resources().size(), 3u);
  // a's planes are still held by the compositor: b gets its own.
  f.manager.ObtainVideoFrameResources(b);
  f.manager.ReleaseVideoFrameResources();
  EXPECT_EQ(f.manager.plane_resources().size(), 6u);
  // The single count left is the compositor's, kept by the release callback in the provider; the
  // manager's own went with the release.
  for (const auto& plane : f.manager.plane_resources()) EXPECT_EQ(plane->ref_count(), 1);

  f.provider.ReturnRemoved(GpuSyncToken{}, false);
  for (const auto& plane : f.manager.plane_resources()) EXPECT_EQ(plane->ref_count(), 0);
  VideoFrameRef c = MemoryFrame(kPixelFormatI420, {16, 16}, {0, 0, 16, 16});
  // Six planes are free now, and this I420 frame takes three of them instead of growing the list
  // to nine.
  f.manager.ObtainVideoFrameResources(c);
  EXPECT_EQ(f.manager.plane_resources().size(), 6u) << "reused";
  f.manager.ReleaseVideoFrameResources();

  tracing::memory::ProcessDumpRecord before;
  f.manager.DumpPlaneResources(&before);
  EXPECT_EQ(before.allocator_dumps.count(PlaneResourceDumpName(f.manager.tracing_id(), 1)), 1u);
  EXPECT_EQ(before.ownership.size(), 6u);
  GpuSyncToken token;
  token.kind = 0;
  token.release_count = 42;
  gpu.ClearCalls();
  // Only the third frame's planes are with the compositor, so marking the return as lost removes
  // those three and leaves the three that were already free: 6 - 3 = 3.
  f.provider.ReturnRemoved(token, true);
  // The wait on the compositor's token has to come first, before a lost plane is dropped, since
  // the compositor may still be using it until then.
  EXPECT_EQ(gpu.calls().front(), "wait 42");
  EXPECT_EQ(f.manager.plane_resources().size(), 3u);
  tracing::memory::ProcessDumpRecord after;
  f.manager.DumpPlaneResources(&after);
  auto plane_dumps = [](const tracing::memory::ProcessDumpRecord& dump) {
    size_t count = 0;
    // Adds 1 for each name with the prefix, so entries of the dump that do not belong to planes
    // are left out.
    for (const auto& [name, record] : dump.allocator_dumps) count += name.starts_with("media/");
    return count;
  };
  EXPECT_EQ(plane_dumps(before), 6u);
  ASSERT_EQ(plane_dumps(after), 3u) << "the lost ones left the dump";
  for (const auto& plane : f.manager.plane_resources()) {
    EXPECT_EQ(after.allocator_dumps.count(PlaneResourceDumpName(f.manager.tracing_id(), plane->id())), 1u);
  }
  // A return of an id the manager never gave (or gave and lost) changes nothing and waits on
  // nothing, lost or not.
  std::vector<int32_t> counts;
  // Counts are compared as well as the number of planes, since a stray return that lowered the
  // count of another plane would not change the list's length.
  for (const auto& plane : f.manager.plane_resources()) counts.push_back(plane->ref_count());
  gpu.ClearCalls();
  for (uint32_t id : {999u, 1u}) {
    for (bool lost : {false, true}) {
      f.manager.RecyclePlaneResource(id, token, lost);
      ASSERT_EQ(f.manager.plane_resources().size(), 3u) << id;
      std::vector<int32_t> now;
      for (const auto& plane : f.manager.plane_resources()) now.push_back(plane->ref_count());
      EXPECT_EQ(now, counts) << id;
    }
  }
  EXPECT_TRUE(gpu.calls().empty());
}

// The compositor may give resources back after the manager went: the release callbacks it holds
// are dropped, nothing is waited on and nothing is touched.
TEST(VideoQuadResourceManagerTest, ReturnsAfterTheManagerWentAreDropped) {
  RecordingContextProvider gpu(true);
  MemfdSharedMemoryReporter memory;
  SoftwareResourceProvider provider;
  {
    // The inner scope ends the manager before the provider. Its release has already moved the
    // three resources, callbacks included, to the provider's removed list, so those callbacks
    // outlive the object they report to.
    VideoQuadResourceManager manager(&gpu, &memory, &provider, false, false, kMaxSize);
    manager.ObtainVideoFrameResources(MemoryFrame(kPixelFormatI420, {16, 16}, {0, 0, 16, 16}));
    ASSERT_EQ(manager.frame_resources().size(), 3u);
    manager.ReleaseVideoFrameResources();
  }
  // Drops the calls made by the upload and by the manager's teardown; whatever the log holds at
  // the end came from the returns.
  gpu.ClearCalls();
  GpuSyncToken token;
  token.kind = 0;
  token.release_count = 7;
  provider.ReturnRemoved(token, false);
  provider.ReturnRemoved(token, true);
  EXPECT_TRUE(gpu.calls().empty()) << "no wait on a token for a manager that is gone";
}

TEST(VideoQuadResourceManagerTest, TheSameFrameTwiceIsNotUploadedAgain) {
  RecordingContextProvider gpu(true);
  Fixture f(&gpu);
  VideoFrameRef frame = MemoryFrame(kPixelFormatNV12, {16, 8}, {0, 0, 16, 8});
  f.Cycle(frame);
  // One write per NV12 plane: luma first, then the interleaved U and V as a two-channel texture.
  EXPECT_EQ(gpu.writes().size(), 2u);
  EXPECT_EQ(gpu.writes()[1].format, ResourceFormat::kRg8);
  gpu.ClearCalls();
  // All planes were given back by the first cycle, so the second can find the ones already holding
  // this frame: no write and still two planes.
  f.Cycle(frame);
  EXPECT_TRUE(gpu.writes().empty());
  EXPECT_EQ(f.manager.plane_resources().size(), 2u);
}

// High bit depths: 16-bit planes get a multiplier, half floats the maker's values, 8-bit planes
// samples scaled down.
TEST(VideoQuadResourceManagerTest, HighBitDepthUploads) {
  // Column 0 holds 4095, the largest 12-bit value, and column x holds 16 * x, so scaling shows at
  // both ends of the range. The 10-bit cases look at column 1 only, since 4095 is above 1023.
  auto frame_of = [](int32_t format) {
    VideoFrameRef frame = MemoryFrame(format, {8, 2}, {0, 0, 8, 2});
    for (int plane = 0; plane < 3; ++plane) {
      for (int y = 0; y < VideoFramePlaneRows(*frame, plane); ++y) {
        // The stride counts bytes, so the row offset is added before the cast to 16-bit samples.
        auto* row = reinterpret_cast<uint16_t*>(frame->writable_data(plane) + y * frame->stride(plane));
        for (int x = 0; x < VideoFramePlaneColumns(*frame, plane); ++x) row[x] = x == 0 ? 4095 : 16 * x;
      }
    }
    return frame;
  };
  {
    // With neither 16-bit nor half-float textures the samples must be reduced to 8 bits, one byte
    // each, and the multiplier stays 1 because the scaling is already done.
    RecordingContextProvider gpu(true, {.supports_r16 = false, .supports_half_float = false});
    Fixture f(&gpu);
    f.manager.ObtainVideoFrameResources(frame_of(kPixelFormatYUV420P12));
    ASSERT_EQ(gpu.writes().size(), 3u);
    const auto& y = gpu.writes()[0];
    EXPECT_EQ(y.format, ResourceFormat::kR8);
    // (sample × 4096) >> 16.
    EXPECT_EQ(y.bytes[0], 255);
    // Column 1 holds 16: 16 * 4096 = 65536, shifted down by 16 gives 1. Column 0 gives 4095 * 4096
    // >> 16 = 255, and column 7, holding 112, gives 7.
    EXPECT_EQ(y.bytes[1], 1);
    EXPECT_EQ(y.bytes[7], 7);
    EXPECT_EQ(y.stride, 8u);
    EXPECT_EQ(f.manager.multiplier(), 1.0f);
  }
  {
    RecordingContextProvider gpu(true, {.supports_r16 = true});
    Fixture f(&gpu);
    f.manager.ObtainVideoFrameResources(frame_of(kPixelFormatYUV420P10));
    // The samples go up unscaled in 16-bit channels, so the drawing side has to stretch the 10-bit
    // maximum of 1023 to full range.
    EXPECT_EQ(f.manager.multiplier(), kSixteenBitConstant / 1023);
    EXPECT_EQ(f.manager.offset(), 0.0f);
    EXPECT_EQ(f.manager.bits_per_channel(), 10);
    EXPECT_EQ(gpu.writes().at(0).format, ResourceFormat::kR16);
  }
  {
    RecordingContextProvider gpu(true, {.supports_half_float = true});
    Fixture f(&gpu);
    f.manager.ObtainVideoFrameResources(frame_of(kPixelFormatYUV420P10));
    EXPECT_EQ(f.manager.multiplier(), 1.0f);
    const auto& y = gpu.writes().at(0);
    EXPECT_EQ(y.format, ResourceFormat::kRHalfFloat);
    uint16_t half = 0;
    // Bytes 2 and 3 are the second half float, column 1 with its sample of 16; it must read back
    // as 16/1023, about 0.0156. The copy avoids reading a 16-bit value through a byte buffer.
    std::memcpy(&half, &y.bytes[2], 2);
    EXPECT_NEAR(graphics::HalfToFloat(half), 16.0f / 1023, 1e-4);
  }
}

// 32-bit RGB frames: tightly packed rows of the resource's byte order go up as they stand.
TEST(VideoQuadResourceManagerTest, RgbFramesGoUpDirectlyOnlyWhenTightlyPacked) {
  RecordingContextProvider gpu(true);
  Fixture f(&gpu);
  VideoFrameRef packed = MemoryFrame(kPixelFormatXBGR, {8, 4}, {0, 0, 8, 4});
  // The X byte is set to 0x5A so that the two paths can be told apart: a direct upload keeps it, a
  // conversion replaces it with 255.
  std::memset(packed->writable_data(0), 0x5A, size_t(packed->stride(0)) * 4);
  ASSERT_EQ(packed->stride(0), 32);
  f.manager.ObtainVideoFrameResources(packed);
  EXPECT_EQ(f.manager.frame_resource_kind(), kResourceKindRgba);
  // An empty upload buffer shows that the frame's own memory was written without an intermediate
  // copy.
  EXPECT_EQ(f.manager.upload_buffer_size(), 0u);
  EXPECT_EQ(gpu.writes().at(0).bytes[3], 0x5A) << "written as it stands, X byte included";

  std::vector<uint8_t> padded(size_t(8 * 4 + 64) * 4, 0x33);
  VideoFrameLayout layout = packed->layout();
  // Each row is 8 * 4 = 32 bytes of pixels and 64 of padding, a stride of 96. Format and size are
  // as before, so the stride alone sends this frame through the conversion.
  layout.planes[0].stride = 8 * 4 + 64;
  VideoFrameRef wide = WrapExternalDataWithLayout(layout, {0, 0, 8, 4}, {8, 4}, padded.data(),
                                                  padded.size(), 0);
  ASSERT_TRUE(wide);
  f.manager.ReleaseVideoFrameResources();
  f.manager.ObtainVideoFrameResources(wide);
  // The buffer is sized for packed output, 32 bytes by 4 rows = 128, not for the 384 bytes of the
  // padded source.
  EXPECT_EQ(f.manager.upload_buffer_size(), 32u * 4);
  EXPECT_EQ(gpu.writes().back().bytes[3], 255) << "converted: opaque alpha";

  // An upload buffer that cannot grow gives nothing and holds nothing.
  Fixture g(&gpu);
  // Well below the 128 bytes this frame needs, so the upload fails after a plane resource has been
  // taken. The plane stays in the list with a count of 0, ready for another frame.
  g.manager.set_upload_buffer_limit(16);
  g.manager.ObtainVideoFrameResources(wide);
  EXPECT_EQ(g.manager.frame_resource_kind(), kResourceKindNone);
  EXPECT_TRUE(g.manager.frame_resources().empty());
  ASSERT_EQ(g.manager.plane_resources().size(), 1u);
  EXPECT_EQ(g.manager.plane_resources()[0]->ref_count(), 0) << "the plane resource was given back";
}

TEST(VideoQuadResourceManagerTest, SizesOutsideTheLimitsGiveNothing) {
  Fixture f(nullptr);
  // The height of 8 fits the limit but the width of 16 does not, and one side over is enough to
  // refuse the frame before any plane is made. Declared after `f`, whose reporter and provider it
  // borrows, so it is destroyed first.
  VideoQuadResourceManager small(nullptr, &f.memory, &f.provider, false, false, 8);
  small.ObtainVideoFrameResources(MemoryFrame(kPixelFormatI420, {16, 8}, {0, 0, 16, 8}));
  EXPECT_EQ(small.frame_resource_kind(), kResourceKindNone);
  EXPECT_TRUE(small.plane_resources().empty());
  // Formats without planes to paint, and pixels out of the CPU's reach.
  f.manager.ObtainVideoFrameResources(MemoryFrame(kPixelFormatUYVY, {16, 8}, {0, 0, 16, 8}));
  EXPECT_EQ(f.manager.frame_resource_kind(), kResourceKindNone);
  VideoFrameRef unmapped = WrapGpuMemoryBufferInVideoFrame(
      kPixelFormatNV12, {16, 8}, {0, 0, 16, 8}, {16, 8}, std::make_unique<GpuMemoryBuffer>(), {}, 0);
  ASSERT_TRUE(unmapped);
  f.manager.ObtainVideoFrameResources(unmapped);
  EXPECT_EQ(f.manager.frame_resource_kind(), kResourceKindNone);
  // Covers both refused frames: neither left a plane resource behind.
  EXPECT_TRUE(f.manager.plane_resources().empty());
}

// Software compositing against ffmpeg: the same frame painted into the shared-memory RGBA plane
// and converted by ffmpeg.
using base::testing::CommandOutput;

// A file that cannot be opened reads as an empty vector, which the size checks in the caller then
// catch.
std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Compares R, G and B of packed 4-byte pixels and skips the fourth byte; `pixels` must be above 0.
// An error of 1 in every channel gives about 48.1 dB, and the 40 dB asked for below allows a mean
// squared error of about 6.5.
double RgbPsnr(const uint8_t* a, const uint8_t* b, size_t pixels) {
  double error = 0;
  for (size_t i = 0; i < pixels; ++i) {
    for (int c = 0; c < 3; ++c) {
      const double d = double(a[4 * i + c]) - double(b[4 * i + c]);
      error += d * d;
    }
  }
  const double mse = error / (pixels * 3.0);
  // Equal images would divide by zero, so they get a fixed 99, above any threshold used here.
  return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

TEST(SoftwareCompositingTest, FramesFfmpegMakesPaintLikeFfmpegConvertsThem) {
  if (CommandOutput("command -v ffmpeg").empty()) GTEST_SKIP() << "ffmpeg is not installed";
  // An array and not a pointer to a literal, because mkdtemp writes the chosen name over the X
  // characters.
  char dir_template[] = "/tmp/compositing-XXXXXX";
  ASSERT_NE(::mkdtemp(dir_template), nullptr);
  const std::string dir = dir_template;
  constexpr int kWidth = 96, kHeight = 64;
  const std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight);
  for (const auto& [format, name] : {std::pair{kPixelFormatI420, "yuv420p"},
                                     std::pair{kPixelFormatNV12, "nv12"}}) {
    SCOPED_TRACE(name);
    const std::string yuv = dir + "/frame." + name, rgba = dir + "/frame." + name + ".rgba";
    // The command's output is not looked at; a failure shows up as a file of the wrong size in the
    // checks below.
    CommandOutput("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=" + size + ":rate=1 -frames:v 1 "
        "-pix_fmt " + name + " -f rawvideo '" + yuv + "' 2>&1");
    // The painter repeats each chroma sample over its 2 x 2 pixels; ffmpeg does the same for
    // every input format only when asked for the nearest sample.
    CommandOutput("ffmpeg -nostdin -v error -y -f rawvideo -pix_fmt " + std::string(name) + " -s " +
               size + " -i '" + yuv + "' -sws_flags neighbor+accurate_rnd -pix_fmt rgba "
               "-f rawvideo '" + rgba + "' 2>&1");
    const std::vector<uint8_t> planes = ReadAll(yuv);
    const std::vector<uint8_t> expected = ReadAll(rgba);
    // 4:2:0 takes one and a half bytes per pixel: 96 * 64 * 3 / 2 = 9216. Both sides are even, so
    // the halved chroma planes come out whole.
    ASSERT_EQ(planes.size(), size_t(kWidth * kHeight * 3 / 2));
    ASSERT_EQ(expected.size(), size_t(kWidth * kHeight * 4));

    VideoFrameRef frame = WrapExternalDataInVideoFrame(format, {kWidth, kHeight},
                                                       {0, 0, kWidth, kHeight}, {kWidth, kHeight},
                                                       planes.data(), planes.size(), 0);
    ASSERT_TRUE(frame);
    Fixture f(nullptr);
    f.manager.ObtainVideoFrameResources(frame);
    EXPECT_EQ(f.manager.frame_resource_kind(), kResourceKindRgbaPremultiplied);
    ASSERT_EQ(f.manager.plane_resources().size(), 1u);
    // The cast is unchecked. It holds because the fixture has no GPU context, and software
    // compositing makes its planes in shared memory.
    const auto& plane = static_cast<const SharedMemoryPlaneResource&>(*f.manager.plane_resources()[0]);
    ASSERT_NE(plane.memory(), nullptr);
    // Points into the provider's map, so it is usable only while the resource is imported;
    // releasing the frame would move the entry away.
    const ExportedResource& exported = f.provider.Find(f.manager.frame_resources()[0].resource_id)->resource;
    EXPECT_TRUE(exported.is_software);
    EXPECT_EQ(exported.shared_memory_id, plane.shared_memory_id());
    EXPECT_GE(f.memory.RegionFd(plane.shared_memory_id()), 0);
    // Both images are read as rows of 96 * 4 bytes with no gap between them, so this relies on the
    // shared plane being tightly packed.
    const double psnr = RgbPsnr(plane.memory(), expected.data(), size_t(kWidth) * kHeight);
    EXPECT_GE(psnr, 40.0);
    EXPECT_EQ(plane.memory()[3], 255) << "opaque";
  }
  CommandOutput("rm -rf '" + dir + "'");
}

// Keeps what is posted to it; the test runs the tasks.
class HeldTaskRunner final : public base::SequencedTaskRunner {
 public:
  bool PostDelayedTask(const base::SourceLocation&, base::OnceClosure task,
                       base::TimeDelta delay) override {
    // The delay is stored, not waited for, so a test can check it and decide when the time has
    // passed.
    tasks.push_back({std::move(task), delay});
    return true;
  }
  bool RunsTasksInCurrentSequence() const override { return true; }
  void RunAll() {
    // The list is taken out before anything runs, so a task that posts another one adds to the
    // emptied member instead of the vector being walked; the new task waits for the next RunAll.
    std::vector<std::pair<base::OnceClosure, base::TimeDelta>> now = std::move(tasks);
    tasks.clear();
    for (auto& [task, delay] : now) std::move(task).Run();
  }
  std::vector<std::pair<base::OnceClosure, base::TimeDelta>> tasks;
};

TEST(VideoFramePainterTest, RepaintsCopyTheCachedConversionUntilTheCacheTimerFires) {
  auto runner = std::make_shared<HeldTaskRunner>();
  VideoFramePainter painter(runner);
  VideoFrameRef frame = MemoryFrame(kPixelFormatI420, {16, 8}, {0, 0, 16, 8});
  for (int plane = 0; plane < 3; ++plane) {
    const int rows = plane == 0 ? 8 : 4;
    for (int y = 0; y < rows; ++y) {
      // Runs over the whole stride, padding included, which keeps the index arithmetic the same
      // for all three planes.
      for (int x = 0; x < frame->stride(plane); ++x) {
        // A gradient that differs by column, row and plane, so misplaced samples change the
        // picture. For example plane 1, x = 2, y = 1 holds 40 + 18 + 5 + 50 = 113; the largest
        // value inside the visible planes is 218, so none of those wraps.
        frame->writable_data(plane)[y * frame->stride(plane) + x] = uint8_t(40 + 9 * x + 5 * y + plane * 50);
      }
    }
  }
  // The second buffer starts as 0xee, so it can only match the first if the cached repaint really
  // writes its pixels.
  std::vector<uint8_t> first(16 * 8 * 4), second(16 * 8 * 4, 0xee);
  auto paint = [&](const VideoFrame& f, std::vector<uint8_t>& into) {
    graphics::Bitmap bitmap;
    const auto description = graphics::MakeImageDescription(16, 8, graphics::kRgba8888ColorType,
                                                             graphics::kPremulAlphaType);
    // The bitmap draws straight into the caller's vector: 64 bytes per row for 16 pixels of 4
    // bytes. No release callback is given, so the vector has to outlive the bitmap, which ends
    // with the lambda.
    EXPECT_TRUE(graphics::InstallBitmapPixels(&bitmap, description, into.data(), 64, nullptr, nullptr));
    return painter.Paint(f, &bitmap, {0, 0, 16, 8});
  };
  ASSERT_TRUE(paint(*frame, first));
  ASSERT_TRUE(paint(*frame, second));
  // Two paints but one conversion: the second was copied from the cache.
  EXPECT_EQ(painter.converted_frames(), 1u);
  EXPECT_EQ(painter.painted_frames(), 2u);
  EXPECT_EQ(first, second);
  // Every paint restarts the 3 s timer; only the last start counts.
  ASSERT_EQ(runner->tasks.size(), 2u);
  EXPECT_EQ(runner->tasks.back().second, base::TimeDelta::FromSeconds(3));
  // Runs the outdated first start as well as the current one. Afterwards the cached frame is gone
  // and the timer is idle, so the next paint has to convert again and must give the same pixels.
  runner->RunAll();
  EXPECT_FALSE(painter.has_cached_frame());
  EXPECT_FALSE(painter.cache_timer_running());
  ASSERT_TRUE(paint(*frame, second));
  EXPECT_EQ(painter.converted_frames(), 2u);
  EXPECT_EQ(first, second);

  // Another frame is converted, whatever the cache holds.
  VideoFrameRef other = MemoryFrame(kPixelFormatI420, {16, 8}, {0, 0, 16, 8});
  ASSERT_TRUE(paint(*other, second));
  EXPECT_EQ(painter.converted_frames(), 3u);
  EXPECT_NE(first, second);

  // Off any sequence nothing is cached.
  VideoFramePainter unsequenced;
  graphics::Bitmap bitmap;
  ASSERT_TRUE(graphics::InstallBitmapPixels(
      &bitmap, graphics::MakeImageDescription(16, 8, graphics::kRgba8888ColorType,
                                              graphics::kPremulAlphaType),
      second.data(), 64, nullptr, nullptr));
  ASSERT_TRUE(unsequenced.Paint(*frame, &bitmap, {0, 0, 16, 8}));
  EXPECT_FALSE(unsequenced.has_cached_frame());
}

}  // namespace
}  // namespace media::compositing
