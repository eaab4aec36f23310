// Shader modules compiled to SPIR-V: the module's cache by layout object, entry point and constants,
// the blob cache, renaming, the workgroup check, and every compute entry point of the corpora
// becoming a pipeline whose SPIR-V passes spirv-val.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "base/metrics/histogram.h"
#include "shader_compiler/resolver/resolver.h"
#include "shader_compiler/spirv_ast/spirv_ast_builder.h"
#include "shader_compiler/wgsl/lexer.h"
#include "shader_compiler/wgsl/parser.h"
#include "webgpu/core/toggles.h"
#include "webgpu/core/webgpu_trace.h"
#include "webgpu/tests/log_capture.h"
#include "webgpu/vulkan/tests/vulkan_render_fixture.h"
#include "webgpu/vulkan/vulkan_pipeline_cache.h"
#include "webgpu/vulkan/vulkan_pipelines.h"
#include "webgpu/vulkan/vulkan_shader_module.h"

namespace webgpu {
namespace {

// One override with a default and one storage buffer. Changing only the constant a changes the
// module that must be compiled, while the buffer matches the layout StorageLayout makes.
constexpr char kOverride[] = R"(
override a : f32 = 0.0;
@group(0) @binding(0) var<storage, read_write> result : f32;
@compute @workgroup_size(1) fn main() { result = a; }
)";

// Bytes by key, counting stores; `garbage` answers every load with bytes that are no record.
class TestBlobCache : public VulkanBlobCache {
 public:
  // The answers are tried in order: garbage wins over forced, and forced wins over stored entries.
  // A miss returns an empty call. Each result pairs the bytes with what to run once the reader is
  // done with them.
  ScopedDeferredCall Load(const std::string& key) override {
    ++loads;
    // sizeof counts the terminating zero, so the reader gets 11 bytes.
    if (garbage) return ScopedDeferredCall(kGarbage, sizeof kGarbage, [] {});
    if (!forced.empty()) return ScopedDeferredCall(forced.data(), forced.size(), [] {});
    auto found = entries.find(key);
    if (found == entries.end()) return ScopedDeferredCall();
    // The bytes are handed out as a copy of their own, freed by the callback, so a Store under the
    // same key can't change or move them while they are being read.
    auto* copy = new std::string(found->second);
    return ScopedDeferredCall(copy->data(), copy->size(), [copy] { delete copy; });
  }
  void Store(const std::string& key, const void* data, size_t size) override {
    // Counts calls, not keys: replacing an entry counts again, which is how the tests see a
    // recompilation.
    ++stores;
    entries[key].assign(static_cast<const char*>(data), size);
  }
  static constexpr char kGarbage[] = "not spir-v";
  // Open to the tests, which swap the stored records between two draws.
  std::map<std::string, std::string> entries;
  bool garbage = false;
  std::string forced;  // answers every load when set
  int loads = 0;
  int stores = 0;
};

class VulkanShaderModuleTest : public VulkanRenderTest {
 protected:
  // A layout of one storage buffer visible to compute.
  GpuPipelineLayout* StorageLayout() {
    // The descriptors point at each other and at locals, which only have to last until the create
    // calls return. Each call makes a new layout object even though the contents are the same, and
    // the cache tests depend on that.
    WGPUBindGroupLayoutEntry entry{};
    entry.binding = 0;
    entry.visibility = WGPUShaderStage_Compute;
    entry.buffer.type = WGPUBufferBindingType_Storage;
    WGPUBindGroupLayoutDescriptor group_descriptor{};
    group_descriptor.entryCount = 1;
    group_descriptor.entries = &entry;
    GpuRef<GpuBindGroupLayout> group;
    EXPECT_EQ(DeviceCreateBindGroupLayout(device_.get(), group_descriptor, false, group), nullptr);
    WGPUBindGroupLayout groups[] = {reinterpret_cast<WGPUBindGroupLayout>(group.get())};
    WGPUPipelineLayoutDescriptor descriptor{};
    descriptor.bindGroupLayoutCount = 1;
    descriptor.bindGroupLayouts = groups;
    GpuRef<GpuPipelineLayout> layout;
    GpuErrorPtr error = CreatePipelineLayout(device_.get(), descriptor, layout);
    EXPECT_EQ(error, nullptr) << ErrorText(error);
    return Keep(std::move(layout));
  }
  PipelineStageSlot Slot(GpuShaderModule* module, const char* entry, std::map<std::string, double> constants = {}) {
    PipelineStageSlot slot;
    slot.module = GpuRef<GpuShaderModule>(module);
    slot.entry_point = entry;
    // The slot carries the reflection of the named entry point alongside its name, as a pipeline's
    // own stage would.
    slot.reflection = module->FindEntryPoint(entry);
    slot.constants = std::move(constants);
    return slot;
  }
  CompiledShaderModuleView Compile(GpuShaderModule* module, const PipelineStageSlot& slot, GpuPipelineLayout* layout) {
    CompiledShaderModuleView view;
    // Goes straight to the compile step without creating a pipeline. On a failure the test is
    // marked as failed and the view comes back as it was left, so callers still check the handle
    // they use.
    GpuErrorPtr error = GetShaderModuleAndSpirv(*device_, *module, GpuShaderStage::kCompute, slot, layout, false, view);
    EXPECT_EQ(error, nullptr) << ErrorText(error);
    return view;
  }
};

// Asks for the module several times, changing one part of the key at a time. Equal constants and
// layout must return the same Vulkan handle, and a different constant or layout object must return
// another.
TEST_F(VulkanShaderModuleTest, TheSameLayoutEntryPointAndConstantsShareTheModule) {
  GpuShaderModule* module = Module(kOverride);
  GpuPipelineLayout* layout = StorageLayout();
  // Read before the first compile, so the later check sees just the one reference that the cache
  // entry adds.
  const uint64_t layout_references = layout->RefCountForTesting();
  const VkShaderModule first = Compile(module, Slot(module, "main", {{"a", 1.0}}), layout).module;
  ASSERT_NE(first, VK_NULL_HANDLE);
  // The entry holds its layout, whose address no later layout can take while the entry lives.
  EXPECT_EQ(layout->RefCountForTesting(), layout_references + 1);
  EXPECT_EQ(Compile(module, Slot(module, "main", {{"a", 1.0}}), layout).module, first);
  EXPECT_NE(Compile(module, Slot(module, "main", {{"a", 2.0}}), layout).module, first);
  GpuPipelineLayout* other = StorageLayout();
  ASSERT_NE(other, layout);
  // The second layout has the same contents but another address. The key goes by object, so this
  // compiles anew.
  EXPECT_NE(Compile(module, Slot(module, "main", {{"a", 1.0}}), other).module, first);
  // Three entries are left: a = 1 and a = 2 with the first layout, and a = 1 with the second. The
  // repeated request added none.
  EXPECT_EQ(static_cast<VulkanShaderModule*>(module->backend_part())->size(), 3u);
}

// A global, because the trace sink is a plain function pointer and can't capture anything. Each
// event is stored as its phase letter and name, so the start of GenerateSpirv reads
// "BGenerateSpirv".
std::vector<std::string> traced;
void Trace(const WebGpuTraceEvent& event) { traced.push_back(std::string(1, event.phase) + std::string(event.name)); }

TEST_F(VulkanShaderModuleTest, OnlyACompilationTracesTheTransformsAndTheWriter) {
  GpuShaderModule* module = Module(kOverride);
  GpuPipelineLayout* layout = StorageLayout();
  traced.clear();
  // Installed only after the module and the layout exist, so their creation leaves no events, and
  // removed before the comparison so that later tests don't write into the list.
  SetWebGpuTraceSink(&Trace);
  Compile(module, Slot(module, "main"), layout);
  Compile(module, Slot(module, "main"), layout);
  SetWebGpuTraceSink(nullptr);
  const std::vector<std::string> expected = {
      "BGetShaderModuleAndSpirv", "BRunShaderTransforms", "ERunShaderTransforms", "BGenerateSpirv",
      "EGenerateSpirv", "BvkCreateShaderModule", "EvkCreateShaderModule", "EGetShaderModuleAndSpirv",
      // The second call is a cache hit.
      "BGetShaderModuleAndSpirv", "EGetShaderModuleAndSpirv"};
  EXPECT_EQ(traced, expected);
}

// The layouts are null on both sides, which leaves the constants to decide. The cases change a
// value, then a name, then add an entry, so neither comparing values alone nor stopping at the
// shorter map would pass.
TEST(TransformedModuleKeyTest, ConstantsCompareByNameAndValue) {
  struct Case {
    std::map<std::string, double> a, b;
    bool equal;
  };
  const Case cases[] = {
      {{{"a", 1.0}}, {{"a", 1.0}}, true},
      {{{"a", 1.0}}, {{"a", 2.0}}, false},
      {{{"a", 1.0}}, {{"b", 1.0}}, false},
      {{{"a", 1.0}}, {{"a", 1.0}, {"b", 1.0}}, false},
      {{}, {}, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EqualTransformedModuleKeys({nullptr, "main", c.a}, {nullptr, "main", c.b}), c.equal);
  }
  // One name is the start of the other, so a comparison that stops at the shorter name would
  // wrongly find them equal.
  EXPECT_FALSE(EqualTransformedModuleKeys({nullptr, "main", {}}, {nullptr, "mainx", {}}));
}

// The name of the words' first OpEntryPoint.
std::string EntryPointNameIn(const CompiledShaderModuleView& view) {
  // The first five words are the SPIR-V header. After it, each instruction starts with a word
  // holding its length in the upper half and its opcode in the lower.
  for (uint64_t i = 5; i < view.word_count;) {
    const uint32_t count = view.words[i] >> 16;
    // Opcode 15 is OpEntryPoint. Its execution model and function id come first, so the name
    // starts in the fourth word, and a shorter instruction has none. The name is zero-terminated
    // and packed low byte first, which lets a little-endian host read it as a C string.
    if ((view.words[i] & 0xFFFF) == 15 && count > 3) return reinterpret_cast<const char*>(&view.words[i + 3]);
    // A length of zero would never move on, so the loop then steps by a single word.
    i += count ? count : 1;
  }
  return "";
}

TEST_F(VulkanShaderModuleTest, TheReturnedEntryPointIsTheWordsOwn) {
  for (bool renaming : {true, false}) {
    SCOPED_TRACE(renaming ? "renaming" : "no renaming");
    GpuDeviceDescriptor descriptor;
    // The same number that VulkanShaderRoutesTest below names kToggleDisableSymbolRenaming.
    if (!renaming) descriptor.toggles.set(33);
    Open(descriptor);
    GpuShaderModule* module = Module(kOverride);
    const CompiledShaderModuleView view = Compile(module, Slot(module, "main"), StorageLayout());
    ASSERT_NE(view.entry_point, nullptr);
    // The name the view reports is compared with the one in the words themselves, since a pipeline
    // created with a name the module lacks would be invalid.
    EXPECT_EQ(EntryPointNameIn(view), view.entry_point);
    // Entry points keep their names through renaming: pipelines name them.
    EXPECT_STREQ(view.entry_point, "main");
  }
}

TEST_F(VulkanShaderModuleTest, AnOversizedWorkgroupFailsBeforeAnyWords) {
  // WGSL itself accepts the size, so the module is created. The failure has to come later, when
  // the size is held against the device's limits; WebGPU's default for one dimension is 256.
  GpuShaderModule* module = Module("@compute @workgroup_size(512) fn main() {}");
  CompiledShaderModuleView view;
  GpuErrorPtr error = GetShaderModuleAndSpirv(*device_, *module, GpuShaderStage::kCompute, Slot(module, "main"),
                                              StorageLayout(), false, view);
  ASSERT_NE(error, nullptr);
  bool from_workgroup_check = false;
  // The backtrace records where an error passed through. Finding this check's line there shows
  // which step refused the module, which the error kind alone would not.
  for (const auto& entry : error->backtrace) from_workgroup_check |= entry.line == kCheckVulkanShaderWorkgroup;
  EXPECT_TRUE(from_workgroup_check) << ErrorText(error);
  EXPECT_EQ(view.module, VK_NULL_HANDLE);
}

// Three devices share one cache. The first compiles and stores, the second must find the words,
// and the third gets bytes that can't be read and has to compile again.
TEST_F(VulkanShaderModuleTest, BlobCacheSuppliesWordsAndABadBlobIsCompiledAndLogged) {
  TestBlobCache cache;
  VulkanDeviceOptions options;
  options.blob_cache = &cache;
  Open({}, options);
  base::HistogramTester histograms;
  const std::string compile_time = std::string(kSpirvCompileHistogram) + kSpirvCompileHistogramCompile;
  const std::string hit_time = std::string(kSpirvCompileHistogram) + kSpirvCompileHistogramCacheHit;
  GpuShaderModule* module = Module(kOverride);
  Compile(module, Slot(module, "main"), StorageLayout());
  EXPECT_EQ(cache.stores, 1);
  EXPECT_EQ(histograms.GetTotalCount(compile_time), 1);
  // A second device finds the words: nothing is stored again.
  Open({}, options);
  // A new module on the new device has no compiled entries of its own, so the words can only come
  // from the blob cache or from a compilation. The counters below tell the two apart.
  module = Module(kOverride);
  EXPECT_NE(Compile(module, Slot(module, "main"), StorageLayout()).module, VK_NULL_HANDLE);
  EXPECT_EQ(cache.stores, 1);
  EXPECT_EQ(histograms.GetTotalCount(compile_time), 1);
  EXPECT_EQ(histograms.GetTotalCount(hit_time), 1);
  // A blob that is no record: compiled again, logged, stored.
  cache.garbage = true;
  Open({}, options);
  module = Module(kOverride);
  // Starts after the module is created, so it captures what the compile step logs.
  LogCapture log;
  EXPECT_NE(Compile(module, Slot(module, "main"), StorageLayout()).module, VK_NULL_HANDLE);
  // The recompiled words are stored again, replacing the useless record instead of leaving it to
  // fail on each start.
  EXPECT_EQ(cache.stores, 2);
  bool logged = false;
  for (const auto& [severity, text] : log.entries()) logged |= text.find("cached SPIR-V") != std::string::npos;
  EXPECT_TRUE(logged);
}

TEST_F(VulkanShaderModuleTest, CachedWordsAreValidatedBeforeUse) {
  TestBlobCache cache;
  // A well-formed record whose words are no valid module.
  cache.forced = SerializeCompiledSpirv(CompiledSpirv{{0x07230203u, 0x00010300u, 0, 1, 0}, "main"});
  VulkanDeviceOptions options;
  options.blob_cache = &cache;
  Open({}, options);
  GpuShaderModule* module = Module(kOverride);
  CompiledShaderModuleView view;
  GpuErrorPtr error = GetShaderModuleAndSpirv(*device_, *module, GpuShaderStage::kCompute, Slot(module, "main"),
                                              StorageLayout(), false, view);
  // Unreadable bytes lead to a recompilation, but a readable record with an invalid module is an
  // error.
  ASSERT_NE(error, nullptr);
  bool validated = false;
  for (const auto& entry : error->backtrace) validated |= entry.line == kCheckVulkanShaderValidate;
  EXPECT_TRUE(validated) << ErrorText(error);
  EXPECT_EQ(view.module, VK_NULL_HANDLE);
  // The failed attempt must leave no entry behind, or a later request would find it as a hit.
  EXPECT_EQ(static_cast<VulkanShaderModule*>(module->backend_part())->size(), 0u);
}

TEST(CompiledSpirvTest, RecordsRoundTripAndCutRecordsFail) {
  // These words would not pass as a shader. Reading a record checks its structure only, and
  // validating the words is a separate step.
  const CompiledSpirv value{{0x07230203u, 1, 2, 3}, "entry"};
  const std::string bytes = SerializeCompiledSpirv(value);
  CompiledSpirv read;
  ASSERT_EQ(DeserializeCompiledSpirv(bytes.data(), bytes.size(), read), nullptr);
  EXPECT_EQ(read.words, value.words);
  EXPECT_EQ(read.entry_point, value.entry_point);
  // Nothing at all, a few bytes from the start, and everything but the last byte: the last one
  // shows that even the smallest loss is noticed.
  for (size_t cut : {size_t{0}, size_t{7}, bytes.size() - 1}) {
    CompiledSpirv partial;
    EXPECT_NE(DeserializeCompiledSpirv(bytes.data(), cut, partial), nullptr) << cut;
  }
  // A single extra byte is refused as well, so a record must fill its blob exactly.
  std::string longer = bytes + "x";
  EXPECT_NE(DeserializeCompiledSpirv(longer.data(), longer.size(), read), nullptr);
}

// Blob-cache records from outside: every file of BRONTILE_WEBGPU_SPIRV_BLOB_CORPUS reads back into a
// record that writes the same bytes, or fails with an Internal error.
TEST(CompiledSpirvTest, OutsideRecordsReadBackOrFail) {
  const char* directory = std::getenv("BRONTILE_WEBGPU_SPIRV_BLOB_CORPUS");
  if (!directory || !*directory) GTEST_SKIP() << "BRONTILE_WEBGPU_SPIRV_BLOB_CORPUS is not set";
  for (const auto& file : std::filesystem::directory_iterator(directory)) {
    if (!file.is_regular_file()) continue;
    std::ifstream in(file.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    CompiledSpirv value;
    GpuErrorPtr error = DeserializeCompiledSpirv(bytes.data(), bytes.size(), value);
    if (error) {
      // An unreadable blob is not the fault of the page's code, so it must not come back as a
      // validation error.
      EXPECT_EQ(error->kind, GpuErrorKind::Internal) << file.path();
    } else {
      // Stricter than reading the fields back: any byte that was accepted but ignored would be
      // lost in the rewrite and show up as a difference.
      EXPECT_EQ(SerializeCompiledSpirv(value), bytes) << file.path();
    }
  }
}

// ---- The corpora

bool HaveSpirvVal() { return std::system("spirv-val --version > /dev/null 2>&1") == 0; }

// Returns an empty string when the validator accepts the words, and what it printed otherwise, so
// that a failed comparison shows the reason. The process id in the file name keeps test processes
// running side by side from overwriting each other's file.
std::string SpirvValVerdict(const uint32_t* words, uint64_t count) {
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("brontile_vulkan_corpus_" + std::to_string(getpid()) + ".spv");
  // Written through a temporary stream, which closes before the validator opens the file.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(words), count * 4);
  const std::string command = "spirv-val --target-env vulkan1.1 " + path.string() + " 2>&1";
  std::string output;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char line[512];
    while (fgets(line, sizeof line, pipe)) output += line;
    // A successful exit discards the output, so a mere warning doesn't count as a failure.
    if (pclose(pipe) == 0) output.clear();
  }
  std::filesystem::remove(path);
  return output;
}

class VulkanCorpusTest : public VulkanRenderTest {
 protected:
  // Each compute entry point of each WGSL file becomes a pipeline; returns how many did.
  size_t CheckDirectory(const std::string& directory) {
    size_t pipelines = 0;
    // Looks only at the directory itself, not at those below it.
    for (const auto& file : std::filesystem::directory_iterator(directory)) {
      if (file.path().extension() != ".wgsl") continue;
      std::ifstream in(file.path());
      std::stringstream text;
      text << in.rdbuf();
      SCOPED_TRACE(file.path().string());
      WGPUShaderModuleWGSLDescriptor record{};
      record.chain.sType = WGPUSType_ShaderModuleWGSLDescriptor;
      // The record holds a bare pointer into this string, which therefore has to outlive the
      // create call.
      const std::string code = text.str();
      record.code = code.c_str();
      WGPUShaderModuleDescriptor descriptor{};
      descriptor.nextInChain = &record.chain;
      GpuRef<GpuShaderModule> module;
      // Modules that need a feature the device lacks (f16, subgroups) are not this test's.
      if (GpuErrorPtr error = CreateShaderModule(*device_, descriptor, module)) continue;
      Keep(module);
      for (const auto& [name, reflection] : module->entry_points()) {
        if (reflection->stage != GpuShaderStage::kCompute) continue;
        SCOPED_TRACE(name);
        // Overrides without a default get one.
        std::vector<std::string> names(reflection->required_constants.begin(), reflection->required_constants.end());
        std::vector<WGPUConstantEntry> constants;
        // Each entry points into names, which isn't changed after this, so the pointers stay valid
        // until the pipeline is made. Only overrides without a default are set; 4.0 is a whole
        // positive number, so it also converts to the integer types.
        for (const std::string& constant : names) constants.push_back({nullptr, constant.c_str(), 4.0});
        WGPUComputePipelineDescriptor pipeline_descriptor{};
        pipeline_descriptor.compute.module = ToApi(module.get());
        pipeline_descriptor.compute.entryPoint = name.c_str();
        pipeline_descriptor.compute.constantCount = constants.size();
        pipeline_descriptor.compute.constants = constants.data();
        GpuRef<GpuComputePipeline> pipeline;
        GpuErrorPtr error = DeviceCreateComputePipeline(device_.get(), pipeline_descriptor, pipeline);
        if (error) {
          // Reported without stopping, so one bad entry point doesn't hide the results of the
          // rest.
          ADD_FAILURE() << ErrorText(error);
          continue;
        }
        Keep(pipeline);
        VulkanPipeline* vulkan = GetVulkanComputePipeline(*device_, pipeline.get(), &error);
        if (!vulkan) {
          ADD_FAILURE() << ErrorText(error);
          continue;
        }
        // The words the pipeline was made from pass the command-line validator too.
        CompiledShaderModuleView view;
        // The pipeline's own stage and layout are used again, so the request has the same key that
        // the pipeline was compiled under.
        const PipelineStageSlot& slot = pipeline->stage(GpuShaderStage::kCompute);
        EXPECT_EQ(GetShaderModuleAndSpirv(*device_, *module, GpuShaderStage::kCompute, slot, pipeline->layout(), false,
                                          view),
                  nullptr);
        EXPECT_EQ(SpirvValVerdict(view.words, view.word_count), "");
        // Reached even if the validator complained, because those checks don't stop the test. The
        // count says how many pipelines were built, not how many passed.
        ++pipelines;
      }
    }
    return pipelines;
  }
};

TEST_F(VulkanCorpusTest, ComputeEntryPointsOfTheCorpusBecomePipelines) {
  if (!HaveSpirvVal()) GTEST_SKIP() << "spirv-val is not installed";
  // A wrong or empty directory would check nothing and still pass, so at least one pipeline is
  // required.
  EXPECT_GT(CheckDirectory(BRONTILE_SHADER_CORPUS_DIR), 0u);
}

TEST_F(VulkanCorpusTest, ComputeEntryPointsOfTheOutsideCorpusBecomePipelines) {
  const char* directory = std::getenv("BRONTILE_WGSL_CORPUS");
  if (!directory || !*directory) GTEST_SKIP() << "BRONTILE_WGSL_CORPUS is not set";
  if (!HaveSpirvVal()) GTEST_SKIP() << "spirv-val is not installed";
  // The count is ignored here: a directory supplied from outside may have no compute entry points.
  CheckDirectory(directory);
}

// Programs drawn on the CPU driver twice: once with the words the core writes (through the IR),
// once with the words the syntax-tree route writes for the same program, handed to a second device
// through its blob cache in place of the first device's records. Both draw the same texels.
class VulkanShaderRoutesTest : public VulkanShaderModuleTest {
 protected:
  // Keeps the program's own entry-point names, which the syntax-tree route's words carry.
  static constexpr int kToggleDisableSymbolRenaming = 33;
  static constexpr uint32_t kSize = 16;

  // Opens a new device for each draw, so no compiled module survives from the last one and the
  // words come from the cache or from a compilation. The target is a 32-bit integer format, so the
  // shader's value arrives without rounding and can be compared bit by bit.
  std::vector<uint32_t> Draw(const std::string& wgsl, TestBlobCache& cache) {
    GpuDeviceDescriptor descriptor;
    descriptor.toggles.set(kToggleDisableSymbolRenaming);
    VulkanDeviceOptions options;
    options.blob_cache = &cache;
    Open(descriptor, options);
    GpuTexture* texture = Texture(WGPUTextureFormat_R32Uint,
                                  WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc, kSize, kSize);
    GpuRenderPipeline* pipeline = Pipeline(Module(wgsl), WGPUTextureFormat_R32Uint);
    // An empty result makes the size check in the calling test fail, rather than an index past the
    // end.
    if (!pipeline) return {};
    GpuCommandEncoder* encoder = Encoder();
    GpuRenderPassEncoder* pass = BeginPass(encoder, View(texture), {0, 0, 0, 0});
    pass->SetPipeline(pipeline);
    pass->Draw(3, 1, 0, 0);
    pass->End();
    Submit(encoder);
    return ReadTexels(texture);
  }

  // The texels of both routes, which the caller compares; empty on a failure (reported).
  std::pair<std::vector<uint32_t>, std::vector<uint32_t>> DrawBothRoutes(const std::string& wgsl) {
    // Draws once to fill the cache, compiles the same source through the syntax-tree route, puts
    // those words into the stored records and draws again. Because the cache, source and toggles
    // are the same, the second draw asks for the same keys.
    TestBlobCache cache;
    std::vector<uint32_t> ir = Draw(wgsl, cache);
    EXPECT_EQ(cache.stores, 2) << "one record per stage";
    shc::SourceFile file("routes.wgsl", wgsl);
    shc::wgsl::WgslParser parser(shc::wgsl::Lex(file));
    parser.ParseModule();
    // The builder is resolved while it can still be changed, then moved into the finished program
    // that the SPIR-V writer reads.
    shc::ProgramBuilder builder = parser.TakeBuilder();
    EXPECT_TRUE(shc::ResolveProgram(builder)) << shc::FormatDiagnostics(builder.Diagnostics());
    const shc::ShaderProgram program(std::move(builder));
    shc::StageResult<std::vector<uint32_t>> ast = shc::GenerateSpirvFromAst(program);
    // Only a result with tag 1 carries words. Anything else is reported, with its diagnostics if
    // it has them.
    if (ast.tag() != 1) {
      ADD_FAILURE() << (ast.diagnostics() ? shc::FormatDiagnostics(*ast.diagnostics()) : "no words");
      return {};
    }
    for (auto& [key, bytes] : cache.entries) {
      CompiledSpirv record;
      EXPECT_EQ(DeserializeCompiledSpirv(bytes.data(), bytes.size(), record), nullptr);
      // If both routes wrote the same words, the second draw would repeat the first and the
      // comparison would show nothing.
      EXPECT_NE(record.words, *ast.value()) << "the two routes write different modules";
      // Both stages' records get the same words, as the syntax-tree route writes one module for
      // the whole program. Each record keeps its own entry point name, which must still exist in
      // those words; that is why renaming is switched off.
      record.words = *ast.value();
      bytes = SerializeCompiledSpirv(record);
    }
    std::vector<uint32_t> from_ast = Draw(wgsl, cache);
    // Both stages came from the cache: nothing was compiled and stored again.
    EXPECT_EQ(cache.stores, 2);
    return {std::move(ir), std::move(from_ast)};
  }
};

// One triangle that covers the whole target: its long side runs through (1, 1), the corner of clip
// space furthest from the others. Each pixel therefore runs the fragment shader once, with no seam
// as two triangles would have.
constexpr char kFullScreen[] = R"(
@vertex fn vs(@builtin(vertex_index) i: u32) -> @builtin(position) vec4<f32> {
  let corners = array<vec2<f32>, 3>(vec2<f32>(-1.0, -1.0), vec2<f32>(3.0, -1.0), vec2<f32>(-1.0, 3.0));
  return vec4<f32>(corners[i], 0.0, 1.0);
}
)";

TEST_F(VulkanShaderRoutesTest, AVertexShaderWithMatrixArithmetic) {
  // The arithmetic is built to cancel out. n is (m + m) * 2 - m * 3 = m, and p * transpose(m)
  // equals m * p, so half their sum is m * p. A mistake in any single operation moves the
  // triangle. Adding f32(i) * 0.0 ties s to a run-time value, so the matrices can't be worked out
  // at compile time. Pixel (8, 8) gives 8 + 100 * 8 + 1 = 809, and the final 1 keeps each drawn
  // pixel different from the clear value 0.
  const std::string wgsl = R"(
@vertex fn vs(@builtin(vertex_index) i: u32) -> @builtin(position) vec4<f32> {
  let corners = array<vec2<f32>, 3>(vec2<f32>(-1.0, -1.0), vec2<f32>(3.0, -1.0), vec2<f32>(-1.0, 3.0));
  let s = 0.5 + f32(i) * 0.0;
  let m = mat4x4<f32>(vec4<f32>(s, 0.0, 0.0, 0.0), vec4<f32>(0.0, s, 0.0, 0.0), vec4<f32>(0.0, 0.0, 1.0, 0.0),
                      vec4<f32>(0.25, 0.0, 0.0, 1.0));
  let n = (m + m) * 2.0 - m * 3.0;
  let p = vec4<f32>(corners[i], 0.0, 1.0);
  return 0.5 * ((n * p) + (p * transpose(m)));
}
@fragment fn fs(@builtin(position) q: vec4<f32>) -> @location(0) u32 { return u32(q.x) + 100u * u32(q.y) + 1u; }
)";
  auto [ir, ast] = DrawBothRoutes(wgsl);
  ASSERT_EQ(ir.size(), kSize * kSize);
  EXPECT_EQ(ir, ast);
  // Halved and moved right by a quarter: the left edge and the bottom row stay clear.
  EXPECT_EQ(ir[8 * kSize + 8], 809u);
  // The left side moves to x = -0.25 and the lower side to y = -0.5, which are column 6 and row 12
  // of 16. Column 0 and row 15 therefore lie outside the triangle.
  EXPECT_EQ(ir[8 * kSize + 0], 0u);
  EXPECT_EQ(ir[15 * kSize + 8], 0u);
}

TEST_F(VulkanShaderRoutesTest, AFragmentShaderIndexingValuesAtRunTime) {
  // SPIR-V extracts from arrays and matrices held as values only at indices fixed in the code, so
  // a run-time index needs the value in memory first. The shader does this for an array, a matrix
  // and an array inside a struct. The three parts can't run into each other: the last is at most
  // 15 * 3 = 45 and the matrix part at most 60 * 100 = 6000, below the table's step of 100000.
  const std::string wgsl = std::string(kFullScreen) + R"(
struct S { scale: u32, list: array<vec2<u32>, 2> }
@fragment fn fs(@builtin(position) q: vec4<f32>) -> @location(0) u32 {
  let x = u32(q.x);
  let y = u32(q.y);
  let table = array<u32, 4>(7u, 11u, 13u, 17u);
  let m = mat2x2<f32>(1.0, 2.0, 3.0, 4.0) * f32(y);
  let s = S(3u, array<vec2<u32>, 2>(vec2<u32>(x, y), vec2<u32>(y, 5u)));
  return table[x % 4u] * 100000u + u32(m[y % 2u][x % 2u]) * 100u + s.list[x % 2u][y % 2u] * s.scale;
}
)";
  auto [ir, ast] = DrawBothRoutes(wgsl);
  ASSERT_EQ(ir.size(), kSize * kSize);
  EXPECT_EQ(ir, ast);
  // At (5, 2): table[1], m[0][1] = 2 * 2, list[1][0] = 2.
  EXPECT_EQ(ir[2 * kSize + 5], 11u * 100000u + 4u * 100u + 2u * 3u);
}

TEST_F(VulkanShaderRoutesTest, PolyfilledBuiltinsInFragmentShaders) {
  // The inputs reach past the limits on purpose: i32(y) * 20 - 150 leaves the signed byte range on
  // both sides, -129 and 128 lie one beyond it, and x * 40 goes up to 600. The weights 1, 3, 5 and
  // 7 in the dot products differ, so two swapped bytes change the sum.
  const char* const expressions[] = {
      "countLeadingZeros(v)",
      "countTrailingZeros(v)",
      "firstLeadingBit(v)",
      "bitcast<u32>(firstLeadingBit(bitcast<i32>(v)))",
      "firstTrailingBit(v)",
      "bitcast<u32>(saturate(f32(x) / 8.0 - 0.5))",
      "pack4xI8(vec4<i32>(i32(x) - 8, i32(y) * 20 - 150, -3, 7))",
      "pack4xU8(vec4<u32>(x, y, v, 255u))",
      "pack4xI8Clamp(vec4<i32>(i32(x) * 30 - 200, i32(y), -129, 128))",
      "pack4xU8Clamp(vec4<u32>(x * 40u, y, v, 3u))",
      "dot(bitcast<vec4<u32>>(unpack4xI8(v)), vec4<u32>(1u, 3u, 5u, 7u))",
      "dot(unpack4xU8(v), vec4<u32>(1u, 3u, 5u, 7u))",
  };
  for (const char* expression : expressions) {
    SCOPED_TRACE(expression);
    // v is zero in the whole first column, where x = 0, which covers the zero case of the bit
    // counts. Elsewhere the product wraps and is shifted right by at most 30 bits, so it runs from
    // large values to small ones.
    const std::string wgsl = std::string(kFullScreen) +
                             "@fragment fn fs(@builtin(position) q: vec4<f32>) -> @location(0) u32 {\n"
                             "  let x = u32(q.x);\n  let y = u32(q.y);\n"
                             "  let v = (x * 0x9E3779B9u) >> (y * 2u);\n  return " +
                             expression + ";\n}\n";
    auto [ir, ast] = DrawBothRoutes(wgsl);
    ASSERT_EQ(ir.size(), kSize * kSize);
    EXPECT_EQ(ir, ast);
    // Not one value everywhere: the inputs vary over the target.
    EXPECT_NE(std::count(ir.begin(), ir.end(), ir[0]), static_cast<std::ptrdiff_t>(ir.size()));
  }
}

}  // namespace
}  // namespace webgpu

namespace webgpu {
namespace {

// One program twice: GLSL compiled by glslangValidator (checked by spirv-val) and WGSL. Each
// invocation writes a value made of its index, a shared constant and the buffer's old contents.
constexpr char kDoublingGlsl[] = R"(#version 450
layout(local_size_x = 4) in;
layout(set = 0, binding = 0, std430) buffer Data { uint values[]; } data;
void main() {
  uint i = gl_GlobalInvocationID.x;
  uint v = data.values[i];
  data.values[i] = (i < 5u) ? v * 2u + i : v + 100u;
}
)";
// select takes the value for false first, so its arguments stand in the opposite order to the GLSL
// conditional above.
constexpr char kDoublingWgsl[] = R"(
@group(0) @binding(0) var<storage, read_write> values : array<u32>;
@compute @workgroup_size(4) fn main(@builtin(global_invocation_id) id : vec3<u32>) {
  let i = id.x;
  let v = values[i];
  values[i] = select(v + 100u, v * 2u + i, i < 5u);
}
)";

class VulkanSpirvModuleTest : public VulkanRenderTest {
 protected:
  void SetUp() override {
    // Checked before the base class opens a device, so a machine without the tools skips the test
    // at once.
    if (std::system("command -v glslangValidator >/dev/null 2>&1 && command -v spirv-val >/dev/null 2>&1") != 0)
      GTEST_SKIP() << "glslangValidator or spirv-val missing";
    VulkanRenderTest::SetUp();
    dir_ = std::filesystem::temp_directory_path() / ("webgpu_spirv_module_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    // TearDown also runs after a skip in SetUp, when no directory was made and the path is still
    // empty.
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
    VulkanRenderTest::TearDown();
  }
  std::vector<uint32_t> CompileGlsl(const char* glsl) {
    // glslangValidator takes the shader stage from the .comp ending.
    const std::string source = (dir_ / "shader.comp").string();
    const std::string out = (dir_ / "shader.spv").string();
    std::ofstream(source) << glsl;
    EXPECT_EQ(std::system(("glslangValidator -V --target-env vulkan1.1 -o " + out + " " + source + " >/dev/null").c_str()), 0);
    EXPECT_EQ(std::system(("spirv-val --target-env vulkan1.1 " + out).c_str()), 0);
    std::ifstream in(out, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // If the compiler failed there is no output file, and the result is an empty vector next to
    // the failed checks above.
    std::vector<uint32_t> words(bytes.size() / 4);
    std::memcpy(words.data(), bytes.data(), words.size() * 4);
    return words;
  }
  // Works in two ways. Without error_out the module must be created and is kept by the fixture.
  // With it, the error is handed to the caller and the result is null in either case, so such a
  // caller looks at the error and not at the return value.
  GpuShaderModule* SpirvModule(const std::vector<uint32_t>& words, GpuErrorPtr* error_out = nullptr) {
    WGPUShaderModuleSPIRVDescriptor record{};
    record.chain.sType = WGPUSType_ShaderModuleSPIRVDescriptor;
    // The size counts 32-bit words, not bytes.
    record.codeSize = static_cast<uint32_t>(words.size());
    record.code = words.data();
    WGPUShaderModuleDescriptor descriptor{};
    descriptor.nextInChain = &record.chain;
    GpuRef<GpuShaderModule> module;
    GpuErrorPtr error = CreateShaderModule(*device_, descriptor, module);
    if (error_out) {
      *error_out = std::move(error);
      return nullptr;
    }
    EXPECT_EQ(error, nullptr) << ErrorText(error);
    return Keep(std::move(module));
  }
  // Runs `module` over eight values and reads them back.
  std::vector<uint32_t> Run(GpuShaderModule* module) {
    // No layout is given, so the pipeline derives one from the shader, and the bind group below
    // has to take its layout from the pipeline.
    WGPUComputePipelineDescriptor descriptor{};
    descriptor.compute.module = ToApi(module);
    descriptor.compute.entryPoint = "main";
    GpuRef<GpuComputePipeline> pipeline;
    GpuErrorPtr error = DeviceCreateComputePipeline(device_.get(), descriptor, pipeline);
    EXPECT_EQ(error, nullptr) << ErrorText(error);
    if (!pipeline) return {};
    Keep(GpuRef<GpuComputePipeline>(pipeline.get()));
    const std::vector<uint32_t> input = {3, 1, 4, 1, 5, 9, 2, 6};
    GpuBuffer* buffer = Buffer(32, WGPUBufferUsage_Storage | WGPUBufferUsage_CopyDst | WGPUBufferUsage_CopySrc);
    EXPECT_EQ(WriteVulkanBuffer(*device_, buffer, 0, input.data(), 32), nullptr);
    WGPUBindGroupEntry entry{nullptr, 0, reinterpret_cast<WGPUBuffer>(buffer), 0, 32, nullptr, nullptr};
    WGPUBindGroupDescriptor group_descriptor{};
    group_descriptor.layout = reinterpret_cast<WGPUBindGroupLayout>(pipeline->layout()->groups()[0].get());
    group_descriptor.entryCount = 1;
    group_descriptor.entries = &entry;
    GpuRef<GpuBindGroup> group;
    error = DeviceCreateBindGroup(device_.get(), group_descriptor, GpuUsageValidationMode::Default, group);
    EXPECT_EQ(error, nullptr) << ErrorText(error);
    GpuCommandEncoder* encoder = Encoder();
    GpuRef<GpuComputePassEncoder> pass = BeginComputePass(*encoder, nullptr);
    pass->SetPipeline(pipeline.get());
    pass->SetBindGroup(0, group.get());
    // Two workgroups of four invocations make eight, one for each value in the 32-byte buffer.
    DispatchWorkgroups(*pass, 2, 1, 1);
    pass->End();
    GpuBuffer* readback = Buffer(32, WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst);
    // Recorded after the pass has ended, as the encoder takes no commands of its own while a pass
    // is open.
    encoder->RecordCopyBufferToBuffer(buffer, 0, readback, 0, 32);
    Submit(encoder);
    std::vector<uint8_t> bytes;
    error = ReadVulkanBuffer(*device_, readback, 0, 32, bytes);
    EXPECT_EQ(error, nullptr) << ErrorText(error);
    // Stays at eight zeros if the read failed, so the comparison fails without touching missing
    // bytes.
    std::vector<uint32_t> values(8);
    if (bytes.size() == 32) std::memcpy(values.data(), bytes.data(), 32);
    return values;
  }
  std::filesystem::path dir_;
};

TEST_F(VulkanSpirvModuleTest, AGlslangModuleComputesWhatTheSameWgslDoes) {
  GpuShaderModule* spirv = SpirvModule(CompileGlsl(kDoublingGlsl));
  ASSERT_TRUE(spirv);
  EXPECT_EQ(spirv->source_kind(), ShaderSourceKind::kSpirv);
  const std::vector<uint32_t> from_spirv = Run(spirv);
  const std::vector<uint32_t> from_wgsl = Run(Module(kDoublingWgsl));
  // The WGSL result is checked against numbers worked out by hand before it serves as the measure
  // for the other module. Index 4 holds 5 and gives 5 * 2 + 4 = 14; index 5 holds 9 and takes the
  // other branch, 9 + 100 = 109.
  EXPECT_EQ(from_wgsl, (std::vector<uint32_t>{6, 3, 10, 5, 14, 109, 102, 106}));
  EXPECT_EQ(from_spirv, from_wgsl);
}

// A module spirv-val accepts and the reader refuses (an entry point named by a WGSL keyword)
// fails as a Validation error of the reader, not as an internal one.
TEST_F(VulkanSpirvModuleTest, AModuleTheReaderRefusesIsAValidationError) {
  std::vector<uint32_t> words = CompileGlsl(kDoublingGlsl);
  bool renamed = false;
  for (size_t i = 5; i < words.size() && !renamed;) {
    const uint32_t count = words[i] >> 16;
    // The letters are packed low byte first, so "main" is the word 0x6E69616D. "loop" has four
    // letters as well, which leaves the terminating zero in the next word and the instruction's
    // length as they were.
    if ((words[i] & 0xFFFF) == 15 && count >= 4 && words[i + 3] == 0x6E69616D) {  // OpEntryPoint ... "main"
      words[i + 3] = 0x706F6F6C;  // "loop"
      renamed = true;
    }
    // A zero length would keep the walk on the same word forever.
    if (count == 0) break;
    i += count;
  }
  ASSERT_TRUE(renamed);
  // Renaming the entry point alone leaves a valid module.
  const std::string path = (dir_ / "renamed.spv").string();
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(words.data()), words.size() * 4);
  // With spirv-val satisfied, the refusal below can only come from a rule of the reader's own.
  ASSERT_EQ(std::system(("spirv-val --target-env vulkan1.1 " + path).c_str()), 0);
  GpuErrorPtr error;
  SpirvModule(words, &error);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind, GpuErrorKind::Validation) << ErrorText(error);
  // The text is checked too, so a validation error for some other reason doesn't pass.
  EXPECT_NE(error->message.find("cannot be used as an identifier: loop"), std::string::npos) << error->message;
}

}  // namespace
}  // namespace webgpu
