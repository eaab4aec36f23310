// Validation of a render pass descriptor before a pass begins: every colour, depth-stencil and
// pixel-local-storage attachment, the occlusion query set and the timestamp writes, with the pass's
// size and sample counts derived from the attachments. The colour-attachment byte budget and the
// pixel-local-storage layout rule are shared with pipeline and bundle validation.
#ifndef BRONTILE_WEBGPU_CORE_RENDER_PASS_VALIDATION_H_
#define BRONTILE_WEBGPU_CORE_RENDER_PASS_VALIDATION_H_

#include <cstdint>
#include <vector>

#include "webgpu/core/binding_resources.h"
#include "webgpu/core/device.h"
#include "webgpu/core/format_table.h"
#include "webgpu/core/gpu_error.h"
#include "webgpu/core/webgpu_api.h"

namespace webgpu {

enum GpuRenderPassCheck : int32_t {
  kCheckPassChain = 1201,
  kCheckPassColorCount = 1202,
  kCheckPassColorAttachment = 1203,
  kCheckPassDepthStencilAttachment = 1204,
  kCheckPassBytesPerSample = 1205,
  kCheckPassOcclusionObject = 1206,
  kCheckPassOcclusionType = 1207,
  kCheckPassTimestampWrites = 1208,
  kCheckPassStorageAttachment = 1209,
  kCheckPassStorageSize = 1210,
  kCheckPassNoAttachment = 1211,
  kCheckPassImplicitColorCount = 1212,
  kCheckPassImplicitWithStorage = 1213,
  // Colour attachments.
  kCheckColorChain = 1221,
  kCheckColorImplicitFeature = 1222,
  kCheckColorImplicitCount = 1223,
  kCheckColorImplicitUsage = 1224,
  kCheckColorImplicitResolvable = 1225,
  kCheckColorImplicitResolveTarget = 1226,
  kCheckColorObject = 1227,
  kCheckColorUsage = 1228,
  kCheckColorFormat = 1229,
  kCheckColorLoadOp = 1230,
  kCheckColorStoreOp = 1231,
  kCheckColorLoadOpUndefined = 1232,
  kCheckColorStoreOpUndefined = 1233,
  kCheckColorTransientLoadOp = 1234,
  kCheckColorTransientStoreOp = 1235,
  kCheckColorClearValue = 1236,
  kCheckColorSampleCount = 1237,
  kCheckResolveObject = 1238,
  kCheckResolveUsage = 1239,
  kCheckResolveSourceSingleSampled = 1240,
  kCheckResolveMultisampled = 1241,
  kCheckResolveLevelCount = 1242,
  kCheckResolveLayerCount = 1243,
  kCheckResolveSize = 1244,
  kCheckResolveFormat = 1245,
  kCheckResolveResolvable = 1246,
  kCheckColorDepthSlice3D = 1247,
  kCheckColorDepthSlice = 1248,
  kCheckColorSubresource = 1249,
  // Depth-stencil attachments.
  kCheckDepthObject = 1261,
  kCheckDepthUsage = 1262,
  kCheckDepthAspects = 1263,
  kCheckDepthFormat = 1264,
  kCheckDepthRenderable = 1265,
  kCheckDepthReadOnlyMismatch = 1266,
  kCheckDepthOps = 1267,
  kCheckStencilOps = 1268,
  kCheckDepthClearNaN = 1269,
  kCheckDepthClearRange = 1270,
  kCheckDepthSampleCount = 1271,
  kCheckDepthSubresource = 1272,
  // Shared rules.
  kCheckAttachmentSingleLevel = 1281,
  kCheckAttachmentSingleLayer = 1282,
  kCheckAttachmentSize = 1283,
  kCheckSampleCountImplicitSource = 1284,
  kCheckSampleCountMismatch = 1285,
  kCheckBytesPerSample = 1286,
  kCheckTimestampFeature = 1291,
  kCheckTimestampObject = 1292,
  kCheckTimestampType = 1293,
  kCheckTimestampNoIndex = 1294,
  kCheckTimestampIndex = 1295,
  kCheckTimestampSameIndex = 1296,
  kCheckStorageObject = 1301,
  kCheckStorageUsage = 1302,
  kCheckStorageSubresource = 1303,
  kCheckStorageSampleCount = 1304,
  kCheckStorageSize = 1305,
  kCheckStorageOps = 1306,
  kCheckStorageLoadOpUndefined = 1307,
  kCheckStorageStoreOpUndefined = 1308,
  kCheckStorageClearValue = 1309,
  kCheckStorageFeature = 1310,
  kCheckLocalStorageTotalSize = 1311,
  kCheckLocalStorageTotalAlignment = 1312,
  kCheckLocalStorageOffset = 1313,
  kCheckLocalStorageOutOfBounds = 1314,
  kCheckLocalStorageOverlap = 1315,
};

// Texture usage bits of attachments.
inline constexpr uint32_t kGpuTransientAttachmentUsage = WGPUTextureUsage_TransientAttachment;
inline constexpr uint32_t kGpuStorageAttachmentUsage = WGPUTextureUsage_StorageAttachment;
// The pixel-local storage a pass or pipeline layout may declare, in bytes.
inline constexpr uint64_t kGpuMaxPixelLocalStorageSize = 16;

// The sample counts an attachment may have.
bool IsValidSampleCount(uint32_t count);

// What validation derives from the attachments; zero until an attachment sets it.
struct GpuRenderPassValidationResult {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t sample_count = 0;
  uint32_t implicit_sample_count = 0;
};

GpuErrorPtr ValidateRenderPassDescriptor(const GpuDevice& device, const WGPURenderPassDescriptor& descriptor,
                                         GpuRenderPassValidationResult& result, GpuUsageValidationMode mode);

// The view's sample count, or `implicit` for a single-sampled view rendered at an implicit count,
// must equal `count` (which the first attachment sets).
GpuErrorPtr ValidateAttachmentSampleCount(const GpuTextureView& view, uint32_t implicit, uint32_t& count);

// Each format's byte cost added after rounding the total up to its component alignment; the total
// may not exceed maxColorAttachmentBytesPerSample. An empty list passes.
GpuErrorPtr CheckColorAttachmentBytesPerSample(const GpuDevice& device,
                                               const std::vector<const GpuFormatRecord*>& formats);
inline GpuErrorPtr ValidateColorAttachmentBytesPerSample(const GpuDevice& device,
                                                         const std::vector<const GpuFormatRecord*>& formats) {
  return CheckColorAttachmentBytesPerSample(device, formats);
}

// One attachment of pixel-local storage: where it starts and its format.
struct GpuLocalStorageSlot {
  uint64_t offset = 0;
  const GpuFormatRecord* format = nullptr;
};
// The total is a multiple of 4 within kGpuMaxPixelLocalStorageSize; each slot starts at a multiple
// of 4, ends within the total, and overlaps no other.
GpuErrorPtr ValidatePixelLocalStorageLayout(uint64_t total_size, std::vector<GpuLocalStorageSlot> slots);

inline GpuQuerySet* FromApi(WGPUQuerySet set) { return reinterpret_cast<GpuQuerySet*>(set); }
inline WGPUQuerySet ToApi(GpuQuerySet* set) { return reinterpret_cast<WGPUQuerySet>(set); }

}  // namespace webgpu

#endif  // BRONTILE_WEBGPU_CORE_RENDER_PASS_VALIDATION_H_
