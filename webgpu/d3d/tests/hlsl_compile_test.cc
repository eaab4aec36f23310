// HLSL generation for a compile request, the compiler choice, the DXC argument list, UTF-8 to
// UTF-16, and the compiled-shader cache with its key.
#include "webgpu/d3d/hlsl_compile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "shader_compiler/hlsl/tests/hlsl_test_support.h"
#include "webgpu/tests/log_capture.h"
#include "webgpu/tests/test_objects.h"

namespace webgpu {
namespace {

// The module behind the `HlslCompileTest` cases, with one entry point per stage. Only `vs` reads
// `vertex_index`, `fs` reaches `tint` in group 0, and `cs` writes `counts` in group 1 with a
// workgroup of 8. The register numbers, the limit failure and the cache keys below are all tested
// against these declarations.
constexpr char kShader[] = R"(
@group(0) @binding(0) var<uniform> tint: vec4f;
@group(1) @binding(2) var<storage, read_write> counts: array<u32>;
struct VOut { @builtin(position) p: vec4f, @location(0) c: vec4f }
@vertex fn vs(@builtin(vertex_index) v: u32) -> VOut {
  return VOut(vec4f(f32(v), 0.0, 0.0, 1.0), tint);
}
@fragment fn fs(i: VOut) -> @location(0) vec4f { return i.c * tint; }
@compute @workgroup_size(8) fn cs(@builtin(global_invocation_id) id: vec3u) { counts[id.x] += 1u; }
)";

// Each test gets its own device and module. `Request` hands out a raw module pointer, so a request
// may be used only while the fixture, or whatever module replaces the pointer, is alive.
class HlslCompileTest : public ::testing::Test {
 protected:
  HlslCompileTest() : device_(NewPlainDevice()), module_(NewWgslModule(*device_, kShader)) {}
  // Returns a fresh request each time, so a test can change one field and leave the next request
  // unaffected. Stage 0 is vertex, 1 is fragment and 2 is compute.
  HlslCompileRequest Request(const char* entry, uint32_t stage) {
    HlslCompileRequest r;
    r.module = module_.get();
    r.entry_point = entry;
    r.stage = stage;
    // Large enough for the workgroup of 8 in `kShader`; a test that wants a limit failure lowers a
    // field itself.
    r.compute_limits = {256, 256, 64, 256, 16384};
    r.fxc_target_profile = stage == 0 ? "vs_5_0" : stage == 1 ? "ps_5_0" : "cs_5_0";
    // Keys and values are group and binding pairs. `kShader` declares nothing in group 4: this key
    // places the index offsets, which the vertex case looks for at b13. `tint` at {0, 0} gets no
    // entry and is expected to stay at b0.
    r.tables.binding_points[{4, 0}] = {0, 13};
    r.tables.binding_points[{1, 2}] = {0, 1};
    return r;
  }
  // Declared before `module_` because members are initialized in declaration order and the module
  // is created from `*device_`.
  GpuRef<PlainDevice> device_;
  GpuRef<GpuShaderModule> module_;
};

TEST_F(HlslCompileTest, GenerationPerStage) {
  struct Case {
    const char* entry;
    uint32_t stage;
    bool vertex_index;
    const char* expect;  // a piece of the text
  };
  // In HLSL the register letter follows the resource kind: b for a constant buffer, u for a
  // read-write buffer. The compute row therefore expects u1, the number coming from the remapped
  // binding and the letter from `read_write` storage.
  const Case cases[] = {
      {"vs", 0, true, "register(b13"},  // the index offsets moved to register 13
      {"fs", 1, false, "register(b0"},
      {"cs", 2, false, "register(u1"},  // group 1 binding 2 flattened to group 0 binding 1
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    GeneratedHlsl generated;
    GpuErrorPtr error = GenerateHlslForRequest(Request(c.entry, c.stage), generated);
    // The streamed message is evaluated only when the assertion fails, so `*error` is not
    // dereferenced on the null success path.
    ASSERT_EQ(error, nullptr) << FormatGpuErrorMessage(*error);
    EXPECT_NE(generated.hlsl.find(c.expect), std::string::npos) << generated.hlsl;
    // The text defines the entry point under its final name.
    EXPECT_NE(generated.hlsl.find(" " + generated.entry_point + "("), std::string::npos) << generated.hlsl;
    EXPECT_EQ(generated.uses_vertex_index, c.vertex_index);
    EXPECT_FALSE(generated.uses_instance_index);
    // No entry may leave a trace of group 1. For `cs` this shows that `counts` moved to the
    // default space along with its new register number, which the search for u1 alone would not
    // settle.
    EXPECT_EQ(generated.hlsl.find("space1"), std::string::npos);
  }
}

TEST_F(HlslCompileTest, WorkgroupLimitsAndWriterFailures) {
  HlslCompileRequest small = Request("cs", 2);
  // The shader's workgroup is 8 wide, so a limit of 4 must be refused even though the other limits
  // still fit.
  small.compute_limits.max_x = 4;
  GeneratedHlsl generated;
  GpuErrorPtr error = GenerateHlslForRequest(small, generated);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->kind, GpuErrorKind::Validation);
  // The kind alone could not tell this failure from the writer's refusal below, which is
  // Validation too; the last backtrace entry pins it to the workgroup check.
  EXPECT_EQ(error->backtrace.back().line, kCheckHlslWorkgroup);
  // A feature the writer refuses comes back as Validation with its text.
  GpuRef<GpuShaderModule> refused = NewWgslModule(*device_, R"(
@compute @workgroup_size(1) fn main(@builtin(num_workgroups) n: vec3u) { _ = n; })");
  // The stage, limits and tables come from the fixture, while the module is swapped for `refused`.
  // The request stores only its pointer, so `refused` has to outlive the call.
  HlslCompileRequest r = Request("main", 2);
  r.module = refused.get();
  r.compute_limits = {256, 256, 64, 256, 16384};
  error = GenerateHlslForRequest(r, generated);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->kind, GpuErrorKind::Validation);
  // `rfind` with position 0 can match only at the start of the string, which makes this a prefix
  // test: the writer's own text may follow, but nothing may come before the heading.
  EXPECT_EQ(error->message.rfind("An error occurred while generating HLSL:\n", 0), 0u) << error->message;
}

// What the request carries beyond the tables reaches the text: num_workgroups read from the
// internal constant buffer (as a parameter, as a member beside others, as a structure's only
// member), robust access, and storage-buffer lengths from the lengths buffer.
TEST(HlslWriterOptionsTest, RequestOptionsReachTheText) {
  auto device = NewPlainDevice();
  auto module = NewWgslModule(*device, R"(
@group(0) @binding(0) var<storage, read_write> out: array<u32>;
struct In { @builtin(num_workgroups) n: vec3u, @builtin(local_invocation_index) i: u32 }
@compute @workgroup_size(4) fn member(p: In, @builtin(workgroup_id) w: vec3u) { out[p.i] = p.n.x + w.y; }
struct Only { @builtin(num_workgroups) n: vec3u }
@compute @workgroup_size(1) fn only(o: Only) { out[0] = o.n.z; }
@compute @workgroup_size(1) fn direct(@builtin(num_workgroups) m: vec3u) { out[1] = m.x; }
@compute @workgroup_size(1) fn length(@builtin(local_invocation_index) i: u32) { out[i] = arrayLength(&out); }
)");
  // The three flags are written over the default request. `present` and `absent` list pieces of
  // the generated text, and a row with `refused` set expects an error and has no text checked.
  struct Case {
    const char* entry;
    bool internal_constant_buffer;
    bool robustness;
    bool lengths_table;
    std::vector<std::string> present, absent;
    const char* refused = nullptr;  // a piece of the error message instead
  };
  // `only` must contain no "SV_" at all: once its single member is read from the constant buffer,
  // no system-value input is left. `member` keeps its other two inputs and so still needs their
  // semantics. Without robust access the same entry must have no "min(", which ties the clamp to
  // the flag.
  const Case cases[] = {
      {"member", true, false, false, {"register(b13)", "SV_GroupIndex", "SV_GroupID"}, {"min("}},
      {"only", true, false, false, {"register(b13)", "].z"}, {"SV_"}},
      {"direct", true, false, false, {"register(b13)", "].x"}, {}},
      {"direct", false, false, false, {}, {}, "num_workgroups has no HLSL semantic"},
      // Robust access clamps the index into the buffer.
      {"member", true, true, false, {"min(", "GetDimensions"}, {}},
      // The table answers arrayLength from register 2 of space 6, not from the buffer's size.
      {"length", false, false, true, {"register(b2, space6)"}, {"GetDimensions"}},
      {"length", false, false, false, {"GetDimensions"}, {"space6"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.entry) + (c.internal_constant_buffer ? " icb" : "") + (c.robustness ? " robust" : "") +
                 (c.lengths_table ? " lengths" : ""));
    HlslCompileRequest r = MakeDefaultHlslRequest(*module, c.entry, 2, {256, 256, 64, 256, 16384});
    // The conversion to `std::string` makes this compare characters rather than pointers. `length`
    // is the one entry here that does not read `num_workgroups`.
    EXPECT_EQ(r.internal_constant_buffer, std::string(c.entry) != "length");  // from the reflection
    // Overwritten only after the default was checked, so that a row can switch the buffer off for
    // an entry that needs it and meet the refusal.
    r.internal_constant_buffer = c.internal_constant_buffer;
    r.robustness = c.robustness;
    if (c.lengths_table) {
      // The key {0, 0} is the binding of `out`, and the value 0 is its index in the lengths table.
      r.tables.array_lengths[{0, 0}] = 0;
      // The space sits in the upper 32 bits and the register in the lower: 6 and 2 give
      // 0x600000002, expected in the text as `register(b2, space6)`. The widening to 64 bits comes
      // before the shift, since shifting a 32-bit value by 32 is undefined.
      r.tables.storage_lengths_location = uint64_t{6} << 32 | 2;
    }
    GeneratedHlsl generated;
    GpuErrorPtr error = GenerateHlslForRequest(r, generated);
    if (c.refused) {
      ASSERT_NE(error, nullptr);
      EXPECT_EQ(error->kind, GpuErrorKind::Validation);
      EXPECT_NE(error->message.find(c.refused), std::string::npos) << error->message;
      continue;
    }
    ASSERT_EQ(error, nullptr) << FormatGpuErrorMessage(*error);
    for (const std::string& piece : c.present) EXPECT_NE(generated.hlsl.find(piece), std::string::npos) << piece << "\n" << generated.hlsl;
    for (const std::string& piece : c.absent) EXPECT_EQ(generated.hlsl.find(piece), std::string::npos) << piece << "\n" << generated.hlsl;
    // Searching for pieces would accept text that does not compile, so the whole shader is also
    // validated; an empty result means no complaint. It uses the generated entry point name, which
    // may differ from the one requested.
    EXPECT_EQ(shc::ValidateHlslWithGlslang(generated.hlsl, shc::PipelineStage::kCompute, generated.entry_point), "")
        << generated.hlsl;
  }
}

// A COM blob owning its bytes; counts the live ones.
int g_live_blobs = 0;
// `com` has to stay the first member: the callbacks receive a `D3DComBlob*` and cast it back to
// the whole `FakeBlob`, which works only while both share one address.
struct FakeBlob {
  D3DComBlob com;
  std::string bytes;
  // Starts at 1 for the reference that `NewBlob` hands to its caller, so a single release frees
  // the blob.
  uint32_t refs = 1;
};
uint32_t BRONTILE_D3D_CALL FakeAddRef(D3DComBlob* blob) { return ++reinterpret_cast<FakeBlob*>(blob)->refs; }
uint32_t BRONTILE_D3D_CALL FakeRelease(D3DComBlob* blob) {
  auto* fake = reinterpret_cast<FakeBlob*>(blob);
  // Copied out before the delete, because the count lives inside the object being freed and is
  // still needed for the return value.
  const uint32_t left = --fake->refs;
  if (left == 0) {
    delete fake;
    --g_live_blobs;
  }
  return left;
}
// The pointer refers to the blob's own string, so it is valid only until the last release.
void* BRONTILE_D3D_CALL FakePointer(D3DComBlob* blob) { return reinterpret_cast<FakeBlob*>(blob)->bytes.data(); }
size_t BRONTILE_D3D_CALL FakeSize(D3DComBlob* blob) { return reinterpret_cast<FakeBlob*>(blob)->bytes.size(); }
// Filled by position, so the order must match the slots of `D3DComBlobVtbl`. The first slot is
// null and must not be called on these blobs.
const D3DComBlobVtbl kFakeBlobVtbl = {nullptr, FakeAddRef, FakeRelease, FakePointer, FakeSize};
// Returns the embedded interface with one reference, which the receiver must release; otherwise
// `g_live_blobs` stays above zero and the checks on it fail.
D3DComBlob* NewBlob(std::string bytes) {
  ++g_live_blobs;
  return &(new FakeBlob{{&kFakeBlobVtbl}, std::move(bytes)})->com;
}

struct FxcCall {
  std::string entry, target;
  uint32_t flags = 0;
  int calls = 0;
};
// Shared by all tests and overwritten by each call to `FakeD3DCompile`, so the recorded arguments
// are meaningful only right after a compilation that reached it.
FxcCall g_fxc;

// Picks its outcome from the source text: a compute shader carries the `numthreads` attribute and
// is refused with an error blob, anything else succeeds. The output is "DXBC" plus the source
// length, so 812 bytes of HLSL would give "DXBC812". Only the output pointer of the path taken is
// written.
HResult BRONTILE_D3D_CALL FakeD3DCompile(const void* source, size_t size, const char*, const void*, void*,
                                         const char* entry, const char* target, uint32_t flags, uint32_t,
                                         D3DComBlob** code, D3DComBlob** errors) {
  ++g_fxc.calls;
  g_fxc.entry = entry;
  g_fxc.target = target;
  g_fxc.flags = flags;
  // Built from pointer and length, so the search for `numthreads` does not depend on a terminating
  // zero.
  const std::string text(static_cast<const char*>(source), size);
  if (text.find("numthreads") != std::string::npos) {
    *errors = NewBlob("error X3000: compute refused");
    return kEFail;
  }
  *code = NewBlob("DXBC" + std::to_string(size));
  return kSOk;
}

TEST_F(HlslCompileTest, CompilerChoice) {
  struct Case {
    uint32_t compiler;
    bool with_fxc;
    const char* entry;
    uint32_t stage;
    GpuErrorKind kind;
    const char* message;  // null: success
  };
  // The success row's `{}` kind is a filler that is never read. The DXC row and the unknown
  // compiler rows pass a working D3DCompile on purpose: its presence must not turn them into FXC
  // compilations. The last row shows that the number is printed unsigned.
  const Case cases[] = {
      {kHlslCompilerFxc, true, "fs", 1, {}, nullptr},
      {kHlslCompilerFxc, true, "cs", 2, GpuErrorKind::Validation, "HLSL compilation failed:\nerror X3000: compute refused"},
      {kHlslCompilerFxc, false, "fs", 1, GpuErrorKind::Internal, "D3DCompile is not loaded"},
      {kHlslCompilerDxc, true, "fs", 1, GpuErrorKind::Internal, "The DirectX shader compiler is not available"},
      {2, true, "fs", 1, GpuErrorKind::Internal, "Unknown HLSL compiler 2 (0 is FXC, 1 is DXC)"},
      {0xFFFFFFFF, true, "fs", 1, GpuErrorKind::Internal, "Unknown HLSL compiler 4294967295 (0 is FXC, 1 is DXC)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.compiler);
    HlslCompileRequest r = Request(c.entry, c.stage);
    r.compiler = c.compiler;
    r.compile_flags = 0xC008;
    // A null pointer is how a request says that D3DCompile is not loaded; the compiler must report
    // that instead of calling it.
    r.d3d_compile = c.with_fxc ? &FakeD3DCompile : nullptr;
    CompiledHlslShader compiled;
    GpuErrorPtr error = CompileHlslShader(std::move(r), compiled);
    if (!c.message) {
      ASSERT_EQ(error, nullptr) << FormatGpuErrorMessage(*error);
      EXPECT_GT(compiled.bytecode.size(), 4u);
      // `g_fxc` is read only in the success branch, since a row that fails before reaching
      // D3DCompile leaves the record of an earlier call in place.
      EXPECT_EQ(g_fxc.target, "ps_5_0");
      EXPECT_EQ(g_fxc.flags, 0xC008u);  // FXC takes the flags unchanged
      EXPECT_EQ(g_fxc.entry, "fs");
      EXPECT_TRUE(compiled.hlsl.empty());  // not kept without dumping
      continue;
    }
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->kind, c.kind);
    EXPECT_EQ(error->message, c.message);
    // A failure must leave the output without bytecode, including the row where D3DCompile ran and
    // returned an error blob.
    EXPECT_EQ(compiled.bytecode.size(), 0u);
  }
  HlslCompileRequest keep = Request("vs", 0);
  keep.keep_hlsl = true;
  keep.d3d_compile = &FakeD3DCompile;
  CompiledHlslShader compiled;
  ASSERT_EQ(CompileHlslShader(std::move(keep), compiled), nullptr);
  EXPECT_NE(compiled.hlsl.find("register(b13"), std::string::npos);
  EXPECT_TRUE(compiled.uses_vertex_index);
  // The bytecode keeps its platform blob until the compiled shader goes; error blobs never stay.
  EXPECT_EQ(g_live_blobs, 1);
  // Drops the last owner ahead of the end of scope, so the release can be observed. The loop's own
  // `compiled` objects were destroyed round by round, which is why the count before this line
  // covers the vertex shader alone.
  compiled = CompiledHlslShader();
  EXPECT_EQ(g_live_blobs, 0);
}

TEST(DxcArgumentsTest, PerFlagSet) {
  using Args = std::vector<std::u16string>;
  const Args head = {u"-T", u"ps_6_2", u"-E", u"main"};
  // Wraps the arguments under test in the fixed head and tail: `with({u"-O0"})` is -T ps_6_2 -E
  // main -O0 -HV 2018. The vectors are compared element by element, so order counts as much as
  // content.
  auto with = [&](Args middle) {
    Args all = head;
    all.insert(all.end(), middle.begin(), middle.end());
    all.push_back(u"-HV");
    all.push_back(u"2018");
    return all;
  };
  struct Case {
    uint32_t flags;
    bool f16;
    Args expected;
  };
  // 0x4000 and 0x8000 form one two-bit choice and not two switches: neither gives no argument, the
  // first -O0, the second -O3, both together -O2. Arguments follow a fixed order rather than bit
  // order, so 0x1 yields -Zi after -O2. The 16-bit argument comes from the separate bool, not from
  // a flag.
  const Case cases[] = {
      {0, false, with({})},
      {0x4000, false, with({u"-O0"})},
      {0x8000, false, with({u"-O3"})},
      {0xC000, false, with({u"-O2"})},
      {0x1 | 0x8 | 0x2000 | 0xC000, false, with({u"-Gis", u"-O2", u"-Zi", u"-Zpr"})},
      {0x1000 | 0x10 | 0x200 | 0x400 | 0x80000, true,
       with({u"-Gec", u"-Zpc", u"-Gfa", u"-Gfp", u"-res_may_alias", u"-enable-16bit-types"})},
      // Bits without an argument add nothing.
      {0x2 | 0x4 | 0x800, false, with({})},
  };
  for (const Case& c : cases) EXPECT_EQ(BuildDxcArguments(c.flags, u"ps_6_2", u"main", c.f16), c.expected) << c.flags;
}

TEST(Utf8ToWideTest, ValidAndInvalid) {
  struct Case {
    std::string in;
    bool ok;
    std::u16string out;
  };
  // Two bytes C3 A9 decode to the single unit 00E9, and three bytes E2 82 AC to 20AC. The
  // four-byte row lies above U+FFFF and so becomes two UTF-16 units, D83D DE00. In the last row a
  // valid first character does not rescue the string.
  const Case cases[] = {
      {"", true, u""},
      {"main", true, u"main"},
      {"\xc3\xa9t\xc3\xa9", true, u"\u00e9t\u00e9"},
      {"\xe2\x82\xac", true, u"\u20ac"},
      {"\xf0\x9f\x98\x80", true, u"\U0001F600"},
      {"\xc3", false, u""},              // cut short
      {"\xc0\xaf", false, u""},          // overlong
      {"\xed\xa0\x80", false, u""},      // a surrogate
      {"\xf4\x90\x80\x80", false, u""},  // past U+10FFFF
      {"a\xff", false, u""},
  };
  for (const Case& c : cases) {
    std::u16string out;
    GpuErrorPtr error = Utf8ToWide(c.in, out);
    EXPECT_EQ(error == nullptr, c.ok) << c.in;
    // The output is compared only on success; its content after a failure is left open.
    if (c.ok) {
      EXPECT_TRUE(out == c.out) << c.in;
    }
    if (error) {
      EXPECT_EQ(error->kind, GpuErrorKind::Internal);
      // Each invalid row must give a message of the same length, although the inputs range from
      // one to four bytes.
      EXPECT_EQ(error->message.size(), 39u);
    }
  }
}

// ---- The cache

class MemoryCache : public D3DBlobCache {
 public:
  // Public so that a test can replace stored bytes behind the cache's back.
  std::map<std::string, std::string> entries;
  int loads = 0, stores = 0;
  // A miss is reported as an empty string, so an entry stored with an empty value would look the
  // same as no entry.
  std::string Load(const std::string& key) override {
    ++loads;
    auto found = entries.find(key);
    return found == entries.end() ? "" : found->second;
  }
  // Replaces the value under an existing key; `stores` counts calls, not distinct entries.
  void Store(const std::string& key, const std::string& value) override {
    ++stores;
    entries[key] = value;
  }
};

// A global that several tests raise, so a test that checks it must set it to zero first.
int g_compiles = 0;
// Has the same signature as `CompileHlslShader` and can take its place as the compile step. It
// does not fail, and its results depend on the request: entry `vs` at stage 0 gives "DXBC-vs" with
// `uses_vertex_index` set, so a value read back can be recognized.
GpuErrorPtr CountingCompiler(HlslCompileRequest request, CompiledHlslShader& out) {
  ++g_compiles;
  out.bytecode = MakeOwnedBytecode("DXBC-" + request.entry_point);
  out.hlsl = "text";
  out.uses_vertex_index = request.stage == 0;
  return nullptr;
}

TEST_F(HlslCompileTest, CacheKeysFollowEveryField) {
  const HlslCompileRequest base = Request("vs", 0);
  const std::string key = ComputeHlslCacheKey(base);
  // The same contents in another module and another request give the same bytes.
  GpuRef<GpuShaderModule> twin = NewWgslModule(*device_, kShader);
  HlslCompileRequest copy = Request("vs", 0);
  // `twin` has the same source at another address. Equal keys show that the module enters the key
  // by content; a key built from the pointer would miss on every new module.
  copy.module = twin.get();
  EXPECT_EQ(ComputeHlslCacheKey(copy), key);

  using Mutation = void (*)(HlslCompileRequest&);
  // Each row must set its field to something other than what `Request("vs", 0)` gives, or the key
  // would not change and the row would fail. `robustness` is set to false for that reason. A new
  // request field that affects the result is covered only once it has a row here.
  const std::pair<const char*, Mutation> mutations[] = {
      {"entry", [](HlslCompileRequest& r) { r.entry_point = "fs"; }},
      {"stage", [](HlslCompileRequest& r) { r.stage = 1; }},
      {"model", [](HlslCompileRequest& r) { r.shader_model = 51; }},
      {"offset register", [](HlslCompileRequest& r) { r.vertex_index_offset_register = 1; }},
      {"offset space", [](HlslCompileRequest& r) { r.vertex_index_offset_space = 5; }},
      {"internal buffer", [](HlslCompileRequest& r) { r.internal_constant_buffer = true; }},
      {"internal register", [](HlslCompileRequest& r) { r.internal_constant_buffer_register = 12; }},
      {"internal space", [](HlslCompileRequest& r) { r.internal_constant_buffer_space = 1; }},
      {"layout table", [](HlslCompileRequest& r) { r.tables.layout_table[{0, 1}] = {0, 2}; }},
      {"lengths location", [](HlslCompileRequest& r) { r.tables.storage_lengths_location = 6ull << 32; }},
      {"array lengths", [](HlslCompileRequest& r) { r.tables.array_lengths[{1, 2}] = 0; }},
      {"binding points", [](HlslCompileRequest& r) { r.tables.binding_points[{1, 2}] = {0, 3}; }},
      {"access", [](HlslCompileRequest& r) { r.tables.access[{1, 2}] = 2; }},
      {"overrides", [](HlslCompileRequest& r) { r.overrides.emplace(); }},
      {"override value", [](HlslCompileRequest& r) { r.overrides = std::map<uint16_t, double>{{0, 1.5}}; }},
      {"vertex value", [](HlslCompileRequest& r) { r.vertex_stage_value = 1; }},
      {"limits", [](HlslCompileRequest& r) { r.compute_limits.max_storage_size = 1; }},
      {"renaming", [](HlslCompileRequest& r) { r.disable_symbol_renaming = true; }},
      {"robustness", [](HlslCompileRequest& r) { r.robustness = false; }},
      {"toggle 32", [](HlslCompileRequest& r) { r.toggle32_option = true; }},
      {"writer option", [](HlslCompileRequest& r) { r.writer_option = true; }},
      {"keep text", [](HlslCompileRequest& r) { r.keep_hlsl = true; }},
      {"writer list", [](HlslCompileRequest& r) { r.writer_list.push_back({0, 0}); }},
      {"16-bit", [](HlslCompileRequest& r) { r.use_16bit_types = true; }},
      {"flags", [](HlslCompileRequest& r) { r.compile_flags = 8; }},
      {"compiler", [](HlslCompileRequest& r) { r.compiler = 1; }},
      {"version", [](HlslCompileRequest& r) { r.compiler_version = 48; }},
      {"dxc profile", [](HlslCompileRequest& r) { r.dxc_target_profile = u"vs_6_0"; }},
      {"fxc profile", [](HlslCompileRequest& r) { r.fxc_target_profile = "vs_4_0"; }},
  };
  // Holding all keys makes each one differ from the base and from the other mutations. That
  // catches fields whose values run together: 1 as the offset register and 1 as the internal space
  // must not collide, nor may absent overrides, an empty map and a map with one value.
  std::set<std::string> keys = {key};
  for (const auto& [name, mutate] : mutations) {
    HlslCompileRequest changed = Request("vs", 0);
    mutate(changed);
    EXPECT_TRUE(keys.insert(ComputeHlslCacheKey(changed)).second) << name;
  }
  // The function pointer is not content: it never changes the key.
  HlslCompileRequest pointer = Request("vs", 0);
  pointer.d3d_compile = &FakeD3DCompile;
  EXPECT_EQ(ComputeHlslCacheKey(pointer), key);
}

TEST_F(HlslCompileTest, LoadOrCompile) {
  MemoryCache cache;
  // Reset because other tests also go through `CountingCompiler`; the totals below count from
  // here.
  g_compiles = 0;
  CachedCompiledShader first;
  ASSERT_EQ(LoadOrCompileHlslShader(first, &cache, Request("vs", 0), DeserializeCompiledHlslShader, CountingCompiler),
            nullptr);
  EXPECT_FALSE(first.is_cached);
  EXPECT_TRUE(first.has_value);
  // Storing is a separate step left to the caller. The count of 1 after it shows that the lookup
  // itself stored nothing.
  StoreCachedCompiledShader(&cache, first);
  EXPECT_EQ(cache.stores, 1);

  CachedCompiledShader second;
  ASSERT_EQ(LoadOrCompileHlslShader(second, &cache, Request("vs", 0), DeserializeCompiledHlslShader, CountingCompiler),
            nullptr);
  EXPECT_TRUE(second.is_cached);
  // Still 1, so the second value came from the stored bytes. The checks that follow compare it
  // with what `CountingCompiler` produced, which covers both writing and reading the record.
  EXPECT_EQ(g_compiles, 1);
  EXPECT_EQ(std::string(static_cast<const char*>(second.value.bytecode.data()), second.value.bytecode.size()), "DXBC-vs");
  EXPECT_EQ(second.value.hlsl, "text");
  EXPECT_TRUE(second.value.uses_vertex_index);
  StoreCachedCompiledShader(&cache, second);
  EXPECT_EQ(cache.stores, 1);  // a cached value is not stored again

  // Damaged entries: logged once each, compiled again, marked for storing.
  const std::string good = cache.entries.begin()->second;
  // One byte short, one byte too many, and a lone byte. The second case means that leftover bytes
  // after a complete record also count as damage.
  for (const std::string& damaged : {good.substr(0, good.size() - 1), good + "x", std::string("\x01")}) {
    // `begin()` is the right entry because only one key has been stored so far.
    cache.entries.begin()->second = damaged;
    LogCapture log;
    CachedCompiledShader third;
    ASSERT_EQ(LoadOrCompileHlslShader(third, &cache, Request("vs", 0), DeserializeCompiledHlslShader, CountingCompiler),
              nullptr);
    EXPECT_FALSE(third.is_cached);
    EXPECT_EQ(log.entries().size(), 1u);
  }
  // One compilation from the first lookup plus one for each of the three damaged entries.
  EXPECT_EQ(g_compiles, 4);

  // A compile failure comes back unchanged and nothing is stored.
  CachedCompiledShader failed;
  HlslCompileRequest bad = Request("vs", 0);
  // An unknown compiler number makes the real `CompileHlslShader` fail. It is also part of the
  // key, so this request cannot be answered by the entry already stored.
  bad.compiler = 9;
  GpuErrorPtr error = LoadOrCompileHlslShader(failed, &cache, std::move(bad), DeserializeCompiledHlslShader, CompileHlslShader);
  ASSERT_NE(error, nullptr);
  EXPECT_FALSE(failed.has_value);
}

// Timings: a compilation under the name and the miss suffix, a load under the hit suffix, a failed
// compilation and an empty name nothing.
TEST_F(HlslCompileTest, LoadsAndCompilationsAreTimedUnderTheName) {
  MemoryCache cache;
  std::vector<std::string> names;
  // Collects names in call order. Durations vary from run to run, so they are only required not to
  // be negative.
  const HlslTimingSink sink = [&](const std::string& name, double milliseconds) {
    EXPECT_GE(milliseconds, 0.0);
    names.push_back(name);
  };
  CachedCompiledShader shader;
  ASSERT_EQ(LoadOrCompileHlslShader(shader, &cache, Request("vs", 0), DeserializeCompiledHlslShader, CountingCompiler,
                                    "Stage", sink),
            nullptr);
  // Without this store the next lookup would be a second miss instead of a hit.
  StoreCachedCompiledShader(&cache, shader);
  ASSERT_EQ(LoadOrCompileHlslShader(shader, &cache, Request("vs", 0), DeserializeCompiledHlslShader, CountingCompiler,
                                    "Stage", sink),
            nullptr);
  // `fs` has not been stored, so this call does compile; only the empty name keeps it out of the
  // list.
  ASSERT_EQ(LoadOrCompileHlslShader(shader, &cache, Request("fs", 1), DeserializeCompiledHlslShader, CountingCompiler,
                                    "", sink),
            nullptr);
  HlslCompileRequest bad = Request("cs", 2);
  bad.compiler = 9;
  EXPECT_NE(LoadOrCompileHlslShader(shader, &cache, std::move(bad), DeserializeCompiledHlslShader, CompileHlslShader,
                                    "Stage", sink),
            nullptr);
  // Four calls but two records, in this order: the comparison also fails if the unnamed or the
  // failed call reported anything.
  EXPECT_EQ(names, (std::vector<std::string>{"Stage.CacheMiss", "Stage.CacheHit"}));
}

// Blob-cache records from outside: every file of BRONTILE_WEBGPU_HLSL_BLOB_CORPUS reads back into a
// record that writes the same bytes, or fails with an Internal error.
TEST(CompiledHlslRecordTest, OutsideRecordsReadBackOrFail) {
  const char* directory = std::getenv("BRONTILE_WEBGPU_HLSL_BLOB_CORPUS");
  // An empty variable counts as unset, and the test is then skipped rather than passed with no
  // records read.
  if (!directory || !*directory) GTEST_SKIP() << "BRONTILE_WEBGPU_HLSL_BLOB_CORPUS is not set";
  for (const auto& file : std::filesystem::directory_iterator(directory)) {
    if (!file.is_regular_file()) continue;
    // Binary mode keeps line-ending translation on Windows from altering the record.
    std::ifstream in(file.path(), std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    CompiledHlslShader value;
    GpuErrorPtr error = DeserializeCompiledHlslShader(bytes, value);
    if (error) {
      EXPECT_EQ(error->kind, GpuErrorKind::Internal) << file.path();
    } else {
      // Requires an exact round trip, so a reader that accepted a record while ignoring some of
      // its bytes would fail here.
      EXPECT_EQ(SerializeCompiledHlslShader(value), bytes) << file.path();
    }
  }
}

HResult BRONTILE_D3D_CALL FakeDisassemble(const void* data, size_t size, uint32_t flags, const char*,
                                          D3DComBlob** out) {
  // Refuses other flags without touching `out`, so disassembly appearing in a dump also proves
  // that the right flag was passed.
  if (flags != kD3DDisasmPrintHexLiterals) return kEInvalidArg;
  *out = NewBlob("disassembly of " + std::string(static_cast<const char*>(data), size) + "\n");
  return kSOk;
}

TEST(HlslDumpTest, Text) {
  CompiledHlslShader shader;
  shader.hlsl = "float4 main() : SV_Target { return 0; }";
  shader.bytecode = MakeOwnedBytecode("DXBC");
  // 0x1 and 0x4 give the first two names. The level 1 line belongs to no set bit: it appears when
  // neither level bit is set, as the later call with flags 0 shows.
  EXPECT_EQ(BuildCompiledHlslDump(shader, 0x1 | 0x4, FakeDisassemble),
            "/* Dumped generated HLSL */\nfloat4 main() : SV_Target { return 0; }\n"
            "/* Compile flags used */\nD3DCOMPILE_DEBUG\nD3DCOMPILE_SKIP_OPTIMIZATION\nD3DCOMPILE_OPTIMIZATION_LEVEL1\n\n"
            "/* Dumped disassembled DXBC */\ndisassembly of DXBC\n");
  // The bytecode here is not made by `NewBlob`, so the count concerns the disassembly blob alone:
  // the dump must release it after copying the text.
  EXPECT_EQ(g_live_blobs, 0);
  // With no text the HLSL section disappears together with its heading, whereas a missing
  // disassembler keeps its heading and prints a failure line.
  shader.hlsl.clear();
  EXPECT_EQ(BuildCompiledHlslDump(shader, 0, nullptr),
            "/* Compile flags used */\nD3DCOMPILE_OPTIMIZATION_LEVEL1\n\n/* Dumped disassembled DXBC */\n"
            "D3D disassemble failed\n");
  int logged = 0;
  // A shader with neither text nor bytecode must not reach the sink, not even with the flags
  // section.
  DumpCompiledHlslShader([&](uint32_t, const std::string&) { ++logged; }, CompiledHlslShader(), 0, FakeDisassemble);
  EXPECT_EQ(logged, 0);
}

TEST_F(HlslCompileTest, StagesThroughTheCacheAreDumpedEachTime) {
  MemoryCache cache;
  std::vector<std::pair<uint32_t, std::string>> log;
  auto sink = [&](uint32_t level, const std::string& text) { log.push_back({level, text}); };
  // The first round compiles and stores, the second is answered from the cache, and both must log
  // one dump.
  for (int round = 0; round < 2; ++round) {
    HlslCompileRequest r = Request("fs", 1);
    r.d3d_compile = &FakeD3DCompile;
    // Keeps the HLSL in the stored record; the second round has no other source for the text it
    // dumps.
    r.keep_hlsl = true;
    CompiledHlslShader compiled;
    ASSERT_EQ(CompileD3DShaderStage(&cache, std::move(r), true, sink, FakeDisassemble, compiled), nullptr);
    EXPECT_GT(compiled.bytecode.size(), 0u);
    EXPECT_EQ(cache.stores, 1);  // only the fresh value is stored
    ASSERT_EQ(log.size(), static_cast<size_t>(round + 1));
    EXPECT_EQ(log.back().first, 1u);
    EXPECT_NE(log.back().second.find("/* Dumped generated HLSL */"), std::string::npos);
    // Matches only the start of the disassembled bytes, because `FakeD3DCompile` appends the
    // source length after "DXBC".
    EXPECT_NE(log.back().second.find("disassembly of DXBC"), std::string::npos);
  }
  HlslCompileRequest bad = Request("fs", 1);
  // Changes the key as well as the compiler, so the entry stored above cannot hide the failure.
  // The store count and the log must then stay as the two rounds left them.
  bad.compiler = 5;
  CompiledHlslShader compiled;
  GpuErrorPtr error = CompileD3DShaderStage(&cache, std::move(bad), true, sink, FakeDisassemble, compiled);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(cache.stores, 1);
  EXPECT_EQ(log.size(), 2u);
}

}  // namespace
}  // namespace webgpu
