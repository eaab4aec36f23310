// The Direct3D 11 runtime's entry point, the adapter's capabilities and kind, debug names and the
// debug layer's stored messages, over fakes of the device-shaped interfaces.
#include "webgpu/d3d11/d3d11_device.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "webgpu/tests/test_objects.h"

namespace webgpu {
namespace {

// Answers the two feature queries from its fields; a query can be made to fail.
struct FakeDevice : D3D11Device {
  // Feature level 11_0, which the adapter test expects to find copied into the adapter.
  uint32_t GetFeatureLevel() override { return 0xb000; }
  HResult CheckFeatureSupport(uint32_t feature, void* data, uint32_t size) override {
    // Recorded before the failure check, so a query that is refused also appears in the list.
    queries.push_back(feature);
    if (feature == failing) return kDxgiErrorDeviceRemoved;
    if (feature == kD3D11FeatureOptions2) {
      // The size tells which structure `data` points to; a wrong one would make the cast below
      // write past or beside the caller's record.
      EXPECT_EQ(size, 32u);
      static_cast<D3D11FeatureOptions2*>(data)->unified_memory_architecture = unified;
    } else if (feature == kD3D11FeatureOptions5) {
      EXPECT_EQ(size, 4u);
      static_cast<D3D11FeatureOptions5*>(data)->shared_resource_tier = tier;
    }
    return kSOk;
  }
  // Defined after Predicate, because it creates one and Predicate in turn needs FakeDevice
  // complete.
  HResult CreatePredicate(const D3D11QueryDesc& desc, D3DRef<D3D11DeviceChild>& out) override;
  int32_t unified = 0;
  int32_t tier = 0;
  // 0 means no failure here, as neither of the features the tests ask about has that number.
  uint32_t failing = 0;
  std::vector<uint32_t> queries;
  std::vector<std::string> names;  // of the predicates, in the order given
  int predicates = 0;
  // Index, from 0, of the CreatePredicate call to refuse. The counter starts at 0 and rises, so -1
  // never matches.
  int failing_predicate = -1;
};

// Reports the name it is given back to the device that made it, so one list shows the naming of
// all predicates in order. The device is held by reference and must outlive any naming.
struct Predicate : D3D11DeviceChild {
  explicit Predicate(FakeDevice& device) : device(device) {}
  HResult SetPrivateData(const D3DGuid&, uint32_t size, const void* data) override {
    // The name comes with an explicit length, so the string is built from pointer and size without
    // relying on a terminator.
    device.names.emplace_back(static_cast<const char*>(data), size);
    return kSOk;
  }
  FakeDevice& device;
};

HResult FakeDevice::CreatePredicate(const D3D11QueryDesc& desc, D3DRef<D3D11DeviceChild>& out) {
  EXPECT_EQ(desc.query, kD3D11QueryOcclusionPredicate);
  EXPECT_EQ(desc.misc_flags, 0u);
  // The counter rises on a refused call too. With failing_predicate at 2, calls 0 and 1 succeed
  // and the third is refused.
  if (predicates++ == failing_predicate) return kEOutOfMemory;
  out = D3DRef<D3D11DeviceChild>::Adopt(new Predicate(*this));
  return kSOk;
}

TEST(D3D11AdapterTest, CapsFollowTheFeatureQueries) {
  struct Case {
    int32_t tier;
    bool tier2;
  };
  // The flag turns on at tier 2 and stays on above it, so tier 3 is included to rule out a test
  // for equality.
  for (const Case& c : std::vector<Case>{{0, false}, {1, false}, {2, true}, {3, true}}) {
    FakeDevice device;
    device.tier = c.tier;
    device.unified = 1;
    D3D11AdapterCaps caps;
    ASSERT_EQ(QueryD3D11AdapterCaps(device, caps), nullptr);
    EXPECT_EQ(caps.shared_resource_tier2, c.tier2) << c.tier;
    EXPECT_TRUE(caps.unified_memory);
    EXPECT_EQ(caps.shader_model, 50u);
    EXPECT_TRUE(caps.vertex_profile == u"vs_5_0" && caps.pixel_profile == u"ps_5_0" && caps.compute_profile == u"cs_5_0");
    // Each feature is asked about once, options 2 (14) before options 5 (19).
    EXPECT_EQ(device.queries, (std::vector<uint32_t>{14, 19}));
  }
  // A failed query is CheckHResult's error; the record given keeps what it held.
  for (uint32_t failing : {kD3D11FeatureOptions2, kD3D11FeatureOptions5}) {
    FakeDevice device;
    device.failing = failing;
    D3D11AdapterCaps caps;
    // A marker value. When options 5 is the failing query, options 2 has already been answered, so
    // finding 7 afterwards shows that the record is filled in after both queries succeeded.
    caps.shader_model = 7;
    GpuErrorPtr error = QueryD3D11AdapterCaps(device, caps);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->kind, GpuErrorKind::DeviceLost);
    // `rfind(x, 0) == 0` tests for a prefix: the message starts with the context of the query that
    // failed, and the rest is left open.
    EXPECT_EQ(error->message.rfind(failing == 14 ? kD3D11Options2Context : kD3D11Options5Context, 0), 0u)
        << error->message;
    EXPECT_EQ(caps.shader_model, 7u);
  }
}

// Gives the adapter its name and flags. The flags are what separates a software adapter from a
// hardware one in the cases below.
struct FakeDxgiAdapter : DxgiAdapter {
  explicit FakeDxgiAdapter(uint32_t flags) : flags(flags) {}
  HResult GetDesc1(DxgiAdapterDesc1& desc) override {
    desc.description = u"Fake GPU";
    desc.flags = flags;
    return kSOk;
  }
  HResult CheckInterfaceSupport(uint64_t&) override { return kDxgiErrorUnsupported; }
  uint32_t flags;
};

TEST(D3D11AdapterTest, UnifiedMemoryMakesADiscreteAdapterIntegrated) {
  struct Case {
    uint32_t dxgi_flags;  // 2: software, a CPU adapter
    uint32_t forced_type;  // 4: as the generic fields give it
    int32_t unified;
    uint32_t type;
  };
  // Unified memory changes type 0 to 1 and nothing else: the software adapter stays 2 and a forced
  // 3 stays 3, although both report unified memory. Without it, type 0 is kept.
  const std::vector<Case> cases = {
      {0, 4, 0, 0}, {0, 4, 1, 1}, {kDxgiAdapterFlagSoftware, 4, 1, 2}, {0, 3, 1, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.dxgi_flags << " " << c.forced_type << " " << c.unified);
    FakeDevice* made = nullptr;
    // The adapter gets its device from this callback, which runs during InitializeD3D11Adapter,
    // after the DXGI description was read and before the capabilities are queried.
    D3D11Adapter adapter(D3DRef<DxgiAdapter>::Adopt(new FakeDxgiAdapter(c.dxgi_flags)),
                         [&](D3D11Adapter& a, D3DRef<D3D11Device>& out) -> GpuErrorPtr {
                           // The generic fields are there when the device is made.
                           EXPECT_EQ(a.name, "Fake GPU");
                           // Overwrites the type derived from the flags at a point where the
                           // unified-memory step is still to come, so that step sees the forced
                           // value.
                           if (c.forced_type != 4) a.adapter_type = c.forced_type;
                           made = new FakeDevice();
                           made->unified = c.unified;
                           // Adopt passes the only reference to the adapter; `made` is kept just
                           // to compare the pointer afterwards.
                           out = D3DRef<D3D11Device>::Adopt(made);
                           return nullptr;
                         });
    ASSERT_EQ(InitializeD3D11Adapter(adapter), nullptr);
    EXPECT_EQ(adapter.adapter_type, c.type);
    EXPECT_EQ(adapter.device.get(), made);
    EXPECT_EQ(adapter.feature_level, 0xb000u);
    EXPECT_TRUE(adapter.caps.compute_profile == u"cs_5_0");
  }

  // A failed step leaves the adapter as the steps before it left it.
  D3D11Adapter refused(D3DRef<DxgiAdapter>::Adopt(new FakeDxgiAdapter(0)),
                       [](D3D11Adapter&, D3DRef<D3D11Device>&) {
                         return GPU_ERROR(GpuErrorKind::Internal, "D3D11CreateDevice failed", 1);
                       });
  GpuErrorPtr error = InitializeD3D11Adapter(refused);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->message, "D3D11CreateDevice failed");
  EXPECT_EQ(refused.name, "Fake GPU");
  EXPECT_FALSE(refused.device);
  D3D11Adapter no_caps(D3DRef<DxgiAdapter>::Adopt(new FakeDxgiAdapter(0)),
                       [](D3D11Adapter&, D3DRef<D3D11Device>& out) -> GpuErrorPtr {
                         auto* device = new FakeDevice();
                         device->unified = 1;
                         // The device reports unified memory, but the second query fails. The type
                         // must stay 0 and the capabilities empty, which shows that neither is
                         // touched until both queries have succeeded.
                         device->failing = kD3D11FeatureOptions5;
                         out = D3DRef<D3D11Device>::Adopt(device);
                         return nullptr;
                       });
  ASSERT_NE(InitializeD3D11Adapter(no_caps), nullptr);
  EXPECT_EQ(no_caps.adapter_type, 0u);
  EXPECT_TRUE(no_caps.caps.compute_profile.empty());
}

TEST(D3D11QuerySetTest, OnePredicatePerQuery) {
  GpuDeviceDescriptor descriptor;
  // The toggle under which debug names include the object's label; PrefixAndLabel compares names
  // with and without it. Without it the names here would lack `_hits`.
  descriptor.toggles.set(34);
  auto device = NewPlainDevice(descriptor);
  FakeDevice d3d;
  auto query_set = GpuRef<D3D11QuerySet>::Adopt(new D3D11QuerySet(device.get(), WGPUQueryType_Occlusion, 3, "hits"));
  ASSERT_EQ(InitializeD3D11QuerySet(*device, d3d, *query_set), nullptr);
  EXPECT_EQ(query_set->predicates.size(), 3u);
  EXPECT_EQ(d3d.names, std::vector<std::string>(3, "Brontile.QuerySet_hits"));

  // The third creation fails: the two made stay, nothing is named.
  FakeDevice refusing;
  // Refuses the third of four creations. Naming starts once all the predicates exist, so the two
  // already made have no name, although they remain in the set.
  refusing.failing_predicate = 2;
  auto partial = GpuRef<D3D11QuerySet>::Adopt(new D3D11QuerySet(device.get(), WGPUQueryType_Occlusion, 4, "hits"));
  GpuErrorPtr error = InitializeD3D11QuerySet(*device, refusing, *partial);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->kind, GpuErrorKind::Internal);
  EXPECT_EQ(error->message.rfind(kD3D11CreatePredicate, 0), 0u) << error->message;
  EXPECT_EQ(partial->predicates.size(), 2u);
  EXPECT_TRUE(refusing.names.empty());
}

// A library loader over a table of libraries and their entry points.
struct TableLoader : D3DLibraryLoader {
  void* Open(const std::string& path, std::string* error) override {
    opened.push_back(path);
    auto found = libraries.find(path);
    if (found == libraries.end()) {
      if (error) *error = path + ": cannot open";
      return nullptr;
    }
    // The library handle is the address of its entry-point map, and Lookup casts it back. Map
    // nodes do not move when others are added, so the pointer holds as long as the library stays
    // in the table.
    return &found->second;
  }
  void* Lookup(void* library, const char* name, std::string* error) override {
    // Valid for handles returned by Open alone; any other pointer would be read as a map.
    auto& names = *static_cast<std::map<std::string, int>*>(library);
    auto found = names.find(name);
    if (found == names.end()) {
      if (error) *error = std::string(name) + ": no such symbol";
      return nullptr;
    }
    return &found->second;
  }
  void Close(void*) override { ++closed; }
  std::map<std::string, std::map<std::string, int>> libraries;
  std::vector<std::string> opened;
  int closed = 0;
};

TEST(D3D11LibraryTest, RuntimeEntryPoint) {
  // The libraries keep a plain pointer to the loader. Declaring the loader first makes it outlive
  // them.
  TableLoader loader;
  loader.libraries["/sys/d3d11.dll"] = {{"D3D11CreateDevice", 1}};
  D3D11PlatformLibraries libraries;
  libraries.shared.loader = &loader;
  // The folder is joined to the file name as it stands, so the trailing slash is needed to get
  // `/sys/d3d11.dll`.
  libraries.shared.system_folder = "/sys/";
  ASSERT_EQ(LoadD3D11Functions(libraries), nullptr);
  // The pointer is the address of an int in the table, good for a null check but not for calling.
  EXPECT_NE(libraries.d3d11_create_device, nullptr);
  EXPECT_TRUE(libraries.d3d11.IsOpen());

  struct Case {
    std::map<std::string, std::map<std::string, int>> present;
    std::string message;
  };
  // The two ways to fail: the library does not open, or it opens and lacks the entry point. In
  // both the loader's text becomes the message unchanged, and the function pointer stays null.
  const std::vector<Case> cases = {
      {{}, "/sys/d3d11.dll: cannot open"},
      {{{"/sys/d3d11.dll", {{"D3D11On12CreateDevice", 1}}}}, "D3D11CreateDevice: no such symbol"},
  };
  for (const Case& c : cases) {
    TableLoader missing;
    missing.libraries = c.present;
    D3D11PlatformLibraries failed;
    failed.shared.loader = &missing;
    failed.shared.system_folder = "/sys/";
    GpuErrorPtr error = LoadD3D11Functions(failed);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->kind, GpuErrorKind::Internal);
    EXPECT_EQ(error->message, c.message);
    EXPECT_EQ(failed.d3d11_create_device, nullptr);
  }
}

// Checks that names are stored under Direct3D's debug-name GUID and keeps them in order. The same
// object is named repeatedly in the test, so the list serves as a log of the calls.
struct NamedObject : D3D11DeviceChild {
  HResult SetPrivateData(const D3DGuid& guid, uint32_t size, const void* data) override {
    EXPECT_EQ(std::memcmp(&guid, &kD3DDebugObjectNameGuid, sizeof(guid)), 0);
    names.emplace_back(static_cast<const char*>(data), size);
    return kEFail;  // a refusal changes nothing
  }
  std::vector<std::string> names;
};

TEST(D3D11DebugNameTest, PrefixAndLabel) {
  GpuDeviceDescriptor labelled_descriptor;
  labelled_descriptor.toggles.set(34);
  auto plain = NewPlainDevice();
  auto labelled = NewPlainDevice(labelled_descriptor);
  auto object = D3DRef<NamedObject>::Adopt(new NamedObject());
  SetD3D11DebugName(*plain, object.get(), "Brontile.Buffer", "vertices");
  SetD3D11DebugName(*labelled, object.get(), "Brontile.Buffer", "vertices");
  // With an empty label the bare prefix is used, without a trailing underscore, even though the
  // toggle is on.
  SetD3D11DebugName(*labelled, object.get(), "Brontile.Buffer", "");
  // A null object is skipped: four calls leave three names.
  SetD3D11DebugName(*labelled, nullptr, "Brontile.Buffer", "vertices");
  EXPECT_EQ(object->names,
            (std::vector<std::string>{"Brontile.Buffer", "Brontile.Buffer_vertices", "Brontile.Buffer"}));
}

// Stored messages "message <i>" with ID 100 + i; reading one index can fail, on either call.
struct FakeInfoQueue : D3D11InfoQueue {
  // Follows Direct3D's two-call pattern. With a null message it reports the bytes needed, and with
  // a buffer of that length it fills in the message.
  HResult GetMessage(uint64_t index, D3D11Message* message, size_t* length) override {
    const std::string text = "message " + std::to_string(index);
    // fail_second_call picks the call to refuse: false matches the length query, where `message`
    // is null, and true matches the read that follows.
    if (index == failing_index && (message != nullptr) == fail_second_call) return kEInvalidArg;
    if (!message) {
      *length = sizeof(D3D11Message) + text.size() + 1;
      return kSOk;
    }
    EXPECT_EQ(*length, sizeof(D3D11Message) + text.size() + 1);
    // The text lies in the caller's buffer directly behind the structure, and the description
    // pointer refers to it there. The buffer therefore has to stay alive until the text has been
    // used.
    char* description = reinterpret_cast<char*>(message + 1);
    std::memcpy(description, text.c_str(), text.size() + 1);
    *message = {0, 1, static_cast<int32_t>(100 + index), description, text.size() + 1};
    return kSOk;
  }
  void ClearStoredMessages() override { ++clears; }
  // The largest index, which no test reaches, so nothing fails by default.
  uint64_t failing_index = ~uint64_t{0};
  bool fail_second_call = false;
  int clears = 0;
};

TEST(D3D11InfoQueueTest, StoredMessagesBecomeDetails) {
  const std::string failed = std::string(kD3D11MessageReadFailed) + std::to_string(kEInvalidArg);
  struct Case {
    uint64_t count;
    uint64_t failing_index;
    bool fail_second_call;
    std::vector<std::string> details;
  };
  // At most five messages are read; with 7 stored, the sixth detail says that 7 - 5 = 2 were
  // skipped. A message that fails on either call leaves the error code in its place, and reading
  // goes on with the next one.
  const std::vector<Case> cases = {
      {0, ~uint64_t{0}, false, {}},
      {2, ~uint64_t{0}, false, {"message 0 (100)", "message 1 (101)"}},
      {7, ~uint64_t{0}, false,
       {"message 0 (100)", "message 1 (101)", "message 2 (102)", "message 3 (103)", "message 4 (104)",
        std::string("2") + kD3D11MessagesSkipped}},
      {3, 1, false, {"message 0 (100)", failed, "message 2 (102)"}},
      {3, 2, true, {"message 0 (100)", "message 1 (101)", failed}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    FakeInfoQueue queue;
    queue.failing_index = c.failing_index;
    queue.fail_second_call = c.fail_second_call;
    GpuErrorPtr error = GPU_ERROR(GpuErrorKind::Internal, "draw failed", 1);
    AppendD3D11InfoQueueMessages(queue, c.count, *error);
    EXPECT_EQ(error->details, c.details);
    // The queue is cleared exactly once, also when it was empty or a read failed, so old messages
    // do not turn up in a later error.
    EXPECT_EQ(queue.clears, 1);
  }
}

TEST(GpuErrorDetailTest, FormattedDetails) {
  GpuErrorPtr error = GPU_ERROR(GpuErrorKind::Internal, "map failed", 1);
  AppendFormattedGpuErrorDetail(*error, "%s at subresource %u", "texture", 3);
  // `%d` meets a string, so formatting fails. The detail then quotes the format string, and the
  // error itself is kept.
  AppendFormattedGpuErrorDetail(*error, "%d of %s", "texture", 3);  // arguments in the wrong order
  // An argument left over after the last conversion is ignored and does not count as a failure.
  AppendFormattedGpuErrorDetail(*error, "%s", "only the text", 3);
  EXPECT_EQ(error->details, (std::vector<std::string>{"texture at subresource 3",
                                                      "(Failed to format details: \"%d of %s\")", "only the text"}));
  // The death test runs the statement in a child process, so a null format ends that process and
  // leaves `error` here as it was.
  EXPECT_DEATH(AppendFormattedGpuErrorDetail(*error, nullptr, "texture", 3), "format");
}

TEST(D3D11ExtensionChainTest, AcceptedSetsAndTheRefusal) {
  // A structure's position in the first list is its bit in the masks: Alpha is bit 0, Beta bit 1
  // and Gamma bit 2. The accepted sets are therefore nothing, Alpha, and Alpha with Beta.
  const D3D11ExtensionChainRules rules{{{100, "Alpha"}, {101, "Beta"}, {102, "Gamma"}}, {0b000, 0b001, 0b011}};
  WGPUChainedStruct alpha{nullptr, static_cast<WGPUSType>(100)};
  WGPUChainedStruct beta{nullptr, static_cast<WGPUSType>(101)};
  WGPUChainedStruct gamma{nullptr, static_cast<WGPUSType>(102)};
  WGPUChainedStruct unknown{nullptr, static_cast<WGPUSType>(999)};
  // A second object with Alpha's type. Listing `alpha` itself twice would link it to itself or cut
  // the chain instead of showing a duplicate.
  WGPUChainedStruct alpha_again{nullptr, static_cast<WGPUSType>(100)};
  // Links the records in the order given and ends the chain with null. The `next` fields are
  // rewritten on each call, so the same structures can be used again in later cases.
  auto chain = [](std::vector<WGPUChainedStruct*> records) -> const WGPUChainedStruct* {
    for (size_t i = 0; i < records.size(); ++i) records[i]->next = i + 1 < records.size() ? records[i + 1] : nullptr;
    return records.empty() ? nullptr : records[0];
  };
  D3D11UnpackedChain out;
  ASSERT_EQ(ValidateD3D11ExtensionChain(nullptr, rules, out), nullptr);
  EXPECT_EQ(out.present, 0u);
  // There is one slot per rule even for an empty chain, null where the structure is absent.
  EXPECT_EQ(out.records, (std::vector<const WGPUChainedStruct*>{nullptr, nullptr, nullptr}));
  // Chained as Beta, Alpha but stored as Alpha, Beta: a record's slot follows the rules and not
  // the order of the chain.
  ASSERT_EQ(ValidateD3D11ExtensionChain(chain({&beta, &alpha}), rules, out), nullptr);
  EXPECT_EQ(out.present, 0b011u);
  EXPECT_EQ(out.records, (std::vector<const WGPUChainedStruct*>{&alpha, &beta, nullptr}));

  struct Case {
    std::vector<WGPUChainedStruct*> records;
    std::string message;
  };
  const std::string accepted = "\n  - [] (ok).\n  - [`Alpha`] (ok).\n  - [`Alpha`, `Beta`] (ok).";
  // Beta alone is mask 0b010 and all three are 0b111, neither of which is accepted. The message
  // names the structures in rule order, although the second chain starts with Gamma. An unknown or
  // repeated type has a message of its own.
  const std::vector<Case> cases = {
      {{&beta},
       "The extension structures chained on this descriptor (`Beta`) are not one of its accepted combinations, "
       "namely:" + accepted},
      {{&gamma, &beta, &alpha},
       "The extension structures chained on this descriptor (`Alpha`, `Beta`, `Gamma`) are not one of its accepted "
       "combinations, namely:" + accepted},
      {{&alpha, &unknown}, "Unsupported sType (999) in the descriptor's chain."},
      {{&alpha, &alpha_again}, "Alpha is chained more than once on the descriptor."},
  };
  for (const Case& c : cases) {
    D3D11UnpackedChain kept;
    // A marker that must survive: when the chain is refused, the caller's result is left as it
    // was.
    kept.present = 7;
    GpuErrorPtr error = ValidateD3D11ExtensionChain(chain(c.records), rules, kept);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->kind, GpuErrorKind::Validation);
    EXPECT_EQ(error->message, c.message);
    EXPECT_EQ(kept.present, 7u);
  }
}

}  // namespace
}  // namespace webgpu
