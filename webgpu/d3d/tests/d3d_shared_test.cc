// The shared Direct3D layer over fake DXGI and DXC objects: HRESULT checks, DXC availability,
// adapter discovery and the adapter's generic fields, the compile-flag text, the SDK folder.
#include "webgpu/d3d/d3d_shared.h"

#include <gtest/gtest.h>

#include <map>

#include "webgpu/d3d/hlsl_compile.h"

namespace webgpu {
namespace {

// Failure is the sign bit alone: kSFalse and 0x7FFFFFFF, the largest positive value, pass, while
// 0x80000000, the smallest negative one, fails. Among the failures listed, device removal alone
// maps to DeviceLost; hung and reset stay Internal.
TEST(CheckHResultTest, KindsAndMessages) {
  struct Case {
    HResult result;
    bool error;
    GpuErrorKind kind;
    const char* ending;
  };
  const Case cases[] = {
      {kSOk, false, {}, ""},
      {kSFalse, false, {}, ""},
      {0x7FFFFFFF, false, {}, ""},
      {kDxgiErrorDeviceRemoved, true, GpuErrorKind::DeviceLost, "DXGI_ERROR_DEVICE_REMOVED (0x887A0005)"},
      {kDxgiErrorDeviceHung, true, GpuErrorKind::Internal, "DXGI_ERROR_DEVICE_HUNG (0x887A0006)"},
      {kDxgiErrorDeviceReset, true, GpuErrorKind::Internal, "(0x887A0007)"},
      {kEOutOfMemory, true, GpuErrorKind::Internal, "E_OUTOFMEMORY (0x8007000E)"},
      {kEFail, true, GpuErrorKind::Internal, "E_FAIL (0x80004005)"},
      {static_cast<HResult>(0x80000000), true, GpuErrorKind::Internal, "unknown HRESULT (0x80000000)"},
      {static_cast<HResult>(0xC00000AB), true, GpuErrorKind::Internal, "(0xC00000AB)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<uint32_t>(c.result));
    GpuErrorPtr error = CheckHResult(c.result, "ID3D12Device::CreateHeap");
    // ASSERT rather than EXPECT, because the lines below dereference `error` whenever the case
    // expects one.
    ASSERT_EQ(error != nullptr, c.error);
    if (!error) continue;
    EXPECT_EQ(error->kind, c.kind);
    // rfind with position 0 can match only at the start, so this is a prefix test: the caller's
    // operation name must open the message.
    EXPECT_EQ(error->message.rfind("ID3D12Device::CreateHeap failed with ", 0), 0u) << error->message;
    const std::string ending = c.ending;
    // Keeps the subtraction in the next line from wrapping around when the message is shorter than
    // the expected ending.
    ASSERT_GE(error->message.size(), ending.size());
    EXPECT_EQ(error->message.substr(error->message.size() - ending.size()), ending) << error->message;
  }
}

// ---- DXC availability

class FakeVersionSource : public DxcVersionSource {
 public:
  // `query` lets a test fail the interface query on its own; GetVersion succeeds regardless, so a
  // version must not be reported once the query has failed.
  FakeVersionSource(uint32_t major, uint32_t minor, HResult query = kSOk) : major_(major), minor_(minor), query_(query) {}
  HResult QueryVersionInfo() override { return query_; }
  HResult GetVersion(uint32_t& major, uint32_t& minor) override {
    major = major_;
    minor = minor_;
    return kSOk;
  }

 private:
  uint32_t major_, minor_;
  HResult query_;
};

class FakeFactory : public DxgiFactory {
 public:
  std::vector<DxgiAdapter*> adapters;  // references held
  // The default is DXGI's normal end of the list. A test puts another failure here to break the
  // enumeration off instead.
  HResult failure = kDxgiErrorNotFound;  // returned past the end
  uint32_t calls = 0;
  // Drops the one reference per adapter that the list holds. Code that keeps an adapter longer
  // than the factory needs a reference of its own.
  ~FakeFactory() override {
    for (DxgiAdapter* a : adapters) a->Release();
  }
  HResult EnumAdapters1(uint32_t index, DxgiAdapter** adapter) override {
    ++calls;
    if (index >= adapters.size()) return failure;
    // As in COM, the caller receives its own reference, separate from the one the list keeps.
    adapters[index]->AddRef();
    *adapter = adapters[index];
    return kSOk;
  }
};

// Builds a platform table whose factory lists no adapters and whose two DXC objects report the
// given versions. In the reason texts checked below, A is the compiler and B the validator; only
// B's interface query can be made to fail.
std::unique_ptr<D3DPlatformFunctions> Functions(bool dxc_loaded, uint32_t a_major, uint32_t a_minor, uint32_t b_major,
                                                uint32_t b_minor, HResult b_query = kSOk) {
  auto functions = std::make_unique<D3DPlatformFunctions>();
  functions->dxc_loaded = dxc_loaded;
  functions->create_dxgi_factory2 = [](uint32_t, DxgiFactory** out) {
    *out = new FakeFactory();
    return kSOk;
  };
  // Captures by value, since the table outlives this function's parameters. Adopt takes over the
  // reference the new object starts with, so no AddRef is due.
  functions->create_dxc_a = [=](D3DRef<DxcVersionSource>& out) -> GpuErrorPtr {
    out = D3DRef<DxcVersionSource>::Adopt(new FakeVersionSource(a_major, a_minor));
    return nullptr;
  };
  functions->create_dxc_b = [=](D3DRef<DxcVersionSource>& out) -> GpuErrorPtr {
    out = D3DRef<DxcVersionSource>::Adopt(new FakeVersionSource(b_major, b_minor, b_query));
    return nullptr;
  };
  return functions;
}

// Each case either keeps both versions or leaves a text saying why DXC cannot be used. Versions
// compare major first: 2.0 passes although its minor is below 6, and 0.9 fails although its minor
// is above it.
TEST(DxcAvailabilityTest, VersionsAndReasons) {
  struct Case {
    bool loaded;
    uint32_t a_major, a_minor, b_major, b_minor;
    HResult b_query;
    const char* reason;  // null: versions kept
  };
  const Case cases[] = {
      {true, 1, 6, 1, 6, kSOk, nullptr},
      {true, 1, 8, 2, 0, kSOk, nullptr},
      // B's pair comes first in the reason, whichever of the two is too old.
      {true, 1, 7, 1, 5, kSOk, "DXC older than 1.6 cannot be used: the DXC validator is at version 1.5 while the compiler (both must be 1.6 or newer) is at 1.7"},
      {true, 1, 5, 1, 7, kSOk, "DXC older than 1.6 cannot be used: the DXC validator is at version 1.7 while the compiler (both must be 1.6 or newer) is at 1.5"},
      {true, 0, 9, 1, 6, kSOk, "1.6 while the compiler (both must be 1.6 or newer) is at 0.9"},
      {false, 1, 6, 1, 6, kSOk, "The DXC library is missing."},
      {true, 1, 6, 1, 6, kENoInterface, "QueryInterface for IDxcVersionInfo on the DXC validator failed with E_NOINTERFACE (0x80004002)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason ? c.reason : "versions");
    D3DBackendConnection connection;
    std::vector<std::string> log;
    connection.log = [&](const std::string& text) { log.push_back(text); };
    // DXC being unavailable is no error of the connection: initialization succeeds in every case
    // here, and the factory exists either way.
    ASSERT_EQ(InitializeD3DBackendConnection(
                  connection, Functions(c.loaded, c.a_major, c.a_minor, c.b_major, c.b_minor, c.b_query)),
              nullptr);
    EXPECT_TRUE(connection.factory);
    if (!c.reason) {
      // `connection.dxc` is a variant that holds either the versions or the reason, so get_if
      // returns null for the alternative not held.
      const DxcVersions* versions = std::get_if<DxcVersions>(&connection.dxc);
      ASSERT_NE(versions, nullptr);
      EXPECT_EQ(versions->a, DxcVersion(c.a_major, c.a_minor));
      EXPECT_EQ(versions->b, DxcVersion(c.b_major, c.b_minor));
      continue;
    }
    const std::string* reason = std::get_if<std::string>(&connection.dxc);
    ASSERT_NE(reason, nullptr);
    // A substring search, which lets a case list only the part of the reason it is about.
    EXPECT_NE(reason->find(c.reason), std::string::npos) << *reason;
    // Only a failed query is also logged.
    EXPECT_EQ(log.size(), c.b_query < 0 ? 1u : 0u);
  }
}

// A failing factory at each validation level: levels 0 and 1 ask for the debug factory, level 2
// passes no flags.
TEST(DxcAvailabilityTest, FactoryFlagsAndFailure) {
  for (uint32_t level : {0u, 1u, 2u}) {
    D3DBackendConnection connection;
    connection.validation_level = level;
    auto functions = Functions(false, 0, 0, 0, 0);
    // A start value that neither expected flag equals, so a factory function that was never called
    // shows up as a mismatch.
    uint32_t seen = 99;
    functions->create_dxgi_factory2 = [&](uint32_t flags, DxgiFactory** out) {
      seen = flags;
      *out = nullptr;
      return kEFail;
    };
    GpuErrorPtr error = InitializeD3DBackendConnection(connection, std::move(functions));
    EXPECT_EQ(seen, level == 2 ? 0u : kDxgiCreateFactoryDebug);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->kind, GpuErrorKind::Internal);
    // The HRESULT is not part of the message; the reason for DXC is still kept.
    EXPECT_EQ(error->message, kDxgiFactoryFailed);
    EXPECT_EQ(error->backtrace.size(), 2u);
    // DXC is settled even though the factory failed; the table was built with DXC not loaded, so
    // the variant holds a reason.
    EXPECT_NE(std::get_if<std::string>(&connection.dxc), nullptr);
  }
}

// ---- Adapters

class FakeAdapter : public DxgiAdapter {
 public:
  // The two results are independent, so a test can have a readable description together with a
  // failing driver version query, or the reverse.
  explicit FakeAdapter(DxgiAdapterDesc1 desc, HResult desc_result = kSOk, HResult umd_result = kSOk, uint64_t umd = 0)
      : desc_(std::move(desc)), desc_result_(desc_result), umd_result_(umd_result), umd_(umd) {}
  HResult GetDesc1(DxgiAdapterDesc1& desc) override {
    // The output is written on success only, which exposes a caller that uses the description
    // without checking the result.
    if (desc_result_ >= 0) desc = desc_;
    return desc_result_;
  }
  HResult CheckInterfaceSupport(uint64_t& umd) override {
    if (umd_result_ >= 0) umd = umd_;
    return umd_result_;
  }

 private:
  DxgiAdapterDesc1 desc_;
  HResult desc_result_, umd_result_;
  uint64_t umd_;
};

// Adapters are created from their DXGI interface through InitializeD3DAdapter; the ids listed in
// `failing` fail, and `core_ids` answer the core feature level.
class FakeProvider : public D3DAdapterProvider {
 public:
  std::vector<uint32_t> failing;
  // Ids that answer to feature level 0 alone; see SupportsFeatureLevel.
  std::vector<uint32_t> compat_only;
  // Borrowed pointers: the map holds no reference, so whoever fills it must keep the adapters
  // alive while it is used.
  std::map<uint64_t, DxgiAdapter*> by_luid;
  std::vector<std::string> reported;

  GpuErrorPtr CreateAdapter(D3DRef<DxgiAdapter> dxgi, std::shared_ptr<D3DAdapter>& out) override {
    auto adapter = std::make_shared<D3DAdapter>(std::move(dxgi), 4);
    // Has to run before the check of `failing`, because it is what fills in `device_id`. An
    // adapter whose description cannot be read already fails here.
    if (GpuErrorPtr error = InitializeD3DAdapter(*adapter)) return error;
    for (uint32_t id : failing)
      if (adapter->device_id == id) return GPU_ERROR(GpuErrorKind::Internal, "no device", 1);
    out = std::move(adapter);
    return nullptr;
  }
  GpuErrorPtr CreateAdapterFromLuid(uint64_t luid, std::shared_ptr<D3DAdapter>& out) override {
    auto found = by_luid.find(luid);
    if (found == by_luid.end()) return GPU_ERROR(GpuErrorKind::Internal, "no adapter with that LUID", 2);
    // Adopt consumes a reference and the map owns none to give away, so one is added first.
    // Without it the adapter would be released once too often.
    found->second->AddRef();
    return CreateAdapter(D3DRef<DxgiAdapter>::Adopt(found->second), out);
  }
  // An id in `compat_only` refuses every level but 0, and all other ids accept any level. Device 5
  // therefore turns up only when the request sets its compatibility field.
  bool SupportsFeatureLevel(const D3DAdapter& adapter, uint32_t level) override {
    for (uint32_t id : compat_only)
      if (adapter.device_id == id) return level == 0;
    return true;
  }
  // Keeps the messages, so a test can count how many adapters were skipped with an error.
  void ReportError(GpuErrorPtr error) override { reported.push_back(error->message); }
};

// Returns an adapter with its initial reference, which passes to the caller; in these tests the
// factory's list takes it over.
DxgiAdapter* MakeAdapter(uint32_t device_id, HResult desc_result = kSOk) {
  DxgiAdapterDesc1 desc;
  desc.device_id = device_id;
  desc.vendor_id = 0x10DE;
  desc.description = u"GPU";
  return new FakeAdapter(desc, desc_result);
}

std::vector<uint32_t> Ids(const std::vector<std::shared_ptr<D3DAdapter>>& adapters) {
  std::vector<uint32_t> ids;
  for (const auto& a : adapters) ids.push_back(a->device_id);
  return ids;
}

// Runs discovery over six adapters, of which device 2 fails creation and device 6 fails its
// description. Those two account for the two reports in the enumerating cases. Forced fallback
// reports nothing, so no adapter is even attempted there.
TEST(D3DAdapterDiscoveryTest, Requests) {
  struct Case {
    const char* name;
    uint32_t force_fallback, compatibility;
    bool luid_entry;
    uint64_t luid;
    std::vector<uint32_t> expected;
    size_t reported;
  };
  const Case cases[] = {
      {"enumerates in order; a failed creation is skipped and reported", 0, 0, false, 0, {1, 3, 4}, 2},
      {"compatibility mode also takes the compatibility-only adapter", 0, 1, false, 0, {1, 3, 4, 5}, 2},
      {"force-fallback gives nothing", 1, 0, false, 0, {}, 0},
      {"force-fallback with a LUID entry gives nothing", 1, 0, true, 7, {}, 0},
      {"a LUID entry takes that adapter only", 0, 0, true, 7, {3}, 0},
      {"a LUID entry whose adapter cannot be made gives nothing", 0, 0, true, 99, {}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    D3DBackendConnection connection;
    auto* factory = new FakeFactory();
    // Device 2 fails creation, device 6 fails its description, device 5 only serves compatibility.
    for (uint32_t id : {1u, 2u, 3u, 6u, 4u, 5u}) factory->adapters.push_back(MakeAdapter(id, id == 6 ? kEFail : kSOk));
    connection.factory = D3DRef<DxgiFactory>::Adopt(factory);
    FakeProvider provider;
    provider.failing = {2};
    provider.compat_only = {5};
    // The map's borrowed entry gets a reference of its own, given back at the end of the case.
    // Index 2 is device 3 in the order listed above, so LUID 7 selects device 3, and LUID 99 finds
    // no entry and yields the single report.
    factory->adapters[2]->AddRef();
    provider.by_luid[7] = factory->adapters[2];
    D3DAdapterDiscoveryOptions options;
    options.luid = c.luid;
    // Another struct heads the chain and the LUID options come second, so discovery finds them
    // only by following `next`.
    D3DChainedStruct other{nullptr, 5};
    if (c.luid_entry) other.next = &options.chain;
    D3DAdapterRequest request{&other, c.force_fallback, c.compatibility};
    EXPECT_EQ(Ids(DiscoverD3DAdapters(connection, provider, request)), c.expected);
    EXPECT_EQ(provider.reported.size(), c.reported);
    provider.by_luid[7]->Release();
  }
}

// With one adapter in the list, index 0 succeeds and index 1 returns kEFail. The adapter found
// before the failure is kept.
TEST(D3DAdapterDiscoveryTest, AnEnumerationFailureStopsTheWalk) {
  D3DBackendConnection connection;
  auto* factory = new FakeFactory();
  factory->adapters.push_back(MakeAdapter(1));
  factory->failure = kEFail;
  connection.factory = D3DRef<DxgiFactory>::Adopt(factory);
  FakeProvider provider;
  EXPECT_EQ(Ids(DiscoverD3DAdapters(connection, provider, {})), std::vector<uint32_t>{1});
  // One call for the adapter and one for the failure; going on past the failure would make more.
  EXPECT_EQ(factory->calls, 2u);
}

// Checks the fields filled from the DXGI description and the driver version, for both back ends. A
// failed driver version query is not an error: initialization still succeeds, and only the driver
// text is affected.
TEST(D3DAdapterTest, GenericFields) {
  DxgiAdapterDesc1 desc;
  desc.device_id = 0x2204;
  desc.vendor_id = 0x10DE;
  desc.flags = kDxgiAdapterFlagSoftware;
  // The emoji lies outside the 16-bit range and takes two UTF-16 units, so the name comes out
  // right only if surrogate pairs are joined.
  desc.description = u"R\u00e9f\U0001F600";
  struct Case {
    uint32_t backend;
    HResult umd_result;
    const char* description;
  };
  const Case cases[] = {
      {3, kSOk, "Direct3D 11  version 31.0.15.3623"},
      {4, kSOk, "Direct3D 12  version 31.0.15.3623"},
      {4, kDxgiErrorUnsupported, ""},
      {4, kEFail, ""},
  };
  for (const Case& c : cases) {
    // Four 16-bit fields from the top down: 31, 0, 15 and 3623, printed as 31.0.15.3623.
    const uint64_t umd = (uint64_t{31} << 48) | (uint64_t{0} << 32) | (uint64_t{15} << 16) | 3623;
    D3DAdapter adapter(D3DRef<DxgiAdapter>::Adopt(new FakeAdapter(desc, kSOk, c.umd_result, umd)), c.backend);
    ASSERT_EQ(InitializeD3DAdapter(adapter), nullptr);
    EXPECT_EQ(adapter.device_id, 0x2204u);
    EXPECT_EQ(adapter.vendor_id, 0x10DEu);
    // Two bytes for the accented letter and four for the emoji. The literal is split before the f
    // because a hex escape takes in every hex digit that follows, and f is one.
    EXPECT_EQ(adapter.name, "R\xc3\xa9" "f\xf0\x9f\x98\x80");
    EXPECT_EQ(adapter.adapter_type, 2u);
    EXPECT_EQ(adapter.driver_description, c.description);
  }
  // Without the software flag the type changes from 2 to 0. The adapters above hold their own copy
  // of `desc`, so changing it here is harmless to them.
  desc.flags = 0;
  D3DAdapter hardware(D3DRef<DxgiAdapter>::Adopt(new FakeAdapter(desc)), 4);
  ASSERT_EQ(InitializeD3DAdapter(hardware), nullptr);
  EXPECT_EQ(hardware.adapter_type, 0u);
  // A description that cannot be read leaves the adapter unusable.
  D3DAdapter broken(D3DRef<DxgiAdapter>::Adopt(new FakeAdapter(desc, kEFail)), 4);
  GpuErrorPtr error = InitializeD3DAdapter(broken);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->message, "IDXGIAdapter1::GetDesc1 failed with E_FAIL (0x80004005)");
}

// ---- Compile flags and the SDK folder

TEST(D3DCompileFlagsTest, Text) {
  // Bits 14 and 15 form one two-bit field for the optimization level: 0 gives LEVEL1, 0x4000 gives
  // LEVEL0, 0x8000 gives LEVEL3 and both together give LEVEL2. The level's line is present even
  // for flags of 0 and comes last, after the lines of higher bits such as 0x80000.
  const std::pair<uint32_t, const char*> cases[] = {
      {0, "D3DCOMPILE_OPTIMIZATION_LEVEL1\n"},
      {0x1 | 0x4, "D3DCOMPILE_DEBUG\nD3DCOMPILE_SKIP_OPTIMIZATION\nD3DCOMPILE_OPTIMIZATION_LEVEL1\n"},
      {0x4000, "D3DCOMPILE_OPTIMIZATION_LEVEL0\n"},
      {0x8000, "D3DCOMPILE_OPTIMIZATION_LEVEL3\n"},
      {0xC000 | 0x8, "D3DCOMPILE_PACK_MATRIX_ROW_MAJOR\nD3DCOMPILE_OPTIMIZATION_LEVEL2\n"},
      {0x2000 | 0x80000, "D3DCOMPILE_IEEE_STRICTNESS\nD3DCOMPILE_RESOURCES_MAY_ALIAS\nD3DCOMPILE_OPTIMIZATION_LEVEL1\n"},
  };
  for (const auto& [flags, text] : cases) EXPECT_EQ(DescribeD3DCompileFlags(flags), text) << flags;
  // Every single-bit flag has its line; bits above 23 have none.
  std::string all = DescribeD3DCompileFlags(0xFFFFFFFF & ~0xC000u);
  // The low 24 bits without bits 14 and 15 leave 22 flags, and the level's line makes 23.
  EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 23);
  // Only bits 24 to 31 are set here, so the level's line stands alone.
  EXPECT_EQ(DescribeD3DCompileFlags(0xFF000000u), "D3DCOMPILE_OPTIMIZATION_LEVEL1\n");
}

// The highest version wins wherever it stands in the listing, as the first two cases show with
// 22621 in either position. A name whose build part is not a number is passed over without ending
// the search, so 17763 is still found after "abc".
TEST(DxcSdkFolderTest, NewestVersionFolder) {
  const std::string base = "C:\\Program Files (x86)\\Windows Kits\\10\\bin\\10.0.";
  struct Case {
    std::vector<D3DDirectoryEntry> entries;
    std::string folder;
  };
  const Case cases[] = {
      {{{"10.0.19041.0", true}, {"10.0.22621.0", true}, {"x64", true}}, base + "22621.0\\x64\\"},
      {{{"10.0.22621.0", true}, {"10.0.19041.0", true}}, base + "22621.0\\x64\\"},
      {{{"10.0.abc.0", true}}, ""},
      {{{"10.0.abc.0", true}, {"10.0.17763.0", true}}, base + "17763.0\\x64\\"},
      // A plain file never counts, nor a name with another ending or prefix.
      {{{"10.0.99999.0", false}, {"10.0.30000.1", true}, {"11.0.40000.0", true}}, ""},
      {{}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ChooseDxcSdkFolder(c.entries), c.folder);
}

// ---- Platform libraries

// Libraries by path with the entry points each exports; counts what is open.
class FakeLoader : public D3DLibraryLoader {
 public:
  // Opening hands out pointers into this map, so an entry must stay in place while its library is
  // open.
  std::map<std::string, std::vector<std::string>> libraries;
  std::vector<std::string> opened;  // every path asked for
  // Successful opens minus closes; 0 at the end of a test means that every library was closed.
  int open_count = 0;
  void* Open(const std::string& path, std::string* error) override {
    // Recorded before the lookup, so failed attempts count too and a test can check the exact
    // search order.
    opened.push_back(path);
    auto found = libraries.find(path);
    if (found == libraries.end()) {
      if (error) *error = "cannot open " + path;
      return nullptr;
    }
    ++open_count;
    // The handle is the address of the library's symbol list, which Lookup casts back. Map nodes
    // do not move when others are added, so it stays valid.
    return &found->second;
  }
  void* Lookup(void* library, const char* name, std::string* error) override {
    auto* symbols = static_cast<std::vector<std::string>*>(library);
    // Returns the address of the stored name as the entry point. It is distinct and not null,
    // which is enough for comparing, but it must never be called.
    for (std::string& symbol : *symbols)
      if (symbol == name) return &symbol;
    if (error) *error = std::string("no ") + name;
    return nullptr;
  }
  void Close(void*) override { --open_count; }
};

constexpr char kSystem[] = "C:\\Windows\\System32\\";
const std::string kSdk = std::string(kWindowsSdkBinFolder) + "22621.0\\x64\\";

// DXGI needs both of its entry points: leaving out either one fails the load, and the loader's own
// text becomes the error message.
TEST(D3DPlatformLibrariesTest, DxgiAndFxc) {
  struct Case {
    std::vector<std::string> dxgi_symbols;
    bool present;
    const char* error;  // null: loaded
  };
  const Case cases[] = {
      {{"DXGIGetDebugInterface1", "CreateDXGIFactory2"}, true, nullptr},
      {{"DXGIGetDebugInterface1"}, true, "no CreateDXGIFactory2"},
      {{"CreateDXGIFactory2"}, true, "no DXGIGetDebugInterface1"},
      {{}, false, "cannot open C:\\Windows\\System32\\dxgi.dll"},
  };
  for (const Case& c : cases) {
    // Declared before the libraries, so it is destroyed after them; closing them calls back into
    // the loader.
    FakeLoader loader;
    if (c.present) loader.libraries[std::string(kSystem) + "dxgi.dll"] = c.dxgi_symbols;
    D3DPlatformLibraries libraries;
    libraries.loader = &loader;
    libraries.system_folder = kSystem;
    GpuErrorPtr error = LoadDxgiFunctions(libraries);
    if (!c.error) {
      EXPECT_EQ(error, nullptr);
      EXPECT_NE(libraries.create_dxgi_factory2, nullptr);
      continue;
    }
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->kind, GpuErrorKind::Internal);
    EXPECT_EQ(error->message, c.error);
  }
  FakeLoader loader;
  loader.libraries[std::string(kSystem) + "D3DCompiler_47.dll"] = {"D3DCompile", "D3DDisassemble"};
  D3DPlatformLibraries libraries;
  libraries.loader = &loader;
  libraries.system_folder = kSystem;
  EXPECT_EQ(LoadFxcFunctions(libraries), nullptr);
  EXPECT_NE(libraries.d3d_disassemble, nullptr);
  // A relative system folder opens nothing.
  D3DPlatformLibraries relative;
  relative.loader = &loader;
  relative.system_folder = "System32\\";
  GpuErrorPtr error = LoadFxcFunctions(relative);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->message, "not an absolute library path: System32\\D3DCompiler_47.dll");
  // The one path is that of the successful FXC load above: the relative path was refused before
  // the loader was asked.
  EXPECT_EQ(loader.opened.size(), 1u);
}

// DXC is usable only with dxil and dxcompiler both open and DxcCreateInstance found. Each library
// is looked for in the system folder first and then in the newest SDK folder, independently of the
// other, and dxil comes first.
TEST(D3DPlatformLibrariesTest, DxcWholeOrNothing) {
  const std::vector<D3DDirectoryEntry> sdk = {{"10.0.19041.0", true}, {"10.0.22621.0", true}};
  const std::string sys = kSystem;
  struct Case {
    const char* name;
    std::map<std::string, std::vector<std::string>> libraries;
    bool loaded;
    // The full search order. When a dxcompiler opens but lacks DxcCreateInstance, the search ends
    // there: the SDK folder's copy is not tried.
    std::vector<std::string> opened;
  };
  const Case cases[] = {
      {"both in the system folder", {{sys + "dxil.dll", {}}, {sys + "dxcompiler.dll", {"DxcCreateInstance"}}}, true,
       {sys + "dxil.dll", sys + "dxcompiler.dll"}},
      {"both in the newest SDK", {{kSdk + "dxil.dll", {}}, {kSdk + "dxcompiler.dll", {"DxcCreateInstance"}}}, true,
       {sys + "dxil.dll", kSdk + "dxil.dll", sys + "dxcompiler.dll", kSdk + "dxcompiler.dll"}},
      {"dxil without dxcompiler: both closed", {{sys + "dxil.dll", {}}}, false,
       {sys + "dxil.dll", sys + "dxcompiler.dll", kSdk + "dxcompiler.dll"}},
      {"dxcompiler without DxcCreateInstance: both closed", {{sys + "dxil.dll", {}}, {sys + "dxcompiler.dll", {}}},
       false, {sys + "dxil.dll", sys + "dxcompiler.dll"}},
      {"no dxil: dxcompiler is not tried", {{sys + "dxcompiler.dll", {"DxcCreateInstance"}}}, false,
       {sys + "dxil.dll", kSdk + "dxil.dll"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeLoader loader;
    loader.libraries = c.libraries;
    {
      D3DPlatformLibraries libraries;
      libraries.loader = &loader;
      libraries.system_folder = kSystem;
      LoadDxcLibraries(libraries, sdk);
      EXPECT_EQ(libraries.DxcLoaded(), c.loaded);
      EXPECT_EQ(libraries.dxil.IsOpen(), c.loaded);
      EXPECT_EQ(libraries.dxcompiler.IsOpen(), c.loaded);
      // Counted while `libraries` is still alive: a failed load must close what it had opened at
      // once, not leave it to the destructor.
      EXPECT_EQ(loader.open_count, c.loaded ? 2 : 0);
      // Never a bare name.
      EXPECT_EQ(loader.opened, c.opened);
    }
    // The inner scope has ended, so a successful load has given back its two libraries as well.
    EXPECT_EQ(loader.open_count, 0);
  }
}

// The connection's table carries the libraries it was loaded from: DXC found there counts as
// loaded, and the stages compile with the FXC entry points found there.
TEST(D3DPlatformLibrariesTest, TheFunctionsTableHoldsItsLibraries) {
  // Lives outside the inner scope, because the libraries still call it when the connection is
  // destroyed.
  FakeLoader loader;
  const std::string sys = kSystem;
  loader.libraries = {{sys + "dxil.dll", {}},
                      {sys + "dxcompiler.dll", {"DxcCreateInstance"}},
                      {sys + "D3DCompiler_47.dll", {"D3DCompile", "D3DDisassemble"}}};
  {
    // `dxc_loaded` is false here, so DxcLoaded() can turn true only through the libraries loaded
    // below.
    auto functions = Functions(false, 1, 7, 1, 7);
    functions->libraries.loader = &loader;
    functions->libraries.system_folder = kSystem;
    // An empty SDK listing suffices, since both DXC libraries are in the system folder.
    LoadDxcLibraries(functions->libraries, {});
    ASSERT_EQ(LoadFxcFunctions(functions->libraries), nullptr);
    EXPECT_TRUE(functions->DxcLoaded());
    D3DStageServices services;
    UseLoadedFxc(functions->libraries, services);
    // The fake loader's entry points are addresses of its stored names, so equality shows that the
    // stage received exactly the pointer that was looked up.
    EXPECT_EQ(reinterpret_cast<void*>(services.d3d_compile), functions->libraries.d3d_compile);
    EXPECT_EQ(reinterpret_cast<void*>(services.disassemble), functions->libraries.d3d_disassemble);
    D3DBackendConnection connection;
    // The table moves into the connection, and its open libraries go with it; `functions` must not
    // be used after this line.
    ASSERT_EQ(InitializeD3DBackendConnection(connection, std::move(functions)), nullptr);
    ASSERT_NE(std::get_if<DxcVersions>(&connection.dxc), nullptr);
    // dxil, dxcompiler and the FXC compiler library, still open because the connection now owns
    // them.
    EXPECT_EQ(loader.open_count, 3);
  }
  // The libraries close with the connection.
  EXPECT_EQ(loader.open_count, 0);
  // Without DXC in its libraries (nor a provider's word for it) the table reports it missing.
  auto functions = Functions(false, 1, 7, 1, 7);
  EXPECT_FALSE(functions->DxcLoaded());
  D3DStageServices services;
  UseLoadedFxc(functions->libraries, services);
  // With no FXC loaded, the service stays null, so a caller has to check it before compiling.
  EXPECT_EQ(services.d3d_compile, nullptr);
}

}  // namespace
}  // namespace webgpu
