// What the adapter makes of the GL strings and extensions, and the format table.
#include <gtest/gtest.h>

#include <string>

#include "webgpu/opengl/gl_adapter.h"
#include "webgpu/opengl/gl_enums.h"

namespace webgpu {
namespace {

// Checks the functions that turn GL strings, versions and extension names into an adapter's
// identity and feature bits, and the format table built next to them. No GL context is involved:
// the tests pass literal strings, a GlProcTable filled by hand, or two stub entry points whose
// answers hang on extension_count. Most tests walk a table of cases and print the input or label
// on failure, so a broken case can be told from its neighbours.
TEST(GlAdapterIdentityTest, VendorIdIsTheFirstTableEntryFound) {
  struct Case {
    const char* vendor;
    uint32_t id;
  };
  // "Intel with ARM inside" holds two vendor names and must give ARM's id although Intel comes
  // first in the text, so table order decides and not position in the string. Matching is
  // case-sensitive: "nvidia" finds nothing and gives 0.
  for (const Case& c : {Case{"Mesa", 0x10005}, Case{"NVIDIA Corporation", 0x10DE}, Case{"Intel with ARM inside", 0x13B5},
                        Case{"ATI Technologies Inc.", 0x1002}, Case{"Qualcomm", 0x5143}, Case{"nvidia", 0}}) {
    GlAdapterIdentity identity;
    ASSERT_EQ(IdentifyGlAdapter("renderer", c.vendor, "3.1", identity), nullptr);
    EXPECT_EQ(identity.vendor_id, c.id) << c.vendor;
  }
}

TEST(GlAdapterIdentityTest, TranslationLayerDeviceId) {
  struct Case {
    const char* renderer;
    uint32_t id;
  };
  // The id is the hex number after "0x", so 0x00003E92 reads as 0x3E92 and no closing bracket is
  // needed. A "0x" followed by no hex digit gives 0, whether other text or the end of the string
  // comes next. The renderer has to start with the layer's name: "Mesa VANTE (0x1234)" gives 0
  // despite its well-formed number.
  const Case cases[] = {
      {"VANTE (Intel, Intel(R) UHD Graphics 630 (0x00003E92) Direct3D11 vs_5_0 ps_5_0)", 0x3E92},
      {"VANTE (Intel, UHD (0xZZ) Direct3D11)", 0},
      {"VANTE (Intel, UHD (0x", 0},
      {"VANTE Vulkan 0x12ab", 0x12AB},
      {"Mesa VANTE (0x1234)", 0},
      {"llvmpipe (LLVM 15.0.6, 256 bits)", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseTranslationLayerDeviceId(c.renderer), c.id) << c.renderer;
}

TEST(GlAdapterIdentityTest, NamesTypeAndDriverDescription) {
  GlAdapterIdentity identity;
  ASSERT_EQ(IdentifyGlAdapter("llvmpipe (LLVM 15.0.6, 256 bits)", "Mesa", "OpenGL ES 3.2 Mesa 23.2.1", identity),
            nullptr);
  EXPECT_EQ(identity.name, "llvmpipe (LLVM 15.0.6, 256 bits)");
  // The description is a fixed prefix plus the raw version string, which is why "OpenGL" appears
  // twice for an ES context.
  EXPECT_EQ(identity.driver_description, "OpenGL version OpenGL ES 3.2 Mesa 23.2.1");
  EXPECT_EQ(identity.type, WGPUAdapterType_CPU);
  // The vendor and version say nothing about software rendering here, so the CPU type has to come
  // from the renderer string alone.
  for (const char* cpu : {"softpipe", "Lumenraster Device (Subzero)"}) {
    ASSERT_EQ(IdentifyGlAdapter(cpu, "x", "3.1", identity), nullptr);
    EXPECT_EQ(identity.type, WGPUAdapterType_CPU) << cpu;
  }
  // identity still holds the CPU type from the loop, so this also shows that a later call
  // overwrites the type instead of keeping it.
  ASSERT_EQ(IdentifyGlAdapter("NVIDIA GeForce", "NVIDIA", "4.6", identity), nullptr);
  EXPECT_EQ(identity.type, WGPUAdapterType_Unknown);
}

TEST(GlAdapterIdentityTest, MissingRendererOrVersionIsAnInternalError) {
  GlAdapterIdentity identity;
  // glGetString reports failure as a null pointer, which these pairs imitate. The first drops the
  // renderer, the second the version.
  for (auto [renderer, version] : {std::pair<const char*, const char*>{nullptr, "3.1"}, {"renderer", nullptr}}) {
    GpuErrorPtr error = IdentifyGlAdapter(renderer, "vendor", version, identity);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->kind, GpuErrorKind::Internal);
  }
}

TEST(GlAdapterFeaturesTest, FeaturesFollowVersionAndExtensions) {
  struct Case {
    const char* label;
    GlVersion version;
    std::vector<std::string> extensions;
    std::string name;
    std::vector<int> expected;
  };
  // BC support needs all its parts. RGTC and BPTC without S3TC give nothing, while desktop 4.2
  // lists only S3TC and sRGB and still gets the feature, so there the version answers for the
  // other two. ES can collect the parts under other extension names, as the third case does. The
  // translation layer counts only when the name starts with it, so "Mesa VANTE" sets no bit.
  const Case cases[] = {
      {"ES without S3TC", {GlApi::kEs, 3, 2}, {"GL_EXT_texture_compression_rgtc", "GL_EXT_texture_compression_bptc"},
       "Mesa", {}},
      {"desktop 4.2 with S3TC and sRGB",
       {GlApi::kDesktop, 4, 2},
       {"GL_EXT_texture_compression_s3tc", "GL_EXT_texture_sRGB"},
       "Mesa",
       {kGlFeatureTextureCompressionBc, kGlFeatureIndirectFirstInstance, kGlFeatureDualSourceBlending}},
      {"ES with all BC extensions",
       {GlApi::kEs, 3, 1},
       {"GL_EXT_texture_compression_dxt1", "GL_VANTE_texture_compression_dxt3", "GL_VANTE_texture_compression_dxt5",
        "GL_NV_sRGB_formats", "GL_ARB_texture_compression_rgtc", "GL_ARB_texture_compression_bptc"},
       "Mesa",
       {kGlFeatureTextureCompressionBc}},
      {"translation layer", {GlApi::kEs, 3, 1}, {"GL_EXT_blend_func_extended"}, "VANTE (Intel)",
       {kGlFeatureTranslationLayer, kGlFeatureDualSourceBlending}},
      {"translation layer named later", {GlApi::kEs, 3, 1}, {}, "Mesa VANTE", {}},
      {"half floats and framebuffer fetch",
       {GlApi::kEs, 3, 1},
       {kGlShaderF16Extension, kGlFramebufferFetchExtension},
       "x",
       {kGlFeatureShaderF16, kGlFeatureFramebufferFetch}},
  };
  for (const Case& c : cases) {
    GlProcTable table;
    table.version = c.version;
    for (const std::string& extension : c.extensions) table.extensions.insert(extension);
    // The whole bitset is compared, so a feature reported in excess fails the case just as an
    // absent one does.
    std::bitset<64> expected;
    for (int feature : c.expected) expected.set(feature);
    EXPECT_EQ(SelectGlAdapterFeatures(table, c.name), expected) << c.label;
  }
}

TEST(GlAdapterFeaturesTest, VersionQueriesAndExtensionsAreExact) {
  GlProcTable table;
  table.version = {GlApi::kEs, 3, 1};
  EXPECT_TRUE(table.IsAtLeastGLES(3, 0));
  EXPECT_TRUE(table.IsAtLeastGLES(3, 1));
  EXPECT_FALSE(table.IsAtLeastGLES(3, 2));
  // An ES table answers false to a desktop query even for 1.0, so the two version checks can't
  // stand in for each other.
  EXPECT_FALSE(table.IsAtLeastGL(1, 0));
  table.extensions.insert("GL_EXT_blend_func_extended");
  EXPECT_TRUE(HasGlExtension(table, "GL_EXT_blend_func_extended"));
  // Names match whole and case-sensitively: a prefix of a listed extension isn't a hit.
  EXPECT_FALSE(HasGlExtension(table, "GL_EXT_blend_func"));
  EXPECT_FALSE(HasGlExtension(table, "gl_ext_blend_func_extended"));

  struct Case {
    const char* text;
    bool ok;
    GlApi api;
    uint32_t major, minor;
  };
  // Text after the number is ignored, and the "OpenGL ES " prefix selects the API. "OpenGL ES-CM
  // 1.1" breaks that prefix, and "3" has no minor number, so both are refused.
  for (const Case& c : {Case{"OpenGL ES 3.2 Mesa 23.2.1", true, GlApi::kEs, 3, 2},
                        Case{"4.5 (Core Profile) Mesa 23.2.1", true, GlApi::kDesktop, 4, 5},
                        Case{"OpenGL ES-CM 1.1", false, GlApi::kEs, 0, 0}, Case{"", false, GlApi::kEs, 0, 0},
                        Case{"3", false, GlApi::kEs, 0, 0}}) {
    GlVersion version;
    EXPECT_EQ(ParseGlVersion(c.text, &version), c.ok) << c.text;
    // A refused string promises nothing about the version, so its remaining fields aren't
    // compared.
    if (!c.ok) continue;
    EXPECT_EQ(version.api, c.api) << c.text;
    EXPECT_EQ(version.major, c.major) << c.text;
    EXPECT_EQ(version.minor, c.minor) << c.text;
  }
}

// GL entry points are plain function pointers and can't capture, so the scripted count has to live
// outside the test.
GLint extension_count = 0;
void CountExtensions(GLenum, GLint* value) { *value = extension_count; }
// Valid for index 0 to 2 only, so extension_count must not go above 3.
const uint8_t* NameExtension(GLenum, GLuint index) {
  static const char* kNames[] = {"GL_A", "GL_B", "GL_A"};
  return reinterpret_cast<const uint8_t*>(kNames[index]);
}

TEST(GlAdapterFeaturesTest, ExtensionCollection) {
  GlProcTable table;
  table.GetIntegerv = &CountExtensions;
  table.GetStringi = &NameExtension;
  // NameExtension would answer "GL_A" for index 0, so an empty set proves that no name was taken
  // for a zero or negative count.
  for (GLint count : {0, -1}) {
    extension_count = count;
    CollectGlExtensions(table);
    EXPECT_TRUE(table.extensions.empty());
    EXPECT_FALSE(HasGlExtension(table, "GL_A"));
  }
  // Three names are reported and two remain, because the set folds the repeated "GL_A".
  extension_count = 3;
  CollectGlExtensions(table);
  EXPECT_EQ(table.extensions, (GlExtensionSet{"GL_A", "GL_B"}));
}

TEST(GlFormatTableTest, RecordsOfTheTable) {
  // The argument is the internal format used for BGRA8Unorm. The last check builds a second table
  // with RGBA8 to show that the choice passes through.
  const GlFormatInfoTable table = BuildGlFormatTable(gl::BGRA8_EXT);
  struct Case {
    WGPUTextureFormat format;
    GlFormatRecord record;
  };
  // Depth24Plus expects the same record as Depth32Float. A format written with {} expects a record
  // whose fields all have their default values.
  const Case cases[] = {
      {WGPUTextureFormat_Depth24Plus,
       {gl::DEPTH_COMPONENT32F, gl::DEPTH_COMPONENT, gl::FLOAT, true, GlComponentType::kDepthStencil}},
      {WGPUTextureFormat_Depth32Float,
       {gl::DEPTH_COMPONENT32F, gl::DEPTH_COMPONENT, gl::FLOAT, true, GlComponentType::kDepthStencil}},
      {WGPUTextureFormat_BGRA8Unorm, {gl::BGRA8_EXT, gl::BGRA_EXT, gl::UNSIGNED_BYTE, true, GlComponentType::kFloat}},
      {WGPUTextureFormat_R16Uint, {gl::R16UI, gl::RED_INTEGER, gl::UNSIGNED_SHORT, true, GlComponentType::kUint}},
      {WGPUTextureFormat_RG8Sint, {gl::RG8I, gl::RG_INTEGER, gl::BYTE, true, GlComponentType::kSint}},
      {WGPUTextureFormat_Stencil8, {gl::STENCIL_INDEX8, gl::STENCIL, gl::UNSIGNED_BYTE, true, GlComponentType::kDepthStencil}},
      {WGPUTextureFormat_BC6HRGBFloat,
       {gl::COMPRESSED_RGB_BPTC_SIGNED_FLOAT, gl::RGB, gl::HALF_FLOAT, true, GlComponentType::kFloat}},
      {WGPUTextureFormat_BGRA8UnormSrgb, {}},
      {WGPUTextureFormat_Depth32FloatStencil8, {}},
      {WGPUTextureFormat_ETC2RGBA8Unorm, {}},
      {WGPUTextureFormat_ASTC4x4Unorm, {}},
  };
  for (const Case& c : cases) {
    const GlFormatRecord& record = GetGlFormat(table, c.format);
    EXPECT_EQ(record.internal_format, c.record.internal_format) << c.format;
    EXPECT_EQ(record.format, c.record.format) << c.format;
    EXPECT_EQ(record.type, c.record.type) << c.format;
    EXPECT_EQ(record.supported, c.record.supported) << c.format;
    EXPECT_EQ(record.component_type, c.record.component_type) << c.format;
  }
  EXPECT_EQ(GetGlFormat(BuildGlFormatTable(gl::RGBA8), WGPUTextureFormat_BGRA8Unorm).internal_format, gl::RGBA8);
}

}  // namespace
}  // namespace webgpu
