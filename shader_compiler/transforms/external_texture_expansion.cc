/*
 * Replaces each external texture variable and parameter of a shader with two ordinary 2D textures
 * and a parameter structure, and redirects the calls that use them. Work happens in two phases
 * around one shared state: first the variables and parameters are expanded, which records three
 * names for each and registers replacements; then the module is cloned, which fires those
 * replacements and rewrites calls by looking the names up. The state must therefore be complete
 * before cloning starts. WGSL helper functions that combine the planes are parsed and copied in on
 * first need. A program without external textures is skipped.
 */
#include "shader_compiler/transforms/external_texture_expansion.h"

#include <memory>
#include <string>
#include <unordered_map>

#include "shader_compiler/ast/clone_context.h"
#include "shader_compiler/ast/statement_makers.h"
#include "shader_compiler/core/source.h"
#include "shader_compiler/core/type_manager.h"
#include "shader_compiler/glsl_prepare/pass_support.h"
#include "shader_compiler/sem/queries.h"
#include "shader_compiler/sem/semantic_table.h"
#include "shader_compiler/transforms/back_end_layouts.h"
#include "shader_compiler/wgsl/parser.h"

namespace shc {

namespace {

constexpr std::string_view kPlane1Base = "ext_tex_plane_1";
constexpr std::string_view kParamsBase = "ext_tex_params";

// The functions the builtins of an external texture become. Coordinates of the second plane scale
// with its size; sampling clamps to half a texel of each plane, as the builtin does.
const std::string& HelperText() {
  // In the load, the multiplication comes before the integer division: at x = 5 with planes 8 and
  // 4 texels wide, 5 * 4 / 8 reads texel 2, whereas dividing first would give 0. In the sampling
  // function a plane 4 texels wide clamps to 0.125..0.875 and one 2 wide to 0.25..0.75, so each
  // plane needs its own clamp. With one plane the texel is returned as it is, without the matrix.
  // The 1.0 after y and uv lets the matrix add a constant offset.
  static const std::string text = std::string(kExternalTextureParamsWgsl) + R"(
fn external_texture_load(plane0 : texture_2d<f32>, plane1 : texture_2d<f32>, params : ExternalTextureParams,
                         coords : vec2<u32>) -> vec4<f32> {
  if (params.num_planes == 1u) {
    return textureLoad(plane0, coords, 0);
  }
  let y = textureLoad(plane0, coords, 0).r;
  let uv = textureLoad(plane1, coords * textureDimensions(plane1) / textureDimensions(plane0), 0).rg;
  return vec4<f32>(vec4<f32>(y, uv, 1.0) * params.yuv_to_rgb, 1.0);
}
fn external_texture_sample(plane0 : texture_2d<f32>, plane1 : texture_2d<f32>, params : ExternalTextureParams,
                           s : sampler, coords : vec2<f32>) -> vec4<f32> {
  let size0 = vec2<f32>(textureDimensions(plane0));
  let c0 = clamp(coords, vec2<f32>(0.5) / size0, vec2<f32>(1.0) - vec2<f32>(0.5) / size0);
  if (params.num_planes == 1u) {
    return textureSampleLevel(plane0, s, c0, 0.0);
  }
  let size1 = vec2<f32>(textureDimensions(plane1));
  let c1 = clamp(coords, vec2<f32>(0.5) / size1, vec2<f32>(1.0) - vec2<f32>(0.5) / size1);
  let y = textureSampleLevel(plane0, s, c0, 0.0).r;
  let uv = textureSampleLevel(plane1, s, c1, 0.0).rg;
  return vec4<f32>(vec4<f32>(y, uv, 1.0) * params.yuv_to_rgb, 1.0);
}
)";
  return text;
}

// The three symbols that stand for one expanded variable or parameter. Plane 0 keeps the original
// name; the other two are new.
struct ExternalTextureNames {
  Symbol params;
  Symbol plane_0;
  Symbol plane_1;
};

struct ExpansionState {
  const ShaderProgram& source;
  ProgramBuilder& b;
  CloneContext& clone;
  const ExternalTextureBindings& bindings;
  // Keyed by the source program's semantic variable, for globals and parameters alike. A variable
  // without an entry was not expanded, and calls that use it stay as they are.
  std::unordered_map<const SemanticVariable*, ExternalTextureNames> names;
  // The helper declarations, copied in once.
  std::unique_ptr<SourceFile> helper_file;
  // Doubles as the flag that the helpers are already in the destination.
  std::unique_ptr<ShaderProgram> helpers;
  std::unique_ptr<CloneContext> helper_clone;
  // This symbol and the two below hold the names after copying, which may differ from those in the
  // helper text, so generated code must use them and not the literal names.
  Symbol params_struct;
  Symbol load_function;
  Symbol sample_function;
};

// Builds texture_2d<f32> from new nodes on every call, so no two declarations share a type
// expression.
const AstExpression* PlaneType(ExpansionState& s) {
  return s.b.Expr(s.b.TemplatedIdent(Source{}, "texture_2d", ExpressionList{s.b.Expr(Source{}, "f32")}));
}

// Parses the helper text and copies its declarations into the destination; later calls return at
// once. Must run before anything reads the three helper symbols. The source file is static, so it
// outlives the program parsed from it.
void AddHelpers(ExpansionState& s) {
  if (s.helpers) return;
  static const SourceFile file("external texture functions", HelperText());
  s.helpers = std::make_unique<ShaderProgram>(wgsl::ParseWgsl(file));
  s.helper_clone = std::make_unique<CloneContext>(&s.b);
  // The helpers' own names are made unique; every other name (builtins, types, locals) keeps its text.
  ProgramBuilder* b = &s.b;
  // Set before the first declaration is cloned, so that the declarations and the uses of them
  // inside the helpers go through the same renaming.
  s.helper_clone->SetSymbolTransform([b](Symbol symbol) {
    const std::string name = SymbolName(symbol);
    if (name == "ExternalTextureParams" || name == "external_texture_load" || name == "external_texture_sample") {
      return b->Symbols().NewUniqueSymbol(name);
    }
    return b->Symbols().RegisterSymbol(name);
  });
  for (const AstNode* declaration : s.helpers->Module().global_declarations()) {
    const AstNode* copy = s.helper_clone->CloneNode(declaration);
    if (const auto* structure = CastTo<AstStruct>(copy)) {
      s.b.Module().AddTypeDecl(structure);
      s.params_struct = structure->name()->symbol();
    } else if (const auto* function = CastTo<AstFunction>(copy)) {
      s.b.Module().AddFunction(function);
      // This is the name after copying, which may have gained a suffix to be unique, so the test
      // below compares the prefix and not the whole name.
      const std::string name = SymbolName(function->name()->symbol());
      (name.starts_with("external_texture_load") ? s.load_function : s.sample_function) = function->name()->symbol();
    }
  }
}

// Unwraps references because a module-scope variable can have a reference type, while a parameter
// or argument has the texture type itself.
bool IsExternal(const ShaderType* type) { return IsExactClass<ExternalTextureType>(TypeManager::UnwrapReference(type)); }

// Turns one global into three. With a texture at (0,1) whose entry gives plane 1 (0,4) and the
// parameters (0,5), the result is plane 0 still at (0,1) and new variables at (0,4) and (0,5). The
// caller has checked that the binding point is present.
void ExpandVariable(ExpansionState& s, const AstVar* v, const SemanticGlobalVariable* sv) {
  AddHelpers(s);
  const ResourceBinding binding = *sv->binding_point;
  const auto pair = s.bindings.bindings.find(binding);
  if (pair == s.bindings.bindings.end()) {
    // Returns before a names entry exists, so the variable and its calls are left alone, and the
    // caller goes on to report further textures that lack an entry.
    s.b.Diagnostics().AddError(DiagnosticSystem::kTransform,
                               "no new binding points were given for the external texture at (" +
                                   std::to_string(binding.group) + "," + std::to_string(binding.binding) + ")",
                               v->source());
    return;
  }
  ExternalTextureNames& names = s.names[sv];
  // Keeping the original name means that identifiers cloned from the source refer to plane 0
  // without being rewritten.
  names.plane_0 = s.clone.CloneSymbol(v->name()->symbol());
  names.plane_1 = s.b.Symbols().NewUniqueSymbol(kPlane1Base);
  // Added ahead of the cloned declarations; WGSL lets module-scope declarations be used in any
  // order.
  s.b.Module().AddGlobalVariable(s.b.Create<AstVar>(
      Source{}, MakeIdentifier(s.b, names.plane_1), PlaneType(s), nullptr, nullptr, nullptr,
      BindingAttributes(s.b, pair->second.plane_1.group, pair->second.plane_1.binding)));
  names.params = s.b.Symbols().NewUniqueSymbol(kParamsBase);
  s.b.Module().AddGlobalVariable(s.b.Create<AstVar>(
      Source{}, MakeIdentifier(s.b, names.params), NameExpression(s.b, s.params_struct), s.b.Expr(Source{}, "uniform"),
      nullptr, nullptr, BindingAttributes(s.b, pair->second.params.group, pair->second.params.binding)));
  const Symbol plane_0 = names.plane_0;
  // Runs during CloneModule, after this function has returned, so the symbol and the node are
  // captured by value; the state lives in Apply until cloning is done. The attributes are cloned
  // because they carry the original binding, which plane 0 keeps.
  s.clone.Replace(v, [&s, v, plane_0]() -> const AstNode* {
    AttributeList attributes;
    for (const AstAttribute* a : v->attributes()) attributes.Push(s.clone.Clone(a));
    return s.b.Create<AstVar>(v->packed_source(), MakeIdentifier(s.b, plane_0), PlaneType(s), nullptr, nullptr,
                              v->initializer() ? s.clone.Clone(v->initializer()) : nullptr, std::move(attributes));
  });
}

// The counterpart for a function parameter, which has no binding and so needs no entry in the
// configuration. One parameter becomes three, and RewriteCall widens the calls to match.
void ExpandParameter(ExpansionState& s, const AstFunction* f, const AstParameter* q, const SemanticParameter* sp) {
  AddHelpers(s);
  ExternalTextureNames& names = s.names[sp];
  names.plane_0 = s.clone.CloneSymbol(q->name()->symbol());
  names.plane_1 = s.b.Symbols().NewUniqueSymbol(kPlane1Base);
  names.params = s.b.Symbols().NewUniqueSymbol(kParamsBase);
  const ExternalTextureNames copy = names;
  s.clone.Replace(q, [&s, copy]() -> const AstNode* {
    return s.b.Create<AstParameter>(Source{}, MakeIdentifier(s.b, copy.plane_0), PlaneType(s), AttributeList{});
  });
  // The new parameters have to follow plane 0 as plane 1, then parameter structure, because call
  // sites pass their arguments in that order.
  s.clone.InsertAfter(f->parameters(), q,
                      s.b.Create<AstParameter>(Source{}, MakeIdentifier(s.b, copy.plane_1), PlaneType(s), AttributeList{}));
  s.clone.InsertAfter(f->parameters(), q,
                      s.b.Create<AstParameter>(Source{}, MakeIdentifier(s.b, copy.params),
                                               NameExpression(s.b, s.params_struct), AttributeList{}));
}

// Null when the argument does not name an expanded variable. No null key is ever stored, so a
// failed variable lookup also ends here.
const ExternalTextureNames* NamesOf(ExpansionState& s, const SemanticValueExpression* argument) {
  const SemanticVariable* variable = VariableNamedBy(argument);
  const auto found = s.names.find(variable);
  return found == s.names.end() ? nullptr : &found->second;
}

// Returns the replacement for a call that takes an expanded texture, or null to have the call
// cloned as usual. Arguments other than the texture are cloned through the same context, so calls
// nested in them are rewritten too.
const AstNode* RewriteCall(ExpansionState& s, const AstCallExpression* c) {
  const SemanticCall* call = SemanticCallOf(s.source.Semantics(), c);
  // The index found in the semantic arguments is used on the syntax arguments below, so the two
  // lists must have the same length.
  if (!call || call->arguments.size() != c->arguments().size()) return nullptr;
  const auto args = c->arguments();
  int external = -1;
  for (size_t k = 0; k < call->arguments.size(); ++k) {
    if (IsExternal(call->arguments[k]->type) && NamesOf(s, call->arguments[k])) external = static_cast<int>(k);
  }
  if (external < 0) return nullptr;
  const ExternalTextureNames names = *NamesOf(s, call->arguments[external]);
  // The one place that fixes the order plane 0, plane 1, parameters, shared by the helper
  // functions and the expanded user functions.
  auto planes = [&](ExpressionList& list) {
    list.Push(NameExpression(s.b, names.plane_0));
    list.Push(NameExpression(s.b, names.plane_1));
    list.Push(NameExpression(s.b, names.params));
  };
  // A user function keeps its name and its other arguments in place: f(x, t) becomes f(x, t,
  // ext_tex_plane_1, ext_tex_params), give or take suffixes on the new names.
  if (IsInstanceOf<SemanticFunction>(call->target)) {
    ExpressionList arguments;
    for (size_t k = 0; k < args.size(); ++k) {
      if (static_cast<int>(k) == external) {
        planes(arguments);
      } else {
        arguments.Push(s.clone.Clone(args[k]));
      }
    }
    return s.b.Create<AstCallExpression>(c->source(), s.clone.Clone(c->target()), std::move(arguments));
  }
  const auto* fn = BuiltinTargetOf(call);
  if (!fn) return nullptr;
  switch (static_cast<BuiltinFn>(fn->builtin)) {
    // The size of the external texture is that of plane 0, so the other two names are not needed.
    case BuiltinFn::kTextureDimensions:
      return s.b.Create<AstCallExpression>(c->source(), s.clone.Clone(c->target()),
                                           ExpressionList{NameExpression(s.b, names.plane_0)});
    case BuiltinFn::kTextureLoad: {
      ExpressionList arguments;
      planes(arguments);
      // The helper takes vec2<u32>, but the builtin also accepts signed coordinates, so they are
      // converted explicitly: vec2<i32>(3, 4) is passed as vec2<u32>(vec2<i32>(3, 4)).
      const auto* target = s.b.TemplatedIdent(Source{}, "vec2", ExpressionList{s.b.Expr(Source{}, "u32")});
      arguments.Push(s.b.Create<AstCallExpression>(Source{}, s.b.Expr(target), ExpressionList{s.clone.Clone(args[1])}));
      return s.b.Create<AstCallExpression>(c->source(), NameExpression(s.b, s.load_function), std::move(arguments));
    }
    // The sampler and the coordinates, arguments 1 and 2 of the builtin, move behind the three
    // plane arguments.
    case BuiltinFn::kTextureSampleBaseClampToEdge: {
      ExpressionList arguments;
      planes(arguments);
      arguments.Push(s.clone.Clone(args[1]));
      arguments.Push(s.clone.Clone(args[2]));
      return s.b.Create<AstCallExpression>(c->source(), NameExpression(s.b, s.sample_function), std::move(arguments));
    }
    default:
      return nullptr;
  }
}

}  // namespace

TransformResult ExternalTextureExpansion::Apply(const ShaderProgram& source, const TransformDataSet& inputs,
                                                TransformDataSet&) const {
  const SemanticTable& semantics = source.Semantics();
  bool any = false;
  for (const AstVariable* v : source.Module().global_variables()) {
    const auto* sv = semantics.GetAs<SemanticVariable>(v);
    any = any || (sv && IsExternal(sv->type));
  }
  for (const AstFunction* f : source.Module().functions()) {
    for (const AstParameter* q : f->parameters()) {
      const auto* sp = semantics.GetAs<SemanticVariable>(q);
      any = any || (sp && IsExternal(sp->type));
    }
  }
  // Comes before the configuration lookup, so a program without external textures needs no
  // configuration.
  if (!any) return TransformResult::Skip();
  const auto* config = FindTransformInput<ExternalTextureBindings>(inputs);
  if (!config) return MissingTransformConfiguration("ExternalTextureExpansion", "ExternalTextureBindings");
  ProgramBuilder destination;
  CloneContext clone(&destination, source.program_id());
  // Brings in the source's names before any unique symbol is requested, so that the new names
  // avoid them.
  clone.CloneSymbolsOf(source.Symbols());
  ExpansionState s{source, destination, clone, *config};
  // Globals that are not var declarations or have no binding point are passed over and cloned
  // unchanged.
  for (const AstVariable* v : source.Module().global_variables()) {
    const auto* var = CastTo<AstVar>(v);
    const auto* sv = semantics.GetAs<SemanticGlobalVariable>(v);
    if (!var || !sv || !IsExternal(sv->type) || v->attributes().empty() || !sv->binding_point) continue;
    ExpandVariable(s, var, sv);
  }
  // Every function's parameters are expanded before any body is cloned, since a body may call a
  // function declared further down.
  for (const AstFunction* f : source.Module().functions()) {
    for (const AstParameter* q : f->parameters()) {
      const auto* sp = semantics.GetAs<SemanticParameter>(q);
      if (sp && IsExternal(sp->type)) ExpandParameter(s, f, q, sp);
    }
  }
  AddReplaceRule<AstCallExpression>(clone, [&s](const AstCallExpression* c) { return RewriteCall(s, c); });
  // Fires the replacements, insertions and call rule registered above; anything registered later
  // would have no effect on the result.
  clone.CloneModule(source.Module());
  return ResolveTransformResult(std::move(destination));
}

}  // namespace shc
