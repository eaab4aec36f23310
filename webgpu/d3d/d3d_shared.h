// The layer the two Direct3D back ends share: HRESULT checks, the back-end connection with its DXC
// availability, DXGI adapter discovery and the generic adapter fields, the D3DCOMPILE flag text and
// the choice of the SDK folder that holds the DirectX shader compiler.
//
// Linux has no DXGI: the interfaces below are our own small DXGI-shaped classes. A provider
// implements them; the tests use fakes. Nothing here opens a platform library.
#ifndef BRONTILE_WEBGPU_D3D_D3D_SHARED_H_
#define BRONTILE_WEBGPU_D3D_D3D_SHARED_H_

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "webgpu/core/gpu_error.h"

// The platform's entry points and COM methods follow the Windows x64 calling convention, also
// where a library provides them on another system.
#if defined(__x86_64__) && !defined(_WIN32)
#define BRONTILE_D3D_CALL __attribute__((ms_abi))
#else
#define BRONTILE_D3D_CALL
#endif

namespace webgpu {

using HResult = int32_t;

inline constexpr HResult kSOk = 0;
inline constexpr HResult kSFalse = 1;
inline constexpr HResult kEFail = static_cast<HResult>(0x80004005);
inline constexpr HResult kEOutOfMemory = static_cast<HResult>(0x8007000E);
inline constexpr HResult kEInvalidArg = static_cast<HResult>(0x80070057);
inline constexpr HResult kENoInterface = static_cast<HResult>(0x80004002);
inline constexpr HResult kDxgiErrorNotFound = static_cast<HResult>(0x887A0002);
inline constexpr HResult kDxgiErrorUnsupported = static_cast<HResult>(0x887A0004);
inline constexpr HResult kDxgiErrorDeviceRemoved = static_cast<HResult>(0x887A0005);
inline constexpr HResult kDxgiErrorDeviceHung = static_cast<HResult>(0x887A0006);
inline constexpr HResult kDxgiErrorDeviceReset = static_cast<HResult>(0x887A0007);

// The name of a code: its macro name, or "unknown HRESULT" for codes outside the table.
const char* HResultName(HResult result);

// "<context> failed with <name> (0x<8 upper-case hex digits>)". Success codes (S_OK, S_FALSE, any
// non-negative value) give nothing; DXGI_ERROR_DEVICE_REMOVED is DeviceLost, every other failure
// Internal.
inline constexpr char kHResultFailedConnector[] = " failed with ";
inline constexpr char kHResultOpener[] = " (0x";
inline constexpr char kHResultCloser[] = ")";
static_assert(sizeof(kHResultFailedConnector) - 1 == 13);
static_assert(sizeof(kHResultOpener) - 1 == 4);
static_assert(sizeof(kHResultCloser) - 1 == 1);
GpuErrorPtr CheckHResult(HResult result, const char* context);

// ---- Counted interfaces

// The counted-reference base of our DXGI- and DXC-shaped interfaces.
class D3DUnknown {
 public:
  void AddRef() { ++refs_; }
  void Release() {
    if (--refs_ == 0) delete this;
  }

 protected:
  virtual ~D3DUnknown() = default;

 private:
  uint32_t refs_ = 1;
};

// Holds one reference; Release on destruction.
template <typename T>
class D3DRef {
 public:
  D3DRef() = default;
  // Takes over a reference the caller holds.
  static D3DRef Adopt(T* p) {
    D3DRef r;
    r.p_ = p;
    return r;
  }
  D3DRef(const D3DRef& other) : p_(other.p_) {
    if (p_) p_->AddRef();
  }
  D3DRef(D3DRef&& other) noexcept : p_(other.p_) { other.p_ = nullptr; }
  D3DRef& operator=(D3DRef other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }
  ~D3DRef() {
    if (p_) p_->Release();
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  void Reset() { *this = D3DRef(); }

 private:
  T* p_ = nullptr;
};

// ID3DBlob as the platform hands it out: a COM object.
struct D3DComBlob;
struct D3DComBlobVtbl {
  HResult(BRONTILE_D3D_CALL* QueryInterface)(D3DComBlob*, const void*, void**);
  uint32_t(BRONTILE_D3D_CALL* AddRef)(D3DComBlob*);
  uint32_t(BRONTILE_D3D_CALL* Release)(D3DComBlob*);
  void*(BRONTILE_D3D_CALL* GetBufferPointer)(D3DComBlob*);
  size_t(BRONTILE_D3D_CALL* GetBufferSize)(D3DComBlob*);
};
struct D3DComBlob {
  const D3DComBlobVtbl* vtbl;
};
// The blob's bytes (empty for none).
std::string D3DComBlobBytes(D3DComBlob* blob);
// Releases a blob the caller holds; null is nothing.
void ReleaseD3DComBlob(D3DComBlob* blob);

struct DxgiAdapterDesc1 {
  std::u16string description;  // UTF-16, as DXGI gives it
  uint32_t vendor_id = 0;
  uint32_t device_id = 0;
  uint32_t subsys_id = 0;
  uint32_t revision = 0;
  uint64_t luid = 0;
  uint32_t flags = 0;
};
inline constexpr uint32_t kDxgiAdapterFlagSoftware = 2;

class DxgiAdapter : public D3DUnknown {
 public:
  virtual HResult GetDesc1(DxgiAdapterDesc1& desc) = 0;
  // The user-mode driver version, as CheckInterfaceSupport reports it for the device interface.
  virtual HResult CheckInterfaceSupport(uint64_t& umd_version) = 0;
};

class DxgiFactory : public D3DUnknown {
 public:
  // A new reference in `adapter` on success.
  virtual HResult EnumAdapters1(uint32_t index, DxgiAdapter** adapter) = 0;
};

// Something that answers IDxcVersionInfo::GetVersion (the compiler, the validator).
class DxcVersionSource : public D3DUnknown {
 public:
  // IUnknown::QueryInterface for the version interface.
  virtual HResult QueryVersionInfo() = 0;
  virtual HResult GetVersion(uint32_t& major, uint32_t& minor) = 0;
};

// ---- Platform libraries

// The platform's dynamic-library facility.
class D3DLibraryLoader {
 public:
  virtual ~D3DLibraryLoader() = default;
  // Null on failure, with the facility's text in `error` when given.
  virtual void* Open(const std::string& path, std::string* error) = 0;
  virtual void* Lookup(void* library, const char* name, std::string* error) = 0;
  virtual void Close(void* library) = 0;
};

// One open library; closed on destruction.
class D3DLibrary {
 public:
  D3DLibrary() = default;
  D3DLibrary(const D3DLibrary&) = delete;
  D3DLibrary& operator=(const D3DLibrary&) = delete;
  D3DLibrary(D3DLibrary&& other) noexcept { *this = std::move(other); }
  D3DLibrary& operator=(D3DLibrary&& other) noexcept;
  ~D3DLibrary() { Close(); }
  // Only an absolute path is opened: a bare name would take whatever the search order finds.
  bool Open(D3DLibraryLoader& loader, const std::string& path, std::string* error);
  void* Lookup(const char* name, std::string* error) const;
  bool IsOpen() const { return handle_ != nullptr; }
  void Close();

 private:
  D3DLibraryLoader* loader_ = nullptr;
  void* handle_ = nullptr;
};

// "C:\..." or "\\server\..." (and "/..." for a provider on another system).
bool IsAbsoluteLibraryPath(const std::string& path);

inline constexpr char kNotAbsoluteLibraryPath[] = "not an absolute library path: ";

// The libraries and entry points the shared layer loads. `system_folder` is the absolute folder
// of the system's libraries, ending with a separator.
struct D3DPlatformLibraries {
  D3DLibraryLoader* loader = nullptr;
  std::string system_folder;
  void* dxgi_get_debug_interface1 = nullptr;
  void* create_dxgi_factory2 = nullptr;
  void* dxc_create_instance = nullptr;
  void* d3d_compile = nullptr;
  void* d3d_disassemble = nullptr;
  D3DLibrary dxgi;
  D3DLibrary dxil;
  D3DLibrary dxcompiler;
  D3DLibrary d3d_compiler;
  bool DxcLoaded() const { return dxc_create_instance != nullptr; }
};

inline constexpr char kDxgiLibrary[] = "dxgi.dll";
inline constexpr char kDxilLibrary[] = "dxil.dll";
inline constexpr char kDxcompilerLibrary[] = "dxcompiler.dll";
inline constexpr char kD3DCompilerLibrary[] = "D3DCompiler_47.dll";

// ---- Platform functions

inline constexpr uint32_t kDxgiCreateFactoryDebug = 1;

// The entry points the shared layer calls. Null until a provider loads them.
struct D3DPlatformFunctions {
  virtual ~D3DPlatformFunctions() = default;
  // The platform libraries the entry points below come from (a provider loads them; fakes leave
  // them closed).
  D3DPlatformLibraries libraries;
  std::function<HResult(uint32_t flags, DxgiFactory** factory)> create_dxgi_factory2;
  // Set by a provider whose DXC comes from elsewhere than `libraries`.
  bool dxc_loaded = false;
  // Both DXC libraries were found with DxcCreateInstance.
  bool DxcLoaded() const { return dxc_loaded || libraries.DxcLoaded(); }
  // The two DXC set-up operations: each gives the interface (interface A, then B) or an error.
  std::function<GpuErrorPtr(D3DRef<DxcVersionSource>&)> create_dxc_a;
  std::function<GpuErrorPtr(D3DRef<DxcVersionSource>&)> create_dxc_b;
};

// ---- DXC availability

inline uint64_t DxcVersion(uint32_t major, uint32_t minor) { return (uint64_t{major} << 32) | minor; }
struct DxcVersions {
  uint64_t a = 0;
  uint64_t b = 0;
};
// Empty until the connection is initialised; then a reason DXC cannot be used, or the versions.
using DxcAvailability = std::variant<std::monostate, std::string, DxcVersions>;

inline constexpr uint64_t kMinimumDxcVersion = uint64_t{1} << 32 | 6;
inline constexpr char kDxcNotLoadedReason[] = "The DXC library is missing.";
static_assert(sizeof(kDxcNotLoadedReason) - 1 == 27);
// "<67 characters><B major>.<B minor><54 characters><A major>.<A minor>".
inline constexpr char kDxcTooOldFirst[] = "DXC older than 1.6 cannot be used: the DXC validator is at version ";
inline constexpr char kDxcTooOldSecond[] = " while the compiler (both must be 1.6 or newer) is at ";
static_assert(sizeof(kDxcTooOldFirst) - 1 == 67 && sizeof(kDxcTooOldSecond) - 1 == 54);
// The reason (or the versions) for versions A and B.
DxcAvailability CheckDxcVersions(uint64_t a, uint64_t b);

// ---- The connection and adapters

class D3DAdapter;

// What the back end and the instance supply to discovery (adapter creation, the feature-level
// query, the instance's consume-or-assign of a result).
class D3DAdapterProvider {
 public:
  virtual ~D3DAdapterProvider() = default;
  // Takes the interface over.
  virtual GpuErrorPtr CreateAdapter(D3DRef<DxgiAdapter> adapter, std::shared_ptr<D3DAdapter>& out) = 0;
  virtual GpuErrorPtr CreateAdapterFromLuid(uint64_t luid, std::shared_ptr<D3DAdapter>& out) = 0;
  // 1 core, 0 compatibility.
  virtual bool SupportsFeatureLevel(const D3DAdapter& adapter, uint32_t level) = 0;
  // The instance's report of an adapter that could not be created.
  virtual void ReportError(GpuErrorPtr error) = 0;
};

struct D3DBackendConnection {
  uint32_t backend_type = 4;  // WGPUBackendType: 3 Direct3D 11, 4 Direct3D 12
  uint32_t validation_level = 0;  // 2: back-end validation off
  std::unique_ptr<D3DPlatformFunctions> functions;
  D3DRef<DxgiFactory> factory;
  D3DRef<DxcVersionSource> dxc_a;
  D3DRef<DxcVersionSource> dxc_b;
  DxcAvailability dxc;
  // Lines written to the log (a failed version query).
  std::function<void(const std::string&)> log;
};

inline constexpr char kDxgiFactoryFailed[] = "Failed to create a DXGI factory";
static_assert(sizeof(kDxgiFactoryFailed) - 1 == 31);
GpuErrorPtr InitializeD3DBackendConnection(D3DBackendConnection& connection,
                                           std::unique_ptr<D3DPlatformFunctions> functions);
void ReadDxcVersions(D3DBackendConnection& connection);

inline constexpr uint32_t kD3DAdapterDiscoveryOptionsType = 1010;
// An extension-chain entry of an adapter request.
struct D3DChainedStruct {
  const D3DChainedStruct* next = nullptr;
  uint32_t type = 0;
};
struct D3DAdapterDiscoveryOptions {
  D3DChainedStruct chain{nullptr, kD3DAdapterDiscoveryOptionsType};
  uint64_t luid = 0;
};
struct D3DAdapterRequest {
  const D3DChainedStruct* next = nullptr;
  uint32_t force_fallback = 0;
  uint32_t compatibility_mode = 0;
};

std::vector<std::shared_ptr<D3DAdapter>> DiscoverD3DAdapters(D3DBackendConnection& connection,
                                                             D3DAdapterProvider& provider,
                                                             const D3DAdapterRequest& request);

// The generic fields of a Direct3D adapter.
class D3DAdapter {
 public:
  D3DAdapter(D3DRef<DxgiAdapter> adapter, uint32_t backend_type)
      : dxgi_(std::move(adapter)), backend_type_(backend_type) {}
  virtual ~D3DAdapter() = default;
  DxgiAdapter* dxgi() const { return dxgi_.get(); }
  uint32_t backend_type() const { return backend_type_; }

  uint32_t vendor_id = 0;
  uint32_t device_id = 0;
  std::string name;
  uint32_t adapter_type = 3;  // 0 discrete, 1 integrated, 2 CPU, 3 unknown
  std::array<uint16_t, 4> driver_version{};
  std::string driver_description;

 private:
  D3DRef<DxgiAdapter> dxgi_;
  uint32_t backend_type_;
};

inline constexpr char kD3D11DriverPrefix[] = "Direct3D 11  version ";
inline constexpr char kD3D12DriverPrefix[] = "Direct3D 12  version ";
static_assert(sizeof(kD3D11DriverPrefix) - 1 == 21 && sizeof(kD3D12DriverPrefix) - 1 == 21);
inline constexpr char kGetDesc1Context[] = "IDXGIAdapter1::GetDesc1";
// Fills the generic fields; a failed GetDesc1 is an error (the adapter is not usable).
GpuErrorPtr InitializeD3DAdapter(D3DAdapter& adapter);

// ---- Compile flags and the SDK folder

inline constexpr uint32_t kD3DCompileDebug = 0x1;
inline constexpr uint32_t kD3DCompileSkipOptimization = 0x4;
inline constexpr uint32_t kD3DCompilePackMatrixRowMajor = 0x8;
inline constexpr uint32_t kD3DCompilePackMatrixColumnMajor = 0x10;
inline constexpr uint32_t kD3DCompileAvoidFlowControl = 0x200;
inline constexpr uint32_t kD3DCompilePreferFlowControl = 0x400;
inline constexpr uint32_t kD3DCompileBackwardsCompatibility = 0x1000;
inline constexpr uint32_t kD3DCompileIeeeStrictness = 0x2000;
inline constexpr uint32_t kD3DCompileOptimizationLevel0 = 0x4000;
inline constexpr uint32_t kD3DCompileOptimizationLevel3 = 0x8000;
inline constexpr uint32_t kD3DCompileOptimizationLevel2 = 0xC000;
inline constexpr uint32_t kD3DCompileResourcesMayAlias = 0x80000;

// One line per set flag of the 22-entry table, then the optimisation level's line.
std::string DescribeD3DCompileFlags(uint32_t flags);

inline constexpr char kWindowsSdkBinFolder[] = "C:\\Program Files (x86)\\Windows Kits\\10\\bin\\10.0.";
static_assert(sizeof(kWindowsSdkBinFolder) - 1 == 48);
inline constexpr char kWindowsSdkToolsSuffix[] = ".0\\x64\\";
static_assert(sizeof(kWindowsSdkToolsSuffix) - 1 == 7);
struct D3DDirectoryEntry {
  std::string name;
  bool is_directory = false;
};
// The SDK folder of the newest "10.0.<n>.0" directory, or empty when there is none.
std::string ChooseDxcSdkFolder(const std::vector<D3DDirectoryEntry>& entries);

// ---- Loading the platform libraries

GpuErrorPtr LoadDxgiFunctions(D3DPlatformLibraries& libraries);
GpuErrorPtr LoadFxcFunctions(D3DPlatformLibraries& libraries);
// The system folder first, then the newest SDK folder of `sdk_entries`; afterwards DXC is loaded
// whole or not at all.
void LoadDxcLibraries(D3DPlatformLibraries& libraries, const std::vector<D3DDirectoryEntry>& sdk_entries);
void LoadDxilLibrary(D3DPlatformLibraries& libraries, const std::string& folder);
void LoadDxcompilerLibrary(D3DPlatformLibraries& libraries, const std::string& folder);

enum D3DSharedCheck : int32_t {
  kCheckHResult = 7101,
  kCheckDxgiFactory = 7102,
  kCheckDxcVersions = 7103,
  kCheckDxcSetUp = 7104,
  kCheckInitializeConnection = 7105,
  kCheckAdapterDesc = 7106,
  kCheckLoadDxgi = 7107,
  kCheckLoadFxc = 7108,
};

}  // namespace webgpu

#endif  // BRONTILE_WEBGPU_D3D_D3D_SHARED_H_
