// Modules for the reader's tests, made by the real tools: `spirv-as` for assembly text (numeric
// ids kept, so a test can name them), `glslangValidator -V` for GLSL, and `spirv-val` as the
// judge of validity.
#ifndef SHADER_COMPILER_SPIRV_READER_TESTS_READER_TEST_SUPPORT_H_
#define SHADER_COMPILER_SPIRV_READER_TESTS_READER_TEST_SUPPORT_H_

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace shc::reader_test {

// A scratch directory of this process, removed at exit. It is made fresh by mkdtemp, so files a killed
// run left behind never show through; the path lives on the heap so the exit handler still has it
// after static destructors ran.
inline const std::filesystem::path& ScratchDirectory() {
  static const std::filesystem::path* dir = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "brontile_spirv_reader_XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    auto* path = new std::filesystem::path(pattern);
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(ScratchDirectory(), ignored);
    });
    return path;
  }();
  return *dir;
}

inline std::filesystem::path ScratchFile(const std::string& suffix) {
  static std::atomic<int> counter{0};
  return ScratchDirectory() / ("m" + std::to_string(counter++) + suffix);
}

struct CommandResult {
  int status = -1;
  std::string output;  // standard output and standard error
};

inline CommandResult Run(const std::string& command) {
  CommandResult result;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return result;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) result.output.append(buffer, n);
  const int status = pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

inline void WriteText(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

inline std::vector<uint32_t> ReadWords(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<uint32_t> words(bytes.size() / 4);
  if (!words.empty()) std::memcpy(words.data(), bytes.data(), words.size() * 4);
  return words;
}

inline void WriteWords(const std::filesystem::path& path, const std::vector<uint32_t>& words) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(words.data()), static_cast<std::streamsize>(words.size() * 4));
}

// The words of assembly text; empty (with the tool's output in `error`) when it does not assemble.
inline std::vector<uint32_t> Assemble(const std::string& text, std::string* error = nullptr) {
  const std::filesystem::path source = ScratchFile(".spvasm");
  const std::filesystem::path binary = ScratchFile(".spv");
  WriteText(source, text);
  const CommandResult result = Run("spirv-as --preserve-numeric-ids --target-env vulkan1.1 -o '" + binary.string() +
                                   "' '" + source.string() + "'");
  if (result.status != 0) {
    if (error) *error = result.output;
    return {};
  }
  return ReadWords(binary);
}

// The words glslang makes of a GLSL shader of `stage` ("comp", "vert", "frag").
inline std::vector<uint32_t> CompileGlsl(const std::string& source_text, const std::string& stage,
                                         std::string* error = nullptr) {
  const std::filesystem::path source = ScratchFile("." + stage);
  const std::filesystem::path binary = ScratchFile(".spv");
  WriteText(source, source_text);
  const CommandResult result = Run("glslangValidator -V --target-env vulkan1.1 -o '" + binary.string() + "' '" +
                                   source.string() + "'");
  if (result.status != 0) {
    if (error) *error = result.output;
    return {};
  }
  return ReadWords(binary);
}

// Whether `spirv-val --target-env vulkan1.1` accepts the words.
inline bool SpirvValAccepts(const std::vector<uint32_t>& words) {
  const std::filesystem::path binary = ScratchFile(".spv");
  WriteWords(binary, words);
  return Run("spirv-val --target-env vulkan1.1 '" + binary.string() + "'").status == 0;
}

}  // namespace shc::reader_test

#endif  // SHADER_COMPILER_SPIRV_READER_TESTS_READER_TEST_SUPPORT_H_
