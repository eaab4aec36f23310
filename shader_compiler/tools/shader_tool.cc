// shader_tool: the shading-language compiler on the command line.
//
//   shader_tool check FILE...   parse, resolve and validate each file; print every diagnostic;
//                               exit 0 when every file is valid (warnings allowed), 1 otherwise.
//   shader_tool layout FILE     parse and resolve the file and print the memory layout of every
//                               structure that resolved (also when a later declaration failed) as
//                               JSON; the diagnostics go to standard error. Exit 0 when the file
//                               parsed, 1 otherwise.
//   shader_tool reflect FILE    parse, resolve and validate the file and print its entry points as
//                               JSON: {"entry_points":[{"name", "stage", "workgroup_size" ([x, y, z]
//                               or null when an override sets it), "inputs" and "outputs"
//                               ([{"name", "location"}]), "overrides" (names), "bindings"
//                               ([{"group", "binding", "kind", "size"}])}]} in module order; the
//                               diagnostics go to standard error. Exit 0 when the file is valid.
//   shader_tool prepare [--texture-query-binding=GROUP,BINDING] FILE
//                               parse, resolve and validate the file, run the GLSL preparation
//                               passes (one-dimensional textures, texture queries, texture-sampler
//                               merging, struct padding) and print the result as WGSL. The texture
//                               query buffer goes to the given binding, by default binding 0 of
//                               the group after the highest one the file uses. Exit 1 with the
//                               diagnostics when the file or a pass's result is not valid.
//   shader_tool ir FILE         parse, resolve and validate the file, convert it to the intermediate
//                               representation and print the module's text. Exit 1 with the
//                               diagnostics when the file is not valid or the conversion fails.
//   shader_tool glsl [--ir] [--entry=NAME] [--version=310es|450|...] FILE
//                               parse, resolve and validate the file and generate GLSL for one
//                               entry point (the first by default) through the syntax-tree
//                               pipeline, or the intermediate representation with --ir; the
//                               version is major, minor and 0, "es" for OpenGL ES (default 310es).
//                               The text goes to standard output; otherwise exit 1 with the
//                               diagnostics, as `check` prints them for an invalid file.
//   shader_tool lower-io --style=N [--glsl [--entry=NAME] [--version=...]] FILE
//                               parse, resolve and validate the file, lower the inputs and outputs
//                               of every entry point in interface style N (0 module variables, 1
//                               module variables with GLSL built-in names, 2 structures with builtin
//                               parameters, 3 structures) and print the result as WGSL, or with
//                               --glsl the GLSL of one entry point of it (the first by default;
//                               NAME is the entry point's name before the lowering) through the
//                               intermediate representation. Exit 1 with the diagnostics when the
//                               file or the lowered program is not valid or there is no GLSL.
//   shader_tool hlsl [--entry-points] FILE
//                               parse, resolve and validate the file and generate HLSL through the
//                               HLSL preparation passes and text writer: the text goes to standard
//                               output, or with --entry-points one line "name stage" per entry
//                               point (stage vertex, fragment or compute; the name as written).
//                               Exit 1 with the diagnostics when there is no text.
//   shader_tool spirv [--ast] [--out=FILE] FILE
//                               parse, resolve and validate the file and generate SPIR-V through
//                               the intermediate representation (--ast: straight from the syntax
//                               tree); the words go to FILE (standard output by default),
//                               little-endian. Exit 1 with the diagnostics when the file is not
//                               valid or the route refuses it.
//   shader_tool read-spirv [--module-scope] FILE.spv
//                               read the SPIR-V module (little-endian words), resolve the program
//                               the reader makes of it and print it as WGSL; exit 1 with the
//                               reader's failure text when it refuses the module, or with the
//                               resolver's diagnostics. --module-scope translates the module-scope
//                               declarations alone (no function bodies).
//
// Every diagnostic goes to standard error, as FILE:LINE:COLUMN: error: ... where it has a place in
// the file; standard output carries only what the mode prints.

#include <cstdio>
#include <fstream>
#include <iostream>
#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "shader_compiler/ast/program_builder.h"
#include "shader_compiler/core/diagnostic.h"
#include "shader_compiler/core/internal_error.h"
#include "shader_compiler/core/source.h"
#include "shader_compiler/glsl/generate_glsl.h"
#include "shader_compiler/hlsl/generate_hlsl.h"
#include "shader_compiler/spirv/generate_spirv.h"
#include "shader_compiler/spirv_ast/spirv_ast_builder.h"
#include "shader_compiler/spirv_reader/reader.h"
#include "shader_compiler/glsl_prepare/merge_texture_samplers.h"
#include "shader_compiler/glsl_prepare/one_dimensional_textures.h"
#include "shader_compiler/glsl_prepare/struct_padding.h"
#include "shader_compiler/glsl_prepare/texture_query_uniform.h"
#include "shader_compiler/reflection/reflector.h"
#include "shader_compiler/resolver/resolver.h"
#include "shader_compiler/sem/semantic_table.h"
#include "shader_compiler/transforms/entry_point_io.h"
#include "shader_compiler/wgsl/lexer.h"
#include "shader_compiler/wgsl/parser.h"
#include "shader_compiler/wgsl/printer.h"

namespace {

constexpr std::string_view kUsage =
    "usage: shader_tool check FILE...\n"
    "       shader_tool layout FILE\n"
    "       shader_tool reflect FILE\n"
    "       shader_tool prepare [--texture-query-binding=GROUP,BINDING] FILE\n"
    "       shader_tool ir FILE\n"
    "       shader_tool glsl [--ir] [--entry=NAME] [--version=310es|450|...] FILE\n"
    "       shader_tool lower-io --style=0|1|2|3 [--glsl [--entry=NAME] [--version=...]] FILE\n"
    "       shader_tool hlsl [--entry-points] FILE\n"
    "       shader_tool spirv [--ast] [--out=FILE] FILE\n"
    "       shader_tool read-spirv [--module-scope] FILE.spv\n"
    "  check   parse, resolve and validate each WGSL file and print its diagnostics\n"
    "  layout  print the memory layout of the file's structures as JSON\n"
    "  reflect print the file's entry points, their interface and bindings as JSON\n"
    "  prepare run the GLSL preparation passes and print the result as WGSL\n"
    "  ir      print the file's intermediate representation\n"
    "  glsl    generate GLSL for one entry point\n"
    "  lower-io lower the entry points' inputs and outputs and print the result as WGSL or GLSL\n"
    "  hlsl    generate HLSL for every entry point\n"
    "  spirv   generate SPIR-V words through the intermediate representation (--ast: from the syntax tree)\n"
    "  read-spirv print the program the SPIR-V reader makes of a module as WGSL\n";

// Internal compiler errors go to standard error and fail the run.
bool g_internal_error = false;
// Set by a mode that finds its arguments wrong only once it runs: exit status 2.
bool usage_error = false;
void ReportInternalError(const shc::InternalCompilerError& error) {
  g_internal_error = true;
  std::cerr << error.Text() << "\n";
}

// The text of the file at `path`, or none after an error on `errors`.
std::unique_ptr<shc::SourceFile> ReadSource(const std::string& path, std::ostream& errors) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  if (in) text << in.rdbuf();
  if (!in || in.bad()) {
    errors << path << ": error: cannot read the file\n";
    return nullptr;
  }
  return std::make_unique<shc::SourceFile>(path, text.str());
}

// The file parsed and, when it parsed without errors (`parsed`), resolved.
shc::ProgramBuilder ParseAndResolve(const shc::SourceFile& file, bool* parsed = nullptr) {
  shc::wgsl::WgslParser parser(shc::wgsl::Lex(file));
  parser.ParseModule();
  shc::ProgramBuilder builder = parser.TakeBuilder();
  const bool parse_ok = !builder.Diagnostics().ContainsErrors();
  if (parsed) *parsed = parse_ok;
  // A program that failed to parse is refused by the resolver with its parse errors kept.
  if (parse_ok) shc::ResolveProgram(builder);
  return builder;
}

// True when the file is valid. Diagnostics name the file by `path` as given.
bool CheckFile(const std::string& path) {
  std::unique_ptr<shc::SourceFile> file = ReadSource(path, std::cerr);
  if (!file) return false;
  shc::ProgramBuilder builder = ParseAndResolve(*file);
  std::cerr << shc::FormatDiagnostics(builder.Diagnostics());
  return !builder.Diagnostics().ContainsErrors();
}

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof(escaped), "\\u%04x", static_cast<unsigned>(c));
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// Prints {"structs":[{"name", "size", "align", "members":[{"name", "offset", "size", "align"}]}]}
// with the structures in source order. False when the file cannot be read or does not parse.
bool PrintLayout(const std::string& path) {
  std::unique_ptr<shc::SourceFile> file = ReadSource(path, std::cerr);
  if (!file) return false;
  bool parsed = false;
  shc::ProgramBuilder builder = ParseAndResolve(*file, &parsed);
  std::cerr << shc::FormatDiagnostics(builder.Diagnostics());
  std::string out = "{\"structs\":[";
  bool first_struct = true;
  for (const shc::AstTypeDecl* declaration : builder.Module().type_decls()) {
    const auto* structure = builder.Semantics().GetAs<shc::SemanticStruct>(declaration);
    if (!structure) continue;
    const shc::StructType* type = structure->type;
    out += first_struct ? "" : ",";
    first_struct = false;
    out += "{\"name\":" + JsonString(shc::SymbolName(type->name())) + ",\"size\":" + std::to_string(type->Size()) +
           ",\"align\":" + std::to_string(type->Align()) + ",\"members\":[";
    bool first_member = true;
    for (const shc::StructTypeMember* member : type->members()) {
      out += first_member ? "" : ",";
      first_member = false;
      out += "{\"name\":" + JsonString(shc::SymbolName(member->name())) + ",\"offset\":" +
             std::to_string(member->offset()) + ",\"size\":" + std::to_string(member->size()) +
             ",\"align\":" + std::to_string(member->align()) + "}";
    }
    out += "]}";
  }
  out += "]}\n";
  std::cout << out;
  // Resolution may stop at a declaration this compiler cannot resolve yet; the layout of what did
  // resolve is still the answer. Only a file that does not parse fails.
  return parsed;
}

std::string StageVariablesJson(const std::vector<shc::StageVariable>& variables) {
  std::string out = "[";
  for (size_t i = 0; i < variables.size(); ++i) {
    out += (i ? "," : "") + std::string("{\"name\":") + JsonString(variables[i].name) +
           ",\"location\":" + std::to_string(variables[i].location) + "}";
  }
  return out + "]";
}

// Prints the entry points of a valid file as JSON. False when the file cannot be read or is not
// valid.
bool PrintReflection(const std::string& path) {
  std::unique_ptr<shc::SourceFile> file = ReadSource(path, std::cerr);
  if (!file) return false;
  shc::ProgramBuilder builder = ParseAndResolve(*file);
  std::cerr << shc::FormatDiagnostics(builder.Diagnostics());
  if (builder.Diagnostics().ContainsErrors()) return false;
  const shc::ShaderProgram program(std::move(builder));
  shc::ProgramReflector reflector(program);
  std::string out = "{\"entry_points\":[";
  bool first = true;
  for (const shc::EntryPointInfo& info : reflector.EntryPoints()) {
    out += first ? "" : ",";
    first = false;
    out += "{\"name\":" + JsonString(info.name) + ",\"stage\":" +
           JsonString(shc::ReflectedStageName(info.stage)) + ",\"workgroup_size\":";
    if (info.workgroup_size) {
      out += "[" + std::to_string(info.workgroup_size->x) + "," + std::to_string(info.workgroup_size->y) + "," +
             std::to_string(info.workgroup_size->z) + "]";
    } else {
      out += "null";
    }
    out += ",\"inputs\":" + StageVariablesJson(info.input_variables) +
           ",\"outputs\":" + StageVariablesJson(info.output_variables) + ",\"overrides\":[";
    for (size_t i = 0; i < info.overrides.size(); ++i) out += (i ? "," : "") + JsonString(info.overrides[i].name);
    out += "],\"bindings\":[";
    bool first_binding = true;
    for (const shc::ResourceBindingInfo& binding : reflector.GetResourceBindings(info.name)) {
      out += first_binding ? "" : ",";
      first_binding = false;
      out += "{\"group\":" + std::to_string(binding.group) + ",\"binding\":" + std::to_string(binding.binding) +
             ",\"kind\":" + std::to_string(static_cast<uint32_t>(binding.kind)) +
             ",\"size\":" + std::to_string(binding.size) + "}";
    }
    out += "]}";
  }
  out += "]}\n";
  std::cout << out;
  return true;
}

// Binding 0 of the group after the highest one the program uses: free for the query buffer.
shc::ResourceBinding DefaultQueryBinding(const shc::ShaderProgram& program) {
  uint32_t group = 0;
  for (const shc::AstVariable* v : program.Module().global_variables()) {
    const auto* global = program.Semantics().GetAs<shc::SemanticGlobalVariable>(v);
    if (global && global->binding_point) group = std::max(group, global->binding_point->group + 1);
  }
  return shc::ResourceBinding{group, 0};
}

// The sources read by ReadValidProgram, kept while the tool runs: the diagnostics of every later
// stage point into them.
std::vector<std::unique_ptr<shc::SourceFile>> g_kept_sources;

// The file parsed, resolved and valid; none, with the diagnostics on standard error, otherwise.
std::optional<shc::ShaderProgram> ReadValidProgram(const std::string& path) {
  std::unique_ptr<shc::SourceFile> file = ReadSource(path, std::cerr);
  if (!file) return std::nullopt;
  const shc::SourceFile& source = *g_kept_sources.emplace_back(std::move(file));
  shc::ProgramBuilder builder = ParseAndResolve(source);
  if (builder.Diagnostics().ContainsErrors()) {
    std::cerr << shc::FormatDiagnostics(builder.Diagnostics());
    return std::nullopt;
  }
  return shc::ShaderProgram(std::move(builder));
}

// Takes a pass result over `program` unless it is the skip marker; false, with the diagnostics
// on standard error, when the result is not valid (`what` names who made it).
bool TakeValidResult(shc::TransformResult& result, shc::ShaderProgram& program, std::string_view what) {
  if (result.skipped()) return true;
  shc::ShaderProgram made = result.TakeProgram();
  if (!made.IsValid()) {
    std::cerr << what << " made a program that is not valid:\n" << shc::FormatDiagnostics(made.Diagnostics());
    return false;
  }
  program = std::move(made);
  return true;
}

// Prints `program` as WGSL; false when the printer failed (its diagnostics follow the text).
bool PrintWgsl(const shc::ShaderProgram& program) {
  const shc::wgsl::WgslPrinterResult printed = shc::wgsl::GenerateWgsl(program);
  std::cout << printed.wgsl;
  if (!printed.ok()) std::cerr << shc::FormatDiagnostics(printed.diagnostics);
  return printed.ok() && !g_internal_error;
}

// Runs the four preparation passes in order, each on the previous result. False, with the
// diagnostics on standard error, when the file or a result is not valid.
bool PrintPrepared(const std::string& path, std::optional<shc::ResourceBinding> query_binding) {
  std::optional<shc::ShaderProgram> valid = ReadValidProgram(path);
  if (!valid) return false;
  shc::ShaderProgram& program = *valid;
  shc::TransformDataSet inputs;
  inputs.Emplace<shc::TextureQueryUniformConfig>(query_binding ? *query_binding : DefaultQueryBinding(program));
  inputs.Emplace<shc::MergedSamplerBindings>();
  shc::TransformDataSet outputs;
  shc::TransformManager manager;
  shc::AddTransform<shc::OneDimensionalTexturePass>(manager);
  shc::AddTransform<shc::TextureQueryUniformPass>(manager);
  shc::AddTransform<shc::MergeTextureSamplersPass>(manager);
  shc::AddTransform<shc::StructPaddingPass>(manager);
  shc::TransformResult result = manager.Run(program, inputs, outputs);
  return TakeValidResult(result, program, "a preparation pass") && PrintWgsl(program);
}

// "310es", "450": major and minor digits, a 0, and "es" for the ES profile.
std::optional<shc::GlslVersion> ParseGlslVersion(std::string_view text) {
  shc::GlslVersion version;
  version.standard = 0;
  if (text.ends_with("es")) {
    version.standard = 1;
    text.remove_suffix(2);
  }
  if (text.size() != 3 || text[2] != '0' || text[0] < '1' || text[0] > '9' || text[1] < '0' || text[1] > '9') {
    return std::nullopt;
  }
  version.major = static_cast<uint32_t>(text[0] - '0');
  version.minor = static_cast<uint32_t>(text[1] - '0');
  return version;
}

// Generates GLSL for one entry point; false, with the diagnostics on standard error, when there
// is no text.
bool PrintGlsl(const std::string& path, const std::string& entry, const shc::GlslVersion& version, bool use_ir) {
  std::unique_ptr<shc::SourceFile> file = ReadSource(path, std::cerr);
  if (!file) return false;
  const shc::ShaderProgram program(ParseAndResolve(*file));
  shc::GlslPreparationInputs inputs;
  if (program.IsValid()) {
    for (const shc::AstFunction* function : program.Module().functions()) {
      const bool named = entry.empty() || shc::SymbolName(function->name()->symbol()) == entry;
      if (function->Stage() && named) {
        inputs.entry_point = shc::SymbolName(function->name()->symbol());
        break;
      }
    }
    if (inputs.entry_point.empty()) {
      std::cerr << path << ": error: " << (entry.empty() ? "no entry point" : "no entry point named '" + entry + "'")
                << "\n";
      return false;
    }
  }
  shc::GlslOptions options;
  options.use_ir = use_ir;
  options.version = version;
  options.texture_queries_from_uniform = true;
  if (program.IsValid()) options.texture_query_binding = DefaultQueryBinding(program);
  shc::GlslResult result;
  shc::GenerateGlsl(result, program, options, inputs);
  if (result.tag() != 1) {
    if (result.diagnostics()) std::cerr << shc::FormatDiagnostics(*result.diagnostics());
    return false;
  }
  std::cout << result.value()->glsl;
  return !g_internal_error;
}

// The GLSL of `program` through the intermediate representation for the entry point `entry`;
// false, with the diagnostics on standard error, when there is none.
bool PrintGlslThroughIr(const shc::ShaderProgram& program, const std::string& entry, const shc::GlslVersion& version) {
  shc::GlslOptions options;
  options.use_ir = true;
  options.version = version;
  shc::GlslResult result;
  shc::GenerateGlsl(result, program, options, shc::GlslPreparationInputs{entry});
  if (result.tag() != 1) {
    if (result.diagnostics()) std::cerr << shc::FormatDiagnostics(*result.diagnostics());
    return false;
  }
  std::cout << result.value()->glsl;
  return true;
}

std::vector<std::string> EntryPointNames(const shc::ShaderProgram& program) {
  std::vector<std::string> names;
  for (const shc::AstFunction* function : program.Module().functions()) {
    if (function->Stage()) names.push_back(shc::SymbolName(function->name()->symbol()));
  }
  return names;
}

// Lowers the entry points' interfaces in `style` and prints the result as WGSL, or with `glsl` the
// GLSL of the entry point that `entry` (a name of the file) became.
bool PrintLoweredIo(const std::string& path, shc::InterfaceStyle style, bool glsl, const std::string& entry,
                    const shc::GlslVersion& version) {
  std::optional<shc::ShaderProgram> valid = ReadValidProgram(path);
  if (!valid) return false;
  shc::ShaderProgram& program = *valid;
  const std::vector<std::string> source_entries = EntryPointNames(program);
  shc::TransformDataSet inputs;
  inputs.Emplace<shc::EntryPointIoConfig>(style);
  shc::TransformDataSet outputs;
  shc::TransformResult result = shc::EntryPointIoLowering().Apply(program, inputs, outputs);
  if (!TakeValidResult(result, program, "the entry-point IO lowering")) return false;
  if (!glsl) return PrintWgsl(program);
  // The lowering keeps the entry points in their order: the n-th one of the file is the n-th one
  // of the result, whatever its new name.
  size_t index = 0;
  if (!entry.empty()) {
    index = std::find(source_entries.begin(), source_entries.end(), entry) - source_entries.begin();
  }
  const std::vector<std::string> lowered_entries = EntryPointNames(program);
  if (index >= source_entries.size() || index >= lowered_entries.size()) {
    std::cerr << path << ": error: " << (entry.empty() ? "no entry point" : "no entry point named '" + entry + "'")
              << "\n";
    return false;
  }
  return PrintGlslThroughIr(program, lowered_entries[index], version) && !g_internal_error;
}

// Prints the module the conversion to the IR makes of the file; false, with the diagnostics, when
// there is none.
bool PrintIr(const std::string& path) {
  std::unique_ptr<shc::SourceFile> file = ReadSource(path, std::cerr);
  if (!file) return false;
  const shc::ShaderProgram program(ParseAndResolve(*file));
  const shc::StageResult<std::unique_ptr<shc::IrModule>> converted = shc::ConvertProgramToIr(program);
  if (converted.tag() != 1) {
    if (converted.diagnostics()) std::cerr << shc::FormatDiagnostics(*converted.diagnostics());
    return false;
  }
  std::cout << shc::IrModuleToText(**converted.value());
  return !g_internal_error;
}

// Prints the reader's resolved program of the SPIR-V module in the file as WGSL; false, with the
// reader's failure text or the resolver's diagnostics, when there is none.
bool ReadSpirv(const std::string& path, bool module_scope_only) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes_stream;
  if (in) bytes_stream << in.rdbuf();
  if (!in || in.bad()) {
    std::cerr << path << ": error: cannot read the file\n";
    return false;
  }
  const std::string bytes = bytes_stream.str();
  if (bytes.size() % 4 != 0) {
    std::cerr << path << ": error: the file is " << bytes.size() << " bytes long, not a whole number of words\n";
    return false;
  }
  std::vector<uint32_t> words(bytes.size() / 4);
  for (size_t i = 0; i < words.size(); ++i) {
    for (int b = 0; b < 4; ++b) words[i] |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[4 * i + b])) << (8 * b);
  }
  shc::SpirvReaderOptions options;
  options.module_scope_only = module_scope_only;
  const shc::SpirvReadResult result = shc::ReadSpirv(std::move(words), options);
  if (!result.error.empty()) {
    std::cerr << path << ": error: " << result.error << "\n";
    return false;
  }
  const shc::wgsl::WgslPrinterResult printed = shc::wgsl::GenerateWgsl(result.program->Module());
  std::cout << printed.wgsl;
  if (!printed.ok()) std::cerr << shc::FormatDiagnostics(printed.diagnostics);
  std::cerr << shc::FormatDiagnostics(result.program->Diagnostics());
  return result.ok() && printed.ok() && !g_internal_error;
}

// Writes the SPIR-V words of the file to `out`, or to standard output when it is empty; false, with
// the diagnostics, when there are none.
// Generates HLSL and prints the text, or the entry-point records; false, with the diagnostics on
// standard error, when there is no text.
bool PrintHlsl(const std::string& path, bool entry_points) {
  std::unique_ptr<shc::SourceFile> file = ReadSource(path, std::cerr);
  if (!file) return false;
  const shc::ShaderProgram program(ParseAndResolve(*file));
  shc::HlslResult result;
  shc::GenerateHlsl(result, program, shc::HlslOptions{});
  if (result.tag() != 1) {
    if (result.diagnostics()) std::cerr << shc::FormatDiagnostics(*result.diagnostics());
    return false;
  }
  if (!entry_points) {
    std::cout << result.value()->hlsl;
    return true;
  }
  for (const shc::HlslEntryPointRecord& record : result.value()->entry_points) {
    std::cout << record.name << ' ' << shc::PipelineStageName(record.stage) << '\n';
  }
  return true;
}

// Plane 1 and the parameters of each external texture take the next binding numbers of its group
// that no variable uses, in declaration order.
shc::ExternalTextureBindings NextFreeExternalTextureBindings(const shc::ShaderProgram& program) {
  const shc::SemanticTable& semantics = program.Semantics();
  std::map<uint32_t, std::set<uint32_t>> used;
  std::vector<shc::ResourceBinding> external;
  for (const shc::AstVariable* v : program.Module().global_variables()) {
    const auto* sv = semantics.GetAs<shc::SemanticGlobalVariable>(v);
    if (!sv || !sv->binding_point) continue;
    used[sv->binding_point->group].insert(sv->binding_point->binding);
    if (shc::IsInstanceOf<shc::ExternalTextureType>(sv->type)) external.push_back(*sv->binding_point);
  }
  shc::ExternalTextureBindings bindings;
  for (const shc::ResourceBinding& point : external) {
    std::set<uint32_t>& taken = used[point.group];
    auto next = [&] {
      uint32_t b = 0;
      while (taken.contains(b)) ++b;
      taken.insert(b);
      return shc::ResourceBinding{point.group, b};
    };
    const shc::ResourceBinding plane_1 = next();
    bindings.bindings[point] = {plane_1, next()};
  }
  return bindings;
}

bool WriteSpirv(const std::string& path, const std::string& out, bool from_ast) {
  std::unique_ptr<shc::SourceFile> file = ReadSource(path, std::cerr);
  if (!file) return false;
  const shc::ShaderProgram program(ParseAndResolve(*file));
  shc::SpirvIrOptions options;
  if (program.IsValid()) options.external_texture_bindings = NextFreeExternalTextureBindings(program);
  const shc::StageResult<std::vector<uint32_t>> result =
      from_ast ? shc::GenerateSpirvFromAst(program) : shc::GenerateSpirv(program, options);
  if (result.tag() != 1) {
    if (result.diagnostics()) std::cerr << shc::FormatDiagnostics(*result.diagnostics());
    return false;
  }
  const std::vector<uint32_t>& words = *result.value();
  std::string bytes;
  for (const uint32_t word : words) {
    for (int b = 0; b < 4; ++b) bytes += static_cast<char>((word >> (8 * b)) & 0xffu);
  }
  if (out.empty()) {
    std::cout << bytes;
    return true;
  }
  std::ofstream stream(out, std::ios::binary);
  stream << bytes;
  stream.close();
  if (!stream) {
    std::cerr << out << ": error: cannot write the file\n";
    return false;
  }
  return true;
}

// "GROUP,BINDING".
std::optional<shc::ResourceBinding> ParseBinding(std::string_view text) {
  const size_t comma = text.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  auto number = [](std::string_view digits) -> std::optional<uint32_t> {
    if (digits.empty() || digits.size() > 9) return std::nullopt;
    uint32_t value = 0;
    for (const char c : digits) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + static_cast<uint32_t>(c - '0');
    }
    return value;
  };
  const std::optional<uint32_t> group = number(text.substr(0, comma));
  const std::optional<uint32_t> binding = number(text.substr(comma + 1));
  if (!group || !binding) return std::nullopt;
  return shc::ResourceBinding{*group, *binding};
}

// Reads the --entry=NAME and --version=VERSION flags of the GLSL modes: none when `argument` is
// neither, else whether it was understood.
std::optional<bool> ReadGlslFlag(std::string_view argument, std::string& entry, shc::GlslVersion& version) {
  if (argument.starts_with("--entry=")) {
    entry = std::string(argument.substr(8));
    return true;
  }
  if (!argument.starts_with("--version=")) return std::nullopt;
  const std::optional<shc::GlslVersion> parsed = ParseGlslVersion(argument.substr(10));
  if (!parsed) std::cerr << "shader_tool: --version takes a version such as 310es or 450\n";
  version = parsed.value_or(version);
  return parsed.has_value();
}

// Reads "[--flags] FILE" after the mode: `flag` takes each argument that starts with "--" and
// answers whether it was understood; then `run` answers for the file. Exit status 2 for bad
// arguments, else 0 or 1 by `run`.
int RunFileMode(int argc, char** argv, const std::function<bool(std::string_view)>& flag,
                const std::function<bool(const std::string&)>& run) {
  std::string path;
  for (int i = 2; i < argc; ++i) {
    const std::string_view argument = argv[i];
    bool understood = false;
    if (argument.starts_with("--")) {
      understood = flag(argument);
    } else if (path.empty()) {
      path = argument;
      understood = true;
    }
    if (!understood) {
      std::cerr << kUsage;
      return 2;
    }
  }
  if (path.empty()) {
    std::cerr << kUsage;
    return 2;
  }
  const bool ok = run(path);
  std::cout.flush();
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  shc::SetInternalCompilerErrorReporter(&ReportInternalError);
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
  if (mode == "prepare") {
    std::optional<shc::ResourceBinding> binding;
    return RunFileMode(
        argc, argv,
        [&](std::string_view argument) {
          constexpr std::string_view kBindingFlag = "--texture-query-binding=";
          if (!argument.starts_with(kBindingFlag)) return false;
          binding = ParseBinding(argument.substr(kBindingFlag.size()));
          if (!binding) std::cerr << "shader_tool: --texture-query-binding takes GROUP,BINDING\n";
          return binding.has_value();
        },
        [&](const std::string& path) { return PrintPrepared(path, binding); });
  }
  if (mode == "glsl") {
    bool use_ir = false;
    std::string entry;
    shc::GlslVersion version;
    return RunFileMode(
        argc, argv,
        [&](std::string_view argument) {
          if (argument == "--ir") {
            use_ir = true;
            return true;
          }
          return ReadGlslFlag(argument, entry, version).value_or(false);
        },
        [&](const std::string& path) { return PrintGlsl(path, entry, version, use_ir); });
  }
  if (mode == "lower-io") {
    std::optional<shc::InterfaceStyle> style;
    bool glsl = false;
    std::string entry;
    shc::GlslVersion version;
    bool version_given = false;
    const int status = RunFileMode(
        argc, argv,
        [&](std::string_view argument) {
          if (argument.starts_with("--style=")) {
            const std::string_view value = argument.substr(8);
            if (value.size() != 1 || value[0] < '0' || value[0] > '3') {
              std::cerr << "shader_tool: --style takes 0, 1, 2 or 3\n";
              return false;
            }
            style = static_cast<shc::InterfaceStyle>(value[0] - '0');
          } else if (argument == "--glsl") {
            glsl = true;
          } else {
            version_given = version_given || argument.starts_with("--version=");
            return ReadGlslFlag(argument, entry, version).value_or(false);
          }
          return true;
        },
        [&](const std::string& path) {
          if (!style || (!glsl && (!entry.empty() || version_given))) {
            std::cerr << (style ? "shader_tool: --entry and --version go with --glsl\n"
                                : "shader_tool: lower-io needs --style=N\n")
                      << kUsage;
            usage_error = true;
            return false;
          }
          return PrintLoweredIo(path, *style, glsl, entry, version);
        });
    return usage_error ? 2 : status;
  }
  if (mode == "hlsl") {
    bool entry_points = false;
    return RunFileMode(
        argc, argv,
        [&](std::string_view argument) {
          entry_points = entry_points || argument == "--entry-points";
          return argument == "--entry-points";
        },
        [&](const std::string& path) { return PrintHlsl(path, entry_points); });
  }
  if (mode == "spirv") {
    std::string out;
    bool from_ast = false;
    return RunFileMode(
        argc, argv,
        [&](std::string_view argument) {
          if (argument == "--ast") {
            from_ast = true;
            return true;
          }
          if (!argument.starts_with("--out=") || argument.size() == 6) return false;
          out = std::string(argument.substr(6));
          return true;
        },
        [&](const std::string& path) { return WriteSpirv(path, out, from_ast); });
  }
  if (mode == "read-spirv") {
    bool module_scope = false;
    return RunFileMode(
        argc, argv,
        [&](std::string_view argument) {
          module_scope = module_scope || argument == "--module-scope";
          return argument == "--module-scope";
        },
        [&](const std::string& path) { return ReadSpirv(path, module_scope); });
  }
  // The modes that take one file; each answers whether it succeeded.
  bool (*const single_file)(const std::string&) =
      mode == "layout" ? &PrintLayout : mode == "reflect" ? &PrintReflection : mode == "ir" ? &PrintIr
                                                                                               : nullptr;
  if (single_file) {
    if (argc != 3) {
      std::cerr << kUsage;
      return 2;
    }
    const bool ok = single_file(argv[2]);
    std::cout.flush();
    return ok ? 0 : 1;
  }
  std::cerr << "shader_tool: unknown mode '" << mode << "'\n" << kUsage;
  return 2;
}
