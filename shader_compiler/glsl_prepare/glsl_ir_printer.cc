// GLSL text from an IR module: the version line, the structures, the module-scope variables as
// globals, interface variables and buffer blocks, and every function with its real signature (the
// entry point as `void main()`). Values become locals declared where they are made; pointers
// become the l-value text they denote.

#include "shader_compiler/glsl_prepare/glsl_ir_printer.h"

#include <algorithm>
#include <set>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "shader_compiler/core/string_stream.h"
#include "shader_compiler/core/text_buffer.h"
#include "shader_compiler/glsl_prepare/float_literal.h"
#include "shader_compiler/glsl_prepare/glsl_names.h"

namespace shc {

namespace {

constexpr std::string_view kRoute = "GLSL from the IR: ";

// Thrown by Fail from deep inside helpers that return text, and caught in PrintGlslFromIr, which
// turns the message into a diagnostic. Whatever was printed until then is dropped with the
// printer.
struct Failure {
  std::string message;
};

// Makes an IR name usable as a GLSL identifier. Names that are empty, reserved, or start with gl_
// or an underscore get the prefix v_, and runs of underscores shrink to one: _a becomes v__a and
// then v_a. Different names can come out equal, as a_b and a__b do, so NameFor and StructName pass
// the result on to Unique.
std::string Sanitized(std::string_view name) {
  std::string text(name);
  if (text.empty() || text.rfind("gl_", 0) == 0 || text.front() == '_' || IsReservedGlslWord(text)) {
    text = "v_" + text;
  }
  std::string out;
  for (char c : text) {
    // Consecutive underscores are reserved in GLSL.
    if (c == '_' && !out.empty() && out.back() == '_') continue;
    out += c;
  }
  // A trailing underscore would meet the one Unique puts before its number: a_ becomes a_x, and
  // its second use a_x_1. The empty name gives v_ and then v_x, so there is a last character to
  // look at here.
  if (out.back() == '_') out += "x";
  return out;
}

// Prints one module and is used once: the name tables, buffers and flags fill up during Print and
// are not reset. Text goes to separate buffers that are joined at the end, so a structure or
// helper first met inside a function body still lands ahead of that body.
class GlslIrPrinter {
 public:
  GlslIrPrinter(const IrModule& module, const GlslVersion& version) : module_(module), version_(version) {}
  virtual ~GlslIrPrinter() = default;

  // The order of the steps matters. The entry point is looked up first because built-in names and
  // interpolation qualifiers depend on its stage. Module-scope variables come next because
  // function bodies look up their texts. Functions follow in module order without prototypes, so a
  // called function has to stand before its callers in the module.
  std::string Print() {
    current_ = &main_;
    for (const IrFunction* f : module_.functions()) {
      if (f->stage() != IrFunction::Stage::kNone) entry_ = f;
    }
    if (entry_ && entry_->stage() == IrFunction::Stage::kCompute && entry_->workgroup_size) {
      const auto& size = *entry_->workgroup_size;
      AppendTextLine(globals_, "layout(local_size_x = " + std::to_string(size[0]) + ", local_size_y = " +
                                   std::to_string(size[1]) + ", local_size_z = " + std::to_string(size[2]) + ") in;");
    }
    RootBlock();
    for (const IrFunction* f : module_.functions()) Function(f);
    // The preamble last: what it enables depends on what was printed.
    StringStream line;
    // The version digits stand side by side with a zero behind them: major 3 and minor 1 give 310,
    // 4 and 5 give 450.
    line << "#version " << version_.major << version_.minor << "0";
    if (version_.standard == 1) line << " es";
    AppendTextLine(preamble_, line.str());
    if (uses_f16_) {
      AppendTextLine(preamble_, "#extension GL_EXT_shader_explicit_arithmetic_types_float16 : require");
      AppendTextLine(preamble_, "#extension GL_EXT_shader_16bit_storage : require");
    }
    if (uses_subgroups_) AppendTextLine(preamble_, "#extension GL_KHR_shader_subgroup_basic : require");
    if (IsEs()) {
      AppendTextLine(preamble_, "precision highp float;");
      AppendTextLine(preamble_, "precision highp int;");
    }
    std::string text = TextBufferToString(preamble_);
    text += "\n";
    text += TextBufferToString(structs_);
    text += TextBufferToString(globals_);
    text += TextBufferToString(main_);
    return text;
  }

 private:
  bool IsEs() const { return version_.standard == 1; }
  [[noreturn]] void Fail(const std::string& message) { throw Failure{std::string(kRoute) + message}; }
  void Line(const std::string& text) { AppendTextLine(*current_, text); }

  // --- Names ---

  std::string Unique(std::string name) {
    // Tries the plain name, then name_1, name_2 and so on until the set takes one. The set is
    // shared by all scopes, so a local cannot hide a global, function or structure name.
    std::string candidate = name;
    for (int n = 1; !used_names_.insert(candidate).second; ++n) candidate = name + "_" + std::to_string(n);
    return candidate;
  }
  // The first call for an object fixes its name, and later calls return it whatever fallback they
  // pass. A name from the module wins over the fallback. Blocks that are printed more than once
  // therefore use the same names in each copy.
  std::string NameFor(const CastableObject* object, std::string_view fallback) {
    auto found = names_.find(object);
    if (found != names_.end()) return found->second;
    const Symbol symbol = module_.NameOf(object);
    std::string name = symbol.id != kIrNoNameId ? Sanitized(SymbolName(symbol)) : std::string(fallback);
    name = Unique(name);
    names_.emplace(object, name);
    return name;
  }
  std::string Temp(const IrValue* value) { return NameFor(value, "t" + std::to_string(++temp_count_)); }

  // --- Types ---

  std::string ScalarName(const ShaderType* type) {
    if (IsExactClass<BoolType>(type)) return "bool";
    if (IsExactClass<I32Type>(type)) return "int";
    if (IsExactClass<U32Type>(type)) return "uint";
    if (IsExactClass<F32Type>(type)) return "float";
    if (IsExactClass<F16Type>(type)) {
      if (IsEs()) Fail("f16 has no GLSL ES form on this route");
      // Noted here so that Print adds the 16-bit extension lines. New code that spells an f16 type
      // has to call this function too, as VectorPrefix does.
      uses_f16_ = true;
      return "float16_t";
    }
    Fail("the type " + type->TypeDisplayName() + " has no GLSL form on this route");
  }
  std::string VectorPrefix(const ShaderType* element) {
    if (IsExactClass<BoolType>(element)) return "b";
    if (IsExactClass<I32Type>(element)) return "i";
    if (IsExactClass<U32Type>(element)) return "u";
    if (IsExactClass<F32Type>(element)) return "";
    if (IsExactClass<F16Type>(element)) {
      ScalarName(element);
      return "f16";
    }
    ScalarName(element);
    Fail("vectors of " + element->TypeDisplayName() + " have no GLSL form");
  }
  std::string TypeName(const ShaderType* type) {
    if (!type || IsExactClass<VoidType>(type)) return "void";
    if (const auto* atomic = CastTo<AtomicType>(type)) return TypeName(atomic->stored_type());
    if (const auto* vector = CastTo<VectorType>(type)) {
      return VectorPrefix(vector->element()) + "vec" + std::to_string(vector->width());
    }
    if (const auto* matrix = CastTo<MatrixType>(type)) {
      const std::string prefix = VectorPrefix(matrix->column_type()->element());
      return prefix + "mat" + std::to_string(matrix->columns()) + "x" + std::to_string(matrix->rows());
    }
    if (const auto* array = CastTo<ArrayType>(type)) {
      std::string dims;
      const ShaderType* element = array;
      // Outer dimensions come first: two arrays of three floats give float[2][3], which GLSL also
      // reads as two elements of three. A runtime size fails because this form serves constructors
      // and return types; Declaration writes [] instead.
      while (const auto* a = CastTo<ArrayType>(element)) {
        const std::optional<uint32_t> count = a->ConstantCount();
        if (!count) Fail("a runtime-sized array outside a storage buffer");
        dims += "[" + std::to_string(*count) + "]";
        element = a->element();
      }
      return TypeName(element) + dims;
    }
    if (const auto* structure = CastTo<StructType>(type)) return StructName(structure);
    if (CastTo<PointerType>(type)) Fail("a pointer type where GLSL needs a value");
    if (IsInstanceOf<SamplerType>(type)) Fail("samplers are not supported; the syntax-tree route merges them");
    if (type->TypeDisplayName().rfind("texture", 0) == 0) {
      Fail("textures are not supported; the syntax-tree route merges them with their samplers");
    }
    return ScalarName(type);
  }
  std::string StructName(const StructType* structure) {
    auto found = struct_names_.find(structure);
    if (found != struct_names_.end()) return found->second;
    std::string name = Unique(Sanitized(SymbolName(structure->name())));
    struct_names_.emplace(structure, name);
    // The member lines are collected before the head is written. A member of structure type makes
    // Declaration call StructName again, which writes the inner structure whole; starting this one
    // earlier would mix the two texts.
    std::vector<std::string> members;
    std::set<std::string> member_names;
    for (const StructTypeMember* m : structure->members()) {
      members.push_back(Declaration(m->type(), MemberName(structure, m)) + ";");
    }
    AppendTextLine(structs_, "struct " + name + " {");
    structs_.IncreaseIndent();
    for (const std::string& m : members) AppendTextLine(structs_, m);
    structs_.DecreaseIndent();
    AppendTextLine(structs_, "};");
    AppendTextLine(structs_, "");
    return name;
  }
  std::string MemberName(const StructType*, const StructTypeMember* member) {
    return Sanitized(SymbolName(member->name()));
  }
  // "T name" with array dimensions after the name.
  std::string Declaration(const ShaderType* type, const std::string& name) {
    std::string dims;
    const ShaderType* element = type;
    while (const auto* a = CastTo<ArrayType>(element)) {
      const std::optional<uint32_t> count = a->ConstantCount();
      dims += count ? "[" + std::to_string(*count) + "]" : "[]";
      element = a->element();
    }
    return TypeName(element) + " " + name + dims;
  }

  // --- Values ---

  std::string Literal(const ConstantValue* value) {
    const ShaderType* type = value->Type();
    if (const auto* scalar = CastTo<ScalarValue>(value)) {
      switch (scalar->kind()) {
        case ScalarKind::kBool: return scalar->BoolValue() ? "true" : "false";
        case ScalarKind::kI32: {
          const int32_t v = scalar->I32Value();
          // GLSL reads -2147483648 as a minus applied to 2147483648, which does not fit an int, so
          // the lowest value is written as a subtraction.
          if (v == INT32_MIN) return "(-2147483647 - 1)";
          return std::to_string(v);
        }
        case ScalarKind::kU32: return std::to_string(scalar->U32Value()) + "u";
        case ScalarKind::kF32: {
          StringStream out;
          WriteF32Literal(out, scalar->F32Value());
          return out.str();
        }
        case ScalarKind::kF16: {
          StringStream out;
          WriteF32Literal(out, scalar->F16Value());
          return ScalarName(type) + "(" + out.str() + ")";
        }
        default: ScalarName(type);
      }
      Fail("a constant of type " + type->TypeDisplayName());
    }
    // Composites are spelled out by recursion: a vector of three i32 ones gives ivec3(1, 1, 1),
    // and a matrix gives one vector literal per column.
    std::string out = TypeName(type) + "(";
    size_t count = 0;
    if (const auto* vector = CastTo<VectorType>(type)) count = vector->width();
    if (const auto* matrix = CastTo<MatrixType>(type)) count = matrix->columns();
    if (const auto* array = CastTo<ArrayType>(type)) count = array->ConstantCount().value_or(0);
    if (const auto* structure = CastTo<StructType>(type)) count = structure->members().size();
    for (size_t i = 0; i < count; ++i) {
      if (i) out += ", ";
      out += Literal(value->Index(i));
    }
    return out + ")";
  }
  // Spells out a zero, because WGSL starts variables at zero and GLSL leaves them undefined. A
  // vector or matrix takes one scalar: ivec3(0) repeats it, and mat3x3(0.0f) puts it on the
  // diagonal with zeros elsewhere, which is the same thing for zero. Arrays and structures have no
  // such short form, so three ints give int[3](0, 0, 0) and the text grows with the element count.
  std::string Zero(const ShaderType* type) {
    if (const auto* atomic = CastTo<AtomicType>(type)) return Zero(atomic->stored_type());
    if (IsExactClass<BoolType>(type)) return "false";
    if (IsExactClass<I32Type>(type)) return "0";
    if (IsExactClass<U32Type>(type)) return "0u";
    if (IsExactClass<F32Type>(type)) return "0.0f";
    if (IsExactClass<F16Type>(type)) return ScalarName(type) + "(0.0f)";
    if (const auto* vector = CastTo<VectorType>(type)) return TypeName(type) + "(" + Zero(vector->element()) + ")";
    if (const auto* matrix = CastTo<MatrixType>(type)) {
      return TypeName(type) + "(" + Zero(matrix->column_type()->element()) + ")";
    }
    std::vector<std::string> parts;
    if (const auto* array = CastTo<ArrayType>(type)) {
      const uint32_t count = array->ConstantCount().value_or(0);
      for (uint32_t i = 0; i < count; ++i) parts.push_back(Zero(array->element()));
    } else if (const auto* structure = CastTo<StructType>(type)) {
      for (const StructTypeMember* m : structure->members()) parts.push_back(Zero(m->type()));
    } else {
      return TypeName(type) + "(0)";
    }
    std::string out = TypeName(type) + "(";
    for (size_t i = 0; i < parts.size(); ++i) out += (i ? ", " : "") + parts[i];
    return out + ")";
  }

  // Gives the text by which an operand is used. Constants are written in place, pointers come from
  // texts_ as l-value text, and other values go by the name of their local or parameter. The name
  // alone declares nothing, so the declaration has to be printed ahead of the first use.
  std::string Value(const IrValue* value) {
    if (!value) Fail("a missing operand");
    if (const auto* constant = CastTo<IrConstant>(value)) return Literal(constant->value());
    auto found = texts_.find(value);
    if (found != texts_.end()) return found->second;
    return Temp(value);
  }

  // --- Module scope ---

  void RootBlock() {
    for (const IrInstruction* i = module_.root_block()->front(); i; i = i->next()) {
      const auto* var = CastTo<IrVar>(i);
      if (!var) Fail(std::string("a module-scope ") + i->FriendlyName());
      GlobalVar(var);
    }
  }

  // The IR has u32 indices while gl_VertexID, gl_InstanceID and gl_SampleID are int in GLSL, hence
  // the uint() around them. The position has two names: a fragment input reads gl_FragCoord,
  // otherwise it is gl_Position. Cases refused for ES break out of the switch to the failure at
  // the end.
  std::string BuiltinName(BuiltinValue builtin, bool input) {
    const bool fragment = entry_ && entry_->stage() == IrFunction::Stage::kFragment;
    switch (builtin) {
      case BuiltinValue::kPosition: return input && fragment ? "gl_FragCoord" : "gl_Position";
      case BuiltinValue::kFragDepth: return "gl_FragDepth";
      case BuiltinValue::kFrontFacing: return "gl_FrontFacing";
      case BuiltinValue::kVertexIndex: return "uint(gl_VertexID)";
      case BuiltinValue::kInstanceIndex: return "uint(gl_InstanceID)";
      case BuiltinValue::kLocalInvocationId: return "gl_LocalInvocationID";
      case BuiltinValue::kLocalInvocationIndex: return "gl_LocalInvocationIndex";
      case BuiltinValue::kGlobalInvocationId: return "gl_GlobalInvocationID";
      case BuiltinValue::kWorkgroupId: return "gl_WorkGroupID";
      case BuiltinValue::kNumWorkgroups: return "gl_NumWorkGroups";
      case BuiltinValue::kSampleIndex:
        if (IsEs()) break;
        return "uint(gl_SampleID)";
      case BuiltinValue::kSampleMask:
        if (IsEs()) break;
        return input ? "uint(gl_SampleMaskIn[0])" : "gl_SampleMask[0]";
      case BuiltinValue::kPointSize: return "gl_PointSize";
      case BuiltinValue::kSubgroupSize:
        uses_subgroups_ = true;
        return "gl_SubgroupSize";
      case BuiltinValue::kSubgroupInvocationId:
        uses_subgroups_ = true;
        return "gl_SubgroupInvocationID";
      default: break;
    }
    Fail("the builtin " + std::string(BuiltinValueName(builtin)) + " has no GLSL counterpart here");
  }

  // Declares one module-scope variable in a form chosen by its address space and stores in texts_
  // the text that later loads, stores and accesses use for its pointer. GLSL already declares its
  // built-ins, so for those only the name is recorded, plus an invariant line for an output that
  // asks for it.
  void GlobalVar(const IrVar* var) {
    const auto* pointer = CastTo<PointerType>(var->Result()->Type());
    if (!pointer) Fail("a var whose result is not a pointer");
    const ShaderType* store = pointer->store_type();
    const IrInterfaceAttributes& a = var->attributes;
    const std::string name = NameFor(var->Result(), "g");
    TextBuffer* saved = current_;
    current_ = &globals_;
    switch (pointer->address_space()) {
      case AddressSpace::kPrivate: {
        const std::string init = var->Operand(0) ? Value(var->Operand(0)) : Zero(store);
        Line(Declaration(store, name) + " = " + init + ";");
        texts_[var->Result()] = name;
        break;
      }
      case AddressSpace::kWorkgroup:
        Line("shared " + Declaration(store, name) + ";");
        texts_[var->Result()] = name;
        // GLSL shared variables take no initializer, so the entry point zeroes the ones collected
        // here.
        workgroup_vars_.push_back(var);
        break;
      case AddressSpace::kUniform:
      case AddressSpace::kStorage: Buffer(var, pointer, name); break;
      case AddressSpace::kIn:
      case AddressSpace::kOut: {
        const bool input = pointer->address_space() == AddressSpace::kIn;
        if (a.builtin) {
          std::string text = BuiltinName(*a.builtin, input);
          // A sample mask declared as the one-element array GLSL has is that array.
          if (*a.builtin == BuiltinValue::kSampleMask && IsInstanceOf<ArrayType>(store)) {
            text = input ? "gl_SampleMaskIn" : "gl_SampleMask";
          }
          texts_[var->Result()] = text;
          if (a.invariant && !input) Line("invariant " + text + ";");
          if (*a.builtin == BuiltinValue::kSampleMask && !input) sample_mask_out_ = true;
          break;
        }
        if (!a.location) Fail("an interface variable without location or builtin");
        std::string qualifiers = "layout(location = " + std::to_string(*a.location) + ") ";
        const bool vertex_in = input && entry_ && entry_->stage() == IrFunction::Stage::kVertex;
        const bool fragment_out = !input && entry_ && entry_->stage() == IrFunction::Stage::kFragment;
        if (!vertex_in && !fragment_out) {
          const ShaderType* scalar = store;
          if (const auto* vector = CastTo<VectorType>(store)) scalar = vector->element();
          const bool integer = IsExactClass<I32Type>(scalar) || IsExactClass<U32Type>(scalar);
          if (a.interpolation && a.interpolation->type == InterpolationType::kFlat) {
            qualifiers += "flat ";
          } else if (integer) {
            // GLSL demands flat on integer fragment inputs, so it is added even when the IR gives
            // no interpolation. Vertex outputs get it too, which keeps both stages in agreement.
            qualifiers += "flat ";
          } else if (a.interpolation && a.interpolation->type == InterpolationType::kLinear) {
            if (IsEs()) Fail("linear interpolation has no GLSL ES counterpart");
            qualifiers += "noperspective ";
          }
          if (a.interpolation && a.interpolation->sampling == InterpolationSampling::kCentroid) qualifiers += "centroid ";
          if (a.interpolation && a.interpolation->sampling == InterpolationSampling::kSample) {
            if (IsEs()) Fail("per-sample interpolation has no GLSL ES 3.10 counterpart");
            qualifiers += "sample ";
          }
        }
        if (a.invariant && !input) qualifiers += "invariant ";
        Line(qualifiers + (input ? "in " : "out ") + Declaration(store, name) + ";");
        texts_[var->Result()] = name;
        break;
      }
      default:
        TypeName(store);  // textures and samplers say what they are
        Fail("a module-scope variable in the " + std::to_string(static_cast<uint32_t>(pointer->address_space())) +
             " address space");
    }
    current_ = saved;
  }

  // std140 (uniform) and std430 (storage) layouts, compared with the WGSL one.
  struct Layout {
    uint32_t align;
    uint32_t size;
  };
  // The next multiple of to at or above v: RoundUp(12, 16) and RoundUp(16, 16) are both 16. A zero
  // alignment returns v and avoids dividing by zero.
  static uint32_t RoundUp(uint32_t v, uint32_t to) { return to ? (v + to - 1) / to * to : v; }
  // Computes alignment and size by the GLSL block rules and fails as soon as an offset or stride
  // differs from the one the WGSL type carries. No offsets are written into the program, so GLSL
  // places the members itself and a mismatch would make the shader read the wrong bytes. The path
  // in where grows with the recursion so that the message can name the member.
  Layout BlockLayout(const ShaderType* type, bool std140, const std::string& where) {
    if (const auto* atomic = CastTo<AtomicType>(type)) return BlockLayout(atomic->stored_type(), std140, where);
    if (const auto* vector = CastTo<VectorType>(type)) {
      const uint32_t n = vector->width();
      const uint32_t scalar = vector->element()->Size();
      // Three components align like four but take only three: with 4-byte scalars the alignment is
      // 16 and the size 12, so a following f32 sits at offset 12.
      return {(n == 2 ? 2 : 4) * scalar, n * scalar};
    }
    if (const auto* matrix = CastTo<MatrixType>(type)) {
      Layout column = BlockLayout(matrix->column_type(), std140, where);
      // Each column takes its own slot, rounded up to 16 bytes in std140. A matrix of two
      // vec2<f32> columns then needs 2 * 16 = 32 bytes against 16 in WGSL and is refused as a
      // uniform, while std430 keeps the stride 8 and accepts it.
      const uint32_t stride = std140 ? RoundUp(column.align, 16) : column.align;
      if (matrix->columns() * stride != matrix->Size()) Fail("the buffer member " + where + " has another layout in GLSL");
      return {stride, matrix->columns() * stride};
    }
    if (const auto* array = CastTo<ArrayType>(type)) {
      Layout element = BlockLayout(array->element(), std140, where + "[]");
      // std140 also rounds array strides up to 16: a uniform array of f32 with stride 4 in WGSL
      // gets 16 here and fails. A vec3<f32> element of 12 bytes gets stride 16 in both layouts.
      const uint32_t align = std140 ? RoundUp(element.align, 16) : element.align;
      const uint32_t stride = RoundUp(element.size, align);
      if (stride != array->stride()) Fail("the buffer member " + where + " has another array stride in GLSL");
      return {align, stride * array->ConstantCount().value_or(0)};
    }
    if (const auto* structure = CastTo<StructType>(type)) {
      uint32_t offset = 0;
      uint32_t align = 1;
      for (const StructTypeMember* m : structure->members()) {
        const std::string member_where = where + "." + SymbolName(m->name());
        Layout l = BlockLayout(m->type(), std140, member_where);
        // With an f32 followed by a vec3<f32>, the running offset 4 is rounded up to 16 and
        // compared with the member's own. The end, 28, becomes the size 32 once rounded to the
        // structure's alignment of 16.
        offset = RoundUp(offset, l.align);
        if (offset != m->offset()) Fail("the buffer member " + member_where + " has another offset in GLSL");
        offset += l.size;
        align = std::max(align, l.align);
      }
      if (std140) align = RoundUp(align, 16);
      return {align, RoundUp(offset, align)};
    }
    return {type->Align(), type->Size()};
  }

  // Declares the block and decides how its contents are reached. Normally the block has the single
  // member inner, so a whole structure can be loaded or stored as one value. A structure that ends
  // in a runtime-sized array cannot be such a member, so its members go directly into the block
  // and the pointer is recorded in flattened_. Accesses then read name.inner.m in the first form
  // and name.m in the second.
  void Buffer(const IrVar* var, const PointerType* pointer, const std::string& name) {
    const bool uniform = pointer->address_space() == AddressSpace::kUniform;
    const ShaderType* store = pointer->store_type();
    // Called for its checks only.
    BlockLayout(store, uniform, SymbolName(module_.NameOf(var->Result())));
    std::string layout = uniform ? "std140" : "std430";
    if (const std::optional<IrResourceBinding>& binding = var->attributes.binding) {
      // GLSL has no groups: two buffers of one kind on one binding number would share a buffer.
      if (!(uniform ? uniform_bindings_ : storage_bindings_).insert(binding->binding).second) {
        Fail("two " + std::string(uniform ? "uniform" : "storage") + " buffers share binding " +
             std::to_string(binding->binding) + " (map their bindings apart)");
      }
      layout = "binding = " + std::to_string(binding->binding) + ", " + layout;
    }
    std::string qualifiers = "layout(" + layout + ") ";
    if (!uniform && pointer->access() == Access::kRead) qualifiers += "readonly ";
    Line(qualifiers + (uniform ? "uniform " : "buffer ") + Unique(name + "_block") + " {");
    current_->IncreaseIndent();
    const auto* structure = CastTo<StructType>(store);
    const bool flattened = structure && !structure->members().empty() &&
                           CastTo<ArrayType>(structure->members().back()->type()) &&
                           !CastTo<ArrayType>(structure->members().back()->type())->ConstantCount();
    if (flattened) {
      for (const StructTypeMember* m : structure->members()) Line(Declaration(m->type(), MemberName(structure, m)) + ";");
      flattened_.insert(var->Result());
    } else {
      Line(Declaration(store, "inner") + ";");
    }
    current_->DecreaseIndent();
    Line("} " + name + ";");
    texts_[var->Result()] = flattened ? name : name + ".inner";
  }

  // --- Functions ---

  void Function(const IrFunction* f) {
    function_ = f;
    Line("");
    const bool is_entry = f->stage() != IrFunction::Stage::kNone;
    if (is_entry) {
      // GLSL's main takes and returns nothing, so stage inputs and outputs must already be
      // module-scope variables when the module gets here.
      if (!f->params().empty() || !IsExactClass<VoidType>(f->return_type())) {
        Fail("the entry point still has parameters or a result");
      }
      Line("void main() {");
    } else {
      std::string header = TypeName(f->return_type()) + " " + NameFor(f, "f") + "(";
      for (size_t i = 0; i < f->params().size(); ++i) {
        const IrFunctionParam* p = f->params()[i];
        const std::string name = NameFor(p, "p" + std::to_string(i));
        if (i) header += ", ";
        if (const auto* pointer = CastTo<PointerType>(p->Type())) {
          // A pointer parameter becomes inout, which copies the value in at the call and back at
          // the return. Buffer and workgroup memory is refused: other invocations would not see
          // writes to a copy while the function runs, and atomics need the real memory.
          if (pointer->address_space() != AddressSpace::kFunction && pointer->address_space() != AddressSpace::kPrivate) {
            Fail("a pointer parameter into the " + std::to_string(static_cast<uint32_t>(pointer->address_space())) +
                 " address space");
          }
          header += "inout " + Declaration(pointer->store_type(), name);
          texts_[p] = name;
        } else {
          header += Declaration(p->Type(), name);
        }
      }
      Line(header + ") {");
    }
    current_->IncreaseIndent();
    // Shared memory starts undefined, so the invocation with index 0 writes the zeros and the
    // barrier holds the others back until it is done. This has to come before the first line of
    // the body. The list is complete because RootBlock ran earlier.
    if (is_entry && !workgroup_vars_.empty()) {
      if (f->stage() != IrFunction::Stage::kCompute) Fail("workgroup variables outside a compute shader");
      // Workgroup memory starts zeroed.
      Line("if (gl_LocalInvocationIndex == 0u) {");
      current_->IncreaseIndent();
      for (const IrVar* v : workgroup_vars_) {
        const auto* pointer = CastTo<PointerType>(v->Result()->Type());
        if (IsInstanceOf<AtomicType>(pointer->store_type())) {
          Line("atomicExchange(" + Value(v->Result()) + ", " + Zero(pointer->store_type()) + ");");
        } else if (ContainsAtomic(pointer->store_type())) {
          Fail("zeroing workgroup memory that holds atomics inside composites");
        } else {
          Line(Value(v->Result()) + " = " + Zero(pointer->store_type()) + ";");
        }
      }
      current_->DecreaseIndent();
      Line("}");
      Line("memoryBarrierShared();");
      Line("barrier();");
    }
    Block(f->body());
    current_->DecreaseIndent();
    Line("}");
    function_ = nullptr;
  }

  bool ContainsAtomic(const ShaderType* type) {
    if (IsInstanceOf<AtomicType>(type)) return true;
    if (const auto* array = CastTo<ArrayType>(type)) return ContainsAtomic(array->element());
    if (const auto* structure = CastTo<StructType>(type)) {
      for (const StructTypeMember* m : structure->members()) {
        if (ContainsAtomic(m->type())) return true;
      }
    }
    return false;
  }

  // The block printer.
  void Block(const IrBlock* block) {
    for (const IrInstruction* i = block->front(); i; i = i->next()) Instruction(i);
  }

  // Finishes an expression in one of three ways. Without a result it becomes a statement. A
  // pointer result prints nothing and only keeps its text, since GLSL has no pointers. Any other
  // result goes into a local at this point, so a load keeps its value across a later store: int t1
  // = x; then x = 5; and uses of the load still say t1.
  void Declare(const IrInstruction* i, const std::string& expression) {
    const IrInstructionResult* result = i->Result();
    if (!result || IsExactClass<VoidType>(result->Type())) {
      Line(expression + ";");
      return;
    }
    if (CastTo<PointerType>(result->Type())) {
      texts_[result] = expression;
      return;
    }
    Line(Declaration(result->Type(), Temp(result)) + " = " + expression + ";");
  }

  // Follows the index operands one type level at a time and appends .member or [index]. For a
  // buffer b, its member pos and the index t3 this gives b.inner.pos[t3]. A structure index has to
  // be a constant because GLSL picks members by name; the other indices may be computed at run
  // time.
  std::string AccessText(const IrInstruction* access) {
    const IrValue* object = access->Operand(0);
    const ShaderType* type = object->Type();
    bool flattened = flattened_.count(object) > 0;
    if (const auto* pointer = CastTo<PointerType>(type)) type = pointer->store_type();
    std::string text = Value(object);
    for (size_t k = 1; k < access->OperandCount(); ++k) {
      const IrValue* index = access->Operand(k);
      if (const auto* structure = CastTo<StructType>(type)) {
        const auto* constant = CastTo<IrConstant>(index);
        const auto* scalar = constant ? CastTo<ScalarValue>(constant->value()) : nullptr;
        if (!scalar || scalar->U32Value() >= structure->members().size()) Fail("a member access without constant index");
        const StructTypeMember* m = structure->members()[scalar->U32Value()];
        text += "." + MemberName(structure, m);
        type = m->type();
      } else {
        text += "[" + Value(index) + "]";
        if (const auto* array = CastTo<ArrayType>(type)) type = array->element();
        else if (const auto* matrix = CastTo<MatrixType>(type)) type = matrix->column_type();
        else if (const auto* vector = CastTo<VectorType>(type)) type = vector->element();
      }
      flattened = false;
    }
    (void)flattened;
    return text;
  }

  // A flattened buffer has no GLSL expression for the whole structure, only for its members, so
  // whole loads and stores must stop here. Pointers to members are separate values that are not in
  // flattened_ and pass.
  void CheckWholeBuffer(const IrValue* pointer) {
    if (flattened_.count(pointer)) Fail("a whole buffer structure with a runtime-sized array is read or written");
  }

  // Prints one instruction by testing its class in turn. Expressions are handed to Declare, while
  // control flow goes to helpers that call Block again for nested blocks. A class without a branch
  // fails, so nothing is dropped silently.
  void Instruction(const IrInstruction* i) {
    if (const auto* var = CastTo<IrVar>(i)) {
      const auto* pointer = CastTo<PointerType>(var->Result()->Type());
      const std::string name = NameFor(var->Result(), "v");
      const std::string init = var->Operand(0) ? Value(var->Operand(0)) : Zero(pointer->store_type());
      Line(Declaration(pointer->store_type(), name) + " = " + init + ";");
      texts_[var->Result()] = name;
    } else if (const auto* let = CastTo<IrLet>(i)) {
      if (CastTo<PointerType>(let->Result()->Type())) {
        // A let of a pointer is a second name for the same l-value and prints no line.
        texts_[let->Result()] = Value(let->Operand(0));
      } else {
        Line(Declaration(let->Result()->Type(), NameFor(let->Result(), "l")) + " = " + Value(let->Operand(0)) + ";");
      }
    } else if (IsExactClass<IrLoad>(i)) {
      CheckWholeBuffer(i->Operand(0));
      const std::string source = Value(i->Operand(0));
      Declare(i, source == "gl_SampleMaskIn[0]" ? "uint(" + source + ")" : source);
    } else if (IsExactClass<IrStore>(i)) {
      CheckWholeBuffer(i->Operand(0));
      std::string value = Value(i->Operand(1));
      // gl_SampleMask holds int elements and the IR stores a u32, so a mask t2 is written as
      // gl_SampleMask[0] = int(t2);
      if (Value(i->Operand(0)) == "gl_SampleMask[0]") value = "int(" + value + ")";
      Line(Value(i->Operand(0)) + " = " + value + ";");
    } else if (IsExactClass<IrLoadVectorElement>(i)) {
      Declare(i, Value(i->Operand(0)) + "[" + Value(i->Operand(1)) + "]");
    } else if (IsExactClass<IrStoreVectorElement>(i)) {
      Line(Value(i->Operand(0)) + "[" + Value(i->Operand(1)) + "] = " + Value(i->Operand(2)) + ";");
    } else if (IsExactClass<IrAccess>(i)) {
      Declare(i, AccessText(i));
    } else if (const auto* swizzle = CastTo<IrSwizzle>(i)) {
      std::string components;
      for (uint32_t index : swizzle->indices) components += "xyzw"[index & 3];
      Declare(i, Value(i->Operand(0)) + "." + components);
    } else if (IsExactClass<IrConstruct>(i)) {
      if (i->OperandCount() == 0) {
        Declare(i, Zero(i->Result()->Type()));
      } else {
        Declare(i, TypeName(i->Result()->Type()) + "(" + Operands(i, 0) + ")");
      }
    } else if (IsExactClass<IrConvert>(i)) {
      Declare(i, TypeName(i->Result()->Type()) + "(" + Value(i->Operand(0)) + ")");
    } else if (IsExactClass<IrBitcast>(i)) {
      Declare(i, Bitcast(i->Operand(0), i->Result()->Type()));
    } else if (const auto* unary = CastTo<IrUnary>(i)) {
      Declare(i, UnaryText(unary));
    } else if (const auto* binary = CastTo<IrBinary>(i)) {
      Declare(i, BinaryText(binary));
    } else if (const auto* call = CastTo<IrCoreBuiltinCall>(i)) {
      if (BuiltinFnName(call->fn) == "workgroupUniformLoad") {
        // Every invocation reads the value between two workgroup barriers.
        Line("memoryBarrierShared();");
        Line("barrier();");
        // The value must be copied into a local here, between the barrier pairs; later uses read
        // that copy and not the shared variable.
        Declare(i, Value(call->Operand(0)));
        Line("memoryBarrierShared();");
        Line("barrier();");
      } else {
        Declare(i, BuiltinText(call));
      }
    } else if (IsExactClass<IrUserCall>(i)) {
      const auto* callee = CastTo<IrFunction>(i->Operand(0));
      if (!callee) Fail("a call of something other than a function");
      Declare(i, NameFor(callee, "f") + "(" + Operands(i, 1) + ")");
    } else if (IsExactClass<IrDiscard>(i) || IsExactClass<IrTerminateInvocation>(i)) {
      Line("discard;");
    } else if (const auto* control = CastTo<IrIf>(i)) {
      If(control);
    } else if (const auto* loop = CastTo<IrLoop>(i)) {
      Loop(loop);
    } else if (const auto* sw = CastTo<IrSwitch>(i)) {
      Switch(sw);
    } else if (const auto* ret = CastTo<IrReturn>(i)) {
      Line(ret->OperandCount() && ret->Operand(0) ? "return " + Value(ret->Operand(0)) + ";" : "return;");
    } else if (const auto* exit = CastTo<IrExitIf>(i)) {
      // The values an if yields are assigned to the locals that If declared ahead of the branch.
      // No jump is needed, because the branch ends here and control runs on after the closing
      // brace.
      for (size_t k = 0; k < exit->OperandCount() && k < exit->target->ResultCount(); ++k) {
        Line(Value(exit->target->Result(k)) + " = " + Value(exit->Operand(k)) + ";");
      }
    } else if (const auto* exit_loop = CastTo<IrExitLoop>(i)) {
      ExitLoop(exit_loop->target);
    } else if (IsExactClass<IrExitSwitch>(i)) {
      Line("break;");
    } else if (const auto* cont = CastTo<IrContinue>(i)) {
      // The continuing block has to run before a new pass, but while (true) has no place for it,
      // so each continue gets its own copy.
      Continuing(cont->target);
      Line("continue;");
    } else if (IsExactClass<IrNextIteration>(i)) {
      // The loop starts over on its own.
    } else if (const auto* break_if = CastTo<IrBreakIf>(i)) {
      // When the condition is false, control runs on to the continue that is printed after the
      // copy of the continuing block.
      Line("if (" + Value(break_if->Operand(0)) + ") {");
      current_->IncreaseIndent();
      ExitLoop(break_if->target);
      current_->DecreaseIndent();
      Line("}");
    } else if (IsExactClass<IrUnreachable>(i)) {
      // Nothing runs here.
    } else {
      Fail("the instruction " + i->FriendlyName() + " has no GLSL form");
    }
  }

  std::string Operands(const IrInstruction* i, size_t from) {
    std::string out;
    for (size_t k = from; k < i->OperandCount(); ++k) out += (k > from ? ", " : "") + Value(i->Operand(k));
    return out;
  }

  // Results become locals declared before the branch, since they are used after it and a
  // declaration inside the braces would be out of scope there. The exit instructions in the
  // branches fill them.
  void If(const IrIf* control) {
    for (size_t r = 0; r < control->ResultCount(); ++r) {
      const IrInstructionResult* result = control->Result(r);
      Line(Declaration(result->Type(), Temp(result)) + ";");
    }
    Line("if (" + Value(control->Operand(0)) + ") {");
    current_->IncreaseIndent();
    Block(control->true_block);
    current_->DecreaseIndent();
    // Assigning results at the exit counts as work too, so the else is left out only when the
    // false block is a single exit without operands.
    if (control->false_block && !OnlyExit(control->false_block)) {
      Line("} else {");
      current_->IncreaseIndent();
      Block(control->false_block);
      current_->DecreaseIndent();
    }
    Line("}");
  }
  static bool OnlyExit(const IrBlock* block) {
    return block->front() && block->front() == block->back() && IsExactClass<IrExitIf>(block->front()) &&
           block->front()->OperandCount() == 0;
  }

  // Loops print as `while (true)`; an IR continue runs a copy of the continuing block first. A
  // loop exit inside a switch sets the loop's flag, which each enclosing switch passes on.
  void Loop(const IrLoop* loop) {
    if (loop->initializer) Block(loop->initializer);
    // A loop inside a continuing block can be printed several times. Each print takes a new flag
    // name and overwrites the map entry, so the exits inside it refer to the latest copy.
    const std::string flag = Unique("loop_exit");
    loop_flags_[loop] = flag;
    Line("bool " + flag + " = false;");
    Line("while (true) {");
    current_->IncreaseIndent();
    constructs_.push_back(loop);
    Block(loop->body);
    constructs_.pop_back();
    current_->DecreaseIndent();
    Line("}");
  }
  void Continuing(const IrLoop* loop) {
    if (!loop || !loop->continuing || OnlyNext(loop->continuing)) return;
    // The braces give each copy its own scope. NameFor returns the same names for the same values,
    // so two copies side by side would otherwise declare t5 twice.
    Line("{");
    current_->IncreaseIndent();
    Block(loop->continuing);
    current_->DecreaseIndent();
    Line("}");
  }
  static bool OnlyNext(const IrBlock* block) {
    return block->front() && block->front() == block->back() && IsExactClass<IrNextIteration>(block->front());
  }
  // A break in GLSL leaves the nearest loop or switch. With a switch open inside the loop, the
  // break ends only that switch, so the flag is raised first and the check that Switch prints
  // after its closing brace does the rest. With no switch in between, a plain break is enough.
  void ExitLoop(const IrLoop* loop) {
    bool in_switch = false;
    for (size_t k = constructs_.size(); k-- > 0;) {
      if (constructs_[k] == loop) break;
      if (IsExactClass<IrSwitch>(constructs_[k])) in_switch = true;
    }
    if (in_switch) Line(loop_flags_[loop] + " = true;");
    Line("break;");
  }
  void Switch(const IrSwitch* sw) {
    Line("switch (" + Value(sw->Operand(0)) + ") {");
    current_->IncreaseIndent();
    constructs_.push_back(sw);
    for (const IrSwitch::Case& c : sw->cases) {
      if (c.selectors.empty()) Line("default: {");
      // Selectors of one case stack as labels and only the last opens the brace: 1 and 2 give
      // "case 1:" and then "case 2: {". A null selector stands for default.
      for (size_t k = 0; k < c.selectors.size(); ++k) {
        const bool last = k + 1 == c.selectors.size();
        const std::string label = c.selectors[k] ? "case " + Literal(c.selectors[k]) + ":" : "default:";
        Line(last ? label + " {" : label);
      }
      current_->IncreaseIndent();
      Block(c.block);
      current_->DecreaseIndent();
      Line("}");
    }
    // Popped before the search below, so that ExitLoop no longer counts this switch. An outer
    // switch is still on the stack: ExitLoop then raises the flag again and breaks out of that
    // one, whose own check goes on to leave the loop.
    constructs_.pop_back();
    current_->DecreaseIndent();
    Line("}");
    // Pass a loop exit made inside the switch on to the loop.
    for (size_t k = constructs_.size(); k-- > 0;) {
      if (const auto* loop = CastTo<IrLoop>(constructs_[k])) {
        Line("if (" + loop_flags_[loop] + ") {");
        current_->IncreaseIndent();
        ExitLoop(loop);
        current_->DecreaseIndent();
        Line("}");
        break;
      }
    }
  }

  // --- Operators and builtins ---

  static const ShaderType* ElementOf(const ShaderType* type) {
    if (const auto* vector = CastTo<VectorType>(type)) return vector->element();
    return type;
  }

  std::string UnaryText(const IrUnary* unary) {
    const std::string operand = Value(unary->Operand(0));
    switch (unary->op) {
      // The parentheses keep a negative literal apart from the sign: -(-5) and not --5, which GLSL
      // reads as a decrement.
      case UnaryOp::kNegation: return "-(" + operand + ")";
      case UnaryOp::kComplement: return "~(" + operand + ")";
      case UnaryOp::kNot:
        return IsInstanceOf<VectorType>(unary->Result()->Type()) ? "not(" + operand + ")" : "!(" + operand + ")";
      default: Fail("a unary operator without GLSL form");
    }
  }

  // Picks the GLSL spelling from the operand types; an operator that needs no special form reaches
  // the last line and is written infix in parentheses. The operands are constants or names
  // evaluated earlier, so using one twice in the text repeats no work.
  std::string BinaryText(const IrBinary* binary) {
    const IrValue* lhs_value = binary->Operand(0);
    const IrValue* rhs_value = binary->Operand(1);
    const std::string lhs = Value(lhs_value);
    const std::string rhs = Value(rhs_value);
    const ShaderType* type = lhs_value->Type();
    const bool vector = IsInstanceOf<VectorType>(type);
    const bool boolean = IsExactClass<BoolType>(ElementOf(type));
    const bool floating = IsExactClass<F32Type>(ElementOf(type));
    auto call = [&](const char* fn) { return std::string(fn) + "(" + lhs + ", " + rhs + ")"; };
    switch (binary->op) {
      case BinaryOp::kAnd:
        // GLSL has no logical operator for bool vectors, so they pass through uvec: (true, false)
        // and (true, true) become (1, 0) & (1, 1) = (1, 0), which turns back into (true, false).
        // For scalars && changes nothing, as both sides are already evaluated.
        if (boolean) return vector ? "bvec" + Width(type) + "(uvec" + Width(type) + "(" + lhs + ") & uvec" + Width(type) + "(" + rhs + "))" : "(" + lhs + " && " + rhs + ")";
        break;
      case BinaryOp::kOr:
        if (boolean) return vector ? "bvec" + Width(type) + "(uvec" + Width(type) + "(" + lhs + ") | uvec" + Width(type) + "(" + rhs + "))" : "(" + lhs + " || " + rhs + ")";
        break;
      case BinaryOp::kEqual:
        // On vectors GLSL's == gives a single bool, while WGSL compares per component and wants a
        // bool vector.
        if (vector) return call("equal");
        break;
      case BinaryOp::kNotEqual:
        if (vector) return call("notEqual");
        break;
      case BinaryOp::kLessThan:
        if (vector) return call("lessThan");
        break;
      case BinaryOp::kGreaterThan:
        if (vector) return call("greaterThan");
        break;
      case BinaryOp::kLessThanEqual:
        if (vector) return call("lessThanEqual");
        break;
      case BinaryOp::kGreaterThanEqual:
        if (vector) return call("greaterThanEqual");
        break;
      // For f32, -5.5 % 2.0 gives trunc(-2.75) = -2 and so -5.5 + 4.0 = -1.5, with the sign of the
      // dividend. GLSL's mod() rounds down instead and would give 0.5.
      case BinaryOp::kModulo:
        // WGSL's float remainder truncates.
        if (floating) return "(" + lhs + " - " + rhs + " * trunc(" + lhs + " / " + rhs + "))";
        [[fallthrough]];
      case BinaryOp::kDivide:
        // Integer division by zero is undefined in GLSL but defined in WGSL, so integers do not
        // use the plain / and % operators.
        if (IsIntegerScalarOrVector(type) || IsIntegerScalarOrVector(rhs_value->Type())) {
          return IntDivision(binary->op == BinaryOp::kModulo, binary->Result()->Type(), lhs_value, rhs_value, lhs, rhs);
        }
        break;
      case BinaryOp::kXor:
        if (boolean) return vector ? call("notEqual") : "(" + lhs + " != " + rhs + ")";
        break;
      default: break;
    }
    if (IsShortCircuit(binary->op)) Fail("a short-circuit operator as a plain binary instruction");
    return "(" + lhs + " " + std::string(BinaryOpText(binary->op)) + " " + rhs + ")";
  }
  // WGSL's integer division and remainder through a helper per operator and type; a scalar
  // operand of a vector operation is widened first.
  std::string IntDivision(bool modulo, const ShaderType* result, const IrValue* lhs_value, const IrValue* rhs_value,
                          std::string lhs, std::string rhs) {
    const std::string type = TypeName(result);
    if (IsInstanceOf<VectorType>(result) && !IsInstanceOf<VectorType>(lhs_value->Type())) lhs = type + "(" + lhs + ")";
    if (IsInstanceOf<VectorType>(result) && !IsInstanceOf<VectorType>(rhs_value->Type())) rhs = type + "(" + rhs + ")";
    const std::string key = type + (modulo ? "%" : "/");
    auto found = division_helpers_.find(key);
    // The helper is written on the first use of its type and operator, under a key such as ivec2/
    // or int%, and reused afterwards. It goes to structs_ because the current buffer is in the
    // middle of a function body.
    if (found == division_helpers_.end()) {
      const std::string name = Unique(modulo ? "hule_mod_" + type : "hule_div_" + type);
      for (const std::string& line : IntDivisionHelperLines(name, type, modulo)) AppendTextLine(structs_, line);
      found = division_helpers_.emplace(key, name).first;
    }
    return found->second + "(" + lhs + ", " + rhs + ")";
  }
  static std::string Width(const ShaderType* type) {
    const auto* vector = CastTo<VectorType>(type);
    return std::to_string(vector ? vector->width() : 1);
  }

  // Reinterprets bits, so a constructor will not do between float and integer: int(1.0) is 1,
  // while floatBitsToInt(1.0) is 1065353216. Between int and uint a constructor keeps the bit
  // pattern, as uint(-1) is 4294967295, and serves as the cast.
  std::string Bitcast(const IrValue* value, const ShaderType* to) {
    const ShaderType* from = ElementOf(value->Type());
    const ShaderType* target = ElementOf(to);
    const std::string text = Value(value);
    if (from == target) return text;
    const bool from_float = IsExactClass<F32Type>(from);
    const bool to_float = IsExactClass<F32Type>(target);
    if (from_float && IsExactClass<U32Type>(target)) return "floatBitsToUint(" + text + ")";
    if (from_float && IsExactClass<I32Type>(target)) return "floatBitsToInt(" + text + ")";
    if (to_float && IsExactClass<U32Type>(from)) return "uintBitsToFloat(" + text + ")";
    if (to_float && IsExactClass<I32Type>(from)) return "intBitsToFloat(" + text + ")";
    if (!from_float && !to_float && ElementOf(value->Type())->Size() == target->Size() &&
        (CastTo<VectorType>(value->Type()) == nullptr) == (CastTo<VectorType>(to) == nullptr)) {
      return TypeName(to) + "(" + text + ")";
    }
    Fail("a bitcast from " + value->Type()->TypeDisplayName() + " to " + to->TypeDisplayName());
  }

  // Looks for the call first in a table of functions where at most the name differs, then among
  // the calls that need another form, and fails if neither knows it.
  std::string BuiltinText(const IrCoreBuiltinCall* call) {
    const std::string_view name = BuiltinFnName(call->fn);
    std::vector<std::string> args;
    for (size_t k = 0; k < call->OperandCount(); ++k) args.push_back(Value(call->Operand(k)));
    auto joined = [&](const std::vector<std::string>& list) {
      std::string out;
      for (size_t k = 0; k < list.size(); ++k) out += (k ? ", " : "") + list[k];
      return out;
    };
    auto same = [&](std::string_view glsl) { return std::string(glsl) + "(" + joined(args) + ")"; };
    const ShaderType* result = call->Result() ? call->Result()->Type() : nullptr;
    const ShaderType* arg0 = call->OperandCount() ? call->Operand(0)->Type() : nullptr;
    // Some renames matter: round becomes roundEven because WGSL rounds halves to the even
    // neighbor, 2.5 to 2, while GLSL's round leaves that open. atan2 becomes the two-argument
    // atan.
    static const std::unordered_map<std::string_view, std::string_view> kSameShape = {
        {"acos", "acos"}, {"acosh", "acosh"}, {"asin", "asin"}, {"asinh", "asinh"}, {"atan", "atan"},
        {"atanh", "atanh"}, {"atan2", "atan"}, {"ceil", "ceil"}, {"clamp", "clamp"}, {"cos", "cos"},
        {"cosh", "cosh"}, {"cross", "cross"}, {"degrees", "degrees"}, {"determinant", "determinant"},
        {"distance", "distance"}, {"dot", "dot"}, {"exp", "exp"}, {"exp2", "exp2"}, {"faceForward", "faceforward"},
        {"floor", "floor"}, {"fract", "fract"}, {"inverseSqrt", "inversesqrt"}, {"length", "length"},
        {"log", "log"}, {"log2", "log2"}, {"max", "max"}, {"min", "min"}, {"mix", "mix"},
        {"normalize", "normalize"}, {"pow", "pow"}, {"radians", "radians"}, {"reflect", "reflect"},
        {"refract", "refract"}, {"round", "roundEven"}, {"sign", "sign"}, {"sin", "sin"}, {"sinh", "sinh"},
        {"smoothstep", "smoothstep"}, {"sqrt", "sqrt"}, {"step", "step"}, {"tan", "tan"}, {"tanh", "tanh"},
        {"transpose", "transpose"}, {"trunc", "trunc"}, {"any", "any"}, {"all", "all"}, {"dpdx", "dFdx"},
        {"dpdy", "dFdy"}, {"fwidth", "fwidth"}, {"dpdxCoarse", "dFdx"}, {"dpdyCoarse", "dFdy"},
        {"dpdxFine", "dFdx"}, {"dpdyFine", "dFdy"}, {"fwidthCoarse", "fwidth"}, {"fwidthFine", "fwidth"},
        {"reverseBits", "bitfieldReverse"}, {"pack4x8snorm", "packSnorm4x8"}, {"pack4x8unorm", "packUnorm4x8"},
        {"pack2x16snorm", "packSnorm2x16"}, {"pack2x16unorm", "packUnorm2x16"}, {"pack2x16float", "packHalf2x16"},
        {"unpack4x8snorm", "unpackSnorm4x8"}, {"unpack4x8unorm", "unpackUnorm4x8"},
        {"unpack2x16snorm", "unpackSnorm2x16"}, {"unpack2x16unorm", "unpackUnorm2x16"},
        {"unpack2x16float", "unpackHalf2x16"}, {"ldexp", "ldexp"}, {"atomicAdd", "atomicAdd"},
        {"atomicMax", "atomicMax"}, {"atomicMin", "atomicMin"}, {"atomicAnd", "atomicAnd"},
        {"atomicOr", "atomicOr"}, {"atomicXor", "atomicXor"}, {"atomicExchange", "atomicExchange"}};
    if (auto found = kSameShape.find(name); found != kSameShape.end()) return same(found->second);
    // GLSL's abs has no uint version, and an unsigned value is its own absolute value.
    if (name == "abs") return IsExactClass<U32Type>(ElementOf(arg0)) ? args[0] : same("abs");
    if (name == "saturate") return "clamp(" + args[0] + ", 0.0f, 1.0f)";
    if (name == "fma") return IsEs() ? "((" + args[0] + ") * (" + args[1] + ") + (" + args[2] + "))" : same("fma");
    // WGSL passes the value for false first, then the one for true, then the condition. mix with a
    // bool vector keeps that order, but the ternary swaps it: select(1, 2, t4) gives (t4 ? 2 : 1).
    if (name == "select") {
      if (IsInstanceOf<VectorType>(call->Operand(2)->Type())) return "mix(" + args[0] + ", " + args[1] + ", " + args[2] + ")";
      return "(" + args[2] + " ? " + args[1] + " : " + args[0] + ")";
    }
    // The GLSL bit functions return int even for uint operands, while WGSL keeps the operand's
    // type. The -1 that findLSB and findMSB give when no bit is found becomes 4294967295 as a
    // uint, which is WGSL's answer too.
    if (name == "countOneBits") return TypeName(result) + "(bitCount(" + args[0] + "))";
    if (name == "firstTrailingBit") return TypeName(result) + "(findLSB(" + args[0] + "))";
    if (name == "firstLeadingBit") return TypeName(result) + "(findMSB(" + args[0] + "))";
    if (name == "extractBits") return "bitfieldExtract(" + args[0] + ", int(" + args[1] + "), int(" + args[2] + "))";
    if (name == "insertBits") {
      return "bitfieldInsert(" + args[0] + ", " + args[1] + ", int(" + args[2] + "), int(" + args[3] + "))";
    }
    // Two statements in one text: a barrier has no result, so Declare prints the text as it stands
    // and adds the last semicolon.
    if (name == "workgroupBarrier") return "memoryBarrierShared(); barrier()";
    if (name == "storageBarrier") return "memoryBarrierBuffer(); barrier()";
    // An or with zero returns the stored value and leaves it unchanged, which makes it a load.
    if (name == "atomicLoad") return "atomicOr(" + args[0] + ", " + Zero(result) + ")";
    if (name == "atomicStore") return "atomicExchange(" + args[0] + ", " + args[1] + ")";
    if (name == "atomicSub") {
      // Adds the negated value. For u32, 0u - (3u) wraps to 4294967293, and adding that modulo
      // 2^32 takes 3 away.
      return "atomicAdd(" + args[0] + ", " + (IsExactClass<U32Type>(result) ? "0u - " : "-") + "(" + args[1] + "))";
    }
    if (name == "arrayLength") return "uint(" + args[0] + ".length())";
    Fail("the builtin " + std::string(name) + " has no GLSL counterpart here");
  }

  const IrModule& module_;
  GlslVersion version_;
  TextBuffer preamble_;
  TextBuffer structs_;
  TextBuffer globals_;
  std::unordered_map<std::string, std::string> division_helpers_;
  TextBuffer main_;
  // The buffer Line writes to: main_, or globals_ while a module-scope variable is printed.
  TextBuffer* current_ = nullptr;
  const IrFunction* function_ = nullptr;
  const IrFunction* entry_ = nullptr;
  std::set<std::string> used_names_;
  std::unordered_map<const CastableObject*, std::string> names_;
  // L-value text of pointers only; other values are found through names_.
  std::unordered_map<const IrValue*, std::string> texts_;
  std::unordered_map<const StructType*, std::string> struct_names_;
  std::unordered_map<const IrLoop*, std::string> loop_flags_;
  std::set<const IrValue*> flattened_;
  // Uniform and storage bindings are kept apart because a buffer of each kind may have the same
  // number.
  std::set<uint32_t> uniform_bindings_;
  std::set<uint32_t> storage_bindings_;
  // Loops and switches open at this point, outermost first. An if is left out because a break
  // passes through it.
  std::vector<const IrInstruction*> constructs_;
  std::vector<const IrVar*> workgroup_vars_;
  uint32_t temp_count_ = 0;
  bool sample_mask_out_ = false;
  bool uses_f16_ = false;
  // A subgroup built-in was read.
  bool uses_subgroups_ = false;
};

}  // namespace

// Validation comes first because the printer follows operands and types without checking all of
// them. A construct with no GLSL form on this route then surfaces as a Failure, which becomes a
// single error without a source position. The caller gets either the whole text or diagnostics,
// never partial text.
StageResult<std::string> PrintGlslFromIr(const IrModule& module, const GlslVersion& version) {
  IrValidationResult valid = ValidateIrModule(module, "GLSL printer over the IR");
  if (!valid.ok) return StageResult<std::string>::Failure(std::move(valid.diagnostics));
  GlslIrPrinter printer(module, version);
  try {
    return StageResult<std::string>::Success(printer.Print());
  } catch (const Failure& failure) {
    DiagnosticList list;
    list.AddError(DiagnosticSystem::kTransform, failure.message, Source{});
    return StageResult<std::string>::Failure(std::move(list));
  }
}

}  // namespace shc
