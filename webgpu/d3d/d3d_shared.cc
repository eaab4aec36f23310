/*
 * Brings up a Direct3D connection, finds its adapters and turns platform failures into error
 * objects or text. InitializeD3DBackendConnection takes over the platform functions, settles
 * whether DXC can be used and creates the factory that DiscoverD3DAdapters later walks. DXC
 * trouble is kept in the connection as a reason string and does not stop set-up, while failure to
 * create a factory does. The library loaders fill the structure that `DxcLoaded` consults, so they
 * have to run before the connection is initialised, unless the provider sets `dxc_loaded` itself.
 */
#include "webgpu/d3d/d3d_shared.h"

#include <cctype>
#include <cstdlib>

#include "absl/strings/str_format.h"
#include "base/strings/utf.h"

namespace webgpu {

namespace {

struct HResultNameEntry {
  // Unsigned, because failure codes have the top bit set and would be negative as an HResult;
  // HResultName casts its argument to match.
  uint32_t code;
  const char* name;
};
constexpr HResultNameEntry kHResultNames[] = {
    {0x00000000, "S_OK"},
    {0x00000001, "S_FALSE"},
    {0x80004001, "E_NOTIMPL"},
    {0x80004002, "E_NOINTERFACE"},
    {0x80004003, "E_POINTER"},
    {0x80004004, "E_ABORT"},
    {0x80004005, "E_FAIL"},
    {0x8000FFFF, "E_UNEXPECTED"},
    {0x80070005, "E_ACCESSDENIED"},
    {0x80070006, "E_HANDLE"},
    {0x8007000E, "E_OUTOFMEMORY"},
    {0x80070057, "E_INVALIDARG"},
    {0x887A0001, "DXGI_ERROR_INVALID_CALL"},
    {0x887A0002, "DXGI_ERROR_NOT_FOUND"},
    {0x887A0003, "DXGI_ERROR_MORE_DATA"},
    {0x887A0004, "DXGI_ERROR_UNSUPPORTED"},
    {0x887A0005, "DXGI_ERROR_DEVICE_REMOVED"},
    {0x887A0006, "DXGI_ERROR_DEVICE_HUNG"},
    {0x887A0007, "DXGI_ERROR_DEVICE_RESET"},
    {0x887A000A, "DXGI_ERROR_WAS_STILL_DRAWING"},
    {0x887A0020, "DXGI_ERROR_DRIVER_INTERNAL_ERROR"},
    {0x887A0022, "DXGI_ERROR_NOT_CURRENTLY_AVAILABLE"},
    {0x887E0001, "D3D12_ERROR_ADAPTER_NOT_FOUND"},
    {0x887E0002, "D3D12_ERROR_DRIVER_VERSION_MISMATCH"},
};

// A single-bit D3DCOMPILE flag and its name, in bit order.
struct CompileFlagName {
  uint32_t flag;
  const char* name;
};
// Bits 14 and 15 have no row: together they form the two-bit optimisation level, which
// kOptimizationLevelNames covers.
constexpr CompileFlagName kCompileFlagNames[22] = {
    {1u << 0, "D3DCOMPILE_DEBUG"},
    {1u << 1, "D3DCOMPILE_SKIP_VALIDATION"},
    {1u << 2, "D3DCOMPILE_SKIP_OPTIMIZATION"},
    {1u << 3, "D3DCOMPILE_PACK_MATRIX_ROW_MAJOR"},
    {1u << 4, "D3DCOMPILE_PACK_MATRIX_COLUMN_MAJOR"},
    {1u << 5, "D3DCOMPILE_PARTIAL_PRECISION"},
    {1u << 6, "D3DCOMPILE_FORCE_VS_SOFTWARE_NO_OPT"},
    {1u << 7, "D3DCOMPILE_FORCE_PS_SOFTWARE_NO_OPT"},
    {1u << 8, "D3DCOMPILE_NO_PRESHADER"},
    {1u << 9, "D3DCOMPILE_AVOID_FLOW_CONTROL"},
    {1u << 10, "D3DCOMPILE_PREFER_FLOW_CONTROL"},
    {1u << 11, "D3DCOMPILE_ENABLE_STRICTNESS"},
    {1u << 12, "D3DCOMPILE_ENABLE_BACKWARDS_COMPATIBILITY"},
    {1u << 13, "D3DCOMPILE_IEEE_STRICTNESS"},
    {1u << 16, "D3DCOMPILE_RESERVED16"},
    {1u << 17, "D3DCOMPILE_RESERVED17"},
    {1u << 18, "D3DCOMPILE_WARNINGS_ARE_ERRORS"},
    {1u << 19, "D3DCOMPILE_RESOURCES_MAY_ALIAS"},
    {1u << 20, "D3DCOMPILE_ENABLE_UNBOUNDED_DESCRIPTOR_TABLES"},
    {1u << 21, "D3DCOMPILE_ALL_RESOURCES_BOUND"},
    {1u << 22, "D3DCOMPILE_DEBUG_NAME_FOR_SOURCE"},
    {1u << 23, "D3DCOMPILE_DEBUG_NAME_FOR_BINARY"},
};
// Indexed by bits 14 and 15 of the flags.
constexpr const char* kOptimizationLevelNames[4] = {
    "D3DCOMPILE_OPTIMIZATION_LEVEL1",
    "D3DCOMPILE_OPTIMIZATION_LEVEL0",
    "D3DCOMPILE_OPTIMIZATION_LEVEL3",
    "D3DCOMPILE_OPTIMIZATION_LEVEL2",
};

// Used as the context of CheckHResult, so a failure reads "QueryInterface for IDxcVersionInfo on
// the DX compiler failed with E_NOINTERFACE (0x80004002)".
inline constexpr char kQueryVersionA[] = "QueryInterface for IDxcVersionInfo on the DX compiler";
inline constexpr char kQueryVersionB[] = "QueryInterface for IDxcVersionInfo on the DXC validator";
inline constexpr char kGetVersion[] = "IDxcVersionInfo::GetVersion";
static_assert(sizeof(kQueryVersionA) - 1 == 53 && sizeof(kQueryVersionB) - 1 == 55);
static_assert(sizeof(kGetVersion) - 1 == 27);

// Asks for the version interface before reading from it, and writes `version` after both calls
// succeed; on an error it keeps its old value.
GpuErrorPtr ReadVersion(DxcVersionSource& source, const char* query_context, uint64_t& version) {
  if (GpuErrorPtr error = CheckHResult(source.QueryVersionInfo(), query_context)) return error;
  uint32_t major = 0, minor = 0;
  if (GpuErrorPtr error = CheckHResult(source.GetVersion(major, minor), kGetVersion)) return error;
  version = DxcVersion(major, minor);
  return nullptr;
}

}  // namespace

// Copies by explicit length, so zero bytes inside compiled code survive. The caller still holds
// its reference and has to release the blob.
std::string D3DComBlobBytes(D3DComBlob* blob) {
  if (!blob) return {};
  return std::string(static_cast<const char*>(blob->vtbl->GetBufferPointer(blob)), blob->vtbl->GetBufferSize(blob));
}

void ReleaseD3DComBlob(D3DComBlob* blob) {
  if (blob) blob->vtbl->Release(blob);
}

// A linear search that returns string literals, so the result needs no freeing and stays valid.
const char* HResultName(HResult result) {
  for (const HResultNameEntry& entry : kHResultNames)
    if (entry.code == static_cast<uint32_t>(result)) return entry.name;
  return "unknown HRESULT";
}

// For example, 0x887A0005 with context "IDXGIAdapter1::GetDesc1" gives "IDXGIAdapter1::GetDesc1
// failed with DXGI_ERROR_DEVICE_REMOVED (0x887A0005)" as DeviceLost. The hung and reset codes give
// Internal.
GpuErrorPtr CheckHResult(HResult result, const char* context) {
  if (result >= 0) return nullptr;
  std::string message = absl::StrFormat("%s%s%s%s%08X%s", context, kHResultFailedConnector, HResultName(result),
                                        kHResultOpener, static_cast<uint32_t>(result), kHResultCloser);
  const GpuErrorKind kind = result == kDxgiErrorDeviceRemoved ? GpuErrorKind::DeviceLost : GpuErrorKind::Internal;
  return GPU_ERROR(kind, std::move(message), kCheckHResult);
}

DxcAvailability CheckDxcVersions(uint64_t a, uint64_t b) {
  if (a >= kMinimumDxcVersion && b >= kMinimumDxcVersion) return DxcVersions{a, b};
  // The text names `b`, the validator, before `a`, the compiler: with a = 1.7 and b = 1.5 it
  // reports the validator at 1.5 and the compiler at 1.7.
  return absl::StrFormat("%s%u.%u%s%u.%u", kDxcTooOldFirst, static_cast<uint32_t>(b >> 32),
                         static_cast<uint32_t>(b), kDxcTooOldSecond, static_cast<uint32_t>(a >> 32),
                         static_cast<uint32_t>(a));
}

// Leaves either both versions or an error text in `connection.dxc`. Nothing is returned, so a
// caller tells the outcomes apart by the variant's type.
void ReadDxcVersions(D3DBackendConnection& connection) {
  auto run = [&]() -> GpuErrorPtr {
    D3DPlatformFunctions& functions = *connection.functions;
    // An interface the connection already holds is reused. A set-up function that reports success
    // must have filled the reference, since it is dereferenced below.
    if (!connection.dxc_a) {
      if (!functions.create_dxc_a) return GPU_ERROR(GpuErrorKind::Internal, "No DXC compiler set-up", kCheckDxcSetUp);
      if (GpuErrorPtr error = functions.create_dxc_a(connection.dxc_a)) return GPU_PASS_ERROR(std::move(error), kCheckDxcSetUp);
    }
    if (!connection.dxc_b) {
      if (!functions.create_dxc_b) return GPU_ERROR(GpuErrorKind::Internal, "No DXC validator set-up", kCheckDxcSetUp);
      if (GpuErrorPtr error = functions.create_dxc_b(connection.dxc_b)) return GPU_PASS_ERROR(std::move(error), kCheckDxcSetUp);
    }
    // Collected in a local, so that a failure on the second query does not leave one version in
    // the connection.
    DxcVersions versions;
    if (GpuErrorPtr error = ReadVersion(*connection.dxc_a.get(), kQueryVersionA, versions.a)) return error;
    if (GpuErrorPtr error = ReadVersion(*connection.dxc_b.get(), kQueryVersionB, versions.b)) return error;
    connection.dxc = versions;
    return nullptr;
  };
  // The error ends here as text: it is logged when there is a log, then stored as the reason DXC
  // is unavailable.
  if (GpuErrorPtr error = run()) {
    AppendGpuErrorBacktrace(*error, __FILE__, __func__, kCheckDxcVersions);
    std::string text = FormatGpuErrorMessage(*error);
    error.reset();
    if (connection.log) connection.log(text);
    connection.dxc = std::move(text);
  }
}

// Takes ownership of `functions`, which must not be null. They stay in the connection even when an
// error is returned.
GpuErrorPtr InitializeD3DBackendConnection(D3DBackendConnection& connection,
                                           std::unique_ptr<D3DPlatformFunctions> functions) {
  CHECK(functions);
  connection.functions = std::move(functions);
  if (connection.functions->DxcLoaded()) {
    ReadDxcVersions(connection);
    // CheckDxcVersions takes the numbers by value and returns a new object, so `versions`, which
    // points into `connection.dxc`, is no longer needed when the assignment replaces its contents.
    if (const DxcVersions* versions = std::get_if<DxcVersions>(&connection.dxc))
      connection.dxc = CheckDxcVersions(versions->a, versions->b);
  } else {
    connection.dxc = std::string(kDxcNotLoadedReason);
  }
  // Level 2 is the one that leaves the debug flag out; the default level 0 asks for a debug
  // factory.
  const uint32_t flags = connection.validation_level != 2 ? kDxgiCreateFactoryDebug : 0;
  DxgiFactory* factory = nullptr;
  // An entry point that was not loaded counts as an ordinary failure, so both cases share the
  // error path below.
  const HResult result = connection.functions->create_dxgi_factory2
                             ? connection.functions->create_dxgi_factory2(flags, &factory)
                             : kEFail;
  if (result < 0) {
    // A factory handed out together with a failure code still carries a reference that has to be
    // given back.
    if (factory) factory->Release();
    return GPU_PASS_ERROR(GPU_ERROR(GpuErrorKind::Internal, kDxgiFactoryFailed, kCheckDxgiFactory),
                          kCheckInitializeConnection);
  }
  // Adopt adds no reference: the one from the creation call passes to the connection.
  connection.factory = D3DRef<DxgiFactory>::Adopt(factory);
  return nullptr;
}

// Returns the usable adapters, possibly none. Creation errors go to the provider's ReportError
// rather than to the caller.
std::vector<std::shared_ptr<D3DAdapter>> DiscoverD3DAdapters(D3DBackendConnection& connection,
                                                             D3DAdapterProvider& provider,
                                                             const D3DAdapterRequest& request) {
  std::vector<std::shared_ptr<D3DAdapter>> adapters;
  if (request.force_fallback != 0) return adapters;
  const uint32_t level = request.compatibility_mode == 0 ? 1 : 0;
  // The first discovery-options entry in the chain decides the whole result: at most one adapter
  // comes back, and the enumeration below is not reached, even if that adapter fails.
  for (const D3DChainedStruct* entry = request.next; entry; entry = entry->next) {
    if (entry->type != kD3DAdapterDiscoveryOptionsType) continue;
    // The cast relies on `chain` being the first member of D3DAdapterDiscoveryOptions, so both
    // share an address.
    const auto* options = reinterpret_cast<const D3DAdapterDiscoveryOptions*>(entry);
    std::shared_ptr<D3DAdapter> adapter;
    if (GpuErrorPtr error = provider.CreateAdapterFromLuid(options->luid, adapter)) {
      provider.ReportError(std::move(error));
      return adapters;
    }
    if (adapter && provider.SupportsFeatureLevel(*adapter, level)) adapters.push_back(std::move(adapter));
    return adapters;
  }
  // Needed just for enumeration; the LUID path above works without a factory here.
  if (!connection.factory) return adapters;
  for (uint32_t index = 0;; ++index) {
    DxgiAdapter* raw = nullptr;
    const HResult result = connection.factory->EnumAdapters1(index, &raw);
    // Adopted before the result is checked, so that leaving the loop on a failure still releases
    // any reference.
    D3DRef<DxgiAdapter> dxgi = D3DRef<DxgiAdapter>::Adopt(raw);
    // Not found ends the list; any other failure ends it too, so that a factory that keeps failing
    // never makes the walk go on for ever.
    if (result < 0 || !dxgi) break;
    std::shared_ptr<D3DAdapter> adapter;
    // One adapter that cannot be created is reported and skipped, and the walk goes on with the
    // next index.
    if (GpuErrorPtr error = provider.CreateAdapter(std::move(dxgi), adapter)) {
      provider.ReportError(std::move(error));
      continue;
    }
    if (adapter && provider.SupportsFeatureLevel(*adapter, level)) adapters.push_back(std::move(adapter));
  }
  return adapters;
}

// The adapter must hold a DXGI interface. The description is required, whereas a missing driver
// version still counts as success.
GpuErrorPtr InitializeD3DAdapter(D3DAdapter& adapter) {
  DxgiAdapterDesc1 desc;
  if (GpuErrorPtr error = CheckHResult(adapter.dxgi()->GetDesc1(desc), kGetDesc1Context))
    return GPU_PASS_ERROR(std::move(error), kCheckAdapterDesc);
  adapter.device_id = desc.device_id;
  adapter.vendor_id = desc.vendor_id;
  adapter.name = base::Utf16ToUtf8(desc.description);
  // The two 2s are unrelated: one is the software bit in the DXGI flags, the other the CPU value
  // of `adapter_type`.
  adapter.adapter_type = (desc.flags & kDxgiAdapterFlagSoftware) ? 2 : 0;
  uint64_t umd = 0;
  // UNSUPPORTED (and any other failure) leaves the driver version and description as they were.
  if (adapter.dxgi()->CheckInterfaceSupport(umd) < 0) return nullptr;
  // Splits the 64-bit version into four 16-bit parts, highest first: 0x001F000F00112233 becomes
  // 31, 15, 17, 8755, shown as "31.15.17.8755".
  for (int i = 0; i < 4; ++i) adapter.driver_version[i] = static_cast<uint16_t>(umd >> (48 - 16 * i));
  adapter.driver_description = absl::StrFormat(
      "%s%u.%u.%u.%u", adapter.backend_type() == 3 ? kD3D11DriverPrefix : kD3D12DriverPrefix,
      adapter.driver_version[0], adapter.driver_version[1], adapter.driver_version[2], adapter.driver_version[3]);
  return nullptr;
}

// Flags 0x8001 give D3DCOMPILE_DEBUG, then D3DCOMPILE_OPTIMIZATION_LEVEL3, as 0x8001 >> 14 is 2.
// Zero still gives the LEVEL1 line, and bits outside the tables are left out.
std::string DescribeD3DCompileFlags(uint32_t flags) {
  std::string out;
  for (const CompileFlagName& entry : kCompileFlagNames) {
    if (entry.flag & flags) {
      out += entry.name;
      out += '\n';
    }
  }
  out += kOptimizationLevelNames[(flags >> 14) & 3];
  out += '\n';
  return out;
}

std::string ChooseDxcSdkFolder(const std::vector<D3DDirectoryEntry>& entries) {
  uint32_t newest = 0;
  for (const D3DDirectoryEntry& entry : entries) {
    if (!entry.is_directory) continue;
    const std::string& name = entry.name;
    // Eight is the length of prefix, suffix and one character between them; without it "10.0.0"
    // would pass, its prefix and suffix sharing a dot.
    if (name.size() < 8 || name.compare(0, 5, "10.0.") != 0 || name.compare(name.size() - 2, 2, ".0") != 0) continue;
    // Parsing stops at the next dot, so "10.0.22621.0" gives 22621. Comparing numbers ranks it
    // above "10.0.9600.0", which text order would not. A part that does not start with a number
    // gives 0 and is never chosen.
    const uint32_t number = static_cast<uint32_t>(std::atoi(name.c_str() + 5));
    if (number > newest) newest = number;
  }
  if (newest == 0) return "";
  return absl::StrFormat("%s%u%s", kWindowsSdkBinFolder, newest, kWindowsSdkToolsSuffix);
}

D3DLibrary& D3DLibrary::operator=(D3DLibrary&& other) noexcept {
  if (this != &other) {
    // Must come before the members are overwritten, since closing needs the old handle and the
    // loader that opened it.
    Close();
    loader_ = other.loader_;
    handle_ = other.handle_;
    // Without this, both objects would close the same handle.
    other.handle_ = nullptr;
  }
  return *this;
}

// A drive letter alone is not enough: "C:dxgi.dll" depends on the drive's current folder and is
// refused. The cast is there because `isalpha` is undefined for negative char values.
bool IsAbsoluteLibraryPath(const std::string& path) {
  if (path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
      (path[2] == '\\' || path[2] == '/'))
    return true;
  return path.rfind("\\\\", 0) == 0 || path.rfind("/", 0) == 0;
}

bool D3DLibrary::Open(D3DLibraryLoader& loader, const std::string& path, std::string* error) {
  // Whatever was open is closed first, so a refused path also leaves this object closed.
  Close();
  if (!IsAbsoluteLibraryPath(path)) {
    if (error) *error = kNotAbsoluteLibraryPath + path;
    return false;
  }
  // The loader is kept by pointer for later look-ups and the close, so it has to outlive the open
  // library.
  loader_ = &loader;
  handle_ = loader.Open(path, error);
  return handle_ != nullptr;
}

// On a closed library this gives null and leaves `error` untouched.
void* D3DLibrary::Lookup(const char* name, std::string* error) const {
  return handle_ ? loader_->Lookup(handle_, name, error) : nullptr;
}

void D3DLibrary::Close() {
  if (handle_) loader_->Close(handle_);
  // Clearing the handle makes a second call, or the destructor after it, do nothing.
  handle_ = nullptr;
}

namespace {

// Opens `folder` + `name` into `library` and looks the two entry points up; a failed open skips the
// look-ups and a failed first look-up the second.
GpuErrorPtr LoadTwoEntryPoints(D3DPlatformLibraries& libraries, D3DLibrary& library, const char* name,
                               const char* first_name, void*& first, const char* second_name, void*& second,
                               int32_t check) {
  CHECK(libraries.loader);
  // Holds the text of the first step that failed, because the steps after it are skipped.
  std::string error;
  if (library.Open(*libraries.loader, libraries.system_folder + name, &error)) {
    first = library.Lookup(first_name, &error);
    if (first) second = library.Lookup(second_name, &error);
  }
  if (!library.IsOpen() || !first || !second) return GPU_ERROR(GpuErrorKind::Internal, error, check);
  return nullptr;
}

}  // namespace

// Both entry points are required: a library that lacks either one fails the load.
GpuErrorPtr LoadDxgiFunctions(D3DPlatformLibraries& libraries) {
  return LoadTwoEntryPoints(libraries, libraries.dxgi, kDxgiLibrary, "DXGIGetDebugInterface1",
                            libraries.dxgi_get_debug_interface1, "CreateDXGIFactory2", libraries.create_dxgi_factory2,
                            kCheckLoadDxgi);
}

GpuErrorPtr LoadFxcFunctions(D3DPlatformLibraries& libraries) {
  return LoadTwoEntryPoints(libraries, libraries.d3d_compiler, kD3DCompilerLibrary, "D3DCompile",
                            libraries.d3d_compile, "D3DDisassemble", libraries.d3d_disassemble, kCheckLoadFxc);
}

// Not finding the library is no error here; LoadDxcompilerLibrary checks `dxil.IsOpen()` instead.
void LoadDxilLibrary(D3DPlatformLibraries& libraries, const std::string& folder) {
  CHECK(libraries.loader);
  if (libraries.dxil.Open(*libraries.loader, libraries.system_folder + kDxilLibrary, nullptr)) return;
  if (!folder.empty()) libraries.dxil.Open(*libraries.loader, folder + kDxilLibrary, nullptr);
}

// Has to run after LoadDxilLibrary, and does nothing when that found no library.
void LoadDxcompilerLibrary(D3DPlatformLibraries& libraries, const std::string& folder) {
  if (!libraries.dxil.IsOpen()) return;
  // Kept local until its entry point is found; on the other paths the destructor closes it.
  D3DLibrary candidate;
  if (!candidate.Open(*libraries.loader, libraries.system_folder + kDxcompilerLibrary, nullptr) && !folder.empty())
    candidate.Open(*libraries.loader, folder + kDxcompilerLibrary, nullptr);
  if (!candidate.IsOpen()) {
    // Closing dxil again keeps the pair whole, as the validator is not kept without the compiler.
    libraries.dxil.Close();
    return;
  }
  libraries.dxc_create_instance = candidate.Lookup("DxcCreateInstance", nullptr);
  if (libraries.dxc_create_instance) {
    // The handle moves without being closed, so the entry point just looked up stays valid.
    libraries.dxcompiler = std::move(candidate);
  } else {
    libraries.dxil.Close();
  }
}

// The SDK folder is chosen once for both libraries, but each tries the system folder first, so the
// two can come from different places.
void LoadDxcLibraries(D3DPlatformLibraries& libraries, const std::vector<D3DDirectoryEntry>& sdk_entries) {
  const std::string folder = ChooseDxcSdkFolder(sdk_entries);
  LoadDxilLibrary(libraries, folder);
  LoadDxcompilerLibrary(libraries, folder);
}

}  // namespace webgpu
