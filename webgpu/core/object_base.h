// The bases of WebGPU objects: a thread-safe reference count that a weak holder can try to
// upgrade, the device reference, and the API object base with its label and its place on the
// device's list of live objects.
#ifndef BRONTILE_WEBGPU_CORE_OBJECT_BASE_H_
#define BRONTILE_WEBGPU_CORE_OBJECT_BASE_H_

#include <atomic>
#include <bitset>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "absl/strings/str_format.h"

namespace webgpu {

// Starts with one reference, held by the creator.
class GpuRefCounted {
 public:
  GpuRefCounted() = default;
  GpuRefCounted(const GpuRefCounted&) = delete;
  GpuRefCounted& operator=(const GpuRefCounted&) = delete;

  virtual void AddRef() { AddCountedRef(); }
  // Adds a reference unless the count already reached 0 (the object is being destroyed).
  virtual bool TryAddRef() { return TryAddCountedRef(); }
  virtual void Release() { ReleaseCountedRef(); }
  uint64_t RefCountForTesting() const { return count_.load(std::memory_order_relaxed); }

 protected:
  virtual ~GpuRefCounted() = default;
  // The count itself, for classes that count some references apart.
  void AddCountedRef() { count_.fetch_add(1, std::memory_order_relaxed); }
  bool TryAddCountedRef() {
    uint64_t count = count_.load(std::memory_order_relaxed);
    while (count != 0) {
      if (count_.compare_exchange_weak(count, count + 1, std::memory_order_acquire, std::memory_order_relaxed))
        return true;
    }
    return false;
  }
  void ReleaseCountedRef() {
    if (count_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }

 private:
  std::atomic<uint64_t> count_{1};
};

// A counted reference.
template <typename T>
class GpuRef {
 public:
  GpuRef() = default;
  GpuRef(std::nullptr_t) {}
  // Takes over a reference the caller holds.
  static GpuRef Adopt(T* object) {
    GpuRef ref;
    ref.object_ = object;
    return ref;
  }
  // Adds a reference of its own.
  explicit GpuRef(T* object) : object_(object) {
    if (object_) object_->AddRef();
  }
  GpuRef(const GpuRef& other) : GpuRef(other.object_) {}
  GpuRef(GpuRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  GpuRef& operator=(GpuRef other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~GpuRef() {
    if (object_) object_->Release();
  }

  T* get() const { return object_; }
  T* operator->() const { return object_; }
  T& operator*() const { return *object_; }
  explicit operator bool() const { return object_ != nullptr; }
  // Hands the reference to the caller.
  T* Detach() { return std::exchange(object_, nullptr); }

 private:
  T* object_ = nullptr;
};

class GpuApiObjectBase;

// A device's list of live API objects. Objects may be destroyed on any thread, so the list has a
// lock of its own.
class GpuLiveObjectList {
 public:
  GpuLiveObjectList();
  GpuLiveObjectList(const GpuLiveObjectList&) = delete;
  GpuLiveObjectList& operator=(const GpuLiveObjectList&) = delete;

  void Add(GpuApiObjectBase* object);
  void Remove(GpuApiObjectBase* object);
  size_t Size();

 private:
  friend class GpuApiObjectBase;
  std::mutex mutex_;
  GpuApiObjectBase* head_ = nullptr;  // circular; the list's own sentinel-free chain
  size_t size_ = 0;
};

// The core's part of a device that the object bases, caches and formatters read.
//
// A device counts two kinds of reference. Its outside references (AddRef, TryAddRef, Release:
// the caller's, and every holder that is not one of the device's objects) decide its life as a
// device; the links its objects hold (GpuDeviceLink) only keep its memory. When the last outside
// reference goes, OnLastOutsideRelease lets go of what the device keeps for itself (its internal
// pipelines and buffers, which link back to it), so that the device is destroyed as soon as the
// caller's own objects are gone too.
class GpuDeviceBase : public GpuRefCounted {
 public:
  explicit GpuDeviceBase(std::string label = std::string()) : label_(std::move(label)) {}

  void AddRef() override;
  // Fails once the last outside reference went: nobody may start using the device again.
  bool TryAddRef() override;
  void Release() override;
  // The references of the device's own objects.
  void AddObjectLink() { AddCountedRef(); }
  void ReleaseObjectLink() { ReleaseCountedRef(); }
  uint64_t OutsideRefCountForTesting() const { return outside_.load(std::memory_order_relaxed); }

  const std::string& label() const { return label_; }
  GpuLiveObjectList& live_objects() { return live_objects_; }
  // The device's lock: taken by the tasks that touch device state from the callback path.
  std::mutex& mutex() { return mutex_; }
  bool IsAlive() const { return alive_.load(std::memory_order_acquire); }
  void MarkLost() { alive_.store(false, std::memory_order_release); }
  bool HasInternalFeature(int feature) const { return internal_features_.test(feature); }
  void SetInternalFeature(int feature, bool on) { internal_features_.set(feature, on); }

 protected:
  // Runs when the outside count falls to 0, while the device's memory is still held.
  virtual void OnLastOutsideRelease() {}

 private:
  std::atomic<uint64_t> outside_{1};
  std::string label_;
  GpuLiveObjectList live_objects_;
  std::mutex mutex_;
  std::atomic<bool> alive_{true};
  std::bitset<32> internal_features_;
};

// An object's hold on its device: keeps the device's memory (and its caches and lists, which the
// object's destruction reaches) without keeping the device in use.
class GpuDeviceLink {
 public:
  GpuDeviceLink() = default;
  GpuDeviceLink(std::nullptr_t) {}
  explicit GpuDeviceLink(GpuDeviceBase* device) : device_(device) {
    if (device_) device_->AddObjectLink();
  }
  GpuDeviceLink(const GpuDeviceLink& other) : GpuDeviceLink(other.device_) {}
  GpuDeviceLink(GpuDeviceLink&& other) noexcept : device_(std::exchange(other.device_, nullptr)) {}
  GpuDeviceLink& operator=(GpuDeviceLink other) noexcept {
    std::swap(device_, other.device_);
    return *this;
  }
  ~GpuDeviceLink() {
    if (device_) device_->ReleaseObjectLink();
  }
  GpuDeviceBase* get() const { return device_; }
  GpuDeviceBase* operator->() const { return device_; }
  explicit operator bool() const { return device_ != nullptr; }

 private:
  GpuDeviceBase* device_ = nullptr;
};

class GpuObjectBase : public GpuRefCounted {
 public:
  explicit GpuObjectBase(GpuDeviceBase* device) : device_(device) {}
  GpuDeviceBase* device() const { return device_.get(); }

 protected:
  void ReleaseDevice() { device_ = nullptr; }

 private:
  GpuDeviceLink device_;
};

// API object type codes, one live list per type on a device.
enum class GpuObjectType : uint32_t {
  Adapter = 0,
  BindGroup,
  BindGroupLayout,
  Buffer,
  CommandBuffer,
  CommandEncoder,
  ComputePassEncoder,
  ComputePipeline,
  Device,
  ExternalTexture,
  Instance,
  PipelineLayout,
  QuerySet,
  Queue,
  RenderBundle,
  RenderBundleEncoder,
  RenderPassEncoder,
  RenderPipeline,
  Sampler,
  ShaderModule,
  SharedBufferMemory,
  SharedFence,
  SharedTextureMemory,
  Surface,
  Texture,
  TextureView,
};
inline constexpr uint32_t kGpuObjectTypeCount = 26;
// The static name of a type code; a code without a name is a programming error.
std::string_view GpuObjectTypeName(GpuObjectType type);

// A back end's own state of an API object (its platform handles), made when the back end first needs
// it and destroyed first when the object goes, while the object's device reference still holds.
class GpuBackendPart {
 public:
  virtual ~GpuBackendPart() = default;
};

class GpuApiObjectBase : public GpuObjectBase {
 public:
  GpuApiObjectBase(GpuDeviceBase* device, std::string label);
  ~GpuApiObjectBase() override;

  virtual GpuObjectType GetType() const = 0;
  const std::string& label() const { return label_; }
  void SetLabel(std::string label) { label_ = std::move(label); }
  // Puts the object on its device's live list.
  void TrackInDevice();
  bool IsOnLiveList() const { return live_next_ != nullptr; }
  // How the object appears inside messages. Default: FormatGpuApiObject.
  virtual void FormatForMessage(std::string& out) const;
  // The back end's part; null until the back end attaches one. Used under the device's
  // serialisation.
  GpuBackendPart* backend_part() const { return backend_part_.get(); }
  void set_backend_part(std::unique_ptr<GpuBackendPart> part) { backend_part_ = std::move(part); }

 private:
  friend class GpuLiveObjectList;
  friend void DestroyGpuApiObjectBase(GpuApiObjectBase& object);
  GpuLiveObjectList* live_list_ = nullptr;
  GpuApiObjectBase* live_prev_ = nullptr;
  GpuApiObjectBase* live_next_ = nullptr;
  std::string label_;
  std::unique_ptr<GpuBackendPart> backend_part_;
};

// API objects that may be error objects (made from a failed creation).
class GpuResourceObject : public GpuApiObjectBase {
 public:
  using GpuApiObjectBase::GpuApiObjectBase;
  bool is_error() const { return is_error_; }
  void MarkError() { is_error_ = true; }

 private:
  bool is_error_ = false;
};

// Weak references: an object with a GpuWeakRefSupport part hands out GpuWeakRefs, which give a
// counted reference while the object lives and nothing once its last reference went.
class GpuWeakRefSupport;
class GpuWeakRef {
 public:
  GpuWeakRef() = default;
  // A counted reference, or null when the object is gone (or being destroyed).
  template <typename T>
  GpuRef<T> Promote() const {
    GpuRefCounted* object = PromoteRaw();
    return GpuRef<T>::Adopt(static_cast<T*>(object));
  }
  explicit operator bool() const { return control_ != nullptr; }

 private:
  friend class GpuWeakRefSupport;
  struct Control {
    std::mutex mutex;
    GpuRefCounted* object = nullptr;
  };
  explicit GpuWeakRef(std::shared_ptr<Control> control) : control_(std::move(control)) {}
  GpuRefCounted* PromoteRaw() const;
  std::shared_ptr<Control> control_;
};

class GpuWeakRefSupport {
 public:
  explicit GpuWeakRefSupport(GpuRefCounted* object);
  GpuWeakRefSupport(const GpuWeakRefSupport&) = delete;
  GpuWeakRefSupport& operator=(const GpuWeakRefSupport&) = delete;
  // Clears the control record's object under its lock, so that no holder reaches freed memory.
  ~GpuWeakRefSupport();
  GpuWeakRef GetWeakRef() const { return GpuWeakRef(control_); }

 private:
  std::shared_ptr<GpuWeakRef::Control> control_;
};

// The API part of every object's destruction: frees the label, leaves the live list, releases the
// device. Run by ~GpuApiObjectBase.
void DestroyGpuApiObjectBase(GpuApiObjectBase& object);

// Type name, then ` "label"` when the label is not empty.
void FormatGpuApiObject(const GpuApiObjectBase& object, std::string& out);
// As FormatGpuApiObject, then ` from CommandEncoder "source"` when `source_label` is not empty.
void FormatObjectWithSourceLabel(const GpuApiObjectBase& object, std::string_view source_label,
                                 std::string& out);

// Objects in messages print as their type name and label.
absl::FormatConvertResult<absl::FormatConversionCharSet::kString> AbslFormatConvert(
    const GpuApiObjectBase* object, const absl::FormatConversionSpec& spec, absl::FormatSink* sink);

// A list of objects for messages: "[" first ", " later "]".
struct GpuObjectList {
  GpuApiObjectBase* const* objects;
  uint32_t count;
};
void FormatObjectList(const GpuObjectList& list, std::string& out);
absl::FormatConvertResult<absl::FormatConversionCharSet::kString> AbslFormatConvert(
    const GpuObjectList& list, const absl::FormatConversionSpec& spec, absl::FormatSink* sink);

}  // namespace webgpu

#endif  // BRONTILE_WEBGPU_CORE_OBJECT_BASE_H_
