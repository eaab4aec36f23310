/*
 * Keeps the bookkeeping shared by API objects: a device's list of live objects, the two-level
 * reference count of a device, weak references, and the text that names objects in messages. An
 * object enters its device's list through TrackInDevice and leaves it during destruction, before
 * it lets go of the device that owns the list. Weak references reach their target through a shared
 * control block whose mutex orders promotion against destruction. Message text starts from the
 * type name and adds the label when there is one; the absl hooks let objects and object lists be
 * passed to "%s".
 */
#include "webgpu/core/object_base.h"

#include "base/logging.h"

namespace webgpu {
namespace {

// Indexed by the numeric value of GpuObjectType, so the order must match the enum. An extra name
// fails to compile, but a missing one would leave an empty name at the end.
constexpr std::string_view kObjectTypeNames[kGpuObjectTypeCount] = {
    "Adapter",           "BindGroup",           "BindGroupLayout",     "Buffer",
    "CommandBuffer",     "CommandEncoder",      "ComputePassEncoder",  "ComputePipeline",
    "Device",            "ExternalTexture",     "Instance",            "PipelineLayout",
    "QuerySet",          "Queue",               "RenderBundle",        "RenderBundleEncoder",
    "RenderPassEncoder", "RenderPipeline",      "Sampler",             "ShaderModule",
    "SharedBufferMemory", "SharedFence",        "SharedTextureMemory", "Surface",
    "Texture",           "TextureView",
};

constexpr char kLabelPattern[] = " \"%s\"";
constexpr char kSourceLabelPattern[] = " from %s \"%s\"";
static_assert(sizeof(kLabelPattern) - 1 == 5 && sizeof(kSourceLabelPattern) - 1 == 13);

}  // namespace

GpuLiveObjectList::GpuLiveObjectList() = default;

// Appends to a circular doubly linked list threaded through the objects. A lone object links to
// itself, so a non-null live_next_ always marks membership; adding an object twice trips the
// CHECK. The list takes no reference.
void GpuLiveObjectList::Add(GpuApiObjectBase* object) {
  std::lock_guard lock(mutex_);
  CHECK(object->live_next_ == nullptr);
  object->live_list_ = this;
  if (!head_) {
    object->live_prev_ = object->live_next_ = object;
    head_ = object;
  } else {
    // The head's previous link is the tail, so appending needs no walk. With A and B listed,
    // adding C gives A, B, C and back to A.
    GpuApiObjectBase* tail = head_->live_prev_;
    object->live_prev_ = tail;
    object->live_next_ = head_;
    tail->live_next_ = object;
    head_->live_prev_ = object;
  }
  ++size_;
}

void GpuLiveObjectList::Remove(GpuApiObjectBase* object) {
  std::lock_guard lock(mutex_);
  // An object that was never added, or was already removed, is left alone.
  if (!object->live_next_) return;
  if (object->live_next_ == object) {
    head_ = nullptr;
  } else {
    object->live_prev_->live_next_ = object->live_next_;
    object->live_next_->live_prev_ = object->live_prev_;
    if (head_ == object) head_ = object->live_next_;
  }
  object->live_prev_ = object->live_next_ = nullptr;
  object->live_list_ = nullptr;
  --size_;
}

size_t GpuLiveObjectList::Size() {
  std::lock_guard lock(mutex_);
  return size_;
}

std::string_view GpuObjectTypeName(GpuObjectType type) {
  auto index = static_cast<uint32_t>(type);
  CHECK_LT(index, kGpuObjectTypeCount);
  return kObjectTypeNames[index];
}

GpuApiObjectBase::GpuApiObjectBase(GpuDeviceBase* device, std::string label)
    : GpuObjectBase(device), label_(std::move(label)) {}

// The back end's part must go first, because the teardown below gives up the device.
GpuApiObjectBase::~GpuApiObjectBase() {
  // The back end's part hands its handles to the device, which this object still holds.
  backend_part_.reset();
  DestroyGpuApiObjectBase(*this);
}

void GpuApiObjectBase::TrackInDevice() {
  CHECK(device());
  device()->live_objects().Add(this);
}

void GpuApiObjectBase::FormatForMessage(std::string& out) const { FormatGpuApiObject(*this, out); }

void GpuDeviceBase::AddRef() {
  outside_.fetch_add(1, std::memory_order_relaxed);
  AddCountedRef();
}

// Takes a reference only while the outside count is above zero, so a device whose last outside
// reference is gone cannot be revived here. A failed exchange reloads count, and the loop tests
// for zero again.
bool GpuDeviceBase::TryAddRef() {
  uint64_t count = outside_.load(std::memory_order_relaxed);
  while (count != 0) {
    if (outside_.compare_exchange_weak(count, count + 1, std::memory_order_acquire, std::memory_order_relaxed)) {
      AddCountedRef();
      return true;
    }
  }
  return false;
}

void GpuDeviceBase::Release() {
  // The hook runs while this caller's counted reference is still held, so the device outlives the
  // call even if this was the last one.
  if (outside_.fetch_sub(1, std::memory_order_acq_rel) == 1) OnLastOutsideRelease();
  ReleaseCountedRef();
}

GpuRefCounted* GpuWeakRef::PromoteRaw() const {
  if (!control_) return nullptr;
  // Holding the mutex through TryAddRef keeps the object from finishing its destruction meanwhile.
  // On success the caller owns the new reference.
  std::lock_guard<std::mutex> lock(control_->mutex);
  if (control_->object && control_->object->TryAddRef()) return control_->object;
  return nullptr;
}

GpuWeakRefSupport::GpuWeakRefSupport(GpuRefCounted* object) : control_(std::make_shared<GpuWeakRef::Control>()) {
  control_->object = object;
}

GpuWeakRefSupport::~GpuWeakRefSupport() {
  // Waits for a promotion in progress; later ones find null.
  std::lock_guard<std::mutex> lock(control_->mutex);
  control_->object = nullptr;
}

void DestroyGpuApiObjectBase(GpuApiObjectBase& object) {
  std::string().swap(object.label_);
  // Unlinking comes before ReleaseDevice, since the list belongs to the device and may vanish with
  // it.
  if (object.live_next_ && object.live_list_) object.live_list_->Remove(&object);
  object.ReleaseDevice();
}

void FormatGpuApiObject(const GpuApiObjectBase& object, std::string& out) {
  out += GpuObjectTypeName(object.GetType());
  if (!object.label().empty()) absl::StrAppendFormat(&out, kLabelPattern, object.label());
}

// An encoder labelled "main" with source label "frame" reads: RenderPassEncoder "main" from
// CommandEncoder "frame".
void FormatObjectWithSourceLabel(const GpuApiObjectBase& object, std::string_view source_label,
                                 std::string& out) {
  FormatGpuApiObject(object, out);
  if (!source_label.empty()) {
    std::string_view from = GpuObjectTypeName(GpuObjectType::CommandEncoder);
    absl::StrAppendFormat(&out, kSourceLabelPattern, absl::string_view(from.data(), from.size()),
                          absl::string_view(source_label.data(), source_label.size()));
  }
}

absl::FormatConvertResult<absl::FormatConversionCharSet::kString> AbslFormatConvert(
    const GpuApiObjectBase* object, const absl::FormatConversionSpec& spec, absl::FormatSink* sink) {
  std::string text;
  if (object)
    object->FormatForMessage(text);
  else
    text = "[null]";
  sink->Append(text);
  return {true};
}

// Null entries print as [null], and an empty list gives [].
void FormatObjectList(const GpuObjectList& list, std::string& out) {
  out += '[';
  for (uint32_t i = 0; i < list.count; ++i) {
    const GpuApiObjectBase* object = list.objects[i];
    if (i == 0)
      absl::StrAppendFormat(&out, "%s", object);
    else
      absl::StrAppendFormat(&out, ", %s", object);
  }
  out += ']';
}

absl::FormatConvertResult<absl::FormatConversionCharSet::kString> AbslFormatConvert(
    const GpuObjectList& list, const absl::FormatConversionSpec& spec, absl::FormatSink* sink) {
  std::string text;
  FormatObjectList(list, text);
  sink->Append(text);
  return {true};
}

}  // namespace webgpu
