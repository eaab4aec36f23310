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
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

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

// --- Interface texts ---

// The HLSL system-value semantic of a builtin-value code; empty when HLSL has none.
std::string_view HlslBuiltinSemantic(uint32_t builtin);
// The interpolation modifiers (each followed by a blank) of an interpolation packed as the
// resolver keeps it (type | (sampling + 1) << 8); empty for an unknown type.
std::string HlslInterpolationModifiers(uint32_t packed);

// The internal error of a routine that a later change writes: "<name> is not written yet".
bool HlslNotWrittenYet(std::string_view name);

}  // namespace shc

#endif  // SHADER_COMPILER_HLSL_HLSL_WRITER_H_
