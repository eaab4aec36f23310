// webgpu_tool draw --backend=gl, run as a process.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Writes a WGSL triangle to a temporary directory, runs the tool on it as a child process and
// checks four texels of the raw 64 x 64 RGBA output. The process id in the directory name keeps
// parallel runs apart. The directory is removed before the first assertion, so a failure or a skip
// leaves nothing behind.
TEST(GlDrawToolTest, TriangleColourInsideClearOutside) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("gl_draw_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  {
    // The enclosing block closes the stream, so the shader is flushed to disk before the tool
    // opens it.
    std::ofstream wgsl(dir / "triangle.wgsl");
    wgsl << R"(
@vertex fn vs(@builtin(vertex_index) i : u32) -> @builtin(position) vec4<f32> {
  var p = array<vec2<f32>, 3>(vec2(-0.5, -0.5), vec2(0.5, -0.5), vec2(0.0, 0.5));
  return vec4<f32>(p[i], 0.0, 1.0);
}
@fragment fn fs() -> @location(0) vec4<f32> { return vec4<f32>(0.25, 0.5, 1.0, 1.0); }
)";
  }
  const std::string command = std::string(WEBGPU_TOOL) + " draw --backend=gl " + (dir / "triangle.wgsl").string() +
                              " " + (dir / "out.rgba").string();
  const int status = std::system(command.c_str());
  std::ifstream in(dir / "out.rgba", std::ios::binary);
  const std::vector<uint8_t> texels((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::filesystem::remove_all(dir);
  // Only a failed run without output counts as having no adapter. A failure that still wrote
  // texels goes on to the assertions and fails there.
  if (status != 0 && texels.empty()) GTEST_SKIP() << "no GL ES adapter (exit status " << status << ")";
  ASSERT_EQ(status, 0);
  ASSERT_EQ(texels.size(), 64u * 64u * 4u);
  auto at = [&](int x, int y) {
    return std::vector<uint8_t>(texels.begin() + (y * 64 + x) * 4, texels.begin() + (y * 64 + x) * 4 + 4);
  };
  // 0.25 * 255 = 63.75 rounds to 64 and 0.5 * 255 = 127.5 to 128. Texel (32, 30) lies just above
  // the centre of the target, well inside the triangle.
  EXPECT_EQ(at(32, 30), (std::vector<uint8_t>{64, 128, 255, 255}));
  // Above the apex (row 0 is the top), beside the base and below it: the clear.
  for (auto [x, y] : {std::pair{32, 10}, {5, 45}, {32, 60}}) EXPECT_EQ(at(x, y), std::vector<uint8_t>(4, 0)) << x << "," << y;
}

}  // namespace
