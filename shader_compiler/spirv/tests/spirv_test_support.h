/*
 * Takes WGSL text to a resolved program and examines the SPIR-V words made from it. A Program
 * lexes, parses and resolves its text; ValidationErrors checks words inside the process, while
 * Disassemble runs an external tool. Disassemble shows failure only as empty text, so callers ask
 * HaveDisassembler first and then search the text with CountOf.
 */
#ifndef SHADER_COMPILER_SPIRV_TESTS_SPIRV_TEST_SUPPORT_H_
#define SHADER_COMPILER_SPIRV_TESTS_SPIRV_TEST_SUPPORT_H_

// Validation through the SPIR-V tools' library (Vulkan 1.1) and disassembly through `spirv-dis`.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <spirv-tools/libspirv.hpp>

#include "shader_compiler/ast/program_builder.h"
#include "shader_compiler/resolver/resolver.h"
#include "shader_compiler/spirv/generate_spirv.h"
#include "shader_compiler/wgsl/lexer.h"
#include "shader_compiler/wgsl/parser.h"

namespace shc::spirv_test {

// The validator's messages; empty when the module is valid.
inline std::string ValidationErrors(const std::vector<uint32_t>& words) {
  spvtools::SpirvTools tools(SPV_ENV_VULKAN_1_1);
  std::string messages;
  tools.SetMessageConsumer([&](spv_message_level_t, const char*, const spv_position_t&, const char* message) {
    messages += message;
    messages += '\n';
  });
  // The verdict decides, not the messages: what the validator says about a valid module is
  // dropped.
  if (tools.Validate(words)) return {};
  // A rejection without a message must not look like success.
  return messages.empty() ? "invalid module" : messages;
}

// `spirv-dis` of the words (named ids by their names); empty when the tool is missing or fails.
inline std::string Disassemble(const std::vector<uint32_t>& words) {
  // The process id keeps parallel test processes apart; calls within one process share the file,
  // so they must not overlap.
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("brontile_spirv_" + std::to_string(getpid()) + ".spv");
  {
    // The block closes the stream, so the bytes are on disk before the tool reads them.
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(words.data()), static_cast<std::streamsize>(words.size() * 4));
  }
  const std::string command = "spirv-dis --no-color --no-header '" + path.string() + "' 2>/dev/null";
  std::string text;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) text.append(buffer, n);
    // A failed run may have printed something already; partial text is discarded.
    if (pclose(pipe) != 0) text.clear();
  }
  std::filesystem::remove(path);
  return text;
}

inline bool HaveDisassembler() { return std::system("spirv-dis --version >/dev/null 2>&1") == 0; }

// Counts matches that do not overlap; what must not be empty, or the search would never advance.
inline size_t CountOf(const std::string& text, const std::string& what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++count;
  return count;
}

// A resolved program from WGSL text.
struct Program {
  explicit Program(const std::string& text) : file(std::make_unique<SourceFile>("test.wgsl", text)) {
    wgsl::WgslParser parser(wgsl::Lex(*file));
    parser.ParseModule();
    ProgramBuilder builder = parser.TakeBuilder();
    // Resolution is skipped after parse errors, but the program is still built, so IsValid and its
    // diagnostics can be asked.
    if (!builder.Diagnostics().ContainsErrors()) ResolveProgram(builder);
    program = std::make_unique<ShaderProgram>(std::move(builder));
  }
  // Declared first, so the source text outlives the program made from it.
  std::unique_ptr<SourceFile> file;
  std::unique_ptr<ShaderProgram> program;
};

// A null list gives an empty string.
inline std::string Messages(const DiagnosticList* list) {
  std::string out;
  if (list) {
    for (const Diagnostic& d : list->diagnostics()) out += d.message + "\n";
  }
  return out;
}

}  // namespace shc::spirv_test

#endif  // SHADER_COMPILER_SPIRV_TESTS_SPIRV_TEST_SUPPORT_H_
