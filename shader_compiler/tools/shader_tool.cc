// shader_tool: the shading-language compiler on the command line.
//
//   shader_tool check FILE...   parse, resolve and validate each file; print every diagnostic;
//                               exit 0 when every file is valid (warnings allowed), 1 otherwise.

#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>

#include "shader_compiler/ast/program_builder.h"
#include "shader_compiler/core/diagnostic.h"
#include "shader_compiler/core/source.h"
#include "shader_compiler/resolver/resolver.h"
#include "shader_compiler/wgsl/lexer.h"
#include "shader_compiler/wgsl/parser.h"

namespace {

constexpr std::string_view kUsage =
    "usage: shader_tool check FILE...\n"
    "  check   parse, resolve and validate each WGSL file and print its diagnostics\n";

// True when the file is valid. Diagnostics name the file by `path` as given.
bool CheckFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::cout << path << ": error: cannot read the file\n";
    return false;
  }
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) {
    std::cout << path << ": error: cannot read the file\n";
    return false;
  }
  auto file = std::make_unique<shc::SourceFile>(path, text.str());
  shc::wgsl::WgslParser parser(shc::wgsl::Lex(*file));
  parser.ParseModule();
  shc::ProgramBuilder builder = parser.TakeBuilder();
  // A program that failed to parse is refused by the resolver with its parse errors kept.
  if (!builder.Diagnostics().ContainsErrors()) shc::ResolveProgram(builder);
  std::cout << shc::FormatDiagnostics(builder.Diagnostics());
  return !builder.Diagnostics().ContainsErrors();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << kUsage;
    return 2;
  }
  const std::string_view mode = argv[1];
  if (mode == "check") {
    if (argc < 3) {
      std::cerr << kUsage;
      return 2;
    }
    bool valid = true;
    for (int i = 2; i < argc; ++i) valid = CheckFile(argv[i]) && valid;
    std::cout.flush();
    return valid ? 0 : 1;
  }
  std::cerr << "shader_tool: unknown mode '" << mode << "'\n" << kUsage;
  return 2;
}
