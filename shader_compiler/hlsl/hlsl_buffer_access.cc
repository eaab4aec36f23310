// Calls of the buffer-access helpers of the preparation passes, written as the access itself:
// storage buffers through the byte-address buffer methods, uniform buffers as rows of four words.

#include <string>

#include "shader_compiler/const_eval/constant.h"
#include "shader_compiler/core/internal_error.h"
#include "shader_compiler/hlsl/hlsl_attributes.h"
#include "shader_compiler/hlsl/hlsl_writer.h"
#include "shader_compiler/sem/queries.h"

namespace shc {

namespace {

constexpr char kComponents[] = "xyzw";
// This is the element kind, and because width 1 adds nothing to the code, it is also the complete
// data type of a single f16. The code below uses it in both senses.
constexpr uint32_t kF16 = 3;

// Undo the data type code 4 * (width - 1) + kind: code 9 gives kind 1 and width 3, a vector of
// three f32.
uint32_t KindOf(uint32_t data_type) { return data_type % 4; }
uint32_t WidthOf(uint32_t data_type) { return data_type / 4 + 1; }

// "asfloat", "asint" or nothing around an access of the kind.
const char* Reinterpret(uint32_t kind) { return kind == 1 ? "asfloat" : kind == 2 ? "asint" : ""; }

// `vector<float16_t, N> ` (the blank keeps a closing template bracket from forming `>>`).
std::string HalfType(uint32_t width) {
  return width == 1 ? std::string("float16_t") : "vector<float16_t, " + std::to_string(width) + "> ";
}

// One 32-bit word of a uniform buffer: a constant word index, or the name of a run-time one.
struct UniformPlace {
  std::string buffer;
  // Selects which of the two fields below holds the place: word when true, index when false.
  bool constant;
  uint32_t word;
  // The variable holds a word number, not a byte offset; the division by 4 was done where it was
  // declared.
  std::string index;
};

// A row has four words, so the word number splits into row and component: byte offset 24 is word
// 6, written as [1].z. A run-time index makes the same split in HLSL, with / 4 and % 4.
void WriteUniformScalarAccess(const UniformPlace& p, StringStream& out) {
  out << p.buffer << '[';
  if (p.constant) {
    out << p.word / 4 << "]." << kComponents[p.word & 3];
  } else {
    out << p.index << " / 4][" << p.index << " % 4]";
  }
}

// Reads two neighbouring words out of one row. The place must start at word 0 or 2 of its row,
// because only bit 1 of the word number is looked at: word 6 has it set and gives [1].zw, word 4
// gives [1].xy.
void WriteUniformHalfRowAccess(HlslTextWriter& writer, const UniformPlace& p, StringStream& out) {
  if (p.constant) {
    out << p.buffer << '[' << p.word / 4 << ']' << ((p.word & 2) ? ".zw" : ".xy");
    return;
  }
  // A swizzle cannot be chosen by a run-time index, so the row goes into a temporary and the
  // expression picks one of its halves.
  const std::string row = writer.UniqueIdentifier("ubo_load");
  {
    LineWriter line(writer.current_buffer);
    line << "uint4 " << row << " = " << p.buffer << '[' << p.index << " / 4];";
  }
  out << "((" << p.index << " & 2) ? " << row << ".zw : " << row << ".xy)";
}

// Names the whole row and ignores the component, so the access has to start on a row boundary, a
// byte offset that is a multiple of 16.
void WriteUniformRow(const UniformPlace& p, StringStream& out) {
  out << p.buffer << '[';
  if (p.constant) {
    out << p.word / 4;
  } else {
    out << p.index << " / 4";
  }
  out << ']';
}

// Works in two steps: first the offset becomes a place, either a constant word or a temporary
// declared in the current buffer, then the read is written in the form its kind and width need.
// Uniform buffers cannot be written, so a load is the only operation accepted.
bool EmitUniformLoad(HlslTextWriter& writer, StringStream& out, const SemanticCall* call,
                     const HlslMemoryIntrinsicAttribute* intrinsic) {
  if (intrinsic->operation != HlslMemoryIntrinsicAttribute::Operation::kLoad) {
    SHC_ICE() << "HLSL writer: a uniform buffer access that is not a load: operation "
              << static_cast<uint32_t>(intrinsic->operation);
    return false;
  }
  const uint32_t type = intrinsic->data_type;
  // The largest code is 4 * 3 + 3 = 15, a vector of four f16.
  if (type > 15) {
    SHC_ICE() << "HLSL writer: a uniform buffer load of unknown data type " << type;
    return false;
  }
  UniformPlace p{writer.WrittenName(intrinsic->buffer), false, 0, ""};
  const SemanticValueExpression* offset = call->arguments.empty() ? nullptr : call->arguments[0];
  if (!offset) {
    SHC_ICE() << "HLSL writer: a uniform buffer load without an offset";
    return false;
  }
  uint32_t byte_offset = 0;
  std::string byte_name;
  // An offset known at compile time is folded into the row and component, and no temporary is
  // declared for it.
  if (offset->value) {
    const auto* value = CastTo<ScalarValue>(offset->value);
    if (!value || !IsExactClass<U32Type>(value->Type())) {
      SHC_ICE() << "HLSL writer: a constant buffer offset that is not a u32";
      return false;
    }
    // The byte offset is kept beside the word number because the division drops which half of the
    // word an f16 lies in.
    byte_offset = value->U32Value();
    p.constant = true;
    p.word = byte_offset / 4;
  } else if (type == kF16) {
    // The half of the word needs the byte offset too.
    byte_name = writer.UniqueIdentifier("scalar_offset_bytes");
    p.index = writer.UniqueIdentifier("scalar_offset_index");
    {
      LineWriter line(writer.current_buffer);
      line << "const uint " << byte_name << " = (";
      if (!EmitHlslExpression(writer, line.stream(), offset->declaration)) return false;
      line << ");";
    }
    LineWriter line(writer.current_buffer);
    line << "const uint " << p.index << " = " << byte_name << " / 4;";
  } else {
    // The offset expression is evaluated once into a constant, since the forms below can name the
    // index more than once. Wider f16 vectors come here too: they start on a whole word, so the
    // word number is enough.
    p.index = writer.UniqueIdentifier("scalar_offset");
    LineWriter line(writer.current_buffer);
    line << "const uint " << p.index << " = ((";
    if (!EmitHlslExpression(writer, line.stream(), offset->declaration)) return false;
    line << ") / 4);";
  }

  const uint32_t kind = KindOf(type);
  const uint32_t width = WidthOf(type);
  if (kind != kF16) {
    // The buffer's rows are unsigned words. A u32 gets bare parentheses, while f32 and i32 have
    // their bits reinterpreted, not converted.
    out << Reinterpret(kind);
    ScopedParen paren(out);
    // A three-component f32 vector at byte offset 32 becomes asfloat(buffer[2].xyz), and two
    // components at 24 become asfloat(buffer[1].zw).
    switch (width) {
      case 1: WriteUniformScalarAccess(p, out); break;
      case 2: WriteUniformHalfRowAccess(writer, p, out); break;
      case 3: WriteUniformRow(p, out); out << ".xyz"; break;
      default: WriteUniformRow(p, out); break;
    }
    return true;
  }
  // 16-bit floats: component 2k is the low half of word k, 2k + 1 the high half.
  if (width == 1) {
    out << "float16_t(f16tof32(((";
    if (p.constant) {
      WriteUniformScalarAccess(p, out);
      // Offset 4 is the low half of word 1 and is only masked; offset 6 is the high half of the
      // same word and is shifted down by 16 first.
      out << ((byte_offset % 4) == 0 ? ") & 0xFFFF)" : " >> 16) & 0xFFFF)");
    } else {
      WriteUniformScalarAccess(p, out);
      // The same choice made at run time, from the byte offset variable declared above.
      out << " >> (" << byte_name << " % 4 == 0 ? 0 : 16)) & 0xFFFF)";
    }
    out << "))";
    return true;
  }
  // The packed words go into a temporary first, because each is unpacked twice, once for either
  // half.
  const std::string word = writer.UniqueIdentifier("ubo_load");
  if (width == 2) {
    {
      LineWriter line(writer.current_buffer);
      line << "uint " << word << " = ";
      WriteUniformScalarAccess(p, line.stream());
      line << ';';
    }
    // One word holds both components, the first in the low 16 bits. The shift needs no mask, as it
    // fills the upper bits of an unsigned word with zeros.
    out << "vector<float16_t, 2>(float16_t(f16tof32(" << word << " & 0xFFFF)), float16_t(f16tof32(" << word
        << " >> 16)))";
    return true;
  }
  {
    LineWriter line(writer.current_buffer);
    line << "uint2 " << word << " = ";
    // Three and four components both span two words. With a run-time index this call declares a
    // row temporary of its own besides the one declared here.
    WriteUniformHalfRowAccess(writer, p, line.stream());
    line << ';';
  }
  const std::string low = word + "_xz";
  {
    LineWriter line(writer.current_buffer);
    // The mask works on both words at once and yields components 0 and 2, hence the suffix.
    line << "vector<float16_t, 2> " << low << " = vector<float16_t, 2>(f16tof32(" << word << " & 0xFFFF));";
  }
  if (width == 3) {
    const std::string high = word + "_y";
    {
      LineWriter line(writer.current_buffer);
      // Only the first word contributes a high half. The upper 16 bits of the second word are not
      // part of a three-component value.
      line << "float16_t " << high << " = f16tof32(" << word << "[0] >> 16);";
    }
    out << "vector<float16_t, 3>(" << low << "[0], " << high << ", " << low << "[1])";
    return true;
  }
  const std::string high = word + "_yw";
  {
    LineWriter line(writer.current_buffer);
    line << "vector<float16_t, 2> " << high << " = vector<float16_t, 2>(f16tof32(" << word << " >> 16));";
  }
  // The halves come out as 0, 2 and 1, 3, so they are interleaved to restore the component order.
  out << "vector<float16_t, 4>(" << low << "[0], " << high << "[0], " << low << "[1], " << high << "[1])";
  return true;
}

// Byte-address buffers take the byte offset as it is, so there is no split into rows and no
// temporary. Loads and stores both end up as a single method call in out.
bool EmitStorageAccess(HlslTextWriter& writer, StringStream& out, const SemanticCall* call,
                       const HlslMemoryIntrinsicAttribute* intrinsic) {
  const std::string buffer = writer.WrittenName(intrinsic->buffer);
  const uint32_t type = intrinsic->data_type;
  if (type > 15) {
    SHC_ICE() << "HLSL writer: a storage buffer access of unknown data type " << type;
    return false;
  }
  const uint32_t kind = KindOf(type);
  const uint32_t width = WidthOf(type);
  if (call->arguments.empty()) {
    SHC_ICE() << "HLSL writer: a storage buffer access without an offset";
    return false;
  }
  const AstExpression* offset = call->arguments[0]->declaration;
  using Operation = HlslMemoryIntrinsicAttribute::Operation;
  if (intrinsic->operation == Operation::kLoad) {
    if (kind == kF16) {
      // The templated method returns 16-bit floats directly, so this form has no reinterpretation
      // around it.
      out << buffer << ".Load<" << HalfType(width) << '>';
      ScopedParen paren(out);
      return EmitHlslExpression(writer, out, offset);
    }
    out << Reinterpret(kind);
    // The parentheses close when their objects go out of scope, innermost first and after the
    // offset has been written: code 9 gives asfloat(buffer.Load3(offset)).
    ScopedParen reinterpret(out);
    out << buffer << ".Load";
    // The method for a single word has no digit in its name.
    if (width > 1) out << width;
    ScopedParen paren(out);
    return EmitHlslExpression(writer, out, offset);
  }
  if (intrinsic->operation == Operation::kStore) {
    if (call->arguments.size() < 2) {
      SHC_ICE() << "HLSL writer: a storage buffer store without a value";
      return false;
    }
    const AstExpression* value = call->arguments[1]->declaration;
    if (kind == kF16) {
      out << buffer << ".Store<" << HalfType(width) << '>';
      ScopedParen paren(out);
      if (!EmitHlslExpression(writer, out, offset)) return false;
      out << ", ";
      return EmitHlslExpression(writer, out, value);
    }
    out << buffer << ".Store";
    if (width > 1) out << width;
    ScopedParen paren(out);
    if (!EmitHlslExpression(writer, out, offset)) return false;
    // The untemplated store methods take unsigned words, so the value's bits are passed through
    // asuint; without it a float would be converted to an integer and lose its fraction.
    out << ", asuint";
    ScopedParen inner(out);
    return EmitHlslTextureArgument(writer, out, value);
  }
  SHC_ICE() << "HLSL writer: a storage buffer access of operation " << static_cast<uint32_t>(intrinsic->operation);
  return false;
}

}  // namespace

// Tells the caller two things apart: the return value says whether an error occurred, and written
// says whether the access is in out. True with written false asks the caller to write an ordinary
// call, which is the case for storage atomics.
bool EmitHlslMemoryIntrinsicCall(HlslTextWriter& writer, StringStream& out, const SemanticCall* call,
                                 const HlslMemoryIntrinsicAttribute* intrinsic, bool& written) {
  written = true;
  if (intrinsic->address_space == AddressSpace::kUniform) return EmitUniformLoad(writer, out, call, intrinsic);
  if (intrinsic->address_space == AddressSpace::kStorage) {
    // Storage atomics are functions of their own, called like any other.
    if (intrinsic->IsAtomic()) {
      written = false;
      return true;
    }
    return EmitStorageAccess(writer, out, call, intrinsic);
  }
  SHC_ICE() << "HLSL writer: a buffer access in address space " << static_cast<uint32_t>(intrinsic->address_space);
  return false;
}

}  // namespace shc

namespace shc {

bool EmitHlslArrayLength(HlslTextWriter& writer, StringStream& out, const SemanticCall* call) {
  // arrayLength(&buffer) or arrayLength(&buffer.member): the runtime-sized array is the buffer's
  // tail, so its length is what the buffer holds past the array's offset, in strides.
  const AstExpression* place = call->arguments.empty() ? nullptr : call->arguments[0]->declaration;
  while (const auto* unary = CastTo<AstUnaryOpExpression>(place)) place = unary->operand();
  // Stays 0 when the buffer itself is the array and no member comes in front of it.
  uint32_t offset = 0;
  const AstExpression* root = place;
  if (const auto* member = CastTo<AstMemberAccessorExpression>(place)) {
    const auto* access = CastTo<SemanticStructMemberAccess>(
        StripValueWrappers(writer.program.Semantics().GetAs<SemanticValueExpression>(member)));
    if (!access || !access->member) {
      SHC_ICE() << "HLSL writer: an array length of a member that is not a structure member";
      return false;
    }
    offset = access->member->member->offset();
    root = member->object();
  }
  while (const auto* unary = CastTo<AstUnaryOpExpression>(root)) root = unary->operand();
  const auto* user = root ? CastTo<SemanticVariableUser>(StripValueWrappers(
                                writer.program.Semantics().GetAs<SemanticValueExpression>(root)))
                          : nullptr;
  const auto* global = user ? CastTo<SemanticGlobalVariable>(user->variable) : nullptr;
  const auto* array = place ? CastTo<ArrayType>(writer.TypeOf(place)) : nullptr;
  // What is left after stripping may still have a pointer type; the array is then the type it
  // points to.
  if (const auto* pointer = place ? CastTo<PointerType>(writer.TypeOf(place)) : nullptr) {
    array = CastTo<ArrayType>(pointer->store_type());
  }
  // The size can be asked only of a buffer known by name, so the root has to be a storage variable
  // at module scope. This is tested before the array type, so that such a shader gets a diagnostic
  // and not an internal error.
  if (!global || global->address_space != AddressSpace::kStorage) {
    writer.AddError("HLSL writer: arrayLength through a pointer parameter cannot be written in HLSL",
                    call->declaration ? call->declaration->source() : Source{});
    return false;
  }
  // The stride becomes the divisor in the written text, so 0 must not get through.
  if (!array || array->stride() == 0) {
    SHC_ICE() << "HLSL writer: an array length of something that is not a runtime-sized array";
    return false;
  }
  const std::string size = writer.UniqueIdentifier("hule_tmp");
  // GetDimensions returns its answer through an output parameter, which takes two statements
  // before the expression can use the size in bytes.
  AppendTextLine(*writer.current_buffer, "uint " + size + ";");
  AppendTextLine(*writer.current_buffer,
                 writer.WrittenName(global->declaration->name()->symbol()) + ".GetDimensions(" + size + ");");
  // With the array at offset 16, a stride of 16 and a buffer of 80 bytes this is (80 - 16) / 16 =
  // 4. The integer division drops an incomplete element at the end.
  out << "((" << size << " - " << offset << "u) / " << array->stride() << "u)";
  return true;
}

}  // namespace shc
