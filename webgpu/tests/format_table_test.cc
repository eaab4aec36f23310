/*
 * Checks the table of texture format properties in two ways: directly, by building it for chosen
 * feature sets, and through the command-line tool that prints it as JSON. Build makes a fresh
 * table for each feature set and mode, so tests compare the same format with a feature off and on.
 * The direct tests cover availability, renderability, sample types and the per-aspect data of
 * depth-stencil and planar formats. RunTool starts the tool and parses its output, which is then
 * compared by name with the block sizes in ExpectedBlocks.
 */
#include "webgpu/core/format_table.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

namespace webgpu {
namespace {

// Takes the features by value and moves them into the inputs. The table is returned by value, so a
// record needed beyond one expression must be copied or the table must be kept in a variable.
GpuFormatTable Build(std::set<uint32_t> features, bool compatibility = false) {
  GpuFormatTable table;
  BuildGpuFormatTable(table, GpuFormatTableInputs{std::move(features), compatibility});
  return table;
}

// These formats can always be sampled as unfilterable float; the feature adds filterable float to
// that mask and does not replace it.
TEST(FormatTableTest, Float32FilterableAddsFloatSampling) {
  for (uint32_t format : {WGPUTextureFormat_R32Float, WGPUTextureFormat_RG32Float, WGPUTextureFormat_RGBA32Float}) {
    EXPECT_EQ(Build({}).Get(format).aspectInfo[0].supportedSampleTypes, kGpuSampleUnfilterableFloat) << format;
    EXPECT_EQ(Build({WGPUFeatureName_Float32Filterable}).Get(format).aspectInfo[0].supportedSampleTypes,
              kGpuSampleFloat | kGpuSampleUnfilterableFloat)
        << format;
  }
}

TEST(FormatTableTest, AvailabilityByFeatureAndMode) {
  // kind says why a format is unavailable, and feature names the one that would enable it. It is 0
  // when the format is available, and also when compatibility mode is the reason, since no feature
  // would help there.
  struct Case {
    uint32_t format;
    std::set<uint32_t> features;
    bool compatibility;
    uint32_t kind, feature;
  };
  const Case cases[] = {
      {WGPUTextureFormat_BGRA8UnormSrgb, {}, false, kGpuFormatAvailable, 0},
      {WGPUTextureFormat_BGRA8UnormSrgb, {}, true, kGpuFormatNotInCompatibilityMode, 0},
      {WGPUTextureFormat_Depth32FloatStencil8, {}, false, kGpuFormatNeedsFeature, 2},
      {WGPUTextureFormat_Depth32FloatStencil8, {WGPUFeatureName_Depth32FloatStencil8}, false, kGpuFormatAvailable, 0},
      {WGPUTextureFormat_BC7RGBAUnormSrgb, {}, false, kGpuFormatNeedsFeature, 4},
      {WGPUTextureFormat_EACRG11Snorm, {}, false, kGpuFormatNeedsFeature, 5},
      {WGPUTextureFormat_ASTC12x12UnormSrgb, {WGPUFeatureName_TextureCompressionASTC}, false, kGpuFormatAvailable, 0},
      {WGPUTextureFormat_R8BG8Biplanar420Unorm, {}, false, kGpuFormatNeedsFeature, 1003},
      {WGPUTextureFormat_R10X6BG10X6Biplanar420Unorm, {}, false, kGpuFormatNeedsFeature, 1021},
      {WGPUTextureFormat_RGBA16Snorm, {}, false, kGpuFormatAvailable, 0},
  };
  for (const Case& c : cases) {
    // The copy matters: the table is a temporary that dies at the end of this statement.
    const GpuFormatRecord r = Build(c.features, c.compatibility).Get(c.format);
    EXPECT_EQ(r.unsupportedReason.kind, c.kind) << GpuFormatName(c.format);
    EXPECT_EQ(r.unsupportedReason.feature, c.feature) << GpuFormatName(c.format);
  }
}

// Pairs a table without the feature with one that has it, so that each check shows the feature is
// the cause. The byte cost and alignment must be 0 while a format cannot be rendered to.
TEST(FormatTableTest, FeatureDependentRenderability) {
  const GpuFormatRecord off = Build({}).Get(WGPUTextureFormat_RG11B10Ufloat);
  EXPECT_FALSE(off.isRenderable || off.supportsMultisample || off.supportsResolveTarget);
  EXPECT_EQ(off.renderTargetPixelByteCost, 0);
  EXPECT_EQ(off.renderTargetComponentAlignment, 0);
  const GpuFormatRecord on = Build({WGPUFeatureName_RG11B10UfloatRenderable}).Get(WGPUTextureFormat_RG11B10Ufloat);
  EXPECT_TRUE(on.isRenderable && on.supportsMultisample && on.supportsResolveTarget);
  // The render cost is not the texel size: a texel of this format takes 4 bytes in memory but
  // counts as 8 as a render target.
  EXPECT_EQ(on.renderTargetPixelByteCost, 8);
  EXPECT_EQ(on.renderTargetComponentAlignment, 4);

  EXPECT_FALSE(Build({}).Get(WGPUTextureFormat_RGBA16Unorm).isRenderable);
  const GpuFormatRecord norm = Build({WGPUFeatureName_Norm16TextureRenderable}).Get(WGPUTextureFormat_RGBA16Unorm);
  EXPECT_TRUE(norm.isRenderable);
  EXPECT_EQ(norm.renderTargetPixelByteCost, 8);
  EXPECT_EQ(norm.renderTargetComponentAlignment, 2);

  EXPECT_FALSE(Build({}).Get(WGPUTextureFormat_BGRA8Unorm).supportsStorageUsage);
  EXPECT_TRUE(Build({WGPUFeatureName_BGRA8UnormStorage}).Get(WGPUTextureFormat_BGRA8Unorm).supportsStorageUsage);
  // Two features are enabled together because each controls a different flag of the same record.
  const GpuFormatRecord r32 =
      Build({WGPUFeatureName_ReadWriteStorageTextures, WGPUFeatureName_PixelLocalStorageNonCoherent})
          .Get(WGPUTextureFormat_R32Uint);
  EXPECT_TRUE(r32.supportsReadWriteStorageUsage && r32.supportsStorageAttachment);
  EXPECT_FALSE(Build({}).Get(WGPUTextureFormat_R32Uint).supportsStorageAttachment);
}

TEST(FormatTableTest, AspectsOfDepthStencilAndPlanarFormats) {
  GpuFormatTable table = Build({});
  const GpuFormatRecord& stencil8 = table.Get(WGPUTextureFormat_Stencil8);
  EXPECT_EQ(stencil8.aspects, kGpuAspectStencil);
  // Slot 0 holds depth in a combined format but stencil here, so the lookup by aspect must find
  // the first slot. The fields are compared one by one with that slot.
  const GpuAspectInfo& by_aspect = stencil8.GetAspectInfo(kGpuAspectStencil);
  const GpuAspectInfo& first = stencil8.aspectInfo[0];
  EXPECT_EQ(by_aspect.format, first.format);
  EXPECT_EQ(by_aspect.supportedSampleTypes, first.supportedSampleTypes);
  EXPECT_EQ(by_aspect.blockByteSize, first.blockByteSize);
  EXPECT_EQ(first.componentType, GpuComponentType::Uint);

  const GpuFormatRecord& d24s8 = table.Get(WGPUTextureFormat_Depth24PlusStencil8);
  EXPECT_EQ(d24s8.aspects, kGpuAspectDepth | kGpuAspectStencil);
  // Each aspect of a combined format names the single-aspect format it behaves as, while
  // baseFormat stays the combined format itself.
  EXPECT_EQ(d24s8.GetAspectInfo(kGpuAspectDepth).format, WGPUTextureFormat_Depth24Plus);
  EXPECT_EQ(d24s8.GetAspectInfo(kGpuAspectStencil).format, WGPUTextureFormat_Stencil8);
  EXPECT_EQ(d24s8.baseFormat, WGPUTextureFormat_Depth24PlusStencil8);
  EXPECT_EQ(d24s8.aspectInfo[0].supportedSampleTypes, kGpuSampleDepth | kGpuSampleUnfilterableFloat);

  // The single-plane formats that the two planes are expected to match.
  struct Planar {
    uint32_t format, plane0, plane1;
  };
  for (Planar p : {Planar{WGPUTextureFormat_R8BG8Biplanar420Unorm, WGPUTextureFormat_R8Unorm, WGPUTextureFormat_RG8Unorm},
                   Planar{WGPUTextureFormat_R10X6BG10X6Biplanar420Unorm, WGPUTextureFormat_R16Unorm,
                          WGPUTextureFormat_RG16Unorm}}) {
    // The table was built without features, so these formats are unavailable in it, yet their
    // aspect data must be filled in all the same.
    const GpuFormatRecord& r = table.Get(p.format);
    // One component from plane 0 and two from plane 1.
    EXPECT_EQ(r.componentCount, 3);
    EXPECT_EQ(r.aspects, kGpuAspectPlane0 | kGpuAspectPlane1);
    EXPECT_EQ(r.GetAspectInfo(kGpuAspectPlane0).format, p.plane0);
    EXPECT_EQ(r.GetAspectInfo(kGpuAspectPlane1).format, p.plane1);
    // Compares with the plane format's own record instead of a number: 1 and 2 bytes for the 8-bit
    // format, 2 and 4 for the other.
    EXPECT_EQ(r.aspectInfo[0].blockByteSize, table.Get(p.plane0).aspectInfo[0].blockByteSize);
    EXPECT_EQ(r.aspectInfo[1].blockByteSize, table.Get(p.plane1).aspectInfo[0].blockByteSize);
    EXPECT_FALSE(r.isRenderable);
  }
  EXPECT_TRUE(Build({WGPUFeatureName_MultiPlanarRenderTargets}).Get(WGPUTextureFormat_R8BG8Biplanar420Unorm).isRenderable);

  // Rules that hold for the whole table: no format uses the third aspect slot, and the compressed
  // formats are one unbroken range of values. 44 to 95 makes 52 formats: 14 BC, 10 ETC2 and EAC,
  // and 28 ASTC. A format added inside or next to that range needs this check revisited.
  for (const GpuFormatRecord& r : table.records) {
    EXPECT_EQ(r.aspectInfo[2].blockByteSize, 0u) << r.format;
    EXPECT_EQ(r.isCompressed, r.format >= 44 && r.format <= 95) << r.format;
  }
  // An sRGB format and its linear twin must agree on their base format, for block-compressed
  // formats as well.
  EXPECT_EQ(table.Get(WGPUTextureFormat_RGBA8UnormSrgb).baseFormat, table.Get(WGPUTextureFormat_RGBA8Unorm).baseFormat);
  EXPECT_EQ(table.Get(WGPUTextureFormat_BC1RGBAUnormSrgb).baseFormat, table.Get(WGPUTextureFormat_BC1RGBAUnorm).baseFormat);
}

// The texel-block table the WebGPU standard gives: copy footprint in bytes (per aspect for the
// depth-stencil formats) and block size. Depth24Plus has no footprint there; the table uses 4.
struct Block {
  // Bytes for one whole block, and the block's size in texels; uncompressed formats have 1x1
  // blocks.
  uint32_t bytes, width, height;
};
// The keys must match the names the tool prints. The two biplanar rows give the size of plane 0
// alone, 1 and 2 bytes. The ASTC rows are all 16 bytes whatever the block size, so a 12x12 block
// packs 144 texels into the space a 4x4 block uses for 16.
const std::map<std::string, Block>& ExpectedBlocks() {
  // Built on the first call and never freed, so no destructor runs at exit.
  static const auto* blocks = new std::map<std::string, Block>{
      {"r8unorm", {1, 1, 1}},        {"r8snorm", {1, 1, 1}},        {"r8uint", {1, 1, 1}},
      {"r8sint", {1, 1, 1}},         {"r16uint", {2, 1, 1}},        {"r16sint", {2, 1, 1}},
      {"r16float", {2, 1, 1}},       {"rg8unorm", {2, 1, 1}},       {"rg8snorm", {2, 1, 1}},
      {"rg8uint", {2, 1, 1}},        {"rg8sint", {2, 1, 1}},        {"r32float", {4, 1, 1}},
      {"r32uint", {4, 1, 1}},        {"r32sint", {4, 1, 1}},        {"rg16uint", {4, 1, 1}},
      {"rg16sint", {4, 1, 1}},       {"rg16float", {4, 1, 1}},      {"rgba8unorm", {4, 1, 1}},
      {"rgba8unorm-srgb", {4, 1, 1}}, {"rgba8snorm", {4, 1, 1}},    {"rgba8uint", {4, 1, 1}},
      {"rgba8sint", {4, 1, 1}},      {"bgra8unorm", {4, 1, 1}},     {"bgra8unorm-srgb", {4, 1, 1}},
      {"rgb10a2uint", {4, 1, 1}},    {"rgb10a2unorm", {4, 1, 1}},   {"rg11b10ufloat", {4, 1, 1}},
      {"rgb9e5ufloat", {4, 1, 1}},   {"rg32float", {8, 1, 1}},      {"rg32uint", {8, 1, 1}},
      {"rg32sint", {8, 1, 1}},       {"rgba16uint", {8, 1, 1}},     {"rgba16sint", {8, 1, 1}},
      {"rgba16float", {8, 1, 1}},    {"rgba32float", {16, 1, 1}},   {"rgba32uint", {16, 1, 1}},
      {"rgba32sint", {16, 1, 1}},    {"stencil8", {1, 1, 1}},       {"depth16unorm", {2, 1, 1}},
      {"depth24plus", {4, 1, 1}},    {"depth24plus-stencil8", {4, 1, 1}}, {"depth32float", {4, 1, 1}},
      {"depth32float-stencil8", {4, 1, 1}},
      {"bc1-rgba-unorm", {8, 4, 4}}, {"bc1-rgba-unorm-srgb", {8, 4, 4}}, {"bc2-rgba-unorm", {16, 4, 4}},
      {"bc2-rgba-unorm-srgb", {16, 4, 4}}, {"bc3-rgba-unorm", {16, 4, 4}}, {"bc3-rgba-unorm-srgb", {16, 4, 4}},
      {"bc4-r-unorm", {8, 4, 4}},    {"bc4-r-snorm", {8, 4, 4}},    {"bc5-rg-unorm", {16, 4, 4}},
      {"bc5-rg-snorm", {16, 4, 4}},  {"bc6h-rgb-ufloat", {16, 4, 4}}, {"bc6h-rgb-float", {16, 4, 4}},
      {"bc7-rgba-unorm", {16, 4, 4}}, {"bc7-rgba-unorm-srgb", {16, 4, 4}},
      {"etc2-rgb8unorm", {8, 4, 4}}, {"etc2-rgb8unorm-srgb", {8, 4, 4}}, {"etc2-rgb8a1unorm", {8, 4, 4}},
      {"etc2-rgb8a1unorm-srgb", {8, 4, 4}}, {"etc2-rgba8unorm", {16, 4, 4}}, {"etc2-rgba8unorm-srgb", {16, 4, 4}},
      {"eac-r11unorm", {8, 4, 4}},   {"eac-r11snorm", {8, 4, 4}},   {"eac-rg11unorm", {16, 4, 4}},
      {"eac-rg11snorm", {16, 4, 4}},
      {"astc-4x4-unorm", {16, 4, 4}},   {"astc-4x4-unorm-srgb", {16, 4, 4}},   {"astc-5x4-unorm", {16, 5, 4}},
      {"astc-5x4-unorm-srgb", {16, 5, 4}}, {"astc-5x5-unorm", {16, 5, 5}},   {"astc-5x5-unorm-srgb", {16, 5, 5}},
      {"astc-6x5-unorm", {16, 6, 5}},   {"astc-6x5-unorm-srgb", {16, 6, 5}},   {"astc-6x6-unorm", {16, 6, 6}},
      {"astc-6x6-unorm-srgb", {16, 6, 6}}, {"astc-8x5-unorm", {16, 8, 5}},   {"astc-8x5-unorm-srgb", {16, 8, 5}},
      {"astc-8x6-unorm", {16, 8, 6}},   {"astc-8x6-unorm-srgb", {16, 8, 6}},   {"astc-8x8-unorm", {16, 8, 8}},
      {"astc-8x8-unorm-srgb", {16, 8, 8}}, {"astc-10x5-unorm", {16, 10, 5}}, {"astc-10x5-unorm-srgb", {16, 10, 5}},
      {"astc-10x6-unorm", {16, 10, 6}}, {"astc-10x6-unorm-srgb", {16, 10, 6}}, {"astc-10x8-unorm", {16, 10, 8}},
      {"astc-10x8-unorm-srgb", {16, 10, 8}}, {"astc-10x10-unorm", {16, 10, 10}},
      {"astc-10x10-unorm-srgb", {16, 10, 10}}, {"astc-12x10-unorm", {16, 12, 10}},
      {"astc-12x10-unorm-srgb", {16, 12, 10}}, {"astc-12x12-unorm", {16, 12, 12}},
      {"astc-12x12-unorm-srgb", {16, 12, 12}},
      {"r16unorm", {2, 1, 1}},       {"rg16unorm", {4, 1, 1}},      {"rgba16unorm", {8, 1, 1}},
      {"r16snorm", {2, 1, 1}},       {"rg16snorm", {4, 1, 1}},      {"rgba16snorm", {8, 1, 1}},
      {"r8bg8biplanar420unorm", {1, 1, 1}}, {"r10x6bg10x6biplanar420unorm", {2, 1, 1}},
  };
  return *blocks;
}

// Runs the tool's formats command through the shell and returns what it prints as parsed JSON. The
// arguments go into the command line as they are, so a caller must quote anything the shell would
// interpret.
Json::Value RunTool(const std::string& arguments) {
  std::string command = std::string(WEBGPU_TOOL) + " formats " + arguments;
  // With pclose as the deleter the pipe is closed and the child waited for on every way out of the
  // function.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  std::string text;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe.get())) > 0) text.append(buffer, n);
  Json::Value root;
  std::string errors;
  std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
  // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value. On a
  // parse error the parser's message is reported and the caller still receives root.
  EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &root, &errors)) << errors;
  return root;
}

// Checks the data along the whole path, from the table through the tool's output, against an
// independent list.
TEST(FormatTableTest, ToolAgreesWithTheTexelBlockTable) {
  Json::Value formats = RunTool("");
  ASSERT_TRUE(formats.isArray());
  // Stops the test on a wrong count, since the entries picked by index further down rely on a
  // complete list.
  ASSERT_EQ(formats.size(), kGpuFormatCount);
  std::set<std::string> seen;
  for (const Json::Value& entry : formats) {
    std::string name = entry["name"].asString();
    SCOPED_TRACE(name);
    auto it = ExpectedBlocks().find(name);
    // Must stop the test, because the iterator is dereferenced just below.
    ASSERT_NE(it, ExpectedBlocks().end());
    seen.insert(name);
    EXPECT_EQ(entry["block_bytes"].asUInt(), it->second.bytes);
    EXPECT_EQ(entry["block_width"].asUInt(), it->second.width);
    EXPECT_EQ(entry["block_height"].asUInt(), it->second.height);
  }
  // A set drops duplicates, so together with the array size this proves that no name was printed
  // twice.
  EXPECT_EQ(seen.size(), kGpuFormatCount);

  // The array is in order of format value, and value 0 is the undefined format, which is not
  // listed; hence the minus 1.
  const Json::Value& d32s8 = formats[WGPUTextureFormat_Depth32FloatStencil8 - 1];
  // The aspects are listed depth first: 4 bytes for depth, then 1 for stencil. The format's
  // block_bytes in the loop above is the depth figure.
  EXPECT_EQ(d32s8["aspect_block_bytes"][0].asUInt(), 4u);
  EXPECT_EQ(d32s8["aspect_block_bytes"][1].asUInt(), 1u);
  EXPECT_EQ(d32s8["aspects"][1].asString(), "stencil");
  EXPECT_FALSE(d32s8["available"].asBool());
  const Json::Value& rgba8 = formats[WGPUTextureFormat_RGBA8Unorm - 1];
  EXPECT_TRUE(rgba8["renderable"].asBool() && rgba8["storage"].asBool());
  EXPECT_EQ(rgba8["sample_types"].size(), 2u);

  // Both options take effect in a single run: the feature makes the depth-stencil format
  // available, while compatibility mode removes the sRGB one.
  Json::Value with_feature = RunTool("--feature 2 --compatibility");
  EXPECT_TRUE(with_feature[WGPUTextureFormat_Depth32FloatStencil8 - 1]["available"].asBool());
  EXPECT_FALSE(with_feature[WGPUTextureFormat_BGRA8UnormSrgb - 1]["available"].asBool());
}

}  // namespace
}  // namespace webgpu
