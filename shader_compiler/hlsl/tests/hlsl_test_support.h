#ifndef SHADER_COMPILER_HLSL_TESTS_HLSL_TEST_SUPPORT_H_
#define SHADER_COMPILER_HLSL_TESTS_HLSL_TEST_SUPPORT_H_

// What the HLSL tests share: generation through the back end's entry or the writer alone, and
// glslang's HLSL front end with the SPIR-V validator behind it.

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "shader_compiler/ast/enums.h"
#include "shader_compiler/hlsl/generate_hlsl.h"
#include "shader_compiler/hlsl/hlsl_writer.h"
#include "shader_compiler/transforms/tests/pass_test_support.h"

namespace shc {

// What a generation gave: the text, or the messages of the failure (one per line).
struct HlslGenerated {
  bool ok = false;
  std::string text;
  std::string messages;
  std::vector<HlslEntryPointRecord> entry_points;
};

inline std::string MessagesOf(const DiagnosticList& list) {
  std::string out;
  for (const Diagnostic& d : list.diagnostics()) out += d.message + "\n";
  return out;
}

inline HlslGenerated FromResult(const HlslResult& result) {
  HlslGenerated out;
  out.ok = result.tag() == 1;
  if (out.ok) {
    out.text = result.value()->hlsl;
    out.entry_points = result.value()->entry_points;
  } else if (result.diagnostics()) {
    out.messages = MessagesOf(*result.diagnostics());
  }
  return out;
}

// The back end's entry over a valid source.
inline HlslGenerated GenerateFor(const std::string& wgsl, const HlslOptions& options = {}) {
  PassInput input(wgsl);
  HlslResult result;
  GenerateHlsl(result, *input.program, options);
  return FromResult(result);
}

// The writer alone over the resolved source, without the preparation passes: what it wrote (also
// after a failure), its verdict and its diagnostics, and the internal errors raised.
struct WriterRun {
  bool ok = false;
  std::string text;
  std::string messages;
  std::vector<std::string> internal_errors;
};

inline WriterRun WriteProgram(const ShaderProgram& program) {
  InternalErrors errors;
  HlslTextWriter writer(program);
  WriterRun run;
  run.ok = GenerateHlslText(writer);
  run.text = GetHlslWriterText(writer);
  run.messages = MessagesOf(writer.diagnostics);
  run.internal_errors = errors.messages();
  return run;
}

inline WriterRun WriteOnly(const std::string& wgsl) {
  PassInput input(wgsl);
  return WriteProgram(*input.program);
}

inline const char* HlslStageName(PipelineStage stage) {
  switch (stage) {
    case PipelineStage::kCompute: return "comp";
    case PipelineStage::kVertex: return "vert";
    case PipelineStage::kFragment: return "frag";
  }
  return "comp";
}

// Runs a command; its exit status and what it printed.
inline int RunCommand(const std::string& command, std::string& output) {
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return -1;
  char buffer[512];
  while (fgets(buffer, sizeof(buffer), pipe)) output += buffer;
  const int status = pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// glslang's HLSL front end on `hlsl` as the entry point `entry` of `stage`, then the SPIR-V
// validator on what it made: empty when both accept, else what they said.
inline std::string ValidateHlslWithGlslang(const std::string& hlsl, PipelineStage stage, const std::string& entry) {
  static int counter = 0;
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("shc_hlsl_glslang_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string stem = (dir / ("shader" + std::to_string(++counter))).string();
  std::ofstream(stem + ".hlsl") << hlsl;
  std::string output;
  const int compiled = RunCommand("glslangValidator -D -V -S " + std::string(HlslStageName(stage)) + " -e " + entry +
                                      " -o " + stem + ".spv " + stem + ".hlsl",
                                  output);
  std::error_code ignored;
  // Each call takes its files and the process's folder away again (a folder left per test
  // process fills the temporary directory over many runs).
  const auto clean = [&] {
    std::filesystem::remove(stem + ".hlsl", ignored);
    std::filesystem::remove(stem + ".spv", ignored);
    std::filesystem::remove(dir, ignored);
  };
  if (compiled != 0) {
    clean();
    return output.empty() ? "glslangValidator failed (is glslang-tools installed?)" : output;
  }
  output.clear();
  const int validated = RunCommand("spirv-val --target-env vulkan1.1 " + stem + ".spv", output);
  clean();
  if (validated != 0) return "spirv-val: " + output;
  return "";
}

// What glslang's HLSL front end cannot take or translates wrongly, in text HLSL defines: casts of
// a scalar to an array type (`(float[4])0`), a bias it adds to a fragment shader's GatherCmp,
// ldexp's exponent kept as a float, `|` and `&` on bool vectors made bitwise operations, and the
// signed InterlockedOr of an atomic load made an OpAtomicOr of unsigned result with the signed value.
inline bool IsKnownGlslangGap(const std::string& verdict) {
  static constexpr const char* kGlslangGaps[] = {
      "array constructor needs one argument per array element",
      "Image Operand Bias can only be used with ImplicitLod opcodes",
      "Ldexp: expected operand Exp to be a 32-bit int",
      "Expected int scalar or vector type as Result Type: Bitwise",
      "AtomicOr: expected Value to be of type Result Type",
  };
  for (const char* known : kGlslangGaps)
    if (verdict.find(known) != std::string::npos) return true;
  return false;
}

}  // namespace shc

#endif  // SHADER_COMPILER_HLSL_TESTS_HLSL_TEST_SUPPORT_H_
