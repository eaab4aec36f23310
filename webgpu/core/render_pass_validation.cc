/*
 * Checks a WebGPU render pass descriptor and returns the first broken rule as an error, or null
 * when the descriptor passes. ValidateRenderPassDescriptor drives the work: chained records and
 * limits first, then color attachments, depth-stencil, query sets, storage attachments, and
 * finally the rules that span the whole pass. The attachment helpers share one
 * GpuRenderPassValidationResult, where the first attachment sets the size and sample count and
 * later ones must match, so its counts and sizes have to be zero on entry. Color attachments also
 * collect format records for the bytes per sample limit, and storage attachments collect slots for
 * the layout check.
 */
#include "webgpu/core/render_pass_validation.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "absl/strings/str_format.h"
#include "webgpu/core/bind_group_validation.h"

namespace webgpu {
namespace {

// The conversion to the base pointer happens at the call. StrFormat deduces its argument types, so
// without this it would see a separate pointer type for views and for query sets.
const GpuApiObjectBase* Obj(const GpuApiObjectBase* object) { return object; }

// Returns the first record with a matching sType, or null for an empty chain or no match. Callers
// cast the result to the full struct, which relies on sType naming the struct that this chain
// header begins.
const WGPUChainedStruct* FindRecord(const WGPUChainedStruct* chain, WGPUSType type) {
  for (; chain; chain = chain->next)
    if (chain->sType == type) return chain;
  return nullptr;
}

// Every chained record is of an allowed type.
GpuErrorPtr ValidateChain(const WGPUChainedStruct* chain, std::initializer_list<WGPUSType> allowed, const char* what,
                          int32_t check) {
  // A null chain skips the loop and passes. The walk stops at the first record that is not on the
  // list, so that is the one the error names.
  for (; chain; chain = chain->next)
    if (std::find(allowed.begin(), allowed.end(), chain->sType) == allowed.end())
      return GPU_ERROR(GpuErrorKind::Validation,
                       absl::StrFormat("Unsupported chained record (%s) on %s.", chain->sType, what), check);
  return nullptr;
}

// One matching bit is enough, so a single plane of a multi-planar texture counts too. A view with
// only depth or stencil bits gives false.
bool IsColorLike(uint8_t aspects) { return (aspects & (kGpuAspectColor | kGpuAspectPlane0 | kGpuAspectPlane1)) != 0; }

// Internal mode reads the internal usage and any other mode the plain usage, so one texture can
// pass a usage check in one mode and fail it in the other.
uint32_t UsageOf(const GpuTexture& texture, GpuUsageValidationMode mode) {
  return mode == GpuUsageValidationMode::Internal ? texture.internal_usage() : texture.usage();
}

// One bad channel is enough: (0, 0, 0, NaN) gives true. Infinities are not caught here.
bool HasNaN(const WGPUColor& c) { return std::isnan(c.r) || std::isnan(c.g) || std::isnan(c.b) || std::isnan(c.a); }

// A view of the device that is not an error object, whose texture allows `usage`.
GpuErrorPtr ValidateAttachmentView(const GpuDevice& device, const GpuTextureView& view, uint32_t usage,
                                   GpuUsageValidationMode mode, int32_t object_check, int32_t usage_check) {
  // The object check has to come first, because the next check reads the texture of the view. The
  // two check values come from the caller, so the same failure is told apart for color, resolve,
  // depth and storage views.
  if (GpuErrorPtr error = ValidateDeviceObject(&device, &view)) return GPU_PASS_ERROR(std::move(error), object_check);
  if (GpuErrorPtr error = ValidateCanUseAs(*view.texture(), usage, mode))
    return GPU_PASS_ERROR(std::move(error), usage_check);
  return nullptr;
}

// One mip level and one array layer.
GpuErrorPtr ValidateSingleSubresource(const GpuTextureView& view) {
  // The counts are those of the view, not of its texture: a view of one level passes even when the
  // texture has ten levels.
  if (view.mip_level_count() != 1)
    return GPU_ERROR(GpuErrorKind::Validation,
                     absl::StrFormat("The mip level count (%u) of %s used as attachment is not 1.",
                                     view.mip_level_count(), Obj(&view)),
                     kCheckAttachmentSingleLevel);
  if (view.array_layer_count() != 1)
    return GPU_ERROR(GpuErrorKind::Validation,
                     absl::StrFormat("The array layer count (%u) of %s used as attachment is not 1.",
                                     view.array_layer_count(), Obj(&view)),
                     kCheckAttachmentSingleLayer);
  return nullptr;
}

// The size of the attachments met before; the first attachment sets it.
GpuErrorPtr ValidateAttachmentSize(const GpuTextureView& view, GpuRenderPassValidationResult& result) {
  const WGPUExtent3D size = view.MipSize();
  // Width 0 means that no attachment has been recorded yet. If the first attachment is 800x600,
  // both values are stored, and a later one of 800x300 fails on its height. Depth is not compared.
  if (result.width == 0) {
    result.width = size.width;
    result.height = size.height;
  } else if (size.width != result.width || size.height != result.height) {
    return GPU_ERROR(GpuErrorKind::Validation,
                     absl::StrFormat("The size (width: %u, height: %u) of %s does not match the size of the other "
                                     "attachments (width: %u, height: %u).",
                                     size.width, size.height, Obj(&view), result.width, result.height),
                     kCheckAttachmentSize);
  }
  return nullptr;
}

GpuErrorPtr ValidateAttachmentSubresourceAndSize(const GpuTextureView& view, GpuRenderPassValidationResult& result) {
  // Runs before the size check so that a view of several levels or layers is turned down before
  // its size can be stored as the reference for the others.
  if (GpuErrorPtr error = ValidateSingleSubresource(view)) return error;
  return ValidateAttachmentSize(view, result);
}

// Checks a resolve target against the color attachment it is paired with. It does not touch the
// shared result: the target must equal the color attachment in size, and the color attachment is
// itself compared with the rest of the pass by the caller.
GpuErrorPtr ValidateResolveTarget(const GpuDevice& device, const GpuTextureView& view, const GpuTextureView& resolve,
                                  GpuUsageValidationMode mode) {
  if (GpuErrorPtr error = ValidateAttachmentView(device, resolve, WGPUTextureUsage_RenderAttachment, mode,
                                                 kCheckResolveObject, kCheckResolveUsage))
    return error;
  // The two sample counts are tied in opposite directions: the source must have more than one
  // sample and the target exactly one. A source of 4 with a target of 1 passes, while 1 with 1
  // stops here and 4 with 4 stops at the next check.
  if (view.texture()->sample_count() <= 1)
    return GPU_ERROR(GpuErrorKind::Validation,
                     absl::StrFormat("Cannot set %s as a resolve target when the color attachment %s has a sample "
                                     "count of 1.",
                                     Obj(&resolve), Obj(&view)),
                     kCheckResolveSourceSingleSampled);
  if (resolve.texture()->sample_count() > 1)
    return GPU_ERROR(GpuErrorKind::Validation,
                     absl::StrFormat("Cannot use %s as resolve target. Sample count (%u) is greater than 1.",
                                     Obj(&resolve), resolve.texture()->sample_count()),
                     kCheckResolveMultisampled);
  if (resolve.mip_level_count() != 1)
    return GPU_ERROR(GpuErrorKind::Validation,
                     absl::StrFormat("The mip level count (%u) of %s used as resolve target is not 1.",
                                     resolve.mip_level_count(), Obj(&resolve)),
                     kCheckResolveLevelCount);
  if (resolve.array_layer_count() != 1)
    return GPU_ERROR(GpuErrorKind::Validation,
                     absl::StrFormat("The array layer count (%u) of %s used as resolve target is not 1.",
                                     resolve.array_layer_count(), Obj(&resolve)),
                     kCheckResolveLayerCount);
  // Sizes are taken at the level each view shows, so the two textures may differ in base size as
  // long as the viewed levels agree in width and height.
  const WGPUExtent3D a = view.MipSize();
  const WGPUExtent3D b = resolve.MipSize();
  if (a.width != b.width || a.height != b.height)
    return GPU_ERROR(GpuErrorKind::Validation,
                     absl::StrFormat("The resolve target %s size (width: %u, height: %u) does not match the color "
                                     "attachment %s size (width: %u, height: %u).",
                                     Obj(&resolve), b.width, b.height, Obj(&view), a.width, a.height),
                     kCheckResolveSize);
  if (resolve.format_code() != view.format_code())
    return GPU_ERROR(GpuErrorKind::Validation,
                     absl::StrFormat("The resolve target %s format (%s) does not match the color attachment %s "
                                     "format (%s).",
                                     Obj(&resolve), resolve.format_code(), Obj(&view), view.format_code()),
                     kCheckResolveFormat);
  // Testing the target's format alone is enough, since the check above has already made both
  // format codes equal.
  if (!resolve.format().supportsResolveTarget)
    return GPU_ERROR(GpuErrorKind::Validation,
                     absl::StrFormat("The resolve target %s format (%s) does not support being used as resolve "
                                     "target.",
                                     Obj(&resolve), resolve.format_code()),
                     kCheckResolveResolvable);
  return nullptr;
}

// Checks one color attachment, whose view must not be null because it is dereferenced at once.
// Success adds its format record to `formats` and fills empty fields of `result`. A failure can
// leave `result` partly updated, for example with the implicit sample count set, so it is
// meaningful only after success.
GpuErrorPtr ValidateColorAttachment(const GpuDevice& device, const WGPURenderPassColorAttachment& attachment,
                                    GpuRenderPassValidationResult& result, GpuUsageValidationMode mode,
                                    std::vector<const GpuFormatRecord*>& formats) {
  const GpuTextureView& view = *FromApi(attachment.view);
  const GpuTextureView* resolve = attachment.resolveTarget ? FromApi(attachment.resolveTarget) : nullptr;

  // Must precede the lookup below, so that an unknown record is reported and not silently passed
  // over by FindRecord.
  if (GpuErrorPtr error = ValidateChain(attachment.nextInChain, {WGPUSType_RenderPassColorAttachmentImplicitSampleCount},
                                        "a color attachment", kCheckColorChain))
    return error;
  if (const auto* record = reinterpret_cast<const WGPURenderPassColorAttachmentImplicitSampleCount*>(
          FindRecord(attachment.nextInChain, WGPUSType_RenderPassColorAttachmentImplicitSampleCount))) {
    const uint32_t count = record->implicitSampleCount;
    if (!device.HasFeature(kDeviceFeatureImplicitSampleCount))
      return GPU_ERROR(GpuErrorKind::Validation,
                       absl::StrFormat("An implicit sample count on %s needs the %s feature.", Obj(&view),
                                       WGPUFeatureName_ImplicitSampleCount),
                       kCheckColorImplicitFeature);
    // A count of 1 is a valid sample count but not a multisample one, hence the second test.
    // Together with IsValidSampleCount this leaves 4 as the only accepted value.
    if (!IsValidSampleCount(count) || count < 2)
      return GPU_ERROR(GpuErrorKind::Validation,
                       absl::StrFormat("The implicit sample count (%u) of %s is not a valid multisample count.",
                                       count, Obj(&view)),
                       kCheckColorImplicitCount);
    // Uses the same usage mode as the render attachment check further down, so in internal mode
    // the internal usage can satisfy both.
    if (!(UsageOf(*view.texture(), mode) & WGPUTextureUsage_TextureBinding))
      return GPU_ERROR(GpuErrorKind::Validation,
                       absl::StrFormat("%s needs the %s usage to be rendered at an implicit sample count (%u).",
                                       Obj(&view), WGPUTextureUsage_TextureBinding, count),
                       kCheckColorImplicitUsage);
    // The attachment itself receives the resolved samples in this mode, so its own format has to
    // be resolvable. For the same reason a separate resolve target is refused next.
    if (!view.format().supportsResolveTarget)
      return GPU_ERROR(GpuErrorKind::Validation,
                       absl::StrFormat("The format (%s) of %s cannot be resolved, which an implicit sample count "
                                       "needs.",
                                       view.format_code(), Obj(&view)),
                       kCheckColorImplicitResolvable);
    if (resolve)
      return GPU_ERROR(GpuErrorKind::Validation,
                       absl::StrFormat("The resolve target %s cannot be set together with an implicit sample count "
                                       "on %s.",
                                       Obj(resolve), Obj(&view)),
                       kCheckColorImplicitResolveTarget);
    // Has to be stored before the sample count check below, which reads it to decide which count
    // this attachment contributes. It stays set for the rest of the pass, so storage attachments
    // and the final checks see it too.
    result.implicit_sample_count = count;
  }

  if (GpuErrorPtr error = ValidateAttachmentView(device, view, WGPUTextureUsage_RenderAttachment, mode,
                                                 kCheckColorObject, kCheckColorUsage))
    return error;
  const GpuFormatRecord& format = view.format();
  // Both halves are needed: the view must show a color or plane aspect, and the format must be
  // renderable. A renderable depth format fails on the first half.
  if (!IsColorLike(view.aspects()) || !format.isRenderable)
    return GPU_ERROR(GpuErrorKind::Validation,
                     absl::StrFormat("The color attachment %s format (%s) is not color renderable.", Obj(&view),
                                     view.format_code()),
                     kCheckColorFormat);
  // Catches numbers beyond the last known enum value. Undefined lies inside the range and gets
  // through here, so it is tested separately below with its own check value.
  if (attachment.loadOp > WGPULoadOp_Load)
    return GPU_ERROR(GpuErrorKind::Validation,
                     absl::StrFormat("Value %u is not a valid load operation.", static_cast<uint32_t>(attachment.loadOp)),
                     kCheckColorLoadOp);
  if (attachment.storeOp > WGPUStoreOp_Discard)
    return GPU_ERROR(GpuErrorKind::Validation,
                     absl::StrFormat("Value %u is not a valid store operation.",
                                     static_cast<uint32_t>(attachment.storeOp)),
                     kCheckColorStoreOp);
  if (attachment.loadOp == WGPULoadOp_Undefined)
    return GPU_ERROR(GpuErrorKind::Validation, "The color attachment's load operation is undefined.",
                     kCheckColorLoadOpUndefined);
  if (attachment.storeOp == WGPUStoreOp_Undefined)
    return GPU_ERROR(GpuErrorKind::Validation, "The color attachment's store operation is undefined.",
                     kCheckColorStoreOpUndefined);
  const uint32_t usage = view.texture()->usage();
  // For such a texture, clear and discard are the only operations accepted: nothing earlier is
  // loaded and nothing is kept after the pass. The invalid and undefined values have already been
  // ruled out above.
  if (usage & kGpuTransientAttachmentUsage) {
    if (attachment.loadOp != WGPULoadOp_Clear)
      return GPU_ERROR(GpuErrorKind::Validation,
                       absl::StrFormat("The load operation (%u) of %s is not clear, which a texture of usage (%s) "
                                       "needs.",
                                       static_cast<uint32_t>(attachment.loadOp), Obj(&view),
                                       static_cast<WGPUTextureUsage>(usage)),
                       kCheckColorTransientLoadOp);
    if (attachment.storeOp != WGPUStoreOp_Discard)
      return GPU_ERROR(GpuErrorKind::Validation,
                       absl::StrFormat("The store operation (%u) of %s is not discard, which a texture of usage (%s) "
                                       "needs.",
                                       static_cast<uint32_t>(attachment.storeOp), Obj(&view),
                                       static_cast<WGPUTextureUsage>(usage)),
                       kCheckColorTransientStoreOp);
  }
  // The clear value is looked at only when it will be used, so a NaN left in the struct does no
  // harm with a load operation of Load.
  if (attachment.loadOp == WGPULoadOp_Clear && HasNaN(attachment.clearValue))
    return GPU_ERROR(GpuErrorKind::Validation,
                     absl::StrFormat("Color clear value (%s) contains a NaN.", &attachment.clearValue),
                     kCheckColorClearValue);
  // Passes the shared sample count by reference: the first attachment sets it and later ones are
  // compared with it. With an implicit count of 4, a single-sampled view contributes 4.
  if (GpuErrorPtr error = ValidateAttachmentSampleCount(view, result.implicit_sample_count, result.sample_count))
    return GPU_PASS_ERROR(std::move(error), kCheckColorSampleCount);
  // An attachment with its own implicit count cannot reach this point with a resolve target. If an
  // earlier attachment set the count, the target of a later one is skipped here, but that pass is
  // still refused in the end because it has more than one color attachment.
  if (result.implicit_sample_count < 2 && resolve) {
    if (GpuErrorPtr error = ValidateResolveTarget(device, view, *resolve, mode)) return error;
  }
  const WGPUExtent3D size = view.MipSize();
  if (view.dimension() == WGPUTextureViewDimension_3D) {
    // Slices count from 0 at the viewed mip level, so a depth of 4 there allows 0 to 3. The depth
    // comes from MipSize(), not from the base size of the texture.
    if (attachment.depthSlice >= size.depthOrArrayLayers)
      return GPU_ERROR(GpuErrorKind::Validation,
                       absl::StrFormat("The depth slice (%u) is not less than the depth (%u) of %s at mip level %u.",
                                       attachment.depthSlice, size.depthOrArrayLayers, Obj(&view),
                                       view.base_mip_level()),
                       kCheckColorDepthSlice3D);
  } else if (attachment.depthSlice != 0) {
    return GPU_ERROR(GpuErrorKind::Validation,
                     absl::StrFormat("The depth slice (%u) is set on %s, which is not a 3D view.",
                                     attachment.depthSlice, Obj(&view)),
                     kCheckColorDepthSlice);
  }
  if (GpuErrorPtr error = ValidateAttachmentSubresourceAndSize(view, result))
    return GPU_PASS_ERROR(std::move(error), kCheckColorSubresource);
  // Reached only when every check has passed. The list keeps a pointer, not a copy, and its order
  // matters, because the bytes per sample total depends on the order of the formats.
  formats.push_back(&format);
  return nullptr;
}

// Ops of one aspect: valid and defined when the aspect is written, both undefined otherwise.
GpuErrorPtr ValidateAspectOps(bool written, WGPULoadOp load, WGPUStoreOp store, const GpuTextureView& view,
                              bool read_only, const char* aspect, int32_t check) {
  // Undefined counts as valid in this range test, so the line below rules it out again for a
  // written aspect.
  const bool valid = load <= WGPULoadOp_Load && store <= WGPUStoreOp_Discard;
  const bool ok = written ? valid && load != WGPULoadOp_Undefined && store != WGPUStoreOp_Undefined
                          : load == WGPULoadOp_Undefined && store == WGPUStoreOp_Undefined;
  if (ok) return nullptr;
  return GPU_ERROR(GpuErrorKind::Validation,
                   absl::StrFormat("%s load operation (%u) and store operation (%u) of %s (%s read-only: %d) must be "
                                   "%s.",
                                   aspect, static_cast<uint32_t>(load), static_cast<uint32_t>(store), Obj(&view), aspect,
                                   read_only ? 1 : 0, written ? "valid and defined" : "both undefined"),
                   check);
}

// Checks the depth-stencil attachment after the color attachments, so the shared size and sample
// count are usually those of a color attachment. When the pass has none, this attachment sets
// them.
GpuErrorPtr ValidateDepthStencilAttachment(const GpuDevice& device, const WGPURenderPassDepthStencilAttachment& a,
                                           GpuRenderPassValidationResult& result, GpuUsageValidationMode mode) {
  if (!a.view)
    return GPU_ERROR(GpuErrorKind::Validation, "The depth-stencil attachment has no view.", kCheckDepthObject);
  const GpuTextureView& view = *FromApi(a.view);
  if (GpuErrorPtr error = ValidateAttachmentView(device, view, WGPUTextureUsage_RenderAttachment, mode,
                                                 kCheckDepthObject, kCheckDepthUsage))
    return error;
  const GpuFormatRecord& format = view.format();
  // With this equality, has_depth and has_stencil below describe the whole format, and no aspect
  // is left without its operations being checked.
  if (view.aspects() != format.aspects)
    return GPU_ERROR(GpuErrorKind::Validation,
                     absl::StrFormat("%s does not include all the aspects of its format (%s).", Obj(&view),
                                     view.format_code()),
                     kCheckDepthAspects);
  if (!(format.aspects & (kGpuAspectDepth | kGpuAspectStencil)))
    return GPU_ERROR(GpuErrorKind::Validation,
                     absl::StrFormat("The depth-stencil attachment %s format (%s) is not a depth-stencil format.",
                                     Obj(&view), view.format_code()),
                     kCheckDepthFormat);
  if (!format.isRenderable)
    return GPU_ERROR(GpuErrorKind::Validation,
                     absl::StrFormat("The depth-stencil attachment %s format (%s) is not renderable.", Obj(&view),
                                     view.format_code()),
                     kCheckDepthRenderable);
  const bool has_depth = (view.aspects() & kGpuAspectDepth) != 0;
  const bool has_stencil = (view.aspects() & kGpuAspectStencil) != 0;
  // The flags are compared as booleans, so two different nonzero values count as equal. The rule
  // applies only when both aspects exist: a depth-only format may carry any stencilReadOnly value
  // here. Devices with the unsafe APIs toggle may mix the two.
  if (!device.IsToggleEnabled(kToggleAllowUnsafeApis) && has_depth && has_stencil &&
      (a.depthReadOnly != 0) != (a.stencilReadOnly != 0))
    return GPU_ERROR(GpuErrorKind::Validation,
                     absl::StrFormat("depthReadOnly (%d) and stencilReadOnly (%d) must be the same when the format "
                                     "has both depth and stencil aspects.",
                                     a.depthReadOnly ? 1 : 0, a.stencilReadOnly ? 1 : 0),
                     kCheckDepthReadOnlyMismatch);
  if (GpuErrorPtr error = ValidateAspectOps(has_depth && !a.depthReadOnly, a.depthLoadOp, a.depthStoreOp, view,
                                            a.depthReadOnly != 0, "depth", kCheckDepthOps))
    return error;
  if (GpuErrorPtr error = ValidateAspectOps(has_stencil && !a.stencilReadOnly, a.stencilLoadOp, a.stencilStoreOp,
                                            view, a.stencilReadOnly != 0, "stencil", kCheckStencilOps))
    return error;
  // Clear already implies that depth is written, since ValidateAspectOps accepts only an undefined
  // load operation on a read-only or absent aspect.
  if (a.depthLoadOp == WGPULoadOp_Clear && has_depth) {
    // Needs its own test before the range check: comparisons with NaN are false, so a NaN would
    // pass both range bounds.
    if (std::isnan(a.depthClearValue))
      return GPU_ERROR(GpuErrorKind::Validation,
                       absl::StrFormat("depthClearValue (%f) of %s is NaN.", a.depthClearValue, Obj(&view)),
                       kCheckDepthClearNaN);
    // Both ends are allowed, so 0.0 and 1.0 pass. The message prints nine significant digits,
    // enough to show a float just above 1.0 as different from 1.
    if (a.depthClearValue < 0.0f || a.depthClearValue > 1.0f)
      return GPU_ERROR(GpuErrorKind::Validation,
                       absl::StrFormat("depthClearValue (%.9g) of %s is not between 0.0 and 1.0.", a.depthClearValue,
                                       Obj(&view)),
                       kCheckDepthClearRange);
  }
  const uint32_t samples = view.texture()->sample_count();
  // Zero means that no attachment has set a count yet. The texture's real count is compared here,
  // so after a color attachment with an implicit count of 4 the depth-stencil texture must itself
  // have 4 samples.
  if (result.sample_count == 0) {
    result.sample_count = samples;
  } else if (samples != result.sample_count) {
    return GPU_ERROR(GpuErrorKind::Validation,
                     absl::StrFormat("The depth-stencil attachment %s sample count (%u) does not match the sample "
                                     "count of the other attachments (%u).",
                                     Obj(&view), samples, result.sample_count),
                     kCheckDepthSampleCount);
  }
  if (GpuErrorPtr error = ValidateAttachmentSubresourceAndSize(view, result))
    return GPU_PASS_ERROR(std::move(error), kCheckDepthSubresource);
  return nullptr;
}

// Checks the feature, then the query set, then the indices. The set must be known to be present
// and valid before its type and count are read.
GpuErrorPtr ValidateTimestampWrites(const GpuDevice& device, const WGPURenderPassTimestampWrites& writes) {
  if (!device.HasFeature(kDeviceFeatureTimestampQuery))
    return GPU_ERROR(GpuErrorKind::Validation,
                     absl::StrFormat("Timestamp writes need the %s feature.", WGPUFeatureName_TimestampQuery),
                     kCheckTimestampFeature);
  if (!writes.querySet)
    return GPU_ERROR(GpuErrorKind::Validation, "Timestamp writes have no query set.", kCheckTimestampObject);
  const GpuQuerySet& set = *FromApi(writes.querySet);
  if (GpuErrorPtr error = ValidateDeviceObject(&device, &set))
    return GPU_PASS_ERROR(std::move(error), kCheckTimestampObject);
  if (set.query_type() != WGPUQueryType_Timestamp)
    return GPU_ERROR(GpuErrorKind::Validation,
                     absl::StrFormat("The type (%u) of %s is not timestamp (%u).",
                                     static_cast<uint32_t>(set.query_type()), Obj(&set),
                                     static_cast<uint32_t>(WGPUQueryType_Timestamp)),
                     kCheckTimestampType);
  const uint32_t begin = writes.beginningOfPassWriteIndex;
  const uint32_t end = writes.endOfPassWriteIndex;
  // One undefined index is fine and means that only one end of the pass is written. This case has
  // to be caught before the equality test below, which would otherwise report two undefined
  // indices as the same index.
  if (begin == WGPU_QUERY_SET_INDEX_UNDEFINED && end == WGPU_QUERY_SET_INDEX_UNDEFINED)
    return GPU_ERROR(GpuErrorKind::Validation, "Timestamp writes name neither a beginning nor an end index.",
                     kCheckTimestampNoIndex);
  // The undefined marker must be exempted, as it is the largest uint32_t and would fail the bound.
  // For a set of 2 queries, 0 and 1 pass and 2 fails.
  for (uint32_t index : {begin, end})
    if (index != WGPU_QUERY_SET_INDEX_UNDEFINED && index >= set.count())
      return GPU_ERROR(GpuErrorKind::Validation,
                       absl::StrFormat("Timestamp write index (%u) is not less than the number of queries (%u) of %s.",
                                       index, set.count(), Obj(&set)),
                       kCheckTimestampIndex);
  // Two undefined indices have been refused above, so equal values here are real ones that would
  // write the same query twice.
  if (begin == end)
    return GPU_ERROR(GpuErrorKind::Validation,
                     absl::StrFormat("The beginning and end timestamp write indices are both %u.", begin),
                     kCheckTimestampSameIndex);
  return nullptr;
}

// Checks one storage attachment against the values that the color and depth-stencil attachments
// left in `result`. `index` serves only the messages. The offset is not checked here but later,
// with all slots together, by ValidatePixelLocalStorageLayout.
GpuErrorPtr ValidateStorageAttachment(const GpuDevice& device, const WGPURenderPassStorageAttachment& attachment,
                                      uint32_t index, GpuRenderPassValidationResult& result,
                                      GpuUsageValidationMode mode) {
  if (!attachment.storage)
    return GPU_ERROR(GpuErrorKind::Validation, absl::StrFormat("storageAttachments[%u] has no view.", index),
                     kCheckStorageObject);
  const GpuTextureView& view = *FromApi(attachment.storage);
  if (GpuErrorPtr error =
          ValidateAttachmentView(device, view, kGpuStorageAttachmentUsage, mode, kCheckStorageObject, kCheckStorageUsage))
    return error;
  // Called on its own, not through the combined helper, so that the subresource, sample count and
  // size failures each carry their own check value.
  if (GpuErrorPtr error = ValidateSingleSubresource(view))
    return GPU_PASS_ERROR(std::move(error), kCheckStorageSubresource);
  if (GpuErrorPtr error = ValidateAttachmentSampleCount(view, result.implicit_sample_count, result.sample_count))
    return GPU_PASS_ERROR(std::move(error), kCheckStorageSampleCount);
  if (GpuErrorPtr error = ValidateAttachmentSize(view, result))
    return GPU_PASS_ERROR(std::move(error), kCheckStorageSize);
  // An out-of-range load and store share one error that prints both. The undefined values pass
  // this test and are separated below.
  if (attachment.loadOp > WGPULoadOp_Load || attachment.storeOp > WGPUStoreOp_Discard)
    return GPU_ERROR(GpuErrorKind::Validation,
                     absl::StrFormat("storageAttachments[%u] has an invalid load (%u) or store (%u) operation.", index,
                                     static_cast<uint32_t>(attachment.loadOp),
                                     static_cast<uint32_t>(attachment.storeOp)),
                     kCheckStorageOps);
  if (attachment.loadOp == WGPULoadOp_Undefined)
    return GPU_ERROR(GpuErrorKind::Validation,
                     absl::StrFormat("storageAttachments[%u].loadOp is undefined.", index), kCheckStorageLoadOpUndefined);
  if (attachment.storeOp == WGPUStoreOp_Undefined)
    return GPU_ERROR(GpuErrorKind::Validation,
                     absl::StrFormat("storageAttachments[%u].storeOp is undefined.", index),
                     kCheckStorageStoreOpUndefined);
  if (attachment.loadOp == WGPULoadOp_Clear && HasNaN(attachment.clearValue))
    return GPU_ERROR(GpuErrorKind::Validation,
                     absl::StrFormat("storageAttachments[%u].clearValue (%s) contains a NaN.", index,
                                     &attachment.clearValue),
                     kCheckStorageClearValue);
  return nullptr;
}

}  // namespace

// Only these two counts are accepted; 0, 2 and 8 are all refused.
bool IsValidSampleCount(uint32_t count) { return count == 1 || count == 4; }

// `count` is both input and output: 0 means that no attachment has set it, any other value is the
// count to match. It is written only on the first attachment and is left alone on error.
GpuErrorPtr ValidateAttachmentSampleCount(const GpuTextureView& view, uint32_t implicit, uint32_t& count) {
  uint32_t c = view.texture()->sample_count();
  const char* prefix = "";
  if (implicit > 1) {
    // With an implicit count the texture must be single-sampled, since the samples come from the
    // pass and not from the texture.
    if (c != 1)
      return GPU_ERROR(GpuErrorKind::Validation,
                       absl::StrFormat("%s with a sample count (%u) cannot be rendered at an implicit sample count "
                                       "(%u); its sample count must be 1.",
                                       Obj(&view), c, implicit),
                       kCheckSampleCountImplicitSource);
    // From here on the attachment counts as if it had the implicit number of samples. With a
    // texture count of 1 and an implicit count of 4, c becomes 4, and an earlier count of 1 is
    // then reported as a mismatch.
    c = implicit;
    prefix = "implicit ";
  }
  if (count == 0) {
    count = c;
  } else if (c != count) {
    return GPU_ERROR(GpuErrorKind::Validation,
                     absl::StrFormat("The %ssample count (%u) of %s does not match the sample count of the other "
                                     "attachments (%u).",
                                     prefix, c, Obj(&view), count),
                     kCheckSampleCountMismatch);
  }
  return nullptr;
}

// Adds up the bytes each sample takes over all color formats, in attachment order, with alignment
// padding between them. An empty list totals 0 and passes.
GpuErrorPtr CheckColorAttachmentBytesPerSample(const GpuDevice& device,
                                               const std::vector<const GpuFormatRecord*>& formats) {
  uint64_t total = 0;
  for (const GpuFormatRecord* format : formats) {
    // The lower bound of 1 prevents a division by zero for a format record whose alignment is 0.
    const uint64_t alignment = std::max<uint64_t>(1, format->renderTargetComponentAlignment);
    // Rounds the running total up to the alignment, then adds the cost. A cost of 1 aligned to 1,
    // then 16 aligned to 4, gives 1, then 4 + 16 = 20. In reverse order it gives 16, then 17, so
    // reordering attachments can change the outcome.
    total = (total + alignment - 1) / alignment * alignment + format->renderTargetPixelByteCost;
  }
  const uint32_t limit = device.limits().maxColorAttachmentBytesPerSample;
  if (total <= limit) return nullptr;
  // The list of names is built only on failure, in the same order as the sum, so the reader can
  // retrace the padding.
  std::string list = "[ ";
  for (const GpuFormatRecord* format : formats) {
    list += GpuFormatName(format->format);
    list += ' ';
  }
  list += ']';
  return GPU_ERROR(GpuErrorKind::Validation,
                   absl::StrFormat("Total color attachment bytes per sample (%u) exceeds maximum (%u) with formats "
                                   "%s.",
                                   total, limit, list),
                   kCheckBytesPerSample);
}

// Checks that the slots lie inside the total size, are aligned to 4 bytes and do not overlap.
// `slots` is taken by value because it gets sorted here. An empty list needs only a valid total
// size.
GpuErrorPtr ValidatePixelLocalStorageLayout(uint64_t total_size, std::vector<GpuLocalStorageSlot> slots) {
  if (total_size > kGpuMaxPixelLocalStorageSize)
    return GPU_ERROR(GpuErrorKind::Validation,
                     absl::StrFormat("The pixel local storage size (%u) is larger than the maximum (%u).", total_size,
                                     kGpuMaxPixelLocalStorageSize),
                     kCheckLocalStorageTotalSize);
  if (total_size % 4 != 0)
    return GPU_ERROR(GpuErrorKind::Validation,
                     absl::StrFormat("The pixel local storage size (%u) is not a multiple of 4.", total_size),
                     kCheckLocalStorageTotalAlignment);
  for (size_t i = 0; i < slots.size(); ++i) {
    const uint64_t offset = slots[i].offset;
    const uint64_t size = slots[i].format->aspectInfo[0].blockByteSize;
    if (offset % 4 != 0)
      return GPU_ERROR(GpuErrorKind::Validation,
                       absl::StrFormat("The offset (%u) of storage attachment %u is not a multiple of 4.", offset, i),
                       kCheckLocalStorageOffset);
    // Written as a subtraction because offset + size could wrap for a huge offset; the first test
    // keeps the subtraction from going below zero. With a total of 16, offset 12 and size 8, 8 is
    // more than the 4 bytes left, so the slot is refused.
    if (offset > total_size || size > total_size - offset)
      return GPU_ERROR(GpuErrorKind::Validation,
                       absl::StrFormat("Storage attachment %u (offset %u, size %u) does not fit in the pixel local "
                                       "storage size (%u).",
                                       i, offset, size, total_size),
                       kCheckLocalStorageOutOfBounds);
  }
  // Once sorted by offset, each slot needs comparing only with the one before it. Sorting comes
  // after the loop above so that its messages can use the original attachment numbers; later
  // messages name offsets instead.
  std::sort(slots.begin(), slots.end(),
            [](const GpuLocalStorageSlot& a, const GpuLocalStorageSlot& b) { return a.offset < b.offset; });
  for (size_t i = 1; i < slots.size(); ++i) {
    // Cannot wrap, since every slot has been shown to end within the total size. Slots of 4 bytes
    // at 0 and 4 pass, as touching is allowed, while two at offset 4 fail because 4 is less than
    // 8.
    const uint64_t previous_end = slots[i - 1].offset + slots[i - 1].format->aspectInfo[0].blockByteSize;
    if (slots[i].offset < previous_end)
      return GPU_ERROR(GpuErrorKind::Validation,
                       absl::StrFormat("Storage attachments at offsets %u and %u overlap.", slots[i - 1].offset,
                                       slots[i].offset),
                       kCheckLocalStorageOverlap);
  }
  return nullptr;
}

// The entry point for a whole pass. The caller supplies a zeroed `result` and may use it only when
// null is returned, as a failure midway leaves values from the attachments already visited.
GpuErrorPtr ValidateRenderPassDescriptor(const GpuDevice& device, const WGPURenderPassDescriptor& descriptor,
                                         GpuRenderPassValidationResult& result, GpuUsageValidationMode mode) {
  // Limits the chain to two record types. Only the pixel local storage record is read in this
  // function.
  if (GpuErrorPtr error = ValidateChain(descriptor.nextInChain,
                                        {WGPUSType_RenderPassDescriptorMaxDrawCount, WGPUSType_RenderPassPixelLocalStorage},
                                        "a render pass descriptor", kCheckPassChain))
    return error;
  const auto* storage = reinterpret_cast<const WGPURenderPassPixelLocalStorage*>(
      FindRecord(descriptor.nextInChain, WGPUSType_RenderPassPixelLocalStorage));
  // Either of the two features is enough. The test runs only when the record is present, so passes
  // without pixel local storage do not depend on them.
  if (storage && !device.HasFeature(kDeviceFeaturePixelLocalStorageCoherent) &&
      !device.HasFeature(kDeviceFeaturePixelLocalStorageNonCoherent))
    return GPU_ERROR(GpuErrorKind::Validation, "Pixel local storage needs a pixel local storage feature.",
                     kCheckStorageFeature);

  const uint32_t max_color = device.limits().maxColorAttachments;
  // Comes before the loop, so the device limit also bounds how many entries are read from the
  // array.
  if (descriptor.colorAttachmentCount > max_color)
    return GPU_ERROR(GpuErrorKind::Validation,
                     absl::StrFormat("The color attachment count (%u) is larger than the maximum allowed (%u).",
                                     descriptor.colorAttachmentCount, max_color),
                     kCheckPassColorCount);
  // A null array is fine with a count of 0, as the loop below then never indexes it.
  if (descriptor.colorAttachmentCount > 0 && !descriptor.colorAttachments)
    return GPU_ERROR(GpuErrorKind::Validation,
                     absl::StrFormat("colorAttachmentCount is %u but colorAttachments is null.",
                                     descriptor.colorAttachmentCount),
                     kCheckPassColorCount);

  std::vector<const GpuFormatRecord*> formats;
  bool has_color_view = false;
  for (size_t i = 0; i < descriptor.colorAttachmentCount; ++i) {
    const WGPURenderPassColorAttachment& attachment = descriptor.colorAttachments[i];
    // An entry without a view is an empty slot: it adds no format and leaves `result` alone. It
    // still counts in colorAttachmentCount, and the index in error messages stays that of the
    // descriptor.
    if (!attachment.view) continue;
    has_color_view = true;
    if (GpuErrorPtr error = ValidateColorAttachment(device, attachment, result, mode, formats)) {
      AppendGpuErrorContextFormatted(*error, "validating colorAttachments[%u].", i);
      return GPU_PASS_ERROR(std::move(error), kCheckPassColorAttachment);
    }
  }
  // Has to wait until all color attachments are visited, since the total depends on the full list
  // of formats.
  if (GpuErrorPtr error = CheckColorAttachmentBytesPerSample(device, formats))
    return GPU_PASS_ERROR(std::move(error), kCheckPassBytesPerSample);

  // Runs after the color loop so that the shared sample count already reflects a possible implicit
  // count.
  if (descriptor.depthStencilAttachment) {
    if (GpuErrorPtr error = ValidateDepthStencilAttachment(device, *descriptor.depthStencilAttachment, result, mode)) {
      AppendGpuErrorContextFormatted(*error, "validating depthStencilAttachment.");
      return GPU_PASS_ERROR(std::move(error), kCheckPassDepthStencilAttachment);
    }
  }

  if (descriptor.occlusionQuerySet) {
    // Only the object and its type can be checked here, as the descriptor names no query index for
    // occlusion.
    const GpuQuerySet& set = *FromApi(descriptor.occlusionQuerySet);
    if (GpuErrorPtr error = ValidateDeviceObject(&device, &set))
      return GPU_PASS_ERROR(std::move(error), kCheckPassOcclusionObject);
    if (set.query_type() != WGPUQueryType_Occlusion)
      return GPU_ERROR(GpuErrorKind::Validation,
                       absl::StrFormat("The occlusion query set %s type (%u) is not occlusion (%u).", Obj(&set),
                                       static_cast<uint32_t>(set.query_type()),
                                       static_cast<uint32_t>(WGPUQueryType_Occlusion)),
                       kCheckPassOcclusionType);
  }

  if (descriptor.timestampWrites) {
    if (GpuErrorPtr error = ValidateTimestampWrites(device, *descriptor.timestampWrites)) {
      AppendGpuErrorContextFormatted(*error, "validating timestampWrites.");
      return GPU_PASS_ERROR(std::move(error), kCheckPassTimestampWrites);
    }
  }

  // Comes after the other attachments, so storage views are held to the size and sample count
  // already found. If there were none, the first storage attachment sets both.
  if (storage) {
    if (storage->storageAttachmentCount > 0 && !storage->storageAttachments)
      return GPU_ERROR(GpuErrorKind::Validation,
                       absl::StrFormat("storageAttachmentCount is %u but storageAttachments is null.",
                                       storage->storageAttachmentCount),
                       kCheckPassStorageAttachment);
    std::vector<GpuLocalStorageSlot> slots;
    for (size_t k = 0; k < storage->storageAttachmentCount; ++k) {
      const WGPURenderPassStorageAttachment& attachment = storage->storageAttachments[k];
      if (GpuErrorPtr error = ValidateStorageAttachment(device, attachment, static_cast<uint32_t>(k), result, mode)) {
        AppendGpuErrorContextFormatted(*error, "validating storageAttachments[%u].", k);
        return GPU_PASS_ERROR(std::move(error), kCheckPassStorageAttachment);
      }
      // The view can be dereferenced here because ValidateStorageAttachment has refused a null
      // one. The slot keeps a pointer to the format record, which is needed only until the layout
      // check below.
      slots.push_back({attachment.offset, &FromApi(attachment.storage)->format()});
    }
    // The slots are no longer needed here, so they are moved into the by-value parameter instead
    // of being copied.
    if (GpuErrorPtr error = ValidatePixelLocalStorageLayout(storage->totalPixelLocalStorageSize, std::move(slots)))
      return GPU_PASS_ERROR(std::move(error), kCheckPassStorageSize);
  }

  if (!has_color_view && !descriptor.depthStencilAttachment && !storage)
    return GPU_ERROR(GpuErrorKind::Validation, "Render pass has no attachments.", kCheckPassNoAttachment);

  // Placed last because the implicit count is known only after the color attachments have been
  // read.
  if (result.implicit_sample_count > 1) {
    // Counts entries, not views: one attachment with an implicit count plus one empty slot makes 2
    // and is refused.
    if (descriptor.colorAttachmentCount != 1)
      return GPU_ERROR(GpuErrorKind::Validation,
                       absl::StrFormat("The color attachment count (%u) must be 1 with an implicit sample count (%u).",
                                       descriptor.colorAttachmentCount, result.implicit_sample_count),
                       kCheckPassImplicitColorCount);
    if (storage)
      return GPU_ERROR(GpuErrorKind::Validation,
                       "Pixel local storage cannot be used together with an implicit sample count.",
                       kCheckPassImplicitWithStorage);
  }
  return nullptr;
}

}  // namespace webgpu
