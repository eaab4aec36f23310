// The effect language: a small typed language for per-pixel programs (colour filters, shaders,
// blenders and the two programs of a mesh), compiled to a bytecode that one pipeline stage runs.
//
// A program is global declarations followed by `main`:
//
//   uniform float amount;                  // uniforms, in order, make the uniform block
//   layout(color) uniform half4 tint;      // a colour, converted to the destination space
//   uniform float3 weights[4];             // arrays
//   uniform shader image;                  // children: shader, colorFilter, blender
//   half4 main(half4 color) { ... }        // colour filter; shaders take (float2 coord),
//                                          // blenders (half4 src, half4 dst)
//
// Statements are declarations (`float3 v = ...;`, `const` for constants), assignments (= += -= *=
// /=, to variables and their swizzles), `if`/`else` and `return`; there are no loops and no user
// functions. Expressions have float, int and bool scalars, vectors of 2 to 4 components (half is
// float), square float matrices, swizzles (xyzw, rgba), constructors, the arithmetic, comparison
// and logical operators, `?:`, the math and colour built-ins and child calls (`image.eval(p)`,
// `filter.eval(c)`, `blend.eval(s, d)`). Anything else is refused with an error naming its line
// and column.
#ifndef BRONTILE_GRAPHICS_EFFECTS_PROGRAM_PROGRAM_H_
#define BRONTILE_GRAPHICS_EFFECTS_PROGRAM_PROGRAM_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace graphics::program {

// Program kinds: 5 to 7 colour filter, shader, blender; 8 to 10 the same with private access;
// 11 and 12 the vertex and fragment programs of a mesh.
enum ProgramKind : int32_t {
  kColorFilterProgram = 5,
  kShaderProgram = 6,
  kBlenderProgram = 7,
  kPrivateColorFilterProgram = 8,
  kPrivateShaderProgram = 9,
  kPrivateBlenderProgram = 10,
  kMeshVertexProgram = 11,
  kMeshFragmentProgram = 12,
};
bool IsColorFilterKind(int32_t kind);
bool IsShaderKind(int32_t kind);
bool IsBlenderKind(int32_t kind);

// Limits on what a program may be: text from other processes is compiled, so every dimension of
// the work is bounded.
inline constexpr size_t kMaxProgramTextLength = 64 * 1024;
inline constexpr int32_t kMaxProgramNesting = 64;
inline constexpr int32_t kMaxProgramInstructions = 16384;
inline constexpr int32_t kMaxProgramSlots = 4096;
inline constexpr int32_t kMaxUniformArrayLength = 256;

// The built-in value types in the order that gives uniform type codes 0 to 10.
enum ValueTypeCode : int32_t {
  kFloatType = 0,
  kFloat2Type = 1,
  kFloat3Type = 2,
  kFloat4Type = 3,
  kFloat2x2Type = 4,
  kFloat3x3Type = 5,
  kFloat4x4Type = 6,
  kIntType = 7,
  kInt2Type = 8,
  kInt3Type = 9,
  kInt4Type = 10,
};
inline constexpr int32_t kValueTypeCodeCount = 11;
// Bytes of one value of the type: 4 per component (36 and 64 for the 3x3 and 4x4 matrices).
int32_t ValueTypeSize(int32_t code);
const char* ValueTypeName(int32_t code);

// Child kinds, as effect children count them.
enum ChildKind : int32_t { kShaderChild = 0, kColorFilterChild = 1, kBlenderChild = 2 };

struct UniformInfo {
  std::string name;
  int32_t type_code = 0;
  int32_t count = 1;  // the array length, 1 for a plain uniform
  bool is_array = false;
  bool is_color = false;
  uint32_t offset = 0;  // bytes into the uniform block
};

// How main samples a child: with its own coordinates (or colour) passed through unchanged, or
// with computed ones.
struct SampleUsage {
  bool sampled = false;
  bool passthrough = false;
  bool explicit_coordinates = false;
};

struct ChildInfo {
  std::string name;
  int32_t kind = 0;
  int32_t index = 0;
  SampleUsage usage;
};

// Names visible to mesh programs: attributes (vertex program) and varyings (both).
struct MeshVariable {
  std::string name;
  int32_t components = 1;  // 1 to 4 float components
};

struct CompileSettings {
  // Keep the bytecode as written; otherwise folding and dead-code passes run when the program is
  // first used.
  bool unoptimized = false;
  // The highest language level the caller accepts; 0 accepts any.
  uint32_t max_level = 0;
  // Mesh programs: the attributes the vertex program reads, the varyings it writes and the
  // fragment program reads.
  std::vector<MeshVariable> attributes;
  std::vector<MeshVariable> varyings;
};

// Analysis bits the compiler reports about a program (bits 4 to 7 of an effect's flags).
enum ProgramAnalysis : uint32_t {
  kSamplesChildrenElsewhere = 1u << 4,  // some child is sampled with computed coordinates
  kReadsDestination = 1u << 5,          // a blender that reads `dst`
  kUsesColorConversion = 1u << 6,       // calls toLinearSrgb or fromLinearSrgb
  kKeepsInputAlpha = 1u << 7,           // every return keeps the input colour's alpha
};

// One bytecode instruction over the per-pixel lanes of its slots.
struct Instruction {
  uint16_t op = 0;
  uint16_t extra = 0;  // small immediate (component count, child index, ...)
  int32_t dst = 0;
  int32_t a = 0;
  int32_t b = 0;
  int32_t c = 0;
};

// What compiling a program text gives: reflection and bytecode.
struct CompiledProgram {
  int32_t kind = 0;
  std::string text;
  CompileSettings settings;
  int32_t required_level = 0;
  uint32_t analysis = 0;
  // Main's parameters: whether main has a coordinate (shaders) and whether it uses it.
  bool main_has_coordinates = false;
  bool main_uses_coordinates = false;
  std::vector<UniformInfo> uniforms;
  std::vector<ChildInfo> children;
  uint32_t uniform_bytes = 0;  // the block size, a multiple of 4
  // Mesh programs: the fragment program's colour output (0 none, 1 half4, 2 float4), the varying
  // its returned coordinates pass through (-1 none) and the varyings it never reads.
  int32_t color_output = 0;
  int32_t passthrough_varying = -1;
  uint32_t unused_varyings = 0;
  uint32_t read_varyings = 0;
  int32_t color_slot = -1;  // the fragment program's colour (four slots), -1 without one
  // Slots: inputs first (their layout depends on the kind), then constants, then temporaries.
  int32_t slot_count = 0;
  struct Constant {
    int32_t slot;
    float value;
  };
  std::vector<Constant> constants;  // slots that hold one value from the start and are never written
  int32_t result_slot = 0;  // four slots: r, g, b, a (mesh: position or local coordinates first)
  std::vector<Instruction> code;
  bool optimized = false;
};

struct CompileResult {
  std::unique_ptr<CompiledProgram> program;
  std::string error;  // "line:column: message" when the program is null
};

CompileResult CompileProgram(std::string_view text, int32_t kind, const CompileSettings& settings);

// Constant folding, copy propagation and dead-code removal; at most `max_passes` rounds.
void OptimizeProgram(CompiledProgram* program, int32_t max_passes);

// Checks that every instruction is known and every slot, uniform word and child index it names
// lies within the program and the given block and child count. Only checked programs run.
bool VerifyProgram(const CompiledProgram& program, uint32_t uniform_words, int32_t child_count,
                   std::string* error);

// Inputs take the first slots: a colour filter's colour (r, g, b, a), a shader's coordinates (x,
// y), a blender's source then destination, a mesh program's attributes or varyings in order.
inline constexpr int32_t kInputSlot = 0;

}  // namespace graphics::program

#endif  // BRONTILE_GRAPHICS_EFFECTS_PROGRAM_PROGRAM_H_
