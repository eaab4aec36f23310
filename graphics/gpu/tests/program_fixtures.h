// The test paints and compute steps, and every program of the built-in recipes made with them:
// shared by the program tests and the gpu_programs tool.
#ifndef BRONTILE_GRAPHICS_GPU_TESTS_PROGRAM_FIXTURES_H_
#define BRONTILE_GRAPHICS_GPU_TESTS_PROGRAM_FIXTURES_H_

#include <memory>
#include <string>
#include <vector>

#include "graphics/gpu/draw_recipes.h"
#include "graphics/gpu/program_check.h"
#include "graphics/gpu/snippet_dictionary.h"

namespace graphics::gpu {

struct TestPaint {
  const char* name;
  std::vector<int32_t> ids;
};
// Paints over every snippet of the dictionary that any step can draw.
const std::vector<TestPaint>& TestPaints();

// A compute step with fixed texts.
class TestComputeStep : public ComputeStep {
 public:
  TestComputeStep(std::string name, uint32_t flags, std::vector<ComputeResource> resources, std::string body,
                  std::string native = {})
      : ComputeStep(std::move(name), flags, 8, 8, 1, std::move(resources)),
        body_(std::move(body)),
        native_(std::move(native)) {}
  std::string ComputeBody() const override { return body_; }
  std::string NativeProgramText() const override { return native_; }
  uint32_t TextureFormat(int32_t) const override { return 18; }  // rgba8unorm

 private:
  std::string body_;
  std::string native_;
};
std::vector<std::unique_ptr<ComputeStep>> TestComputeSteps();

struct NamedProgram {
  std::string name;
  ProgramKind kind;
  std::string text;
};
// Every vertex program of the recipes' steps, every fragment program of their shading steps with
// each test paint (with and without storage buffers), and every compute program of the test steps.
std::vector<NamedProgram> AllPrograms(const ProgramCapabilities& capabilities);

}  // namespace graphics::gpu

#endif  // BRONTILE_GRAPHICS_GPU_TESTS_PROGRAM_FIXTURES_H_
