#ifndef SHADER_COMPILER_GLSL_TESTS_GLSLANG_CHECK_H_
#define SHADER_COMPILER_GLSL_TESTS_GLSLANG_CHECK_H_

// glslangValidator run on generated GLSL, for the tests of the GLSL routes.

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "shader_compiler/ast/enums.h"
#include "shader_compiler/glsl/generate_glsl.h"

namespace shc {

// The file suffix by which glslangValidator knows the stage.
inline const char* GlslStageSuffix(PipelineStage stage) {
  switch (stage) {
    case PipelineStage::kCompute: return "comp";
    case PipelineStage::kVertex: return "vert";
    case PipelineStage::kFragment: return "frag";
  }
  return "comp";
}

// glslangValidator's verdict on `glsl` as a shader of `stage`: empty when it accepts the text.
inline std::string ValidateWithGlslang(const std::string& glsl, PipelineStage stage) {
  static int counter = 0;
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("shc_glslang_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::filesystem::path file = dir / ("shader" + std::to_string(++counter) + "." + GlslStageSuffix(stage));
  {
    std::ofstream out(file);
    out << glsl;
  }
  const std::string command = "glslangValidator " + file.string() + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return "cannot run glslangValidator";
  std::string output;
  char buffer[512];
  while (fgets(buffer, sizeof(buffer), pipe)) output += buffer;
  const int status = pclose(pipe);
  std::error_code ignored;
  std::filesystem::remove(file, ignored);
  std::filesystem::remove(dir, ignored);  // each test process leaves no folder behind
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return "";
  return output.empty() ? "glslangValidator failed (is glslang-tools installed?)" : output;
}

struct Generated {
  bool ok = false;
  std::string text;  // the GLSL, or the messages of the failure
};

// The GLSL of one entry point through the intermediate representation.
inline Generated Generate(const ShaderProgram& program, const std::string& entry, const GlslVersion& version) {
  GlslOptions options;
  options.use_ir = true;
  options.version = version;
  GlslResult result;
  GenerateGlsl(result, program, options, GlslPreparationInputs{entry});
  Generated out;
  out.ok = result.tag() == 1;
  if (out.ok) {
    out.text = result.value()->glsl;
  } else if (result.diagnostics()) {
    for (const Diagnostic& d : result.diagnostics()->diagnostics()) out.text += d.message + "\n";
  }
  return out;
}

// Whether a failure of Generate is the route saying what it cannot express (not a fault): the
// route's own refusals and the back end's refusal of an extension it does not support.
inline bool IsIrRouteRefusal(const std::string& messages) {
  return messages.find("GLSL from the IR: ") != std::string::npos ||
         messages.find("GLSL backend does not support extension '") != std::string::npos ||
         messages.find("not supported by the IR route") != std::string::npos ||
         messages.find("the IR route cannot") != std::string::npos ||
         messages.find("IR: the conversion failed") != std::string::npos;
}

// A fresh directory under the temporary directory holding one corpus file `name` of `text`.
inline std::filesystem::path WriteScratchCorpus(const std::string& name, const std::string& text) {
  std::string pattern = (std::filesystem::temp_directory_path() / "shc-corpus-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return {};
  std::ofstream(std::filesystem::path(pattern) / name) << text;
  return pattern;
}

// A fragment shader with an extension the GLSL back end does not support.
inline constexpr char kPrimitiveIndexShader[] =
    "enable primitive_index;\n"
    "@fragment fn fs(@builtin(primitive_index) p : u32) -> @location(0) vec4<f32> {\n"
    "  return vec4<f32>(f32(p));\n}\n";

inline constexpr GlslVersion kEs310{1, 3, 1};
inline constexpr GlslVersion kDesktop450{0, 4, 5};

}  // namespace shc

#endif  // SHADER_COMPILER_GLSL_TESTS_GLSLANG_CHECK_H_
