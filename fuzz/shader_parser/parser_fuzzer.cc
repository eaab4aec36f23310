// Parses arbitrary bytes. A source that parses cleanly must print, re-parse cleanly and print to the
// same text again, and a copy through the clone context must print the same text too.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "shader_compiler/ast/clone_context.h"
#include "fuzz/shader_parser/fuzz_support.h"
#include "shader_compiler/core/source.h"
#include "shader_compiler/wgsl/parser.h"
#include "shader_compiler/wgsl/printer.h"

using shc_fuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  shc_fuzz::AbortOnInternalErrors();
  const std::string input(reinterpret_cast<const char*>(data), size);
  const shc::SourceFile file("fuzz.wgsl", input);
  shc::ShaderProgram program = shc::wgsl::ParseWgsl(file);
  if (!program.Diagnostics().empty()) {
    // A list holding nothing but warnings aborts; one with an error is an ordinary rejection and
    // ends the run.
    Require(program.Diagnostics().ContainsErrors(), "diagnostics without an error", input);
    return 0;
  }
  const shc::wgsl::WgslPrinterResult first = shc::wgsl::GenerateWgsl(program);
  Require(first.ok(), "printing a parsed program failed", input);

  const shc::SourceFile printed("printed.wgsl", first.wgsl);
  shc::ShaderProgram again = shc::wgsl::ParseWgsl(printed);
  // The failing text is the printer's output, so that is shown in place of the input.
  Require(again.Diagnostics().empty(), "printed text does not parse", first.wgsl);
  const shc::wgsl::WgslPrinterResult second = shc::wgsl::GenerateWgsl(again);
  // The first print may differ from the input, in layout for example; from then on the text must
  // be stable.
  Require(second.ok() && second.wgsl == first.wgsl, "second print differs", input);

  shc::ProgramBuilder copy;
  shc::CloneContext ctx(&copy);
  ctx.CloneModule(program.Module());
  // The context writes into `copy` through a pointer, so the module has to be cloned before the
  // builder is moved into a program. The clone is then judged by its printed text alone.
  shc::ShaderProgram cloned(std::move(copy));
  const shc::wgsl::WgslPrinterResult third = shc::wgsl::GenerateWgsl(cloned);
  Require(third.ok() && third.wgsl == first.wgsl, "the clone prints differently", input);
  return 0;
}
