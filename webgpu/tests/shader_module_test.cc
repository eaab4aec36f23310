/*
 * Follows shader source from its descriptor to a usable module: reading WGSL or SPIR-V, refusing
 * bad input through numbered checks, sharing equal modules, and recording what entry points use.
 * ParseShaderModule leaves a program in an outcome, ReflectShaderModule fills a module from such
 * an outcome, and CreateShaderModule serves the tests that want the whole path. Errors come back
 * as pointers, so a null result means success. The device used here records its log, which lets a
 * test tell which step reported something. The last tests apply workgroup size checks and
 * transforms to finished programs.
 */
#include "webgpu/core/shader_module.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "shader_compiler/core/internal_error.h"
#include "shader_compiler/resolver/resolver.h"
#include "shader_compiler/wgsl/lexer.h"
#include "shader_compiler/wgsl/parser.h"
#include "webgpu/spirv/spirv_validation.h"

namespace webgpu {
namespace {

// A device without a parent object that stores its log lines for the tests to count and compare. A
// test may install another sink, after which log no longer grows.
class ShaderDevice : public GpuDevice {
 public:
  explicit ShaderDevice(const GpuDeviceDescriptor& descriptor) : GpuDevice(nullptr, descriptor) {
    // The sink keeps a pointer to this object, so the device must stay at one address; the tests
    // hold it through a GpuRef. The text is copied because a string_view does not own the
    // characters it shows.
    SetLogSink([this](uint32_t type, std::string_view text) { log.emplace_back(type, std::string(text)); });
  }
  std::vector<std::pair<uint32_t, std::string>> log;
};

GpuRef<ShaderDevice> MakeDevice(const GpuDeviceDescriptor& descriptor = {}) {
  auto device = GpuRef<ShaderDevice>::Adopt(new ShaderDevice(descriptor));
  // Initialisation returns an error pointer, so false is the good result. The expectation does not
  // stop the helper: a failed initialisation is recorded and the device is returned all the same.
  EXPECT_FALSE(InitializeGpuDevice(*device, GpuRef<GpuQueue>::Adopt(new GpuQueue())));
  return device;
}

// Owns WGSL text together with the descriptor chain that points to it. The record holds the
// address of text's buffer and the descriptor the address of the record, so a copy would still
// refer to the original object. Build it in place and keep it alive for as long as its descriptor
// is in use.
struct Wgsl {
  explicit Wgsl(const std::string& code) : text(code) {
    record.chain.sType = WGPUSType_ShaderModuleWGSLDescriptor;
    record.code = text.c_str();
    descriptor.nextInChain = &record.chain;
  }
  std::string text;
  WGPUShaderModuleWGSLDescriptor record{};
  WGPUShaderModuleDescriptor descriptor{};
};

// The smallest valid module for Vulkan: a compute entry point doing nothing.
std::vector<uint32_t> MinimalSpirv() {
  // Five header words come first: the magic number, version 1.3, generator 0, an id bound of 5 for
  // the ids 1 to 4, and schema 0. After them, the first word of an instruction holds its length in
  // words in the upper half and its opcode in the lower half, so (2u << 16) | 17 is a two-word
  // instruction. Other tests patch words by index: word 10 starts OpEntryPoint and word 13 holds
  // its name.
  return {0x07230203, 0x00010300, 0, 5, 0,
          (2u << 16) | 17, 1,                         // OpCapability Shader
          (3u << 16) | 14, 0, 1,                      // OpMemoryModel Logical GLSL450
          (5u << 16) | 15, 5, 3, 0x6E69616D, 0,       // OpEntryPoint GLCompute %3 "main"
          (6u << 16) | 16, 3, 17, 1, 1, 1,            // OpExecutionMode %3 LocalSize 1 1 1
          (2u << 16) | 19, 1,                         // %1 = OpTypeVoid
          (3u << 16) | 33, 2, 1,                      // %2 = OpTypeFunction %1
          (5u << 16) | 54, 1, 3, 0, 2,                // %3 = OpFunction %1 None %2
          (2u << 16) | 248, 4,                        // %4 = OpLabel
          (1u << 16) | 253,                           // OpReturn
          (1u << 16) | 56};                           // OpFunctionEnd
}

// A descriptor must carry one source record. Two are refused with both names in the message, and
// none is refused as well.
TEST(ShaderModuleTest, SourceRecordsExactlyOne) {
  GpuRef<ShaderDevice> device = MakeDevice();
  std::vector<uint32_t> words = MinimalSpirv();
  Wgsl wgsl("@compute @workgroup_size(1) fn main() {}");
  WGPUShaderModuleSPIRVDescriptor spirv{};
  spirv.chain.sType = WGPUSType_ShaderModuleSPIRVDescriptor;
  // The size is a count of 32-bit words, not of bytes, so the vector's size is used unchanged.
  spirv.codeSize = static_cast<uint32_t>(words.size());
  spirv.code = words.data();
  // The records form one chain: descriptor, SPIR-V record, WGSL record. That makes both visible to
  // the parse at once.
  spirv.chain.next = &wgsl.record.chain;
  WGPUShaderModuleDescriptor both{&spirv.chain, nullptr};
  ShaderParseOutcome outcome;
  GpuErrorPtr error = ParseShaderModule(*device, both, outcome, nullptr);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind, GpuErrorKind::Validation);
  EXPECT_NE(error->message.find("found [ SType::ShaderModuleSPIRVDescriptor SType::ShaderModuleWGSLDescriptor ]"), std::string::npos)
      << error->message;
  // The constructor alone keeps the SPIR-V words.
  auto module = GpuRef<GpuShaderModule>::Adopt(new GpuShaderModule(device.get(), both));
  EXPECT_EQ(module->source_kind(), ShaderSourceKind::kSpirv);
  EXPECT_EQ(module->spirv(), words);

  WGPUShaderModuleDescriptor none{};
  EXPECT_TRUE(ParseShaderModule(*device, none, outcome, nullptr));

  std::string found;
  AppendFoundSourceRecordNames(found, nullptr, nullptr, nullptr);
  EXPECT_EQ(found, "");
  // A name is appended with a space in front and null records are skipped. This is why the message
  // above has a space after its opening bracket and between the two names.
  AppendFoundSourceRecordNames(found, nullptr, &wgsl.record.chain, nullptr);
  EXPECT_EQ(found, " SType::ShaderModuleWGSLDescriptor");
  // The text is read as a C string and ends at the first NUL, so the two characters before it are
  // kept and the two after it are dropped.
  EXPECT_EQ(MakeShaderSourceFile("", "ab\0cd")->content().data(), "ab");
}

// SPIR-V is validated, then read into the compiler's program; a module the validator accepts and
// the reader refuses is a Validation error naming the reader's reason, in the messages too.
TEST(ShaderModuleTest, SpirvSourcesAreValidatedThenRead) {
  std::vector<uint32_t> words = MinimalSpirv();
  WGPUShaderModuleSPIRVDescriptor spirv{};
  spirv.chain.sType = WGPUSType_ShaderModuleSPIRVDescriptor;
  spirv.codeSize = static_cast<uint32_t>(words.size());
  spirv.code = words.data();
  WGPUShaderModuleDescriptor descriptor{&spirv.chain, nullptr};
  ShaderParseOutcome outcome;
  {
    // One device serves all the steps in this block, so the log checks add up: the log must still
    // be empty after the accepted module and after the reader's refusal, and it gains an entry
    // when the validator refuses.
    GpuRef<ShaderDevice> device = MakeDevice();
    GpuErrorPtr error = ParseShaderModule(*device, descriptor, outcome, nullptr);
    ASSERT_EQ(error, nullptr) << FormatGpuErrorMessage(*error);
    ASSERT_TRUE(outcome.program);
    EXPECT_TRUE(outcome.program->IsValid());
    EXPECT_FALSE(outcome.source_file) << "a SPIR-V module has no WGSL source";
    EXPECT_TRUE(device->log.empty());

    // The options record turns derivative uniformity off in the program it reads.
    WGPUShaderModuleSPIRVOptionsDescriptor options{};
    options.chain.sType = WGPUSType_ShaderModuleSPIRVOptionsDescriptor;
    options.allowNonUniformDerivatives = 1;
    spirv.chain.next = &options.chain;
    // A separate outcome keeps the program of the first parse alive, so the two can be compared:
    // one directive in the relaxed program, none in the plain one.
    ShaderParseOutcome relaxed;
    ASSERT_EQ(ParseShaderModule(*device, descriptor, relaxed, nullptr), nullptr);
    ASSERT_EQ(relaxed.program->Module().diagnostic_directives().size(), 1u);
    EXPECT_EQ(relaxed.program->Module().diagnostic_directives()[0]->control().severity, shc::RuleSeverity::kOff);
    EXPECT_TRUE(outcome.program->Module().diagnostic_directives().empty());
    // The options record lives in this block while the SPIR-V record outlives it. Unlinking it
    // here keeps the later parses, including the one after the block, from following a dangling
    // pointer.
    spirv.chain.next = nullptr;

    std::vector<uint32_t> refused = words;
    // Word 13 is the name inside OpEntryPoint. Its characters are stored lowest byte first, so
    // 0x6C, 0x6F, 0x6F, 0x70 spell the new name. SPIR-V itself accepts it as a name, which is why
    // the validator lets the module through and the reader has to object.
    refused[13] = 0x706F6F6C;  // the entry point is named "loop", a keyword
    spirv.code = refused.data();
    CompilationMessageList messages;
    error = ParseShaderModule(*device, descriptor, outcome, &messages);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind, GpuErrorKind::Validation);
    // The first backtrace entry carries the number of the check that failed in its line field, and
    // the tests use it to identify a refusal.
    EXPECT_EQ(error->backtrace[0].line, kCheckShaderSpirvReader);
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(error->message.rfind("Error while reading a SPIR-V module:\n", 0), 0u) << error->message;
    EXPECT_NE(error->message.find("cannot be used as an identifier: loop"), std::string::npos) << error->message;
    ASSERT_EQ(messages.message_texts().size(), 1u);
    EXPECT_NE(messages.message_texts()[0].find("loop"), std::string::npos);
    EXPECT_TRUE(device->log.empty());
    // Points the record back at the original words before the patched copy goes out of scope.
    spirv.code = words.data();

    // The length half of the word stays 5, so the instruction still spans the same words and just
    // its opcode is unknown. The vector is changed in place without reallocating, so spirv.code
    // remains valid. Here the validator refuses, and unlike the reader it writes to the device
    // log.
    words[10] = (5u << 16) | 0x7FF0;  // an unknown opcode
    error = ParseShaderModule(*device, descriptor, outcome, nullptr);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind, GpuErrorKind::Validation);
    EXPECT_FALSE(device->log.empty());
  }
  GpuDeviceDescriptor no_spirv;
  no_spirv.toggles.set(kToggleDisallowSpirv);
  // The words still contain the unknown opcode that made the validator log a line above. With this
  // toggle the log stays empty, so the validator was not run on them.
  GpuRef<ShaderDevice> device = MakeDevice(no_spirv);
  GpuErrorPtr error = ParseShaderModule(*device, descriptor, outcome, nullptr);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->backtrace[0].line, kCheckShaderSpirvDisallowed);
  EXPECT_TRUE(device->log.empty());  // refused before validation
}

// The dump is a log entry of its own, at info level, with a fixed first line, the source text and
// a closing newline. Comparing the full string and the number of entries catches both a changed
// text and a second dump.
TEST(ShaderModuleTest, DumpWritesTheWgslOnce) {
  GpuDeviceDescriptor descriptor;
  descriptor.toggles.set(kToggleDumpShaders);
  GpuRef<ShaderDevice> device = MakeDevice(descriptor);
  Wgsl wgsl("@compute @workgroup_size(1) fn main() {}");
  ShaderParseOutcome outcome;
  ASSERT_FALSE(ParseShaderModule(*device, wgsl.descriptor, outcome, nullptr));
  ASSERT_EQ(device->log.size(), 1u);
  EXPECT_EQ(device->log[0].first, kGpuLogInfo);
  EXPECT_EQ(device->log[0].second, "// Dumped WGSL:\n" + wgsl.text + "\n");
  EXPECT_TRUE(outcome.program);
  EXPECT_TRUE(outcome.source_file);
}

// An internal error the compiler raises anywhere in the parse refuses the module, on both routes,
// with the device's internal error naming the first kept messages. Valid input raises none, so a
// fault is planted where the parse hands control out: the device log of a dumped source.
TEST(ShaderModuleTest, InternalCompilerErrorsDuringTheParseRefuseTheModule) {
  std::vector<uint32_t> words = MinimalSpirv();
  WGPUShaderModuleSPIRVDescriptor spirv{};
  spirv.chain.sType = WGPUSType_ShaderModuleSPIRVDescriptor;
  spirv.codeSize = static_cast<uint32_t>(words.size());
  spirv.code = words.data();
  WGPUShaderModuleDescriptor spirv_descriptor{&spirv.chain, nullptr};
  Wgsl wgsl("@compute @workgroup_size(1) fn main() {}");
  struct Case {
    const char* route;
    const WGPUShaderModuleDescriptor* descriptor;
  };
  // Both routes go through the same steps. A new device for each one keeps the sinks and logs of
  // the two apart.
  for (const Case& c : {Case{"WGSL", &wgsl.descriptor}, Case{"SPIR-V", &spirv_descriptor}}) {
    SCOPED_TRACE(c.route);
    // Without this toggle an accepted source logs nothing, so the planted sink would not be called
    // and no fault would be raised.
    GpuDeviceDescriptor dump;
    dump.toggles.set(kToggleDumpShaders);
    GpuRef<ShaderDevice> device = MakeDevice(dump);
    ShaderParseOutcome outcome;
    // Without a fault the module is accepted.
    ASSERT_EQ(ParseShaderModule(*device, *c.descriptor, outcome, nullptr), nullptr);
    ASSERT_TRUE(outcome.program);
    // Drops the accepted program, so a program found after the failing parse could not be left
    // over from this first one.
    outcome = {};

    int raised = 0;
    // Two errors more than the number of messages that are kept. The sink raises one planted fault
    // and extra - 1 later ones, extra in total, so the error must state the full count while
    // listing the kept messages and summing up the rest as 2 more.
    const size_t extra = shc::InternalCompilerErrorCount::kKeptMessages + 2;
    // Replaces the recording sink and captures local variables by reference. It has to be replaced
    // again before those variables go out of scope, which the empty sink further down does.
    device->SetLogSink([&](uint32_t, std::string_view) {
      SHC_ICE() << "planted fault " << ++raised;
      for (size_t i = 0; i < extra - 1; ++i) SHC_ICE() << "later fault";
    });
    GpuErrorPtr error = ParseShaderModule(*device, *c.descriptor, outcome, nullptr);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind, GpuErrorKind::Internal);
    EXPECT_EQ(error->backtrace[0].line, kCheckShaderInternalError);
    EXPECT_EQ(error->message.rfind("The shader compiler raised " + std::to_string(extra) + " internal error(s)", 0), 0u)
        << error->message;
    EXPECT_NE(error->message.find("\n  planted fault 1\n  later fault"), std::string::npos) << error->message;
    EXPECT_NE(error->message.find("\n  (2 more)"), std::string::npos) << error->message;
    EXPECT_FALSE(outcome.program) << "nothing of the refused parse is kept";
    // The sink ran once, so the source was dumped once and the total in the message comes from a
    // single call.
    EXPECT_EQ(raised, 1);

    // A count of an enclosing scope is not the parse's: what was raised before it does not fail it.
    device->SetLogSink([](uint32_t, std::string_view) {});
    shc::InternalCompilerErrorCount outer;
    SHC_ICE() << "before the parse";
    EXPECT_EQ(ParseShaderModule(*device, *c.descriptor, outcome, nullptr), nullptr);
  }
}

// Modules are shared by content: a and b hold the same text at different addresses and give one
// module, while another workgroup size in c gives a second one.
TEST(ShaderModuleTest, EqualSourcesShareOneModule) {
  GpuRef<ShaderDevice> device = MakeDevice();
  Wgsl a("@compute @workgroup_size(1) fn main() {}");
  Wgsl b("@compute @workgroup_size(1) fn main() {}");
  Wgsl c("@compute @workgroup_size(2) fn main() {}");
  GpuRef<GpuShaderModule> ma, mb, mc;
  ASSERT_FALSE(CreateShaderModule(*device, a.descriptor, ma));
  ASSERT_FALSE(CreateShaderModule(*device, b.descriptor, mb));
  ASSERT_FALSE(CreateShaderModule(*device, c.descriptor, mc));
  EXPECT_EQ(ma.get(), mb.get());
  EXPECT_NE(ma.get(), mc.get());
  // The temporary module is constructed directly and not through CreateShaderModule, so its equal
  // hash comes from its content and not from being the same object.
  EXPECT_EQ(ma->ContentHash(), GpuRef<GpuShaderModule>::Adopt(new GpuShaderModule(device.get(), b.descriptor))->ContentHash());
  std::vector<uint32_t> words = MinimalSpirv();
  WGPUShaderModuleSPIRVDescriptor spirv{};
  spirv.chain.sType = WGPUSType_ShaderModuleSPIRVDescriptor;
  spirv.codeSize = static_cast<uint32_t>(words.size());
  spirv.code = words.data();
  WGPUShaderModuleDescriptor spirv_descriptor{&spirv.chain, nullptr};
  auto spirv_module = GpuRef<GpuShaderModule>::Adopt(new GpuShaderModule(device.get(), spirv_descriptor));
  EXPECT_FALSE(ma->ContentEquals(*spirv_module));
  // Two entries: one shared by a and b, and one for c. The two modules built directly with the
  // constructor were not added to the cache.
  EXPECT_EQ(device->caches()->shader_modules.Size(), 2u);
  // The cache does not keep modules alive. Dropping the last outside references removes both
  // entries, while the directly built SPIR-V module still exists and has no effect on the count.
  ma = mb = mc = nullptr;
  EXPECT_EQ(device->caches()->shader_modules.Size(), 0u);
}

// A refused module is still returned next to the error, because it carries the messages a client
// may ask for. The test checks that both exist and that the first set of messages is not replaced.
TEST(ShaderModuleTest, ParseErrorsBecomeMessagesAndKeepTheFirstSet) {
  GpuRef<ShaderDevice> device = MakeDevice();
  Wgsl bad("fn main() {\n  let x: u32 = 1.5;\n}\n");
  GpuRef<GpuShaderModule> module;
  GpuErrorPtr error = CreateShaderModule(*device, bad.descriptor, module);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind, GpuErrorKind::Validation);
  ASSERT_TRUE(module && module->compilation_messages());
  // Held by reference so that its address can be compared later. This shows that the module still
  // owns the very same list, not merely one with equal content.
  const auto& messages = module->compilation_messages()->messages();
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages[0].type, kCompilationMessageError);
  EXPECT_EQ(messages[0].lineNum, 2u);
  ASSERT_EQ(device->log.size(), 1u);  // the summary, as a warning
  EXPECT_EQ(device->log[0].first, kGpuLogWarning);

  // A second set is left with the caller; an empty one logs nothing.
  SetCompilationMessages(*module, std::make_unique<CompilationMessageList>());
  EXPECT_EQ(&module->compilation_messages()->messages(), &messages);
  Wgsl good("@compute @workgroup_size(1) fn main() {}");
  GpuRef<GpuShaderModule> clean;
  ASSERT_FALSE(CreateShaderModule(*device, good.descriptor, clean));
  // The count is still the 1 left by the failed module, so neither the second set nor the accepted
  // module logged anything. An accepted module does have a message list; it is just empty.
  EXPECT_EQ(device->log.size(), 1u);
  EXPECT_TRUE(clean->compilation_messages()->messages().empty());
}

// The Wgsl object is destroyed on return, so the descriptor is valid for the duration of the call
// alone. The tests read their results from the module afterwards, never from the descriptor.
GpuErrorPtr Reflect(GpuDevice& device, const std::string& code, GpuRef<GpuShaderModule>& module) {
  Wgsl wgsl(code);
  return CreateShaderModule(device, wgsl.descriptor, module);
}

// An override with an explicit id is keyed by that id as decimal text, here "7", and one without
// an id by its name. The name scale is therefore not the key to look up. Having no default puts it
// among the required constants, while bias, which has one, goes to the initialized ones.
TEST(ShaderReflectionTest, OverridesKeyedByExplicitIdOrName) {
  GpuRef<ShaderDevice> device = MakeDevice();
  GpuRef<GpuShaderModule> module;
  ASSERT_FALSE(Reflect(*device, R"(
@id(7) override scale: f32;
override bias: f32 = 1.0;
@compute @workgroup_size(1) fn main() { _ = scale + bias; }
)", module));
  const EntryPointReflection* main = module->FindEntryPoint("main");
  ASSERT_TRUE(main);
  EXPECT_EQ(main->stage, GpuShaderStage::kCompute);
  ASSERT_EQ(main->overridable_constants.count("7"), 1u);
  EXPECT_EQ(main->overridable_constants.at("7").id, 7u);
  EXPECT_FALSE(main->overridable_constants.at("7").has_default);
  ASSERT_EQ(main->overridable_constants.count("bias"), 1u);
  EXPECT_TRUE(main->required_constants.count("7"));
  EXPECT_TRUE(main->initialized_constants.count("bias"));
}

// Locations must be below 16, so location 16 is the first one too high. Creating the module still
// succeeds: the problem is stored as a message on the entry point, so other entry points of a
// module are not lost to it.
TEST(ShaderReflectionTest, VertexInputBeyondTheLimitIsAMessageNotAFailure) {
  GpuRef<ShaderDevice> device = MakeDevice();  // maxVertexAttributes 16
  GpuRef<GpuShaderModule> module;
  ASSERT_FALSE(Reflect(*device, R"(
@vertex fn vs(@location(0) a: vec4f, @location(16) b: vec4i, @builtin(vertex_index) i: u32) -> @builtin(position) vec4f {
  return a + vec4f(b);
}
)", module));
  const EntryPointReflection* vs = module->FindEntryPoint("vs");
  ASSERT_TRUE(vs);
  ASSERT_EQ(vs->messages.size(), 1u);
  EXPECT_NE(vs->messages[0].find("(16)"), std::string::npos) << vs->messages[0];
  // Bit 0 stands for location 0. The value 1 shows that the input at location 16 was left out of
  // the mask, as its bit would have added 65536.
  EXPECT_EQ(vs->used_vertex_inputs.to_ulong(), 1u);
  EXPECT_EQ(vs->vertex_input_base_types[0], kBaseTypeFloat);
  EXPECT_TRUE(vs->uses_vertex_index);
}

TEST(ShaderReflectionTest, FragmentInterStageComponentsCountTheBuiltins) {
  GpuRef<ShaderDevice> device = MakeDevice();
  GpuRef<GpuShaderModule> module;
  ASSERT_FALSE(Reflect(*device, R"(
struct In {
  @location(0) a: vec4f, @location(1) b: vec4f, @location(2) c: vec4f, @location(3) @interpolate(flat) d: vec4u,
  @builtin(front_facing) facing: bool, @builtin(sample_index) index: u32, @builtin(sample_mask) mask: u32,
  @builtin(position) position: vec4f,
}
@fragment fn fs(in: In) -> @location(1) vec4f { return in.a + in.b + in.c + vec4f(in.d); }
)", module));
  const EntryPointReflection* fs = module->FindEntryPoint("fs");
  ASSERT_TRUE(fs);
  // Four vectors of four components give 16. The front_facing, sample_index and sample_mask
  // builtins add one each, and position adds nothing, for a total of 19.
  EXPECT_EQ(fs->inter_stage_component_count, 19u);
  EXPECT_TRUE(fs->messages.empty());
  EXPECT_TRUE(fs->used_inter_stage_locations[3]);
  EXPECT_EQ(fs->inter_stage_variables[3].base_type, kBaseTypeUint);
  // The output is at location 1, so bit 1 is set and the mask is 1 << 1 = 2.
  EXPECT_EQ(fs->used_fragment_outputs.to_ulong(), 2u);
  EXPECT_EQ(fs->fragment_outputs[1].component_count, 4u);
}

// Limits on groups and bindings are reported as messages on the entry point, and the module is
// still created. The bindings within the limits must be described correctly in spite of the two
// that are not.
TEST(ShaderReflectionTest, BindingsAndTheirLimits) {
  GpuRef<ShaderDevice> device = MakeDevice();
  GpuRef<GpuShaderModule> module;
  ASSERT_FALSE(Reflect(*device, R"(
@group(0) @binding(0) var<uniform> u: vec4f;
@group(0) @binding(1) var t: texture_depth_multisampled_2d;
@group(1) @binding(2) var s: sampler_comparison;
@group(4) @binding(5000) var<storage> far: array<f32>;
@group(0) @binding(1000) var<storage, read_write> high: array<u32>;
@compute @workgroup_size(1) fn main() {
  _ = u; _ = textureLoad(t, vec2i(0), 0); _ = s; _ = far[0]; high[0] = 1u;
}
)", module));
  const EntryPointReflection* main = module->FindEntryPoint("main");
  ASSERT_TRUE(main);
  // The group 4 binding gives the group message alone; binding 1000 of group 0 the binding message.
  ASSERT_EQ(main->messages.size(), 2u);
  // Sorted in a copy so that the test does not depend on the order in which the bindings are
  // visited.
  std::vector<std::string> sorted = main->messages;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted[0], "Binding number 1000 is not below the maximum binding number (1000).");
  EXPECT_EQ(sorted[1], "The entry point uses bind group 4, which is not below the maximum number of bind groups (4).");
  // The first index is the group and the key passed to at is the binding number, not a position:
  // group 1 has a single binding, and it is found under 2.
  const ShaderBindingDescription& depth = main->bindings[0].at(1);
  EXPECT_EQ(depth.kind, GpuShaderBindingKind::kTexture);
  EXPECT_EQ(depth.texture.sample_types, 4u);
  EXPECT_TRUE(depth.texture.multisampled);
  EXPECT_EQ(depth.texture.view_dimension, 2u);
  EXPECT_EQ(main->bindings[0].at(0).buffer.type, 1u);
  // A vec4f occupies 16 bytes, which is the least a buffer bound here must provide.
  EXPECT_EQ(main->bindings[0].at(0).buffer.min_binding_size, 16u);
  EXPECT_TRUE(main->bindings[1].at(2).sampler.is_comparison);
}

// The WGSL front end refuses two variables of one binding in an entry point; a program from
// another front end reaches reflection with them, as this resolved program does.
TEST(ShaderReflectionTest, DuplicateBindingFailsWithTheEntryPointsContext) {
  GpuRef<ShaderDevice> device = MakeDevice();
  Wgsl wgsl(R"(
@group(0) @binding(3) var<uniform> a: vec4f;
@group(0) @binding(3) var<uniform> b: vec4f;
@compute @workgroup_size(1) fn twice() { _ = a; _ = b; }
)");
  ShaderParseOutcome outcome;
  // The source file goes into the outcome before it is lexed, because the outcome is what keeps it
  // alive for the program built from it.
  outcome.source_file = MakeShaderSourceFile(kShaderSourcePath, wgsl.text.c_str());
  shc::wgsl::WgslParser parser(shc::wgsl::Lex(*outcome.source_file));
  parser.ParseModule();
  shc::ProgramBuilder builder = parser.TakeBuilder();
  // The resolver reports failure, but the builder is still turned into a program below. Going
  // through CreateShaderModule would stop at this point and reflection would not see the
  // duplicate.
  EXPECT_FALSE(shc::ResolveProgram(builder));  // the front end's own check
  outcome.program = std::make_unique<shc::ShaderProgram>(std::move(builder));
  // Constructed directly, so the module has no program yet; the reflection call supplies it from
  // the outcome prepared by hand.
  auto module = GpuRef<GpuShaderModule>::Adopt(new GpuShaderModule(device.get(), wgsl.descriptor));
  GpuErrorPtr error = ReflectShaderModule(*module, std::move(outcome), nullptr);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind, GpuErrorKind::Validation);
  EXPECT_EQ(error->backtrace[0].line, kCheckShaderDuplicateBinding) << error->message;
  // The context names the entry point being processed, which tells the client where the clash is.
  // The entry point itself is not kept after the failure, as the last line checks.
  ASSERT_EQ(error->contexts.size(), 1u);
  EXPECT_EQ(error->contexts[0], "processing entry point \"twice\".");
  EXPECT_EQ(module->FindEntryPoint("twice"), nullptr);
}

// The same source is refused on a default device and accepted once the feature is on, so the
// difference lies in the device and not in the shader.
TEST(ShaderReflectionTest, Bgra8StorageTextureNeedsTheFeature) {
  const std::string code = R"(
@group(0) @binding(0) var image: texture_storage_2d<bgra8unorm, write>;
@compute @workgroup_size(1) fn main() { textureStore(image, vec2i(0), vec4f(1.0)); }
)";
  GpuRef<GpuShaderModule> module;
  GpuErrorPtr error = Reflect(*MakeDevice(), code, module);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->backtrace[0].line, kCheckShaderBgra8Storage);
  GpuDeviceDescriptor descriptor;
  descriptor.features.set(kDeviceFeatureBgra8UnormStorage);
  GpuRef<ShaderDevice> device = MakeDevice(descriptor);
  ASSERT_FALSE(Reflect(*device, code, module));
  const ShaderBindingDescription& image = module->FindEntryPoint("main")->bindings[0].at(0);
  EXPECT_EQ(image.kind, GpuShaderBindingKind::kStorageTexture);
  EXPECT_EQ(image.storage_texture.format, static_cast<uint32_t>(WGPUTextureFormat_BGRA8Unorm));
  EXPECT_EQ(image.storage_texture.access, 1u);
}

// As with the storage format, one source is tried on two devices. The refused module keeps a
// message naming the extension, so the cause can be read from the module as well as from the
// error.
TEST(ShaderReflectionTest, ExtensionTheDeviceDoesNotAllowFailsWithItsMessage) {
  const std::string code = "enable f16;\n@compute @workgroup_size(1) fn main() {}\n";
  GpuRef<GpuShaderModule> module;
  GpuErrorPtr error = Reflect(*MakeDevice(), code, module);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->backtrace[0].line, kCheckShaderExtension);
  ASSERT_FALSE(module->compilation_messages()->messages().empty());
  EXPECT_NE(module->compilation_messages()->message_texts()[0].find("f16"), std::string::npos);
  GpuDeviceDescriptor descriptor;
  descriptor.features.set(kDeviceFeatureShaderF16);
  EXPECT_FALSE(Reflect(*MakeDevice(descriptor), code, module));
}

TEST(WorkgroupSizeTest, Table) {
  // The limits are 256, 256 and 64 for the three dimensions, then 256 invocations and 16384 bytes
  // of workgroup storage.
  const GpuComputeLimits limits{256, 256, 64, 256, 16384};
  struct Case {
    uint32_t x, y, z, storage;
    int32_t check;  // 0: passes
  };
  // Cases sit on both sides of a limit where that matters: 16384 bytes pass and 16385 do not. In
  // the last case the product is 2^16 * 2^16 * 2^6 = 2^38, which is 0 when cut to 32 bits, so the
  // dimension check has to catch it before a wrapped product could look small.
  const Case cases[] = {
      {8, 8, 1, 4096, 0},
      {16, 16, 2, 0, kCheckWorkgroupInvocations},  // 512 invocations
      {257, 1, 1, 0, kCheckWorkgroupDimension},    // within the invocation limit, over the x limit
      {0, 1, 1, 99999, kCheckWorkgroupZero},       // before any limit
      {1, 1, 1, 16384, 0},
      {1, 1, 1, 16385, kCheckWorkgroupStorage},
      {65536, 65536, 64, 0, kCheckWorkgroupDimension},
  };
  for (const Case& c : cases) {
    GpuWorkgroupSizeResult result = CheckWorkgroupSize(c.x, c.y, c.z, c.storage, limits);
    if (c.check == 0) {
      ASSERT_FALSE(result.error) << result.error->message;
      // A passing check hands the three sizes back in the result, which is how a caller reading
      // them from a program receives them.
      EXPECT_EQ(result.x, c.x);
      EXPECT_EQ(result.y, c.y);
      EXPECT_EQ(result.z, c.z);
    } else {
      ASSERT_TRUE(result.error) << c.x << "," << c.y << "," << c.z;
      EXPECT_EQ(result.error->backtrace[0].line, c.check);
      EXPECT_EQ(result.error->kind, GpuErrorKind::Validation);
    }
  }
  EXPECT_NE(CheckWorkgroupSize(16, 16, 2, 0, limits).error->message.find("(512)"), std::string::npos);
}

// The same check, with the sizes and the storage taken from the entry point. The array of 1024 f32
// values takes 4096 bytes and is used by small alone; large has a body that touches nothing, so
// its 16 * 16 * 2 = 512 invocations are what fails.
TEST(WorkgroupSizeTest, ReadFromTheProgram) {
  GpuRef<ShaderDevice> device = MakeDevice();
  const GpuComputeLimits limits = ComputeLimitsOf(device->limits());
  GpuRef<GpuShaderModule> module;
  ASSERT_FALSE(Reflect(*device, R"(
var<workgroup> tile: array<f32, 1024>;
@compute @workgroup_size(8, 8, 1) fn small() { tile[0] = 1.0; }
@compute @workgroup_size(16, 16, 2) fn large() {}
)", module));
  GpuWorkgroupSizeResult small = ValidateComputeWorkgroupSize(*module->program(), "small", limits);
  ASSERT_FALSE(small.error);
  // Packs the three sizes into one number, 800 + 80 + 1, so that a single comparison covers them
  // all.
  EXPECT_EQ(small.x * 100 + small.y * 10 + small.z, 881u);
  GpuWorkgroupSizeResult large = ValidateComputeWorkgroupSize(*module->program(), "large", limits);
  ASSERT_TRUE(large.error);
  EXPECT_EQ(large.error->backtrace[0].line, kCheckWorkgroupInvocations);
  EXPECT_EQ(limits.max_storage_size, 16384u);
  GpuComputeLimits tight = limits;
  // One byte less than the 4096 that small uses. Its 64 invocations and its dimensions remain
  // within the limits, which leaves storage as the reason to refuse.
  tight.max_storage_size = 4095;
  EXPECT_EQ(ValidateComputeWorkgroupSize(*module->program(), "small", tight).error->backtrace[0].line,
            kCheckWorkgroupStorage);
}

// A pass whose configuration is missing: its result is an invalid program with one error.
class UnconfiguredPass final : public shc::Castable<UnconfiguredPass, shc::Transform> {
 public:
  // Links this class to its base in the compiler's own type information, which Castable uses in
  // place of the language's RTTI.
  static constexpr shc::ClassInfo kClassInfo = shc::MakeClassInfo("UnconfiguredPass", shc::Transform::kClassInfo);
  shc::TransformResult Apply(const shc::ShaderProgram&, const shc::TransformDataSet&,
                             shc::TransformDataSet&) const override {
    return shc::MissingTransformConfiguration("UnconfiguredPass", "UnconfiguredPass::Config");
  }
};

// Runs the same program through one manager twice, first empty and then with a pass that must
// fail. A missing program therefore has two meanings, and a caller has to look at error to tell a
// skipped run from a failed one.
TEST(ShaderTransformTest, InvalidOutputGivesItsMessagesThenFails) {
  GpuRef<ShaderDevice> device = MakeDevice();
  GpuRef<GpuShaderModule> module;
  ASSERT_FALSE(Reflect(*device, "@compute @workgroup_size(1) fn main() {}", module));
  shc::TransformManager manager;
  shc::TransformDataSet inputs, outputs;
  // No pass: the skip marker, a success without a new program.
  GpuTransformResult skipped = RunShaderTransforms(manager, *module->program(), inputs, &outputs, nullptr);
  EXPECT_FALSE(skipped.error);
  EXPECT_FALSE(skipped.program);

  shc::AddTransform<UnconfiguredPass>(manager);
  CompilationMessageList messages;
  GpuTransformResult failed = RunShaderTransforms(manager, *module->program(), inputs, &outputs, &messages);
  ASSERT_TRUE(failed.error);
  EXPECT_EQ(failed.error->kind, GpuErrorKind::Validation);
  EXPECT_NE(failed.error->message.find("UnconfiguredPass"), std::string::npos) << failed.error->message;
  // The pass's message reaches the list given by the caller in addition to the error text, so it
  // is not lost when the invalid program is dropped.
  ASSERT_EQ(messages.messages().size(), 1u);
  EXPECT_NE(messages.message_texts()[0].find("UnconfiguredPass"), std::string::npos);
  EXPECT_FALSE(failed.program);
}

}  // namespace
}  // namespace webgpu
