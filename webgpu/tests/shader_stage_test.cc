/*
 * Checks which entry points and override constants CheckShaderStage accepts for a pipeline stage.
 * SetUp compiles a module with one compute and one fragment entry point, and Check passes whatever
 * module_ holds at that moment, so a test that assigns module_ changes what its later calls see. A
 * null result means accepted. A refusal is recognised by the line in its backtrace, which is
 * compared with the kCheckStage constants, and in places by a word in its message.
 */
#include "webgpu/core/shader_stage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "webgpu/tests/test_objects.h"

namespace webgpu {
namespace {

GpuDeviceDescriptor WithF16() {
  GpuDeviceDescriptor descriptor;
  descriptor.features.set(kDeviceFeatureShaderF16);
  return descriptor;
}

class ShaderStageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The module below starts with "enable f16" and declares an f16 override, so the device needs
    // the feature before the module is built.
    device_ = NewPlainDevice(WithF16());
    module_ = Module(R"(
enable f16;
override count: u32;
override offset: i32 = 0;
override half: f16 = 1.0h;
override scale: f32 = 1.0;
override flag: bool = true;
@compute @workgroup_size(1) fn main() {
  _ = count; _ = offset; _ = half; _ = scale; _ = flag;
}
@fragment fn paint() -> @location(0) vec4f { return vec4f(1.0); }
)");
  }
  GpuRef<GpuShaderModule> Module(const std::string& code) { return NewWgslModule(*device_, code); }
  GpuErrorPtr Check(const std::vector<WGPUConstantEntry>& constants, const std::string& entry = "main",
                    GpuShaderStage stage = GpuShaderStage::kCompute, const GpuLayoutCompatibilityCheck& layout = {}) {
    return CheckShaderStage(*device_, *module_, entry, static_cast<uint32_t>(constants.size()), constants.data(),
                            layout, stage);
  }
  GpuRef<PlainDevice> device_;
  GpuRef<GpuShaderModule> module_;
};

WGPUConstantEntry C(const char* key, double value) { return {nullptr, key, value}; }

TEST_F(ShaderStageTest, ConstantValuesAgainstTheirTypes) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::vector<WGPUConstantEntry> constants;
    int32_t check;  // 0: accepted
    const char* named;
  };
  // The numeric rows sit at or just past a type's limit: count takes 4294967295 (2^32 - 1) but not
  // 4294967296, and half takes 65504, the largest finite f16, but not 65505. A fraction is no
  // range error, so 0.5 passes for a u32. A bool takes 1e300 but still refuses infinity. Rows
  // aimed at another override also set count, since it has no default and would otherwise be
  // reported as missing.
  const Case cases[] = {
      {{C("count", 4294967295.0)}, 0, nullptr},
      {{C("count", 4294967296.0)}, kCheckStageConstantRange, "u32"},
      {{C("count", -1)}, kCheckStageConstantRange, "u32"},
      {{C("count", 0.5)}, 0, nullptr},
      {{C("count", 1), C("offset", -2147483648.0)}, 0, nullptr},
      {{C("count", 1), C("offset", -2147483649.0)}, kCheckStageConstantRange, "i32"},
      {{C("count", 1), C("half", 65504)}, 0, nullptr},
      {{C("count", 1), C("half", 65505)}, kCheckStageConstantRange, "f16"},
      {{C("count", 1), C("scale", 3.5e38)}, kCheckStageConstantRange, "f32"},
      {{C("count", 1), C("flag", 1e300)}, 0, nullptr},
      {{C("count", 1), C("flag", inf)}, kCheckStageConstantNotFinite, "flag"},
      {{C("count", inf)}, kCheckStageConstantNotFinite, "count"},
      {{C("count", std::nan(""))}, kCheckStageConstantNotFinite, "count"},
      {{C("count", 1), C("count", 2)}, kCheckStageDuplicateConstant, "\"count\""},
      {{C("count", 1), C("missing", 2)}, kCheckStageUnknownConstant, "\"missing\""},
      {{}, kCheckStageMissingConstants, "[count]"},
      {{C("offset", 1)}, kCheckStageMissingConstants, "[count]"},
  };
  for (const Case& c : cases) {
    GpuErrorPtr error = Check(c.constants);
    const std::string what = c.constants.empty() ? "no constants" : c.constants.back().key;
    if (c.check == 0) {
      EXPECT_EQ(error, nullptr) << what << ": " << (error ? error->message : "");
      continue;
    }
    ASSERT_NE(error, nullptr) << what;
    EXPECT_EQ(error->kind, GpuErrorKind::Validation);
    EXPECT_EQ(error->backtrace[0].line, c.check) << what << ": " << error->message;
    // A row with a nonzero check must set named, because it is searched for here; only accepted
    // rows may leave it null.
    EXPECT_NE(error->message.find(c.named), std::string::npos) << error->message;
  }
}

TEST_F(ShaderStageTest, EntryPointStageAndLayoutChecks) {
  const std::vector<WGPUConstantEntry> count = {C("count", 1)};
  EXPECT_EQ(Check(count), nullptr);
  EXPECT_EQ(Check(count, "nothing")->backtrace[0].line, kCheckStageNoEntryPoint);
  EXPECT_EQ(Check({}, "paint", GpuShaderStage::kCompute)->backtrace[0].line, kCheckStageWrongStage);
  // paint reads no override, so it passes with no constants even though count has no default: only
  // what the entry point uses is demanded.
  EXPECT_EQ(Check({}, "paint", GpuShaderStage::kFragment), nullptr);

  bool consulted = false;
  GpuErrorPtr error = Check(count, "main", GpuShaderStage::kCompute, [&](const EntryPointReflection&) {
    consulted = true;
    return GPU_ERROR(GpuErrorKind::Validation, "bindings don't fit", 1);
  });
  EXPECT_TRUE(consulted);
  ASSERT_NE(error, nullptr);
  // Frame 0 comes from the GPU_ERROR inside the callback and frame 1 is added by the stage check,
  // so the callback's error is passed on with its origin kept.
  ASSERT_EQ(error->backtrace.size(), 2u);
  EXPECT_EQ(error->backtrace[1].line, kCheckStageLayout);

  // Reflection problems refuse the entry point before its stage is looked at.
  module_ = Module(R"(
@vertex fn vs(@location(16) b: vec4f) -> @builtin(position) vec4f { return b; }
)");
  error = Check({}, "vs", GpuShaderStage::kFragment);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->backtrace[0].line, kCheckStageReflectionMessages);
  EXPECT_NE(error->message.find("(16)"), std::string::npos) << error->message;

  GpuRef<PlainDevice> other = NewPlainDevice();
  // The module was made on device_, not on other. vs still has its reflection problem, so getting
  // kCheckStageModule also shows that the module is checked against the device first.
  error = CheckShaderStage(*other, *module_, "vs", 0, nullptr, {}, GpuShaderStage::kVertex);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->backtrace.back().line, kCheckStageModule);
}

}  // namespace
}  // namespace webgpu
