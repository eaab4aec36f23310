// The Direct3D 11 device as the back end's adapter and objects use it, over ID3D11-shaped
// interfaces of our own: the runtime's entry point, the adapter's capabilities and its kind, debug
// names of objects, the debug layer's stored messages as details of an error, and the extension
// chains of the descriptors the back end accepts.
#ifndef BRONTILE_WEBGPU_D3D11_D3D11_DEVICE_H_
#define BRONTILE_WEBGPU_D3D11_D3D11_DEVICE_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "webgpu/core/binding_resources.h"
#include "webgpu/core/device.h"
#include "webgpu/core/gpu_error.h"
#include "webgpu/core/webgpu_api.h"
#include "webgpu/d3d/d3d_shared.h"

namespace webgpu {

// ---- The runtime library

inline constexpr char kD3D11Library[] = "d3d11.dll";

// The shared table and the Direct3D 11 runtime's device-creation entry point.
struct D3D11PlatformLibraries {
  D3DPlatformLibraries shared;
  void* d3d11_create_device = nullptr;
  D3DLibrary d3d11;
};
// Opens d3d11.dll from the system folder and looks D3D11CreateDevice up; a failure is an Internal
// error with the loader's text.
GpuErrorPtr LoadD3D11Functions(D3D11PlatformLibraries& libraries);

// ---- Objects

// A GUID as the platform lays it out.
struct D3DGuid {
  uint32_t data1;
  uint16_t data2;
  uint16_t data3;
  uint8_t data4[8];
};
// WKPDID_D3DDebugObjectName.
inline constexpr D3DGuid kD3DDebugObjectNameGuid = {0x429b8c22, 0x9188, 0x4b0c, {0x87, 0x42, 0xac, 0xb0, 0xbf, 0x85, 0xc2, 0x00}};

// ID3D11DeviceChild: every object the device makes.
class D3D11DeviceChild : public D3DUnknown {
 public:
  virtual HResult SetPrivateData(const D3DGuid& guid, uint32_t size, const void* data) = 0;
};

// D3D11_QUERY_DESC.
struct D3D11QueryDesc {
  uint32_t query = 0;
  uint32_t misc_flags = 0;
};
inline constexpr uint32_t kD3D11QueryOcclusionPredicate = 5;

// ID3D11Device as the adapter and the device's objects ask it.
class D3D11Device : public D3DUnknown {
 public:
  virtual uint32_t GetFeatureLevel() = 0;
  virtual HResult CheckFeatureSupport(uint32_t feature, void* data, uint32_t size) = 0;
  virtual HResult CreatePredicate(const D3D11QueryDesc& desc, D3DRef<D3D11DeviceChild>& out) = 0;
};

// ---- The adapter

inline constexpr uint32_t kD3D11FeatureOptions2 = 14;
inline constexpr uint32_t kD3D11FeatureOptions5 = 19;
// D3D11_FEATURE_DATA_D3D11_OPTIONS2: eight 32-bit fields, UnifiedMemoryArchitecture the last.
struct D3D11FeatureOptions2 {
  int32_t ps_specified_stencil_ref = 0;
  int32_t typed_uav_load_additional_formats = 0;
  int32_t rovs = 0;
  int32_t conservative_rasterization_tier = 0;
  int32_t tiled_resources_tier = 0;
  int32_t map_on_default_textures = 0;
  int32_t standard_swizzle = 0;
  int32_t unified_memory_architecture = 0;
};
static_assert(sizeof(D3D11FeatureOptions2) == 32);
// D3D11_FEATURE_DATA_D3D11_OPTIONS5.
struct D3D11FeatureOptions5 {
  int32_t shared_resource_tier = 0;
};
static_assert(sizeof(D3D11FeatureOptions5) == 4);

struct D3D11AdapterCaps {
  bool unified_memory = false;
  uint32_t shader_model = 50;
  std::u16string vertex_profile;
  std::u16string pixel_profile;
  std::u16string compute_profile;
  bool shared_resource_tier2 = false;
};

inline constexpr char kD3D11Options2Context[] = "CheckFeatureSupport D3D11_FEATURE_D3D11_OPTIONS2";
inline constexpr char kD3D11Options5Context[] = "CheckFeatureSupport D3D11_FEATURE_D3D11_OPTIONS5";
GpuErrorPtr QueryD3D11AdapterCaps(D3D11Device& device, D3D11AdapterCaps& out);

class D3D11Adapter : public D3DAdapter {
 public:
  // Makes the adapter's ID3D11Device with D3D11CreateDevice.
  using CreateDevice = std::function<GpuErrorPtr(D3D11Adapter& adapter, D3DRef<D3D11Device>& out)>;
  D3D11Adapter(D3DRef<DxgiAdapter> adapter, CreateDevice create_device)
      : D3DAdapter(std::move(adapter), 3), create_device_(std::move(create_device)) {}

  D3DRef<D3D11Device> device;
  uint32_t feature_level = 0;
  D3D11AdapterCaps caps;

 private:
  friend GpuErrorPtr InitializeD3D11Adapter(D3D11Adapter& adapter);
  CreateDevice create_device_;
};
// The generic fields, the device and its feature level, the capabilities; a discrete adapter with
// unified memory is an integrated one. A failed step leaves what the steps before it set.
GpuErrorPtr InitializeD3D11Adapter(D3D11Adapter& adapter);

// ---- Objects of the device

// The occlusion predicates behind a query set, one per query.
class D3D11QuerySet : public GpuQuerySet {
 public:
  using GpuQuerySet::GpuQuerySet;
  std::vector<D3DRef<D3D11DeviceChild>> predicates;
};
inline constexpr char kD3D11CreatePredicate[] = "ID3D11Device::CreatePredicate";
inline constexpr char kD3D11QuerySetName[] = "Brontile.QuerySet";
// One predicate per query, then the debug names. A failure keeps the predicates made before it.
GpuErrorPtr InitializeD3D11QuerySet(const GpuDevice& device, D3D11Device& d3d, D3D11QuerySet& query_set);

// ---- Debug names and the debug layer

// The prefix, and with device toggle 34 and a label, "_" and the label. Null: nothing.
void SetD3D11DebugName(const GpuDevice& device, D3D11DeviceChild* object, const char* prefix, std::string label);

// D3D11_MESSAGE: the record GetMessage writes at the start of its buffer, the description after it.
struct D3D11Message {
  int32_t category = 0;
  int32_t severity = 0;
  int32_t id = 0;
  const char* description = nullptr;
  size_t description_length = 0;  // the terminating zero included
};
// ID3D11InfoQueue as the device reads it.
class D3D11InfoQueue : public D3DUnknown {
 public:
  // With no buffer: the length the message needs.
  virtual HResult GetMessage(uint64_t index, D3D11Message* message, size_t* length) = 0;
  virtual void ClearStoredMessages() = 0;
};

inline constexpr uint64_t kD3D11MaxInfoQueueDetails = 5;
inline constexpr char kD3D11MessageReadFailed[] = "Failed to read a debug message, HRESULT: ";
inline constexpr char kD3D11MessageIdOpener[] = " (";
inline constexpr char kD3D11MessageIdCloser[] = ")";
inline constexpr char kD3D11MessagesSkipped[] = " further messages.";
static_assert(sizeof(kD3D11MessageReadFailed) - 1 == 41);
static_assert(sizeof(kD3D11MessagesSkipped) - 1 == 18);
// The first five of `count` stored messages become details of the error ("<description> (<id>)"),
// then one detail for the rest; the queue is cleared (also when it was empty).
void AppendD3D11InfoQueueMessages(D3D11InfoQueue& queue, uint64_t count, GpuErrorRecord& error);

inline constexpr char kFailedToFormatDetailOpener[] = "(Failed to format details: \"";
inline constexpr char kFailedToFormatDetailCloser[] = "\")";
static_assert(sizeof(kFailedToFormatDetailOpener) - 1 + sizeof(kFailedToFormatDetailCloser) - 1 == 30);
// A detail from a format with a text and a number; a format that does not fit them gives a fixed
// text quoting the format. The format must be given.
void AppendFormattedGpuErrorDetail(GpuErrorRecord& error, const char* format, std::string_view text, uint32_t number);

// ---- Extension chains

// The extension structures a descriptor kind knows (one bit each, in order), with their names,
// and the sets of them it accepts together.
struct D3D11ExtensionKind {
  uint32_t stype = 0;
  const char* name = "";
};
struct D3D11ExtensionChainRules {
  std::vector<D3D11ExtensionKind> kinds;  // at most 32
  std::vector<uint32_t> accepted;         // bit sets over `kinds`
};
// The chain unpacked: the bit set found and, per known kind, its record (null when absent).
struct D3D11UnpackedChain {
  uint32_t present = 0;
  std::vector<const WGPUChainedStruct*> records;
};
inline constexpr char kD3D11ChainRefusedFormat[] =
    "The extension structures chained on this descriptor (%s) are not one of its accepted combinations, namely:%s";
static_assert(sizeof(kD3D11ChainRefusedFormat) - 1 == 108);
inline constexpr char kD3D11ChainNamePattern[] = "`%s`";
inline constexpr char kD3D11ChainSeparator[] = ", ";
inline constexpr char kD3D11ChainCombinationOpener[] = "\n  - [";
inline constexpr char kD3D11ChainCombinationCloser[] = "] (ok).";
static_assert(sizeof(kD3D11ChainNamePattern) - 1 == 4);
static_assert(sizeof(kD3D11ChainCombinationOpener) - 1 == 6 && sizeof(kD3D11ChainCombinationCloser) - 1 == 7);
inline constexpr char kD3D11ChainUnknownFormat[] = "Unsupported sType (%u) in the descriptor's chain.";
inline constexpr char kD3D11ChainTwiceFormat[] = "%s is chained more than once on the descriptor.";
// The records of the chain when their set is one the rules accept; otherwise a Validation error
// naming the set found and every accepted one. A structure the rules do not know, or one chained
// twice, is a Validation error too.
GpuErrorPtr ValidateD3D11ExtensionChain(const WGPUChainedStruct* chain, const D3D11ExtensionChainRules& rules,
                                        D3D11UnpackedChain& out);

enum D3D11DeviceCheck : int32_t {
  kCheckLoadD3D11 = 7321,
  kCheckD3D11Adapter = 7322,
  kCheckD3D11CreateDevice = 7323,
  kCheckD3D11Caps = 7324,
  kCheckD3D11Options2 = 7325,
  kCheckD3D11Options5 = 7326,
  kCheckD3D11Chain = 7327,
  kCheckD3D11QuerySet = 7328,
};

}  // namespace webgpu

#endif  // BRONTILE_WEBGPU_D3D11_D3D11_DEVICE_H_
