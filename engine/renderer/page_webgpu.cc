// The natives of navigator.gpu (_page_webgpu.js) over webgpu/: the page's devices run in this
// renderer on the Vulkan back end (Mesa's CPU driver here). The script keeps the web's objects,
// their states and error scopes; these natives make and use the core's objects, which live in a
// registry by number, and answer each failure as [kind, message] with the core's own message.
// Command encoders are recorded by the script and replayed into the core's encoder at finish().
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/renderer/page_platform.h"
#include "v8.h"
#include "webgpu/core/adapter.h"
#include "webgpu/core/automatic_layout.h"
#include "webgpu/core/bind_group.h"
#include "webgpu/core/binding_resources.h"
#include "webgpu/core/command_encoder.h"
#include "webgpu/core/commands.h"
#include "webgpu/core/compilation_messages.h"
#include "webgpu/core/format_table.h"
#include "webgpu/core/pipelines.h"
#include "webgpu/core/shader_module.h"
#include "webgpu/core/texture.h"
#include "webgpu/vulkan/vulkan_command_buffer.h"
#include "webgpu/vulkan/vulkan_device.h"
#include "webgpu/vulkan/vulkan_instance.h"
#include "webgpu/vulkan/vulkan_queue.h"

namespace engine {
namespace {

using Info = v8::FunctionCallbackInfo<v8::Value>;
using namespace webgpu;

// The checks of this file, as the error records' backtrace lines.
enum PageGpuCheck : int32_t {
  // Each value goes as the last argument of a GPU_ERROR made in this file, one per family of
  // checks: texture descriptors, views, copies, ids that name nothing, writes and mapped ranges.
  // PageMessage leaves them out, so the page sees the message and its contexts but not the number.
  kCheckPageTexture = 9101,
  kCheckPageTextureView = 9102,
  kCheckPageCopy = 9103,
  kCheckPageObject = 9104,
  kCheckPageWrite = 9105,
  kCheckPageMap = 9106,
};

// ---- The registry of the core's objects the pages hold ----

struct Entry {
  // The registry's own reference. A native that makes an object lets its local GpuRef go when it
  // returns, so this reference is what keeps the object alive until gpuRelease or the end of its
  // device.
  GpuRef<GpuRefCounted> object;
  // Checked by Find before it casts `object` down, so it must be the type the object really has.
  // Add takes both from the same caller, who must pass a matching pair.
  GpuObjectType type = GpuObjectType::Device;
  uint32_t device = 0;  // the owning device's number (its own for a device)
};

// Adapters have a map of their own rather than an Entry: they belong to no device, so the end of a
// device leaves them alone, and they go through gpuRelease.
struct PageAdapter {
  GpuRef<GpuAdapter> adapter;
};

// The world a device was made in: a number kept on its context's global, so that the devices go
// with the world (ReleasePageGpuDevices).
uint32_t OwnerOf(v8::Local<v8::Context> context, bool make) {
  // Counting from 1 leaves 0 free to mean a world that has made no device, which is what OwnerOf
  // answers when `make` is false and no number is set.
  static std::atomic<uint32_t> next_owner{1};
  v8::Isolate* isolate = context->GetIsolate();
  // A V8 private symbol is not reachable from the page's script, so a page can neither read nor
  // forge the number. ForApi returns the same symbol for the same name, which is how a later call
  // finds what an earlier one stored.
  v8::Local<v8::Private> key = v8::Private::ForApi(isolate, PageText(isolate, "brontile.gpuOwner"));
  v8::Local<v8::Object> global = context->Global();
  v8::Local<v8::Value> value;
  if (global->GetPrivate(context, key).ToLocal(&value) && value->IsUint32()) return value.As<v8::Uint32>()->Value();
  // ReleasePageGpuDevices asks with `make` false: a world that never made a device must not be
  // given a number merely because it is going away.
  if (!make) return 0;
  const uint32_t owner = next_owner++;
  global->SetPrivate(context, key, v8::Integer::NewFromUnsigned(isolate, owner)).Check();
  return owner;
}

// One numbering for everything the pages hold, shared by all worlds of the process. The script has
// only numbers; each native turns them back into objects through Find, which answers null for an
// unknown number or one of another type, and the native makes an error of that. The maps and
// `next` are touched with `lock` held.
class Registry {
 public:
  static Registry& Get() {
    // Allocated once and not deleted, so no static destructor takes the objects down at process
    // exit, when what they depend on may already be gone.
    static Registry* registry = new Registry;  // reachable for the process's life
    return *registry;
  }
  // Not recursive: Add, Find, Release and TakeDeviceObjects each take it, so code that holds it
  // must not call them. Where a native needs the maps directly it locks for a short block and
  // leaves that block before calling a method.
  std::mutex lock;
  std::map<uint32_t, Entry> objects;
  std::map<uint32_t, PageAdapter> adapters;
  // Written by CreateDevice, removed by DestroyDeviceById and searched by ReleasePageGpuDevices.
  // It has entries for devices alone, not for the objects made on them.
  std::map<uint32_t, uint32_t> device_owners;  // device -> the world that made it
  // Objects and adapters draw from this one counter, so a number stands for at most one of either.
  // It starts at 1, because 0 is the answer for a failure and the "automatic" pipeline layout, and
  // what IdOf makes of a value that is no number.
  uint32_t next = 1;

  // Takes a reference of its own on `object`. The same object may be added more than once, as
  // PipelineGroupLayout does, and each number then holds a separate reference.
  uint32_t Add(GpuRefCounted* object, GpuObjectType type, uint32_t device) {
    std::lock_guard<std::mutex> hold(lock);
    const uint32_t id = next++;
    // A device is added with `device` 0 and so becomes its own owner: added as number 7 it is
    // stored with device 7, and a buffer added for it later also carries 7. TakeDeviceObjects
    // tells the two apart by comparing the key with the owner.
    objects[id] = Entry{GpuRef<GpuRefCounted>(object), type, device ? device : id};
    return id;
  }
  // The type is compared before the cast, so a texture's number given where a buffer is wanted
  // finds nothing instead of being read as the wrong class. The pointer comes without a reference:
  // a caller that needs it after the entry may be gone takes a GpuRef first, as Submit and
  // DestroyDeviceById do.
  template <typename T>
  T* Find(uint32_t id, GpuObjectType type) {
    std::lock_guard<std::mutex> hold(lock);
    auto found = objects.find(id);
    if (found == objects.end() || found->second.type != type) return nullptr;
    return static_cast<T*>(found->second.object.get());
  }
  void Release(uint32_t id) {
    // Declared outside the locked block so that it outlives the lock: if this was the last
    // reference, the object's destructor runs with the mutex free and may take as long as it needs
    // or come back to the registry.
    GpuRef<GpuRefCounted> gone;
    {
      std::lock_guard<std::mutex> hold(lock);
      auto found = objects.find(id);
      // An unknown number is ignored, so releasing twice does no harm. A device is refused here
      // because its objects have to go before it, an order that only DestroyDeviceById keeps.
      if (found == objects.end() || found->second.type == GpuObjectType::Device) return;
      gone = std::move(found->second.object);
      objects.erase(found);
    }
  }
  // Every object of the device, the device's own entry last.
  std::vector<GpuRef<GpuRefCounted>> TakeDeviceObjects(uint32_t device) {
    // The references are moved into the answer rather than dropped in the loop, so that the caller
    // destroys the objects after the lock is released. The device's own entry is passed over and
    // stays in the map for DestroyDeviceById to erase.
    std::vector<GpuRef<GpuRefCounted>> out;
    std::lock_guard<std::mutex> hold(lock);
    for (auto it = objects.begin(); it != objects.end();) {
      if (it->second.device == device && it->first != device) {
        out.push_back(std::move(it->second.object));
        // erase() answers the next element. Advancing `it` after erasing it would use an invalid
        // iterator, hence the two branches instead of an increment in the loop header.
        it = objects.erase(it);
      } else {
        ++it;
      }
    }
    return out;
  }
};

// The one Vulkan instance of the process, made on the first adapter request: through the system
// loader (which honours VK_ICD_FILENAMES), else Mesa's CPU driver opened directly.
struct SharedVulkan {
  // The three parts are set together, and only for a driver that came through every step. A null
  // `physical` therefore means that no driver works here, and that is the test RequestAdapter
  // makes.
  std::shared_ptr<VulkanInstanceState> state;
  std::shared_ptr<VulkanAdapter> adapter;
  GpuRef<VulkanPhysicalDevice> physical;
  std::string error;
};
SharedVulkan& Vulkan() {
  // The initialiser of a function's static runs once, also when threads arrive together, so the
  // drivers are tried a single time. A failure is kept as well: later adapter requests get the
  // same answer without another try.
  static SharedVulkan* shared = [] {
    auto* out = new SharedVulkan;
    // The order is the preference. The second driver is tried only when the first fails to
    // initialise, lists no physical device, or cannot be made into an adapter.
    for (VulkanDriverKind kind : {VulkanDriverKind::System, VulkanDriverKind::Lavapipe}) {
      auto state = std::make_shared<VulkanInstanceState>();
      if (GpuErrorPtr error = InitializeVulkanInstance(*state, VulkanInstanceOptions{}, kind)) {
        out->error = FormatGpuErrorMessage(*error);
        continue;
      }
      // The next step takes physical_devices[0], so a driver that loads but has no device must be
      // skipped first.
      if (state->physical_devices.empty()) continue;
      auto adapter = std::make_shared<VulkanAdapter>();
      if (GpuErrorPtr error =
              InitializeVulkanAdapter(*adapter, state->procs, state->physical_devices[0], state->global)) {
        out->error = FormatGpuErrorMessage(*error);
        continue;
      }
      GpuRef<VulkanPhysicalDevice> physical;
      if (GpuErrorPtr error = CreateVulkanPhysicalDevice(nullptr, state, adapter, physical)) {
        out->error = FormatGpuErrorMessage(*error);
        continue;
      }
      // Each round works on locals and hands them over only here. A round that failed halfway
      // drops its own half-made state and leaves `out` without any of it.
      out->state = std::move(state);
      out->adapter = std::move(adapter);
      out->physical = std::move(physical);
      break;
    }
    return out;
  }();
  return *shared;
}

// ---- Reading the script's values ----

v8::Local<v8::Context> Ctx(const Info& info) { return info.GetIsolate()->GetCurrentContext(); }
// Answers undefined for a parent that is no object and for a read that failed, so nested reads
// need no test at each level: with no `primitive` in a descriptor, Field(primitive, "topology") is
// simply undefined and the default is taken.
v8::Local<v8::Value> Field(v8::Local<v8::Context> context, v8::Local<v8::Value> object, const char* name) {
  if (!object->IsObject()) return v8::Undefined(context->GetIsolate());
  v8::Local<v8::Value> value;
  if (!object.As<v8::Object>()->Get(context, PageText(context->GetIsolate(), name)).ToLocal(&value))
    return v8::Undefined(context->GetIsolate());
  return value;
}
// Undefined, NaN and the infinities give `fallback`; other values convert as the script would, so
// null is 0 and "12" is 12. Callers that must tell a missing number from a real one pass NAN as
// the fallback and get it back unchanged.
double Number(v8::Local<v8::Context> context, v8::Local<v8::Value> value, double fallback = 0) {
  if (value.IsEmpty() || value->IsUndefined()) return fallback;
  const double n = value->NumberValue(context).FromMaybe(fallback);
  return std::isfinite(n) ? n : fallback;
}
double NumberField(v8::Local<v8::Context> context, v8::Local<v8::Value> object, const char* name, double fallback = 0) {
  return Number(context, Field(context, object, name), fallback);
}
// The clamp comes before the cast because converting a double outside the target's range is
// undefined in C++. So -1 becomes 0, 5000000000 becomes 4294967295, and 3.7 is cut to 3.
uint32_t U32Field(v8::Local<v8::Context> context, v8::Local<v8::Value> object, const char* name, uint32_t fallback = 0) {
  return static_cast<uint32_t>(std::clamp(NumberField(context, object, name, fallback), 0.0, 4294967295.0));
}
uint64_t U64(v8::Local<v8::Context> context, v8::Local<v8::Value> value, uint64_t fallback = 0) {
  // The fallback is returned without passing through a double. WGPU_WHOLE_SIZE, all 64 bits set,
  // has no exact double and would be changed by the clamp below.
  if (value.IsEmpty() || value->IsUndefined()) return fallback;
  // The upper bound is 2^64 - 2048, the largest double below 2^64; 2^64 itself would not fit the
  // cast. Whole numbers are exact up to 2^53, since the script's numbers are doubles.
  return static_cast<uint64_t>(std::clamp(Number(context, value, 0), 0.0, 18446744073709549568.0));
}
uint64_t U64Field(v8::Local<v8::Context> context, v8::Local<v8::Value> object, const char* name, uint64_t fallback = 0) {
  return U64(context, Field(context, object, name), fallback);
}
// Null and undefined both become the empty string instead of the words "null" and "undefined". In
// the name tables that begin with "" this picks entry 0, the enumeration's undefined value.
std::string TextField(v8::Local<v8::Context> context, v8::Local<v8::Value> object, const char* name) {
  v8::Local<v8::Value> value = Field(context, object, name);
  return value->IsUndefined() || value->IsNull() ? std::string() : PageUtf8(context->GetIsolate(), value);
}
// Anything that is not a usable number becomes 0, and the registry gives out no 0, so a missing or
// malformed id ends as a failed lookup rather than as some other object.
uint32_t IdOf(v8::Local<v8::Context> context, v8::Local<v8::Value> value) {
  return static_cast<uint32_t>(std::clamp(Number(context, value, 0), 0.0, 4294967295.0));
}
// A value that is no array gives an empty list, so an absent optional list reads as one with no
// items.
std::vector<v8::Local<v8::Value>> Items(v8::Local<v8::Context> context, v8::Local<v8::Value> value) {
  std::vector<v8::Local<v8::Value>> out;
  if (!value->IsArray()) return out;
  v8::Local<v8::Array> array = value.As<v8::Array>();
  for (uint32_t i = 0; i < array->Length(); ++i) {
    v8::Local<v8::Value> item;
    // An element that cannot be read is kept as undefined rather than skipped, because position
    // carries meaning for callers: a size's height is item 1, and a colour target's index is its
    // location.
    out.push_back(array->Get(context, i).ToLocal(&item) ? item : v8::Undefined(context->GetIsolate()).As<v8::Value>());
  }
  return out;
}
// The bytes of an ArrayBuffer or a view.
bool BytesOf(v8::Local<v8::Value> value, const uint8_t** data, size_t* size) {
  // The answer points into the script's memory and holds nothing alive: it is good only while the
  // value is alive and not detached. WriteBuffer and WriteTexture copy the bytes before they hand
  // them to the queue.
  if (value->IsArrayBuffer()) {
    auto store = value.As<v8::ArrayBuffer>()->GetBackingStore();
    *data = static_cast<const uint8_t*>(store->Data());
    *size = store->ByteLength();
    return true;
  }
  if (value->IsArrayBufferView()) {
    v8::Local<v8::ArrayBufferView> view = value.As<v8::ArrayBufferView>();
    // A view may cover part of its buffer, so both its offset and its own length count. For a view
    // of 8 bytes at offset 16, `data` is the buffer's start plus 16 and `size` is 8, whatever the
    // buffer's length.
    auto store = view->Buffer()->GetBackingStore();
    *data = static_cast<const uint8_t*>(store->Data()) + view->ByteOffset();
    *size = view->ByteLength();
    return true;
  }
  return false;
}

// ---- Answers ----

const char* KindName(GpuErrorKind kind) {
  // The switch has no default, so a compiler can warn when a kind is added without a name. The
  // return after it serves a value that is none of the enumerators.
  switch (kind) {
    case GpuErrorKind::Validation: return "validation";
    case GpuErrorKind::OutOfMemory: return "out-of-memory";
    case GpuErrorKind::DeviceLost: return "lost";
    case GpuErrorKind::Internal: return "internal";
  }
  return "internal";
}
// What a page is told: the message and what it was doing, innermost first (never the checks'
// places in our sources).
std::string PageMessage(const GpuErrorRecord& error) {
  // Each context becomes a line of its own, so a message M with contexts A and B reads "M", then "
  // - While A", then " - While B".
  std::string out = error.message;
  for (const std::string& context : error.contexts) out += "\n - While " + context;
  return out;
}
// No error is null for the script, so one test on its side tells success from failure. Otherwise
// it gets the kind first and the text second.
v8::Local<v8::Value> ErrorValue(v8::Isolate* isolate, const GpuErrorPtr& error) {
  if (!error) return v8::Null(isolate);
  v8::Local<v8::Value> items[] = {PageText(isolate, KindName(error->kind)), PageText(isolate, PageMessage(*error))};
  return v8::Array::New(isolate, items, 2);
}
// The common answer of the natives that make something. Failures are passed with id 0 and
// successes with a null error, so the script may test either part.
void Answer(const Info& info, uint32_t id, const GpuErrorPtr& error) {
  v8::Isolate* isolate = info.GetIsolate();
  v8::Local<v8::Value> items[] = {v8::Integer::NewFromUnsigned(isolate, id), ErrorValue(isolate, error)};
  info.GetReturnValue().Set(v8::Array::New(isolate, items, 2));
}
std::string Describe(const GpuApiObjectBase& object) {
  std::string out;
  object.FormatForMessage(out);
  return out;
}
// For an id that finds nothing: never made, released, or of another type. In a replay this error
// is returned and stops the recording, unlike the copy checks' errors, which the encoder keeps
// until it finishes.
GpuErrorPtr Invalid(const char* what) {
  return GPU_ERROR(GpuErrorKind::Validation, std::string(what) + " is not a live object of this device.", kCheckPageObject);
}

// The device a native's first argument names, with its number.
VulkanDevice* DeviceArg(const Info& info, uint32_t* id = nullptr) {
  const uint32_t n = IdOf(Ctx(info), info[0]);
  // Set before the lookup, so `id` has a value even when the device is not found. Callers pass it
  // on to Add as the owner, and only after they have tested the pointer.
  if (id) *id = n;
  return Registry::Get().Find<VulkanDevice>(n, GpuObjectType::Device);
}
// Find for an id that is still a script value. It answers null for undefined too, so callers that
// treat an absent id as "none" test for that before calling.
template <typename T>
T* Object(v8::Local<v8::Context> context, v8::Local<v8::Value> value, GpuObjectType type) {
  return Registry::Get().Find<T>(IdOf(context, value), type);
}

// ---- Names of the web's enumerations ----

uint32_t TextureFormatOf(const std::string& name) {
// The included list is expanded into one comparison per format, so a format added to it is known
// here without further change. An unlisted name ends as 0, the undefined format, which the texture
// and view checks refuse by that value.
#define BRONTILE_WGPU_TEXTURE_FORMAT(number, symbol, text) \
  if (name == text) return number;
#include "webgpu/core/texture_formats.inc"
#undef BRONTILE_WGPU_TEXTURE_FORMAT
  return 0;
}
uint32_t VertexFormatOf(const std::string& name) {
#define BRONTILE_WGPU_VERTEX_FORMAT(number, symbol, size, components, base_type) \
  {                                                                             \
    std::string lower = #symbol;                                                \
    for (char& c : lower) c = c == '_' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c))); \
    if (name == lower) return number;                                           \
  }
#include "webgpu/core/vertex_formats.inc"
#undef BRONTILE_WGPU_VERTEX_FORMAT
  return 0;
}
// The index of the name is the enumeration's value, which callers cast directly. "cube" is item 4
// of kViewDimensions and so becomes view dimension 4. An unlisted name gives `fallback`, which
// callers choose either as a default or as the undefined value for a later check to refuse.
template <size_t N>
uint32_t Pick(const std::string& name, const char* const (&names)[N], uint32_t fallback) {
  for (size_t i = 0; i < N; ++i)
    if (name == names[i]) return static_cast<uint32_t>(i);
  return fallback;
}
// The order of this table and those below must follow webgpu.h's enumerations, since positions are
// cast to their values. A leading "" stands where the enumeration has an undefined value at 0; the
// tables without it belong to enumerations whose 0 is a real choice, such as "1d" for textures.
const char* const kViewDimensions[] = {"", "1d", "2d", "2d-array", "cube", "cube-array", "3d"};
const char* const kTextureDimensions[] = {"1d", "2d", "3d"};
const char* const kAspects[] = {"all", "stencil-only", "depth-only"};
const char* const kBufferBindingTypes[] = {"", "uniform", "storage", "read-only-storage"};
const char* const kSamplerBindingTypes[] = {"", "filtering", "non-filtering", "comparison"};
const char* const kSampleTypes[] = {"", "float", "unfilterable-float", "depth", "sint", "uint"};
const char* const kStorageAccess[] = {"", "write-only", "read-only", "read-write"};
const char* const kTopologies[] = {"point-list", "line-list", "line-strip", "triangle-list", "triangle-strip"};
const char* const kIndexFormats[] = {"", "uint16", "uint32"};
const char* const kFrontFaces[] = {"ccw", "cw"};
const char* const kCullModes[] = {"none", "front", "back"};
const char* const kCompares[] = {"", "never", "less", "less-equal", "greater", "greater-equal", "equal", "not-equal", "always"};
const char* const kStencilOps[] = {"keep", "zero", "replace", "invert", "increment-clamp", "decrement-clamp",
                                   "increment-wrap", "decrement-wrap"};
const char* const kBlendOps[] = {"add", "subtract", "reverse-subtract", "min", "max"};
const char* const kBlendFactors[] = {"zero", "one", "src", "one-minus-src", "src-alpha", "one-minus-src-alpha",
                                     "dst", "one-minus-dst", "dst-alpha", "one-minus-dst-alpha",
                                     "src-alpha-saturated", "constant", "one-minus-constant", "src1",
                                     "one-minus-src1", "src1-alpha", "one-minus-src1-alpha"};
const char* const kLoadOps[] = {"", "clear", "load"};
const char* const kStoreOps[] = {"", "store", "discard"};
const char* const kStepModes[] = {"vertex", "instance"};

// The bits are masked with what the format has, so asking for the depth of a colour format gives
// 0. Both users read 0 as an error: a view is refused when it is made, and a copy in
// CheckTextureSide.
uint8_t AspectBits(const GpuFormatRecord& format, uint32_t aspect) {
  if (aspect == WGPUTextureAspect_StencilOnly) return format.aspects & kGpuAspectStencil;
  if (aspect == WGPUTextureAspect_DepthOnly) return format.aspects & kGpuAspectDepth;
  return format.aspects;
}

// ---- Adapters and devices ----

#define BRONTILE_PAGE_GPU_LIMITS(X)                                                                           \
  X(maxTextureDimension1D) X(maxTextureDimension2D) X(maxTextureDimension3D) X(maxTextureArrayLayers)         \
  X(maxBindGroups) X(maxBindGroupsPlusVertexBuffers) X(maxBindingsPerBindGroup)                               \
  X(maxDynamicUniformBuffersPerPipelineLayout) X(maxDynamicStorageBuffersPerPipelineLayout)                   \
  X(maxSampledTexturesPerShaderStage) X(maxSamplersPerShaderStage) X(maxStorageBuffersPerShaderStage)         \
  X(maxStorageTexturesPerShaderStage) X(maxUniformBuffersPerShaderStage) X(maxUniformBufferBindingSize)       \
  X(maxStorageBufferBindingSize) X(minUniformBufferOffsetAlignment) X(minStorageBufferOffsetAlignment)        \
  X(maxVertexBuffers) X(maxBufferSize) X(maxVertexAttributes) X(maxVertexBufferArrayStride)                   \
  X(maxInterStageShaderComponents) X(maxInterStageShaderVariables) X(maxColorAttachments)                     \
  X(maxColorAttachmentBytesPerSample) X(maxComputeWorkgroupStorageSize) X(maxComputeInvocationsPerWorkgroup)  \
  X(maxComputeWorkgroupSizeX) X(maxComputeWorkgroupSizeY) X(maxComputeWorkgroupSizeZ)                         \
  X(maxComputeWorkgroupsPerDimension)

// The macro list is expanded once here and once in CreateDevice, with each limit's member name as
// its property name. Reading and writing thus stay in step, and a limit added to the list reaches
// both. Values go out as doubles, exact up to 2^53.
v8::Local<v8::Object> LimitsObject(v8::Isolate* isolate, const GpuLimits& limits) {
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  v8::Local<v8::Object> out = v8::Object::New(isolate);
#define BRONTILE_SET_LIMIT(name) \
  out->Set(context, PageText(isolate, #name), v8::Number::New(isolate, static_cast<double>(limits.name))).Check();
  BRONTILE_PAGE_GPU_LIMITS(BRONTILE_SET_LIMIT)
#undef BRONTILE_SET_LIMIT
  return out;
}

// Null marks a feature that has no name here. RequestAdapter leaves such a feature out of its
// list, so the page does not hear of it.
const char* FeatureText(WGPUFeatureName feature) {
  switch (feature) {
    case WGPUFeatureName_DepthClipControl: return "depth-clip-control";
    case WGPUFeatureName_Depth32FloatStencil8: return "depth32float-stencil8";
    case WGPUFeatureName_TimestampQuery: return "timestamp-query";
    case WGPUFeatureName_TextureCompressionBC: return "texture-compression-bc";
    case WGPUFeatureName_TextureCompressionETC2: return "texture-compression-etc2";
    case WGPUFeatureName_TextureCompressionASTC: return "texture-compression-astc";
    case WGPUFeatureName_IndirectFirstInstance: return "indirect-first-instance";
    case WGPUFeatureName_ShaderF16: return "shader-f16";
    case WGPUFeatureName_RG11B10UfloatRenderable: return "rg11b10ufloat-renderable";
    case WGPUFeatureName_BGRA8UnormStorage: return "bgra8unorm-storage";
    case WGPUFeatureName_Float32Filterable: return "float32-filterable";
    default: return nullptr;
  }
}

// gpuAdapter(powerPreference) -> [id, {vendor, architecture, device, description}, limits, features,
// isFallbackAdapter] or null when no adapter runs here.
void RequestAdapter(const Info& info) {
  v8::Isolate* isolate = info.GetIsolate();
  v8::Local<v8::Context> context = Ctx(info);
  SharedVulkan& vulkan = Vulkan();
  // Vulkan() has already tried each driver by now. Null, rather than an error pair, is the answer
  // for "no adapter", which is an ordinary outcome of the request.
  if (!vulkan.physical) return info.GetReturnValue().SetNull();
  const std::string preference = info.Length() > 0 ? PageUtf8(isolate, info[0]) : "";
  const WGPUPowerPreference power = preference == "low-power"          ? WGPUPowerPreference_LowPower
                                    : preference == "high-performance" ? WGPUPowerPreference_HighPerformance
                                                                       : WGPUPowerPreference_Undefined;
  // Each request makes a new GpuAdapter over the one shared physical device, with the power
  // preference asked for. Adopt takes over the reference the new object starts with, and the
  // registry's copy adds another.
  auto adapter = GpuRef<GpuAdapter>::Adopt(new GpuAdapter(vulkan.physical.get(), true, {}, power));
  uint32_t id;
  {
    Registry& registry = Registry::Get();
    // Add() serves objects with a type and a device, so the adapter's number is drawn by hand
    // here. The same lock covers drawing the number and storing the entry, and is released before
    // the script's objects are built.
    std::lock_guard<std::mutex> hold(registry.lock);
    id = registry.next++;
    registry.adapters[id] = PageAdapter{adapter};
  }
  const GpuPhysicalDeviceInfo& device_info = vulkan.physical->info();
  v8::Local<v8::Object> fields = v8::Object::New(isolate);
  auto set = [&](const char* name, const std::string& text) {
    fields->Set(context, PageText(isolate, name), PageText(isolate, text)).Check();
  };
  set("vendor", device_info.vendor_name);
  set("architecture", device_info.architecture_name);
  set("device", device_info.name);
  set("description", device_info.driver_description);
  // The features are those of the physical device, filtered to the ones with a web name, so the
  // array may be shorter than the device's own list.
  std::vector<v8::Local<v8::Value>> features;
  for (WGPUFeatureName feature : vulkan.physical->features())
    if (const char* text = FeatureText(feature)) features.push_back(PageText(isolate, text));
  v8::Local<v8::Value> items[] = {
      v8::Integer::NewFromUnsigned(isolate, id), fields, LimitsObject(isolate, vulkan.physical->limits()),
      v8::Array::New(isolate, features.data(), features.size()),
      v8::Boolean::New(isolate, vulkan.physical->adapter_type() == WGPUAdapterType_CPU)};
  info.GetReturnValue().Set(v8::Array::New(isolate, items, 5));
}

// gpuDevice(adapter, {limit: value}, label) -> [id, error]; the script checked the request.
void CreateDevice(const Info& info) {
  v8::Local<v8::Context> context = Ctx(info);
  // A reference is copied out under the lock, so the adapter stays alive for CreateDevice below
  // even if its entry is erased in the meantime, and the lock is not held while the device is
  // made.
  GpuRef<GpuAdapter> adapter;
  {
    Registry& registry = Registry::Get();
    std::lock_guard<std::mutex> hold(registry.lock);
    auto found = registry.adapters.find(IdOf(context, info[0]));
    if (found != registry.adapters.end()) adapter = found->second.adapter;
  }
  if (!adapter) return Answer(info, 0, GPU_ERROR(GpuErrorKind::Validation, "The adapter is not live.", kCheckPageObject));
  GpuDeviceDescriptor descriptor;
  // The starting point for the limits: the loop of macros below overwrites only those the script
  // named, and the others keep the value GpuLimits{} gives them.
  descriptor.limits = GpuLimits{};
  v8::Local<v8::Value> asked = info[1];
#define BRONTILE_READ_LIMIT(name)                                                                 \
  {                                                                                               \
    v8::Local<v8::Value> value = Field(context, asked, #name);                                    \
    if (!value->IsUndefined()) descriptor.limits.name = static_cast<decltype(descriptor.limits.name)>(U64(context, value)); \
  }
  // Each limit is cast to its own member's type, as some are 32 and some 64 bits wide. Undefined
  // is tested first because U64 would turn it into 0, a real and very low limit.
  BRONTILE_PAGE_GPU_LIMITS(BRONTILE_READ_LIMIT)
#undef BRONTILE_READ_LIMIT
  descriptor.label = info.Length() > 2 ? PageUtf8(info.GetIsolate(), info[2]) : "";
  GpuRef<GpuDevice> device;
  if (GpuErrorPtr error = adapter->CreateDevice(descriptor, device)) return Answer(info, 0, error);
  // Owner 0 makes Add record the device as its own owner. Add takes the registry's lock itself, so
  // the block that stores the world's number has to come after it.
  const uint32_t id = Registry::Get().Add(device.get(), GpuObjectType::Device, 0);
  {
    std::lock_guard<std::mutex> hold(Registry::Get().lock);
    // Without this entry ReleasePageGpuDevices would not find the device, and it would outlive its
    // world. This is the one call that may give a world its number, on the first device it makes.
    Registry::Get().device_owners[id] = OwnerOf(context, true);
  }
  Answer(info, id, nullptr);
}

// gpuDeviceLimits(device) -> the limits the device has.
void DeviceLimits(const Info& info) {
  VulkanDevice* device = DeviceArg(info);
  // With no live device the return value is left unset, so the script sees undefined, not an error
  // pair.
  if (!device) return;
  info.GetReturnValue().Set(LimitsObject(info.GetIsolate(), device->limits()));
}

// The device's objects go, then the device, which its wrappers then no longer reach.
void DestroyDeviceById(uint32_t id) {
  auto* device = Registry::Get().Find<VulkanDevice>(id, GpuObjectType::Device);
  // Makes a second destruction harmless: the entry is gone after the first, the lookup answers
  // null, and DestroyVulkanDevice is not run again.
  if (!device) return;
  // The entry erased below may hold the last reference, and `device` is still needed for
  // DestroyVulkanDevice afterwards. This reference carries it to the end of the function.
  GpuRef<GpuRefCounted> keep(device);
  // The vector is cleared at once, so the objects' references drop while the device is still
  // whole; their destructors may need it to free what they made on it. The registry's lock is
  // already released by then.
  Registry::Get().TakeDeviceObjects(id).clear();
  {
    Registry& registry = Registry::Get();
    std::lock_guard<std::mutex> hold(registry.lock);
    registry.objects.erase(id);
    registry.device_owners.erase(id);
  }
  DestroyVulkanDevice(*device);
}

// gpuDestroyDevice(device)
void DestroyDevice(const Info& info) { DestroyDeviceById(IdOf(Ctx(info), info[0])); }

// gpuRelease(id): the page let go of an object (a device goes by gpuDestroyDevice alone).
void Release(const Info& info) {
  const uint32_t id = IdOf(Ctx(info), info[0]);
  // Returns with the lock released, as the next line takes it again. Since objects and adapters
  // share one numbering, trying the id on both maps can remove only the thing it names.
  Registry::Get().Release(id);
  std::lock_guard<std::mutex> hold(Registry::Get().lock);
  Registry::Get().adapters.erase(id);
}

// ---- Buffers ----

// gpuBuffer(device, {label, size, usage, mappedAtCreation}) -> [id, error]
void CreateBuffer(const Info& info) {
  v8::Local<v8::Context> context = Ctx(info);
  uint32_t device_id = 0;
  VulkanDevice* device = DeviceArg(info, &device_id);
  if (!device) return Answer(info, 0, Invalid("The device"));
  // The descriptor holds only a pointer to the label, so the string must live in this frame until
  // DeviceCreateBuffer returns. TextField(...).c_str() written straight into the descriptor would
  // point at a destroyed temporary. The other creators keep their labels in locals for the same
  // reason.
  const std::string label = TextField(context, info[1], "label");
  WGPUBufferDescriptor descriptor{};
  descriptor.label = label.c_str();
  descriptor.size = U64Field(context, info[1], "size");
  descriptor.usage = U32Field(context, info[1], "usage");
  descriptor.mappedAtCreation = Field(context, info[1], "mappedAtCreation")->BooleanValue(info.GetIsolate());
  GpuRef<GpuBuffer> buffer;
  if (GpuErrorPtr error = DeviceCreateBuffer(device, descriptor, buffer)) return Answer(info, 0, error);
  // The registry takes its own reference before the local one ends with the function, so the
  // buffer lives on under the number that is answered.
  Answer(info, Registry::Get().Add(buffer.get(), GpuObjectType::Buffer, device_id), nullptr);
}

// gpuBufferRead(device, buffer, offset, size) -> [ArrayBuffer, error]: waits for the queue.
void ReadBuffer(const Info& info) {
  v8::Isolate* isolate = info.GetIsolate();
  v8::Local<v8::Context> context = Ctx(info);
  VulkanDevice* device = DeviceArg(info);
  auto* buffer = Object<GpuBuffer>(context, info[1], GpuObjectType::Buffer);
  const uint64_t offset = U64(context, info[2]), size = U64(context, info[3]);
  GpuErrorPtr error;
  std::vector<uint8_t> bytes;
  if (!device || !buffer) {
    error = Invalid("The buffer");
  } else if (offset > buffer->size() || size > buffer->size() - offset) {
    error = GPU_ERROR(GpuErrorKind::Validation, "The mapped range lies outside the buffer.", kCheckPageMap);
  } else if (size > 0) {
    error = ReadVulkanBuffer(*device, buffer, offset, size, bytes);
  }
  // The script gets an ArrayBuffer in the first place in every case, of no bytes when there is an
  // error, and so need not test its type.
  v8::Local<v8::ArrayBuffer> out = v8::ArrayBuffer::New(isolate, error ? 0 : size);
  if (!error && size) std::memcpy(out->GetBackingStore()->Data(), bytes.data(), size);
  v8::Local<v8::Value> items[] = {out, ErrorValue(isolate, error)};
  info.GetReturnValue().Set(v8::Array::New(isolate, items, 2));
}

// gpuBufferWrite(device, buffer, offset, bytes) -> error: the queue's write (bounds and alignment
// checked by the script's callers and again here).
void WriteBuffer(const Info& info) {
  v8::Isolate* isolate = info.GetIsolate();
  v8::Local<v8::Context> context = Ctx(info);
  VulkanDevice* device = DeviceArg(info);
  auto* buffer = Object<GpuBuffer>(context, info[1], GpuObjectType::Buffer);
  const uint64_t offset = U64(context, info[2]);
  const uint8_t* data = nullptr;
  size_t size = 0;
  GpuErrorPtr error;
  if (!device || !buffer) {
    error = Invalid("The buffer");
  } else if (!BytesOf(info[3], &data, &size)) {
    error = GPU_ERROR(GpuErrorKind::Validation, "The data is not an ArrayBuffer or a view of one.", kCheckPageWrite);
  } else if (offset > buffer->size() || size > buffer->size() - offset) {
    error = GPU_ERROR(GpuErrorKind::Validation,
                      "Write range (bufferOffset: " + std::to_string(offset) + ", size: " + std::to_string(size) +
                          ") does not fit in " + Describe(*buffer) + " size (" +
                          std::to_string(buffer->size()) + ").",
                      kCheckPageWrite);
  } else if (size) {
    std::vector<uint8_t> copy(data, data + size);  // the script may change its bytes meanwhile
    error = WriteVulkanBuffer(*device, buffer, offset, copy.data(), copy.size());
  }
  info.GetReturnValue().Set(ErrorValue(isolate, error));
}

// gpuDestroyResource(device, buffer or texture): its memory goes (once the work submitted so far
// is done). The script refuses every later use of a destroyed resource, a bind group's or a view's
// among them, so nothing records it again.
void DestroyResource(const Info& info) {
  v8::Local<v8::Context> context = Ctx(info);
  if (!DeviceArg(info)) return;
  const uint32_t id = IdOf(context, info[1]);
  // The number may name either kind, and Find answers null for the wrong one, so both are tried;
  // any other kind of object is ignored. Both classes are GpuResourceObject, through which the
  // backend's part is dropped.
  GpuResourceObject* object = Registry::Get().Find<GpuBuffer>(id, GpuObjectType::Buffer);
  if (!object) object = Registry::Get().Find<GpuTexture>(id, GpuObjectType::Texture);
  // Only the backend's part goes. The entry stays in the registry, so the id still finds the
  // object with its size, usage and label until gpuRelease.
  if (object) object->set_backend_part(nullptr);
}

// ---- Textures, views, samplers ----

GpuErrorPtr CheckTextureDescriptor(const GpuDevice& device, const WGPUTextureDescriptor& d) {
  auto fail = [](std::string text) { return GPU_ERROR(GpuErrorKind::Validation, std::move(text), kCheckPageTexture); };
  // The known-format test must come first: the next line looks up the format's record, and every
  // later check relies on that record.
  if (d.format == WGPUTextureFormat_Undefined) return fail("The texture format is not a known format.");
  const GpuFormatRecord& format = device.GetFormat(d.format);
  if (format.unsupportedReason.kind != kGpuFormatAvailable) return fail("The texture format is not supported by the device.");
  // The usages a page may ask for. The test against the complement refuses any other bit,
  // including those native WebGPU headers define beyond the web's.
  constexpr uint32_t kKnown = WGPUTextureUsage_CopySrc | WGPUTextureUsage_CopyDst | WGPUTextureUsage_TextureBinding |
                              WGPUTextureUsage_StorageBinding | WGPUTextureUsage_RenderAttachment;
  if (d.usage == 0) return fail("The texture usage must not be 0.");
  if (d.usage & ~kKnown) return fail("The texture usage has unknown bits.");
  const std::string size = "(width: " + std::to_string(d.size.width) + ", height: " + std::to_string(d.size.height) +
                           ", depthOrArrayLayers: " + std::to_string(d.size.depthOrArrayLayers) + ")";
  // An empty extent is refused before the level count is worked out, so `largest` below is at
  // least 1.
  if (!d.size.width || !d.size.height || !d.size.depthOrArrayLayers) return fail("The texture size " + size + " is empty.");
  const GpuLimits& limits = device.limits();
  // The limits differ by dimension. A 1D texture must also have height and layers of 1, a 3D
  // texture has one limit for all three sides, and a 2D texture has one for its sides and another
  // for its layer count.
  const bool too_big =
      d.dimension == WGPUTextureDimension_1D
          ? (d.size.width > limits.maxTextureDimension1D || d.size.height != 1 || d.size.depthOrArrayLayers != 1)
      : d.dimension == WGPUTextureDimension_3D
          ? (std::max({d.size.width, d.size.height, d.size.depthOrArrayLayers}) > limits.maxTextureDimension3D)
          : (std::max(d.size.width, d.size.height) > limits.maxTextureDimension2D ||
             d.size.depthOrArrayLayers > limits.maxTextureArrayLayers);
  if (too_big) return fail("The texture size " + size + " exceeds the device's limits for its dimension.");
  uint32_t largest = std::max(d.size.width, d.dimension == WGPUTextureDimension_1D ? 1u : d.size.height);
  // Depth halves from level to level in a 3D texture and so may ask for more levels; the array
  // layers of a 2D texture do not shrink and are left out.
  if (d.dimension == WGPUTextureDimension_3D) largest = std::max(largest, d.size.depthOrArrayLayers);
  // Counts the halvings down to 1, plus the full level. For 256 x 100 `largest` is 256, which
  // takes 8 halvings to reach 1, so up to 9 levels are allowed.
  uint32_t levels = 1;
  while (largest >>= 1) ++levels;
  if (d.mipLevelCount == 0 || d.mipLevelCount > levels)
    return fail("The texture mip level count (" + std::to_string(d.mipLevelCount) + ") is not between 1 and " +
                std::to_string(levels) + " for a size of " + size + ".");
  if (d.sampleCount != 1 && d.sampleCount != 4)
    return fail("The texture sample count (" + std::to_string(d.sampleCount) + ") is not 1 or 4.");
  // The sample count is 1 or 4 by now, so this covers every multisampled texture. It has to be a
  // render attachment, because rendering is how its samples get their values, and it may not be a
  // storage binding.
  if (d.sampleCount == 4 && (d.dimension != WGPUTextureDimension_2D || d.mipLevelCount != 1 ||
                             d.size.depthOrArrayLayers != 1 || !format.supportsMultisample ||
                             (d.usage & WGPUTextureUsage_StorageBinding) || !(d.usage & WGPUTextureUsage_RenderAttachment)))
    return fail("A multisampled texture must be a 2D render attachment of one level and layer in a format that can be multisampled.");
  if ((d.usage & WGPUTextureUsage_RenderAttachment) && (!format.isRenderable || d.dimension == WGPUTextureDimension_1D))
    return fail("The texture format " + std::string(GpuFormatName(d.format)) + " cannot be a render attachment.");
  if ((d.usage & WGPUTextureUsage_StorageBinding) && !format.supportsStorageUsage)
    return fail("The texture format " + std::string(GpuFormatName(d.format)) + " cannot be a storage binding.");
  // A view format must share the texture's base format, since a view reinterprets the same stored
  // texels. The undefined format is tested first, so GetFormat is not asked about an unknown name.
  for (size_t i = 0; i < d.viewFormatCount; ++i) {
    if (d.viewFormats[i] == WGPUTextureFormat_Undefined || device.GetFormat(d.viewFormats[i]).baseFormat != format.baseFormat)
      return fail("A view format of the texture is not compatible with its format.");
  }
  return nullptr;
}

// gpuTexture(device, {label, size: [w, h, d], mipLevelCount, sampleCount, dimension, format, usage,
// viewFormats}) -> [id, error]
void CreateTexture(const Info& info) {
  v8::Local<v8::Context> context = Ctx(info);
  uint32_t device_id = 0;
  VulkanDevice* device = DeviceArg(info, &device_id);
  if (!device) return Answer(info, 0, Invalid("The device"));
  v8::Local<v8::Value> d = info[1];
  const std::string label = TextField(context, d, "label");
  // An unknown name is kept as the undefined format rather than dropped, so the check below
  // refuses the texture instead of making it without the format asked for. The vector backs
  // descriptor.viewFormats and must not change after that pointer is taken.
  std::vector<WGPUTextureFormat> view_formats;
  for (v8::Local<v8::Value> item : Items(context, Field(context, d, "viewFormats")))
    view_formats.push_back(static_cast<WGPUTextureFormat>(TextureFormatOf(PageUtf8(context->GetIsolate(), item))));
  std::vector<v8::Local<v8::Value>> size = Items(context, Field(context, d, "size"));
  WGPUTextureDescriptor descriptor{};
  descriptor.label = label.c_str();
  descriptor.usage = U32Field(context, d, "usage");
  // Fallback 1 is "2d" in kTextureDimensions, so an absent dimension gives a 2D texture.
  descriptor.dimension = static_cast<WGPUTextureDimension>(Pick(TextField(context, d, "dimension"), kTextureDimensions, 1));
  // A missing width becomes 0 and is refused as empty, while height and layers default to 1: [64]
  // is a texture of 64 x 1 with one layer.
  descriptor.size = {size.size() > 0 ? static_cast<uint32_t>(U64(context, size[0])) : 0,
                     size.size() > 1 ? static_cast<uint32_t>(U64(context, size[1])) : 1,
                     size.size() > 2 ? static_cast<uint32_t>(U64(context, size[2])) : 1};
  descriptor.format = static_cast<WGPUTextureFormat>(TextureFormatOf(TextField(context, d, "format")));
  descriptor.mipLevelCount = U32Field(context, d, "mipLevelCount", 1);
  descriptor.sampleCount = U32Field(context, d, "sampleCount", 1);
  descriptor.viewFormatCount = view_formats.size();
  descriptor.viewFormats = view_formats.data();
  // The constructor below returns no error, so everything that can be wrong with the descriptor
  // has to be caught here. The context added on failure names the texture by its label in the
  // page's message.
  if (GpuErrorPtr error = CheckTextureDescriptor(*device, descriptor)) {
    AppendGpuErrorContextFormatted(*error, "validating the texture descriptor of \"%s\"", label);
    return Answer(info, 0, error);
  }
  auto texture = GpuRef<GpuTexture>::Adopt(new GpuTexture(device, descriptor));
  Answer(info, Registry::Get().Add(texture.get(), GpuObjectType::Texture, device_id), nullptr);
}

// gpuTextureView(device, texture, {label, format, dimension, aspect, baseMipLevel, mipLevelCount,
// baseArrayLayer, arrayLayerCount}) -> [id, error]
void CreateTextureView(const Info& info) {
  v8::Local<v8::Context> context = Ctx(info);
  uint32_t device_id = 0;
  VulkanDevice* device = DeviceArg(info, &device_id);
  auto* texture = Object<GpuTexture>(context, info[1], GpuObjectType::Texture);
  if (!device || !texture) return Answer(info, 0, Invalid("The texture"));
  v8::Local<v8::Value> d = info[2];
  auto fail = [](std::string text) { return GPU_ERROR(GpuErrorKind::Validation, std::move(text), kCheckPageTextureView); };
  GpuTextureViewInfo view;
  const std::string format_text = TextField(context, d, "format");
  // An absent format means the texture's own. A name that is given but unknown stays undefined and
  // is refused by the first check below, rather than falling back to the texture's.
  view.format = format_text.empty() ? texture->format_code() : static_cast<WGPUTextureFormat>(TextureFormatOf(format_text));
  const uint32_t layers = texture->array_layer_count();
  const std::string dimension = TextField(context, d, "dimension");
  const uint32_t base_layer = U32Field(context, d, "baseArrayLayer");
  // With no dimension given, 1D and 3D textures get the view of their own kind. A 2D texture of 4
  // layers viewed with an empty descriptor becomes a 2D array view, and the layer count below then
  // defaults to 4.
  view.dimension = dimension.empty()
                       ? (texture->dimension() == WGPUTextureDimension_1D   ? WGPUTextureViewDimension_1D
                          : texture->dimension() == WGPUTextureDimension_3D ? WGPUTextureViewDimension_3D
                          : layers - std::min(layers, base_layer) > 1 && !Field(context, d, "arrayLayerCount")->IsUndefined()
                              ? WGPUTextureViewDimension_2DArray
                          : layers > 1 && Field(context, d, "arrayLayerCount")->IsUndefined() ? WGPUTextureViewDimension_2DArray
                                                                                              : WGPUTextureViewDimension_2D)
                       : static_cast<WGPUTextureViewDimension>(Pick(dimension, kViewDimensions, 0));
  view.base_mip_level = U32Field(context, d, "baseMipLevel");
  // Defaults to the levels from the base to the end. The min keeps the subtraction from wrapping:
  // base 7 on a texture of 4 levels gives 4 - 4 = 0, and a count of 0 is refused below.
  view.mip_level_count = U32Field(context, d, "mipLevelCount", texture->mip_level_count() - std::min(texture->mip_level_count(), view.base_mip_level));
  view.base_array_layer = base_layer;
  // These dimensions cover exactly one layer, so that is their default count; the others take all
  // layers from the base on. A count given by the script is kept and checked further down.
  const bool single = view.dimension == WGPUTextureViewDimension_1D || view.dimension == WGPUTextureViewDimension_2D ||
                      view.dimension == WGPUTextureViewDimension_3D;
  view.array_layer_count = U32Field(context, d, "arrayLayerCount", single ? 1 : layers - std::min(layers, base_layer));
  const uint32_t aspect = Pick(TextField(context, d, "aspect"), kAspects, 0);
  GpuErrorPtr error;
  if (view.format == WGPUTextureFormat_Undefined) {
    error = fail("The view format is not a known format.");
  } else if (view.format != texture->format_code() && !texture->view_formats().test(view.format - 1)) {
    error = fail("The view format " + std::string(GpuFormatName(view.format)) + " is not the texture's format or one of its view formats.");
  } else if (view.dimension == WGPUTextureViewDimension_Undefined) {
    error = fail("The view dimension is not a known dimension.");
  } else if (view.mip_level_count == 0 || view.base_mip_level >= texture->mip_level_count() ||
             view.mip_level_count > texture->mip_level_count() - view.base_mip_level) {
    error = fail("The view's mip levels (base: " + std::to_string(view.base_mip_level) + ", count: " +
                 std::to_string(view.mip_level_count) + ") lie outside the texture's " +
                 std::to_string(texture->mip_level_count()) + ".");
  } else if (view.array_layer_count == 0 || base_layer >= layers || view.array_layer_count > layers - base_layer) {
    error = fail("The view's array layers (base: " + std::to_string(base_layer) + ", count: " +
                 std::to_string(view.array_layer_count) + ") lie outside the texture's " + std::to_string(layers) + ".");
  } else if (single && view.array_layer_count != 1) {
    error = fail("A view of this dimension has exactly one array layer.");
  } else if ((view.dimension == WGPUTextureViewDimension_3D) != (texture->dimension() == WGPUTextureDimension_3D) ||
             (view.dimension == WGPUTextureViewDimension_1D) != (texture->dimension() == WGPUTextureDimension_1D)) {
    error = fail("The view dimension does not suit the texture's dimension.");
  } else if ((view.dimension == WGPUTextureViewDimension_Cube && view.array_layer_count != 6) ||
             (view.dimension == WGPUTextureViewDimension_CubeArray && view.array_layer_count % 6 != 0)) {
    error = fail("A cube view has six layers (a cube array a multiple of six).");
  } else if ((view.aspects = AspectBits(device->GetFormat(view.format), aspect)) == 0) {
    error = fail("The view's aspect is not one of its format's.");
  }
  if (error) return Answer(info, 0, error);
  // The view is built from checked values only, as its constructor gives no error. It is
  // registered under the device's number, so it goes with the device even if the page never
  // releases it.
  auto made = GpuRef<GpuTextureView>::Adopt(new GpuTextureView(texture, view, TextField(context, d, "label")));
  Answer(info, Registry::Get().Add(made.get(), GpuObjectType::TextureView, device_id), nullptr);
}

// gpuSampler(device, {label, filtering, comparison}) -> [id, error]
void CreateSampler(const Info& info) {
  v8::Local<v8::Context> context = Ctx(info);
  uint32_t device_id = 0;
  VulkanDevice* device = DeviceArg(info, &device_id);
  if (!device) return Answer(info, 0, Invalid("The device"));
  v8::Isolate* isolate = info.GetIsolate();
  // The flags go through BooleanValue, so an absent field is false and any truthy value counts as
  // true.
  auto sampler = GpuRef<GpuSampler>::Adopt(new GpuSampler(device, Field(context, info[1], "filtering")->BooleanValue(isolate),
                                                          Field(context, info[1], "comparison")->BooleanValue(isolate),
                                                          TextField(context, info[1], "label")));
  Answer(info, Registry::Get().Add(sampler.get(), GpuObjectType::Sampler, device_id), nullptr);
}

// ---- Shader modules ----

// gpuShaderModule(device, code, label) -> [id, error, [[type, message, lineNum, linePos, offset,
// length]...]] in UTF-16 units; a module the compiler refused still answers its messages.
void CreateModule(const Info& info) {
  v8::Isolate* isolate = info.GetIsolate();
  uint32_t device_id = 0;
  VulkanDevice* device = DeviceArg(info, &device_id);
  if (!device) return Answer(info, 0, Invalid("The device"));
  const std::string code = PageUtf8(isolate, info[1]);
  const std::string label = PageUtf8(isolate, info[2]);
  // WebGPU's C API passes the WGSL source as a struct chained to the descriptor, recognised by its
  // sType. The chain, the code and the label are all locals that must last until
  // CreateShaderModule returns.
  WGPUShaderModuleWGSLDescriptor wgsl{};
  wgsl.chain.sType = WGPUSType_ShaderModuleWGSLDescriptor;
  wgsl.code = code.c_str();
  WGPUShaderModuleDescriptor descriptor{};
  descriptor.nextInChain = &wgsl.chain;
  descriptor.label = label.c_str();
  GpuRef<GpuShaderModule> module;
  // The error is kept rather than returned at once, because a refused module may still carry the
  // compiler's messages, and the page is to get those as well.
  GpuErrorPtr error = CreateShaderModule(*device, descriptor, module);
  std::vector<v8::Local<v8::Value>> messages;
  if (module && module->compilation_messages()) {
    const CompilationMessageList& list = *module->compilation_messages();
    for (size_t i = 0; i < list.messages().size(); ++i) {
      const GpuCompilationMessage& m = list.messages()[i];
      const char* type = m.type == kCompilationMessageError ? "error" : m.type == kCompilationMessageWarning ? "warning" : "info";
      // Texts are held in a list beside the messages, matched by index; a message without one gets
      // an empty text. The reference is bound to a temporary made by the conditional, which C++
      // keeps alive for the rest of the block.
      const std::string& text = i < list.message_texts().size() ? list.message_texts()[i] : std::string();
      v8::Local<v8::Value> fields[] = {PageText(isolate, type), PageText(isolate, text),
                                       v8::Number::New(isolate, static_cast<double>(m.lineNum)),
                                       v8::Number::New(isolate, static_cast<double>(m.utf16LinePos)),
                                       v8::Number::New(isolate, static_cast<double>(m.utf16Offset)),
                                       v8::Number::New(isolate, static_cast<double>(m.utf16Length))};
      messages.push_back(v8::Array::New(isolate, fields, 6));
    }
  }
  // A module that came with an error is not registered. Its id is 0 and the local reference drops
  // it once its messages have been copied into script values.
  const uint32_t id = module && !error ? Registry::Get().Add(module.get(), GpuObjectType::ShaderModule, device_id) : 0;
  v8::Local<v8::Value> items[] = {v8::Integer::NewFromUnsigned(isolate, id), ErrorValue(isolate, error),
                                  v8::Array::New(isolate, messages.data(), messages.size())};
  info.GetReturnValue().Set(v8::Array::New(isolate, items, 3));
}

// ---- Layouts and bind groups ----

// gpuBindGroupLayout(device, label, [{binding, visibility, buffer, sampler, texture, storageTexture}])
void CreateGroupLayout(const Info& info) {
  v8::Local<v8::Context> context = Ctx(info);
  uint32_t device_id = 0;
  VulkanDevice* device = DeviceArg(info, &device_id);
  if (!device) return Answer(info, 0, Invalid("The device"));
  const std::string label = PageUtf8(info.GetIsolate(), info[1]);
  std::vector<WGPUBindGroupLayoutEntry> entries;
  for (v8::Local<v8::Value> item : Items(context, info[2])) {
    // Zeroed, so the kinds of binding the script did not give stay at the undefined type, which is
    // how the core sees that they are not used. Only the members that are objects are filled in
    // below.
    WGPUBindGroupLayoutEntry entry{};
    entry.binding = U32Field(context, item, "binding");
    entry.visibility = U32Field(context, item, "visibility");
    v8::Local<v8::Value> buffer = Field(context, item, "buffer");
    if (buffer->IsObject()) {
      // An object without a type, such as `buffer: {}`, reads as "", which is item 0, the
      // undefined type; the next line turns that into the default, uniform. Without that line the
      // entry would look as if it had no buffer. Sampler, texture and storage texture are treated
      // the same way.
      entry.buffer.type = static_cast<WGPUBufferBindingType>(Pick(TextField(context, buffer, "type"), kBufferBindingTypes, 1));
      if (entry.buffer.type == 0) entry.buffer.type = WGPUBufferBindingType_Uniform;
      entry.buffer.hasDynamicOffset = Field(context, buffer, "hasDynamicOffset")->BooleanValue(info.GetIsolate());
      entry.buffer.minBindingSize = U64Field(context, buffer, "minBindingSize");
    }
    v8::Local<v8::Value> sampler = Field(context, item, "sampler");
    if (sampler->IsObject()) {
      entry.sampler.type = static_cast<WGPUSamplerBindingType>(Pick(TextField(context, sampler, "type"), kSamplerBindingTypes, 1));
      if (entry.sampler.type == 0) entry.sampler.type = WGPUSamplerBindingType_Filtering;
    }
    v8::Local<v8::Value> texture = Field(context, item, "texture");
    if (texture->IsObject()) {
      entry.texture.sampleType = static_cast<WGPUTextureSampleType>(Pick(TextField(context, texture, "sampleType"), kSampleTypes, 1));
      if (entry.texture.sampleType == 0) entry.texture.sampleType = WGPUTextureSampleType_Float;
      // Item 2 is "2d". An absent name matches the "" at 0 and is replaced on the next line, so
      // both ways lead to a 2D view.
      entry.texture.viewDimension = static_cast<WGPUTextureViewDimension>(Pick(TextField(context, texture, "viewDimension"), kViewDimensions, 2));
      if (entry.texture.viewDimension == 0) entry.texture.viewDimension = WGPUTextureViewDimension_2D;
      entry.texture.multisampled = Field(context, texture, "multisampled")->BooleanValue(info.GetIsolate());
    }
    v8::Local<v8::Value> storage = Field(context, item, "storageTexture");
    if (storage->IsObject()) {
      entry.storageTexture.access = static_cast<WGPUStorageTextureAccess>(Pick(TextField(context, storage, "access"), kStorageAccess, 1));
      if (entry.storageTexture.access == 0) entry.storageTexture.access = WGPUStorageTextureAccess_WriteOnly;
      entry.storageTexture.format = static_cast<WGPUTextureFormat>(TextureFormatOf(TextField(context, storage, "format")));
      entry.storageTexture.viewDimension = static_cast<WGPUTextureViewDimension>(Pick(TextField(context, storage, "viewDimension"), kViewDimensions, 2));
      if (entry.storageTexture.viewDimension == 0) entry.storageTexture.viewDimension = WGPUTextureViewDimension_2D;
    }
    entries.push_back(entry);
  }
  // Filled in after the loop, when `entries` no longer grows; a pointer taken earlier would dangle
  // once the vector reallocated.
  WGPUBindGroupLayoutDescriptor descriptor{nullptr, label.c_str(), entries.size(), entries.data()};
  GpuRef<GpuBindGroupLayout> layout;
  if (GpuErrorPtr error = DeviceCreateBindGroupLayout(device, descriptor, false, layout)) return Answer(info, 0, error);
  Answer(info, Registry::Get().Add(layout.get(), GpuObjectType::BindGroupLayout, device_id), nullptr);
}

// gpuPipelineLayout(device, label, [layout ids]) -> [id, error]
void CreateLayout(const Info& info) {
  v8::Local<v8::Context> context = Ctx(info);
  uint32_t device_id = 0;
  VulkanDevice* device = DeviceArg(info, &device_id);
  if (!device) return Answer(info, 0, Invalid("The device"));
  const std::string label = PageUtf8(info.GetIsolate(), info[1]);
  std::vector<WGPUBindGroupLayout> groups;
  // The order of the ids is the order of the bind groups: the layout at position 2 describes group
  // 2. One id that is not live refuses the whole pipeline layout.
  for (v8::Local<v8::Value> item : Items(context, info[2])) {
    auto* layout = Object<GpuBindGroupLayout>(context, item, GpuObjectType::BindGroupLayout);
    if (!layout) return Answer(info, 0, Invalid("A bind group layout"));
    // The core's objects are passed through the C API's opaque handle types, which are the same
    // pointers under another type. No reference is added by the cast.
    groups.push_back(reinterpret_cast<WGPUBindGroupLayout>(layout));
  }
  WGPUPipelineLayoutDescriptor descriptor{nullptr, label.c_str(), groups.size(), groups.data()};
  GpuRef<GpuPipelineLayout> layout;
  if (GpuErrorPtr error = CreatePipelineLayout(device, descriptor, layout)) return Answer(info, 0, error);
  Answer(info, Registry::Get().Add(layout.get(), GpuObjectType::PipelineLayout, device_id), nullptr);
}

// gpuBindGroup(device, label, layout, [{binding, buffer, offset, size, sampler, view}]) -> [id, error]
void CreateGroup(const Info& info) {
  v8::Local<v8::Context> context = Ctx(info);
  uint32_t device_id = 0;
  VulkanDevice* device = DeviceArg(info, &device_id);
  if (!device) return Answer(info, 0, Invalid("The device"));
  const std::string label = PageUtf8(info.GetIsolate(), info[1]);
  auto* layout = Object<GpuBindGroupLayout>(context, info[2], GpuObjectType::BindGroupLayout);
  if (!layout) return Answer(info, 0, Invalid("The bind group layout"));
  std::vector<WGPUBindGroupEntry> entries;
  for (v8::Local<v8::Value> item : Items(context, info[3])) {
    WGPUBindGroupEntry entry{};
    entry.binding = U32Field(context, item, "binding");
    // Stands for the rest of the buffer from the offset. It is set for every entry, also for
    // samplers and views, and replaced when a buffer entry gives a size.
    entry.size = WGPU_WHOLE_SIZE;
    // An id is a number, so "absent" is tested as undefined. An id that is given but not live is
    // an error, while an absent one leaves that member null.
    if (v8::Local<v8::Value> id = Field(context, item, "buffer"); !id->IsUndefined()) {
      auto* buffer = Object<GpuBuffer>(context, id, GpuObjectType::Buffer);
      if (!buffer) return Answer(info, 0, Invalid("A bound buffer"));
      entry.buffer = reinterpret_cast<WGPUBuffer>(buffer);
      entry.offset = U64Field(context, item, "offset");
      entry.size = U64Field(context, item, "size", WGPU_WHOLE_SIZE);
    }
    if (v8::Local<v8::Value> id = Field(context, item, "sampler"); !id->IsUndefined()) {
      auto* sampler = Object<GpuSampler>(context, id, GpuObjectType::Sampler);
      if (!sampler) return Answer(info, 0, Invalid("A bound sampler"));
      entry.sampler = reinterpret_cast<WGPUSampler>(sampler);
    }
    if (v8::Local<v8::Value> id = Field(context, item, "view"); !id->IsUndefined()) {
      auto* view = Object<GpuTextureView>(context, id, GpuObjectType::TextureView);
      if (!view) return Answer(info, 0, Invalid("A bound texture view"));
      entry.textureView = reinterpret_cast<WGPUTextureView>(view);
    }
    // No check is made here that the entry has exactly one resource or suits the layout: what the
    // script gave is passed on, and DeviceCreateBindGroup's error is what the page is told.
    entries.push_back(entry);
  }
  WGPUBindGroupDescriptor descriptor{nullptr, label.c_str(), reinterpret_cast<WGPUBindGroupLayout>(layout),
                                     entries.size(), entries.data()};
  GpuRef<GpuBindGroup> group;
  if (GpuErrorPtr error = DeviceCreateBindGroup(device, descriptor, GpuUsageValidationMode::Default, group)) return Answer(info, 0, error);
  Answer(info, Registry::Get().Add(group.get(), GpuObjectType::BindGroup, device_id), nullptr);
}

// ---- Pipelines ----

// A stage's module, entry point and constants, kept alive while the descriptor is read.
struct StageText {
  // An empty text means the page named no entry point; the pipeline natives then pass a null
  // pointer instead of an empty name.
  std::string entry;
  // Owns the characters that the `key` pointers in `constants` refer to, so it must not change
  // once those are filled in. The whole struct lives in the calling native's frame until the
  // pipeline is made.
  std::vector<std::string> keys;
  std::vector<WGPUConstantEntry> constants;
};
// Fills `text` in place, because the descriptor will point into it, and answers the stage's
// module, or null when its id is not live. Callers test for null before they use either.
GpuShaderModule* ReadStage(v8::Local<v8::Context> context, v8::Local<v8::Value> stage, StageText& text) {
  text.entry = TextField(context, stage, "entryPoint");
  v8::Local<v8::Value> constants = Field(context, stage, "constants");
  if (constants->IsObject()) {
    v8::Local<v8::Array> names;
    if (constants.As<v8::Object>()->GetOwnPropertyNames(context).ToLocal(&names)) {
      // All keys are gathered before any pointer to them is taken. With both steps in one loop,
      // growing `keys` could move its strings, and a short string's characters move with it,
      // leaving earlier constants pointing at freed memory.
      for (uint32_t i = 0; i < names->Length(); ++i) {
        v8::Local<v8::Value> name;
        if (!names->Get(context, i).ToLocal(&name)) continue;
        text.keys.push_back(PageUtf8(context->GetIsolate(), name));
      }
      // A constant that is not a finite number is handed on as NaN, not as 0, so it is not
      // mistaken for a value the page chose.
      for (const std::string& key : text.keys)
        text.constants.push_back({nullptr, key.c_str(), NumberField(context, constants, key.c_str(), NAN)});
    }
  }
  return Object<GpuShaderModule>(context, Field(context, stage, "module"), GpuObjectType::ShaderModule);
}

// gpuComputePipeline(device, {label, layout (0: automatic), compute: {module, entryPoint, constants}})
void CreateComputePipelineNative(const Info& info) {
  v8::Local<v8::Context> context = Ctx(info);
  uint32_t device_id = 0;
  VulkanDevice* device = DeviceArg(info, &device_id);
  if (!device) return Answer(info, 0, Invalid("The device"));
  v8::Local<v8::Value> d = info[1];
  const std::string label = TextField(context, d, "label");
  StageText stage;
  GpuShaderModule* module = ReadStage(context, Field(context, d, "compute"), stage);
  if (!module) return Answer(info, 0, Invalid("The compute stage's shader module"));
  WGPUComputePipelineDescriptor descriptor{};
  descriptor.label = label.c_str();
  const uint32_t layout_id = U32Field(context, d, "layout");
  // 0 leaves descriptor.layout null, which asks the core to derive the layout from the shader. The
  // registry gives out no 0, so it cannot be confused with a real layout's id.
  if (layout_id) {
    auto* layout = Registry::Get().Find<GpuPipelineLayout>(layout_id, GpuObjectType::PipelineLayout);
    if (!layout) return Answer(info, 0, Invalid("The pipeline layout"));
    descriptor.layout = reinterpret_cast<WGPUPipelineLayout>(layout);
  }
  descriptor.compute.module = ToApi(module);
  // The null pointer tells the core that no entry point was named, which is not the same as naming
  // one "".
  descriptor.compute.entryPoint = stage.entry.empty() ? nullptr : stage.entry.c_str();
  descriptor.compute.constantCount = stage.constants.size();
  descriptor.compute.constants = stage.constants.data();
  GpuRef<GpuComputePipeline> pipeline;
  if (GpuErrorPtr error = DeviceCreateComputePipeline(device, descriptor, pipeline)) return Answer(info, 0, error);
  Answer(info, Registry::Get().Add(pipeline.get(), GpuObjectType::ComputePipeline, device_id), nullptr);
}

WGPUBlendComponent ReadBlendComponent(v8::Local<v8::Context> context, v8::Local<v8::Value> value) {
  // The default adds the source times one to the target times zero, so the new colour replaces the
  // old. Inside a given object, a missing member falls back to the same values: item 0 "add", item
  // 1 "one" and item 0 "zero".
  WGPUBlendComponent out{WGPUBlendOperation_Add, WGPUBlendFactor_One, WGPUBlendFactor_Zero};
  if (!value->IsObject()) return out;
  out.operation = static_cast<WGPUBlendOperation>(Pick(TextField(context, value, "operation"), kBlendOps, 0));
  out.srcFactor = static_cast<WGPUBlendFactor>(Pick(TextField(context, value, "srcFactor"), kBlendFactors, 1));
  out.dstFactor = static_cast<WGPUBlendFactor>(Pick(TextField(context, value, "dstFactor"), kBlendFactors, 0));
  return out;
}
WGPUStencilFaceState ReadStencilFace(v8::Local<v8::Context> context, v8::Local<v8::Value> value) {
  // A face that is not described always passes and keeps the stored value, so it leaves the
  // stencil buffer unchanged.
  WGPUStencilFaceState out{WGPUCompareFunction_Always, WGPUStencilOperation_Keep, WGPUStencilOperation_Keep,
                           WGPUStencilOperation_Keep};
  if (!value->IsObject()) return out;
  out.compare = static_cast<WGPUCompareFunction>(Pick(TextField(context, value, "compare"), kCompares, 8));
  out.failOp = static_cast<WGPUStencilOperation>(Pick(TextField(context, value, "failOp"), kStencilOps, 0));
  out.depthFailOp = static_cast<WGPUStencilOperation>(Pick(TextField(context, value, "depthFailOp"), kStencilOps, 0));
  out.passOp = static_cast<WGPUStencilOperation>(Pick(TextField(context, value, "passOp"), kStencilOps, 0));
  return out;
}

// gpuRenderPipeline(device, {label, layout, vertex: {module, entryPoint, constants, buffers}, primitive,
// depthStencil, multisample, fragment: {module, entryPoint, constants, targets}}) -> [id, error]
void CreateRenderPipelineNative(const Info& info) {
  v8::Isolate* isolate = info.GetIsolate();
  v8::Local<v8::Context> context = Ctx(info);
  uint32_t device_id = 0;
  VulkanDevice* device = DeviceArg(info, &device_id);
  if (!device) return Answer(info, 0, Invalid("The device"));
  v8::Local<v8::Value> d = info[1];
  const std::string label = TextField(context, d, "label");
  WGPURenderPipelineDescriptor descriptor{};
  descriptor.label = label.c_str();
  const uint32_t layout_id = U32Field(context, d, "layout");
  if (layout_id) {
    auto* layout = Registry::Get().Find<GpuPipelineLayout>(layout_id, GpuObjectType::PipelineLayout);
    if (!layout) return Answer(info, 0, Invalid("The pipeline layout"));
    descriptor.layout = reinterpret_cast<WGPUPipelineLayout>(layout);
  }
  v8::Local<v8::Value> vertex = Field(context, d, "vertex");
  StageText vertex_text;
  GpuShaderModule* vertex_module = ReadStage(context, vertex, vertex_text);
  if (!vertex_module) return Answer(info, 0, Invalid("The vertex stage's shader module"));
  // One list for each vertex buffer, at the same index as in `buffers`. The layouts point into
  // these lists, so they must stay in place until the pipeline has been made.
  std::vector<std::vector<WGPUVertexAttribute>> attributes;
  std::vector<WGPUVertexBufferLayout> buffers;
  for (v8::Local<v8::Value> item : Items(context, Field(context, vertex, "buffers"))) {
    std::vector<WGPUVertexAttribute> list;
    if (item->IsObject()) {
      for (v8::Local<v8::Value> a : Items(context, Field(context, item, "attributes")))
        list.push_back({static_cast<WGPUVertexFormat>(VertexFormatOf(TextField(context, a, "format"))),
                        U64Field(context, a, "offset"), U32Field(context, a, "shaderLocation")});
    }
    attributes.push_back(std::move(list));
    WGPUVertexBufferLayout layout{};
    layout.arrayStride = U64Field(context, item, "arrayStride");
    // A null slot is kept as a buffer that is not used. Dropping it would shift the slots after
    // it, and the page's setVertexBuffer numbers would then meet the wrong layouts.
    layout.stepMode = item->IsObject() ? static_cast<WGPUVertexStepMode>(Pick(TextField(context, item, "stepMode"), kStepModes, 0))
                                       : WGPUVertexStepMode_VertexBufferNotUsed;
    buffers.push_back(layout);
  }
  // Joins each layout to its attribute list once both vectors are complete. A slot that is not
  // used has an empty list and so a count of 0.
  for (size_t i = 0; i < buffers.size(); ++i) {
    buffers[i].attributeCount = attributes[i].size();
    buffers[i].attributes = attributes[i].data();
  }
  descriptor.vertex.module = ToApi(vertex_module);
  descriptor.vertex.entryPoint = vertex_text.entry.empty() ? nullptr : vertex_text.entry.c_str();
  descriptor.vertex.constantCount = vertex_text.constants.size();
  descriptor.vertex.constants = vertex_text.constants.data();
  descriptor.vertex.bufferCount = buffers.size();
  descriptor.vertex.buffers = buffers.data();

  v8::Local<v8::Value> primitive = Field(context, d, "primitive");
  // Item 3 is "triangle-list", the default. The fields after it fall back to item 0: no strip
  // index format, counter-clockwise front faces and no culling.
  descriptor.primitive.topology = static_cast<WGPUPrimitiveTopology>(Pick(TextField(context, primitive, "topology"), kTopologies, 3));
  descriptor.primitive.stripIndexFormat = static_cast<WGPUIndexFormat>(Pick(TextField(context, primitive, "stripIndexFormat"), kIndexFormats, 0));
  descriptor.primitive.frontFace = static_cast<WGPUFrontFace>(Pick(TextField(context, primitive, "frontFace"), kFrontFaces, 0));
  descriptor.primitive.cullMode = static_cast<WGPUCullMode>(Pick(TextField(context, primitive, "cullMode"), kCullModes, 0));
  // Declared outside the `if` because the descriptor keeps a pointer to it: inside, it would be
  // gone before the pipeline is made. `depth`, `depth_write` and `fragment` stand at this level
  // for the same reason.
  WGPUPrimitiveDepthClipControl clip{};
  if (Field(context, primitive, "unclippedDepth")->BooleanValue(isolate)) {
    clip.chain.sType = WGPUSType_PrimitiveDepthClipControl;
    clip.unclippedDepth = 1;
    descriptor.primitive.nextInChain = &clip.chain;
  }

  WGPUDepthStencilState depth{};
  WGPUDepthStencilStateDepthWriteDefined depth_write{};
  v8::Local<v8::Value> depth_value = Field(context, d, "depthStencil");
  if (depth_value->IsObject()) {
    depth.format = static_cast<WGPUTextureFormat>(TextureFormatOf(TextField(context, depth_value, "format")));
    v8::Local<v8::Value> write = Field(context, depth_value, "depthWriteEnabled");
    depth.depthWriteEnabled = write->BooleanValue(isolate);
    depth_write.chain.sType = WGPUSType_DepthStencilStateDepthWriteDefined;
    // The base struct's flag cannot tell "not given" from false. This chained struct carries the
    // difference, so the core can refuse a missing depthWriteEnabled where the format needs one.
    depth_write.depthWriteDefined = !write->IsUndefined();
    depth.nextInChain = &depth_write.chain;
    // Absent stays undefined instead of becoming "always", so that the core can judge whether the
    // comparison was needed.
    depth.depthCompare = static_cast<WGPUCompareFunction>(Pick(TextField(context, depth_value, "depthCompare"), kCompares, 0));
    depth.stencilFront = ReadStencilFace(context, Field(context, depth_value, "stencilFront"));
    depth.stencilBack = ReadStencilFace(context, Field(context, depth_value, "stencilBack"));
    depth.stencilReadMask = U32Field(context, depth_value, "stencilReadMask", 0xFFFFFFFF);
    depth.stencilWriteMask = U32Field(context, depth_value, "stencilWriteMask", 0xFFFFFFFF);
    depth.depthBias = static_cast<int32_t>(NumberField(context, depth_value, "depthBias"));
    depth.depthBiasSlopeScale = static_cast<float>(NumberField(context, depth_value, "depthBiasSlopeScale"));
    depth.depthBiasClamp = static_cast<float>(NumberField(context, depth_value, "depthBiasClamp"));
    descriptor.depthStencil = &depth;
  }
  v8::Local<v8::Value> multisample = Field(context, d, "multisample");
  // One sample and a mask of all bits when the page gives no multisample state, as Field on an
  // undefined parent answers undefined and the fallbacks apply.
  descriptor.multisample = {nullptr, U32Field(context, multisample, "count", 1), U32Field(context, multisample, "mask", 0xFFFFFFFF),
                            Field(context, multisample, "alphaToCoverageEnabled")->BooleanValue(isolate)};

  v8::Local<v8::Value> fragment_value = Field(context, d, "fragment");
  StageText fragment_text;
  WGPUFragmentState fragment{};
  std::vector<WGPUColorTargetState> targets;
  std::vector<WGPUBlendState> blends;
  if (fragment_value->IsObject()) {
    GpuShaderModule* fragment_module = ReadStage(context, fragment_value, fragment_text);
    if (!fragment_module) return Answer(info, 0, Invalid("The fragment stage's shader module"));
    std::vector<v8::Local<v8::Value>> items = Items(context, Field(context, fragment_value, "targets"));
    // Sized once, before the loop, since each target keeps a pointer to its own element. Growing
    // the vector target by target would move the elements and break the pointers already taken.
    blends.resize(items.size());
    for (size_t i = 0; i < items.size(); ++i) {
      // A null target keeps its place as a zeroed entry, with the undefined format and no channels
      // written, so the targets after it keep their locations.
      WGPUColorTargetState target{};
      if (items[i]->IsObject()) {
        target.format = static_cast<WGPUTextureFormat>(TextureFormatOf(TextField(context, items[i], "format")));
        target.writeMask = U32Field(context, items[i], "writeMask", WGPUColorWriteMask_All);
        v8::Local<v8::Value> blend = Field(context, items[i], "blend");
        if (blend->IsObject()) {
          blends[i] = {ReadBlendComponent(context, Field(context, blend, "color")),
                       ReadBlendComponent(context, Field(context, blend, "alpha"))};
          target.blend = &blends[i];
        }
      }
      targets.push_back(target);
    }
    fragment.module = ToApi(fragment_module);
    fragment.entryPoint = fragment_text.entry.empty() ? nullptr : fragment_text.entry.c_str();
    fragment.constantCount = fragment_text.constants.size();
    fragment.constants = fragment_text.constants.data();
    fragment.targetCount = targets.size();
    fragment.targets = targets.data();
    // Set only when the page gave a fragment stage. Without one the pointer stays null and the
    // pipeline has no colour output, as for a pass that draws depth alone.
    descriptor.fragment = &fragment;
  }
  GpuRef<GpuRenderPipeline> pipeline;
  if (GpuErrorPtr error = DeviceCreateRenderPipeline(device, descriptor, pipeline)) return Answer(info, 0, error);
  Answer(info, Registry::Get().Add(pipeline.get(), GpuObjectType::RenderPipeline, device_id), nullptr);
}

// gpuPipelineGroupLayout(device, pipeline, index) -> [id, error]
void PipelineGroupLayout(const Info& info) {
  v8::Local<v8::Context> context = Ctx(info);
  uint32_t device_id = 0;
  VulkanDevice* device = DeviceArg(info, &device_id);
  const uint32_t id = IdOf(context, info[1]);
  // The web's getBindGroupLayout exists on both kinds of pipeline. Find answers null for the wrong
  // type, so the id is tried as a compute pipeline and then as a render pipeline, and their common
  // base has the layout.
  GpuPipelineBase* pipeline = Registry::Get().Find<GpuComputePipeline>(id, GpuObjectType::ComputePipeline);
  if (!pipeline) pipeline = Registry::Get().Find<GpuRenderPipeline>(id, GpuObjectType::RenderPipeline);
  if (!device || !pipeline) return Answer(info, 0, Invalid("The pipeline"));
  const uint32_t index = static_cast<uint32_t>(U64(context, info[2]));
  const auto& groups = pipeline->layout()->groups();
  // The index is tested against the size before the element is read. The last test catches a gap:
  // a group the layout has a place for but does not use.
  if (index >= device->limits().maxBindGroups || index >= groups.size() || !groups[index])
    return Answer(info, 0, GPU_ERROR(GpuErrorKind::Validation,
                                     "Bind group layout index (" + std::to_string(index) + ") exceeds the layout's groups.",
                                     kCheckPageObject));
  // The layout may already be registered, or belong to the pipeline alone. Either way this call
  // gives it one more number with its own reference, so releasing that number takes nothing from
  // the pipeline.
  Answer(info, Registry::Get().Add(groups[index].get(), GpuObjectType::BindGroupLayout, device_id), nullptr);
}

// ---- Command encoding ----

GpuErrorPtr CopyError(std::string text) { return GPU_ERROR(GpuErrorKind::Validation, std::move(text), kCheckPageCopy); }

// What the replay functions share while one recording is read. The pointers are borrowed: Encode
// holds the encoder in a GpuRef throughout, and WriteTexture passes a null encoder, since it uses
// the struct only to read the copy's texture side.
struct Replay {
  v8::Local<v8::Context> context;
  VulkanDevice* device;
  GpuCommandEncoder* encoder;
};

GpuErrorPtr ReadBufferCopy(Replay& r, v8::Local<v8::Value> value, BufferCopyRecord& out) {
  auto* buffer = Object<GpuBuffer>(r.context, Field(r.context, value, "buffer"), GpuObjectType::Buffer);
  if (!buffer) return Invalid("The copy's buffer");
  out.buffer = GpuRef<GpuBuffer>(buffer);
  out.offset = U64Field(r.context, value, "offset");
  // All bits set means "not given" for both fields, which CheckLinearLayout looks for and replaces
  // by a computed value. 0 would not do as the mark, because a page may really pass it.
  out.bytes_per_row = U32Field(r.context, value, "bytesPerRow", 0xFFFFFFFF);
  out.rows_per_image = U32Field(r.context, value, "rowsPerImage", 0xFFFFFFFF);
  return nullptr;
}
// Reads the side of a copy without judging it. The level, the box and an aspect that came out as 0
// are for CheckTextureSide, which must run before the record is used.
GpuErrorPtr ReadTextureCopy(Replay& r, v8::Local<v8::Value> value, TextureCopyRecord& out) {
  auto* texture = Object<GpuTexture>(r.context, Field(r.context, value, "texture"), GpuObjectType::Texture);
  if (!texture) return Invalid("The copy's texture");
  out.texture = GpuRef<GpuTexture>(texture);
  out.mip_level = U32Field(r.context, value, "mipLevel");
  std::vector<v8::Local<v8::Value>> origin = Items(r.context, Field(r.context, value, "origin"));
  out.origin = {origin.size() > 0 ? static_cast<uint32_t>(U64(r.context, origin[0])) : 0,
                origin.size() > 1 ? static_cast<uint32_t>(U64(r.context, origin[1])) : 0,
                origin.size() > 2 ? static_cast<uint32_t>(U64(r.context, origin[2])) : 0};
  out.aspects = AspectBits(texture->format(), Pick(TextField(r.context, value, "aspect"), kAspects, 0));
  return nullptr;
}
// Like a texture's size: a missing width is 0, which makes the copy empty, and a missing height or
// depth is 1.
WGPUExtent3D ReadExtent(v8::Local<v8::Context> context, v8::Local<v8::Value> value) {
  std::vector<v8::Local<v8::Value>> items = Items(context, value);
  return {items.size() > 0 ? static_cast<uint32_t>(U64(context, items[0])) : 0,
          items.size() > 1 ? static_cast<uint32_t>(U64(context, items[1])) : 1,
          items.size() > 2 ? static_cast<uint32_t>(U64(context, items[2])) : 1};
}

// The texture side of a copy: usage, level, aspect and the copy box inside the level.
GpuErrorPtr CheckTextureSide(const TextureCopyRecord& t, const WGPUExtent3D& size, uint32_t usage, const char* role) {
  const GpuTexture& texture = *t.texture;
  std::string name;
  texture.FormatForMessage(name);
  // `usage` is a single bit, CopySrc or CopyDst; the message knows only these two names.
  if (!(texture.usage() & usage))
    return CopyError(name + " was not created with the usage " + (usage == WGPUTextureUsage_CopySrc ? "CopySrc" : "CopyDst") +
                     " its use as the copy's " + role + " needs.");
  if (texture.sample_count() != 1) return CopyError(name + " is multisampled and cannot be copied.");
  if (t.mip_level >= texture.mip_level_count()) return CopyError("The copy's mip level lies outside " + name + ".");
  const GpuFormatRecord& format = texture.format();
  if (t.aspects == 0 || (format.aspects != t.aspects && (format.aspects & (kGpuAspectDepth | kGpuAspectStencil)) &&
                         __builtin_popcount(t.aspects) != 1))
    return CopyError("The copy's aspect does not select exactly one aspect of " + name + ".");
  // A level's sides are halved and rounded down, but stay at least 1: a width of 100 is 12 at
  // level 3, and a height of 4 there is 1, not 0. Depth shrinks like this in a 3D texture only;
  // array layers are the same at each level.
  const uint32_t width = std::max(1u, texture.width() >> t.mip_level);
  const uint32_t height = texture.dimension() == WGPUTextureDimension_1D ? 1 : std::max(1u, texture.height() >> t.mip_level);
  const uint32_t depth = texture.dimension() == WGPUTextureDimension_3D ? std::max(1u, texture.depth_or_array_layers() >> t.mip_level)
                                                                        : texture.depth_or_array_layers();
  // The sums are made in 64 bits. In 32 bits an origin of 4294967295 with a width of 2 would wrap
  // to 1 and pass as inside the texture.
  if (uint64_t{t.origin.x} + size.width > width || uint64_t{t.origin.y} + size.height > height ||
      uint64_t{t.origin.z} + size.depthOrArrayLayers > depth)
    return CopyError("The copy box (origin " + std::to_string(t.origin.x) + ", " + std::to_string(t.origin.y) + ", " +
                     std::to_string(t.origin.z) + "; size " + std::to_string(size.width) + " x " +
                     std::to_string(size.height) + " x " + std::to_string(size.depthOrArrayLayers) +
                     ") lies outside " + name + "'s mip level " + std::to_string(t.mip_level) + ".");
  return nullptr;
}

// The bytes a linear layout needs: the web's rule (the last row of the last image is only as long
// as its texels); `bytes_per_row` must be given when there is more than one row.
GpuErrorPtr CheckLinearLayout(const GpuTexture& texture, uint8_t aspects, const WGPUExtent3D& size, uint64_t offset,
                              uint32_t& bytes_per_row, uint32_t& rows_per_image, uint64_t available, bool aligned) {
  // `bytes_per_row` and `rows_per_image` are read and also written: a value that was not given is
  // replaced by the computed one. The callers pass the same variables on to the copy, so this
  // check has to run before the copy is recorded or written.
  const GpuAspectInfo& aspect = texture.format().GetAspectInfo(aspects);
  // A record without a byte size falls back to 4, which also keeps the remainder taken by `block`
  // below from dividing by zero.
  const uint32_t block = aspect.blockByteSize ? aspect.blockByteSize : 4;
  const uint64_t row_bytes = uint64_t{size.width} * block;
  // Not given: allowed only for a single row, where the stride is never used to reach a second
  // one, and then set to the row's own length. The min keeps the result from becoming the "not
  // given" mark itself.
  if (bytes_per_row == 0xFFFFFFFF) {
    if (size.height > 1 || size.depthOrArrayLayers > 1) return CopyError("bytesPerRow is needed when the copy has more than one row.");
    bytes_per_row = static_cast<uint32_t>(std::min<uint64_t>(row_bytes, 0xFFFFFFFE));
  } else if (aligned && bytes_per_row % 256 != 0) {
    return CopyError("bytesPerRow (" + std::to_string(bytes_per_row) + ") is not a multiple of 256.");
  } else if (bytes_per_row < row_bytes && size.height * size.depthOrArrayLayers > 0) {
    return CopyError("bytesPerRow (" + std::to_string(bytes_per_row) + ") is less than the copy's row of " +
                     std::to_string(row_bytes) + " bytes.");
  }
  // Without a value, one image is as high as the copy. More than one image needs the value from
  // the page, as the distance to the next image depends on it.
  if (rows_per_image == 0xFFFFFFFF) {
    if (size.depthOrArrayLayers > 1) return CopyError("rowsPerImage is needed when the copy has more than one image.");
    rows_per_image = size.height;
  } else if (rows_per_image < size.height) {
    return CopyError("rowsPerImage (" + std::to_string(rows_per_image) + ") is less than the copy's height.");
  }
  // A box 10 wide, 8 high and 2 deep of 4-byte texels, with 256 bytes per row and 8 rows per
  // image, needs 256 * 8 for the first image, 256 * 7 for the second's leading rows and 40 for its
  // last row: 3880 bytes. An empty box needs none.
  uint64_t needed = 0;
  if (size.width && size.height && size.depthOrArrayLayers)
    needed = uint64_t{bytes_per_row} * rows_per_image * (size.depthOrArrayLayers - 1) +
             uint64_t{bytes_per_row} * (size.height - 1) + row_bytes;
  if (aligned && offset % block != 0) return CopyError("The copy's buffer offset is not a multiple of the texel block size.");
  // The offset is tested first, so `available - offset` cannot wrap; this also refuses an empty
  // copy that starts beyond the end.
  if (offset > available || needed > available - offset)
    return CopyError("The copy needs " + std::to_string(needed) + " bytes from offset " + std::to_string(offset) +
                     " but " + std::to_string(available) + " are there.");
  return nullptr;
}

// Passes when the buffer has the bit asked for. `usage` is CopySrc or CopyDst, the two that the
// message can name.
GpuErrorPtr CheckBufferUsage(const GpuBuffer& buffer, uint32_t usage, const char* role) {
  if (buffer.usage() & usage) return nullptr;
  return CopyError(Describe(buffer) + " was not created with the usage " +
                   (usage == WGPUBufferUsage_CopySrc ? "CopySrc" : "CopyDst") + " its use as the copy's " + role + " needs.");
}

// Serves both kinds of pass: one of `compute` and `render` is set and the other is null, and the
// commands of one kind test for theirs. An error is returned only for an id that is not live; what
// the pass itself finds wrong stays with the core's encoder and appears when it finishes.
GpuErrorPtr ReplayPassCommands(Replay& r, GpuComputePassEncoder* compute, GpuRenderPassEncoder* render,
                               v8::Local<v8::Value> list) {
  v8::Isolate* isolate = r.context->GetIsolate();
  for (v8::Local<v8::Value> item : Items(r.context, list)) {
    std::vector<v8::Local<v8::Value>> c = Items(r.context, item);
    if (c.empty()) continue;
    const std::string op = PageUtf8(isolate, c[0]);
    // The three readers take argument `i` of the command, or the fallback where the script
    // recorded fewer. Item 0 is the command's name, so arguments count from 1.
    auto n = [&](size_t i, double fallback = 0) { return i < c.size() ? Number(r.context, c[i], fallback) : fallback; };
    auto u32 = [&](size_t i, uint32_t fallback = 0) {
      return static_cast<uint32_t>(std::clamp(n(i, fallback), 0.0, 4294967295.0));
    };
    auto u64 = [&](size_t i, uint64_t fallback = 0) { return i < c.size() ? U64(r.context, c[i], fallback) : fallback; };
    if (op == "pipeline") {
      if (compute) {
        auto* pipeline = Object<GpuComputePipeline>(r.context, c[1], GpuObjectType::ComputePipeline);
        if (!pipeline) return Invalid("The compute pipeline");
        compute->SetPipeline(pipeline);
      } else {
        auto* pipeline = Object<GpuRenderPipeline>(r.context, c[1], GpuObjectType::RenderPipeline);
        if (!pipeline) return Invalid("The render pipeline");
        render->SetPipeline(pipeline);
      }
    } else if (op == "group") {
      GpuBindGroup* group = nullptr;
      // A null group is a valid command that empties the slot, so it goes on as a null pointer. An
      // id that finds nothing is an error instead.
      if (!c[2]->IsNull()) {
        group = Object<GpuBindGroup>(r.context, c[2], GpuObjectType::BindGroup);
        if (!group) return Invalid("The bind group");
      }
      std::vector<uint32_t> offsets;
      for (v8::Local<v8::Value> o : Items(r.context, c.size() > 3 ? c[3] : v8::Undefined(isolate).As<v8::Value>()))
        offsets.push_back(static_cast<uint32_t>(U64(r.context, o)));
      if (compute) compute->SetBindGroup(u32(1), group, static_cast<uint32_t>(offsets.size()), offsets.data());
      else render->SetBindGroup(u32(1), group, static_cast<uint32_t>(offsets.size()), offsets.data());
    } else if (op == "dispatch" && compute) {
      // The counts for y and z default to 1, so a dispatch recorded with x alone runs x
      // workgroups.
      DispatchGpuWorkgroups(*compute, u32(1), u32(2, 1), u32(3, 1));
    } else if (op == "vertex" && render) {
      GpuBuffer* buffer = nullptr;
      if (!c[2]->IsNull()) {
        buffer = Object<GpuBuffer>(r.context, c[2], GpuObjectType::Buffer);
        if (!buffer) return Invalid("The vertex buffer");
      }
      // As with groups, a null buffer empties the slot. A size that was not recorded means the
      // rest of the buffer from the offset.
      render->SetVertexBuffer(u32(1), buffer, u64(3), u64(4, WGPU_WHOLE_SIZE));
    } else if (op == "index" && render) {
      auto* buffer = Object<GpuBuffer>(r.context, c[1], GpuObjectType::Buffer);
      if (!buffer) return Invalid("The index buffer");
      render->SetIndexBuffer(buffer, static_cast<WGPUIndexFormat>(Pick(PageUtf8(isolate, c[2]), kIndexFormats, 0)), u64(3),
                             u64(4, WGPU_WHOLE_SIZE));
    } else if (op == "draw" && render) {
      render->Draw(u32(1), u32(2, 1), u32(3), u32(4));
    } else if (op == "drawIndexed" && render) {
      // Argument 4, the base vertex, may be negative. It is read through `n` and cast to a signed
      // number, because u32 would clamp -3 to 0.
      render->DrawIndexed(u32(1), u32(2, 1), u32(3), static_cast<int32_t>(n(4)), u32(5));
    } else if ((op == "drawIndirect" || op == "drawIndexedIndirect") && render) {
      auto* buffer = Object<GpuBuffer>(r.context, c[1], GpuObjectType::Buffer);
      if (!buffer) return Invalid("The indirect buffer");
      if (op == "drawIndirect") render->DrawIndirect(buffer, u64(2));
      else render->DrawIndexedIndirect(buffer, u64(2));
    } else if (op == "viewport" && render) {
      render->SetViewport(static_cast<float>(n(1)), static_cast<float>(n(2)), static_cast<float>(n(3)),
                          static_cast<float>(n(4)), static_cast<float>(n(5)), static_cast<float>(n(6)));
    } else if (op == "scissor" && render) {
      render->SetScissorRect(u32(1), u32(2), u32(3), u32(4));
    } else if (op == "blend" && render) {
      render->SetBlendConstant({n(1), n(2), n(3), n(4)});
    } else if (op == "stencil" && render) {
      render->SetStencilReference(u32(1));
    } else if (op == "pushDebug" && render) {
      const std::string label = PageUtf8(isolate, c[1]);
      render->PushDebugGroup(label.c_str());
    } else if (op == "popDebug" && render) {
      render->PopDebugGroup();
    }
  }
  return nullptr;
}

// Builds the pass's descriptor from the script's object, replays the commands into the pass and
// closes it. The label, the colour list and the depth attachment are locals that the descriptor
// points into, so they are complete before the pass begins and stay until it has ended.
GpuErrorPtr ReplayRenderPass(Replay& r, v8::Local<v8::Value> d, v8::Local<v8::Value> list) {
  v8::Isolate* isolate = r.context->GetIsolate();
  const std::string label = TextField(r.context, d, "label");
  std::vector<WGPURenderPassColorAttachment> colors;
  for (v8::Local<v8::Value> item : Items(r.context, Field(r.context, d, "colorAttachments"))) {
    // A null attachment is kept as an entry without a view, so those after it keep the index the
    // fragment shader writes to.
    WGPURenderPassColorAttachment color{};
    color.depthSlice = 0;  // what the core reads as none for views that are not 3D
    if (item->IsObject()) {
      auto* view = Object<GpuTextureView>(r.context, Field(r.context, item, "view"), GpuObjectType::TextureView);
      if (!view) return Invalid("A colour attachment's view");
      color.view = reinterpret_cast<WGPUTextureView>(view);
      if (v8::Local<v8::Value> resolve = Field(r.context, item, "resolveTarget"); !resolve->IsUndefined()) {
        auto* target = Object<GpuTextureView>(r.context, resolve, GpuObjectType::TextureView);
        if (!target) return Invalid("A colour attachment's resolve target");
        color.resolveTarget = reinterpret_cast<WGPUTextureView>(target);
      }
      if (v8::Local<v8::Value> slice = Field(r.context, item, "depthSlice"); !slice->IsUndefined())
        color.depthSlice = static_cast<uint32_t>(U64(r.context, slice));
      // A missing or unknown operation stays undefined. No default is chosen, so it is for the
      // core to refuse it when the pass begins.
      color.loadOp = static_cast<WGPULoadOp>(Pick(TextField(r.context, item, "loadOp"), kLoadOps, 0));
      color.storeOp = static_cast<WGPUStoreOp>(Pick(TextField(r.context, item, "storeOp"), kStoreOps, 0));
      std::vector<v8::Local<v8::Value>> clear = Items(r.context, Field(r.context, item, "clearValue"));
      color.clearValue = {clear.size() > 0 ? Number(r.context, clear[0]) : 0, clear.size() > 1 ? Number(r.context, clear[1]) : 0,
                          clear.size() > 2 ? Number(r.context, clear[2]) : 0, clear.size() > 3 ? Number(r.context, clear[3]) : 0};
    }
    colors.push_back(color);
  }
  WGPURenderPassDepthStencilAttachment depth{};
  WGPURenderPassDescriptor descriptor{};
  descriptor.label = label.c_str();
  descriptor.colorAttachmentCount = colors.size();
  descriptor.colorAttachments = colors.data();
  v8::Local<v8::Value> depth_value = Field(r.context, d, "depthStencilAttachment");
  if (depth_value->IsObject()) {
    auto* view = Object<GpuTextureView>(r.context, Field(r.context, depth_value, "view"), GpuObjectType::TextureView);
    if (!view) return Invalid("The depth-stencil attachment's view");
    depth.view = reinterpret_cast<WGPUTextureView>(view);
    depth.depthLoadOp = static_cast<WGPULoadOp>(Pick(TextField(r.context, depth_value, "depthLoadOp"), kLoadOps, 0));
    depth.depthStoreOp = static_cast<WGPUStoreOp>(Pick(TextField(r.context, depth_value, "depthStoreOp"), kStoreOps, 0));
    // NaN marks a clear value that was not given, so the core can tell it from a real 0 when the
    // load operation is a clear.
    depth.depthClearValue = static_cast<float>(NumberField(r.context, depth_value, "depthClearValue", NAN));
    depth.depthReadOnly = Field(r.context, depth_value, "depthReadOnly")->BooleanValue(isolate);
    depth.stencilLoadOp = static_cast<WGPULoadOp>(Pick(TextField(r.context, depth_value, "stencilLoadOp"), kLoadOps, 0));
    depth.stencilStoreOp = static_cast<WGPUStoreOp>(Pick(TextField(r.context, depth_value, "stencilStoreOp"), kStoreOps, 0));
    depth.stencilClearValue = U32Field(r.context, depth_value, "stencilClearValue");
    depth.stencilReadOnly = Field(r.context, depth_value, "stencilReadOnly")->BooleanValue(isolate);
    descriptor.depthStencilAttachment = &depth;
  }
  GpuRef<GpuRenderPassEncoder> pass = BeginRenderPass(*r.encoder, descriptor);
  GpuErrorPtr error = ReplayPassCommands(r, nullptr, pass.get(), list);
  // Ends the pass on the error path too: Encode still calls Finish on the encoder after a failed
  // command, and the pass must not be left open then.
  pass->End();
  return error;
}

// Failures take two ways. An id that is not live is returned, and Encode stops there. A broken
// rule, such as a wrong usage or range, goes to the encoder through HandleError while null is
// returned, so the replay goes on and the error comes out of Finish, as the web reports it.
GpuErrorPtr ReplayCommand(Replay& r, const std::vector<v8::Local<v8::Value>>& c) {
  v8::Isolate* isolate = r.context->GetIsolate();
  const std::string op = PageUtf8(isolate, c[0]);
  // Gives undefined for an argument the recording does not have, so reading one is valid whatever
  // the command's length.
  auto arg = [&](size_t i) { return i < c.size() ? c[i] : v8::Undefined(isolate).As<v8::Value>(); };
  CommandEncodingState& state = r.encoder->encoding_state();
  if (op == "compute") {
    const std::string label = PageUtf8(isolate, arg(1));
    WGPUComputePassDescriptor descriptor{nullptr, label.c_str(), nullptr};
    GpuRef<GpuComputePassEncoder> pass = BeginComputePass(*r.encoder, &descriptor);
    GpuErrorPtr error = ReplayPassCommands(r, pass.get(), nullptr, arg(2));
    pass->End();
    return error;
  }
  if (op == "render") return ReplayRenderPass(r, arg(1), arg(2));
  if (op == "copyB2B") {
    // The arguments are source, source offset, destination, destination offset and size, so the
    // second buffer is argument 3 and not 2.
    auto* source = Object<GpuBuffer>(r.context, arg(1), GpuObjectType::Buffer);
    auto* destination = Object<GpuBuffer>(r.context, arg(3), GpuObjectType::Buffer);
    if (!source || !destination) return Invalid("A copy's buffer");
    const uint64_t source_offset = U64(r.context, arg(2)), destination_offset = U64(r.context, arg(4));
    const uint64_t size = U64(r.context, arg(5));
    // Each later check runs only while there is no error, so the first broken rule is the one the
    // page hears of. The range checks subtract after testing the offset, so no sum can wrap.
    GpuErrorPtr error = CheckBufferUsage(*source, WGPUBufferUsage_CopySrc, "source");
    if (!error) error = CheckBufferUsage(*destination, WGPUBufferUsage_CopyDst, "destination");
    if (!error && source == destination) error = CopyError("The source and destination of a copy are the same buffer.");
    if (!error && (size % 4 || source_offset % 4 || destination_offset % 4))
      error = CopyError("The copy's size (" + std::to_string(size) + ") and offsets (" + std::to_string(source_offset) +
                        ", " + std::to_string(destination_offset) + ") must be multiples of 4.");
    if (!error && (source_offset > source->size() || size > source->size() - source_offset))
      error = CopyError("The copy's source range (offset: " + std::to_string(source_offset) + ", size: " +
                        std::to_string(size) + ") lies outside " + Describe(*source) + " of " +
                        std::to_string(source->size()) + " bytes.");
    if (!error && (destination_offset > destination->size() || size > destination->size() - destination_offset))
      error = CopyError("The copy's destination range (offset: " + std::to_string(destination_offset) + ", size: " +
                        std::to_string(size) + ") lies outside " + Describe(*destination) + " of " +
                        std::to_string(destination->size()) + " bytes.");
    if (error) {
      state.HandleError(std::move(error));
      return nullptr;
    }
    // A copy of no bytes is checked like any other but leaves nothing in the command stream.
    if (size) r.encoder->RecordCopyBufferToBuffer(source, source_offset, destination, destination_offset, size);
    return nullptr;
  }
  if (op == "clearBuffer") {
    auto* buffer = Object<GpuBuffer>(r.context, arg(1), GpuObjectType::Buffer);
    if (!buffer) return Invalid("The cleared buffer");
    const uint64_t offset = U64(r.context, arg(2));
    // An absent size means up to the end. For an offset of 300 in a buffer of 256 the min gives
    // 256 - 256 = 0 instead of a huge wrapped number, and the range check below then refuses the
    // offset.
    const uint64_t size = arg(3)->IsUndefined() ? buffer->size() - std::min(offset, buffer->size()) : U64(r.context, arg(3));
    GpuErrorPtr error = CheckBufferUsage(*buffer, WGPUBufferUsage_CopyDst, "destination");
    if (!error && (offset % 4 || size % 4)) error = CopyError("The cleared range's offset and size must be multiples of 4.");
    if (!error && (offset > buffer->size() || size > buffer->size() - offset))
      error = CopyError("The cleared range lies outside " + Describe(*buffer) + ".");
    if (error) {
      state.HandleError(std::move(error));
      return nullptr;
    }
    // Written straight into the encoder's command storage. The reference goes into the command, so
    // the buffer stays alive until the commands are done with it, even if the page releases its id
    // first.
    if (size) AllocateCommand<GpuCommand::ClearBuffer>(state.allocator(), GpuRef<GpuBuffer>(buffer), offset, size);
    return nullptr;
  }
  if (op == "copyB2T" || op == "copyT2B" || op == "copyT2T") {
    const WGPUExtent3D size = ReadExtent(r.context, arg(3));
    BufferCopyRecord buffer;
    TextureCopyRecord texture, second;
    GpuErrorPtr error;
    if (op == "copyB2T") {
      // The assignments inside the condition keep the first error and stop there. They must come
      // before the checks below, which dereference the buffer and the texture these calls fill in.
      if ((error = ReadBufferCopy(r, arg(1), buffer)) || (error = ReadTextureCopy(r, arg(2), texture))) return error;
      error = CheckBufferUsage(*buffer.buffer, WGPUBufferUsage_CopySrc, "source");
      if (!error) error = CheckTextureSide(texture, size, WGPUTextureUsage_CopyDst, "destination");
      // Passes the record's own stride and row count by reference, so values the page left out are
      // filled in before the copy is recorded on the next statement.
      if (!error)
        error = CheckLinearLayout(*texture.texture, texture.aspects, size, buffer.offset, buffer.bytes_per_row,
                                  buffer.rows_per_image, buffer.buffer->size(), true);
      if (!error) RecordCopyBufferToTexture(*r.encoder, buffer, texture, size);
    } else if (op == "copyT2B") {
      if ((error = ReadTextureCopy(r, arg(1), texture)) || (error = ReadBufferCopy(r, arg(2), buffer))) return error;
      error = CheckTextureSide(texture, size, WGPUTextureUsage_CopySrc, "source");
      if (!error) error = CheckBufferUsage(*buffer.buffer, WGPUBufferUsage_CopyDst, "destination");
      if (!error)
        error = CheckLinearLayout(*texture.texture, texture.aspects, size, buffer.offset, buffer.bytes_per_row,
                                  buffer.rows_per_image, buffer.buffer->size(), true);
      if (!error) RecordCopyTextureToBuffer(*r.encoder, texture, buffer, size);
    } else {
      if ((error = ReadTextureCopy(r, arg(1), texture)) || (error = ReadTextureCopy(r, arg(2), second))) return error;
      error = CheckTextureSide(texture, size, WGPUTextureUsage_CopySrc, "source");
      if (!error) error = CheckTextureSide(second, size, WGPUTextureUsage_CopyDst, "destination");
      // Texels are copied as they are, without conversion, so both sides need the same base
      // format.
      if (!error && texture.texture->format().baseFormat != second.texture->format().baseFormat)
        error = CopyError("The copy's textures have formats that cannot be copied between.");
      if (!error && texture.texture.get() == second.texture.get() && texture.mip_level == second.mip_level)
        error = CopyError("A copy within one texture must be between different mip levels.");
      if (!error) r.encoder->RecordCopyTextureToTexture(texture, second, size);
    }
    // A broken rule is left with the encoder and the replay goes on; the encoder then fails when
    // it is finished.
    if (error) state.HandleError(std::move(error));
    return nullptr;
  }
  if (op == "pushDebug") {
    const std::string label = PageUtf8(isolate, arg(1));
    r.encoder->PushDebugGroup(label.c_str());
  } else if (op == "popDebug") {
    r.encoder->PopDebugGroup();
  }
  return nullptr;
}

// gpuEncode(device, label, commands) -> [command buffer id, error]: the script's recording replayed
// into a core encoder; the first error of any command is the finish's.
void Encode(const Info& info) {
  v8::Local<v8::Context> context = Ctx(info);
  uint32_t device_id = 0;
  VulkanDevice* device = DeviceArg(info, &device_id);
  if (!device) return Answer(info, 0, Invalid("The device"));
  const std::string label = PageUtf8(info.GetIsolate(), info[1]);
  WGPUCommandEncoderDescriptor descriptor{};
  descriptor.label = label.c_str();
  // A fresh encoder for each call. The script keeps its own list of commands until finish(), so
  // nothing in the core is left half recorded between two calls from the page.
  GpuRef<GpuCommandEncoder> encoder = DeviceCreateCommandEncoder(device, &descriptor);
  Replay replay{context, device, encoder.get()};
  for (v8::Local<v8::Value> item : Items(context, info[2])) {
    std::vector<v8::Local<v8::Value>> command = Items(context, item);
    // ReplayCommand reads the name from item 0 without testing, so an entry that is empty or no
    // array must be skipped here.
    if (command.empty()) continue;
    if (GpuErrorPtr error = ReplayCommand(replay, command)) {
      // An object the page no longer has: the encoder is refused as a whole.
      GpuRef<GpuCommandBuffer> ignored;
      // Closes the encoder before it is dropped. Its own result is not looked at: the answer is
      // the error of the command that named an object no longer there.
      encoder->Finish(ignored);
      return Answer(info, 0, error);
    }
  }
  GpuRef<GpuCommandBuffer> commands;
  // This is where errors kept by HandleError, and those the core's passes found, reach the script.
  // No command buffer is registered then.
  if (GpuErrorPtr error = encoder->Finish(commands)) return Answer(info, 0, error);
  Answer(info, Registry::Get().Add(commands.get(), GpuObjectType::CommandBuffer, device_id), nullptr);
}

// gpuSubmit(device, [command buffer ids]) -> error; the buffers are used up.
void Submit(const Info& info) {
  v8::Local<v8::Context> context = Ctx(info);
  uint32_t device_id = 0;
  VulkanDevice* device = DeviceArg(info, &device_id);
  if (!device) return info.GetReturnValue().Set(ErrorValue(info.GetIsolate(), Invalid("The device")));
  // Each reference is taken before Release drops the registry's, which may be the last other one,
  // so the pointers in `raw` stay valid through the submission.
  std::vector<GpuRef<GpuCommandBuffer>> held;
  std::vector<GpuCommandBuffer*> raw;
  for (v8::Local<v8::Value> item : Items(context, info[1])) {
    const uint32_t id = IdOf(context, item);
    auto* commands = Registry::Get().Find<GpuCommandBuffer>(id, GpuObjectType::CommandBuffer);
    if (!commands) return info.GetReturnValue().Set(ErrorValue(info.GetIsolate(), Invalid("A submitted command buffer")));
    held.emplace_back(commands);
    raw.push_back(commands);
    // Removing the entry here is what uses a buffer up. An id that stands twice in the list is not
    // found the second time, and the submission is refused; the buffers read before that point are
    // gone from the registry as well.
    Registry::Get().Release(id);
  }
  // An empty list succeeds without calling the queue.
  GpuErrorPtr error = raw.empty() ? nullptr : SubmitVulkanCommandBuffers(*device, raw.data(), raw.size());
  info.GetReturnValue().Set(ErrorValue(info.GetIsolate(), error));
}

// gpuWriteTexture(device, destination, data, {offset, bytesPerRow, rowsPerImage}, size) -> error
void WriteTexture(const Info& info) {
  v8::Local<v8::Context> context = Ctx(info);
  VulkanDevice* device = DeviceArg(info);
  if (!device) return info.GetReturnValue().Set(ErrorValue(info.GetIsolate(), Invalid("The device")));
  // There is no encoder because a queue write is not recorded. ReadTextureCopy uses only the
  // context.
  Replay replay{context, device, nullptr};
  TextureCopyRecord destination;
  GpuErrorPtr error = ReadTextureCopy(replay, info[1], destination);
  const uint8_t* data = nullptr;
  size_t available = 0;
  const WGPUExtent3D size = ReadExtent(context, info[4]);
  uint64_t offset = U64Field(context, info[3], "offset");
  uint32_t bytes_per_row = U32Field(context, info[3], "bytesPerRow", 0xFFFFFFFF);
  uint32_t rows_per_image = U32Field(context, info[3], "rowsPerImage", 0xFFFFFFFF);
  if (!error && !BytesOf(info[2], &data, &available))
    error = GPU_ERROR(GpuErrorKind::Validation, "The data is not an ArrayBuffer or a view of one.", kCheckPageWrite);
  // The `!error` guard matters: if the texture was not found, destination.texture is unset, and
  // this check would dereference it.
  if (!error) error = CheckTextureSide(destination, size, WGPUTextureUsage_CopyDst, "destination");
  if (!error)
    error = CheckLinearLayout(*destination.texture, destination.aspects, size, offset, bytes_per_row, rows_per_image,
                              available, false);
  // An empty box has passed the checks and is a success, with nothing to write.
  if (!error && size.width && size.height && size.depthOrArrayLayers) {
    // Copies from `offset` on, so the backend's data begins with the first texel and the offset is
    // not passed again. The layout check has shown that the offset lies within the bytes and that
    // enough of them follow it.
    std::vector<uint8_t> copy(data + offset, data + available);
    error = WriteVulkanTexture(*device, destination, copy.data(), copy.size(), bytes_per_row, rows_per_image, size);
  }
  info.GetReturnValue().Set(ErrorValue(info.GetIsolate(), error));
}

// gpuWaitIdle(device) -> error: what was submitted has run.
void WaitIdle(const Info& info) {
  VulkanDevice* device = DeviceArg(info);
  // A device that is gone has nothing to wait for, so the answer is null, the same as success.
  if (!device) return info.GetReturnValue().SetNull();
  GpuErrorPtr error = device->vulkan_queue()->WaitForIdle();
  info.GetReturnValue().Set(ErrorValue(info.GetIsolate(), error));
}

// ---- A canvas's frame ----

uint8_t ToByte(float value) { return static_cast<uint8_t>(std::lround(std::clamp(value, 0.0f, 1.0f) * 255.0f)); }
// Sign, 5 bits of exponent and 10 of mantissa. Exponent 0 holds zero and the subnormals, in steps
// of 2^-24. Otherwise 0x400 adds the implied leading bit and -25 is the bias of 15 plus the 10
// mantissa bits: 0x3C00 has exponent 15 and mantissa 0, so 1024 * 2^-10 = 1.
float HalfToFloat(uint16_t h) {
  const uint32_t sign = (h >> 15) & 1, exponent = (h >> 10) & 0x1F, mantissa = h & 0x3FF;
  float value;
  if (exponent == 0) value = std::ldexp(static_cast<float>(mantissa), -24);
  else if (exponent == 31) value = mantissa ? NAN : INFINITY;
  else value = std::ldexp(static_cast<float>(mantissa | 0x400), static_cast<int>(exponent) - 25);
  return sign ? -value : value;
}

// gpuCanvasPixels(device, texture, mode) -> the texture's texels as the 2-D canvas's pixels
// (premultiplied BGRA), or null when they could not be read. The texels are premultiplied already
// (mode 0, a canvas of alpha mode "premultiplied": a colour above its alpha is cut to it) or opaque
// (mode 1: alpha is one whatever the texture holds).
void CanvasPixels(const Info& info) {
  v8::Isolate* isolate = info.GetIsolate();
  v8::Local<v8::Context> context = Ctx(info);
  VulkanDevice* device = DeviceArg(info);
  auto* texture = Object<GpuTexture>(context, info[1], GpuObjectType::Texture);
  const bool opaque = Number(context, info[2]) == 1;
  // The texels are fetched by a copy into a buffer, which the texture must allow with CopySrc. The
  // copy below is recorded directly, without the checks ReplayCommand makes, so this test stands
  // in for the usage check.
  if (!device || !texture || !(texture->usage() & WGPUTextureUsage_CopySrc)) return info.GetReturnValue().SetNull();
  const uint32_t format = texture->format_code();
  const uint32_t texel = format == WGPUTextureFormat_RGBA16Float ? 8 : 4;
  const uint32_t width = texture->width(), height = texture->height();
  // Rounds the row up to the next multiple of 256, which a copy from texture to buffer needs. A
  // width of 100 with 4 bytes per texel has 400 bytes per row and is given 512.
  const uint32_t row = (width * texel + 255) / 256 * 256;
  WGPUBufferDescriptor buffer_descriptor{};
  buffer_descriptor.usage = WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst;
  buffer_descriptor.size = uint64_t{row} * height;
  GpuRef<GpuBuffer> buffer;
  // An error here and in the steps below is tested only for being there; the caller learns by null
  // that no pixels could be had.
  if (DeviceCreateBuffer(device, buffer_descriptor, buffer)) return info.GetReturnValue().SetNull();
  GpuRef<GpuCommandEncoder> encoder = DeviceCreateCommandEncoder(device, nullptr);
  RecordCopyTextureToBuffer(*encoder, TextureCopyRecord{GpuRef<GpuTexture>(texture), 0, {0, 0, 0}, kGpuAspectColor},
                            BufferCopyRecord{buffer, 0, row, height}, WGPUExtent3D{width, height, 1});
  GpuRef<GpuCommandBuffer> commands;
  if (encoder->Finish(commands)) return info.GetReturnValue().SetNull();
  GpuCommandBuffer* raw = commands.get();
  std::vector<uint8_t> texels;
  // The order is fixed by the `||`: the copy is submitted first, and the buffer is read only if
  // that succeeded.
  if (SubmitVulkanCommandBuffers(*device, &raw, 1) || ReadVulkanBuffer(*device, buffer.get(), 0, buffer->size(), texels))
    return info.GetReturnValue().SetNull();
  // The answer is packed tightly, 4 bytes per pixel, so the padding at the end of each row of
  // `texels` is left behind. The two strides, `row` going in and width * 4 going out, must not be
  // mixed up.
  v8::Local<v8::ArrayBuffer> out = v8::ArrayBuffer::New(isolate, size_t{width} * height * 4);
  auto* pixels = static_cast<uint8_t*>(out->GetBackingStore()->Data());
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      const uint8_t* in = texels.data() + size_t{y} * row + size_t{x} * texel;
      float rgba[4];
      if (texel == 8) {
        // A half float is stored with its low byte first, so channel i is built from bytes 2i and
        // 2i + 1.
        for (int i = 0; i < 4; ++i) rgba[i] = HalfToFloat(static_cast<uint16_t>(in[2 * i] | (in[2 * i + 1] << 8)));
      } else if (format == WGPUTextureFormat_BGRA8Unorm || format == WGPUTextureFormat_BGRA8UnormSrgb) {
        rgba[0] = in[2] / 255.0f, rgba[1] = in[1] / 255.0f, rgba[2] = in[0] / 255.0f, rgba[3] = in[3] / 255.0f;
      } else {
        rgba[0] = in[0] / 255.0f, rgba[1] = in[1] / 255.0f, rgba[2] = in[2] / 255.0f, rgba[3] = in[3] / 255.0f;
      }
      uint8_t* o = pixels + (size_t{y} * width + x) * 4;
      // Alpha is written first because the next line limits the colours by it.
      o[3] = opaque ? 255 : ToByte(rgba[3]);
      // Turns RGBA into BGRA: red, i = 0, goes to byte 2 and blue to byte 0. In premultiplied
      // pixels a colour cannot exceed its alpha, so red 200 with alpha 128 is cut to 128; with
      // opaque pixels the alpha is 255 and cuts nothing.
      for (int i = 0; i < 3; ++i) o[2 - i] = std::min(ToByte(rgba[i]), o[3]);
    }
  }
  info.GetReturnValue().Set(out);
}

// gpuDetach(arrayBuffer): the mapped range the page held is gone once the buffer is unmapped.
void Detach(const Info& info) {
  if (!info[0]->IsArrayBuffer()) return;
  v8::Local<v8::ArrayBuffer> buffer = info[0].As<v8::ArrayBuffer>();
  // V8 allows Detach only on a detachable buffer, hence the test. Afterwards the page's buffer and
  // its views have length 0, so a range kept from before the unmap no longer reaches any bytes.
  if (buffer->IsDetachable()) buffer->Detach();
}

}  // namespace

// For a world that is going away. Without it the devices and all their objects would stay in the
// registry, which lives as long as the process. A world with no number has made no device, and
// there is nothing to do.
void ReleasePageGpuDevices(v8::Local<v8::Context> context) {
  v8::Context::Scope scope(context);
  const uint32_t owner = OwnerOf(context, false);
  if (!owner) return;
  // The numbers are gathered under the lock and used after it is released: DestroyDeviceById takes
  // the same mutex, which is not recursive, and erases from the map walked here.
  std::vector<uint32_t> devices;
  {
    std::lock_guard<std::mutex> hold(Registry::Get().lock);
    for (const auto& [device, made_by] : Registry::Get().device_owners)
      if (made_by == owner) devices.push_back(device);
  }
  for (uint32_t device : devices) DestroyDeviceById(device);
}

// The names are those the page's script calls, so a name changed here must change there too. Apart
// from gpuAdapter, gpuDevice, gpuRelease and gpuDetach, each of these natives takes the device's
// number as its first argument.
void AddPageGpuNatives(v8::Local<v8::Context> context, v8::Local<v8::Object> natives) {
  static const PageNative kTable[] = {
      {"gpuAdapter", RequestAdapter},
      {"gpuDevice", CreateDevice},
      {"gpuDeviceLimits", DeviceLimits},
      {"gpuDestroyDevice", DestroyDevice},
      {"gpuRelease", Release},
      {"gpuBuffer", CreateBuffer},
      {"gpuBufferRead", ReadBuffer},
      {"gpuBufferWrite", WriteBuffer},
      {"gpuDestroyResource", DestroyResource},
      {"gpuTexture", CreateTexture},
      {"gpuTextureView", CreateTextureView},
      {"gpuSampler", CreateSampler},
      {"gpuShaderModule", CreateModule},
      {"gpuBindGroupLayout", CreateGroupLayout},
      {"gpuPipelineLayout", CreateLayout},
      {"gpuBindGroup", CreateGroup},
      {"gpuComputePipeline", CreateComputePipelineNative},
      {"gpuRenderPipeline", CreateRenderPipelineNative},
      {"gpuPipelineGroupLayout", PipelineGroupLayout},
      {"gpuEncode", Encode},
      {"gpuSubmit", Submit},
      {"gpuWriteTexture", WriteTexture},
      {"gpuWaitIdle", WaitIdle},
      {"gpuCanvasPixels", CanvasPixels},
      {"gpuDetach", Detach},
  };
  AddPageNatives(context, natives, kTable);
}

}  // namespace engine
