// HLSL type names and bitcasts.

#include <vector>

#include "shader_compiler/core/internal_error.h"
#include "shader_compiler/core/type_manager.h"
#include "shader_compiler/hlsl/hlsl_writer.h"

namespace shc {

namespace {

constexpr std::string_view kMissingNode = "HLSL writer: a node is missing";
constexpr std::string_view kUnhandledClass = "HLSL writer: unhandled node class ";

const ShaderType* Unref(const ShaderType* type) { return TypeManager::UnwrapReference(type); }

// The innermost element of a vector, matrix or array; the type itself otherwise.
const ShaderType* ElementOf(const ShaderType* type) {
  // Each pass peels off one layer, so mixed nestings are followed to the end: an array of vectors
  // of f16 goes array, vector, f16. The loop stops at the first type that is none of the three. A
  // structure ends it too; its members are not looked into.
  for (;;) {
    if (const auto* vector = CastTo<VectorType>(type)) {
      type = vector->element();
    } else if (const auto* matrix = CastTo<MatrixType>(type)) {
      type = matrix->element();
    } else if (const auto* array = CastTo<ArrayType>(type)) {
      type = array->element();
    } else {
      return type;
    }
  }
}

// True for a scalar f16 as well as for a vector of them, so EmitHlslBitcast still has to ask
// separately whether the type is a vector.
bool IsF16Element(const ShaderType* type) { return IsExactClass<F16Type>(ElementOf(type)); }

// The texel element of a storage texture's format.
std::string_view TexelElement(TexelFormat format) {
  switch (format) {
    case TexelFormat::kR32Sint:
    case TexelFormat::kRg32Sint:
    case TexelFormat::kRgba16Sint:
    case TexelFormat::kRgba32Sint:
    case TexelFormat::kRgba8Sint: return "int4";
    case TexelFormat::kR32Uint:
    case TexelFormat::kRg32Uint:
    case TexelFormat::kRgba16Uint:
    case TexelFormat::kRgba32Uint:
    case TexelFormat::kRgba8Uint: return "uint4";
    default: return "float4";
  }
}

// The texel has four components whatever the texture holds; only the kind of number follows the
// sampled type. Types other than i32 and u32, f32 among them, read as float4.
std::string_view SampledElement(const ShaderType* sampled) {
  if (IsExactClass<I32Type>(sampled)) return "int4";
  if (IsExactClass<U32Type>(sampled)) return "uint4";
  return "float4";
}

// Texture types: the HLSL resource object of the texture's dimension and texel type. False for a
// type the writer does not take (an error has been added).
bool EmitTextureType(HlslTextWriter& writer, StringStream& out, const TextureType* texture) {
  if (IsExactClass<ExternalTextureType>(texture)) {
    writer.AddError("HLSL writer: external textures must be expanded into their planes before writing");
    return false;
  }
  // The colour and the depth kind share the 2DMS names, so one flag covers both. It is read again
  // further down to give the depth kind its texel type.
  const bool multisampled = IsInstanceOfAny<MultisampledTextureType, DepthMultisampledTextureType>(texture);
  const auto* storage = CastTo<StorageTextureType>(texture);
  // Only read access goes without the prefix; a storage texture that is written, or both read and
  // written, needs the RW object.
  if (storage && storage->access() != Access::kRead) out << "RW";
  out << "Texture";
  switch (texture->dimension()) {
    case TextureDimension::k1d: out << "1D"; break;
    case TextureDimension::k2d: out << (multisampled ? "2DMS" : "2D"); break;
    case TextureDimension::k2dArray: out << (multisampled ? "2DMSArray" : "2DArray"); break;
    case TextureDimension::k3d: out << "3D"; break;
    case TextureDimension::kCube: out << "Cube"; break;
    case TextureDimension::kCubeArray: out << "CubeArray"; break;
    default:
      SHC_ICE() << "HLSL writer: a texture without dimension";
      return false;
  }
  // A texture that passes none of the four tests gets no angle brackets, which leaves the texel
  // type to HLSL's default.
  if (storage) {
    out << '<' << TexelElement(storage->texel_format()) << '>';
  } else if (const auto* sampled = CastTo<SampledTextureType>(texture)) {
    out << '<' << SampledElement(sampled->sampled_type()) << '>';
  } else if (const auto* ms = CastTo<MultisampledTextureType>(texture)) {
    out << '<' << SampledElement(ms->sampled_type()) << '>';
  } else if (multisampled) {
    // What is left here is the multisampled depth kind. It has no sampled type to ask for, and
    // HLSL's multisampled objects want an explicit texel type.
    out << "<float4>";
  }
  return true;
}

}  // namespace

// Writes the type and, where HLSL puts the name inside the declaration (uniform buffers and
// arrays), the name as well. `name_written` reports which of the two happened and may be null. The
// buffer address spaces are settled before the type's class is looked at, so buffers do not reach
// the branches below. After a false return `out` may hold part of the text.
bool EmitHlslType(HlslTextWriter& writer, StringStream& out, const ShaderType* type, AddressSpace space, Access access,
                  std::string_view name, bool* name_written) {
  if (name_written) *name_written = false;
  if (space == AddressSpace::kUniform) {
    // Uniform buffers are arrays of 16-byte rows, whatever their type.
    const uint64_t size = type ? Unref(type)->Size() : 0;
    // The byte size is rounded up to whole rows: 20 bytes give (20 + 15) / 16 = 2, hence `uint4
    // name[2]`, while 16 bytes give 31 / 16 = 1.
    out << "uint4 " << name << '[' << (size + 15) / 16 << ']';
    if (name_written) *name_written = true;
    return true;
  }
  if (space == AddressSpace::kStorage) {
    // The element type does not appear in the text, since raw buffers are addressed by byte
    // offset. The name is not written either; `name_written` stays false and the caller adds it.
    out << (access == Access::kRead ? "" : "RW") << "ByteAddressBuffer";
    return true;
  }
  // Tested only after the storage branch, which does not need the type at all.
  if (!type) {
    SHC_ICE() << kMissingNode;
    return false;
  }
  if (const auto* array = CastTo<ArrayType>(type)) {
    // HLSL puts the counts after the name, so they are gathered on the way in, outermost first. An
    // array of 2 arrays of 3 f32 collects 2 and 3 and becomes `float name[2][3]`, so name[i] still
    // picks an inner array as in the source.
    std::vector<uint32_t> counts;
    const ShaderType* element = array;
    while (const auto* a = CastTo<ArrayType>(element)) {
      if (IsInstanceOf<RuntimeArrayCount>(a->count())) {
        SHC_ICE() << "HLSL writer: a runtime-sized array outside a storage buffer; such arrays are only reached "
                     "through the buffer writers, never declared";
        return false;
      }
      const auto* count = CastTo<ConstantArrayCount>(a->count());
      if (!count) {
        writer.AddError("HLSL writer: the array type " + a->TypeDisplayName() +
                        " has a count that is not a constant (overrides must be substituted first)");
        return false;
      }
      counts.push_back(count->value());
      element = a->element();
    }
    // The name is held back here because it belongs between the element type and the counts.
    if (!EmitHlslType(writer, out, element, space, access, "")) return false;
    if (!name.empty()) {
      out << ' ' << name;
      if (name_written) *name_written = true;
    }
    for (uint32_t count : counts) out << '[' << count << ']';
    return true;
  }
  if (IsExactClass<BoolType>(type)) {
    out << "bool";
  } else if (IsExactClass<F32Type>(type)) {
    out << "float";
  } else if (IsExactClass<F16Type>(type)) {
    out << "float16_t";
  } else if (IsExactClass<I32Type>(type)) {
    out << "int";
  } else if (IsExactClass<U32Type>(type)) {
    out << "uint";
  } else if (IsExactClass<VoidType>(type)) {
    out << "void";
  } else if (const auto* matrix = CastTo<MatrixType>(type); matrix && IsExactClass<MatrixType>(type)) {
    // A source matrix of C columns and R rows is HLSL's C x R matrix: HLSL's matrices are the
    // transpose.
    if (IsExactClass<F16Type>(matrix->element())) {
      // The f16 element takes the template form: 3 columns and 2 rows give `matrix<float16_t, 3,
      // 2>`, where f32 gives `float3x2`.
      out << "matrix<";
      if (!EmitHlslType(writer, out, matrix->element(), space, access, "")) return false;
      out << ", " << matrix->columns() << ", " << matrix->rows() << '>';
    } else {
      if (!EmitHlslType(writer, out, matrix->element(), space, access, "")) return false;
      out << matrix->columns() << 'x' << matrix->rows();
    }
  } else if (IsInstanceOf<PointerType>(type)) {
    SHC_ICE() << "HLSL writer: a pointer type in HLSL text; the preparation passes replace pointers before writing";
    return false;
  } else if (const auto* sampler = CastTo<SamplerType>(type)) {
    out << "Sampler" << (sampler->kind() == SamplerKind::kComparisonSampler ? "Comparison" : "") << "State";
  } else if (const auto* structure = CastTo<StructType>(type)) {
    // A structure the program does not declare (a builtin's result) is declared where it is first
    // named, in front of everything.
    if (!writer.SemanticStructOf(structure) && !EmitHlslStructType(writer, writer.helper_buffer, structure)) return false;
    // The declaration made on demand goes to helper_buffer, which GenerateHlslText puts in front
    // of the module's own lines, so this name is declared before the line that uses it.
    out << HlslStructName(writer, structure);
  } else if (const auto* texture = CastTo<TextureType>(type)) {
    return EmitTextureType(writer, out, texture);
  } else if (const auto* vector = CastTo<VectorType>(type)) {
    const ShaderType* e = vector->element();
    // An f32 vector of width 3 is `float3`. The f16 element is not in the list, so it takes the
    // template form, `vector<float16_t, 3>`.
    const bool short_form = vector->width() >= 1 && vector->width() <= 4 &&
                            IsInstanceOfAny<F32Type, I32Type, U32Type, BoolType>(e);
    if (short_form) {
      if (!EmitHlslType(writer, out, e, space, access, "")) return false;
      out << vector->width();
    } else {
      out << "vector<";
      if (!EmitHlslType(writer, out, e, space, access, "")) return false;
      out << ", " << vector->width() << '>';
    }
  } else if (const auto* atomic = CastTo<AtomicType>(type)) {
    // Atomics are plain integers in HLSL declarations.
    return EmitHlslType(writer, out, atomic->stored_type(), space, access, name, name_written);
  } else {
    SHC_ICE() << kUnhandledClass << type->ClassName();
    return false;
  }
  return true;
}

// Adds the name only if EmitHlslType has not placed it already, so one call serves both `float x`
// and `float x[4]`. An empty name gives the bare type without a trailing space.
bool EmitHlslTypeAndName(HlslTextWriter& writer, StringStream& out, const ShaderType* type, AddressSpace space,
                         Access access, std::string_view name) {
  bool written = false;
  if (!EmitHlslType(writer, out, type, space, access, name, &written)) return false;
  if (!written && !name.empty()) out << ' ' << name;
  return true;
}

// --- Bitcasts ---

namespace {

// The result also completes the names asint, asuint and asfloat. EmitHlslBitcast has refused
// targets that are not numeric scalars or built from them before it asks, so the last line is not
// reached for bool targets.
std::string_view ScalarName(const ShaderType* type) {
  if (IsExactClass<I32Type>(type)) return "int";
  if (IsExactClass<U32Type>(type)) return "uint";
  return "float";
}

// A scalar counts as width 1. Where a scalar and a one-component vector must be told apart, the
// callers test for VectorType as well.
uint32_t WidthOf(const ShaderType* type) {
  if (const auto* vector = CastTo<VectorType>(type)) return vector->width();
  return 1;
}

// The body of the helper from a vector of 2 or 4 halves to 32-bit values: the halves' bit
// patterns, packed two to a word with component 0 in the low half.
bool WriteFromF16Body(HlslTextWriter& writer, TextBuffer& buffer, const ShaderType* source, const ShaderType* target) {
  // The width is 2 or 4 here; EmitHlslBitcast turns other widths away before it asks for a helper.
  const uint32_t width = WidthOf(source);
  {
    LineWriter line(&buffer);
    // f32tof16 takes 32-bit floats, so the halves are widened first, and each result component
    // holds one pattern in its low 16 bits. The upper bits are zero, which the plain `|` below
    // depends on.
    line << "uint" << width << " bits = f32tof16(float" << width << "(src));";
  }
  LineWriter line(&buffer);
  line << "return as" << ScalarName(ElementOf(target)) << '(';
  if (width == 2) {
    // The halves 1.0 and 2.0 have the patterns 0x3C00 and 0x4000, so the word is 0x3C00 |
    // 0x40000000 = 0x40003C00.
    line << "uint(bits.x | (bits.y << 16u))";
  } else {
    line << "uint2(bits.x | (bits.y << 16u), bits.z | (bits.w << 16u))";
  }
  line << ");";
  (void)writer;
  return true;
}

// The body of the helper from a 32-bit scalar or two-component vector to 2 or 4 halves.
bool WriteToF16Body(HlslTextWriter& writer, TextBuffer& buffer, const ShaderType* source, const ShaderType* target) {
  // A scalar source leaves the suffix empty and gives `uint` and `float`; a two-component source
  // gives `uint2` and `float2`. The same suffix picks the form of the return line.
  const std::string digit = IsInstanceOf<VectorType>(source) ? std::to_string(WidthOf(source)) : "";
  AppendTextLine(buffer, "uint" + digit + " bits = asuint(src);");
  // Undoes the packing of WriteFromF16Body: the word 0x40003C00 gives low = 1.0 from 0x3C00 and
  // high = 2.0 from 0x4000.
  AppendTextLine(buffer, "float" + digit + " low = f16tof32(bits & 0xffffu);");
  AppendTextLine(buffer, "float" + digit + " high = f16tof32(bits >> 16u);");
  LineWriter line(&buffer);
  line << "return ";
  if (!EmitHlslType(writer, line.stream(), target, AddressSpace::kUndefined, Access::kReadWrite, "")) return false;
  if (digit.empty()) {
    line << "(float16_t(low), float16_t(high));";
  } else {
    // Low and high alternate, so the first word fills components x and y and the second fills z
    // and w. Listing both lows first would swap y and z.
    line << "(float16_t(low.x), float16_t(high.x), float16_t(low.y), float16_t(high.y));";
  }
  return true;
}

}  // namespace

// Takes one of three ways. Equal types write the operand alone, types without f16 use HLSL's
// reinterpreting intrinsics, and a change between f16 and 32-bit values calls a generated
// function, of which there is one for each pair of types.
bool EmitHlslBitcast(HlslTextWriter& writer, StringStream& out, const AstBitcastExpression* expression) {
  const ShaderType* source = writer.TypeOf(expression->operand());
  const ShaderType* target = writer.TypeOf(expression);
  if (!source || !target) {
    SHC_ICE() << kMissingNode;
    return false;
  }
  const ShaderType* target_element = ElementOf(target);
  if (!IsIntegerScalar(target_element) && !IsFloatScalar(target_element)) {
    writer.AddError("HLSL writer: no bitcast to " + target_element->TypeDisplayName(), expression->source());
    return false;
  }
  // Standing before the f16 checks, this also lets a scalar f16 cast to itself through, which they
  // would refuse.
  if (source == target) return EmitHlslExpression(writer, out, expression->operand());
  const bool from_f16 = IsF16Element(source);
  const bool to_f16 = IsF16Element(target);
  // asint, asuint and asfloat keep the width of their argument, so naming the target's element is
  // enough for vectors too.
  if (!from_f16 && !to_f16) {
    out << "as" << ScalarName(target_element);
    ScopedParen paren(out);
    return EmitHlslExpression(writer, out, expression->operand());
  }
  if (from_f16) {
    if (!IsInstanceOf<VectorType>(source)) {
      SHC_ICE() << "HLSL writer: a bitcast from a scalar f16";
      return false;
    }
    if (WidthOf(source) != 2 && WidthOf(source) != 4) {
      SHC_ICE() << "HLSL writer: a bitcast from an f16 vector of " << WidthOf(source)
                << " components (2 or 4 make whole words)";
      return false;
    }
  } else {
    if (!IsInstanceOf<VectorType>(target) || (WidthOf(target) != 2 && WidthOf(target) != 4)) {
      SHC_ICE() << "HLSL writer: a bitcast to " << target->TypeDisplayName()
                << "; a bitcast to f16 values gives a vector of 2 or 4 of them";
      return false;
    }
    const ShaderType* source_element = ElementOf(source);
    // Accepts a scalar or exactly two components, the two shapes WriteToF16Body has a return line
    // for. The last test is there for a one-component vector, which the width limit alone would
    // let pass.
    if (!IsInstanceOfAny<I32Type, U32Type, F32Type>(source_element) || WidthOf(source) > 2 ||
        (IsInstanceOf<VectorType>(source) && WidthOf(source) != 2)) {
      SHC_ICE() << "HLSL writer: a bitcast from " << source->TypeDisplayName()
                << " to f16 values; the source must be an i32, u32 or f32 scalar or a two-component vector of them";
      return false;
    }
  }
  // The order within the key matters: a cast and its reverse need different bodies and so get
  // separate entries.
  const HlslBitcastKey key{source, target};
  auto found = writer.bitcast_helpers.find(key);
  if (found == writer.bitcast_helpers.end()) {
    // The function is built in a buffer of its own and appended in one piece, so text that other
    // writers add to helper_buffer meanwhile cannot land in the middle of it.
    TextBuffer helper;
    std::string name = writer.UniqueIdentifier(from_f16 ? "hule_bitcast_from_f16" : "hule_bitcast_to_f16");
    bool ok = true;
    {
      LineWriter line(&helper);
      ok = EmitHlslTypeAndName(writer, line.stream(), target, AddressSpace::kUndefined, Access::kReadWrite, name);
      if (ok) {
        line << '(';
        ok = EmitHlslTypeAndName(writer, line.stream(), source, AddressSpace::kUndefined, Access::kReadWrite, "src");
        line << ") {";
      }
    }
    if (ok) {
      ScopedIndent indent(&helper);
      ok = from_f16 ? WriteFromF16Body(writer, helper, source, target) : WriteToF16Body(writer, helper, source, target);
    }
    if (ok) {
      AppendTextLine(helper, "}");
      AppendTextLine(helper, "");
    }
    AppendTextBuffer(writer.helper_buffer, helper);
    // An empty name records the failure. A later bitcast between the same two types then stops at
    // the test below instead of building the function again.
    if (!ok) name.clear();
    found = writer.bitcast_helpers.emplace(key, std::move(name)).first;
  }
  if (found->second.empty()) return false;
  out << found->second;
  ScopedParen paren(out);
  return EmitHlslExpression(writer, out, expression->operand());
}

}  // namespace shc
