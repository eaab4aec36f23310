#ifndef SHADER_COMPILER_HLSL_HLSL_WRITER_H_
#define SHADER_COMPILER_HLSL_HLSL_WRITER_H_

// The HLSL text writer: one prepared program (the output of the HLSL preparation passes) to HLSL
// source text. Every routine takes the writer first and answers true, or false once the failure
// is recorded (an error in the writer's diagnostics or an internal compiler error); a caller hands
// a false straight up. Lines are built in `LineWriter`s on `current_buffer`, expressions in the
// stream of the line being built; generated helpers collect in `helper_buffer`, which goes in
// front of everything at the end.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "shader_compiler/ast/node.h"
#include "shader_compiler/ast/program_builder.h"
#include "shader_compiler/core/diagnostic.h"
#include "shader_compiler/core/small_function.h"
#include "shader_compiler/core/string_stream.h"
#include "shader_compiler/core/text_buffer.h"
#include "shader_compiler/core/type.h"
#include "shader_compiler/sem/node.h"

namespace shc {

class ConstantValue;

// The writer's name in its diagnostics ("HLSL backend does not support extension ...").
inline constexpr std::string_view kHlslWriterName = "HLSL";

// The message of an override that reached the writer: the override substitution runs first.
inline constexpr std::string_view kHlslOverrideMessage =
    "override expressions should have been replaced by constants by the override substitution pass";

// A (source, target) pair of bitcast types; the hash mixes both identities with a fixed seed.
struct HlslBitcastKey {
  const ShaderType* source;
  const ShaderType* target;
  bool operator==(const HlslBitcastKey&) const = default;
};
struct HlslBitcastKeyHash {
  size_t operator()(const HlslBitcastKey& key) const;
};

class HlslTextWriter {
 public:
  // The program stays alive and unchanged for the writer's life.
  explicit HlslTextWriter(const ShaderProgram& program);
  HlslTextWriter(const HlslTextWriter&) = delete;
  HlslTextWriter& operator=(const HlslTextWriter&) = delete;

  // The writer's own errors (unsupported extensions, types without an HLSL form, ...).
  DiagnosticList diagnostics;
  // Where statement lines go: `main_buffer` except while an emitter redirects it.
  TextBuffer* current_buffer;
  TextBuffer main_buffer;
  const ShaderProgram& program;
  // Generated helper functions (and the structures they need), in order of first use.
  TextBuffer helper_buffer;
  // Replacement names of structures whose names begin with two underscores.
  std::unordered_map<const StructType*, std::string> struct_names;
  // Writes the continuing code of the loop being written; empty outside loops.
  SmallFunction<bool()> continuing_callable;
  // Names of generated helpers by what they are for; an empty name marks a helper whose writing
  // failed (later uses fail without trying again).
  std::unordered_map<const SemanticNode*, std::string> builtin_helpers;
  std::unordered_map<HlslBitcastKey, std::string, HlslBitcastKeyHash> bitcast_helpers;
  std::unordered_map<const VectorType*, std::string> vector_write_helpers;
  std::unordered_map<const MatrixType*, std::string> matrix_column_write_helpers;
  std::unordered_map<const MatrixType*, std::string> matrix_scalar_write_helpers;
  // Structures already declared.
  std::unordered_set<const StructType*> emitted_structs;
  // Whether a type is a structure or array that holds a matrix.
  std::unordered_map<const ShaderType*, bool> matrix_container_cache;

  // --- Names ---
  // The written name of a program symbol: its own text, or, when that is an HLSL keyword, type or
  // intrinsic, a fresh name given the first time and kept for every later use.
  std::string WrittenName(Symbol symbol);
  // A name built from `prefix` that no symbol of the program and no earlier result uses and that
  // HLSL does not reserve: `prefix` itself, else `prefix_1`, `prefix_2`, ...
  std::string UniqueIdentifier(std::string_view prefix);

  // The semantic structure of a structure type the program declares; null for the others.
  const SemanticStruct* SemanticStructOf(const StructType* type) const;
  // The expression's value type (references unwrapped), or null without semantic information.
  const ShaderType* TypeOf(const AstExpression* expression) const;
  // Adds an error of the writer (system 17) at `source`.
  void AddError(std::string_view message, const Source& source = Source{});

  // True while a function body is written (constants hoisted out of an expression are locals),
  // false at module scope (they become static constants).
  bool in_function = false;

 private:
  std::unordered_map<uint32_t, std::string> written_names_;
  std::unordered_set<std::string> handed_out_;
  std::unordered_map<const StructType*, const SemanticStruct*> semantic_structs_;
};

// Raises the indent of a buffer for its lifetime.
class ScopedIndent {
 public:
  explicit ScopedIndent(TextBuffer* buffer) : buffer_(buffer) { buffer_->IncreaseIndent(); }
  explicit ScopedIndent(HlslTextWriter& writer) : ScopedIndent(writer.current_buffer) {}
  ~ScopedIndent() { buffer_->DecreaseIndent(); }
  ScopedIndent(const ScopedIndent&) = delete;
  ScopedIndent& operator=(const ScopedIndent&) = delete;

 private:
  TextBuffer* buffer_;
};

// Writes "(" when made and ")" when it ends.
class ScopedParen {
 public:
  explicit ScopedParen(StringStream& out) : out_(out) { out_ << '('; }
  ~ScopedParen() { out_ << ')'; }
  ScopedParen(const ScopedParen&) = delete;
  ScopedParen& operator=(const ScopedParen&) = delete;

 private:
  StringStream& out_;
};

// --- The module ---

// Writes the whole module; called once per writer.
bool GenerateHlslText(HlslTextWriter& writer);
// The main buffer as one text.
std::string GetHlslWriterText(const HlslTextWriter& writer);

// --- Expressions ---

bool EmitHlslExpression(HlslTextWriter& writer, StringStream& out, const AstExpression* expression);
bool EmitHlslBinary(HlslTextWriter& writer, StringStream& out, const AstBinaryExpression* expression);
bool EmitHlslBitcast(HlslTextWriter& writer, StringStream& out, const AstBitcastExpression* expression);

// --- Calls ---

// A builtin call: the texture methods, the intrinsics by their HLSL names, and the builtins that
// need helpers of their own.
bool EmitHlslBuiltinCall(HlslTextWriter& writer, StringStream& out, const SemanticCall* call,
                         const SemanticBuiltinFn* builtin);
// The HLSL intrinsic of a builtin that is a rename; empty after an error of the writer for the
// others.
std::string HlslBuiltinName(HlslTextWriter& writer, const SemanticBuiltinFn* builtin);
// A texture call's argument: a constant signed splat keeps its vector type by a conversion.
bool EmitHlslTextureArgument(HlslTextWriter& writer, StringStream& out, const AstExpression* expression);
// Constructors: the zero value without arguments, a brace list for arrays and structures, a
// swizzle of the scalar for a vector of one scalar, else the type and the arguments.
bool EmitHlslValueConstructor(HlslTextWriter& writer, StringStream& out, const SemanticCall* call);
bool EmitHlslValueConversion(HlslTextWriter& writer, StringStream& out, const SemanticCall* call);

// A call of a buffer-access helper of the preparation passes, written as the access itself; a
// storage atomic sets `written` to false and is called as the function it is.
class HlslMemoryIntrinsicAttribute;
bool EmitHlslMemoryIntrinsicCall(HlslTextWriter& writer, StringStream& out, const SemanticCall* call,
                                 const HlslMemoryIntrinsicAttribute* intrinsic, bool& written);

// --- Builtin helpers ---

// Writes a helper's body into its buffer (one level deeper than the signature), given the names of
// the helper's parameters.
using HlslHelperBodyWriter = std::function<bool(TextBuffer& helper, const std::vector<std::string>& parameters)>;
// A call of a builtin through its helper: the helper (`hule_` and the builtin's name, a fresh name
// if taken) is made the first time the call target is met, into `helper_buffer`, and its name
// kept in `builtin_helpers`; a helper that failed once fails every later call.
bool CallHlslBuiltinHelper(HlslTextWriter& writer, StringStream& out, const SemanticCall* call,
                           const SemanticBuiltinFn* builtin, const HlslHelperBodyWriter& body);
bool EmitHlslModfCall(HlslTextWriter& writer, StringStream& out, const SemanticCall* call,
                      const SemanticBuiltinFn* builtin);
bool EmitHlslFrexpCall(HlslTextWriter& writer, StringStream& out, const SemanticCall* call,
                       const SemanticBuiltinFn* builtin);
bool EmitHlslDegreesRadiansCall(HlslTextWriter& writer, StringStream& out, const SemanticCall* call,
                                const SemanticBuiltinFn* builtin);
bool EmitHlslTruncCall(HlslTextWriter& writer, StringStream& out, const SemanticCall* call,
                       const SemanticBuiltinFn* builtin);
// The normalized, half-float and four-byte integer packs and unpacks.
bool EmitHlslPackCall(HlslTextWriter& writer, StringStream& out, const SemanticCall* call,
                      const SemanticBuiltinFn* builtin);
bool EmitHlslUnpackCall(HlslTextWriter& writer, StringStream& out, const SemanticCall* call,
                        const SemanticBuiltinFn* builtin);
// dot4I8Packed and dot4U8Packed through the shader-model 6.4 packed dot intrinsics.
bool EmitHlslDot4PackedCall(HlslTextWriter& writer, StringStream& out, const SemanticCall* call,
                            const SemanticBuiltinFn* builtin);
// Leading and trailing zero counts, bit-field extraction and insertion, acosh, asinh and atanh.
bool EmitHlslBitHelperCall(HlslTextWriter& writer, StringStream& out, const SemanticCall* call,
                           const SemanticBuiltinFn* builtin);
bool EmitHlslSampleBaseClampToEdgeCall(HlslTextWriter& writer, StringStream& out, const SemanticCall* call,
                                       const SemanticBuiltinFn* builtin);

// --- Atomics and buffers ---

// An atomic builtin on a workgroup variable: statements on `current_buffer` (the result temporary
// and the interlocked intrinsic) and the result's name as the expression.
bool EmitHlslWorkgroupAtomicCall(HlslTextWriter& writer, StringStream& out, const SemanticCall* call,
                                 const SemanticBuiltinFn* builtin);
// A storage atomic function of the buffer-access pass, written out in place of its declaration.
bool EmitHlslStorageAtomicIntrinsic(HlslTextWriter& writer, const AstFunction* function,
                                    const HlslMemoryIntrinsicAttribute* intrinsic);
// arrayLength of a storage buffer's runtime-sized array, from the buffer's size.
bool EmitHlslArrayLength(HlslTextWriter& writer, StringStream& out, const SemanticCall* call);

// --- Dynamic-index writes ---

// Writes a value into a stream.
using HlslValueWriter = std::function<bool(StringStream& out)>;
// When `lhs` is a vector element, matrix column or matrix element chosen at run time, writes the
// assignment of `value` as a call of the type's write helper and sets `handled`; otherwise leaves
// `handled` false and writes nothing.
bool EmitHlslDynamicIndexWrite(HlslTextWriter& writer, const AstExpression* lhs, const HlslValueWriter& value,
                               bool& handled);

// --- Types ---

// The HLSL spelling of `type` in `space` with `access`. Uniform buffers (arrays of 16-byte rows)
// and arrays write `name` inside the type and set `*name_written`.
bool EmitHlslType(HlslTextWriter& writer, StringStream& out, const ShaderType* type, AddressSpace space, Access access,
                  std::string_view name, bool* name_written = nullptr);
// The type followed by a blank and the name, unless the type already placed the name.
bool EmitHlslTypeAndName(HlslTextWriter& writer, StringStream& out, const ShaderType* type, AddressSpace space,
                         Access access, std::string_view name);

// --- Declarations ---

// Declares a structure once per writer, into `target`.
bool EmitHlslStructType(HlslTextWriter& writer, TextBuffer& target, const StructType* structure);
bool EmitHlslFunction(HlslTextWriter& writer, const AstFunction* function);
bool EmitHlslFunctionBodyWithDiscard(HlslTextWriter& writer, const AstFunction* function);
bool EmitHlslEntryPointFunction(HlslTextWriter& writer, const AstFunction* function);
bool EmitHlslGlobalVariable(HlslTextWriter& writer, const AstNode* declaration);
bool EmitHlslUniformVariable(HlslTextWriter& writer, const AstVar* declaration, const SemanticGlobalVariable* variable);
bool EmitHlslStorageVariable(HlslTextWriter& writer, const AstVar* declaration, const SemanticGlobalVariable* variable);
bool EmitHlslHandleVariable(HlslTextWriter& writer, const AstVar* declaration, const SemanticGlobalVariable* variable);
bool EmitHlslPrivateVariable(HlslTextWriter& writer, const SemanticGlobalVariable* variable);
bool EmitHlslWorkgroupVariable(HlslTextWriter& writer, const SemanticGlobalVariable* variable);

// --- Constants and values ---

// A compile-time value. `is_variable_initializer` says that the value initialises a variable
// declaration, where a structure or array may be a brace list.
bool EmitHlslConstant(HlslTextWriter& writer, StringStream& out, const ConstantValue* value,
                      bool is_variable_initializer);
// A value of `type` whose every scalar is `value` (0 for zero values).
bool EmitHlslValue(HlslTextWriter& writer, StringStream& out, const ShaderType* type, int value);
// The HLSL name of a structure: a fresh name for one beginning with two underscores.
std::string HlslStructName(HlslTextWriter& writer, const StructType* structure);
// An f16 value (widened to f32) as an HLSL half literal ("1.5h").
void WriteF16Literal(StringStream& out, float value);
// True when every bit of the value is zero (a -0.0 anywhere makes it false).
bool HlslConstantIsAllBitsZero(const ConstantValue* value);

// --- Statements ---

bool EmitHlslStatement(HlslTextWriter& writer, const AstStatement* statement);
// The statements one indent level deeper.
bool EmitHlslStatementsWithIndent(HlslTextWriter& writer, std::span<const AstStatement* const> statements);
bool EmitHlslBlock(HlslTextWriter& writer, const AstBlockStatement* block);
// Loops and `continue`: each loop installs its continuing code in `continuing_callable` for its
// duration; `continue` writes it before the HLSL `continue`.
bool EmitHlslLoop(HlslTextWriter& writer, const AstLoopStatement* statement);
bool EmitHlslForLoop(HlslTextWriter& writer, const AstForLoopStatement* statement);
bool EmitHlslWhile(HlslTextWriter& writer, const AstWhileStatement* statement);
bool EmitHlslContinue(HlslTextWriter& writer, const AstContinueStatement* statement);
// Function-scope declarations: a `var` (zero-initialised without an initializer) and a `let`, a
// const local unless its type is a structure or array holding a matrix.
bool EmitHlslVar(HlslTextWriter& writer, const AstVar* declaration);
bool EmitHlslLet(HlslTextWriter& writer, const AstLet* declaration);
// Whether a structure or array type holds a matrix at any depth; remembered per type.
bool IsStructOrArrayWithMatrix(HlslTextWriter& writer, const ShaderType* type);

// --- Interface texts ---

// The HLSL system-value semantic of a builtin-value code; empty when HLSL has none.
std::string_view HlslBuiltinSemantic(uint32_t builtin);
// The interpolation modifiers (each followed by a blank) of an interpolation packed as the
// resolver keeps it (type | (sampling + 1) << 8); empty for an unknown type.
std::string HlslInterpolationModifiers(uint32_t packed);


}  // namespace shc

#endif  // SHADER_COMPILER_HLSL_HLSL_WRITER_H_
