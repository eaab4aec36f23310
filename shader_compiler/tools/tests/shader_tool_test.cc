// shader_tool run as a process on files written here and on the WGSL corpora.

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Runs the shader_tool binary as a child process and judges it by its exit status and the text it
// prints. Fixture tests write small WGSL files into a temporary directory, pass the paths to
// RunTool, and compare the returned ToolRun with exact or partial expected text. The corpus tests
// walk directories of .wgsl files instead, and those that need an outside corpus or package skip
// themselves when its environment variable is unset. Across the modes the expected statuses keep
// one meaning: 0 for success, 1 for input the tool refuses, 2 for a wrong command line.
struct ToolRun {
  // Stays -1 when the pipe could not be opened or the shell did not exit normally, so a run that
  // never finished matches none of the expected 0, 1 or 2.
  int status = -1;
  std::string output;
};

// Wraps text in single quotes for the shell. A quote inside closes the string, adds an escaped
// quote and opens it again, so it's becomes 'it'\''s'; other characters need no escape between
// single quotes.
std::string Quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Runs `program` with `arguments`; standard error joins the output unless `errors_too` is false.
ToolRun RunProgram(const std::string& program, const std::vector<std::string>& arguments, bool errors_too = true) {
  // The program and its arguments are quoted one by one, so spaces and shell characters in a path
  // arrive unchanged. The redirection added last has to stay unquoted for the shell to act on it.
  std::string command = Quoted(program);
  for (const std::string& argument : arguments) command += " " + Quoted(argument);
  command += errors_too ? " 2>&1" : " 2>/dev/null";
  ToolRun run;
  // A pipe opened for reading carries standard output only, which is why standard error has to be
  // merged or dropped inside the command itself.
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return run;
  char buffer[4096];
  size_t n = 0;
  while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) run.output.append(buffer, n);
  // pclose waits for the child and returns an encoded wait status, not the exit code. WEXITSTATUS
  // has a meaning only after WIFEXITED holds. A tool killed by a signal ends up as -1 or as a
  // shell status above 128, and neither passes for a refusal with status 1.
  const int status = pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// SHADER_TOOL_PATH is a macro that the build must define as a string. Tests comparing standard
// output byte for byte pass false, so that a warning can't mix into the text; the others keep the
// diagnostics for their failure messages.
ToolRun RunTool(const std::vector<std::string>& arguments, bool errors_too = true) {
  return RunProgram(SHADER_TOOL_PATH, arguments, errors_too);
}

class ShaderToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps parallel runs of the test binary apart and the test name keeps tests of
    // one run apart. The suite name is not part of it, which is enough because names within one
    // fixture are unique.
    dir_ = std::filesystem::temp_directory_path() /
           ("shader_tool_test_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // Creates or overwrites a file in the test's directory and returns its full path, the same
  // string the tool later puts in front of its diagnostics.
  std::string Write(const std::string& name, const std::string& text) {
    const std::filesystem::path path = dir_ / name;
    // The stream is a temporary that is flushed and closed at the end of this statement, so the
    // tool started afterwards reads the complete text.
    std::ofstream(path) << text;
    return path.string();
  }
  std::filesystem::path dir_;
};

TEST_F(ShaderToolTest, CheckReportsEveryFileAndExitsByErrors) {
  const std::string valid = Write("valid.wgsl", "const x = 1;\n");
  // An unknown diagnostic rule name is only a warning: the place and message are printed, yet the
  // status stays 0.
  const std::string warned = Write("warned.wgsl", "diagnostic(off, derivative_uniformity_typo);\nconst x = 1;\n");
  const std::string invalid = Write("invalid.wgsl", "const x: u32 = 1.5;\n");
  // This path is never written, which makes it the unreadable file of the test.
  const std::string missing = (dir_ / "missing.wgsl").string();

  ToolRun ok = RunTool({"check", valid});
  EXPECT_EQ(ok.status, 0);
  // Both streams are merged here, so the empty string shows that a valid file produces no text on
  // either.
  EXPECT_EQ(ok.output, "");

  ToolRun warning = RunTool({"check", warned});
  EXPECT_EQ(warning.status, 0) << warning.output;
  EXPECT_NE(warning.output.find(warned + ":1:"), std::string::npos) << warning.output;
  EXPECT_NE(warning.output.find("warning: unrecognized diagnostic rule 'derivative_uniformity_typo'"),
            std::string::npos)
      << warning.output;

  // Every file is checked even after one fails.
  ToolRun failed = RunTool({"check", invalid, valid, missing});
  EXPECT_EQ(failed.status, 1);
  // Columns count from 1: in "const x: u32 = 1.5;" the initializer 1.5 starts at column 16.
  EXPECT_NE(failed.output.find(invalid + ":1:16: error: "), std::string::npos) << failed.output;
  // The missing file is last in the list, so its message can appear only if the tool went on after
  // the error in the first one.
  EXPECT_NE(failed.output.find(missing + ": error: cannot read the file"), std::string::npos) << failed.output;

  // A missing file argument and an unknown mode are command-line errors, kept apart from status 1
  // for bad input.
  EXPECT_EQ(RunTool({"check"}).status, 2);
  EXPECT_EQ(RunTool({"frobnicate", valid}).status, 2);
}

TEST_F(ShaderToolTest, LayoutPrintsTheStructuresThatResolved) {
  // In S, b needs alignment 16 and so moves from 4 to 16; it ends at 28, rounded up to 32. In T, x
  // takes 4 bytes with alignment 8, s starts at 16 and its size attribute makes it 40, so it ends
  // at 56 and T is rounded up to 64.
  const std::string structs = Write("structs.wgsl",
                                    "struct S { a: f32, b: vec3<f32> }\n"
                                    "struct T { @align(8) x: u32, @size(40) s: S }\n");
  ToolRun run = RunTool({"layout", structs}, false);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.output,
            "{\"structs\":[{\"name\":\"S\",\"size\":32,\"align\":16,\"members\":["
            "{\"name\":\"a\",\"offset\":0,\"size\":4,\"align\":4},"
            "{\"name\":\"b\",\"offset\":16,\"size\":12,\"align\":16}]},"
            "{\"name\":\"T\",\"size\":64,\"align\":16,\"members\":["
            "{\"name\":\"x\",\"offset\":0,\"size\":4,\"align\":8},"
            "{\"name\":\"s\",\"offset\":16,\"size\":40,\"align\":16}]}]}\n");

  // A declaration that fails after the first structure leaves that one in the answer; the
  // diagnostics go to standard error.
  const std::string later = Write("later.wgsl", "struct S { a: u32 }\nconst c: u32 = 1.5;\nstruct U { s: S, b: f32 }\n");
  run = RunTool({"layout", later}, false);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.output,
            "{\"structs\":[{\"name\":\"S\",\"size\":4,\"align\":4,\"members\":["
            "{\"name\":\"a\",\"offset\":0,\"size\":4,\"align\":4}]}]}\n");
  EXPECT_NE(RunTool({"layout", later}).output.find(later + ":2:"), std::string::npos);

  const std::string broken = Write("broken.wgsl", "struct S { a: f32 \n");
  run = RunTool({"layout", broken}, false);
  // With no structure resolved the status becomes 1, while the output remains well-formed JSON
  // with an empty list.
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.output, "{\"structs\":[]}\n");
  EXPECT_EQ(RunTool({"layout", (dir_ / "missing.wgsl").string()}).status, 1);
  // layout takes exactly one file, unlike check: none and two are both command-line errors.
  EXPECT_EQ(RunTool({"layout"}).status, 2);
  EXPECT_EQ(RunTool({"layout", structs, later}).status, 2);
}

TEST_F(ShaderToolTest, ReflectPrintsTheEntryPoints) {
  // Mixes a builtin with a located output, a uniform with a storage buffer, and an overridable
  // with a constant workgroup size, so that each field of the answer has a filled and an empty
  // case.
  const std::string file = Write("entry_points.wgsl",
                                 "override width : u32 = 4;\n"
                                 "struct U { v : vec3<f32> }\n"
                                 "struct O { @builtin(position) p : vec4<f32>, @location(2) c : vec4<f32> }\n"
                                 "@group(0) @binding(1) var<uniform> u : U;\n"
                                 "@group(1) @binding(0) var<storage, read_write> data : array<f32>;\n"
                                 "@vertex fn vs(@location(0) a : vec3<f32>) -> O { return O(vec4<f32>(a + u.v, 1.0), vec4<f32>()); }\n"
                                 "@compute @workgroup_size(width) fn grow() { data[0] = 1.0; }\n"
                                 "@compute @workgroup_size(4, 2) fn fixed() {}\n");
  const ToolRun run = RunTool({"reflect", file}, false);
  EXPECT_EQ(run.status, 0);
  // Each entry point lists only what it uses: vs the uniform, grow the storage buffer and the
  // override, fixed nothing. The position builtin has no location and is left out of the outputs.
  // U is 12 bytes rounded up to 16, and the runtime-sized array counts as one 4-byte element. A
  // size that depends on an override prints null, while (4, 2) is filled up to [4,2,1].
  EXPECT_EQ(run.output,
            "{\"entry_points\":["
            "{\"name\":\"vs\",\"stage\":\"vertex\",\"workgroup_size\":null,"
            "\"inputs\":[{\"name\":\"a\",\"location\":0}],\"outputs\":[{\"name\":\"<retval>.c\",\"location\":2}],"
            "\"overrides\":[],\"bindings\":[{\"group\":0,\"binding\":1,\"kind\":0,\"size\":16}]},"
            "{\"name\":\"grow\",\"stage\":\"compute\",\"workgroup_size\":null,\"inputs\":[],\"outputs\":[],"
            "\"overrides\":[\"width\"],\"bindings\":[{\"group\":1,\"binding\":0,\"kind\":1,\"size\":4}]},"
            "{\"name\":\"fixed\",\"stage\":\"compute\",\"workgroup_size\":[4,2,1],\"inputs\":[],\"outputs\":[],"
            "\"overrides\":[],\"bindings\":[]}]}\n");

  // An invalid program is not reflected; its diagnostics go to standard error.
  const std::string invalid = Write("invalid.wgsl", "@compute fn c() {}\n");
  const ToolRun refused = RunTool({"reflect", invalid});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.output.find("must include 'workgroup_size'"), std::string::npos) << refused.output;
  EXPECT_EQ(RunTool({"reflect"}).status, 2);
}

// Runs `script` (MODULE_FILE SHADER_TOOL WGSL_FILE) on every WGSL file of `dir`, or of its valid
// ones only (`valid_only`); each run must agree.
void CompareWithPackage(const std::filesystem::path& dir, const std::string& library, const char* script,
                        bool valid_only) {
  // Counts the files really compared, so that an empty or wrong directory fails at the end instead
  // of passing without a single check.
  size_t files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file() || entry.path().extension() != ".wgsl") continue;
    // Files that check refuses are left out before the count, at the price of one more process per
    // file.
    if (valid_only && RunTool({"check", entry.path().string()}).status != 0) continue;
    ++files;
    // Adds the file's path to the failures reported until this iteration ends; without it a
    // failure in a large corpus would not say where it came from.
    SCOPED_TRACE(entry.path().string());
    // The script gives its verdict through its exit status, and its merged output becomes the
    // failure message.
    const ToolRun run = RunProgram("node", {script, library, SHADER_TOOL_PATH, entry.path().string()});
    EXPECT_EQ(run.status, 0) << run.output;
  }
  EXPECT_GT(files, 0u);
}

// The in-tree corpus and BRONTILE_WGSL_CORPUS compared with the package BRONTILE_WGSL_REFLECT names.
void CompareCorporaWithPackage(const char* script, bool valid_only) {
  const char* library = std::getenv("BRONTILE_WGSL_REFLECT");
  // GTEST_SKIP returns from this function only. That ends the test as skipped because the callers
  // do nothing after the call. An empty variable counts as unset.
  if (library == nullptr || *library == '\0') GTEST_SKIP() << "BRONTILE_WGSL_REFLECT is not set";
  // The lookup runs in the shell that std::system starts, and it returns 0 only if node is found
  // on the path.
  if (std::system("command -v node >/dev/null 2>&1") != 0) GTEST_SKIP() << "node is not installed";
  CompareWithPackage(SHC_WGSL_CORPUS_DIR, library, script, valid_only);
  // The external corpus is an addition: when it is unset the test does not skip, since the in-tree
  // comparison has already run.
  if (const char* corpus = std::getenv("BRONTILE_WGSL_CORPUS"); corpus != nullptr && *corpus != '\0') {
    CompareWithPackage(corpus, library, script, valid_only);
  }
}

// With BRONTILE_WGSL_REFLECT naming the module file of the npm package wgsl_reflect, every entry
// point `reflect` prints for the valid files of the corpora has the stage, constant workgroup size,
// input and output locations, (group, binding) pairs and uniform buffer sizes the package finds.
TEST(ShaderToolReflectTest, AgreesWithTheReflectionPackage) {
  // Only valid files are compared because reflect exits with 1 and prints no entry points for an
  // invalid program.
  CompareCorporaWithPackage(REFLECT_ENTRY_POINTS_SCRIPT, true);
}

// The same for every structure `layout` prints: the size, alignment and member offsets and sizes
// that the package computes (structures ending in a runtime-sized array aside).
TEST(ShaderToolLayoutTest, AgreesWithTheReflectionPackage) { CompareCorporaWithPackage(REFLECT_LAYOUT_SCRIPT, false); }

// The errors of the files of `dir` are only those of routines not written yet.
void CheckCorpus(const std::filesystem::path& dir) {
  size_t files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file() || entry.path().extension() != ".wgsl") continue;
    ++files;
    const std::string path = entry.path().string();
    SCOPED_TRACE(path);
    const ToolRun run = RunTool({"check", path});
    // Invalid programs may be in the corpus, so 1 is accepted; a crash or a command-line error
    // gives another status and fails.
    EXPECT_TRUE(run.status == 0 || run.status == 1) << run.output;
    std::istringstream lines(run.output);
    std::string line;
    while (std::getline(lines, line)) {
      // Searching backwards from position 0 is a starts-with test. Diagnostics begin with the
      // file's path, so lines such as quoted source text are passed over.
      if (line.rfind(path, 0) != 0) continue;
      // Warnings carry the path too, but they do not count against the corpus.
      if (line.find(" error: ") == std::string::npos && line.find(" internal compiler error: ") == std::string::npos) {
        continue;
      }
      // EXPECT rather than ASSERT lets the loop go on, so one run lists each offending line of the
      // file.
      EXPECT_NE(line.find("is not written yet"), std::string::npos) << line;
    }
  }
  // Fails when the directory held no .wgsl file, which would otherwise look like success.
  EXPECT_GT(files, 0u);
}

TEST(ShaderToolCorpusTest, InTreeCorpus) { CheckCorpus(SHC_WGSL_CORPUS_DIR); }

TEST(ShaderToolCorpusTest, ExternalCorpus) {
  const char* dir = std::getenv("BRONTILE_WGSL_CORPUS");
  if (dir == nullptr || *dir == '\0') GTEST_SKIP() << "BRONTILE_WGSL_CORPUS is not set";
  CheckCorpus(dir);
}

}  // namespace

namespace {

TEST_F(ShaderToolTest, PrepareRunsThePassesAndPrintsWgsl) {
  // One 1D texture used both for sampling and for a level query, so a single file shows the
  // texture rewrite, the sampler combination and the query buffer.
  const std::string file = Write("prepare.wgsl",
                                 "@group(0) @binding(0) var t : texture_1d<f32>;\n"
                                 "@group(0) @binding(1) var s : sampler;\n"
                                 "@fragment fn main(@location(0) x : f32) -> @location(0) vec4<f32> {\n"
                                 "  return textureSample(t, s, x) * f32(textureNumLevels(t));\n}\n");
  // The option names the group and then the binding of the buffer that answers textureNumLevels:
  // 2,5 must come out as @group(2) @binding(5).
  const ToolRun run = RunTool({"prepare", "--texture-query-binding=2,5", file});
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("var t_s : texture_2d<f32>;"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("@group(2) @binding(5) var<uniform>"), std::string::npos) << run.output;
  // The 1D texture has become a 2D one, so the coordinate x gains a second component fixed at 0.5,
  // the middle of a single row.
  EXPECT_NE(run.output.find("textureSample(t_s, placeholder_sampler, vec2(x, 0.5))"), std::string::npos)
      << run.output;

  // By default the buffer goes to the group after the highest one used.
  const ToolRun default_binding = RunTool({"prepare", file});
  EXPECT_EQ(default_binding.status, 0) << default_binding.output;
  // The file uses group 0 only, so the buffer lands in group 1, at binding 0.
  EXPECT_NE(default_binding.output.find("@group(1) @binding(0) var<uniform>"), std::string::npos)
      << default_binding.output;

  const std::string invalid = Write("invalid.wgsl", "const x: u32 = 1.5;\n");
  const ToolRun refused = RunTool({"prepare", invalid});
  EXPECT_EQ(refused.status, 1);
  // The refusal must be the very text check prints for the same file, so both modes have to report
  // errors alike.
  EXPECT_EQ(refused.output, RunTool({"check", invalid}).output);
  // A group without a binding is a malformed option and gives status 2 although the file itself is
  // valid.
  EXPECT_EQ(RunTool({"prepare", "--texture-query-binding=2", file}).status, 2);
}

// Every file `check` accepts prepares to a program that resolves, without internal errors.
void CheckPrepareCorpus(const std::filesystem::path& dir) {
  // Counts only files that check accepted and prepare was run on, so a corpus in which each file
  // is refused fails too.
  size_t prepared = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file() || entry.path().extension() != ".wgsl") continue;
    const std::string path = entry.path().string();
    SCOPED_TRACE(path);
    if (RunTool({"check", path}).status != 0) continue;
    const ToolRun run = RunTool({"prepare", path});
    EXPECT_EQ(run.status, 0) << run.output;
    // Looked for separately from the status, so an internal error printed by a run that exits with
    // 0 is still caught.
    EXPECT_EQ(run.output.find("internal compiler error"), std::string::npos) << run.output;
    ++prepared;
  }
  EXPECT_GT(prepared, 0u);
}

TEST(ShaderToolPrepareCorpusTest, InTreeCorpus) { CheckPrepareCorpus(SHC_WGSL_CORPUS_DIR); }

TEST(ShaderToolPrepareCorpusTest, ExternalCorpus) {
  const char* dir = std::getenv("BRONTILE_WGSL_CORPUS");
  if (dir == nullptr || *dir == '\0') GTEST_SKIP() << "BRONTILE_WGSL_CORPUS is not set";
  CheckPrepareCorpus(dir);
}

}  // namespace

namespace {

TEST_F(ShaderToolTest, IrPrintsTheConvertedModule) {
  const std::string valid = Write("ir.wgsl", "var<private> g : i32;\nfn f() -> i32 { return g + 1; }\n");
  const ToolRun run = RunTool({"ir", valid});
  EXPECT_EQ(run.status, 0) << run.output;
  // The whole text is compared, so a change in numbering, spacing or type printing shows up here.
  // The read of g is an explicit load into %1, and the untyped literal 1 has taken the type i32
  // and prints as 1i.
  EXPECT_EQ(run.output,
            "%g:ptr<private, i32, read_write> = var\n%f = func():i32 {\n  %1:i32 = load %g\n"
            "  %2:i32 = binary + %1, 1i\n  return %2\n}\n");
  const std::string invalid = Write("invalid.wgsl", "const x: u32 = 1.5;\n");
  const ToolRun refused = RunTool({"ir", invalid});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.output, RunTool({"check", invalid}).output);
  // The declaration alone, with no function using it, is enough to make the conversion fail with
  // status 1.
  const std::string overrides = Write("override.wgsl", "override o : i32;\n");
  const ToolRun failed = RunTool({"ir", overrides});
  EXPECT_EQ(failed.status, 1);
  EXPECT_NE(failed.output.find("pipeline-overridable constants are not supported"), std::string::npos) << failed.output;
  // ir takes one file; even the same valid file given twice is a command-line error.
  EXPECT_EQ(RunTool({"ir", valid, valid}).status, 2);
}

TEST_F(ShaderToolTest, GlslReportsWhatStopsTheGeneration) {
  const std::string invalid = Write("invalid.wgsl", "const x: u32 = 1.5;\n");
  const ToolRun refused = RunTool({"glsl", invalid});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.output, RunTool({"check", invalid}).output);

  // The smallest complete compute program, so the expected GLSL below can be compared as a whole.
  const std::string valid = Write("valid.wgsl", "@compute @workgroup_size(1) fn main() {}\n");
  const ToolRun missing = RunTool({"glsl", "--entry=other", valid});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.output.find("no entry point named 'other'"), std::string::npos) << missing.output;
  // Both routes write GLSL; the text route keeps the entry point as a function that main calls
  // (under a generated name: main is GLSL's).
  const ToolRun ast = RunTool({"glsl", "--version=450", valid});
  EXPECT_EQ(ast.status, 0) << ast.output;
  // The omitted y and z of the workgroup size are written out as 1.
  EXPECT_EQ(ast.output,
            "#version 450\n\nvoid hule_symbol() {\n}\n\nlayout(local_size_x = 1, local_size_y = 1, local_size_z = 1) in;\n"
            "void main() {\n  hule_symbol();\n  return;\n}\n");
  // On the IR route the entry point's body becomes main itself, so no separate function or
  // generated name appears.
  const ToolRun ir = RunTool({"glsl", "--ir", "--version=450", valid});
  EXPECT_EQ(ir.status, 0) << ir.output;
  EXPECT_EQ(ir.output,
            "#version 450\n\nlayout(local_size_x = 1, local_size_y = 1, local_size_z = 1) in;\n\nvoid main() {\n"
            "  return;\n}\n");
  // A version the tool does not accept is a command-line error with status 2, not a failed
  // generation.
  EXPECT_EQ(RunTool({"glsl", "--version=31", valid}).status, 2);
}

TEST_F(ShaderToolTest, LowerIoPrintsWgslOrGlsl) {
  // Two stages in one file: the vertex one returns a builtin and the fragment one takes a flat
  // integer, which lets the checks below tell entry points and styles apart.
  const std::string file = Write("io.wgsl",
                                 "@vertex fn vs(@location(0) p : vec2<f32>) -> @builtin(position) vec4<f32> {\n"
                                 "  return vec4<f32>(p, 0.0, 1.0);\n}\n"
                                 "@fragment fn fs(@location(0) @interpolate(flat) k : i32) -> @location(0) vec4<f32> {\n"
                                 "  return vec4<f32>(f32(k));\n}\n");
  const ToolRun structs = RunTool({"lower-io", "--style=3", file});
  EXPECT_EQ(structs.status, 0) << structs.output;
  // With style 3 the wrapper keeps the name vs and takes its inputs in a struct, while the body
  // moves to vs_inner.
  EXPECT_NE(structs.output.find("@vertex\nfn vs(inputs : hule_symbol) -> hule_symbol_1 {\n"
                                "  let inner_result = vs_inner(inputs.p);\n"),
            std::string::npos)
      << structs.output;
  const ToolRun variables = RunTool({"lower-io", "--style=1", file});
  EXPECT_EQ(variables.status, 0) << variables.output;
  // With style 1 it is the other way round: the body stays in fs and the wrapper main_1 passes
  // values through module-scope variables.
  EXPECT_NE(variables.output.find("@fragment\nfn main_1() {\n  let inner_result_1 = fs(k_1);\n  value = inner_result_1;\n}\n"),
            std::string::npos)
      << variables.output;

  // The GLSL of the entry point named as in the file, whatever the lowering called it.
  const ToolRun fragment = RunTool({"lower-io", "--style=1", "--glsl", "--entry=fs", file}, false);
  EXPECT_EQ(fragment.status, 0) << fragment.output;
  // Without --version the output is GLSL ES 3.10 with its precision lines. Standard error is
  // dropped for this run because the text must match exactly.
  EXPECT_EQ(fragment.output,
            "#version 310 es\nprecision highp float;\nprecision highp int;\n\n"
            "layout(location = 0) flat in int k_1;\n"
            "layout(location = 0) out vec4 value;\n\n"
            "vec4 fs(int k) {\n  float t2 = float(k);\n  vec4 t4 = vec4(t2);\n  return t4;\n}\n\n"
            "void main() {\n  int t6 = k_1;\n  vec4 inner_result_1 = fs(t6);\n  value = inner_result_1;\n  return;\n}\n");
  // No --entry is given although the file has two entry points; the gl_Position write expected
  // below shows that the vertex one, declared first, was generated.
  const ToolRun vertex = RunTool({"lower-io", "--style=1", "--glsl", "--version=450", file}, false);
  EXPECT_EQ(vertex.status, 0) << vertex.output;
  EXPECT_NE(vertex.output.find("gl_Position[1u] = "), std::string::npos) << vertex.output;

  const ToolRun missing = RunTool({"lower-io", "--style=1", "--glsl", "--entry=other", file});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.output.find("no entry point named 'other'"), std::string::npos) << missing.output;
  // A program the GLSL route through the IR refuses: its diagnostics, with the positions in the
  // file read, and exit status 1.
  const std::string overridden =
      Write("override.wgsl", "override k: f32 = 1.0;\n@fragment fn fs() -> @location(0) vec4f { return vec4f(k); }\n");
  const ToolRun ir_refused = RunTool({"lower-io", "--style=1", "--glsl", overridden});
  EXPECT_EQ(ir_refused.status, 1) << ir_refused.output;
  // Column 10 is the name k after "override ". The search begins at the file name because the
  // directory in front of it changes from run to run.
  EXPECT_NE(ir_refused.output.find(
                "override.wgsl:1:10: error: override k: pipeline-overridable constants are not supported by the IR route"),
            std::string::npos)
      << ir_refused.output;
  const std::string invalid = Write("invalid.wgsl", "const x: u32 = 1.5;\n");
  const ToolRun refused = RunTool({"lower-io", "--style=0", invalid});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.output, RunTool({"check", invalid}).output);
  // The style is mandatory, 4 is outside the accepted values, and --entry is refused when --glsl
  // is absent.
  EXPECT_EQ(RunTool({"lower-io", file}).status, 2);
  EXPECT_EQ(RunTool({"lower-io", "--style=4", file}).status, 2);
  EXPECT_EQ(RunTool({"lower-io", "--style=0", "--entry=fs", file}).status, 2);
}

TEST_F(ShaderToolTest, SpirvFromTheSyntaxTree) {
  const std::string valid = Write("ast.wgsl",
                                  "@group(0) @binding(0) var<storage, read_write> data: array<u32>;\n"
                                  "@compute @workgroup_size(4) fn main() { data[1] = data[0] % 3u; }\n");
  const std::string out = (dir_ / "ast.spv").string();
  const ToolRun run = RunTool({"spirv", "--ast", "--out=" + out, valid});
  EXPECT_EQ(run.status, 0) << run.output;
  // With --out the words go to the file, so both streams must stay empty.
  EXPECT_EQ(run.output, "");
  // The validator is optional: where it is not installed the check is left out and the test can
  // still pass on the tool's own status.
  if (std::system("spirv-val --version >/dev/null 2>&1") == 0) {
    const ToolRun validated = RunProgram("spirv-val", {"--target-env", "vulkan1.1", out});
    EXPECT_EQ(validated.status, 0) << validated.output;
  }
  // What the route refuses is reported with its error: the tool gives no external texture bindings.
  const std::string refusal = Write("ast_refused.wgsl",
                                    "@group(0) @binding(0) var t: texture_external;\n"
                                    "@fragment fn fs() -> @location(0) vec4<f32> {\n"
                                    "  return textureLoad(t, vec2<u32>(0u, 0u));\n"
                                    "}\n");
  const ToolRun refused = RunTool({"spirv", "--ast", refusal});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.output.find("no new binding points were given for the external texture"), std::string::npos)
      << refused.output;
}

TEST_F(ShaderToolTest, SpirvWritesValidWordsOrTheDiagnostics) {
  const std::string valid = Write("compute.wgsl",
                                  "@group(0) @binding(0) var<storage, read_write> data: array<u32>;\n"
                                  "@compute @workgroup_size(4) fn main() { data[1] = data[0] % 3u; }\n");
  const std::string out = (dir_ / "compute.spv").string();
  const ToolRun run = RunTool({"spirv", "--out=" + out, valid});
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(run.output, "");
  // Binary mode keeps the bytes as written, since they are compared with the tool's standard
  // output further down.
  std::ifstream in(out, std::ios::binary);
  // The extra parentheses around the first argument are needed: without them the line would
  // declare a function instead of a string.
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A SPIR-V module starts with a header of five 32-bit words, 20 bytes. ASSERT stops the test
  // here because the checks that follow make no sense on a shorter file.
  ASSERT_GE(bytes.size(), 20u);
  // The SPIR-V magic number 0x07230203 in little-endian order. None of its bytes is zero, so
  // building the string from a C literal keeps four characters.
  EXPECT_EQ(bytes.substr(0, 4), std::string("\x03\x02\x23\x07"));
  if (std::system("spirv-val --version >/dev/null 2>&1") == 0) {
    const ToolRun validated = RunProgram("spirv-val", {"--target-env", "vulkan1.1", out});
    EXPECT_EQ(validated.status, 0) << validated.output;
  }
  // The same words on standard output.
  const ToolRun to_stdout = RunTool({"spirv", valid}, false);
  EXPECT_EQ(to_stdout.status, 0);
  // std::string compares by length and content, so zero bytes inside the words take part in the
  // comparison.
  EXPECT_EQ(to_stdout.output, bytes);

  // Every stage with builtins and locations.
  const std::string stages = Write(
      "stages.wgsl",
      "@vertex fn vs(@builtin(vertex_index) i: u32) -> @builtin(position) vec4<f32> { return vec4<f32>(f32(i)); }\n"
      "@fragment fn fs(@builtin(position) p: vec4<f32>) -> @location(0) vec4<f32> { return sqrt(p); }\n"
      "@group(0) @binding(0) var<storage, read_write> data: array<u32>;\n"
      "@compute @workgroup_size(4) fn cs(@builtin(global_invocation_id) id: vec3<u32>) { data[id.x] = id.y; }\n");
  const std::string stages_out = (dir_ / "stages.spv").string();
  EXPECT_EQ(RunTool({"spirv", "--out=" + stages_out, stages}).status, 0);
  if (std::system("spirv-val --version >/dev/null 2>&1") == 0) {
    const ToolRun validated = RunProgram("spirv-val", {"--target-env", "vulkan1.1", stages_out});
    EXPECT_EQ(validated.status, 0) << validated.output;
  }

  // An external texture's plane 1 and parameters take the group's next free bindings (1 is the sampler's).
  const std::string external = Write(
      "external.wgsl",
      "@group(0) @binding(0) var t: texture_external;\n@group(0) @binding(1) var s: sampler;\n"
      "@fragment fn fs(@location(0) uv: vec2<f32>) -> @location(0) vec4<f32> {\n"
      "  return textureSampleBaseClampToEdge(t, s, uv);\n}\n");
  const std::string external_out = (dir_ / "external.spv").string();
  const ToolRun expanded = RunTool({"spirv", "--out=" + external_out, external});
  EXPECT_EQ(expanded.status, 0) << expanded.output;
  if (std::system("spirv-dis --version >/dev/null 2>&1") == 0) {
    const ToolRun text = RunProgram("spirv-dis", {external_out});
    // t holds binding 0 and s holds 1, so plane 1 gets 2 and the parameters get 3. The names are
    // searched in the disassembly, so they must also be kept in the module.
    EXPECT_NE(text.output.find("OpDecorate %t_plane1 Binding 2"), std::string::npos) << text.output;
    EXPECT_NE(text.output.find("OpDecorate %t_params Binding 3"), std::string::npos) << text.output;
  }

  const std::string unsupported =
      Write("primitive.wgsl",
            "enable primitive_index;\n"
            "@fragment fn fs(@builtin(primitive_index) p: u32) -> @location(0) vec4f { return vec4f(f32(p)); }\n");
  const ToolRun refused = RunTool({"spirv", unsupported});
  EXPECT_EQ(refused.status, 1);
  // Column 8 is the extension's name after "enable ", so the refusal points at the enable line and
  // not at the builtin that uses it.
  EXPECT_NE(refused.output.find("primitive.wgsl:1:8: error: SPIR-V from the IR: the extension 'primitive_index' is not supported"),
            std::string::npos)
      << refused.output;
  const std::string invalid = Write("invalid.wgsl", "const x: u32 = 1.5;\n");
  EXPECT_EQ(RunTool({"spirv", invalid}).status, 1);
  // An output option with an empty file name is a command-line error; it does not fall back to
  // standard output.
  EXPECT_EQ(RunTool({"spirv", "--out=", valid}).status, 2);
}

TEST_F(ShaderToolTest, HlslPrintsTheTextOrTheEntryPointsOrTheDiagnostics) {
  // lerp is an HLSL intrinsic, so that entry point has to be renamed, while paint can keep its
  // name.
  const std::string valid = Write("compute.wgsl",
                                  "var<private> seen: u32;\n"
                                  "@fragment fn paint() {}\n"
                                  "@compute @workgroup_size(4) fn lerp(@builtin(local_invocation_index) i: u32) { seen = i; }\n");
  const ToolRun text = RunTool({"hlsl", valid});
  EXPECT_EQ(text.status, 0) << text.output;
  EXPECT_NE(text.output.find("[numthreads(4, 1, 1)]\nvoid lerp_1("), std::string::npos) << text.output;
  const ToolRun records = RunTool({"hlsl", "--entry-points", valid});
  EXPECT_EQ(records.status, 0) << records.output;
  // The list gives the names used in the generated HLSL, lerp_1 rather than lerp, with the stage
  // of each, so a caller can find the function to compile.
  EXPECT_EQ(records.output, "paint fragment\nlerp_1 compute\n");

  const std::string atomic = Write("atomic.wgsl", "var<workgroup> n: atomic<i32>;\nfn f() { atomicAdd(&n, 1); }\n");
  const ToolRun atomics = RunTool({"hlsl", atomic});
  EXPECT_EQ(atomics.status, 0) << atomics.output;
  // atomicAdd becomes an intrinsic that returns the old value through its third argument, hence a
  // variable is passed even though the shader ignores the result.
  EXPECT_NE(atomics.output.find("InterlockedAdd(n, 1, atomic_result);"), std::string::npos) << atomics.output;
  const std::string invalid = Write("invalid.wgsl", "const x: u32 = 1.5;\n");
  const ToolRun refused = RunTool({"hlsl", invalid});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.output.find(invalid + ":1:"), std::string::npos) << refused.output;
  EXPECT_EQ(RunTool({"hlsl", "--entry", valid}).status, 2);
}

}  // namespace

namespace {

// Every mode writes its diagnostics on standard error, with the file's place where there is one,
// and nothing on standard output; and it exits 1. A pipeline-overridable constant without a value
// is such an error of the GLSL generation, at its declaration.
TEST_F(ShaderToolTest, EveryModesDiagnosticsGoToStandardErrorWithTheirPlace) {
  const std::string invalid = Write("invalid.wgsl", "\nconst x: u32 = 1.5;\n");
  const std::string broken = Write("broken.wgsl", "\nfn f( {\n");
  const std::string override_only =
      Write("override.wgsl", "override n : i32;\n@compute @workgroup_size(1) fn main() { _ = n; }\n");
  const std::string missing = (dir_ / "missing.wgsl").string();
  const std::string odd = Write("odd.spv", "abc");
  // Receives the standard error of each case in turn; the shell's redirection truncates it, so
  // nothing is left over from the case before.
  const std::string err_file = (dir_ / "err.txt").string();
  const struct {
    std::vector<std::string> arguments;
    std::string error;  // how standard error starts
  } cases[] = {
      {{"check", invalid}, invalid + ":2:16: error: "},
      {{"layout", broken}, broken + ":2:7: error: "},
      {{"reflect", invalid}, invalid + ":2:16: error: "},
      {{"prepare", invalid}, invalid + ":2:16: error: "},
      {{"ir", invalid}, invalid + ":2:16: error: "},
      {{"glsl", invalid}, invalid + ":2:16: error: "},
      {{"glsl", "--ir", invalid}, invalid + ":2:16: error: "},
      {{"lower-io", "--style=0", invalid}, invalid + ":2:16: error: "},
      {{"hlsl", invalid}, invalid + ":2:16: error: "},
      {{"spirv", invalid}, invalid + ":2:16: error: "},
      {{"spirv", "--ast", invalid}, invalid + ":2:16: error: "},
      {{"glsl", override_only}, override_only + ":1:10: error: override 'n' has neither an initializer nor a value"},
      {{"check", missing}, missing + ": error: cannot read the file"},
      {{"read-spirv", odd}, odd + ": error: the file is 3 bytes long"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.front() + " " + c.arguments.back());
    std::string command = Quoted(SHADER_TOOL_PATH);
    for (const std::string& argument : c.arguments) command += " " + Quoted(argument);
    // RunProgram can only merge or drop standard error, so an inner shell sends it to a file while
    // the pipe carries standard output alone. The command is quoted twice: word by word above,
    // then as one argument of -c.
    const ToolRun run = RunProgram("/bin/sh", {"-c", command + " 2>" + Quoted(err_file)}, false);
    std::ifstream in(err_file);
    std::stringstream err;
    // Inserting an empty buffer sets the stream's fail bit, but str() still returns an empty
    // string, so a silent tool fails the comparison below.
    err << in.rdbuf();
    EXPECT_EQ(run.status, 1) << err.str();
    // layout prints the structures that resolved whatever follows them.
    if (c.arguments.front() != "layout") {
      EXPECT_EQ(run.output, "");
    }
    // A starts-with test: nothing may come before the diagnostic, while the rest of the message
    // and the lines after it are left open.
    EXPECT_EQ(err.str().rfind(c.error, 0), 0u) << err.str();
  }
}

}  // namespace
