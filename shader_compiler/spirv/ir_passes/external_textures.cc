/*
 * Expands external textures in two sweeps, after a read-only scan has made sure that each
 * module-scope external variable has a binding entry. The first sweep replaces those variables and
 * the second replaces function parameters. Both hand the old value and its three successors to the
 * use rewriter, which follows loads down to the builtin and user calls that consume the texture. A
 * user call gains its extra arguments when the value it passes is rewritten, while the callee's
 * signature changes in the second sweep, so the two agree again once both sweeps are done. The
 * sampling and loading helpers are built on first need and share the builder, so its insertion
 * point must be set again after one is requested.
 */
#include "shader_compiler/spirv/ir_passes/external_textures.h"

#include <cstddef>
#include <string>
#include <vector>

#include "shader_compiler/core/internal_error.h"
#include "shader_compiler/ir/builder.h"
#include "shader_compiler/spirv/ir_passes/pass_support.h"
#include "shader_compiler/transforms/back_end_layouts.h"

namespace shc {
namespace {

// What stands in for one external texture. The members are pointers while a variable is being
// replaced, and plain texture and struct values after a load or for a function parameter.
struct Planes {
  IrValue* plane_0;
  IrValue* plane_1;
  IrValue* params;
};

bool IsExternal(const ShaderType* type) { return IsInstanceOf<ExternalTextureType>(type); }

class ExternalTextureExpander {
 public:
  ExternalTextureExpander(IrModule& module, const ExternalTextureBindings& bindings)
      : module_(module), bindings_(bindings), b_(module), types_(module.types()) {}

  // The variables without bindings, named; the pass changes nothing when there is one.
  std::string MissingBindings() const {
    for (const IrInstruction* i = module_.root_block()->front(); i; i = i->next()) {
      if (!IsExternalVar(i)) continue;
      const auto* var = static_cast<const IrVar*>(i);
      // The zeros merely let the key be formed for a variable without a binding. The test below
      // checks the binding first, so such a key is never looked up.
      const ResourceBinding key{var->attributes.binding ? var->attributes.binding->group : 0,
                                var->attributes.binding ? var->attributes.binding->binding : 0};
      if (!var->attributes.binding || !bindings_.bindings.contains(key)) {
        // The first variable that fails ends the scan, so the message names one variable even when
        // several lack entries.
        return "SPIR-V from the IR: no bindings are given for the planes and parameters of the external texture '" +
               SymbolName(module_.NameOf(var->Result())) + "'";
      }
    }
    return {};
  }

  void Run() {
    // The old variables are destroyed after the walk, because the loop still needs next() of the
    // one it stands on.
    std::vector<IrInstruction*> replaced;
    for (IrInstruction* i = module_.root_block()->front(); i; i = i->next()) {
      if (!IsExternalVar(i)) continue;
      auto* var = static_cast<IrVar*>(i);
      // Both the dereference of the binding and the lookup depend on MissingBindings() having
      // returned an empty string for this module.
      const ExternalTextureBindingPair& pair =
          bindings_.bindings.at(ResourceBinding{var->attributes.binding->group, var->attributes.binding->binding});
      // The new variables go in front of the old one, so the walk, which moves forward, does not
      // meet them.
      b_.SetInsertionBefore(var);
      const std::string name = NameOf(var->Result());
      const ShaderType* plane = PlaneType();
      // A variable called "video" yields "video_plane0", "video_plane1" and "video_params". An
      // unnamed one yields unnamed variables rather than bare suffixes.
      IrVar* plane_0 = b_.Var(name.empty() ? "" : name + kPlane0Suffix, AddressSpace::kHandle, plane);
      IrVar* plane_1 = b_.Var(name.empty() ? "" : name + kPlane1Suffix, AddressSpace::kHandle, plane);
      IrVar* params = b_.Var(name.empty() ? "" : name + kParamsSuffix, AddressSpace::kUniform, ParamsType());
      // Plane 0 takes over the binding point of the external texture itself. The binding entry
      // supplies just the other two.
      plane_0->attributes.binding = var->attributes.binding;
      plane_1->attributes.binding = IrResourceBinding{pair.plane_1.group, pair.plane_1.binding};
      params->attributes.binding = IrResourceBinding{pair.params.group, pair.params.binding};
      RewriteUses(var->Result(), {plane_0->Result(), plane_1->Result(), params->Result()});
      replaced.push_back(var);
    }
    for (IrInstruction* var : replaced) var->Destroy();

    for (IrFunction* f : module_.functions()) {
      // The list is rebuilt in order, three parameters standing where one stood: (a, tex, b)
      // becomes (a, tex_plane0, tex_plane1, tex_params, b). Call arguments are expanded in the
      // same order, plane 0, plane 1, params, so the two must change together.
      std::vector<IrFunctionParam*> params;
      std::vector<std::pair<IrFunctionParam*, Planes>> expanded;
      for (IrFunctionParam* p : f->params()) {
        if (!IsExternal(p->Type())) {
          params.push_back(p);
          continue;
        }
        const std::string name = NameOf(p);
        Planes planes{b_.FunctionParam(name + kPlane0Suffix, PlaneType()), b_.FunctionParam(name + kPlane1Suffix, PlaneType()),
                      b_.FunctionParam(name + kParamsSuffix, ParamsType())};
        params.push_back(static_cast<IrFunctionParam*>(planes.plane_0));
        params.push_back(static_cast<IrFunctionParam*>(planes.plane_1));
        params.push_back(static_cast<IrFunctionParam*>(planes.params));
        expanded.emplace_back(p, planes);
      }
      if (expanded.empty()) continue;
      f->SetParams(std::move(params));
      // The old parameters have left the signature by now, but their uses in the body remain and
      // are moved here.
      for (auto& [old, planes] : expanded) RewriteUses(old, planes);
    }
  }

 private:
  static bool IsExternalVar(const IrInstruction* i) {
    // The type test is on what the pointer refers to, since a variable's result is a pointer and
    // not the texture itself.
    if (!IsExactClass<IrVar>(i) || !i->Result()) return false;
    const auto* pointer = CastTo<PointerType>(i->Result()->Type());
    return pointer && IsExternal(pointer->store_type());
  }

  std::string NameOf(const IrValue* value) const {
    const Symbol name = module_.NameOf(value);
    // No name becomes an empty string, which lets callers test with empty() before adding a
    // suffix.
    return name.id == kIrNoNameId ? std::string() : SymbolName(name);
  }

  const ShaderType* PlaneType() { return types_.SampledTexture(TextureDimension::k2d, types_.F32()); }
  const ShaderType* Vec(const ShaderType* element, uint32_t width) { return types_.Vector(element, width); }

  // num_planes, then yuv_to_rgb aligned to 16 (ExternalTextureParamsLayout).
  const StructType* ParamsType() {
    // Built once and then reused, so the uniform variables, the expanded parameters and the
    // helpers' parameters share one struct type and calls between them match.
    if (params_type_) return params_type_;
    const Symbol name = module_.symbols().RegisterSymbol("ExternalTextureParams");
    const ShaderType* matrix = types_.Matrix(types_.Vector(types_.F32(), 4), 3);
    // Member order matters beyond the layout: ByPlaneCount() reads index 0 as the plane count and
    // Convert() reads index 1 as the matrix. The matrix offset and the struct size come from the
    // C++ struct, so the shader reads the bytes where the host's struct has them.
    std::vector<const StructTypeMember*> members{
        types_.StructMember(module_.symbols().RegisterSymbol("num_planes"), types_.U32(), 0, 0, 4, 4),
        types_.StructMember(module_.symbols().RegisterSymbol("yuv_to_rgb"), matrix, 1,
                            offsetof(ExternalTextureParamsLayout, yuv_to_rgb), 16, matrix->Size()),
    };
    params_type_ = types_.Struct(name, std::move(members), 16, sizeof(ExternalTextureParamsLayout),
                                 sizeof(ExternalTextureParamsLayout));
    return params_type_;
  }

  void RewriteUses(IrValue* old, const Planes& planes) {
    std::vector<IrUsage> uses;
    // The uses are copied first because rewriting a user edits the map that is being walked.
    for (const auto& entry : old->Uses().map()) uses.push_back(entry.key);
    for (const IrUsage& use : uses) RewriteUse(use, planes);
  }

  void RewriteUse(const IrUsage& use, const Planes& planes) {
    IrInstruction* user = use.instruction;
    if (!user) {
      SHC_ICE() << "an external texture use without user";
      return;
    }
    // Replacements go right before the user, where its operands are already available and its own
    // uses still lie ahead.
    b_.SetInsertionBefore(user);
    if (IsExactClass<IrLoad>(user)) {
      // Loading the old variable becomes three loads. The uses of the loaded texture are then
      // rewritten with the loaded values, and the old load can go once nothing refers to it.
      Planes loaded{b_.Load(planes.plane_0)->Result(), b_.Load(planes.plane_1)->Result(), b_.Load(planes.params)->Result()};
      RewriteUses(user->Result(), loaded);
      user->Destroy();
    } else if (auto* call = CastTo<IrCoreBuiltinCall>(user)) {
      switch (call->fn) {
        case BuiltinFn::kTextureDimensions:
          // The call stays a builtin call. Swapping its texture operand is enough, since plane 0
          // is an ordinary 2D texture.
          call->SetOperand(use.index, planes.plane_0);
          break;
        case BuiltinFn::kTextureSampleBaseClampToEdge: {
          IrFunction* helper = SampleHelper();
          // Building the helper moves the insertion point into the helper's body. Without this
          // reset the user call would be emitted there the first time.
          b_.SetInsertionBefore(call);
          IrValue* value =
              b_.UserCall(helper, {planes.plane_0, planes.plane_1, planes.params, call->Operand(1), call->Operand(2)})
                  ->Result();
          ReplaceInstructionWithValue(module_, call, value);
          break;
        }
        case BuiltinFn::kTextureLoad: {
          IrFunction* helper = LoadHelper();
          // Reset for the same reason as in the sampling case: LoadHelper() may just have built a
          // function.
          b_.SetInsertionBefore(call);
          IrValue* coords = call->Operand(1);
          // The helper takes unsigned coordinates, so signed ones are converted at the call and
          // one helper serves both.
          if (IsSignedIntegerScalarOrVector(coords->Type())) coords = b_.Convert(Vec(types_.U32(), 2), coords)->Result();
          IrValue* value = b_.UserCall(helper, {planes.plane_0, planes.plane_1, planes.params, coords})->Result();
          ReplaceInstructionWithValue(module_, call, value);
          break;
        }
        default:
          SHC_ICE() << "unexpected builtin on an external texture: " << BuiltinFnName(call->fn);
      }
    } else if (IsExactClass<IrUserCall>(user)) {
      std::vector<IrValue*> args;
      // Operand 0 is the callee, so it is copied along with the other arguments. With the texture
      // at index 1, [f, tex, x] becomes [f, plane_0, plane_1, params, x]. The list is rebuilt
      // because it grows by two.
      for (size_t k = 0; k < user->OperandCount(); ++k) {
        if (k == use.index) {
          args.insert(args.end(), {planes.plane_0, planes.plane_1, planes.params});
        } else {
          args.push_back(user->Operand(k));
        }
      }
      user->ClearOperands();
      user->AddOperands(args);
    } else {
      SHC_ICE() << "unexpected external texture user " << user->ClassName();
    }
  }

  // The colour of two planes: vec4(vec4(y, uv, 1) * yuv_to_rgb, 1).
  IrValue* Convert(IrValue* params, IrValue* y, IrValue* uv) {
    IrValue* yuv = b_.Construct(Vec(types_.F32(), 4), {y, uv, b_.ConstantF32(1.0f)})->Result();
    const ShaderType* matrix = types_.Matrix(types_.Vector(types_.F32(), 4), 3);
    // The matrix has three columns of four. With the vector on the left, each output channel is
    // the dot product of (y, u, v, 1) with one column, whose fourth entry is therefore a constant
    // offset. For y 0.5, uv (0.25, 0.75) and a column (1, 0, 2, -1) the channel is 0.5 + 0 + 1.5 -
    // 1 = 1.
    IrValue* to_rgb = b_.Access(matrix, params, {b_.ConstantU32(1)})->Result();
    IrValue* rgb =
        b_.CreateSpirvBuiltinCall(Vec(types_.F32(), 3), SpirvDialectFunction::kVectorTimesMatrix, {yuv, to_rgb})->Result();
    // Alpha is fixed at 1 for two-plane textures. The single-plane path returns the alpha of its
    // texel instead.
    return b_.Construct(Vec(types_.F32(), 4), {rgb, b_.ConstantF32(1.0f)})->Result();
  }

  // One plane: `single`; two: `pair` (made in the false block). The colour goes through a variable.
  template <typename Single, typename Pair>
  IrValue* ByPlaneCount(IrFunction* f, IrValue* params, Single single, Pair pair) {
    const ShaderType* vec4 = Vec(types_.F32(), 4);
    IrValue* colour = b_.Var("colour", AddressSpace::kFunction, vec4)->Result();
    IrValue* planes = b_.Access(types_.U32(), params, {b_.ConstantU32(0)})->Result();
    // Just the value 1 selects the single-plane path; any other count, 0 included, takes the
    // two-plane path.
    IrIf* test = b_.If(b_.Binary(BinaryOp::kEqual, types_.Bool(), planes, b_.ConstantU32(1))->Result());
    // The insertion point must be in the branch before the callback runs, because the callbacks
    // emit wherever the builder stands.
    b_.SetInsertionPoint(test->true_block);
    b_.Store(colour, single());
    b_.ExitIf(test);
    b_.SetInsertionPoint(test->false_block);
    b_.Store(colour, pair());
    b_.ExitIf(test);
    // Back to the end of the function body, so that the load and the caller's return follow the
    // whole if.
    b_.SetInsertionPoint(f->body());
    return b_.Load(colour)->Result();
  }

  IrFunction* SampleHelper() {
    // The helper is the same for every texture, since the planes and parameters arrive as
    // arguments. Later calls reuse the one made first.
    if (sample_helper_) return sample_helper_;
    const ShaderType* vec2f = Vec(types_.F32(), 2);
    const ShaderType* vec4 = Vec(types_.F32(), 4);
    IrFunction* f = b_.Function(kExternalSampleHelper, vec4);
    IrFunctionParam* plane_0 = b_.FunctionParam("plane_0", PlaneType());
    IrFunctionParam* plane_1 = b_.FunctionParam("plane_1", PlaneType());
    IrFunctionParam* params = b_.FunctionParam("params", ParamsType());
    IrFunctionParam* sampler = b_.FunctionParam("sampler", types_.Sampler(SamplerKind::kSampler));
    IrFunctionParam* coords = b_.FunctionParam("coords", vec2f);
    f->SetParams({plane_0, plane_1, params, sampler, coords});
    b_.SetInsertionPoint(f->body());
    // Each plane is sampled no nearer its edge than half of its texels.
    auto clamped = [&](IrValue* plane) {
      // The size is queried per plane because half a texel is a different distance in planes of
      // different size.
      IrValue* size = b_.Call(BuiltinFn::kTextureDimensions, Vec(types_.U32(), 2), {plane})->Result();
      IrValue* size_f = b_.Convert(vec2f, size)->Result();
      // For a plane 640 texels wide, half is 0.5 / 640 = 0.00078125 and high is 0.99921875, so a
      // coordinate of 0 moves to the centre of the first texel and linear filtering has no texel
      // beyond the edge to blend in. At a width of 1 both bounds are 0.5.
      IrValue* half = b_.Binary(BinaryOp::kDivide, vec2f, b_.Splat(b_.ConstantF32(0.5f), 2), size_f)->Result();
      IrValue* high = b_.Binary(BinaryOp::kSubtract, vec2f, b_.Splat(b_.ConstantF32(1.0f), 2), half)->Result();
      return b_.Call(BuiltinFn::kClamp, vec2f, {coords, half, high})->Result();
    };
    auto sample = [&](IrValue* plane, IrValue* at) {
      // An explicit level 0 needs no derivatives, so the helper is not tied to fragment shaders.
      return b_.Call(BuiltinFn::kTextureSampleLevel, vec4, {plane, sampler, at, b_.ConstantF32(0.0f)})->Result();
    };
    // Computed ahead of the if because both branches use it; a value made inside one branch would
    // not be available in the other.
    IrValue* c0 = clamped(plane_0);
    IrValue* colour = ByPlaneCount(
        f, params, [&] { return sample(plane_0, c0); },
        [&] {
          // Y is the first channel of plane 0, and U and V are the first two channels of plane 1.
          IrValue* y = b_.Access(types_.F32(), sample(plane_0, c0), {b_.ConstantU32(0)})->Result();
          // The clamp for plane 1 is emitted in the false block, so its size query is not run for
          // single-plane textures.
          IrValue* uv = b_.Swizzle(vec2f, sample(plane_1, clamped(plane_1)), {0, 1})->Result();
          return Convert(params, y, uv);
        });
    b_.Return(f, colour);
    sample_helper_ = f;
    return f;
  }

  IrFunction* LoadHelper() {
    if (load_helper_) return load_helper_;
    const ShaderType* vec2u = Vec(types_.U32(), 2);
    const ShaderType* vec2f = Vec(types_.F32(), 2);
    const ShaderType* vec4 = Vec(types_.F32(), 4);
    IrFunction* f = b_.Function(kExternalLoadHelper, vec4);
    IrFunctionParam* plane_0 = b_.FunctionParam("plane_0", PlaneType());
    IrFunctionParam* plane_1 = b_.FunctionParam("plane_1", PlaneType());
    IrFunctionParam* params = b_.FunctionParam("params", ParamsType());
    IrFunctionParam* coords = b_.FunctionParam("coords", vec2u);
    f->SetParams({plane_0, plane_1, params, coords});
    b_.SetInsertionPoint(f->body());
    auto load = [&](IrValue* plane, IrValue* at) {
      // The last argument is mip level 0.
      return b_.Call(BuiltinFn::kTextureLoad, vec4, {plane, at, b_.ConstantI32(0)})->Result();
    };
    IrValue* colour = ByPlaneCount(
        f, params, [&] { return load(plane_0, coords); },
        [&] {
          IrValue* y = b_.Access(types_.F32(), load(plane_0, coords), {b_.ConstantU32(0)})->Result();
          // Shifting right by one halves and rounds down: pixel (5, 3) reads its UV at (2, 1), as
          // do the other three pixels of that 2x2 block.
          IrValue* half = b_.Binary(BinaryOp::kShiftRight, vec2u, coords, b_.Splat(b_.ConstantU32(1), 2))->Result();
          IrValue* uv = b_.Swizzle(vec2f, load(plane_1, half), {0, 1})->Result();
          return Convert(params, y, uv);
        });
    b_.Return(f, colour);
    load_helper_ = f;
    return f;
  }

  IrModule& module_;
  // Held by reference, so the caller's bindings must outlive the expander.
  const ExternalTextureBindings& bindings_;
  // One builder with one insertion point serves the sweeps and the helper construction alike.
  IrBuilder b_;
  TypeManager& types_;
  // This and the two helper pointers stay null until first needed, so a module without external
  // textures gains no type or function.
  const StructType* params_type_ = nullptr;
  IrFunction* sample_helper_ = nullptr;
  IrFunction* load_helper_ = nullptr;
};

}  // namespace

StageResult<bool> ExpandExternalTextures(IrModule& module, const ExternalTextureBindings& bindings) {
  // A validation result that stops the pass is returned as it is, before the module is touched.
  if (StageResult<bool> valid = ValidateBeforePass(module, "external textures"); valid.tag() == 2) return valid;
  ExternalTextureExpander expander(module, bindings);
  // All variables are checked before Run() starts, because Run() changes the module as it goes and
  // has no way back.
  if (std::string missing = expander.MissingBindings(); !missing.empty()) {
    DiagnosticList list;
    list.AddError(DiagnosticSystem::kTransform, missing, Source{});
    return StageResult<bool>::Failure(std::move(list));
  }
  expander.Run();
  return StageResult<bool>::Success(true);
}

}  // namespace shc
