// An NV12 picture ffmpeg writes, sampled through the expanded external texture on GLES 3.1, against
// ffmpeg's own conversion of the same picture to RGB.

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shader_compiler/glsl/tests/gles_compute.h"
#include "shader_compiler/transforms/back_end_layouts.h"

namespace shc {
namespace {

using namespace gles_test;

// Stream-buffer iterators copy raw bytes without skipping whitespace. A path that can't be opened
// gives an empty vector, which the size checks in the test then catch.
std::vector<uint8_t> ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

TEST(ExternalTextureOnLlvmpipeTest, Nv12SamplesMatchFfmpegsRgb) {
  REQUIRE_CONTEXT(context);
  if (std::system("ffmpeg -version > /dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg is not installed";
  constexpr int kSize = 16;
  // The process id keeps test processes running at the same time out of each other's files.
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("shc_nv12_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string nv12 = (dir / "picture.nv12").string();
  const std::string rgb = (dir / "picture.rgb").string();
  // A filtered picture: every plane varies slowly, so the chroma filter does not decide the result.
  const std::string make = "ffmpeg -v error -y -f lavfi -i \"nullsrc=s=16x16,geq=lum='40+8*X+4*Y':cb='90+3*X':cr='160-2*Y'\""
                           " -frames:v 1 -pix_fmt nv12 -f rawvideo " + nv12;
  ASSERT_EQ(std::system(make.c_str()), 0) << make;
  // Raw video has no header, so the pixel format and size are repeated here and must agree with
  // the command that wrote the picture.
  const std::string convert = "ffmpeg -v error -y -f rawvideo -pix_fmt nv12 -s 16x16 -i " + nv12 +
                              " -sws_flags bilinear+accurate_rnd+full_chroma_int -pix_fmt rgb24 -f rawvideo " + rgb;
  ASSERT_EQ(std::system(convert.c_str()), 0) << convert;
  const std::vector<uint8_t> planes = ReadAll(nv12);
  const std::vector<uint8_t> expected = ReadAll(rgb);
  // Both files are in memory by now, so removing the directory before the size checks leaves
  // nothing behind when one fails.
  std::filesystem::remove_all(dir);
  // 256 luma bytes, then 8 x 8 interleaved chroma pairs: 256 + 128 = 384.
  ASSERT_EQ(planes.size(), kSize * kSize * 3 / 2u);
  ASSERT_EQ(expected.size(), kSize * kSize * 3u);

  const Gl& gl = context->gl();
  constexpr GLenum kTexture2d = 0x0DE1;
  GLuint textures[2] = {};
  gl.GenTextures(2, textures);
  gl.BindTexture(kTexture2d, textures[0]);
  gl.TexStorage2D(kTexture2d, 1, 0x8229 /* R8 */, kSize, kSize);
  gl.TexSubImage2D(kTexture2d, 0, 0, 0, kSize, kSize, 0x1903 /* RED */, 0x1401, planes.data());
  gl.TexParameteri(kTexture2d, 0x2801, 0x2601);  // linear
  gl.TexParameteri(kTexture2d, 0x2800, 0x2601);
  gl.BindTexture(kTexture2d, textures[1]);
  gl.TexStorage2D(kTexture2d, 1, 0x822B /* RG8 */, kSize / 2, kSize / 2);
  // Chroma starts right after the 256 luma bytes. Rows of both planes are 16 bytes long, which
  // suits GL's default unpack alignment of 4.
  gl.TexSubImage2D(kTexture2d, 0, 0, 0, kSize / 2, kSize / 2, 0x8227 /* RG */, 0x1401, planes.data() + kSize * kSize);
  gl.TexParameteri(kTexture2d, 0x2801, 0x2601);
  gl.TexParameteri(kTexture2d, 0x2800, 0x2601);
  ASSERT_EQ(gl.GetError(), 0u);

  // BT.601, limited range: what ffmpeg assumes for a picture without colour tags.
  ExternalTextureParamsLayout params{};
  params.num_planes = 2;
  const float y_scale = 255.0f / 219.0f;
  const float c_scale = 255.0f / 224.0f;
  const float kr = 0.299f, kb = 0.114f, kg = 1.0f - kr - kb;
  const float coefficients[3][3] = {
      {y_scale, 0.0f, c_scale * 2.0f * (1.0f - kr)},
      {y_scale, -c_scale * 2.0f * (1.0f - kb) * kb / kg, -c_scale * 2.0f * (1.0f - kr) * kr / kg},
      {y_scale, c_scale * 2.0f * (1.0f - kb), 0.0f},
  };
  for (int c = 0; c < 3; ++c) {
    params.yuv_to_rgb[c][0] = coefficients[c][0];
    params.yuv_to_rgb[c][1] = coefficients[c][1];
    params.yuv_to_rgb[c][2] = coefficients[c][2];
    // The fourth column removes the bias of 16 on luma and 128 on chroma, in normalized units. For
    // red the factors are about 1.164 and 1.596, so the offset is about -0.874, and luma 16 with
    // Cr 128 comes out as 0.
    params.yuv_to_rgb[c][3] =
        -coefficients[c][0] * 16.0f / 255.0f - (coefficients[c][1] + coefficients[c][2]) * 128.0f / 255.0f;
  }
  constexpr GLenum kUniformBufferTarget = 0x8A11;
  GLuint params_buffer = 0;
  gl.GenBuffers(1, &params_buffer);
  gl.BindBuffer(kUniformBufferTarget, params_buffer);
  gl.BufferData(kUniformBufferTarget, sizeof(params), &params, 0x88E4);

  // Adding 0.5 samples luma at texel centres, while chroma is interpolated: x = 1 falls at 0.75 in
  // the 8-wide plane, between the centres 0.5 and 1.5. Results are stored row by row, the order of
  // the RGB file.
  const std::string wgsl = R"(
@group(0) @binding(0) var<storage, read_write> out : array<vec4<f32>, 256>;
@group(0) @binding(1) var picture : texture_external;
@group(0) @binding(2) var filtered : sampler;
@compute @workgroup_size(1) fn main() {
  for (var y = 0u; y < 16u; y++) {
    for (var x = 0u; x < 16u; x++) {
      out[y * 16u + x] = textureSampleBaseClampToEdge(picture, filtered, (vec2<f32>(f32(x), f32(y)) + 0.5) / 16.0);
    }
  }
}
)";
  GlslOptions options;
  // The key is the group and binding of `picture`. Binding 6 must stay equal to the index the
  // callback binds `params_buffer` to.
  options.external_texture_bindings[{0, 1}] = {{0, 5}, {0, 6}};
  const auto out = RunWgslWith(wgsl, options, {std::vector<uint32_t>(256 * 4, 0)}, [&](GLuint program) {
    const GLint plane0 = gl.GetUniformLocation(program, "picture_filtered");
    const GLint plane1 = gl.GetUniformLocation(program, "ext_tex_plane_1_filtered");
    EXPECT_GE(plane0, 0);
    EXPECT_GE(plane1, 0);
    // Uniform1i writes to the program in use, so `program` must be current when this callback
    // runs. The values are the texture units bound just below.
    gl.Uniform1i(plane0, 0);
    gl.Uniform1i(plane1, 1);
    gl.ActiveTexture(0x84C0);
    gl.BindTexture(kTexture2d, textures[0]);
    gl.ActiveTexture(0x84C1);
    gl.BindTexture(kTexture2d, textures[1]);
    gl.ActiveTexture(0x84C0);
    gl.BindBufferBase(kUniformBufferTarget, 6, params_buffer);
  });
  // Deleted before the assertion, which returns from the test on failure.
  gl.DeleteTextures(2, textures);
  gl.DeleteBuffers(1, &params_buffer);
  ASSERT_EQ(out.size(), 1u);
  double worst = 0;
  for (int p = 0; p < kSize * kSize; ++p) {
    for (int c = 0; c < 3; ++c) {
      // The expected bytes saturate, so the float is clamped too: luma 220 with Cr 146 gives red
      // near 266, stored as 255. Output has four words per pixel, the RGB file three bytes.
      const double got = std::clamp(Float(out[0][p * 4 + c]), 0.0f, 1.0f) * 255.0;
      worst = std::max(worst, std::fabs(got - expected[p * 3 + c]));
    }
  }
  // The tolerance is two 8-bit steps in the worst channel of the picture. The GLSL is generated
  // for the message only on failure.
  EXPECT_LE(worst, 2.0) << "first pixel " << Float(out[0][0]) * 255 << " " << Float(out[0][1]) * 255 << " "
                        << Float(out[0][2]) * 255 << " " << Float(out[0][3]) << " against " << int(expected[0]) << " "
                        << int(expected[1]) << " " << int(expected[2]) << "\n" << ComputeGlsl(wgsl, options);
}

}  // namespace
}  // namespace shc
