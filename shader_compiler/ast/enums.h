/*
 * Defines the small value types that the syntax tree shares: operators, stages, severities,
 * extensions, predeclared types, builtin values, interpolation modes and literal suffixes,
 * together with the functions that turn them into text and parse them. Several enums double as
 * indices into name tables, and two operator tests rely on ranges of enumerators, so the numbering
 * is part of how the code works. The predeclared types come from one macro list that yields both
 * the enum and its names. Diagnostic settings are kept as a severity plus a rule name that
 * compares by text.
 */
#ifndef SHADER_COMPILER_AST_ENUMS_H_
#define SHADER_COMPILER_AST_ENUMS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace shc {

// Related operators sit next to each other so that IsArithmetic and IsComparison can test a range.
// A new operator has to go inside or outside those ranges on purpose.
enum class BinaryOp : uint32_t {
  kAnd = 0,         // &
  kOr = 1,          // |
  kXor = 2,         // ^
  kLogicalAnd = 3,  // &&
  kLogicalOr = 4,   // ||
  kEqual = 5,       // ==
  kNotEqual = 6,    // !=
  kLessThan = 7,    // <
  kGreaterThan = 8,
  kLessThanEqual = 9,
  kGreaterThanEqual = 10,
  kShiftLeft = 11,
  kShiftRight = 12,
  kAdd = 13,
  kSubtract = 14,
  kMultiply = 15,
  kDivide = 16,
  kModulo = 17,
};

// These are the operators whose right operand may go unevaluated, so code that moves or splits
// operands has to treat them apart from kAnd and kOr.
inline bool IsShortCircuit(BinaryOp op) { return op == BinaryOp::kLogicalAnd || op == BinaryOp::kLogicalOr; }
// Covers 13 to 17, so the shifts (11 and 12) and the bitwise operators do not count as arithmetic.
inline bool IsArithmetic(BinaryOp op) { return op >= BinaryOp::kAdd && op <= BinaryOp::kModulo; }
// Covers 5 to 10, equality as well as ordering; kLogicalOr (4) and kShiftLeft (11) lie just
// outside.
inline bool IsComparison(BinaryOp op) { return op >= BinaryOp::kEqual && op <= BinaryOp::kGreaterThanEqual; }
std::string_view BinaryOpText(BinaryOp op);

// Has its own numbering, unrelated to BinaryOp: 3 is kNegation here and kLogicalAnd there.
enum class UnaryOp : uint32_t {
  kAddressOf = 0,   // &
  kComplement = 1,  // ~
  kIndirection = 2, // *
  kNegation = 3,    // -
  kNot = 4,         // !
};
std::string_view UnaryOpText(UnaryOp op);

enum class PipelineStage : uint8_t {
  kCompute = 0,
  kFragment = 1,
  kVertex = 2,
};
std::string_view PipelineStageName(PipelineStage stage);

// Severity of a diagnostic directive or attribute.
enum class RuleSeverity : uint8_t {
  // The number is the index of the severity's name, so the order has to match the name table.
  kError = 0,
  kWarning = 1,
  kInfo = 2,
  kOff = 3,
};
std::string_view RuleSeverityName(RuleSeverity severity);
// Gives nullopt for text that names no severity, which leaves the error message to the caller.
std::optional<RuleSeverity> ParseRuleSeverity(std::string_view text);

// The extensions an enable directive can name.
enum class Extension : uint8_t {
  // Values run from 0 without gaps because each is an index into the extension names.
  kClipDistances = 0,
  kDualSourceBlending = 1,
  kF16 = 2,
  kFramebufferFetch = 3,
  kPixelLocal = 4,
  kPrimitiveIndex = 5,
  kPushConstant = 6,
  kSubgroups = 7,
  kSubgroupsF16 = 8,
  kMultiDrawIndirect = 9,
  // Storage textures with read and read_write access (the SPIR-V reader makes them).
  kReadableStorageTextures = 10,
};
// Must stay one more than the last enumerator (10 + 1 = 11), since it sizes the name table.
inline constexpr int kExtensionCount = 11;
std::string_view ExtensionName(Extension extension);
std::optional<Extension> ParseExtension(std::string_view text);

// A rule name as written: `name` or `category.name`.
class AstIdentifier;

struct DiagnosticRuleName {
  // ToString leaves out the dot when this is empty.
  std::string category;  // empty without a category
  std::string name;
  // The identifiers the parser made for the name (null when the name was not parsed).
  const AstIdentifier* category_node = nullptr;
  const AstIdentifier* name_node = nullptr;
  // With category "a" and name "b" this gives "a.b"; without a category it gives just "b".
  std::string ToString() const { return category.empty() ? name : category + "." + name; }
  // Names compare by their text.
  bool operator==(const DiagnosticRuleName& other) const {
    // The identifier nodes are left out, so the same rule written at two places in the source
    // compares equal.
    return category == other.category && name == other.name;
  }
};

struct DiagnosticControl {
  RuleSeverity severity = RuleSeverity::kError;
  DiagnosticRuleName rule_name;
  // Compares the severity, then the rule name through its own operator, so the nodes do not count
  // here either.
  bool operator==(const DiagnosticControl&) const = default;
};

// Literal suffixes; 0 is "none" (an abstract literal).
// The predeclared type names of the language (`vec3f`, `texture_2d`, `array`, ...).
#define SHC_BUILTIN_TYPES(X)                                                                            \
  X(kBool, "bool") X(kI32, "i32") X(kU32, "u32") X(kF32, "f32") X(kF16, "f16") X(kVec2, "vec2")           \
  X(kVec3, "vec3") X(kVec4, "vec4") X(kVec2f, "vec2f") X(kVec3f, "vec3f") X(kVec4f, "vec4f")             \
  X(kVec2h, "vec2h") X(kVec3h, "vec3h") X(kVec4h, "vec4h") X(kVec2i, "vec2i") X(kVec3i, "vec3i")         \
  X(kVec4i, "vec4i") X(kVec2u, "vec2u") X(kVec3u, "vec3u") X(kVec4u, "vec4u") X(kMat2x2, "mat2x2")       \
  X(kMat2x3, "mat2x3") X(kMat2x4, "mat2x4") X(kMat3x2, "mat3x2") X(kMat3x3, "mat3x3")                    \
  X(kMat3x4, "mat3x4") X(kMat4x2, "mat4x2") X(kMat4x3, "mat4x3") X(kMat4x4, "mat4x4")                    \
  X(kMat2x2f, "mat2x2f") X(kMat2x3f, "mat2x3f") X(kMat2x4f, "mat2x4f") X(kMat3x2f, "mat3x2f")            \
  X(kMat3x3f, "mat3x3f") X(kMat3x4f, "mat3x4f") X(kMat4x2f, "mat4x2f") X(kMat4x3f, "mat4x3f")            \
  X(kMat4x4f, "mat4x4f") X(kMat2x2h, "mat2x2h") X(kMat2x3h, "mat2x3h") X(kMat2x4h, "mat2x4h")            \
  X(kMat3x2h, "mat3x2h") X(kMat3x3h, "mat3x3h") X(kMat3x4h, "mat3x4h") X(kMat4x2h, "mat4x2h")            \
  X(kMat4x3h, "mat4x3h") X(kMat4x4h, "mat4x4h") X(kArray, "array") X(kAtomic, "atomic") X(kPtr, "ptr")   \
  X(kSampler, "sampler") X(kSamplerComparison, "sampler_comparison") X(kTexture1d, "texture_1d")         \
  X(kTexture2d, "texture_2d") X(kTexture2dArray, "texture_2d_array") X(kTexture3d, "texture_3d")         \
  X(kTextureCube, "texture_cube") X(kTextureCubeArray, "texture_cube_array")                             \
  X(kTextureMultisampled2d, "texture_multisampled_2d") X(kTextureDepth2d, "texture_depth_2d")             \
  X(kTextureDepth2dArray, "texture_depth_2d_array") X(kTextureDepthCube, "texture_depth_cube")           \
  X(kTextureDepthCubeArray, "texture_depth_cube_array")                                                   \
  X(kTextureDepthMultisampled2d, "texture_depth_multisampled_2d") X(kTextureStorage1d, "texture_storage_1d") \
  X(kTextureStorage2d, "texture_storage_2d") X(kTextureStorage2dArray, "texture_storage_2d_array")       \
  X(kTextureStorage3d, "texture_storage_3d") X(kTextureExternal, "texture_external")

#define SHC_ENUMERANT(name, text) name,
// The list's order fixes the numbers, starting with kBool as 0. One byte holds them, which limits
// the list to 256 entries.
enum class BuiltinType : uint8_t { SHC_BUILTIN_TYPES(SHC_ENUMERANT) };
#undef SHC_ENUMERANT
std::optional<BuiltinType> ParseBuiltinType(std::string_view text);
std::string_view BuiltinTypeName(BuiltinType type);

// The values of `@builtin(...)`.
enum class BuiltinValue : uint8_t {
  // Numbering is implicit from 0, so inserting an enumerator shifts the later ones and the name
  // table must gain an entry at the same position.
  kPosition,
  kVertexIndex,
  kInstanceIndex,
  kFrontFacing,
  kFragDepth,
  kLocalInvocationId,
  kLocalInvocationIndex,
  kGlobalInvocationId,
  kWorkgroupId,
  kNumWorkgroups,
  kSampleIndex,
  kSampleMask,
  kClipDistances,
  kSubgroupInvocationId,
  kSubgroupSize,
  kPrimitiveIndex,
  // The point size of a vertex output, which the compiler's passes add (its text starts with two
  // underscores, outside the names the language defines).
  kPointSize,
};
std::optional<BuiltinValue> ParseBuiltinValue(std::string_view text);
std::string_view BuiltinValueName(BuiltinValue value);

// The order is that of the name table: "flat" is at index 2 and parses to kFlat.
enum class InterpolationType : uint8_t { kPerspective, kLinear, kFlat };
std::optional<InterpolationType> ParseInterpolationType(std::string_view text);
std::string_view InterpolationTypeName(InterpolationType type);

// Kept separate from InterpolationType because `@interpolate` takes the two as separate arguments,
// the second of them optional.
enum class InterpolationSampling : uint8_t { kCenter, kCentroid, kSample, kFirst, kEither };
std::optional<InterpolationSampling> ParseInterpolationSampling(std::string_view text);
std::string_view InterpolationSamplingName(InterpolationSampling sampling);

// Records how the literal was written: `1` has kNone, `1i` has kI and `1u` has kU.
enum class IntSuffix : uint32_t {
  kNone = 0,
  kI = 1,
  kU = 2,
};
// `1.5f` has kF and `1.5h` has kH; kNone leaves the literal abstract.
enum class FloatSuffix : uint32_t {
  kNone = 0,
  kF = 1,
  kH = 2,
};

}  // namespace shc

#endif  // SHADER_COMPILER_AST_ENUMS_H_
