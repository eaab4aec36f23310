#include "gpu/config/gpu_workarounds.h"

#include <cstring>

namespace gpu {

const GpuWorkaroundEntry kGpuWorkaroundTable[kGpuWorkaroundCount] = {
    {0, "avoid-stencil-clear-on-resize"},
    {1, "clear-alpha-after-blit"},
    {2, "reset-viewport-after-bind"},
    {3, "rebind-texture-after-upload"},
    {4, "flush-before-framebuffer-change"},
    {5, "finish-before-readback"},
    {6, "unbind-attachments-before-delete"},
    {7, "clamp-point-size"},
    {8, "clamp-line-width"},
    {9, "round-texture-size-to-pow2"},
    {10, "split-large-uploads"},
    {11, "upload-rows-one-by-one"},
    {12, "skip-unpack-alignment-change"},
    {13, "force-unpack-row-length-zero"},
    {14, "avoid-rgb-render-targets"},
    {15, "emulate-bgra-readback"},
    {16, "swizzle-red-green-on-upload"},
    {17, "disable-depth-texture-filtering"},
    {18, "disable-float-blending"},
    {19, "disable-half-float-targets"},
    {20, "disable-multisample-resolve-blit"},
    {21, "emulate-multisample-with-copy"},
    {22, "limit-sample-count-to-four"},
    {23, "disable-timer-queries"},
    {24, "disable-occlusion-queries"},
    {25, "disable-sync-objects"},
    {26, "disable-program-binary-cache"},
    {27, "disable-shader-cache"},
    {28, "recompile-shaders-on-context-loss"},
    {29, "avoid-loops-in-vertex-shaders"},
    {30, "unroll-fixed-loops"},
    {31, "init-shader-locals"},
    {32, "init-shader-outputs"},
    {33, "emulate-abs-int"},
    {34, "emulate-is-nan"},
    {35, "rewrite-float-modulo"},
    {36, "rewrite-do-while-loops"},
    {37, "rewrite-texel-fetch-offset"},
    {38, "avoid-struct-uniforms"},
    {39, "flatten-uniform-arrays"},
    {40, "pack-varyings-manually"},
    {41, "limit-varying-vectors"},
    {42, "limit-uniform-vectors"},
    {43, "avoid-large-uniform-buffers"},
    {44, "disable-uniform-buffer-ranges"},
    {45, "disable-storage-buffers-in-vertex"},
    {46, "disable-compute-on-main-context"},
    {47, "disable-async-texture-upload"},
    {48, "disable-pixel-buffer-readback"},
    {49, "disable-mapped-buffer-ranges"},
    {50, "copy-buffer-through-cpu"},
    {51, "zero-new-buffers"},
    {52, "zero-new-textures"},
    {53, "clear-new-renderbuffers"},
    {54, "validate-draw-index-ranges"},
    {55, "avoid-primitive-restart"},
    {56, "emulate-primitive-restart"},
    {57, "avoid-instanced-attrib-zero"},
    {58, "rebind-vertex-arrays"},
    {59, "disable-vertex-array-objects"},
    {60, "avoid-unsigned-byte-indices"},
    {61, "disable-srgb-framebuffers"},
    {62, "emulate-srgb-decode"},
    {63, "disable-srgb-write-control"},
    {64, "force-linear-mipmap-generation"},
    {65, "generate-mipmaps-in-shader"},
    {66, "avoid-npot-mipmaps"},
    {67, "disable-texture-storage"},
    {68, "disable-immutable-textures"},
    {69, "disable-compressed-etc1"},
    {70, "disable-compressed-astc"},
    {71, "disable-s3tc-srgb"},
    {72, "avoid-depth24-stencil8"},
    {73, "prefer-depth16"},
    {74, "disable-stencil-only-targets"},
    {75, "emulate-clear-with-draw"},
    {76, "clear-whole-framebuffer-only"},
    {77, "disable-scissor-on-clear"},
    {78, "disable-discard-framebuffer"},
    {79, "disable-invalidate-framebuffer"},
    {80, "disable-blend-equation-advanced"},
    {81, "disable-dual-source-blending"},
    {82, "disable-framebuffer-fetch"},
    {83, "disable-robust-access"},
    {84, "disable-es3-contexts"},
    {85, "force-robust-access"},
    {86, "force-es2-contexts"},
    {87, "disable-context-reset-notification"},
    {88, "exit-on-context-loss"},
    {89, "disable-overlay-promotion"},
    {90, "disable-direct-composition"},
    {91, "force-single-swap-buffer"},
    {92, "disable-partial-swaps"},
    {93, "limit-renderbuffer-size"},
    {94, "limit-uniform-buffer-bytes"},
    {95, "limit-swap-damage-rects"},
    {96, "disable-vsync-off"},
    {97, "wait-for-vsync-on-present"},
    {98, "disable-video-overlay-scaling"},
    {99, "disable-nv12-overlays"},
    {100, "disable-yuy2-overlays"},
    {101, "disable-rgb10-overlays"},
    {102, "disable-hdr-output"},
    {103, "force-sdr-tone-mapping"},
    {104, "disable-video-decode-zero-copy"},
    {105, "disable-video-decode-textures"},
    {106, "copy-decoded-frames"},
    {107, "disable-vp9-hardware-decode"},
    {108, "disable-av1-hardware-decode"},
    {109, "disable-h264-hardware-encode"},
    {110, "limit-encoder-resolution"},
    {111, "disable-2d-canvas-msaa"},
    {112, "disable-gpu-raster-msaa"},
    {113, "limit-raster-tile-size"},
    {114, "disable-raster-tile-reuse"},
    {115, "disable-layer-squashing"},
    {116, "force-cpu-path-stroking"},
    {117, "disable-path-tessellation"},
    {118, "avoid-geometry-shaders"},
    {119, "disable-tessellation-shaders"},
    {120, "disable-image-load-store"},
    {121, "disable-atomic-counters"},
    {122, "disable-bindless-textures"},
    {123, "reject-oversized-drawables"},
    {124, "use-one-context-per-thread"},
    {125, "serialize-context-switches"},
    {126, "avoid-shared-context-groups"},
    {127, "limit-max-texture-size"},
};

void InitGpuWorkaroundSet(GpuWorkaroundSet* set) { std::memset(set, 0, sizeof(*set)); }

void BuildGpuWorkaroundSet(GpuWorkaroundSet* set, const std::vector<int32_t>& ids) {
  InitGpuWorkaroundSet(set);
  for (int32_t id : ids) {
    const uint32_t index = static_cast<uint32_t>(id);
    if (index >= kGpuWorkaroundCount) continue;
    set->flags[index] = 1;
  }
  if (set->flags[kLimitMaxTextureSize]) set->max_texture_size = kMaxTextureSizeLimit;
  if (set->flags[kLimitUniformBufferBytes]) set->max_uniform_buffer_bytes = kUniformBufferBytesLimit;
  if (set->flags[kLimitRenderbufferSize]) set->max_renderbuffer_size = kRenderbufferSizeLimit;
}

std::vector<int32_t> ListGpuWorkaroundIds(const GpuWorkaroundSet& set) {
  std::vector<int32_t> ids;
  for (int32_t k = 0; k < kGpuWorkaroundCount; ++k) {
    if (set.flags[k]) ids.push_back(k);
  }
  return ids;
}

void CopyGpuWorkaroundSet(GpuWorkaroundSet* destination, const GpuWorkaroundSet& source) {
  *destination = source;
}

std::string GpuWorkaroundName(int32_t id) {
  if (id < 0 || id >= kGpuWorkaroundCount) return kUnknownGpuWorkaroundName;
  return kGpuWorkaroundTable[id].name;
}

void ListGpuWorkaroundNames(std::vector<std::string>* names) {
  names->resize(kGpuWorkaroundCount);
  for (int32_t k = 0; k < kGpuWorkaroundCount; ++k) (*names)[k] = kGpuWorkaroundTable[k].name;
}

void ApplyWorkaroundSwitches(std::set<int32_t>* ids, const base::CommandLine& command_line) {
  for (const GpuWorkaroundEntry& entry : kGpuWorkaroundTable) {
    if (!command_line.HasSwitch(entry.name)) continue;
    if (command_line.GetSwitchValue(entry.name) == "0") {
      ids->erase(entry.id);
      continue;
    }
    if (entry.id == kForceRobustAccess) ids->erase(kDisableRobustAccess);
    if (entry.id == kDisableRobustAccess) ids->erase(kForceRobustAccess);
    ids->insert(entry.id);
  }
}

}  // namespace gpu
