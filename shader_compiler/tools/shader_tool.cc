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
#include "shader_compiler/reflection/reflector.h"
#include "shader_compiler/resolver/resolver.h"
#include "shader_compiler/sem/semantic_table.h"
#include "shader_compiler/wgsl/lexer.h"
#include "shader_compiler/wgsl/parser.h"

namespace {

constexpr std::string_view kUsage =
    "usage: shader_tool check FILE...\n"
    "       shader_tool layout FILE\n"
    "       shader_tool reflect FILE\n"
    "  check   parse, resolve and validate each WGSL file and print its diagnostics\n"
    "  layout  print the memory layout of the file's structures as JSON\n"
    "  reflect print the file's entry points, their interface and bindings as JSON\n";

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
  std::unique_ptr<shc::SourceFile> file = ReadSource(path, std::cout);
  if (!file) return false;
  shc::ProgramBuilder builder = ParseAndResolve(*file);
  std::cout << shc::FormatDiagnostics(builder.Diagnostics());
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
           JsonString(shc::PipelineStageName(info.stage)) + ",\"workgroup_size\":";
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
  // The modes that take one file; each answers whether it succeeded.
  bool (*const single_file)(const std::string&) =
      mode == "layout" ? &PrintLayout : mode == "reflect" ? &PrintReflection : nullptr;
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
