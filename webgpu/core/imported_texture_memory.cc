/*
 * Brackets each use of a texture made from imported memory between BeginAccess and EndAccess.
 * BeginAccess queues the caller's fences in the shared contents record, runs the checks, then the
 * back end's work, and marks the texture accessible last. EndAccess empties that queue, clears the
 * mark, adds the back end's fence if there is one and passes everything to the caller in the
 * state. The Client versions wrap these two and send errors to the device. The caller gives the
 * state's fences and arrays back through FreeImportedTextureMemoryEndAccessStateMembers.
 */
#include "webgpu/core/imported_texture_memory.h"

#include <cstdlib>
#include <utility>

#include "absl/strings/str_format.h"
#include "webgpu/core/binding_resources.h"

namespace webgpu {
namespace {

GpuErrorPtr CheckDeviceAlive(const GpuDevice& device) {
  if (device.state() != GpuDeviceState::kAlive || !device.IsAlive())
    return GPU_ERROR(GpuErrorKind::Validation, "The device is lost or destroyed.", kCheckDeviceNotAlive);
  return nullptr;
}

// The null test comes first so that callers may dereference the texture once this returns no
// error.
GpuErrorPtr CheckTextureObject(const GpuDevice& device, const GpuTexture* texture) {
  if (!texture) return GPU_ERROR(GpuErrorKind::Validation, "No texture was given.", kCheckBeginAccessTextureObject);
  return ValidateDeviceObject(&device, texture);
}

}  // namespace

ImportedTextureMemoryContents::~ImportedTextureMemoryContents() {
  owner_ = nullptr;
  pending_fences_.clear();
}

ImportedTextureMemory::ImportedTextureMemory(GpuDevice* device, std::string label, GpuRef<GpuRefCounted> backing)
    : GpuApiObjectBase(device, std::move(label)),
      GpuWeakRefSupport(static_cast<GpuRefCounted*>(this)),
      backing_(std::move(backing)),
      contents_(GpuRef<ImportedTextureMemoryContents>::Adopt(new ImportedTextureMemoryContents())) {
  // Runs in the body, after the backing and the contents are set, so the device does not get to
  // track a half-built memory.
  TrackInDevice();
}

// Members go in reverse order (the contents, then the back end's object), then the weak-reference
// part, then the API part.
ImportedTextureMemory::~ImportedTextureMemory() = default;

GpuRef<GpuTexture> ImportedTextureMemory::CreateTexture(const WGPUTextureDescriptor& descriptor) {
  auto texture = GpuRef<GpuTexture>::Adopt(new GpuTexture(gpu_device(), descriptor));
  // The texture gets a weak reference to the memory but a counted one to the contents, so the
  // fence queue can outlive the memory.
  texture->set_source_memory(GetWeakRef(), GpuRef<GpuRefCounted>(contents_.get()));
  return texture;
}

// Compares the memory object itself, so a texture made from another memory, or from none, fails
// here before its access state is looked at.
GpuErrorPtr ImportedTextureMemory::CheckTextureForAccess(const GpuTexture& texture) const {
  GpuRef<ImportedTextureMemory> source = texture.source_memory();
  if (source.get() != this)
    return GPU_ERROR(GpuErrorKind::Validation,
                     absl::StrFormat("%s was not made from %s.", static_cast<const GpuApiObjectBase*>(&texture),
                                     static_cast<const GpuApiObjectBase*>(this)),
                     kCheckOwnTextureOtherMemory);
  if (texture.has_access())
    return GPU_ERROR(GpuErrorKind::Validation,
                     absl::StrFormat("%s is already being accessed.", static_cast<const GpuApiObjectBase*>(&texture)),
                     kCheckOwnTextureAlreadyAccessed);
  return nullptr;
}

GpuErrorPtr ImportedTextureMemory::BeginAccessWork(GpuTexture&, const WGPUImportedTextureMemoryBeginAccessDescriptor&) {
  return nullptr;
}

GpuErrorPtr ImportedTextureMemory::EndAccessWork(GpuTexture&, ImportedFenceValue&) { return nullptr; }

GpuErrorPtr ImportedTextureMemory::BeginAccess(GpuTexture* texture,
                                               const WGPUImportedTextureMemoryBeginAccessDescriptor& descriptor) {
  // Must come before the loop below, which indexes both arrays. With a count of 0 both may be
  // null. Failing here queues nothing, unlike the later checks.
  if (descriptor.fenceCount > 0 && (!descriptor.fences || !descriptor.signaledValues))
    return GPU_ERROR(GpuErrorKind::Validation,
                     absl::StrFormat("fenceCount is %u but the fences or their signaled values are null.",
                                     descriptor.fenceCount),
                     kCheckBeginAccessFenceObject);
  // The fences are kept even when a check below fails: the next end-access hands them back.
  for (size_t i = 0; i < descriptor.fenceCount; ++i)
    contents_->pending_fences().push_back({GpuRef<ImportedFence>(FromApi(descriptor.fences[i])),
                                           descriptor.signaledValues[i]});

  const GpuDevice& device = *gpu_device();
  if (GpuErrorPtr error = CheckDeviceAlive(device)) return GPU_PASS_ERROR(std::move(error), kCheckBeginAccessDeviceAlive);
  if (GpuErrorPtr error = CheckTextureObject(device, texture))
    return GPU_PASS_ERROR(std::move(error), kCheckBeginAccessTextureObject);
  // A second pass over the same fences, now checking each for null and for belonging to this
  // device. They are already queued, so an error here does not take them back out.
  for (size_t i = 0; i < descriptor.fenceCount; ++i) {
    const ImportedFence* fence = FromApi(descriptor.fences[i]);
    GpuErrorPtr error = fence ? ValidateDeviceObject(&device, fence)
                              : GPU_ERROR(GpuErrorKind::Validation, absl::StrFormat("fences[%u] is null.", i),
                                          kCheckBeginAccessFenceObject);
    if (error) return GPU_PASS_ERROR(std::move(error), kCheckBeginAccessFenceObject);
  }
  // The dereference relies on CheckTextureObject having refused a null texture above.
  if (GpuErrorPtr error = CheckTextureForAccess(*texture))
    return GPU_PASS_ERROR(std::move(error), kCheckBeginAccessOwnTexture);
  if ((texture->format().aspects & (kGpuAspectPlane0 | kGpuAspectPlane1)) && !descriptor.initialized)
    return GPU_ERROR(GpuErrorKind::Validation,
                     absl::StrFormat("%s with multi-planar format (%s) must be initialized before access begins.",
                                     static_cast<const GpuApiObjectBase*>(texture), texture->format_code()),
                     kCheckBeginAccessMultiPlanar);
  if (GpuErrorPtr error = BeginAccessWork(*texture, descriptor))
    return GPU_PASS_ERROR(std::move(error), kCheckBeginAccessBackEnd);
  // Reached only after the back end succeeded, so a failed begin leaves the texture's access mark
  // and initialized state as they were. An error texture gets neither.
  if (!texture->is_error()) {
    texture->set_has_access(true);
    texture->SetContentInitialized(texture->full_range(), descriptor.initialized != 0);
  }
  return nullptr;
}

GpuErrorPtr ImportedTextureMemory::EndAccess(GpuTexture* texture, WGPUImportedTextureMemoryEndAccessState& state) {
  // Taken out before anything can fail, so the fences reach the caller even with a null texture or
  // a back-end error, and a second call does not return them again.
  std::vector<ImportedFenceValue> fences = contents_->AcquirePendingFences();

  GpuErrorPtr result;
  if (!texture) {
    result = GPU_ERROR(GpuErrorKind::Validation, "No texture was given.", kCheckEndAccessNoTexture);
  } else {
    // Cleared before the back end's work, so the texture counts as no longer accessed even when
    // that work fails.
    if (!texture->is_error()) texture->set_has_access(false);
    ImportedFenceValue end;
    if (GpuErrorPtr error = EndAccessWork(*texture, end))
      result = GPU_PASS_ERROR(std::move(error), kCheckEndAccessBackEnd);
    else if (end.fence)
      fences.push_back(std::move(end));
  }

  // Overwrites the state without freeing what it held, so a state being reused must be freed
  // first. With no fences both arrays stay null.
  state.fenceCount = fences.size();
  state.fences = nullptr;
  state.signaledValues = nullptr;
  if (!fences.empty()) {
    state.fences = static_cast<WGPUImportedFence*>(std::calloc(fences.size(), sizeof(WGPUImportedFence)));
    state.signaledValues = static_cast<uint64_t*>(std::calloc(fences.size(), sizeof(uint64_t)));
    CHECK(state.fences && state.signaledValues);
    for (size_t i = 0; i < fences.size(); ++i) {
      // Detach passes the reference on to the state, so the vector's destruction does not release
      // it; the free function does so later.
      state.fences[i] = ToApi(fences[i].fence.Detach());
      state.signaledValues[i] = fences[i].signaled_value;
    }
  }
  // Read after the back end's work, so it reflects any change made there. A null or error texture
  // reports true.
  state.initialized = !texture || texture->is_error() || texture->IsContentInitialized(texture->full_range());
  return result;
}

bool ImportedTextureMemory::ClientBeginAccess(GpuTexture* texture,
                                              const WGPUImportedTextureMemoryBeginAccessDescriptor& descriptor) {
  GpuErrorPtr error = BeginAccess(texture, descriptor);
  if (!error) return true;
  // The text starts with a lower-case verb because the formatter puts " - While " in front of it.
  AppendGpuErrorContextFormatted(*error, "calling %s.BeginAccess(%s).", static_cast<const GpuApiObjectBase*>(this),
                                 static_cast<const GpuApiObjectBase*>(texture));
  HandleDeviceError(*gpu_device(), std::move(error), 0, WGPUDeviceLostReason_Undefined);
  return false;
}

bool ImportedTextureMemory::ClientEndAccess(GpuTexture* texture, WGPUImportedTextureMemoryEndAccessState& state) {
  GpuErrorPtr error = EndAccess(texture, state);
  if (!error) return true;
  AppendGpuErrorContextFormatted(*error, "calling %s.EndAccess(%s).", static_cast<const GpuApiObjectBase*>(this),
                                 static_cast<const GpuApiObjectBase*>(texture));
  HandleDeviceError(*gpu_device(), std::move(error), 0, WGPUDeviceLostReason_Undefined);
  return false;
}

// Entries may be null because BeginAccess queues fences before checking them. The arrays come from
// calloc, hence free. Resetting the pointers and count makes a second call harmless.
void FreeImportedTextureMemoryEndAccessStateMembers(WGPUImportedTextureMemoryEndAccessState& state) {
  for (size_t i = 0; i < state.fenceCount; ++i)
    if (state.fences[i]) FromApi(state.fences[i])->Release();
  std::free(state.fences);
  std::free(state.signaledValues);
  state.fences = nullptr;
  state.signaledValues = nullptr;
  state.fenceCount = 0;
}

}  // namespace webgpu
