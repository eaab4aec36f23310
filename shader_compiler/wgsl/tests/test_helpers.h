/*
 * Helpers for tests that parse WGSL: they parse text while keeping its SourceFile alive, turn
 * diagnostics into comparable strings and load the files of a corpus directory.
 */
#ifndef SHADER_COMPILER_WGSL_TESTS_TEST_HELPERS_H_
#define SHADER_COMPILER_WGSL_TESTS_TEST_HELPERS_H_

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "shader_compiler/core/string_stream.h"
#include "shader_compiler/wgsl/parser.h"

namespace shc::wgsl {

// A parsed source together with the file its sources point into.
class ParsedProgram {
 public:
  explicit ParsedProgram(const std::string& text, const std::string& path = "test.wgsl")
      : file_(std::make_unique<SourceFile>(path, text)), program_(ParseWgsl(*file_)) {}
  const ShaderProgram& program() const { return program_; }
  const SourceFile& file() const { return *file_; }

 private:
  // Declared before program_, so it is built first for ParseWgsl and destroyed last; the pointer
  // keeps the SourceFile at one address even if a ParsedProgram is moved.
  std::unique_ptr<SourceFile> file_;
  ShaderProgram program_;
};

// "line:column-line:column: message" per diagnostic; notes start with "note ".
inline std::vector<std::string> DiagnosticTexts(const ShaderProgram& program) {
  std::vector<std::string> out;
  for (const Diagnostic& d : program.Diagnostics().diagnostics()) {
    StringStream s;
    // Notes give no entry, so the result can be shorter than the diagnostic list.
    if (d.severity == DiagnosticSeverity::kNote) continue;
    const SourceRange& r = d.source.range;
    s << r.begin.line << ":" << r.begin.column << "-" << r.end.line << ":" << r.end.column << ": " << d.message;
    out.push_back(s.str());
  }
  return out;
}

inline std::string ReadFile(const std::filesystem::path& path) {
  // Binary mode keeps line endings as they are; a file that cannot be opened reads as empty text.
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The .wgsl files of a directory, sorted.
inline std::vector<std::filesystem::path> WgslFiles(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.is_regular_file() && entry.path().extension() == ".wgsl") files.push_back(entry.path());
  }
  // Directory order is unspecified, so sorting makes runs repeatable.
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace shc::wgsl

#endif  // SHADER_COMPILER_WGSL_TESTS_TEST_HELPERS_H_
