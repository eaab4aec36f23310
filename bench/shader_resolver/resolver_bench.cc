// Resolution and validation of generated 1 MB modules, against parsing the same text:
// - module-scope values (constants, pipeline-overridable constants and private variables whose
//   initializers are long arithmetic chains over earlier and later declarations): BM_Resolve
//   against BM_Parse;
// - functions (nested loops and ifs over many locals, calls passing pointers, barriers in uniform
//   control flow), resolved with the uniformity analysis: BM_ResolveFunctions against
//   BM_ParseFunctions, with the analysis alone in BM_AnalyzeFunctions;
// - BM_AnalyzeLocalsLoops: the analysis of one function of L locals and N loops that each assign
//   two of them, to show its time against L x N.
//
// - a call chain of N functions, each calling the previous and the first reading a private
//   variable: the whole check (lex, parse, resolve) in BM_CheckCallChain beside Debian's
//   glslangValidator checking the same program in GLSL as a process in BM_GlslangCallChain, whose
//   start alone is BM_GlslangStart.
//
//   build/ci/bench/shader_resolver/shader_resolver_bench --benchmark_min_time=1
//
// The figures are the ratios of each resolution's time to its parse's (MB/s of the same text).

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "shader_compiler/core/source.h"
#include "shader_compiler/resolver/resolver.h"
#include "shader_compiler/resolver/uniformity.h"
#include "shader_compiler/wgsl/lexer.h"
#include "shader_compiler/wgsl/parser.h"

namespace {

constexpr int kDeclarationsPerKind = 3400;  // about 10k declarations, 1 MB

// `name` plus a chain of additions, subtractions and products over `a` and `b`.
std::string Chain(const std::string& a, const std::string& b, int i) {
  std::string s = "(" + a + " % 97) + " + std::to_string(i % 13);
  for (int k = 0; k < 4; ++k) {
    s += " - (" + b + " % 5) * " + std::to_string(k + 1) + " + " + std::to_string((i + k) % 7);
  }
  return s;
}

const std::string& Module() {
  static const std::string text = [] {
    const int half = kDeclarationsPerKind / 2;
    std::string s;
    for (int i = 0; i < kDeclarationsPerKind; ++i) {
      const std::string n = std::to_string(i);
      // The first half reads a later constant and the one before; the second half only earlier ones
      // of its own half.
      std::string first;
      std::string second;
      if (i < half) {
        first = "c" + std::to_string(i + half);
        second = i == 0 ? "1" : "c" + std::to_string(i - 1);
      } else {
        first = i == half ? "1" : "c" + std::to_string(i - 1);
        second = "3";
      }
      s += "const c" + n + " = " + Chain(first, second, i) + ";\n";
    }
    for (int i = 0; i < kDeclarationsPerKind; ++i) {
      const std::string n = std::to_string(i);
      const std::string previous = i == 0 ? "c0" : "o" + std::to_string(i - 1);
      // Overrides declared later than the constants they read and earlier than the ones after them.
      s += "override o" + n + ": i32 = " + Chain(previous, "c" + std::to_string((i * 7) % kDeclarationsPerKind), i) +
           ";\n";
    }
    for (int i = 0; i < kDeclarationsPerKind; ++i) {
      const std::string n = std::to_string(i);
      s += "var<private> v" + n + ": i32 = " +
           Chain("o" + std::to_string(kDeclarationsPerKind - 1 - i), "c" + std::to_string((i * 3) % kDeclarationsPerKind),
                 i) +
           ";\n";
    }
    return s;
  }();
  return text;
}

shc::ProgramBuilder Parse(const shc::SourceFile& file) {
  shc::wgsl::WgslParser parser(shc::wgsl::Lex(file));
  parser.ParseModule();
  return parser.TakeBuilder();
}

// Parsing `text`, and resolving it (the parse and the destruction outside the measurement).
void ParseText(benchmark::State& state, const std::string& text) {
  const shc::SourceFile file("bench.wgsl", text);
  for (auto _ : state) {
    shc::ProgramBuilder builder = Parse(file);
    benchmark::DoNotOptimize(builder.NodeCount());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void ResolveText(benchmark::State& state, const std::string& text) {
  const shc::SourceFile file("bench.wgsl", text);
  for (auto _ : state) {
    state.PauseTiming();
    shc::ProgramBuilder builder = Parse(file);
    state.ResumeTiming();
    if (!shc::ResolveProgram(builder)) {
      state.SkipWithError(builder.Diagnostics().diagnostics().front().message.c_str());
      break;
    }
    state.PauseTiming();
    {
      shc::ProgramBuilder done = std::move(builder);  // destroyed outside the measurement
    }
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_Parse(benchmark::State& state) { ParseText(state, Module()); }
BENCHMARK(BM_Parse)->Unit(benchmark::kMillisecond);

void BM_Resolve(benchmark::State& state) { ResolveText(state, Module()); }
BENCHMARK(BM_Resolve)->Unit(benchmark::kMillisecond);

// One function of the module of functions: `locals` vars, loops and ifs nested three deep over
// them, a call of the previous function passing a pointer (but for every eighth function), and a
// barrier after the loops.
std::string Function(int index, int locals) {
  const std::string n = std::to_string(index);
  auto local = [&](int k) { return "a" + std::to_string(k % locals); };
  std::string s = "fn f" + n + "(p0 : u32, p1 : ptr<function, u32>) -> u32 {\n";
  for (int k = 0; k < locals; ++k) {
    s += "  var " + local(k) + " = p0 + " + std::to_string(k) + "u;\n";
  }
  s += "  for (var i = 0u; i < 4u; i++) {\n";
  for (int k = 0; k < 4; ++k) {
    s += "    if (" + local(k * 3) + " > i) {\n      " + local(k * 3 + 1) + " = " + local(k * 3 + 2) + " + i;\n"
         "    } else {\n      " + local(k * 5 + 1) + " += 1u;\n    }\n";
  }
  s += "    loop {\n      " + local(7) + " = " + local(7) + " * 3u + " + local(8) + ";\n"
       "      if (" + local(7) + " > 100u) {\n        break;\n      }\n"
       "      while (" + local(9) + " < " + local(10) + ") {\n        " + local(9) + "++;\n"
       "        " + local(11) + " = " + local(11) + " ^ " + local(9) + ";\n      }\n    }\n";
  // Calls form chains of eight functions, as a shader's helpers call one another.
  if (index % 8 != 0) {
    s += "    " + local(12) + " += f" + std::to_string(index - 1) + "(" + local(13) + ", &" + local(14) + ");\n";
  }
  s += "  }\n  workgroupBarrier();\n  *p1 = " + local(1);
  for (int k = 2; k < locals; k += 3) s += " + " + local(k);
  s += ";\n  return " + local(0) + ";\n}\n";
  return s;
}

const std::string& FunctionsModule() {
  static const std::string text = [] {
    std::string s;
    int index = 0;
    while (s.size() < 1000000) s += Function(index++, 24);
    s += "@compute @workgroup_size(64)\nfn main() {\n  var x = 0u;\n  _ = f" + std::to_string(index - 1) +
         "(1u, &x);\n}\n";
    return s;
  }();
  return text;
}

void BM_ParseFunctions(benchmark::State& state) { ParseText(state, FunctionsModule()); }
BENCHMARK(BM_ParseFunctions)->Unit(benchmark::kMillisecond);

void BM_ResolveFunctions(benchmark::State& state) { ResolveText(state, FunctionsModule()); }
BENCHMARK(BM_ResolveFunctions)->Unit(benchmark::kMillisecond);

// The uniformity analysis of `text`, resolved beforehand.
void AnalyzeResolved(benchmark::State& state, const std::string& text) {
  const shc::SourceFile file("bench.wgsl", text);
  shc::ProgramBuilder builder = Parse(file);
  shc::Resolver resolver(builder);
  if (!resolver.ResolveProgram()) {
    state.SkipWithError(builder.Diagnostics().diagnostics().front().message.c_str());
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(shc::RunUniformityAnalysis(builder, resolver.dependencies()));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_AnalyzeFunctions(benchmark::State& state) { AnalyzeResolved(state, FunctionsModule()); }
BENCHMARK(BM_AnalyzeFunctions)->Unit(benchmark::kMillisecond);

// One function with `locals` vars and `loops` loops one after the other, each assigning two locals.
void BM_AnalyzeLocalsLoops(benchmark::State& state) {
  const int locals = static_cast<int>(state.range(0));
  const int loops = static_cast<int>(state.range(1));
  std::string s = "@compute @workgroup_size(64)\nfn main(@builtin(workgroup_id) wg : vec3<u32>) {\n";
  for (int k = 0; k < locals; ++k) s += "  var a" + std::to_string(k) + " = wg.x;\n";
  for (int l = 0; l < loops; ++l) {
    const std::string x = "a" + std::to_string(l % locals);
    const std::string y = "a" + std::to_string((l * 7 + 1) % locals);
    s += "  for (var i = 0u; i < " + x + "; i++) {\n    " + y + " += i;\n    if (" + y + " > 9u) {\n      break;\n    }\n"
         "    " + x + " = " + y + ";\n  }\n";
  }
  s += "  workgroupBarrier();\n}\n";
  AnalyzeResolved(state, s);
  state.counters["locals_x_loops"] = static_cast<double>(locals) * loops;
}
BENCHMARK(BM_AnalyzeLocalsLoops)
    ->Args({64, 64})
    ->Args({256, 64})
    ->Args({1024, 64})
    ->Args({64, 256})
    ->Args({64, 1024})
    ->Unit(benchmark::kMicrosecond);

// N functions each calling the previous, the first reading a private variable, under a compute
// entry point calling the last.
std::string WgslCallChain(int count) {
  std::string s = "var<private> g : i32 = 1;\nfn f0() -> i32 { return g; }\n";
  for (int i = 1; i < count; ++i) {
    s += "fn f" + std::to_string(i) + "() -> i32 { return f" + std::to_string(i - 1) + "() + 1; }\n";
  }
  s += "@compute @workgroup_size(1)\nfn main() { g = f" + std::to_string(count - 1) + "(); }\n";
  return s;
}

std::string GlslCallChain(int count) {
  std::string s = "#version 450\nlayout(local_size_x = 1) in;\nint g = 1;\nint f0() { return g; }\n";
  for (int i = 1; i < count; ++i) {
    s += "int f" + std::to_string(i) + "() { return f" + std::to_string(i - 1) + "() + 1; }\n";
  }
  s += "void main() { g = f" + std::to_string(count - 1) + "(); }\n";
  return s;
}

void BM_CheckCallChain(benchmark::State& state) {
  const std::string text = WgslCallChain(static_cast<int>(state.range(0)));
  const shc::SourceFile file("chain.wgsl", text);
  for (auto _ : state) {
    shc::ProgramBuilder builder = Parse(file);
    if (!shc::ResolveProgram(builder)) {
      state.SkipWithError(builder.Diagnostics().diagnostics().front().message.c_str());
      break;
    }
    state.PauseTiming();
    {
      shc::ProgramBuilder done = std::move(builder);
    }
    state.ResumeTiming();
  }
}
BENCHMARK(BM_CheckCallChain)->Arg(1000)->Arg(2000)->Arg(4000)->Unit(benchmark::kMillisecond)->UseRealTime();

// Runs glslangValidator on `path`; false when it cannot start or reports an error.
bool RunGlslang(const std::string& path) {
  static const char* const kTool = "/usr/bin/glslangValidator";
  std::string stage_flag = "-S";
  std::string stage = "comp";
  std::string file = path;
  char* args[] = {const_cast<char*>(kTool), stage_flag.data(), stage.data(), file.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, kTool, &actions, nullptr, args, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void GlslangOn(benchmark::State& state, const std::string& text) {
  if (access("/usr/bin/glslangValidator", X_OK) != 0) {
    state.SkipWithError("glslangValidator is not installed");
    return;
  }
  char path[] = "/tmp/brontile-chain-XXXXXX.comp";
  const int fd = mkstemps(path, 5);
  if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    state.SkipWithError("cannot write the GLSL program");
    return;
  }
  close(fd);
  for (auto _ : state) {
    if (!RunGlslang(path)) {
      state.SkipWithError("glslangValidator rejected the program");
      break;
    }
  }
  unlink(path);
}

void BM_GlslangCallChain(benchmark::State& state) { GlslangOn(state, GlslCallChain(static_cast<int>(state.range(0)))); }
BENCHMARK(BM_GlslangCallChain)->Arg(1000)->Arg(2000)->Arg(4000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GlslangStart(benchmark::State& state) { GlslangOn(state, GlslCallChain(1)); }
BENCHMARK(BM_GlslangStart)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
