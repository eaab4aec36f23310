// Parses and resolves arbitrary bytes and, when the program is valid, generates HLSL. The back end
// must end in text or diagnostics, and no internal compiler error may be raised on the way except
// the one of a writer routine that comes later ("... is not written yet").

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "fuzz/shader_parser/fuzz_support.h"
#include "shader_compiler/core/source.h"
#include "shader_compiler/hlsl/generate_hlsl.h"

using shc_fuzz::Require;

namespace {

void ReportInternalError(const shc::InternalCompilerError& error) {
  if (error.Message().ends_with(" is not written yet")) return;
  std::fprintf(stderr, "%s\n", error.Text().c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const auto previous = shc::SetInternalCompilerErrorReporter(&ReportInternalError);
  (void)previous;
  const std::string input(reinterpret_cast<const char*>(data), size);
  const shc::SourceFile file("fuzz.wgsl", input);
  const std::optional<shc::ShaderProgram> valid = shc_fuzz::ValidProgram(file);
  if (!valid) return 0;
  shc::HlslResult result;
  shc::GenerateHlsl(result, *valid, shc::HlslOptions{});
  Require(result.tag() == 1 || result.tag() == 2, "HLSL generation gave neither text nor diagnostics", input);
  if (result.tag() == 1) {
    Require(!result.value()->hlsl.empty() || result.value()->entry_points.empty(),
            "entry points without text", input);
  } else {
    Require(result.diagnostics() && result.diagnostics()->error_count() != 0, "a failure without an error", input);
  }
  return 0;
}
