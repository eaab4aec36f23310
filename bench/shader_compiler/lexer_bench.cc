// Lexing a generated 1 MB WGSL module, against splitting the same bytes into lines.

#include <string>
#include <string_view>
#include <vector>

#include "benchmark/benchmark.h"
#include "shader_compiler/core/source.h"
#include "shader_compiler/wgsl/lexer.h"

namespace {

// A module of about `bytes` bytes mixing the usual token kinds: declarations with template
// lists, arithmetic, literals of every form, attributes and both comment styles.
std::string MakeModule(size_t bytes) {
  std::string text =
      "enable f16;\n"
      "struct Light {\n  position : vec4<f32>,\n  color : vec3<f32>,\n  @align(16) range : f32,\n}\n"
      "@group(0) @binding(0) var<storage, read_write> lights : array<Light, 64>;\n";
  for (int i = 0; text.size() < bytes; ++i) {
    const std::string n = std::to_string(i);
    text += "// Shades fragment " + n + " with every light.\n";
    text += "@fragment fn shade_" + n + "(@location(0) uv : vec2<f32>, @builtin(position) p : vec4<f32>) -> "
            "@location(0) vec4<f32> {\n";
    text += "  var sum : vec3<f32> = vec3<f32>(0.0, 0.0, 0.0);\n";
    text += "  /* accumulate */ for (var i = 0u; i < 64u; i++) {\n";
    text += "    let d = lights[i].position.xyz - p.xyz;\n";
    text += "    let falloff = max(0.0f, 1.0 - length(d) / lights[i].range) * 0x1.8p-1;\n";
    text += "    if (falloff > 1e-4 && i != " + n + "u) { sum += lights[i].color * falloff; }\n";
    text += "    let m = mat2x2<f32>(uv.x, uv.y, -uv.y, uv.x) * vec2<f32>(0.5h, 2.0);\n";
    text += "    sum.x = sum.x + bitcast<f32>(0x3f800000u) * f32(m.x >> 1u);\n";
    text += "  }\n  return vec4<f32>(sum, 1.0);\n}\n";
  }
  return text;
}

const std::string& Module() {
  static const std::string text = MakeModule(1 << 20);
  return text;
}

void BM_LexModule(benchmark::State& state) {
  const shc::SourceFile file("bench.wgsl", Module());
  size_t tokens = 0;
  for (auto _ : state) {
    std::vector<shc::wgsl::Token> list = shc::wgsl::Lex(file);
    tokens = list.size();
    benchmark::DoNotOptimize(list.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Module().size()));
  state.counters["tokens"] = static_cast<double>(tokens);
}
BENCHMARK(BM_LexModule)->Unit(benchmark::kMillisecond);

// The baseline: the same bytes cut at line feeds into views.
void BM_PlainLineSplit(benchmark::State& state) {
  const std::string_view text = Module();
  for (auto _ : state) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string_view::npos) end = text.size();
      lines.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    benchmark::DoNotOptimize(lines.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_PlainLineSplit)->Unit(benchmark::kMillisecond);

// For reference: the source file's own line splitting (every Unicode line break).
void BM_SourceFileLines(benchmark::State& state) {
  for (auto _ : state) {
    shc::SourceFileContent content(Module());
    benchmark::DoNotOptimize(content.lines().data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Module().size()));
}
BENCHMARK(BM_SourceFileLines)->Unit(benchmark::kMillisecond);

}  // namespace
