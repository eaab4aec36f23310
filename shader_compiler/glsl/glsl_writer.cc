/*
 * Turns a prepared program into GLSL text, walking the module's declarations in order and
 * appending lines to the buffer `current_` points at. Expressions come back as strings, but
 * rendering one may first append statements to that same buffer, so callers render an expression
 * before they write the line that uses it. Generated helper functions gather in a second buffer,
 * and flags set during the walk record which extensions and precision lines are needed. Once the
 * walk is done, these are inserted under the version line, ahead of the code that relies on them.
 * Unsupported input is reported through the diagnostics while writing goes on.
 */
#include "shader_compiler/glsl/glsl_writer.h"

#include <cmath>
#include <numbers>

#include "shader_compiler/const_eval/constant.h"
#include "shader_compiler/const_eval/evaluator.h"
#include "shader_compiler/core/internal_error.h"
#include "shader_compiler/core/type_manager.h"
#include "shader_compiler/glsl_prepare/float_literal.h"
#include "shader_compiler/glsl_prepare/glsl_names.h"
#include "shader_compiler/glsl_prepare/pass_support.h"
#include "shader_compiler/reflection/reflector.h"
#include "shader_compiler/sem/queries.h"

namespace shc {

namespace {

// Reported in two places: for an override declaration that is still in the module, and for a
// compute entry point with a workgroup dimension whose value is not known.
constexpr std::string_view kOverrideMessage =
    "pipeline-overridable expressions must be replaced by constants before GLSL generation";

// Extensions the writer accepts.
constexpr Extension kAllowedExtensions[] = {Extension::kDualSourceBlending, Extension::kPushConstant, Extension::kF16};

// Semantic types of variables and memory expressions are references, and the class checks in this
// writer test for the store type, so types pass through here before they are examined.
const ShaderType* Unref(const ShaderType* type) { return TypeManager::UnwrapReference(type); }

// Lets one check serve scalars and vectors alike: for a vector it gives the component type, and
// for anything else the type itself.
const ShaderType* ElementOf(const ShaderType* type) {
  if (const auto* vector = CastTo<VectorType>(type)) return vector->element();
  return type;
}

// A scalar counts as width 1, and so does any other type that is not a vector, so the result is a
// component count just for scalars and vectors.
uint32_t WidthOf(const ShaderType* type) {
  if (const auto* vector = CastTo<VectorType>(type)) return vector->width();
  return 1;
}

bool IsUnsigned(const ShaderType* type) { return IsExactClass<U32Type>(ElementOf(type)); }
bool IsF16(const ShaderType* type) { return IsExactClass<F16Type>(ElementOf(type)); }

std::string I32Literal(int32_t value) {
  // The most negative value has no literal of its own.
  if (value == INT32_MIN) return "(-2147483647 - 1)";
  return std::to_string(value);
}

// Gives the format name for a storage texture's layout qualifier. A format outside this list is an
// internal error and yields an empty string, so such formats have to be replaced before the writer
// runs.
std::string ImageFormat(TexelFormat format) {
  switch (format) {
    case TexelFormat::kRgba8Unorm: return "rgba8";
    case TexelFormat::kRgba8Snorm: return "rgba8_snorm";
    case TexelFormat::kRgba8Uint: return "rgba8ui";
    case TexelFormat::kRgba8Sint: return "rgba8i";
    case TexelFormat::kRgba16Uint: return "rgba16ui";
    case TexelFormat::kRgba16Sint: return "rgba16i";
    case TexelFormat::kRgba16Float: return "rgba16f";
    case TexelFormat::kR32Uint: return "r32ui";
    case TexelFormat::kR32Sint: return "r32i";
    case TexelFormat::kR32Float: return "r32f";
    case TexelFormat::kRg32Uint: return "rg32ui";
    case TexelFormat::kRg32Sint: return "rg32i";
    case TexelFormat::kRg32Float: return "rg32f";
    case TexelFormat::kRgba32Uint: return "rgba32ui";
    case TexelFormat::kRgba32Sint: return "rgba32i";
    case TexelFormat::kRgba32Float: return "rgba32f";
    default: break;
  }
  SHC_ICE() << "the texel format " << TexelFormatName(format) << " has no GLSL image format";
  return "";
}

// These are the formats Type accepts for read-write storage textures.
bool IsSingleChannel32(TexelFormat format) {
  return format == TexelFormat::kR32Float || format == TexelFormat::kR32Sint || format == TexelFormat::kR32Uint;
}

// Looks at the last top-level statement alone. A body that returns inside a nested block or in
// both arms of an if counts as not ending in a return, and EmitEntryPoint then adds one.
bool EndsInReturn(const AstBlockStatement* body) {
  return body && !body->statements().empty() && IsExactClass<AstReturnStatement>(body->statements().back());
}

std::string Join(const std::vector<std::string>& parts) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? ", " : "") + parts[i];
  return out;
}

}  // namespace

// Only stores references and the version. The program must outlive the writer, since the semantic
// information is looked up in it throughout the walk.
GlslWriter::GlslWriter(const ShaderProgram& program, const GlslVersion& version)
    : program_(program), semantics_(program.Semantics()), version_(version) {}

// Errors carry an empty source position. Recording one does not stop the walk: callers substitute
// some text and go on, so that one run can report several problems, and Generate turns the error
// count into its result.
void GlslWriter::Error(const std::string& message) {
  diagnostics_.AddError(DiagnosticSystem::kTransform, message, Source{});
}

// Tries the base itself, then base_1, base_2 and so on, until a name is free of the program's own
// symbols, of names handed out earlier and of GLSL's reserved words. Checking the program's
// symbols matters even for ones not written yet, because Name later emits most of them unchanged.
// With "hule_tmp" already handed out, the next request gives "hule_tmp_1".
std::string GlslWriter::FreshName(const std::string& base) {
  std::string name = base;
  for (uint32_t n = 1; program_.Symbols().IsInUse(name) || used_names_.count(name) || IsReservedGlslWord(name); ++n) {
    name = base + "_" + std::to_string(n);
  }
  used_names_.insert(name);
  return name;
}

// The first answer for a symbol is stored and given again from then on, so a declaration and its
// uses agree. For the same reason the entry-point set must be filled before the first name is
// asked for, or an entry point could be cached under its own name instead of "main".
std::string GlslWriter::Name(Symbol symbol) {
  const auto found = names_.find(symbol.id);
  if (found != names_.end()) return found->second;
  std::string text(SymbolName(symbol));
  // GLSL reserves its keywords and builtin names, names with two underscores in a row and
  // (outside its own built-in variables) the gl_ prefix.
  // "main" is the entry point's alone.
  const bool entry = entry_point_names_.count(symbol.id) != 0;
  if (entry) return names_.emplace(symbol.id, "main").first->second;
  // Runs of underscores shrink to one and leading ones go, and the rest is made unique. For
  // example "a__b" becomes "a_b", or "a_b_1" if the program already uses "a_b". Names that need no
  // change are not added to `used_names_`, since FreshName checks the program's symbol table as
  // well.
  if (IsReservedGlslWord(text) || text.find("__") != std::string::npos) {
    std::string base;
    for (char c : text) {
      if (c == '_' && !base.empty() && base.back() == '_') continue;
      base += c;
    }
    while (!base.empty() && base.front() == '_') base.erase(0, 1);
    // A base left empty or ending in an underscore gets a letter, because FreshName may append
    // "_1" and "a_" would then turn into "a__1", which again holds two underscores in a row. A
    // name made of underscores alone becomes "v".
    if (base.empty() || base.back() == '_') base += "v";
    text = FreshName(base);
  }
  names_.emplace(symbol.id, text);
  return text;
}

// Writes to whichever buffer is current. While a loop header or a condition is being rendered that
// is a temporary buffer, so the line may end up somewhere else in the text than the calls around
// it suggest.
void GlslWriter::Line(std::string text) { AppendTextLine(*current_, std::move(text)); }

// --- Driver ---

bool GlslWriter::Generate() {
  // Runs before any text is produced, so a program with an extension outside the allowed list
  // leaves the main buffer untouched.
  if (!CheckSupportedExtensions("GLSL", program_, diagnostics_, kAllowedExtensions)) return false;
  StringStream version;
  // The digits are written side by side, so major 3 and minor 1 give "#version 310", followed by "
  // es" for the ES profile. GLSL wants this line ahead of everything else.
  version << "#version " << version_.major << version_.minor << "0";
  if (IsEs()) version << " es";
  Line(version.str());
  // Remembers the place just below the version line. What belongs there depends on flags and
  // helpers that the walk has yet to collect, so it is inserted at this index afterwards.
  const uint64_t insertion = main_.lines.size();
  Line("");
  // Entry points are collected in a pass of their own, ahead of the declarations, because Name
  // consults this set and caches what it decides.
  for (const AstFunction* function : program_.Module().functions()) {
    if (function->Stage()) entry_point_names_.insert(function->name()->symbol().id);
  }
  const SemanticModule* module = program_.Semantic();
  if (!module) {
    SHC_ICE() << "the program has no semantic module";
    return false;
  }
  for (const AstNode* declaration : module->declarations) {
    if (!declaration) {
      SHC_ICE() << "a null module-scope declaration";
      continue;
    }
    // These declarations have no effect on the generated code: aliases are already resolved in the
    // semantic types, and assertions and diagnostic directives matter to the compiler alone.
    if (IsInstanceOfAny<AstAlias, AstConstAssert, AstDiagnosticDirective>(declaration)) continue;
    if (const auto* variable = CastTo<AstVariable>(declaration)) {
      EmitGlobalVariable(variable);
    } else if (const auto* s = CastTo<AstStruct>(declaration)) {
      const auto* ss = semantics_.GetAs<SemanticStruct>(s);
      if (!ss) continue;
      // Structures that serve as buffer blocks are not declared as plain structs, because
      // EmitBufferVariable writes their members inside the interface block. A trailing
      // runtime-sized array marks a structure as a block even without the attribute, since GLSL
      // accepts an unsized array member just as the last member of a shader storage block.
      bool block = false;
      for (const AstAttribute* attribute : s->attributes()) block = block || IsExactClass<AstBufferBlockAttribute>(attribute);
      const auto& members = ss->type->members();
      if (!members.empty()) {
        const auto* last = CastTo<ArrayType>(members.back()->type());
        block = block || (last && IsExactClass<RuntimeArrayCount>(last->count()));
      }
      if (!block) EmitStructType(*current_, ss->type);
    } else if (const auto* function = CastTo<AstFunction>(declaration)) {
      if (function->Stage()) {
        EmitEntryPoint(function);
      } else {
        EmitFunction(function);
      }
    } else if (const auto* enable = CastTo<AstEnable>(declaration)) {
      // Enables produce no text here. They set flags that become #extension lines after the walk.
      needs_f16_extension_ = needs_f16_extension_ || enable->HasExtension(Extension::kF16);
      needs_dual_source_blending_ = needs_dual_source_blending_ || enable->HasExtension(Extension::kDualSourceBlending);
    } else {
      SHC_ICE() << "unhandled module-scope declaration " << declaration->ClassName();
    }
  }
  // The order below follows GLSL's rules: #extension lines have to precede any non-preprocessor
  // token, and the default precisions must be set before the helpers, which may declare floats and
  // integers without a qualifier.
  TextBuffer extensions;
  if (IsEs() && needs_sample_variables_) AppendTextLine(extensions, "#extension GL_OES_sample_variables : require");
  if (IsEs() && needs_sample_interpolation_) {
    AppendTextLine(extensions, "#extension GL_OES_shader_multisample_interpolation : require");
  }
  if (needs_f16_extension_) AppendTextLine(extensions, "#extension GL_AMD_gpu_shader_half_float : require");
  if (needs_dual_source_blending_) AppendTextLine(extensions, "#extension GL_EXT_blend_func_extended : require");
  if (needs_cube_array_extension_) AppendTextLine(extensions, "#extension GL_EXT_texture_cube_map_array : require");
  uint64_t at = insertion;
  const uint32_t indent = main_.current_indent;
  // Inserting shifts the lines behind it, so `at` moves on by the number of lines added and the
  // next insertion lands below this one. Leaving out an increment would reverse the order of the
  // parts.
  InsertTextBuffer(main_, extensions, at, indent);
  at += extensions.lines.size();
  if (IsEs() && needs_default_precision_) {
    InsertTextLine(main_, "precision highp float;", at, indent);
    ++at;
    // Fragment shaders default to mediump int, which may be 16 bits; WGSL's integers are 32.
    InsertTextLine(main_, "precision highp int;", at, indent);
    ++at;
  }
  // Helpers go ahead of the module's declarations because GLSL needs a function or structure
  // declared before its use, and a helper may be called from any function in the module.
  if (!helpers_.lines.empty()) {
    InsertTextLine(main_, "", at, indent);
    ++at;
    InsertTextBuffer(main_, helpers_, at, indent);
  }
  return diagnostics_.error_count() == 0;
}

// Meaningful once Generate has returned, because the extension, precision and helper lines are
// missing from the main buffer until then.
std::string GlslWriter::Text() const { return TextBufferToString(main_); }

// --- Module scope ---

void GlslWriter::EmitGlobalVariable(const AstVariable* variable) {
  // Uses of a module-scope const are replaced by its value in Expr, so the declaration itself
  // needs no GLSL counterpart.
  if (IsExactClass<AstConst>(variable)) return;
  if (IsExactClass<AstOverride>(variable)) {
    Error(std::string(kOverrideMessage));
    return;
  }
  const auto* sv = semantics_.GetAs<SemanticGlobalVariable>(variable);
  if (!sv) {
    SHC_ICE() << "a module-scope variable without semantic information";
    return;
  }
  const ShaderType* type = Unref(sv->type);
  if (IsExactClass<AstLet>(variable)) {
    Line("const " + TypeAndName(type, AddressSpace::kUndefined, Access::kUndefined, Name(variable->name()->symbol())) +
         " = " + Expr(variable->initializer()) + ";");
    return;
  }
  if (!IsExactClass<AstVar>(variable)) {
    SHC_ICE() << "unhandled module-scope variable " << variable->ClassName();
    return;
  }
  const std::string name = Name(variable->name()->symbol());
  switch (sv->address_space) {
    case AddressSpace::kUniform: EmitBufferVariable(sv, true); return;
    case AddressSpace::kStorage: EmitBufferVariable(sv, false); return;
    case AddressSpace::kHandle: EmitHandleVariable(sv); return;
    case AddressSpace::kPrivate: {
      // GLSL leaves a global without an initializer undefined, while WGSL starts private variables
      // at zero, so the zero value is spelled out when the program gives none.
      const std::string init = variable->initializer() ? Expr(variable->initializer()) : ZeroValue(type);
      Line(TypeAndName(type, sv->address_space, sv->access, name) + " = " + init + ";");
      return;
    }
    case AddressSpace::kWorkgroup: {
      // No zero value is written here, unlike for private variables: GLSL does not allow `shared`
      // variables to have initializers.
      std::string line = "shared " + TypeAndName(type, sv->address_space, sv->access, name);
      if (variable->initializer()) line += " = " + Expr(variable->initializer());
      Line(line + ";");
      return;
    }
    case AddressSpace::kIn:
    case AddressSpace::kOut: EmitIoVariable(sv); return;
    case AddressSpace::kPushConstant:
      Error("GLSL writer: the address space '" + std::string(AddressSpaceName(sv->address_space)) +
            "' is not handled");
      return;
    default:
      SHC_ICE() << "GLSL writer: the address space '" << AddressSpaceName(sv->address_space) << "' is not handled";
      return;
  }
}

// Writes the variable as an interface block whose instance carries the variable's name, so that a
// member access in an expression prints as `instance.member`. Just the binding number reaches the
// text, not the group, so bindings from different groups have to be made distinct before the
// writer runs.
void GlslWriter::EmitBufferVariable(const SemanticGlobalVariable* variable, bool uniform) {
  const auto* structure = CastTo<StructType>(Unref(variable->type));
  if (!structure) {
    SHC_ICE() << "a buffer whose store type is not a structure";
    return;
  }
  if (uniform) {
    // std140 puts matrix columns 16 bytes apart; WGSL's two-row columns are 8 bytes apart.
    std::vector<const ShaderType*> pending{structure};
    while (!pending.empty()) {
      const ShaderType* t = pending.back();
      pending.pop_back();
      if (const auto* s = CastTo<StructType>(t)) {
        for (const StructTypeMember* m : s->members()) pending.push_back(m->type());
      } else if (const auto* a = CastTo<ArrayType>(t)) {
        pending.push_back(a->element());
      } else if (const auto* m = CastTo<MatrixType>(t); m && m->rows() == 2) {
        Error("GLSL writer: a matrix with two rows in a uniform buffer (" + m->TypeDisplayName() +
              ") needs the uniform matrix pass, which is not written yet");
        return;
      }
    }
  }
  // The block name must be unique even when two variables share one structure type: for a
  // structure S the first uniform gets "S_ubo" and the second "S_ubo_1". Expressions do not
  // mention it, since they go through the instance name.
  const std::string block = FreshName(StructName(structure) + (uniform ? "_ubo" : "_ssbo"));
  const uint32_t binding = variable->binding_point ? variable->binding_point->binding : 0;
  std::string line = "layout(binding = " + std::to_string(binding);
  line += uniform ? ", std140) uniform " : ", std430) buffer ";
  Line(line + block + " {");
  EmitStructMembers(*current_, structure);
  Line("} " + Name(variable->declaration->name()->symbol()) + ";");
  Line("");
}

// A sampler leaves just a blank line, because GLSL combines it with its texture into one sampler
// object, which the texture variable declares. Storage textures need their format in the layout
// qualifier. No binding qualifier is written for either kind of texture.
void GlslWriter::EmitHandleVariable(const SemanticGlobalVariable* variable) {
  const ShaderType* type = Unref(variable->type);
  if (IsInstanceOf<SamplerType>(type)) {
    Line("");
    return;
  }
  std::string line;
  if (const auto* storage = CastTo<StorageTextureType>(type)) {
    line = "layout(" + ImageFormat(storage->texel_format()) + ") ";
  }
  line += TypeAndName(type, AddressSpace::kHandle, variable->access, Name(variable->declaration->name()->symbol()));
  Line(line + ";");
}

// Writes stage inputs and outputs. Builtins leave early, because GLSL predeclares its gl_
// variables. Others get layout, interpolation qualifiers and then the type with its in or out: a
// flat u32 input at location 1 becomes `layout(location = 1) flat in uint name;`.
void GlslWriter::EmitIoVariable(const SemanticGlobalVariable* variable) {
  const AstVariable* declaration = variable->declaration;
  std::string qualifiers;
  for (const AstAttribute* attribute : declaration->attributes()) {
    if (const auto* builtin = CastTo<AstBuiltinAttribute>(attribute)) {
      const auto* value = semantics_.GetAs<SemanticBuiltinValueExpression>(builtin->expression());
      if (value && (value->Value() == BuiltinValue::kSampleIndex || value->Value() == BuiltinValue::kSampleMask)) {
        // On ES this flag leads to the sample-variables extension line after the walk. It has to
        // be set here, since no declaration for the builtin is written that would show the need
        // later.
        needs_sample_variables_ = true;
      }
      // A predeclared output can still be redeclared as invariant, which is the one line a builtin
      // may produce. The qualifier is written for outputs alone.
      for (const AstAttribute* other : declaration->attributes()) {
        if (IsExactClass<AstInvariantAttribute>(other) && variable->address_space == AddressSpace::kOut) Line("invariant " + Name(declaration->name()->symbol()) + ";");
      }
      return;
    }
  }
  std::string layout;
  for (const AstAttribute* attribute : declaration->attributes()) {
    if (IsExactClass<AstLocationAttribute>(attribute) && variable->location) {
      layout += (layout.empty() ? "layout(" : ", ") + std::string("location = ") + std::to_string(*variable->location);
    } else if (IsExactClass<AstIndexAttribute>(attribute) && variable->index) {
      layout += ", index = " + std::to_string(*variable->index);
    } else if (const auto* interpolate = CastTo<AstInterpolateAttribute>(attribute)) {
      const auto* type = semantics_.GetAs<SemanticInterpolationTypeExpression>(interpolate->type());
      const auto* sampling = interpolate->sampling()
                                 ? semantics_.GetAs<SemanticInterpolationSamplingExpression>(interpolate->sampling())
                                 : nullptr;
      if (type && type->Value() == InterpolationType::kFlat) qualifiers += "flat ";
      if (type && type->Value() == InterpolationType::kLinear) {
        // `noperspective` is a desktop GLSL qualifier, so linear interpolation is an error on ES
        // instead of being silently replaced by perspective interpolation.
        if (IsEs()) {
          Error("GLSL writer: linear interpolation has no OpenGL ES form");
        } else {
          qualifiers += "noperspective ";
        }
      }
      if (sampling && sampling->Value() == InterpolationSampling::kCentroid) qualifiers += "centroid ";
      if (sampling && sampling->Value() == InterpolationSampling::kSample) {
        qualifiers += "sample ";
        needs_sample_interpolation_ = true;
      }
    }
  }
  // The qualifier list was opened by the location branch and is closed once all attributes are
  // seen. Without any layout entry the string stays empty and nothing is written.
  if (!layout.empty()) layout += ") ";
  std::string line = layout + qualifiers +
                     TypeAndName(Unref(variable->type), variable->address_space, variable->access,
                                 Name(declaration->name()->symbol()));
  if (declaration->initializer()) line += " = " + Expr(declaration->initializer());
  Line(line + ";");
}

// Names are cached by type object. Structures whose name starts with two underscores, as the
// compiler's own result types do, lose these two characters and get a fresh name, because GLSL
// reserves such identifiers. Other structures share the symbol's name from Name.
std::string GlslWriter::StructName(const StructType* structure) {
  const auto found = struct_names_.find(structure);
  if (found != struct_names_.end()) return found->second;
  std::string name(SymbolName(structure->name()));
  if (name.rfind("__", 0) == 0) {
    name = FreshName(name.substr(2));
  } else {
    name = Name(structure->name());
  }
  struct_names_.emplace(structure, name);
  return name;
}

// Writes a structure at most once over both the main and the helper buffer, so callers can ask for
// it whenever a type might still be undeclared. Marking it before the members are visited is what
// makes the repeat call a no-op.
void GlslWriter::EmitStructType(TextBuffer& target, const StructType* structure) {
  if (!emitted_structs_.insert(structure).second) return;
  // A member's structure comes first (a constant's structure may be declared from an expression).
  for (const StructTypeMember* member : structure->members()) {
    const ShaderType* t = member->type();
    while (const auto* array = CastTo<ArrayType>(t)) t = array->element();
    if (const auto* inner = CastTo<StructType>(t); inner && !emitted_structs_.count(inner)) EmitStructType(target, inner);
  }
  AppendTextLine(target, "struct " + StructName(structure) + " {");
  EmitStructMembers(target, structure);
  AppendTextLine(target, "};");
  AppendTextLine(target, "");
}

// Shared by plain structs and interface blocks. Member names go through Name, as they do in Expr
// and BuiltinHelper, so a member renamed for clashing with a GLSL word is renamed in its uses too.
void GlslWriter::EmitStructMembers(TextBuffer& target, const StructType* structure) {
  target.IncreaseIndent();
  for (const StructTypeMember* member : structure->members()) {
    AppendTextLine(target, TypeAndName(member->type(), AddressSpace::kUndefined, Access::kUndefined,
                                       Name(member->name())) + ";");
  }
  target.DecreaseIndent();
}

// --- Functions ---

void GlslWriter::EmitFunction(const AstFunction* function) {
  for (const AstAttribute* attribute : function->attributes()) {
    if (IsInstanceOf<AstInternalAttribute>(attribute)) return;
  }
  const auto* sf = semantics_.GetAs<SemanticFunction>(function);
  if (!sf) {
    SHC_ICE() << "a function without semantic information";
    return;
  }
  std::vector<std::string> parameters;
  for (const SemanticParameter* parameter : sf->parameters) {
    const ShaderType* type = parameter->type;
    std::string prefix;
    if (const auto* pointer = CastTo<PointerType>(type)) {
      prefix = "inout ";
      type = pointer->store_type();
    }
    parameters.push_back(prefix + TypeAndName(type, AddressSpace::kUndefined, Access::kUndefined,
                                              Name(parameter->declaration->name()->symbol())));
  }
  Line(Type(sf->return_type) + " " + Name(function->name()->symbol()) + "(" + Join(parameters) + ") {");
  EmitStatementsWithIndent(function->body()->statements());
  Line("}");
  Line("");
}

// Prints the stage's layout and the function as main. Entry points are expected to have no
// parameters other than structures, as stage inputs and outputs travel through module-scope
// variables.
void GlslWriter::EmitEntryPoint(const AstFunction* function) {
  const auto* sf = semantics_.GetAs<SemanticFunction>(function);
  if (!sf) {
    SHC_ICE() << "an entry point without semantic information";
    return;
  }
  const PipelineStage stage = *function->Stage();
  // GLSL ES gives fragment shaders no default float precision, so a float declared without a
  // qualifier would be an error there. The other stages already default to highp.
  if (stage == PipelineStage::kFragment) needs_default_precision_ = true;
  if (stage == PipelineStage::kCompute) {
    std::string line = "layout(";
    static constexpr const char* kAxes[] = {"x", "y", "z"};
    for (size_t i = 0; i < 3; ++i) {
      // GLSL needs literal sizes in this line. For a workgroup of 8 by 4 by 1 the result is
      // `layout(local_size_x = 8, local_size_y = 4, local_size_z = 1) in;`.
      if (!sf->workgroup_size[i].known) {
        Error(std::string(kOverrideMessage));
        Line(line);
        return;
      }
      line += std::string(i ? ", " : "") + "local_size_" + kAxes[i] + " = " + std::to_string(sf->workgroup_size[i].value);
    }
    Line(line + ") in;");
  }
  std::vector<std::string> parameters;
  for (const SemanticParameter* parameter : sf->parameters) {
    if (!IsInstanceOf<StructType>(parameter->type)) SHC_ICE() << "an entry-point parameter that is not a structure";
    parameters.push_back(TypeAndName(parameter->type, parameter->address_space, parameter->access,
                                     Name(parameter->declaration->name()->symbol())));
  }
  Line(TypeAndName(sf->return_type, AddressSpace::kUndefined, Access::kUndefined, Name(function->name()->symbol())) +
       "(" + Join(parameters) + ") {");
  current_->IncreaseIndent();
  // WGSL draws points one pixel wide, while in GLSL the size is undefined unless the shader writes
  // it. Doing so first covers every later return.
  if (stage == PipelineStage::kVertex) Line("gl_PointSize = 1.0;");
  for (const AstStatement* statement : function->body()->statements()) EmitStatement(statement);
  if (!EndsInReturn(function->body())) Line("return;");
  current_->DecreaseIndent();
  Line("}");
}

// --- Types and values ---

std::string GlslWriter::Type(const ShaderType* type, AddressSpace space, Access access, const std::string& name,
                             bool* name_printed) {
  // Spells a type, with the qualifier of its address space in front. Arrays take their dimensions
  // behind the variable's name in GLSL, so when a name is passed they print it themselves and
  // report that through `name_printed`. For other types the name is left to TypeAndName.
  if (name_printed) *name_printed = false;
  std::string out;
  switch (space) {
    case AddressSpace::kIn: out = "in "; break;
    case AddressSpace::kOut: out = "out "; break;
    case AddressSpace::kUniform:
    case AddressSpace::kHandle: out = "uniform "; break;
    default: break;
  }
  if (!type || IsExactClass<VoidType>(type)) return out + "void";
  type = Unref(type);
  if (IsExactClass<BoolType>(type)) return out + "bool";
  if (IsExactClass<I32Type>(type)) return out + "int";
  if (IsExactClass<U32Type>(type)) return out + "uint";
  if (IsExactClass<F32Type>(type)) return out + "float";
  if (IsExactClass<F16Type>(type)) return out + "float16_t";
  if (const auto* vector = CastTo<VectorType>(type)) {
    const ShaderType* e = vector->element();
    std::string prefix = IsExactClass<F16Type>(e) ? "f16" : IsExactClass<I32Type>(e) ? "i"
                         : IsExactClass<U32Type>(e) ? "u" : IsExactClass<BoolType>(e) ? "b" : "";
    return out + prefix + "vec" + std::to_string(vector->width());
  }
  // GLSL names matrices columns by rows, like WGSL, and has a short form for square ones: three
  // columns of three rows give "mat3", four columns of three rows give "mat4x3".
  if (const auto* matrix = CastTo<MatrixType>(type)) {
    if (!IsExactClass<F32Type>(matrix->element()) && !IsExactClass<F16Type>(matrix->element())) {
      SHC_ICE() << "a matrix of " << matrix->element()->TypeDisplayName();
    }
    out += IsExactClass<F16Type>(matrix->element()) ? "f16mat" : "mat";
    out += std::to_string(matrix->columns());
    if (matrix->rows() != matrix->columns()) out += "x" + std::to_string(matrix->rows());
    return out;
  }
  if (const auto* structure = CastTo<StructType>(type)) return out + StructName(structure);
  // GLSL has no atomic type: the variable is a plain int or uint, and atomicity comes from the
  // functions that Atomic prints.
  if (const auto* atomic = CastTo<AtomicType>(type)) return out + Type(atomic->stored_type());
  if (const auto* array = CastTo<ArrayType>(type)) {
    std::string dimensions;
    const ShaderType* element = array;
    // Dimensions are collected from the outermost array inwards, which is the order in which GLSL
    // indexes them. An array of 4 arrays of 3 floats named `a` becomes `float a[4][3]`, and
    // without a name `float[4][3]`, the form a constructor call uses.
    while (const auto* a = CastTo<ArrayType>(element)) {
      if (IsExactClass<RuntimeArrayCount>(a->count())) {
        dimensions += "[]";
      } else if (const auto* count = CastTo<ConstantArrayCount>(a->count())) {
        dimensions += "[" + std::to_string(count->value()) + "]";
      } else {
        Error("array counts made from overrides must be replaced by constants before GLSL generation");
        return out;
      }
      element = a->element();
    }
    out += Type(element);
    if (!name.empty()) {
      out += " " + name;
      if (name_printed) *name_printed = true;
    }
    return out + dimensions;
  }
  if (IsInstanceOf<SamplerType>(type)) return out;
  if (const auto* texture = CastTo<TextureType>(type)) {
    if (IsExactClass<ExternalTextureType>(texture)) {
      Error("GLSL writer: external textures need a pass that is not written yet");
      return out;
    }
    // GLSL ES has no default precision for many sampler and image types, so each texture type
    // states its own.
    out += "highp ";
    const ShaderType* sampled = nullptr;
    if (const auto* storage = CastTo<StorageTextureType>(texture)) {
      switch (storage->access()) {
        case Access::kRead: out += "readonly "; break;
        case Access::kWrite: out += "writeonly "; break;
        case Access::kReadWrite:
          // GLSL ES loads and stores one image only in the single-channel 32-bit formats.
          if (!IsSingleChannel32(storage->texel_format())) {
            Error("GLSL writer: a read-write storage texture of format '" +
                  std::string(TexelFormatName(storage->texel_format())) +
                  "' has no GLSL form (only r32float, r32sint and r32uint can be read and written)");
          }
          break;
        default: SHC_ICE() << "a storage texture access " << static_cast<int>(storage->access()); break;
      }
      // Integer formats need the matching iimage or uimage type, as GLSL ties the image type to
      // the class of its format. Float and normalized formats use the plain `image`.
      const TexelFormat f = storage->texel_format();
      const bool sint = f == TexelFormat::kR32Sint || f == TexelFormat::kRg32Sint || f == TexelFormat::kRgba16Sint ||
                        f == TexelFormat::kRgba32Sint || f == TexelFormat::kRgba8Sint;
      const bool uint = f == TexelFormat::kR32Uint || f == TexelFormat::kRg32Uint || f == TexelFormat::kRgba16Uint ||
                        f == TexelFormat::kRgba32Uint || f == TexelFormat::kRgba8Uint;
      out += sint ? "i" : uint ? "u" : "";
      out += "image";
    } else {
      if (const auto* s = CastTo<SampledTextureType>(texture)) sampled = s->sampled_type();
      if (const auto* m = CastTo<MultisampledTextureType>(texture)) sampled = m->sampled_type();
      if (sampled && IsExactClass<I32Type>(sampled)) out += "i";
      if (sampled && IsExactClass<U32Type>(sampled)) out += "u";
      out += "sampler";
    }
    // Multisampled textures take their own dimension suffix. Depth textures that are not
    // multisampled become shadow samplers, which the Texture method has to allow for when it
    // builds lookups.
    const bool ms = IsInstanceOfAny<MultisampledTextureType, DepthMultisampledTextureType>(texture);
    switch (texture->dimension()) {
      case TextureDimension::k1d: out += "1D"; break;
      case TextureDimension::k2d: out += ms ? "2DMS" : "2D"; break;
      case TextureDimension::k2dArray: out += ms ? "2DMSArray" : "2DArray"; break;
      case TextureDimension::k3d: out += "3D"; break;
      case TextureDimension::kCube: out += "Cube"; break;
      case TextureDimension::kCubeArray:
        out += "CubeArray";
        // ES declares cube-array samplers from 3.20 on; before, through the extension.
        if (IsEs() && (version_.major < 3 || (version_.major == 3 && version_.minor < 2))) {
          needs_cube_array_extension_ = true;
        }
        break;
      default: SHC_ICE() << "a texture without dimension"; break;
    }
    if (IsExactClass<DepthTextureType>(texture)) out += "Shadow";
    return out;
  }
  if (IsInstanceOf<PointerType>(type)) {
    SHC_ICE() << "a pointer type in GLSL text";
    return out;
  }
  Error("GLSL writer: the type '" + type->TypeDisplayName() + "' is unknown");
  return out;
}

// The way to print a declaration: it puts the name after the type unless Type already placed it
// between an array's element type and its dimensions.
std::string GlslWriter::TypeAndName(const ShaderType* type, AddressSpace space, Access access, const std::string& name) {
  bool printed = false;
  std::string out = Type(type, space, access, name, &printed);
  if (!printed) out += " " + name;
  return out;
}

// Builds an explicit zero for every component, because a GLSL constructor needs all of its
// arguments. A matrix of 2 columns and 3 rows gets 6 scalar zeros, and arrays and structures
// recurse into elements and members. A type without a fixed size is reported and yields an empty
// string.
std::string GlslWriter::ZeroValue(const ShaderType* type) {
  type = Unref(type);
  if (const auto* atomic = CastTo<AtomicType>(type)) type = atomic->stored_type();
  if (IsExactClass<BoolType>(type)) return "false";
  if (IsExactClass<F32Type>(type)) return "0.0f";
  if (IsExactClass<F16Type>(type)) return "0.0hf";
  if (IsExactClass<I32Type>(type)) return "0";
  if (IsExactClass<U32Type>(type)) return "0u";
  std::vector<std::string> parts;
  if (const auto* vector = CastTo<VectorType>(type)) {
    for (uint32_t i = 0; i < vector->width(); ++i) parts.push_back(ZeroValue(vector->element()));
  } else if (const auto* matrix = CastTo<MatrixType>(type)) {
    for (uint32_t i = 0; i < matrix->columns() * matrix->rows(); ++i) parts.push_back(ZeroValue(matrix->element()));
  } else if (const auto* array = CastTo<ArrayType>(type)) {
    const std::optional<uint32_t> count = array->ConstantCount();
    if (!count) {
      Error("array counts made from overrides must be replaced by constants before GLSL generation");
      return "";
    }
    for (uint32_t i = 0; i < *count; ++i) parts.push_back(ZeroValue(array->element()));
  } else if (const auto* structure = CastTo<StructType>(type)) {
    for (const StructTypeMember* member : structure->members()) parts.push_back(ZeroValue(member->type()));
  } else {
    Error("GLSL writer: no zero value for the type " + (type ? type->TypeDisplayName() : std::string("(none)")));
    return "";
  }
  return Type(type) + "(" + Join(parts) + ")";
}

// Spells an evaluated constant as a literal or as nested constructors. Both this and ZeroValue
// rely on Type giving a spelling that can be called as a constructor, which holds for arrays too
// when no name is passed.
std::string GlslWriter::Constant(const ConstantValue* value) {
  const ShaderType* type = value ? value->Type() : nullptr;
  if (!type) {
    SHC_ICE() << "a constant without type";
    return "";
  }
  if (const auto* scalar = CastTo<ScalarValue>(value)) {
    StringStream out;
    switch (scalar->kind()) {
      case ScalarKind::kBool: return scalar->BoolValue() ? "true" : "false";
      case ScalarKind::kF32: WriteF32Literal(out, scalar->F32Value()); return out.str();
      case ScalarKind::kF16: WriteFloatLiteralAlt(out, scalar->F16Value()); return out.str();
      case ScalarKind::kI32: return I32Literal(scalar->I32Value());
      case ScalarKind::kU32: return std::to_string(scalar->U32Value()) + "u";
      default: SHC_ICE() << "a constant of type " << type->TypeDisplayName(); return "";
    }
  }
  if (const auto* vector = CastTo<VectorType>(type)) {
    // A vector with equal components is written with one argument, such as `vec4(1.0f)`, which
    // GLSL spreads over all components. Matrices must not take this short form, since a single
    // scalar fills just the diagonal there.
    if (const auto* splat = CastTo<SplatValue>(value)) return Type(type) + "(" + Constant(splat->Index(0)) + ")";
    std::vector<std::string> parts;
    for (uint32_t i = 0; i < vector->width(); ++i) parts.push_back(Constant(value->Index(i)));
    return Type(type) + "(" + Join(parts) + ")";
  }
  std::vector<std::string> parts;
  if (const auto* matrix = CastTo<MatrixType>(type)) {
    // Indexing a matrix constant gives a column, so the constructor receives one vector per
    // column.
    for (uint32_t i = 0; i < matrix->columns(); ++i) parts.push_back(Constant(value->Index(i)));
  } else if (const auto* array = CastTo<ArrayType>(type)) {
    const std::optional<uint32_t> count = array->ConstantCount();
    if (!count) {
      Error("array counts made from overrides must be replaced by constants before GLSL generation");
      return "";
    }
    for (uint32_t i = 0; i < *count; ++i) parts.push_back(Constant(value->Index(i)));
  } else if (const auto* structure = CastTo<StructType>(type)) {
    // A folded constant can be the first use of its structure type, for instance a builtin's
    // result structure, which no declaration in the module introduces. Declaring it among the
    // helpers puts it ahead of the code that constructs it.
    EmitStructType(helpers_, structure);
    for (size_t i = 0; i < structure->members().size(); ++i) parts.push_back(Constant(value->Index(i)));
  } else {
    SHC_ICE() << "a constant of class " << type->ClassName();
    return "";
  }
  return Type(type) + "(" + Join(parts) + ")";
}

// --- Expressions ---

const SemanticValueExpression* GlslWriter::Sem(const AstExpression* expression) const {
  return semantics_.GetAs<SemanticValueExpression>(expression);
}

const ShaderType* GlslWriter::TypeOf(const AstExpression* expression) const {
  const SemanticValueExpression* sem = Sem(expression);
  return sem ? Unref(sem->type) : nullptr;
}

// Renders an expression, and may append statements to the current buffer on the way: short-circuit
// operators, compare-exchange and workgroup loads all do. The returned text must therefore be used
// after those statements and in the same scope, and rendering the same expression twice would
// write its statements twice.
std::string GlslWriter::Expr(const AstExpression* expression) {
  if (!expression) {
    SHC_ICE() << "a null expression";
    return "";
  }
  const SemanticValueExpression* sem = Sem(expression);
  // A known value wins over the expression's form. Whole constant subtrees collapse into literals
  // here, which is why const declarations can be dropped elsewhere.
  if (sem && sem->value) return Constant(sem->value);
  if (const auto* e = CastTo<AstIndexAccessorExpression>(expression)) {
    std::string element = Expr(e->object()) + "[" + Expr(e->index()) + "]";
    // GLSL's input sample mask is an int array.
    if (element.rfind("gl_SampleMaskIn[", 0) == 0) element = "uint(" + element + ")";
    return element;
  }
  if (const auto* e = CastTo<AstBinaryExpression>(expression)) return Binary(e);
  if (const auto* e = CastTo<AstBitcastExpression>(expression)) return Bitcast(e);
  if (const auto* e = CastTo<AstCallExpression>(expression)) return Call(e);
  if (const auto* e = CastTo<AstIdentifierExpression>(expression)) return Identifier(e);
  if (const auto* e = CastTo<AstBoolLiteral>(expression)) return e->value() ? "true" : "false";
  if (const auto* e = CastTo<AstIntLiteral>(expression)) {
    if (e->suffix() == IntSuffix::kU) return std::to_string(static_cast<uint32_t>(e->value())) + "u";
    return I32Literal(static_cast<int32_t>(e->value()));
  }
  if (const auto* e = CastTo<AstFloatLiteral>(expression)) {
    StringStream out;
    if (e->suffix() == FloatSuffix::kH) {
      WriteFloatLiteralAlt(out, static_cast<float>(e->value()));
    } else {
      WriteF32Literal(out, static_cast<float>(e->value()));
    }
    return out.str();
  }
  if (const auto* e = CastTo<AstMemberAccessorExpression>(expression)) {
    const SemanticValueExpression* member = StripValueWrappers(sem);
    // Swizzle letters are printed as they stand, because they are not identifiers that could be
    // renamed. Structure members go through Name to match their declaration.
    if (IsExactClass<SemanticSwizzle>(member)) {
      return Expr(e->object()) + "." + std::string(SymbolName(e->member()->symbol()));
    }
    if (IsExactClass<SemanticStructMemberAccess>(member)) return Expr(e->object()) + "." + Name(e->member()->symbol());
    SHC_ICE() << "a member accessor that is neither a swizzle nor a structure member";
    return Expr(e->object());
  }
  if (const auto* e = CastTo<AstUnaryOpExpression>(expression)) return Unary(e);
  SHC_ICE() << "unhandled expression " << expression->ClassName();
  return "";
}

// Anything that is not a use of a variable is printed by its symbol alone. For variables the name
// comes from the declaration, then special cases follow for pointers and for built-in inputs.
std::string GlslWriter::Identifier(const AstIdentifierExpression* expression) {
  const SemanticValueExpression* sem = StripValueWrappers(Sem(expression));
  const auto* user = CastTo<SemanticVariableUser>(sem);
  if (!user) return Name(expression->identifier()->symbol());
  const SemanticVariable* variable = user->variable;
  // A pointer-valued let names the memory view it was made from.
  if (IsExactClass<AstLet>(variable->declaration) && IsInstanceOf<PointerType>(variable->type) &&
      variable->declaration->initializer()) {
    // GLSL has no pointers, so the let is replaced by the expression it was made from, in
    // parentheses so that a following index or member access applies to the whole. EmitVariable
    // leaves out the declaration accordingly.
    return "(" + Expr(variable->declaration->initializer()) + ")";
  }
  std::string name = Name(variable->declaration->name()->symbol());
  // GLSL's built-in inputs that WGSL types differently.
  if (const auto* global = CastTo<SemanticGlobalVariable>(variable); global && global->address_space == AddressSpace::kIn) {
    // GLSL declares these inputs as int and has stricter conversions than an implicit change to
    // uint would need, so the use is wrapped to give the unsigned type that WGSL expressions
    // around it expect.
    if (name == "gl_VertexID" || name == "gl_InstanceID" || name == "gl_SampleID") return "uint(" + name + ")";
    // When the program declares the mask as a single value, the first element of GLSL's array
    // stands for it. With an array type the conversion happens in Expr, after the index has been
    // added.
    if (name == "gl_SampleMaskIn" && !IsInstanceOf<ArrayType>(Unref(variable->type))) return "uint(gl_SampleMaskIn[0])";
  }
  return name;
}

// Picks the form by operand type. Results of the plain path are wrapped in parentheses, so that
// GLSL's precedence cannot regroup a tree that WGSL has already parsed.
std::string GlslWriter::Binary(const AstBinaryExpression* expression) {
  const ShaderType* lt = TypeOf(expression->lhs());
  const ShaderType* rt = TypeOf(expression->rhs());
  const ShaderType* result = TypeOf(expression);
  const BinaryOp op = expression->op();
  // The right side may need statements of its own, and these must run just when the left side
  // leaves the result open. So `a && b` becomes `bool t = a; if (t) { t = b; }` and the value is
  // `(t)`; for `||` the test is `if (!t)`. Since the opening line is written before the right side
  // is rendered, its statements fall inside the braces.
  if (IsShortCircuit(op)) {
    const std::string name = FreshName("hule_tmp");
    Line("bool " + name + " = " + Expr(expression->lhs()) + ";");
    Line(std::string(op == BinaryOp::kLogicalAnd ? "if (" : "if (!") + name + ") {");
    current_->IncreaseIndent();
    Line(name + " = " + Expr(expression->rhs()) + ";");
    current_->DecreaseIndent();
    Line("}");
    return "(" + name + ")";
  }
  const std::string l = Expr(expression->lhs());
  const std::string r = Expr(expression->rhs());
  // GLSL's relational operators do not take vectors, and its == on vectors gives a single bool, so
  // a componentwise comparison needs these functions. The table is indexed by the distance from
  // kEqual and has to follow the enum's order of comparison operators.
  if (IsComparison(op) && IsInstanceOf<VectorType>(lt)) {
    static constexpr const char* kNames[] = {"equal", "notEqual", "lessThan", "greaterThan", "lessThanEqual",
                                             "greaterThanEqual"};
    return std::string(kNames[static_cast<uint32_t>(op) - static_cast<uint32_t>(BinaryOp::kEqual)]) + "(" + l + ", " +
           r + ")";
  }
  const bool boolean = IsExactClass<BoolType>(ElementOf(lt));
  if ((op == BinaryOp::kAnd || op == BinaryOp::kOr) && boolean) return BoolBitwise(op, lt, l, r);
  // GLSL defines % for integers alone, so a float operand on either side leads to a helper. This
  // test must come before the integer one below, which looks at the result type.
  if (op == BinaryOp::kModulo && (IsFloatScalarOrVector(lt) || IsFloatScalarOrVector(rt))) {
    return FloatModulo(result, lt, rt, l, r);
  }
  // GLSL leaves integer division and remainder by zero undefined, while WGSL gives them a value,
  // so both go through a helper instead of the bare operator.
  if ((op == BinaryOp::kDivide || op == BinaryOp::kModulo) && IsIntegerScalarOrVector(result)) {
    return IntDivision(op == BinaryOp::kModulo, result, lt, rt, l, r);
  }
  if (op == BinaryOp::kShiftLeft || op == BinaryOp::kShiftRight) {
    // WGSL shifts by the amount modulo the bit width; GLSL leaves 32 and more undefined. A
    // constant amount is below 32 already.
    const SemanticValueExpression* amount = Sem(expression->rhs());
    if (amount && amount->value) return "(" + l + " " + std::string(BinaryOpText(op)) + " " + r + ")";
    return "(" + l + " " + std::string(BinaryOpText(op)) + " (" + r + " & 31u))";
  }
  // Guards the enum's order: operators up to kModulo have a direct GLSL spelling, while anything
  // beyond it should have been handled above.
  if (static_cast<uint32_t>(op) > static_cast<uint32_t>(BinaryOp::kModulo)) {
    SHC_ICE() << "a binary operator " << static_cast<uint32_t>(op);
    return l;
  }
  return "(" + l + " " + std::string(BinaryOpText(op)) + " " + r + ")";
}

// Goes through unsigned integers, where true is 1 and false is 0: for two bools `l & r` becomes
// `bool(uint(l) & uint(r))`, and vectors use bvec and uvec of the same width.
std::string GlslWriter::BoolBitwise(BinaryOp op, const ShaderType* type, const std::string& l, const std::string& r) {
  // GLSL has no bitwise operators on bool: both sides are evaluated, as in WGSL.
  const std::string token = op == BinaryOp::kAnd ? " & " : " | ";
  if (const auto* vector = CastTo<VectorType>(type)) {
    const std::string n = std::to_string(vector->width());
    return "bvec" + n + "(uvec" + n + "(" + l + ")" + token + "uvec" + n + "(" + r + "))";
  }
  return "bool(uint(" + l + ")" + token + "uint(" + r + "))";
}

// Writes a helper function the first time its key is seen and afterwards just calls it. The key
// must therefore name every type that changes the signature or body. Arguments arrive already
// rendered, so helpers they need are complete in the buffer before this one starts.
std::string GlslWriter::HelperCall(const std::string& key, const std::string& base, const std::string& header_rest,
                                   const std::vector<std::string>& body, const std::string& arguments) {
  auto found = helpers_by_key_.find(key);
  if (found == helpers_by_key_.end()) {
    const std::string name = FreshName(base);
    const size_t space = header_rest.find(' ');
    // header_rest is "<return type> (<parameters>)": the name goes between.
    AppendTextLine(helpers_, header_rest.substr(0, space) + " " + name + header_rest.substr(space + 1) + " {");
    helpers_.IncreaseIndent();
    for (const std::string& line : body) AppendTextLine(helpers_, line);
    helpers_.DecreaseIndent();
    AppendTextLine(helpers_, "}");
    AppendTextLine(helpers_, "");
    found = helpers_by_key_.emplace(key, name).first;
  }
  return found->second + "(" + arguments + ")";
}

// Truncation makes the result take the sign of the left side, as WGSL wants, where GLSL's mod()
// uses floor. For -5.5 and 2.0 the quotient -2.75 truncates to -2, giving -5.5 + 4.0 = -1.5. Both
// operand types are in the key because a vector may be combined with a scalar.
std::string GlslWriter::FloatModulo(const ShaderType* result, const ShaderType* lt, const ShaderType* rt,
                                    const std::string& l, const std::string& r) {
  const std::string key = "fmod:" + lt->TypeDisplayName() + ":" + rt->TypeDisplayName();
  return HelperCall(key, "hule_float_modulo", Type(result) + " (" + Type(lt) + " lhs, " + Type(rt) + " rhs)",
                    {"return (lhs - (rhs * trunc((lhs / rhs))));"}, l + ", " + r);
}

std::string GlslWriter::IntDivision(bool modulo, const ShaderType* result, const ShaderType* lt, const ShaderType* rt,
                                    std::string l, std::string r) {
  const std::string type = Type(result);
  // A scalar operand next to a vector is widened first, so a helper takes two operands of the
  // result type and the key needs no more than that type and the kind of operation. Passing the
  // operands as arguments also means each is evaluated once, however often the helper reads it.
  if (IsInstanceOf<VectorType>(result) && !IsInstanceOf<VectorType>(lt)) l = type + "(" + l + ")";
  if (IsInstanceOf<VectorType>(result) && !IsInstanceOf<VectorType>(rt)) r = type + "(" + r + ")";
  const std::string key = std::string(modulo ? "imod:" : "idiv:") + type;
  auto found = helpers_by_key_.find(key);
  if (found == helpers_by_key_.end()) {
    const std::string name = FreshName(modulo ? "hule_mod_" + type : "hule_div_" + type);
    const uint32_t indent = helpers_.current_indent;
    for (const std::string& line : IntDivisionHelperLines(name, type, modulo)) {
      helpers_.current_indent = indent;
      AppendTextLine(helpers_, line);
    }
    found = helpers_by_key_.emplace(key, name).first;
  }
  return found->second + "(" + l + ", " + r + ")";
}

// Address-of and indirection disappear, as GLSL works on the variable directly. The operand is put
// in parentheses so that negating a negative value gives `-(-1)` rather than the decrement token
// `--`. Logical not on a vector needs the function not().
std::string GlslWriter::Unary(const AstUnaryOpExpression* expression) {
  const std::string operand = Expr(expression->operand());
  switch (expression->op()) {
    case UnaryOp::kAddressOf:
    case UnaryOp::kIndirection: return operand;
    case UnaryOp::kNegation: return "-(" + operand + ")";
    case UnaryOp::kComplement: return "~(" + operand + ")";
    case UnaryOp::kNot:
      return IsInstanceOf<VectorType>(TypeOf(expression->operand())) ? "not(" + operand + ")" : "!(" + operand + ")";
  }
  SHC_ICE() << "a unary operator " << static_cast<uint32_t>(expression->op());
  return operand;
}

std::string GlslWriter::Bitcast(const AstBitcastExpression* expression) {
  const ShaderType* s = TypeOf(expression->operand());
  const ShaderType* d = TypeOf(expression);
  if (!IsIntegerScalarOrVector(d) && !IsFloatScalarOrVector(d)) {
    Error("GLSL writer: bitcast to an unsupported type: " + (d ? d->TypeDisplayName() : std::string("(none)")));
    return "";
  }
  const std::string operand = Expr(expression->operand());
  // Reinterpreting a value as its own type needs no conversion. Leaving here also removes the f16
  // to f16 case from the code below, which assumes that one side is a 32-bit type.
  if (s == d) return operand;
  if (IsF16(s) || IsF16(d)) {
    const uint32_t sw = WidthOf(s);
    const uint32_t dw = WidthOf(d);
    // Two half floats share one 32-bit word, with the first component in the low half. A vec2 of
    // f16 thus packs into a uint and a vec4 into a uvec2, xy before zw. Other widths have no
    // 32-bit counterpart.
    if (IsF16(s)) {
      if (sw != 2 && sw != 4) {
        SHC_ICE() << "a bitcast from " << s->TypeDisplayName();
        return operand;
      }
      const std::string packed = sw == 2 ? "uint r = packFloat2x16(src);"
                                         : "uvec2 r = uvec2(packFloat2x16(src.xy), packFloat2x16(src.zw));";
      const std::string convert = IsFloatScalarOrVector(d) ? "uintBitsToFloat" : Type(d);
      return HelperCall("f16from:" + s->TypeDisplayName() + ":" + d->TypeDisplayName(), "hule_bitcast_from_f16",
                        Type(d) + " (" + Type(s) + " src)", {packed, "return " + convert + "(r);"}, operand);
    }
    if (dw != 2 && dw != 4) {
      SHC_ICE() << "a bitcast to " << d->TypeDisplayName();
      return operand;
    }
    // The opposite direction brings the source to unsigned words first, since unpackFloat2x16
    // takes a uint. Two words give four half floats and one word gives two.
    const std::string convert = IsFloatScalarOrVector(s) ? "floatBitsToUint" : (sw == 2 ? "uvec2" : "uint");
    std::vector<std::string> body;
    if (sw == 2) {
      body = {"uvec2 r = " + convert + "(src);", "return f16vec4(unpackFloat2x16(r.x), unpackFloat2x16(r.y));"};
    } else {
      body = {"uint r = " + convert + "(src);", "return unpackFloat2x16(r);"};
    }
    return HelperCall("f16to:" + s->TypeDisplayName() + ":" + d->TypeDisplayName(), "hule_bitcast_to_f16",
                      Type(d) + " (" + Type(s) + " src)", body, operand);
  }
  const bool sf = IsFloatScalarOrVector(s);
  const bool df = IsFloatScalarOrVector(d);
  if (sf && !df) return std::string(IsUnsigned(d) ? "floatBitsToUint(" : "floatBitsToInt(") + operand + ")";
  if (!sf && df) return std::string(IsUnsigned(s) ? "uintBitsToFloat(" : "intBitsToFloat(") + operand + ")";
  // What remains is a cast between signed and unsigned integers, where a GLSL constructor keeps
  // the bit pattern.
  return Type(d) + "(" + operand + ")";
}

std::string GlslWriter::Arguments(const SemanticCall* call, size_t from) {
  std::vector<std::string> parts;
  for (size_t i = from; i < call->arguments.size(); ++i) parts.push_back(Expr(call->arguments[i]->declaration));
  return Join(parts);
}

// Dispatches on the call's target: a user function, a builtin, a conversion, or else a
// constructor. A constructor without arguments has to be written as an explicit zero value,
// because GLSL accepts no empty argument list there.
std::string GlslWriter::Call(const AstCallExpression* expression) {
  const auto* call = CastTo<SemanticCall>(StripValueWrappers(Sem(expression)));
  if (!call) {
    SHC_ICE() << "a call without semantic information";
    return "";
  }
  if (const auto* function = CastTo<SemanticFunction>(call->target)) {
    return Name(function->declaration->name()->symbol()) + "(" + Arguments(call) + ")";
  }
  if (const auto* builtin = CastTo<SemanticBuiltinFn>(call->target)) return Builtin(call, builtin);
  const ShaderType* type = Unref(call->type);
  if (IsInstanceOf<SemanticValueConversion>(call->target)) {
    return Type(type) + "(" + (call->arguments.empty() ? "" : Expr(call->arguments[0]->declaration)) + ")";
  }
  if (call->arguments.empty()) return ZeroValue(type);
  // A structure constructed here may not have been declared yet. The call does nothing when it has
  // been.
  if (const auto* structure = CastTo<StructType>(type)) EmitStructType(helpers_, structure);
  return Type(type) + "(" + Arguments(call) + ")";
}

// --- Builtins ---

std::string GlslWriter::Builtin(const SemanticCall* call, const SemanticBuiltinFn* builtin) {
  const auto fn = static_cast<BuiltinFn>(builtin->builtin);
  const ShaderType* result = Unref(call->type);
  const ShaderType* arg0 = call->arguments.empty() ? nullptr : Unref(call->arguments[0]->type);
  // Each call to this renders the argument again, and with it any statements the argument needs.
  // Cases that use an argument's text more than once keep it in a string, as the bit-field
  // builtins do with the offset.
  auto arg = [&](size_t i) { return i < call->arguments.size() ? Expr(call->arguments[i]->declaration) : std::string(); };
  auto same = [&](std::string_view name) { return std::string(name) + "(" + Arguments(call) + ")"; };
  // Texture and atomic builtins are recognised by their range in the enum, so a new builtin has to
  // be placed inside or outside these bounds according to where it should be written.
  if (fn >= BuiltinFn::kTextureDimensions && fn <= BuiltinFn::kTextureLoad) return Texture(call, builtin);
  if (fn >= BuiltinFn::kAtomicLoad && fn <= BuiltinFn::kAtomicCompareExchangeWeak) return Atomic(call, builtin);
  switch (fn) {
    case BuiltinFn::kSelect:
      // GLSL's ?: takes a single bool as its condition. WGSL puts the value for false first, hence
      // the swapped order. A vector condition selects per component and goes to a helper.
      if (!IsInstanceOf<VectorType>(Unref(call->arguments[2]->type))) {
        return "(" + arg(2) + " ? " + arg(1) + " : " + arg(0) + ")";
      }
      return BuiltinHelper(call, builtin);
    case BuiltinFn::kDegrees:
    case BuiltinFn::kRadians:
    case BuiltinFn::kQuantizeToF16:
    case BuiltinFn::kModf:
    case BuiltinFn::kFrexp: return BuiltinHelper(call, builtin);
    // GLSL's dot is defined for floating-point vectors, so integer ones sum their products in a
    // helper.
    case BuiltinFn::kDot:
      if (IsIntegerScalarOrVector(ElementOf(arg0))) return IntDot(call);
      return same("dot");
    case BuiltinFn::kCountOneBits: return Type(result) + "(bitCount(" + arg(0) + "))";
    case BuiltinFn::kFma:
      // Before version 3.20 GLSL ES has no fma function, so the ES text spells out the product and
      // the sum.
      if (IsEs()) return "((" + arg(0) + " * " + arg(1) + ") + " + arg(2) + ")";
      return same("fma");
    case BuiltinFn::kAbs:
      // GLSL has no abs for unsigned operands, and the value is its own magnitude. In the same way
      // all and any of a single bool are that bool.
      if (IsUnsigned(arg0)) return arg(0);
      return same("abs");
    case BuiltinFn::kAll:
    case BuiltinFn::kAny:
      if (!IsInstanceOf<VectorType>(arg0)) return arg(0);
      return same(fn == BuiltinFn::kAll ? "all" : "any");
    // GLSL's length() returns a signed int, while arrayLength is unsigned in WGSL.
    case BuiltinFn::kArrayLength: return "uint(" + arg(0) + ".length())";
    // GLSL leaves the result undefined when offset plus count exceeds 32, so both are clamped.
    // Offset 30 with count 5 keeps the offset and limits the count to min(5, 32 - 30) = 2. An
    // offset of 40 becomes 32 and leaves a count of 0.
    case BuiltinFn::kExtractBits: {
      const std::string offset = "min(" + arg(1) + ", 32u)";
      return "bitfieldExtract(" + arg(0) + ", int(" + offset + "), int(min(" + arg(2) + ", (32u - " + offset + "))))";
    }
    case BuiltinFn::kInsertBits: {
      const std::string offset = "min(" + arg(2) + ", 32u)";
      return "bitfieldInsert(" + arg(0) + ", " + arg(1) + ", int(" + offset + "), int(min(" + arg(3) + ", (32u - " +
             offset + "))))";
    }
    // findMSB returns a signed -1 when no bit is found. Converted to an unsigned result this is
    // 0xFFFFFFFF, which is what WGSL defines for that case. The trailing-bit variant works alike.
    case BuiltinFn::kFirstLeadingBit: return Type(result) + "(findMSB(" + arg(0) + "))";
    case BuiltinFn::kFirstTrailingBit: return Type(result) + "(findLSB(" + arg(0) + "))";
    // The operand is made unsigned because findMSB looks for the highest zero bit in negative
    // integers. For 1 the highest bit is 0 and the result 31; for 0 findMSB gives -1 and 31 + 1 =
    // 32.
    case BuiltinFn::kCountLeadingZeros: {
      const std::string u = WidthOf(arg0) == 1 ? "uint" : "uvec" + std::to_string(WidthOf(arg0));
      const std::string i = WidthOf(arg0) == 1 ? "int" : "ivec" + std::to_string(WidthOf(arg0));
      return Type(result) + "((" + i + "(31) - findMSB(" + u + "(" + arg(0) + "))))";
    }
    // For 0 findLSB gives -1, which as unsigned is the largest value, so the min turns it into 32.
    // For 8 it gives 3, which stays.
    case BuiltinFn::kCountTrailingZeros: {
      const std::string u = WidthOf(arg0) == 1 ? "uint" : "uvec" + std::to_string(WidthOf(arg0));
      return Type(result) + "(min(" + u + "(findLSB(" + arg(0) + ")), " + u + "(32u)))";
    }
    case BuiltinFn::kSaturate:
      return "clamp(" + arg(0) + ", " + Type(result) + "(0.0), " + Type(result) + "(1.0))";
    // WGSL rounds halves to the even neighbour, so 2.5 gives 2. GLSL's round() leaves the
    // direction of a half to the implementation.
    case BuiltinFn::kRound: return same("roundEven");
    // GLSL ES has just the plain derivative functions, so the coarse and fine variants, here and
    // for dpdx and dpdy below, fall back to them.
    case BuiltinFn::kFwidthCoarse: return same(IsEs() ? "fwidth" : "fwidthCoarse");
    case BuiltinFn::kFwidthFine: return same(IsEs() ? "fwidth" : "fwidthFine");
    case BuiltinFn::kWorkgroupBarrier: return "barrier()";
    case BuiltinFn::kStorageBarrier: return "memoryBarrierBuffer(), barrier()";
    case BuiltinFn::kTextureBarrier: return "memoryBarrierImage(), barrier()";
    // The read has to happen between the barriers, so it is stored in a temporary there and the
    // temporary's name is returned. Returning the expression itself would move the read to
    // wherever the caller places the text, behind the second barrier.
    case BuiltinFn::kWorkgroupUniformLoad: {
      // Every invocation reads the value between two barriers.
      const std::string value = arg(0);
      const std::string temporary = FreshName("hule_uniform_load");
      Line("memoryBarrierShared();");
      Line("barrier();");
      Line(TypeAndName(result, AddressSpace::kUndefined, Access::kUndefined, temporary) + " = " + value + ";");
      Line("memoryBarrierShared();");
      Line("barrier();");
      return temporary;
    }
    case BuiltinFn::kAtan2: return same("atan");
    case BuiltinFn::kReverseBits: return same("bitfieldReverse");
    case BuiltinFn::kFaceForward: return same("faceforward");
    case BuiltinFn::kInverseSqrt: return same("inversesqrt");
    case BuiltinFn::kDpdx: return same("dFdx");
    case BuiltinFn::kDpdy: return same("dFdy");
    case BuiltinFn::kDpdxCoarse: return same(IsEs() ? "dFdx" : "dFdxCoarse");
    case BuiltinFn::kDpdyCoarse: return same(IsEs() ? "dFdy" : "dFdyCoarse");
    case BuiltinFn::kDpdxFine: return same(IsEs() ? "dFdx" : "dFdxFine");
    case BuiltinFn::kDpdyFine: return same(IsEs() ? "dFdy" : "dFdyFine");
    case BuiltinFn::kPack4x8snorm: return same("packSnorm4x8");
    case BuiltinFn::kPack4x8unorm: return same("packUnorm4x8");
    case BuiltinFn::kPack2x16snorm: return same("packSnorm2x16");
    case BuiltinFn::kPack2x16unorm: return same("packUnorm2x16");
    case BuiltinFn::kPack2x16float: return same("packHalf2x16");
    case BuiltinFn::kUnpack4x8snorm: return same("unpackSnorm4x8");
    case BuiltinFn::kUnpack4x8unorm: return same("unpackUnorm4x8");
    case BuiltinFn::kUnpack2x16snorm: return same("unpackSnorm2x16");
    case BuiltinFn::kUnpack2x16unorm: return same("unpackUnorm2x16");
    case BuiltinFn::kUnpack2x16float: return same("unpackHalf2x16");
    case BuiltinFn::kDot4I8Packed:
    case BuiltinFn::kDot4U8Packed:
    case BuiltinFn::kPack4xI8:
    case BuiltinFn::kPack4xU8:
    case BuiltinFn::kPack4xI8Clamp:
    case BuiltinFn::kPack4xU8Clamp:
    case BuiltinFn::kUnpack4xI8:
    case BuiltinFn::kUnpack4xU8:
    case BuiltinFn::kSubgroupBallot:
    case BuiltinFn::kSubgroupBroadcast:
      // These need the builtin polyfill pass, which is not written yet.
      Error("GLSL writer: the builtin '" + std::string(BuiltinFnName(fn)) + "' is not supported yet");
      return "";
    default: break;
  }
  // A number outside the builtin table is rejected before its name is looked up. Builtins with no
  // case above share their name with GLSL and are called as they are.
  if (builtin->builtin >= kBuiltinFnCount) {
    Error("GLSL writer: unknown builtin " + std::to_string(builtin->builtin));
    return "";
  }
  return same(BuiltinFnName(fn));
}

// Builds a helper function for builtins that need more than one expression or an own result
// structure. Parameters are called param_0, param_1 and so on in the builtin's order, and the
// bodies below refer to them by these names.
std::string GlslWriter::BuiltinHelper(const SemanticCall* call, const SemanticBuiltinFn* builtin) {
  const auto fn = static_cast<BuiltinFn>(builtin->builtin);
  const ShaderType* result = Unref(builtin->return_type ? builtin->return_type : call->type);
  std::vector<std::string> parameters;
  for (size_t i = 0; i < builtin->parameters.size(); ++i) {
    const ShaderType* type = builtin->parameters[i];
    std::string prefix;
    if (const auto* pointer = CastTo<PointerType>(type)) {
      prefix = "inout ";
      type = pointer->store_type();
    }
    parameters.push_back(prefix + TypeAndName(type, AddressSpace::kUndefined, Access::kUndefined, "param_" + std::to_string(i)));
  }
  std::vector<std::string> body;
  const std::string suffix = IsF16(result) ? "hf" : "f";
  switch (fn) {
    case BuiltinFn::kDegrees:
    case BuiltinFn::kRadians: {
      StringStream constant;
      // The factor is written with enough digits to read back as the same double, then given the
      // suffix of the result type: about 57.2958 for degrees and 0.0174533 for radians.
      WriteDoubleRoundTrip(constant, fn == BuiltinFn::kDegrees ? 180.0 / std::numbers::pi : std::numbers::pi / 180.0);
      body.push_back("return (param_0 * " + constant.str() + suffix + ");");
      break;
    }
    case BuiltinFn::kSelect: {
      // The third parameter is the condition. Each component is chosen on its own, with the second
      // parameter for true and the first for false.
      std::vector<std::string> parts;
      for (uint32_t i = 0; i < WidthOf(result); ++i) {
        const std::string n = std::to_string(i);
        parts.push_back("(param_2[" + n + "] ? param_1[" + n + "] : param_0[" + n + "])");
      }
      body.push_back("return " + Type(result) + "(" + Join(parts) + ");");
      break;
    }
    case BuiltinFn::kModf:
    case BuiltinFn::kFrexp: {
      const auto* structure = CastTo<StructType>(result);
      if (!structure) {
        SHC_ICE() << "the result of " << BuiltinFnName(fn) << " is not a structure";
        return "";
      }
      // The result structure belongs to the compiler, so no declaration in the module writes it.
      // It goes into the helper buffer before the function whose return type it is.
      EmitStructType(helpers_, structure);
      if (structure->members().size() != 2) {
        SHC_ICE() << "the result of " << BuiltinFnName(fn) << " does not have two members";
        return "";
      }
      // GLSL's modf and frexp return the fraction and hand the other part back through an out
      // parameter, which is bound to the second member. The member names come from Name so that
      // they match the declaration written just above.
      const std::string fraction = Name(structure->members()[0]->name());
      const std::string other = Name(structure->members()[1]->name());
      body.push_back(StructName(structure) + " result;");
      body.push_back("result." + fraction + " = " + (fn == BuiltinFn::kModf ? "modf" : "frexp") + "(param_0, result." +
                     other + ");");
      body.push_back("return result;");
      break;
    }
    case BuiltinFn::kQuantizeToF16:
      // Rounding to half precision happens by packing and unpacking, and packHalf2x16 takes
      // exactly two floats. A single value is therefore doubled and its first component read back,
      // and the third component of a vec3 is handled in the same way.
      switch (WidthOf(result)) {
        case 1: body.push_back("return unpackHalf2x16(packHalf2x16(vec2(param_0))).x;"); break;
        case 2: body.push_back("return unpackHalf2x16(packHalf2x16(param_0));"); break;
        case 3:
          body.push_back("return vec3(unpackHalf2x16(packHalf2x16(param_0.xy)), "
                         "unpackHalf2x16(packHalf2x16(param_0.zz)).x);");
          break;
        default:
          body.push_back("return vec4(unpackHalf2x16(packHalf2x16(param_0.xy)), "
                         "unpackHalf2x16(packHalf2x16(param_0.zw)));");
          break;
      }
      break;
    default: SHC_ICE() << "no helper for " << BuiltinFnName(fn); return "";
  }
  // The parameter types belong to the key because one builtin can be used with several types. The
  // second variant then gets its own function, with a numbered name from FreshName.
  std::string key = "builtin:" + std::string(BuiltinFnName(fn));
  for (const ShaderType* p : builtin->parameters) key += ":" + p->TypeDisplayName();
  return HelperCall(key, "hule_" + std::string(BuiltinFnName(fn)), Type(result) + " (" + Join(parameters) + ")", body,
                    Arguments(call));
}

// Spells the sum out by component. For (1, 2, 3) and (4, 5, 6) the helper returns 4 + 10 + 18 =
// 32. The vectors are passed as parameters so that each is evaluated once, although the sum reads
// every component.
std::string GlslWriter::IntDot(const SemanticCall* call) {
  const ShaderType* vector = Unref(call->arguments[0]->type);
  std::vector<std::string> terms;
  for (uint32_t i = 0; i < WidthOf(vector); ++i) {
    const std::string n = std::to_string(i);
    terms.push_back("(a[" + n + "] * b[" + n + "])");
  }
  std::string sum;
  for (size_t i = 0; i < terms.size(); ++i) sum += (i ? " + " : "") + terms[i];
  return HelperCall("intdot:" + vector->TypeDisplayName(), "hule_int_dot",
                    Type(ElementOf(vector)) + " (" + Type(vector) + " a, " + Type(vector) + " b)",
                    {"return (" + sum + ");"}, Arguments(call));
}

std::string GlslWriter::Atomic(const SemanticCall* call, const SemanticBuiltinFn* builtin) {
  const auto fn = static_cast<BuiltinFn>(builtin->builtin);
  const std::string name(BuiltinFnName(fn));
  if (call->arguments.empty()) return name + "()";
  auto arg = [&](size_t i) { return i < call->arguments.size() ? Expr(call->arguments[i]->declaration) : std::string(); };
  switch (fn) {
    // GLSL has no atomic load. Combining with zero by or leaves the memory unchanged and returns
    // the value it held.
    case BuiltinFn::kAtomicLoad: return "atomicOr(" + arg(0) + (IsUnsigned(Unref(call->type)) ? ", 0u)" : ", 0)");
    case BuiltinFn::kAtomicStore: return "atomicExchange(" + arg(0) + ", " + arg(1) + ")";
    // There is no atomic subtraction either, so the negated value is added. With unsigned operands
    // the negation wraps: subtracting 1u adds 0xFFFFFFFF, which modulo 2^32 is one less.
    case BuiltinFn::kAtomicSub: return "atomicAdd(" + arg(0) + ", -(" + arg(1) + "))";
    case BuiltinFn::kAtomicAdd:
    case BuiltinFn::kAtomicMax:
    case BuiltinFn::kAtomicMin:
    case BuiltinFn::kAtomicAnd:
    case BuiltinFn::kAtomicOr:
    case BuiltinFn::kAtomicXor:
    case BuiltinFn::kAtomicExchange: return name + "(" + Arguments(call) + ")";
    case BuiltinFn::kAtomicCompareExchangeWeak: {
      const auto* structure = CastTo<StructType>(Unref(call->type));
      if (!structure) {
        SHC_ICE() << "the result of atomicCompareExchangeWeak is not a structure";
        return "";
      }
      EmitStructType(helpers_, structure);
      const std::string pointer = arg(0);
      const std::string compare = arg(1);
      const std::string value = arg(2);
      const std::string temporary = FreshName("hule_atomic_compare_xchg");
      // atomicCompSwap returns the old value alone, while WGSL wants a structure with a flag too.
      // The structure is filled by statements ahead of the expression, and the flag is derived by
      // comparing the old value with the expected one. The two member names are written literally
      // and must equal those in the structure's declaration.
      Line(StructName(structure) + " " + temporary + ";");
      Line(temporary + ".old_value = atomicCompSwap(" + pointer + ", " + compare + ", " + value + ");");
      Line(temporary + ".exchanged = " + temporary + ".old_value == " + compare + ";");
      return temporary;
    }
    default: break;
  }
  SHC_ICE() << "an atomic builtin " << name;
  return "";
}

// Finds arguments by their usage, not their position, as overloads place them differently and a
// missing one gives a negative index. Queries are answered first. For lookups it then selects the
// GLSL function, merges the coordinates, appends the other arguments in GLSL's order and adapts
// the width of the result.
std::string GlslWriter::Texture(const SemanticCall* call, const SemanticBuiltinFn* builtin) {
  const auto fn = static_cast<BuiltinFn>(builtin->builtin);
  auto index = [&](ParameterUsage usage) { return builtin->ParameterIndex(static_cast<uint8_t>(usage)); };
  auto text = [&](int i) { return i >= 0 ? Expr(call->arguments[i]->declaration) : std::string(); };
  auto type = [&](int i) { return i >= 0 ? Unref(call->arguments[i]->type) : nullptr; };
  // Unsigned values where GLSL takes signed ones.
  auto signed_text = [&](int i) {
    const ShaderType* t = type(i);
    if (!IsUnsigned(t)) return text(i);
    return (WidthOf(t) == 1 ? std::string("int") : "ivec" + std::to_string(WidthOf(t))) + "(" + text(i) + ")";
  };
  const int ti = index(ParameterUsage::kTexture);
  if (ti < 0) {
    SHC_ICE() << "a texture builtin without texture argument";
    return "";
  }
  const auto* texture = CastTo<TextureType>(type(ti));
  if (!texture) {
    SHC_ICE() << "a texture argument that is not a texture";
    return "";
  }
  const std::string t = text(ti);
  const bool storage = IsInstanceOf<StorageTextureType>(texture);
  const bool ms = IsInstanceOfAny<MultisampledTextureType, DepthMultisampledTextureType>(texture);
  const bool depth = IsInstanceOfAny<DepthTextureType, DepthMultisampledTextureType>(texture);
  const int level = index(ParameterUsage::kLevel);
  // Images and multisampled textures have a single level, so their size queries take no level
  // argument. For other textures the level defaults to 0.
  auto size_call = [&]() {
    if (storage) return "imageSize(" + t + ")";
    if (ms) return "textureSize(" + t + ")";
    return "textureSize(" + t + ", " + (level >= 0 ? signed_text(level) : std::string("0")) + ")";
  };
  const ShaderType* result = Unref(call->type);
  switch (fn) {
    case BuiltinFn::kTextureNumLevels:
    case BuiltinFn::kTextureNumSamples:
      if (IsEs()) {
        // OpenGL ES has neither query: the preparation reads them from a uniform buffer instead.
        Error("GLSL writer: " + std::string(BuiltinFnName(fn)) +
              " needs the texture query buffer on OpenGL ES (texture_queries_from_uniform)");
        return "";
      }
      return fn == BuiltinFn::kTextureNumLevels ? "uint(textureQueryLevels(" + t + "))"
                                                : "uint(textureSamples(" + t + "))";
    // GLSL reports the number of layers as the third component of an array texture's size.
    case BuiltinFn::kTextureNumLayers: return "uint(" + size_call() + ".z)";
    case BuiltinFn::kTextureDimensions: {
      const std::string rt = WidthOf(result) == 1 ? "uint" : "uvec" + std::to_string(WidthOf(result));
      const bool arrayed = texture->dimension() == TextureDimension::k2dArray ||
                           texture->dimension() == TextureDimension::kCubeArray;
      // WGSL's dimensions leave the layer count out, so for arrayed textures it is cut off: a 2-d
      // array gives `uvec2(textureSize(t, 0).xy)`.
      return rt + "(" + size_call() + (arrayed ? ".xy" : "") + ")";
    }
    default: break;
  }
  std::string function;
  // The number of components GLSL's function returns. It is set to 1 where a shadow sampler makes
  // the function return a float, and compared with the WGSL result's width at the end.
  uint32_t glsl_width = 4;
  switch (fn) {
    case BuiltinFn::kTextureSample:
    case BuiltinFn::kTextureSampleBias:
      function = "texture";
      glsl_width = depth ? 1 : 4;
      break;
    case BuiltinFn::kTextureSampleCompare:
      function = "texture";
      glsl_width = 1;
      break;
    case BuiltinFn::kTextureSampleCompareLevel:
      // Level 0 of a shadow sampler: textureLod takes only 2-d shadow samplers, zero gradients
      // select the base level of arrays and cubes; cube arrays have neither form.
      switch (texture->dimension()) {
        case TextureDimension::k2d: function = "textureLod"; break;
        case TextureDimension::k2dArray:
        case TextureDimension::kCube: function = "textureGrad"; break;
        default: function = "texture"; break;
      }
      glsl_width = 1;
      break;
    case BuiltinFn::kTextureSampleLevel:
      function = "textureLod";
      glsl_width = depth ? 1 : 4;
      break;
    case BuiltinFn::kTextureSampleBaseClampToEdge: function = "textureLod"; break;
    case BuiltinFn::kTextureSampleGrad: function = "textureGrad"; break;
    case BuiltinFn::kTextureGather:
    case BuiltinFn::kTextureGatherCompare: function = "textureGather"; break;
    case BuiltinFn::kTextureLoad:
      if (depth) {
        // GLSL fetches no texel from a shadow sampler; the texture would need a second, plain
        // declaration.
        Error("GLSL writer: textureLoad of a depth texture is not supported yet");
        return "";
      }
      function = storage ? "imageLoad" : "texelFetch";
      break;
    case BuiltinFn::kTextureStore: function = "imageStore"; break;
    default:
      Error("GLSL writer: unhandled texture builtin '" + std::string(BuiltinFnName(fn)) + "'");
      return "";
  }
  // Kept without the suffix, because the later tests compare with the plain function name and
  // would miss "textureLodOffset".
  const std::string base_function = function;
  const int offset = index(ParameterUsage::kOffset);
  if (offset >= 0 && IsEs() && depth && base_function == "texture" &&
      texture->dimension() == TextureDimension::k2dArray) {
    Error("GLSL writer: " + std::string(BuiltinFnName(fn)) +
          " with an offset on a depth 2-d array texture has no OpenGL ES form");
    return "";
  }
  if (offset >= 0) function += "Offset";
  const int coords = index(ParameterUsage::kCoords);
  if (coords < 0) {
    SHC_ICE() << "a texture builtin without coordinates";
    return "";
  }
  const int array_index = index(ParameterUsage::kArrayIndex);
  const int depth_ref = index(ParameterUsage::kDepthRef);
  const bool gather = fn == BuiltinFn::kTextureGather || fn == BuiltinFn::kTextureGatherCompare;
  const bool cube_array = texture->dimension() == TextureDimension::kCubeArray;
  const ShaderType* ct = type(coords);
  std::vector<std::string> parts;
  const bool integer_coords = IsIntegerScalarOrVector(ct);
  // WGSL passes coordinates, layer and depth reference as separate arguments, while GLSL expects
  // them in one vector. They are collected as text with a running component count. For a depth 2-d
  // array, a vec2 plus layer plus reference counts to 4 and becomes `vec4(uv, float(layer), ref)`.
  std::string coordinate = integer_coords ? signed_text(coords) : text(coords);
  uint32_t width = WidthOf(ct);
  if (array_index >= 0) {
    const std::string layer = integer_coords ? signed_text(array_index)
                                             : (IsIntegerScalarOrVector(type(array_index))
                                                    ? "float(" + text(array_index) + ")" : text(array_index));
    coordinate += ", " + layer;
    ++width;
  }
  // A cube array already fills four components with direction and layer, and textureGather takes
  // the reference separately, so in both cases it follows later as an argument of its own.
  const bool depth_in_coordinates = depth && !cube_array && !gather && fn != BuiltinFn::kTextureLoad;
  if (depth_in_coordinates) {
    coordinate += ", " + (depth_ref >= 0 ? text(depth_ref) : std::string("0.0f"));
    ++width;
  }
  // A constructor is needed just when something was appended. Otherwise the coordinate already has
  // the right type.
  if (width > WidthOf(ct)) {
    const std::string prefix = integer_coords ? "ivec" : "vec";
    coordinate = prefix + std::to_string(width) + "(" + coordinate + ")";
  }
  if (fn == BuiltinFn::kTextureSampleBaseClampToEdge) {
    // Clamped to half a texel inside the edges.
    const std::string half = "(vec2(0.5f) / vec2(textureSize(" + t + ", 0)))";
    coordinate = "clamp(" + coordinate + ", " + half + ", (vec2(1.0f) - " + half + "))";
  }
  parts.push_back(t);
  parts.push_back(coordinate);
  // Depth textures take an integer level in WGSL, whereas textureLod wants a float. For other
  // textures the level is a float for sampling, and an integer for texel fetches that has to be
  // signed.
  if (level >= 0) parts.push_back(depth ? "float(" + text(level) + ")" : signed_text(level));
  if (fn == BuiltinFn::kTextureLoad && level >= 0 && depth) parts.back() = signed_text(level);
  if (fn == BuiltinFn::kTextureSampleBaseClampToEdge || fn == BuiltinFn::kTextureSampleCompareLevel) {
    if (base_function == "textureLod") parts.push_back("0.0f");
    if (base_function == "textureGrad") {
      const std::string zero = texture->dimension() == TextureDimension::kCube ? "vec3(0.0f)" : "vec2(0.0f)";
      parts.push_back(zero);
      parts.push_back(zero);
    }
  }
  // From here on the order of the appended arguments is GLSL's: gradients and the compare value
  // before the offset, then the bias or the gather component at the end. Moving one would change
  // the overload or fail to compile.
  const int sample_index = index(ParameterUsage::kSampleIndex);
  if (sample_index >= 0) parts.push_back(signed_text(sample_index));
  if (const int ddx = index(ParameterUsage::kDdx); ddx >= 0) parts.push_back(text(ddx));
  if (const int ddy = index(ParameterUsage::kDdy); ddy >= 0) parts.push_back(text(ddy));
  if (const int value = index(ParameterUsage::kValue); value >= 0) parts.push_back(text(value));
  if (depth && !depth_in_coordinates && fn != BuiltinFn::kTextureLoad) {
    parts.push_back(depth_ref >= 0 ? text(depth_ref) : std::string("0.0f"));
  }
  if (offset >= 0) parts.push_back(text(offset));
  if (const int bias = index(ParameterUsage::kBias); bias >= 0) parts.push_back(text(bias));
  if (const int component = index(ParameterUsage::kComponent); component >= 0 && !depth) {
    parts.push_back(signed_text(component));
  }
  std::string out = function + "(" + Join(parts) + ")";
  // A store returns nothing, so it has to leave before the width check, which counts a void result
  // as one component and would append a swizzle to it.
  if (fn == BuiltinFn::kTextureStore) return out;
  const uint32_t wgsl_width = WidthOf(result);
  // Cuts a wider GLSL result down to what WGSL returns: width 1 against 4 appends ".x" and width 2
  // appends ".xy".
  if (wgsl_width < glsl_width) {
    out += "." + std::string("xyzw").substr(0, wgsl_width);
  } else if (wgsl_width > glsl_width) {
    SHC_ICE() << "the result of " << BuiltinFnName(fn) << " has " << wgsl_width << " components, GLSL's "
              << glsl_width;
  }
  return out;
}

// --- Statements ---

std::string GlslWriter::RenderCondition(const AstExpression* expression, TextBuffer& before) {
  TextBuffer* saved = current_;
  before.current_indent = 0;
  current_ = &before;
  std::string text = Expr(expression);
  current_ = saved;
  return text;
}

void GlslWriter::EmitStatementsWithIndent(std::span<const AstStatement* const> statements) {
  current_->IncreaseIndent();
  for (const AstStatement* statement : statements) EmitStatement(statement);
  current_->DecreaseIndent();
}

void GlslWriter::EmitBlock(const AstBlockStatement* block) {
  Line("{");
  EmitStatementsWithIndent(block->statements());
  Line("}");
}

void GlslWriter::EmitIf(const AstIfStatement* statement) {
  TextBuffer before;
  const std::string condition = RenderCondition(statement->condition(), before);
  EmitRenderedIf(statement, condition, before);
}

// Takes a condition that is already rendered, together with its statements. The recursion below
// depends on this: rendering the condition a second time would repeat its statements and draw new
// temporary names.
void GlslWriter::EmitRenderedIf(const AstIfStatement* statement, const std::string& condition,
                                const TextBuffer& before) {
  AppendTextBuffer(*current_, before);
  Line("if (" + condition + ") {");
  EmitStatementsWithIndent(statement->body()->statements());
  const AstStatement* otherwise = statement->else_statement();
  // Follows the chain in a flat `else if` form for as long as the conditions need no statements.
  // After the nested call the method returns, because that call has written the remainder of the
  // chain.
  while (const auto* else_if = CastTo<AstIfStatement>(otherwise)) {
    TextBuffer needed;
    const std::string c = RenderCondition(else_if->condition(), needed);
    if (!needed.lines.empty()) {
      // What the condition needs runs only when the earlier conditions failed: inside the else.
      Line("} else {");
      current_->IncreaseIndent();
      EmitRenderedIf(else_if, c, needed);
      current_->DecreaseIndent();
      Line("}");
      return;
    }
    Line("} else if (" + c + ") {");
    EmitStatementsWithIndent(else_if->body()->statements());
    otherwise = else_if->else_statement();
  }
  if (const auto* block = CastTo<AstBlockStatement>(otherwise)) {
    Line("} else {");
    EmitStatementsWithIndent(block->statements());
  }
  Line("}");
}

// The selector's supporting statements go ahead of the switch. Selectors sharing one body are
// printed on one line, such as `case 1: case 2: {`, and the default may stand among them.
void GlslWriter::EmitSwitch(const AstSwitchStatement* statement) {
  TextBuffer before;
  const std::string selector = RenderCondition(statement->selector(), before);
  AppendTextBuffer(*current_, before);
  Line("switch (" + selector + ") {");
  current_->IncreaseIndent();
  for (const AstCaseStatement* c : statement->cases()) {
    std::string labels;
    const auto* sc = semantics_.GetAs<SemanticCaseStatement>(c);
    for (size_t i = 0; i < c->selectors().size(); ++i) {
      const AstCaseSelector* selector_node = c->selectors()[i];
      if (selector_node->IsDefault()) {
        labels += (labels.empty() ? "" : " ") + std::string("default:");
        continue;
      }
      // Prefers the value the semantic analysis found for this selector, since GLSL needs a
      // constant label of the selector's type. The expression is rendered when no value is
      // recorded.
      const ConstantValue* value = nullptr;
      if (sc) {
        for (const SemanticCaseSelector* s : sc->selectors) {
          if (s->declaration == selector_node) value = s->value;
        }
      }
      labels += (labels.empty() ? "" : " ") + std::string("case ") +
                (value ? Constant(value) : Expr(selector_node->expression())) + ":";
    }
    Line(labels + " {");
    EmitStatementsWithIndent(c->body()->statements());
    current_->IncreaseIndent();
    // WGSL cases do not fall through, while GLSL's do, so every body is followed by a break,
    // whatever statement it ends with.
    Line("break;");
    current_->DecreaseIndent();
    Line("}");
  }
  current_->DecreaseIndent();
  Line("}");
}

// GLSL has no continuing block, so the loop is written as `while (true)` with that block copied to
// the end of the body and ahead of every `continue` belonging to this loop. The emitter holds the
// recipe for the copies and must be installed before the body is written. A nested loop installs
// its own, so its `continue` does not run the outer block.
void GlslWriter::EmitLoop(const AstLoopStatement* loop) {
  ScopedCallableOverride<void()> scope(continuing_emitter_, Emitter([this, loop]() {
    // A block of its own: the copy before a `continue` and the one at the end of the body may
    // share a scope, and the continuing block's declarations must not meet twice.
    if (loop->continuing() && !loop->continuing()->statements().empty()) EmitBlock(loop->continuing());
  }));
  Line("while (true) {");
  current_->IncreaseIndent();
  for (const AstStatement* statement : loop->body()->statements()) EmitStatement(statement);
  continuing_emitter_();
  current_->DecreaseIndent();
  Line("}");
}

// Renders initializer, condition and continuing statement into buffers of their own and then
// chooses the form. If the pieces fit, the result is a normal header, such as `for (int i = 0; (i
// < 4); i++) {`. Otherwise it becomes a `while (true)` loop. The outer braces keep the loop
// variable in its own scope in both cases.
void GlslWriter::EmitFor(const AstForLoopStatement* loop) {
  Line("{");
  current_->IncreaseIndent();
  TextBuffer* saved = current_;
  TextBuffer initializer;
  TextBuffer condition_before;
  TextBuffer continuing;
  std::string condition;
  current_ = &initializer;
  if (loop->initializer()) EmitStatement(loop->initializer());
  current_ = saved;
  if (loop->condition()) condition = RenderCondition(loop->condition(), condition_before);
  current_ = &continuing;
  if (loop->continuing()) EmitStatement(loop->continuing());
  current_ = saved;
  // A header has room for a condition without supporting statements and for at most one continuing
  // line. Statements the condition needs have to run again in each iteration, which a header
  // cannot express.
  const bool one_line = condition_before.lines.empty() && continuing.lines.size() <= 1;
  // The initializer moves ahead of the loop if it takes several lines, or if there is no header to
  // hold it. Clearing the buffer afterwards keeps it from being written again in the header.
  if (initializer.lines.size() > 1 || (!one_line && !initializer.lines.empty())) {
    AppendTextBuffer(*current_, initializer);
    initializer.lines.clear();
  }
  if (one_line) {
    std::string line = "for (";
    line += initializer.lines.empty() ? "; " : initializer.lines[0].text + " ";
    line += condition + "; ";
    if (!continuing.lines.empty()) {
      std::string step = continuing.lines[0].text;
      // The continuing part was rendered as a statement and ends in a semicolon, which GLSL does
      // not accept before the closing parenthesis of the header.
      if (!step.empty() && step.back() == ';') step.pop_back();
      line += step;
    }
    Line(line + ") {");
    // GLSL runs the header's step on `continue` by itself, so the emitter is set to do nothing.
    // Leaving it alone would make a `continue` here write the continuing block of an enclosing
    // loop.
    ScopedCallableOverride<void()> scope(continuing_emitter_, Emitter([]() {}));
    EmitStatementsWithIndent(loop->body()->statements());
    Line("}");
  } else {
    // Without a header the step is pasted in from the rendered buffer, at the end of the body and
    // before each `continue`. The buffer is captured by reference and outlives `scope`.
    ScopedCallableOverride<void()> scope(continuing_emitter_, Emitter([this, &continuing]() {
      AppendTextBuffer(*current_, continuing);
    }));
    Line("while (true) {");
    current_->IncreaseIndent();
    AppendTextBuffer(*current_, condition_before);
    // Tests the condition at the top of each pass, after the statements it depends on. A loop
    // without a condition gets no test and ends by a break or return in its body.
    if (loop->condition()) Line("if (!(" + condition + ")) { break; }");
    for (const AstStatement* statement : loop->body()->statements()) EmitStatement(statement);
    continuing_emitter_();
    current_->DecreaseIndent();
    Line("}");
  }
  current_->DecreaseIndent();
  Line("}");
}

void GlslWriter::EmitWhile(const AstWhileStatement* loop) {
  TextBuffer before;
  const std::string condition = RenderCondition(loop->condition(), before);
  // A while loop has nothing to run on `continue`, but the emitter of an enclosing loop must still
  // be masked while this body is written.
  ScopedCallableOverride<void()> scope(continuing_emitter_, Emitter([]() {}));
  // A condition without supporting statements can stay in the loop's head. Otherwise these
  // statements move into the body, so that every pass computes them afresh, and `continue` returns
  // to them as well.
  if (before.lines.empty()) {
    Line("while (" + condition + ") {");
    EmitStatementsWithIndent(loop->body()->statements());
    Line("}");
    return;
  }
  Line("while (true) {");
  current_->IncreaseIndent();
  AppendTextBuffer(*current_, before);
  Line("if (!(" + condition + ")) { break; }");
  for (const AstStatement* statement : loop->body()->statements()) EmitStatement(statement);
  current_->DecreaseIndent();
  Line("}");
}

// Writes the innermost loop's continuing code first, as the GLSL statement would jump past the
// copy at the end of the body.
void GlslWriter::EmitContinue() {
  if (continuing_emitter_) continuing_emitter_();
  Line("continue;");
}

// Constants leave no text, as their uses are replaced by values, and a pointer-valued let is
// expanded by Identifier. Any other let becomes an ordinary variable without const, because GLSL
// ES wants constant expressions as initializers of const variables.
void GlslWriter::EmitVariable(const AstVariable* variable) {
  if (IsExactClass<AstConst>(variable)) return;
  const auto* sv = semantics_.GetAs<SemanticVariable>(variable);
  if (!sv) {
    SHC_ICE() << "a local variable without semantic information";
    return;
  }
  const std::string name = Name(variable->name()->symbol());
  if (IsExactClass<AstLet>(variable)) {
    // A pointer is written where it is used.
    if (IsInstanceOf<PointerType>(sv->type)) return;
    const std::string init = Expr(variable->initializer());
    Line(TypeAndName(Unref(sv->type), AddressSpace::kUndefined, Access::kUndefined, name) + " = " + init + ";");
    return;
  }
  const ShaderType* type = Unref(sv->type);
  // WGSL sets a variable without an initializer to zero, also on each pass through a loop body,
  // while GLSL leaves it undefined.
  const std::string init = variable->initializer() ? Expr(variable->initializer()) : ZeroValue(type);
  Line(TypeAndName(type, AddressSpace::kUndefined, Access::kUndefined, name) + " = " + init + ";");
}

// Handles plain, compound and phony assignments; without an operator it is a plain one. The target
// is rendered before the value, so statements needed by the left side come first.
void GlslWriter::EmitAssignment(const AstExpression* lhs, const AstExpression* rhs, std::optional<BinaryOp> op) {
  if (IsExactClass<AstPhonyExpression>(lhs)) {
    const SemanticValueExpression* sem = Sem(rhs);
    // The value is rendered even if it is then dropped, since rendering may already have written
    // statements with effects, such as a compare-exchange.
    const std::string value = Expr(rhs);
    // A phony assignment keeps the value's side effects only.
    if (sem && sem->has_side_effects) Line(value + ";");
    return;
  }
  const std::string target = Expr(lhs);
  const ShaderType* lt = TypeOf(lhs);
  const ShaderType* rt = TypeOf(rhs);
  std::string value = Expr(rhs);
  if (!op) {
    // GLSL's output sample mask is an int array.
    if (target == "gl_SampleMask" && !IsInstanceOf<ArrayType>(lt)) {
      Line("gl_SampleMask[0] = int(" + value + ");");
      return;
    }
    if (target.rfind("gl_SampleMask[", 0) == 0) {
      Line(target + " = int(" + value + ");");
      return;
    }
    Line(target + " = " + value + ";");
    return;
  }
  const bool boolean = IsExactClass<BoolType>(ElementOf(lt));
  // Operators that need a helper or a conversion cannot use GLSL's compound form, so they are
  // rewritten with the target as the left operand: `a %= b` on ints becomes `a = hule_mod_int(a,
  // b);`. The others keep the compound operator and leave through the branches that return.
  if (*op == BinaryOp::kModulo && IsFloatScalarOrVector(lt)) {
    value = FloatModulo(lt, lt, rt, target, value);
  } else if ((*op == BinaryOp::kDivide || *op == BinaryOp::kModulo) && IsIntegerScalarOrVector(lt)) {
    value = IntDivision(*op == BinaryOp::kModulo, lt, lt, rt, target, value);
  } else if ((*op == BinaryOp::kAnd || *op == BinaryOp::kOr) && boolean) {
    value = BoolBitwise(*op, lt, target, value);
  } else if (*op == BinaryOp::kShiftLeft || *op == BinaryOp::kShiftRight) {
    const SemanticValueExpression* amount = Sem(rhs);
    // Same rule as in Binary: an amount not known at compile time is reduced to its low five bits,
    // so shifting by 33 shifts by 1.
    if (!amount || !amount->value) value = "(" + value + " & 31u)";
    Line(target + " " + std::string(BinaryOpText(*op)) + "= " + value + ";");
    return;
  } else {
    Line(target + " " + std::string(BinaryOpText(*op)) + "= " + value + ";");
    return;
  }
  Line(target + " = " + value + ";");
}

// Dispatches on the statement's class. Where a statement holds an expression, the text is rendered
// into a string first, so that supporting statements land ahead of the line that uses it.
void GlslWriter::EmitStatement(const AstStatement* statement) {
  if (const auto* s = CastTo<AstBlockStatement>(statement)) return EmitBlock(s);
  if (const auto* s = CastTo<AstIfStatement>(statement)) return EmitIf(s);
  if (const auto* s = CastTo<AstSwitchStatement>(statement)) return EmitSwitch(s);
  if (const auto* s = CastTo<AstLoopStatement>(statement)) return EmitLoop(s);
  if (const auto* s = CastTo<AstForLoopStatement>(statement)) return EmitFor(s);
  if (const auto* s = CastTo<AstWhileStatement>(statement)) return EmitWhile(s);
  if (IsExactClass<AstContinueStatement>(statement)) return EmitContinue();
  if (IsExactClass<AstBreakStatement>(statement)) return Line("break;");
  if (IsExactClass<AstDiscardStatement>(statement)) return Line("discard;");
  if (IsExactClass<AstConstAssert>(statement)) return;
  // Occurs at the end of a continuing block. The break is valid there because every copy of that
  // block is written inside the `while (true)` body, and its supporting statements go directly
  // before the test.
  if (const auto* s = CastTo<AstBreakIfStatement>(statement)) {
    TextBuffer before;
    const std::string condition = RenderCondition(s->condition(), before);
    AppendTextBuffer(*current_, before);
    return Line("if (" + condition + ") { break; }");
  }
  if (const auto* s = CastTo<AstReturnStatement>(statement)) {
    if (!s->value()) return Line("return;");
    const std::string value = Expr(s->value());
    return Line("return " + value + ";");
  }
  if (const auto* s = CastTo<AstVariableDeclStatement>(statement)) return EmitVariable(s->variable());
  if (const auto* s = CastTo<AstAssignmentStatement>(statement)) return EmitAssignment(s->lhs(), s->rhs(), std::nullopt);
  if (const auto* s = CastTo<AstCompoundAssignmentStatement>(statement)) {
    return EmitAssignment(s->lhs(), s->rhs(), s->op());
  }
  if (const auto* s = CastTo<AstIncrementDecrementStatement>(statement)) {
    const std::string target = Expr(s->lhs());
    return Line(target + (s->increment() ? "++;" : "--;"));
  }
  if (const auto* s = CastTo<AstCallStatement>(statement)) {
    const auto* call = CastTo<SemanticCall>(StripValueWrappers(Sem(s->call())));
    const auto* builtin = call ? CastTo<SemanticBuiltinFn>(call->target) : nullptr;
    // Barriers used as statements are written as two separate lines here, so they do not reach the
    // expression form in Builtin.
    if (builtin) {
      // The barriers with the memory barrier that makes the writes visible.
      switch (static_cast<BuiltinFn>(builtin->builtin)) {
        case BuiltinFn::kWorkgroupBarrier: Line("memoryBarrierShared();"); return Line("barrier();");
        case BuiltinFn::kStorageBarrier: Line("memoryBarrierBuffer();"); return Line("barrier();");
        case BuiltinFn::kTextureBarrier: Line("memoryBarrierImage();"); return Line("barrier();");
        default: break;
      }
    }
    const std::string text = Expr(s->call());
    // An unsupported builtin renders as an empty string after reporting its error, and no stray
    // semicolon is written for it.
    if (!text.empty()) Line(text + ";");
    return;
  }
  SHC_ICE() << "unhandled statement " << statement->ClassName();
}

}  // namespace shc
