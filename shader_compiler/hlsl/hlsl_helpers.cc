// Builtins that HLSL has no intrinsic for, or whose intrinsic answers differently, written as calls
// of generated helper functions: one helper per call target, made the first time the target is
// met. The numeric helpers, the packing and packed-dot helpers, and the bit and hyperbolic helpers.

#include <string>
#include <vector>

#include "shader_compiler/const_eval/evaluator.h"
#include "shader_compiler/core/internal_error.h"
#include "shader_compiler/core/type_manager.h"
#include "shader_compiler/hlsl/hlsl_writer.h"
#include "shader_compiler/overload/builtin_table.h"

namespace shc {

namespace {

// Every helper parameter is this prefix and its index.
constexpr std::string_view kParameterPrefix = "param_";


// The scalar under vectors, matrices and arrays.
const ShaderType* DeepestElementType(const ShaderType* type) {
  // Unwraps one layer per turn until none of the three kinds matches: an array of two-component
  // f16 vectors ends at f16. A type that is already a scalar comes back as it is.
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

uint32_t WidthOf(const ShaderType* type) {
  // Anything that is not a vector, scalars included, counts as width 1.
  const auto* vector = CastTo<VectorType>(type);
  return vector ? vector->width() : 1;
}

BuiltinFn FnOf(const SemanticBuiltinFn* builtin) { return static_cast<BuiltinFn>(builtin->builtin); }

// "asint" or "asuint" by the element kind of `type`.
const char* Reinterpret(const ShaderType* type) {
  // Looks below vectors, so a vector of signed integers also gives asint. Every element kind other
  // than i32 gives asuint.
  return IsExactClass<I32Type>(DeepestElementType(type)) ? "asint" : "asuint";
}

// A line of the helper's body.
void Line(TextBuffer& buffer, const std::string& text) { AppendTextLine(buffer, text); }

// The parameter list of a helper's signature: param_0, param_1, ...; a pointer is an inout
// parameter of the type it points at.
bool EmitHelperParameters(HlslTextWriter& writer, StringStream& out, const SemanticBuiltinFn* builtin,
                          std::vector<std::string>& names) {
  ScopedParen paren(out);
  for (size_t i = 0; i < builtin->parameters.size(); ++i) {
    if (i) out << ", ";
    const std::string name = std::string(kParameterPrefix) + std::to_string(i);
    const ShaderType* type = builtin->parameters[i];
    // The helper writes through such a parameter, and inout copies the result back to the argument
    // when the call ends.
    if (const auto* pointer = CastTo<PointerType>(type); pointer && IsExactClass<PointerType>(type)) {
      out << "inout ";
      type = pointer->store_type();
    }
    if (!EmitHlslTypeAndName(writer, out, type, AddressSpace::kUndefined, Access::kUndefined, name)) return false;
    // The names are collected in parameter order, so a body writer can use p[0] for the first
    // parameter without knowing the prefix.
    names.push_back(name);
  }
  return true;
}

}  // namespace

// Writes a call to the helper for this builtin, making the helper on first use. The body callback
// gets a private buffer and the parameter names, and returns false to report failure. The callback
// runs during this call, so it can capture the caller's locals by reference.
bool CallHlslBuiltinHelper(HlslTextWriter& writer, StringStream& out, const SemanticCall* call,
                           const SemanticBuiltinFn* builtin, const HlslHelperBodyWriter& body) {
  // The key is the call target itself, so two targets with the same builtin name but different
  // parameter types get separate helpers.
  auto found = writer.builtin_helpers.find(builtin);
  if (found == writer.builtin_helpers.end()) {
    // The helper is built apart and appended when it is done. A structure that its body declares
    // in the shared helper buffer meanwhile stands above the helper, where HLSL needs it.
    TextBuffer helper;
    // Made unique because several targets can share one builtin name.
    std::string name = writer.UniqueIdentifier("hule_" + std::string(BuiltinFnName(FnOf(builtin))));
    bool ok = true;
    std::vector<std::string> parameters;
    {
      // The scope finishes the signature's line before the body adds lines to the same buffer.
      LineWriter signature(&helper);
      ok = EmitHlslTypeAndName(writer, signature.stream(), builtin->return_type, AddressSpace::kUndefined,
                               Access::kUndefined, name) &&
           EmitHelperParameters(writer, signature.stream(), builtin, parameters);
      signature << " {";
    }
    if (ok) {
      ScopedIndent indent(&helper);
      ok = body(helper, parameters);
    }
    if (ok) {
      AppendTextLine(helper, "}");
      AppendTextLine(helper, "");
    }
    // The partial text of a failed helper goes too: the whole output is dropped on failure.
    AppendTextBuffer(writer.helper_buffer, helper);
    // An empty name records the failure. Later calls to the same target then fail at once and do
    // not run the body or report its error again.
    if (!ok) name.clear();
    found = writer.builtin_helpers.emplace(builtin, std::move(name)).first;
  }
  if (found->second.empty()) return false;
  out << found->second;
  ScopedParen paren(out);
  // The arguments are written for every call, whether or not the helper is new. They go to the
  // caller's stream, not to the helper.
  for (size_t i = 0; i < call->arguments.size(); ++i) {
    if (i) out << ", ";
    if (!EmitHlslExpression(writer, out, call->arguments[i]->declaration)) return false;
  }
  return true;
}

// --- Numeric helpers ---

bool EmitHlslModfCall(HlslTextWriter& writer, StringStream& out, const SemanticCall* call,
                      const SemanticBuiltinFn* builtin) {
  // HLSL's modf returns the fraction and gives the whole part through an out parameter, while the
  // source builtin returns both in a structure. The helper joins the two.
  return CallHlslBuiltinHelper(writer, out, call, builtin,
                               [&](TextBuffer& b, const std::vector<std::string>& p) -> bool {
    const auto* result = CastTo<StructType>(builtin->return_type);
    if (!result) {
      SHC_ICE() << "HLSL writer: a modf whose result is not a structure";
      return false;
    }
    // Goes to the shared helper buffer, ahead of the helper that is still being built in `b`.
    if (!EmitHlslStructType(writer, writer.helper_buffer, result)) return false;
    {
      LineWriter line(&b);
      if (!EmitHlslType(writer, line.stream(), result, AddressSpace::kUndefined, Access::kUndefined, "")) return false;
      line << " result;";
    }
    // The fraction is the return value and the whole part lands in the second member: 2.75 gives
    // fract 0.75 and whole 2.
    Line(b, "result.fract = modf(" + p[0] + ", result.whole);");
    Line(b, "return result;");
    return true;
  });
}

bool EmitHlslFrexpCall(HlslTextWriter& writer, StringStream& out, const SemanticCall* call,
                       const SemanticBuiltinFn* builtin) {
  // HLSL's frexp gives the exponent as a float through an out parameter. The helper converts it to
  // an integer and returns it with the fraction in the result structure.
  return CallHlslBuiltinHelper(writer, out, call, builtin,
                               [&](TextBuffer& b, const std::vector<std::string>& p) -> bool {
    const auto* result = CastTo<StructType>(builtin->return_type);
    if (!result || builtin->parameters.empty()) {
      SHC_ICE() << "HLSL writer: a frexp whose result is not a structure";
      return false;
    }
    if (!EmitHlslStructType(writer, writer.helper_buffer, result)) return false;
    const ShaderType* argument = builtin->parameters[0];
    // Empty for a scalar, so the same text pieces form float and int for a scalar, or float3 and
    // int3 for three components.
    const std::string width = IsInstanceOf<VectorType>(argument) ? std::to_string(WidthOf(argument)) : "";
    std::string member;
    if (IsExactClass<F16Type>(DeepestElementType(argument))) {
      // Half vectors use the template spelling, such as vector<float16_t, 3>, and the scalar uses
      // the bare name.
      member = width.empty() ? "float16_t" : "vector<float16_t, " + width + ">";
    } else {
      member = "float" + width;
    }
    Line(b, member + " exp;");
    // The sign is multiplied onto the magnitude that frexp yields: -6 splits into 0.75 and
    // exponent 3, and the fraction becomes -0.75. Zero has sign 0, so its fraction stays zero.
    Line(b, member + " fract = sign(" + p[0] + ") * frexp(" + p[0] + ", exp);");
    {
      LineWriter line(&b);
      if (!EmitHlslType(writer, line.stream(), result, AddressSpace::kUndefined, Access::kUndefined, "")) return false;
      // The initializer is positional, so the fraction must be the structure's first member and
      // the exponent its second.
      line << " result = {fract, int" << width << "(exp)};";
    }
    Line(b, "return result;");
    return true;
  });
}

bool EmitHlslDegreesRadiansCall(HlslTextWriter& writer, StringStream& out, const SemanticCall* call,
                                const SemanticBuiltinFn* builtin) {
  // 180 / pi and pi / 180, as the nearest doubles.
  const double factor = FnOf(builtin) == BuiltinFn::kDegrees ? 57.29577951308232 : 0.017453292519943295;
  // Both builtins are one multiplication and differ only in the factor: 180 degrees times the
  // second constant gives pi.
  return CallHlslBuiltinHelper(writer, out, call, builtin, [&](TextBuffer& b, const std::vector<std::string>& p) {
    LineWriter line(&b);
    line << "return " << p[0] << " * ";
    WriteDoubleRoundTrip(line.stream(), factor);
    line << ';';
    return true;
  });
}

bool EmitHlslTruncCall(HlslTextWriter& writer, StringStream& out, const SemanticCall* call,
                       const SemanticBuiltinFn* builtin) {
  // With the two branches, -1.5 becomes -1 and 1.5 becomes 1.
  return CallHlslBuiltinHelper(writer, out, call, builtin, [&](TextBuffer& b, const std::vector<std::string>& p) {
    // Toward zero: a negative value rounds up, any other down.
    Line(b, "return " + p[0] + " < 0 ? ceil(" + p[0] + ") : floor(" + p[0] + ");");
    return true;
  });
}

// --- Packing ---

namespace {

struct PackingKind {
  // How many components share the 32-bit word, 4 or 2. Zero marks a builtin that is not
  // normalized, which callers test before they use the other fields.
  uint32_t components = 0;
  bool is_signed = false;
  // The integer that stands for 1.0, the largest value of a component's 8 or 16 bits with or
  // without a sign.
  uint32_t scale = 0;
};

// The normalized kinds of pack and unpack; components 0 for the others.
PackingKind NormalizedKind(BuiltinFn fn) {
  switch (fn) {
    case BuiltinFn::kPack4x8snorm:
    case BuiltinFn::kUnpack4x8snorm: return {4, true, 127};
    case BuiltinFn::kPack4x8unorm:
    case BuiltinFn::kUnpack4x8unorm: return {4, false, 255};
    case BuiltinFn::kPack2x16snorm:
    case BuiltinFn::kUnpack2x16snorm: return {2, true, 32767};
    case BuiltinFn::kPack2x16unorm:
    case BuiltinFn::kUnpack2x16unorm: return {2, false, 65535};
    default: return {};
  }
}

constexpr std::string_view kUnhandledPacking = "HLSL writer: unhandled data packing builtin: ";

}  // namespace

bool EmitHlslPackCall(HlslTextWriter& writer, StringStream& out, const SemanticCall* call,
                      const SemanticBuiltinFn* builtin) {
  return CallHlslBuiltinHelper(writer, out, call, builtin, [&](TextBuffer& b, const std::vector<std::string>& p) {
    const BuiltinFn fn = FnOf(builtin);
    // The normalized packs share one pattern and return here; the half-float and integer packs
    // follow in the switch.
    if (const PackingKind kind = NormalizedKind(fn); kind.components != 0) {
      const std::string n = std::to_string(kind.components);
      const std::string type = (kind.is_signed ? "int" : "uint") + n;
      {
        // Clamps, scales, then rounds to nearest by adding 0.5 before the floor. For the signed
        // byte form, -1.0 becomes floor(0.5 - 127.0) = -127, and the mask leaves 0x81. The
        // unsigned byte form turns 0.5 into floor(128.0) = 128.
        LineWriter line(&b);
        line << type << " i = " << type << "(floor(0.5 + clamp(" << p[0] << ", " << (kind.is_signed ? "-1.0" : "0.0")
             << ", 1.0) * " << kind.scale << ".0))";
        // A negative component keeps only its low bits.
        if (kind.is_signed) line << " & " << (kind.components == 4 ? "0xff" : "0xffff");
        line << ';';
      }
      LineWriter line(&b);
      // The second component moves up by 32 divided by the count: 8 bits for four components, 16
      // for two. The shift binds tighter than the or, so the text needs no inner parentheses.
      line << "return " << (kind.is_signed ? "asuint" : "") << "(i.x | i.y << " << 32 / kind.components;
      if (kind.components == 4) line << " | i.z << 16 | i.w << 24";
      line << ");";
      return true;
    }
    switch (fn) {
      case BuiltinFn::kPack2x16float:
        // f32tof16 leaves each half in the low 16 bits of its component, so the two join without a
        // mask.
        Line(b, "uint2 i = f32tof16(" + p[0] + ");");
        Line(b, "return i.x | (i.y << 16);");
        return true;
      // The four-byte integer packs: each component's low byte, the first in the lowest.
      case BuiltinFn::kPack4xI8:
        Line(b, "uint4 i = asuint(" + p[0] + ") & 0xffu;");
        break;
      case BuiltinFn::kPack4xU8:
        Line(b, "uint4 i = " + p[0] + " & 0xffu;");
        break;
      case BuiltinFn::kPack4xI8Clamp:
        // The clamp comes first and works on signed values: 300 becomes 127 and -200 becomes -128,
        // whose low byte is 0x80. Clamping after the mask would see only unsigned bytes.
        Line(b, "uint4 i = asuint(clamp(" + p[0] + ", -128, 127)) & 0xffu;");
        break;
      case BuiltinFn::kPack4xU8Clamp:
        // An unsigned value has no lower bound to enforce, and after min it fits in one byte, so
        // no mask is needed.
        Line(b, "uint4 i = min(" + p[0] + ", 255u);");
        break;
      default:
        writer.AddError(std::string(kUnhandledPacking) + std::string(BuiltinFnName(fn)));
        return false;
    }
    // The components 1, -1, 0 and 2 of a signed pack give 0x0200ff01.
    Line(b, "return i.x | (i.y << 8) | (i.z << 16) | (i.w << 24);");
    return true;
  });
}

bool EmitHlslUnpackCall(HlslTextWriter& writer, StringStream& out, const SemanticCall* call,
                        const SemanticBuiltinFn* builtin) {
  return CallHlslBuiltinHelper(writer, out, call, builtin, [&](TextBuffer& b, const std::vector<std::string>& p) {
    const BuiltinFn fn = FnOf(builtin);
    if (const PackingKind kind = NormalizedKind(fn); kind.components != 0) {
      const std::string n = std::to_string(kind.components);
      if (kind.is_signed) {
        // The word is taken as signed so that the right shift in the next line extends the sign.
        Line(b, "int j = int(" + p[0] + ");");
        // Arithmetic shifts: each component's top bit fills the bits above it.
        Line(b, "int" + n + " i = int" + n + "(" +
                    (kind.components == 4 ? "j << 24, j << 16, j << 8, j) >> 24" : "j << 16, j) >> 16") + ";");
        // The clamp is for the lowest value: the byte 0x80 is -128, and -128 / 127 lies just below
        // -1.0.
        Line(b, "return clamp(float" + n + "(i) / " + std::to_string(kind.scale) + ".0, -1.0, 1.0);");
        return true;
      }
      Line(b, "uint j = " + p[0] + ";");
      // The topmost component needs no mask, because an unsigned shift fills with zeros: j >> 24
      // leaves 8 bits and j >> 16 leaves 16.
      Line(b, "uint" + n + " i = uint" + n + "(j & " + (kind.components == 4 ? "0xff" : "0xffff") + ", " +
                  (kind.components == 4 ? "(j >> 8) & 0xff, (j >> 16) & 0xff, j >> 24" : "j >> 16") + ");");
      Line(b, "return float" + n + "(i) / " + std::to_string(kind.scale) + ".0;");
      return true;
    }
    switch (fn) {
      case BuiltinFn::kUnpack2x16float:
        Line(b, "uint i = " + p[0] + ";");
        // f16tof32 reads the low 16 bits of each component, so the upper half is shifted down
        // first.
        Line(b, "return f16tof32(uint2(i & 0xffff, i >> 16));");
        return true;
      case BuiltinFn::kUnpack4xI8:
        Line(b, "int j = int(" + p[0] + ");");
        // Each byte is moved to the top and shifted back with its sign: the lowest byte 0xff
        // becomes 0xff000000 and then -1.
        Line(b, "return int4(j << 24, j << 16, j << 8, j) >> 24;");
        return true;
      case BuiltinFn::kUnpack4xU8:
        Line(b, "uint j = " + p[0] + ";");
        // The mask after the shifts removes the higher bytes that come down with each component,
        // and zero fills the rest.
        Line(b, "return uint4(j, j >> 8, j >> 16, j >> 24) & 0xffu;");
        return true;
      default:
        writer.AddError(std::string(kUnhandledPacking) + std::string(BuiltinFnName(fn)));
        return false;
    }
  });
}

bool EmitHlslDot4PackedCall(HlslTextWriter& writer, StringStream& out, const SemanticCall* call,
                            const SemanticBuiltinFn* builtin) {
  return CallHlslBuiltinHelper(writer, out, call, builtin, [&](TextBuffer& b, const std::vector<std::string>& p) {
    std::string intrinsic;
    switch (FnOf(builtin)) {
      case BuiltinFn::kDot4I8Packed:
        // The intrinsic adds the four products to an accumulator, so starting from zero leaves
        // just the dot product. Its type follows the signedness of the intrinsic.
        Line(b, "int accumulator = 0;");
        intrinsic = "dot4add_i8packed";
        break;
      case BuiltinFn::kDot4U8Packed:
        Line(b, "uint accumulator = 0u;");
        intrinsic = "dot4add_u8packed";
        break;
      default:
        writer.AddError("HLSL writer: unhandled packed dot builtin: " + std::string(BuiltinFnName(FnOf(builtin))));
        return false;
    }
    Line(b, "return " + intrinsic + "(" + p[0] + ", " + p[1] + ", accumulator);");
    return true;
  });
}

// --- Bits and hyperbolic functions ---

bool EmitHlslBitHelperCall(HlslTextWriter& writer, StringStream& out, const SemanticCall* call,
                           const SemanticBuiltinFn* builtin) {
  return CallHlslBuiltinHelper(writer, out, call, builtin, [&](TextBuffer& b, const std::vector<std::string>& p) {
    const ShaderType* type = builtin->return_type;
    // The bit work is done on unsigned values, and this turns the result back into the builtin's
    // return type.
    const std::string as = Reinterpret(type);
    // Empty for scalars, so the text reads uint for one component and uint3 for three.
    const std::string width = WidthOf(type) > 1 ? std::to_string(WidthOf(type)) : "";
    switch (FnOf(builtin)) {
      case BuiltinFn::kCountLeadingZeros:
        // The highest set bit of zero is all ones, which the + 1 wraps to zero: 32 leading zeros.
        Line(b, "uint" + width + " v = asuint(" + p[0] + ");");
        // firstbithigh counts from the lowest bit: for 1 it gives 0 and the result is 31, for a
        // value with its top bit set it gives 31 and the result is 0.
        Line(b, "return " + as + "(32u - (firstbithigh(v) + 1u));");
        return true;
      case BuiltinFn::kCountTrailingZeros:
        Line(b, "uint" + width + " v = asuint(" + p[0] + ");");
        // For zero, firstbitlow gives all ones, which min brings down to 32. For 8 it gives 3,
        // which passes unchanged.
        Line(b, "return " + as + "(min(firstbitlow(v), 32u));");
        return true;
      case BuiltinFn::kExtractBits: {
        // Offset and count clamp to the width; the field moves to the top, then back down (an
        // arithmetic shift for signed values, so the field's top bit fills the rest).
        Line(b, "uint s = min(" + p[1] + ", 32u);");
        // The count is limited to the bits left above the offset, so the subtraction for shl
        // cannot go below zero: offset 30 with count 8 keeps 2 bits.
        Line(b, "uint c = min(" + p[2] + ", 32u - s);");
        // Offset 4 and count 8 give shl 20 and shr 24. The unsigned value 0xabc then becomes
        // 0xabc00000 and finally 0xab.
        Line(b, "uint shl = 32u - s - c;");
        Line(b, "uint shr = 32u - c;");
        // The zero is written once in the result's type, so both conditional expressions below
        // have matching branches for scalars and vectors.
        StringStream zero;
        if (!EmitHlslValue(writer, zero, type, 0)) return false;
        {
          LineWriter line(&b);
          if (!EmitHlslTypeAndName(writer, line.stream(), type, AddressSpace::kUndefined, Access::kUndefined, "l")) {
            return false;
          }
          // HLSL shifts use only the low five bits of the amount, so a shift by 32 would leave the
          // value unchanged. Offset 0 with count 0 makes shl 32 and takes the zero instead.
          line << " = shl < 32u ? (" << p[0] << " << shl) : " << zero.str() << ';';
        }
        LineWriter line(&b);
        // A count of 0 makes shr 32, so an empty field gives zero for signed values too.
        line << "return shr < 32u ? (l >> shr) : " << zero.str() << ';';
        return true;
      }
      case BuiltinFn::kInsertBits:
        Line(b, "uint s = min(" + p[2] + ", 32u);");
        Line(b, "uint c = min(" + p[3] + ", 32u - s);");
        // The mask covers the field: offset 4 and count 8 give 0xff0. A count of 32 needs its own
        // branch, because 1u << 32u would act as a shift by 0 and leave an empty mask.
        Line(b, "uint m = (c < 32u ? ((1u << c) - 1u) : 0xffffffffu) << s;");
        // New bits are taken inside the mask and old ones outside it: putting 0x12 into 0xffff
        // with the mask 0xff0 gives 0xf12f.
        Line(b, "return " + as + "(((asuint(" + p[1] + ") << s) & m) | (asuint(" + p[0] + ") & ~m));");
        return true;
      // The three inverse hyperbolic functions use their logarithm identities, because HLSL has no
      // intrinsic for them.
      case BuiltinFn::kAcosh: Line(b, "return log(" + p[0] + " + sqrt(" + p[0] + " * " + p[0] + " - 1));"); return true;
      case BuiltinFn::kAsinh: Line(b, "return log(" + p[0] + " + sqrt(" + p[0] + " * " + p[0] + " + 1));"); return true;
      case BuiltinFn::kAtanh: Line(b, "return log((1 + " + p[0] + ") / (1 - " + p[0] + ")) * 0.5;"); return true;
      default: break;
    }
    // Reached through the default case only, when a builtin was sent here without a body above;
    // the failure is then remembered by the helper cache.
    SHC_ICE() << "HLSL writer: no helper body for " << BuiltinFnName(FnOf(builtin));
    return false;
  });
}

bool EmitHlslSampleBaseClampToEdgeCall(HlslTextWriter& writer, StringStream& out, const SemanticCall* call,
                                       const SemanticBuiltinFn* builtin) {
  // The parameters are the texture, the sampler and the coordinates, in that order.
  return CallHlslBuiltinHelper(writer, out, call, builtin, [&](TextBuffer& b, const std::vector<std::string>& p) {
    // The coordinates stay half a texel inside the edges of level 0.
    Line(b, "uint width;");
    Line(b, "uint height;");
    Line(b, p[0] + ".GetDimensions(width, height);");
    // For a texture of 4 by 2 texels this is (0.125, 0.25), so the coordinates are held to 0.125
    // to 0.875 and 0.25 to 0.75.
    Line(b, "float2 half_texel = (0.5f).xx / float2(width, height);");
    // Within those bounds, linear filtering at level 0 does not reach past the edge texels,
    // whatever address mode the sampler has. The explicit level also means that no derivatives are
    // needed.
    Line(b, "return " + p[0] + ".SampleLevel(" + p[1] + ", clamp(" + p[2] + ", half_texel, (1.0f).xx - half_texel), 0.0f);");
    return true;
  });
}

}  // namespace shc
