// The HLSL text writer's object, its module walk, the expression writers and the statement writers.

#include "shader_compiler/hlsl/hlsl_writer.h"

#include <climits>

#include "shader_compiler/const_eval/constant.h"
#include "shader_compiler/core/internal_error.h"
#include "shader_compiler/core/type_manager.h"
#include "shader_compiler/glsl_prepare/float_literal.h"
#include "shader_compiler/hlsl/hlsl_attributes.h"
#include "shader_compiler/hlsl/hlsl_names.h"
#include "shader_compiler/reflection/reflector.h"
#include "shader_compiler/sem/queries.h"

namespace shc {

namespace {

// The missing-node and unhandled-class texts every writer routine shares.
constexpr std::string_view kMissingNode = "HLSL writer: a node is missing";
constexpr std::string_view kUnhandledClass = "HLSL writer: unhandled node class ";

// What the writer accepts, by meaning: everything but the extensions whose features HLSL cannot
// express here (framebuffer fetch and pixel-local storage).
constexpr Extension kAllowedExtensions[] = {
    Extension::kDualSourceBlending, Extension::kF16,       Extension::kClipDistances, Extension::kPrimitiveIndex,
    Extension::kPushConstant,       Extension::kSubgroups, Extension::kMultiDrawIndirect, Extension::kSubgroupsF16,
    Extension::kReadableStorageTextures,
};

const ShaderType* Unref(const ShaderType* type) { return TypeManager::UnwrapReference(type); }

// Names the right operands for which a matrix on the left means a matrix product. A scalar on the
// right is not one of them.
bool IsVectorOrMatrix(const ShaderType* type) { return IsInstanceOfAny<VectorType, MatrixType>(type); }

}  // namespace

// Mixes the two addresses in turn, so the order of source and target counts. The result can differ
// from run to run along with the addresses; no output should be made to follow the map's iteration
// order.
size_t HlslBitcastKeyHash::operator()(const HlslBitcastKey& key) const {
  uint64_t hash = 102931;
  for (const void* p : {static_cast<const void*>(key.source), static_cast<const void*>(key.target)}) {
    hash ^= std::hash<const void*>()(p) + 0x9e3779b97f4a7c15ull + (hash << 6) + (hash >> 2);
  }
  return static_cast<size_t>(hash);
}


// --- The writer object ---

HlslTextWriter::HlslTextWriter(const ShaderProgram& program) : current_buffer(&main_buffer), program(program) {
  // Records which structure types the program itself declares. EmitHlslType depends on the gaps: a
  // structure without an entry here, such as a builtin's result, is one it has to declare on its
  // own.
  for (const AstTypeDecl* declaration : program.Module().type_decls()) {
    if (const auto* s = program.Semantics().GetAs<SemanticStruct>(declaration); s && s->type) {
      semantic_structs_.emplace(s->type, s);
    }
  }
}

// Gives a name that no program symbol, no earlier call and no reserved word uses. The bare prefix
// is tried first; if `hule_tmp` is taken, `hule_tmp_1` and `hule_tmp_2` follow. The result is kept
// in handed_out_ because the program's symbol table does not learn of it, and without that entry
// two calls could return the same name.
std::string HlslTextWriter::UniqueIdentifier(std::string_view prefix) {
  const std::string base = prefix.empty() ? std::string("hule_name") : std::string(prefix);
  std::string name = base;
  for (uint32_t n = 1; program.Symbols().IsInUse(name) || handed_out_.count(name) || IsReservedHlslWord(name); ++n) {
    name = base + "_" + std::to_string(n);
  }
  handed_out_.insert(name);
  return name;
}

// Renames only symbols that spell a reserved word and remembers the text by symbol id, so the
// declaration and its uses agree. The reserved text fails the first try in UniqueIdentifier, so a
// word `w` becomes `w_1` if that is free.
std::string HlslTextWriter::WrittenName(Symbol symbol) {
  const auto found = written_names_.find(symbol.id);
  if (found != written_names_.end()) return found->second;
  std::string text = SymbolName(symbol);
  if (IsReservedHlslWord(text)) text = UniqueIdentifier(text);
  return written_names_.emplace(symbol.id, std::move(text)).first->second;
}

// Null means that the program does not declare the structure, and is an ordinary answer rather
// than an error.
const SemanticStruct* HlslTextWriter::SemanticStructOf(const StructType* type) const {
  const auto found = semantic_structs_.find(type);
  return found == semantic_structs_.end() ? nullptr : found->second;
}

// The type comes back without its reference, so callers can test for vectors and matrices
// directly. Null means the expression has no semantic value node; EmitHlslBitcast reports that as
// an internal error.
const ShaderType* HlslTextWriter::TypeOf(const AstExpression* expression) const {
  const auto* sem = program.Semantics().GetAs<SemanticValueExpression>(expression);
  return sem ? Unref(sem->type) : nullptr;
}

// Only records the message. It does not stop the walk, so the caller has to return false itself.
void HlslTextWriter::AddError(std::string_view message, const Source& source) {
  diagnostics.AddError(DiagnosticSystem::kTransform, message, source);
}

// --- The module ---

bool GenerateHlslText(HlslTextWriter& writer) {
  // Comes before any text is written, so a program with an extension outside the list leaves the
  // buffers untouched. Later failures return at once and can leave a partial module without its
  // helpers; the text is complete only after a true return.
  if (!CheckSupportedExtensions(kHlslWriterName, writer.program, writer.diagnostics, kAllowedExtensions)) return false;
  const SemanticModule* module = writer.program.Semantic();
  if (!module) {
    SHC_ICE() << "HLSL writer: the program has no semantic module";
    return false;
  }
  // Declarations in dependency order: HLSL names nothing before its declaration.
  const ClassInfo* last_class = nullptr;
  // The line count right after the last blank line. An equal count means nothing has been written
  // since, and so no second blank line is due.
  size_t lines_after_blank = 0;
  for (const AstNode* declaration : module->declarations) {
    if (!declaration) {
      SHC_ICE() << kMissingNode;
      return false;
    }
    // These produce no HLSL text. Skipping them before last_class is updated keeps them from
    // splitting a group of like declarations with a blank line.
    if (IsInstanceOfAny<AstAlias, AstDiagnosticDirective, AstEnable, AstConstAssert>(declaration)) continue;
    TextBuffer& buffer = *writer.current_buffer;
    // A blank line separates declarations of different classes and precedes functions, while a run
    // of variables of one class stays together. The first test also covers a structure that was
    // passed over without text: it must not lead to two blank lines in a row.
    if (buffer.lines.size() != lines_after_blank && last_class &&
        (last_class != declaration->class_info() || IsExactClass<AstFunction>(declaration))) {
      AppendTextLine(buffer, "");
      lines_after_blank = buffer.lines.size();
    }
    last_class = declaration->class_info();
    bool ok = true;
    if (const auto* variable = CastTo<AstVariable>(declaration)) {
      ok = EmitHlslGlobalVariable(writer, variable);
    } else if (const auto* structure = CastTo<AstStruct>(declaration); IsExactClass<AstStruct>(declaration)) {
      const auto* sem = writer.program.Semantics().GetAs<SemanticStruct>(structure);
      if (!sem) {
        SHC_ICE() << "HLSL writer: structure " << SymbolName(structure->name()->symbol()) << " has no semantic node";
        return false;
      }
      // A structure used only as the store type of buffers is read and written through the buffer
      // writers; any other use declares it here (or on demand, when a later writer needs it).
      uint32_t spaces = 0;
      // address_spaces is a bit mask indexed by AddressSpace, and the two counts are compared
      // below. A structure used in storage alone counts 1 and 1 and is passed over; one used in
      // storage and in function space counts 2 and 1 and is declared.
      uint32_t buffer_spaces = 0;
      for (uint32_t space = 0; space < 32; ++space) {
        if (!((sem->address_spaces >> space) & 1u)) continue;
        ++spaces;
        if (space == static_cast<uint32_t>(AddressSpace::kStorage) ||
            space == static_cast<uint32_t>(AddressSpace::kUniform)) {
          ++buffer_spaces;
        }
      }
      if (buffer_spaces != spaces) ok = EmitHlslStructType(writer, *writer.current_buffer, sem->type);
    } else if (const auto* function = CastTo<AstFunction>(declaration); IsExactClass<AstFunction>(declaration)) {
      ok = function->Stage() ? EmitHlslEntryPointFunction(writer, function) : EmitHlslFunction(writer, function);
    } else {
      SHC_ICE() << kUnhandledClass << declaration->ClassName();
      return false;
    }
    if (!ok) return false;
  }
  // Has to come last: the need for bitcast functions and on-demand structures shows up only while
  // the declarations are written, yet HLSL wants them declared ahead of their use. current_buffer
  // must point at main_buffer again by now, as GetHlslWriterText reads that buffer alone.
  if (!writer.helper_buffer.lines.empty()) {
    // In front of line 0; a module that wrote no line of its own takes the helpers alone.
    if (writer.current_buffer->lines.empty()) {
      AppendTextBuffer(*writer.current_buffer, writer.helper_buffer);
    } else {
      InsertTextBuffer(*writer.current_buffer, writer.helper_buffer, 0, 0);
    }
  }
  return true;
}

// Helper text is part of the result only once GenerateHlslText has moved it into main_buffer.
std::string GetHlslWriterText(const HlslTextWriter& writer) { return TextBufferToString(writer.main_buffer); }

// --- Expressions ---

namespace {

// True only for the whole initializer of a declaration statement: in `var a = b + c;` it holds for
// `b + c` but not for `b`. An expression that belongs to no statement gives false.
bool IsVariableInitializer(const AstExpression* expression, const SemanticValueExpression* sem) {
  if (!sem->statement) return false;
  const auto* statement = CastTo<AstVariableDeclStatement>(sem->statement->declaration);
  return statement && statement->variable()->initializer() == expression;
}

// A module-scope variable in a buffer address space: its accesses are the buffer writers' work.
bool IsBufferVariable(const SemanticVariable* variable) {
  // The cast sorts out variables that are not declared at module scope; those are written by name
  // like any other value.
  const auto* global = CastTo<SemanticGlobalVariable>(variable);
  return global && (global->address_space == AddressSpace::kStorage || global->address_space == AddressSpace::kUniform);
}

bool EmitIdentifier(HlslTextWriter& writer, StringStream& out, const AstIdentifierExpression* expression) {
  const auto* sem = writer.program.Semantics().GetAs<SemanticValueExpression>(expression);
  // The wrappers around the value are taken off first, because the variable's use can sit beneath
  // them and would otherwise not be recognised.
  if (const auto* user = CastTo<SemanticVariableUser>(StripValueWrappers(sem))) {
    if (IsBufferVariable(user->variable)) {
      // Buffers are read and written at byte offsets; a buffer as a whole value (a pointer to it
      // passed to a function) has no HLSL form.
      writer.AddError("HLSL writer: a buffer used other than through its members and elements cannot be written in HLSL",
                      expression->source());
      return false;
    }
    // With `let p = &v;`, a use of `*p` comes out as `v`: EmitUnary drops the indirection, this
    // branch goes to the initializer, and EmitUnary drops the address-of. The initializer is
    // written anew at each use.
    const auto* let = CastTo<AstLet>(user->variable->declaration);
    if (let && IsInstanceOf<PointerType>(TypeManager::UnwrapReference(user->variable->type))) {
      // A pointer let is not declared: its address stands for it (see EmitHlslLet).
      return EmitHlslExpression(writer, out, let->initializer());
    }
    out << writer.WrittenName(user->variable->declaration->name()->symbol());
    return true;
  }
  // Reached by identifiers that do not resolve to the use of a variable; they are written under
  // their own symbol.
  out << writer.WrittenName(expression->identifier()->symbol());
  return true;
}

// Matrices need no exchange of indices. A source matrix of C columns is declared with C rows in
// HLSL, so m[i], which is row i there, is column i of the source.
bool EmitIndexAccessor(HlslTextWriter& writer, StringStream& out, const AstIndexAccessorExpression* expression) {
  if (!EmitHlslExpression(writer, out, expression->object())) return false;
  out << '[';
  if (!EmitHlslExpression(writer, out, expression->index())) return false;
  out << ']';
  return true;
}

bool EmitMemberAccessor(HlslTextWriter& writer, StringStream& out, const AstMemberAccessorExpression* expression) {
  // The semantic node decides, not the spelling, since a structure may have a member called `x` or
  // `rgb`. Swizzle letters are copied as they are, while a member name goes through WrittenName in
  // case it is a reserved word.
  const auto* sem = StripValueWrappers(writer.program.Semantics().GetAs<SemanticValueExpression>(expression));
  if (!EmitHlslExpression(writer, out, expression->object())) return false;
  out << '.';
  if (IsExactClass<SemanticSwizzle>(sem)) {
    // HLSL reads the same component letters (xyzw and rgba).
    out << expression->member()->symbol().name;
    return true;
  }
  if (IsExactClass<SemanticStructMemberAccess>(sem)) {
    out << writer.WrittenName(expression->member()->symbol());
    return true;
  }
  SHC_ICE() << "HLSL writer: a member accessor that is neither a swizzle nor a structure member";
  return false;
}

// Goes back through EmitHlslExpression for each argument, so constant arguments come out folded. A
// call without arguments still gets its empty parentheses.
bool EmitArguments(HlslTextWriter& writer, StringStream& out, const SemanticCall* call) {
  ScopedParen paren(out);
  for (size_t i = 0; i < call->arguments.size(); ++i) {
    if (i) out << ", ";
    if (!EmitHlslExpression(writer, out, call->arguments[i]->declaration)) return false;
  }
  return true;
}

// Sorts calls by their semantic target and not by the written name, since the same syntax stands
// for user functions, builtins, constructors and conversions.
bool EmitCall(HlslTextWriter& writer, StringStream& out, const AstCallExpression* expression) {
  const auto* call = CastTo<SemanticCall>(StripValueWrappers(writer.program.Semantics().GetAs<SemanticValueExpression>(expression)));
  if (!call) {
    SHC_ICE() << "HLSL writer: a call without semantic information";
    return false;
  }
  if (const auto* function = CastTo<SemanticFunction>(call->target)) {
    for (const AstAttribute* attribute : function->declaration->attributes()) {
      // A function with this attribute can be replaced by a memory intrinsic at the place of the
      // call. If `written` stays false, nothing has taken the call over and the function is called
      // by name like any other.
      if (const auto* intrinsic = CastTo<HlslMemoryIntrinsicAttribute>(attribute)) {
        bool written = false;
        if (!EmitHlslMemoryIntrinsicCall(writer, out, call, intrinsic, written)) return false;
        if (written) return true;
      }
    }
    out << writer.WrittenName(function->declaration->name()->symbol());
    return EmitArguments(writer, out, call);
  }
  if (const auto* builtin = CastTo<SemanticBuiltinFn>(call->target)) return EmitHlslBuiltinCall(writer, out, call, builtin);
  if (IsExactClass<SemanticValueConstructor>(call->target)) return EmitHlslValueConstructor(writer, out, call);
  if (IsExactClass<SemanticValueConversion>(call->target)) return EmitHlslValueConversion(writer, out, call);
  SHC_ICE() << kUnhandledClass << (call->target ? call->target->ClassName() : "(no call target)");
  return false;
}

// Serves literals that have no constant value attached; EmitHlslExpression sends the others to
// EmitHlslConstant before it gets here.
bool EmitLiteral(HlslTextWriter& writer, StringStream& out, const AstLiteralExpression* expression) {
  if (const auto* b = CastTo<AstBoolLiteral>(expression)) {
    out << (b->value() ? "true" : "false");
    return true;
  }
  if (const auto* i = CastTo<AstIntLiteral>(expression)) {
    if (i->suffix() == IntSuffix::kU) {
      // The cast prints the value as unsigned, and the suffix keeps HLSL from reading the literal
      // as a signed one.
      out << static_cast<uint32_t>(i->value()) << 'u';
    } else if (static_cast<int32_t>(i->value()) == INT32_MIN) {
      // The most negative value has no literal of its own.
      out << "(-2147483647 - 1)";
    } else {
      out << static_cast<int32_t>(i->value());
    }
    return true;
  }
  if (const auto* f = CastTo<AstFloatLiteral>(expression)) {
    if (f->suffix() == FloatSuffix::kH) {
      // The cast around the literal gives it the 16-bit type, so that an expression built from it
      // is not widened to 32 bits.
      out << "float16_t(";
      WriteF16Literal(out, static_cast<float>(f->value()));
      out << ')';
    } else {
      WriteF32Literal(out, static_cast<float>(f->value()));
    }
    return true;
  }
  SHC_ICE() << kUnhandledClass << expression->ClassName();
  (void)writer;
  return false;
}

bool EmitUnary(HlslTextWriter& writer, StringStream& out, const AstUnaryOpExpression* expression) {
  switch (expression->op()) {
    case UnaryOp::kAddressOf:
    case UnaryOp::kIndirection:
      // Pointers are the places they point at: HLSL passes them as inout parameters.
      return EmitHlslExpression(writer, out, expression->operand());
    case UnaryOp::kNegation: out << '-'; break;
    case UnaryOp::kComplement: out << '~'; break;
    case UnaryOp::kNot: out << '!'; break;
    default:
      SHC_ICE() << "HLSL writer: unary operator " << static_cast<uint32_t>(expression->op());
      return false;
  }
  // The parentheses keep nested operators apart: a double negation of x becomes `-(-(x))`, where
  // without them it would read as the decrement `--x`.
  ScopedParen paren(out);
  return EmitHlslExpression(writer, out, expression->operand());
}

}  // namespace

// The common entry for expressions, to which the operand writers return. The text goes to `out`,
// but a short-circuit operator inside the expression also appends whole statements to
// writer.current_buffer. These have to end up in front of the line that uses the text, so a caller
// that needs them elsewhere must redirect current_buffer first.
bool EmitHlslExpression(HlslTextWriter& writer, StringStream& out, const AstExpression* expression) {
  if (expression) {
    // A value known at compile time wins over the expression's form, so the operands of a folded
    // `2 + 3` are not visited and only the constant 5 is written. This is also what lets constant
    // declarations go without any text of their own.
    const auto* sem = writer.program.Semantics().GetAs<SemanticValueExpression>(expression);
    if (sem && sem->value) {
      return EmitHlslConstant(writer, out, sem->value, IsVariableInitializer(expression, sem));
    }
  }
  if (!expression) {
    SHC_ICE() << kMissingNode;
    return false;
  }
  if (const auto* e = CastTo<AstIndexAccessorExpression>(expression)) return EmitIndexAccessor(writer, out, e);
  if (const auto* e = CastTo<AstBinaryExpression>(expression)) return EmitHlslBinary(writer, out, e);
  if (const auto* e = CastTo<AstBitcastExpression>(expression)) return EmitHlslBitcast(writer, out, e);
  if (const auto* e = CastTo<AstCallExpression>(expression)) return EmitCall(writer, out, e);
  if (const auto* e = CastTo<AstIdentifierExpression>(expression)) return EmitIdentifier(writer, out, e);
  if (const auto* e = CastTo<AstLiteralExpression>(expression)) return EmitLiteral(writer, out, e);
  if (const auto* e = CastTo<AstMemberAccessorExpression>(expression)) return EmitMemberAccessor(writer, out, e);
  if (const auto* e = CastTo<AstUnaryOpExpression>(expression)) return EmitUnary(writer, out, e);
  SHC_ICE() << kUnhandledClass << expression->ClassName();
  return false;
}

bool EmitHlslBinary(HlslTextWriter& writer, StringStream& out, const AstBinaryExpression* expression) {
  const BinaryOp op = expression->op();
  // `a && b` becomes `bool hule_tmp = a;`, then `if (hule_tmp) {`, `hule_tmp = b;` and `}`, and
  // the expression itself is just `(hule_tmp)`. For `||` the test is `!hule_tmp`. The statements
  // go to current_buffer, ahead of the line that reads the result.
  if (IsShortCircuit(op)) {
    // The right operand runs only when the left one leaves the answer open.
    const std::string tmp = writer.UniqueIdentifier("hule_tmp");
    {
      LineWriter line(writer.current_buffer);
      line << "bool " << tmp << " = ";
      if (!EmitHlslExpression(writer, line.stream(), expression->lhs())) return false;
      line << ';';
    }
    {
      // Each line has a block of its own so that its LineWriter ends before the next one starts;
      // the order of the lines depends on it.
      LineWriter line(writer.current_buffer);
      line << (op == BinaryOp::kLogicalAnd ? "if (" : "if (!") << tmp << ") {";
    }
    {
      // Statements that the right operand brings along, such as those of a nested `&&`, land
      // inside these braces too and so share the condition.
      ScopedIndent indent(writer);
      LineWriter line(writer.current_buffer);
      line << tmp << " = ";
      if (!EmitHlslExpression(writer, line.stream(), expression->rhs())) return false;
      line << ';';
    }
    AppendTextLine(*writer.current_buffer, "}");
    out << '(' << tmp << ')';
    return true;
  }
  const ShaderType* lt = writer.TypeOf(expression->lhs());
  const ShaderType* rt = writer.TypeOf(expression->rhs());
  // `m * v` is written as `mul(v, m)`. A matrix times a scalar does not match and takes the plain
  // `*` below, which HLSL applies to each element.
  if (op == BinaryOp::kMultiply && ((IsInstanceOf<VectorType>(lt) && IsInstanceOf<MatrixType>(rt)) ||
                                    (IsInstanceOf<MatrixType>(lt) && IsVectorOrMatrix(rt)))) {
    // HLSL's matrices are the transpose of the source's: the operands change places.
    out << "mul";
    ScopedParen paren(out);
    if (!EmitHlslExpression(writer, out, expression->rhs())) return false;
    out << ", ";
    return EmitHlslExpression(writer, out, expression->lhs());
  }
  // The tree's grouping is written out in full, so HLSL's precedence rules do not matter: (a + b)
  // * c becomes `((a + b) * c)`.
  ScopedParen paren(out);
  if (!EmitHlslExpression(writer, out, expression->lhs())) return false;
  // Depends on the order of the BinaryOp enumerators: those after kModulo are refused before
  // BinaryOpText is asked for them. An operator added at the end of the enumeration is refused
  // here until the limit moves.
  if (static_cast<uint32_t>(op) > static_cast<uint32_t>(BinaryOp::kModulo)) {
    SHC_ICE() << "HLSL writer: binary operator " << static_cast<uint32_t>(op);
    return false;
  }
  out << ' ' << BinaryOpText(op) << ' ';
  return EmitHlslExpression(writer, out, expression->rhs());
}

// --- Statements ---

namespace {

// An expression whose value is dropped, as a statement.
bool EmitExpressionStatement(HlslTextWriter& writer, const AstExpression* expression) {
  // Written to a stream of its own first, as only the finished text shows whether a statement is
  // needed. `hule_tmp_1` consists of name characters alone and is dropped; `f(x)` has parentheses
  // and is kept.
  StringStream call;
  if (!EmitHlslExpression(writer, call, expression)) return false;
  // A call written as statements of its own leaves only its result's name, which nothing reads.
  const std::string text = call.str();
  bool name_only = !text.empty();
  for (char c : text) {
    name_only = name_only && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_');
  }
  if (!name_only) AppendTextLine(*writer.current_buffer, text + ";");
  return true;
}

// `lhs op rhs` as a value: a vector times a matrix is HLSL's mul with the operands exchanged.
bool EmitCompoundValue(HlslTextWriter& writer, StringStream& out, BinaryOp op, const AstExpression* lhs,
                       const AstExpression* rhs) {
  // For `v *= m` the value is `mul(m, v)`, the same exchange as in EmitHlslBinary.
  if (op == BinaryOp::kMultiply && IsInstanceOf<VectorType>(writer.TypeOf(lhs)) &&
      IsInstanceOf<MatrixType>(writer.TypeOf(rhs))) {
    out << "mul(";
    if (!EmitHlslExpression(writer, out, rhs)) return false;
    out << ", ";
    if (!EmitHlslExpression(writer, out, lhs)) return false;
    out << ')';
    return true;
  }
  // The short-circuit operators are refused because they need statements of their own, and there
  // is no compound assignment for them.
  if (IsShortCircuit(op) || static_cast<uint32_t>(op) > static_cast<uint32_t>(BinaryOp::kModulo)) {
    SHC_ICE() << "HLSL writer: compound assignment operator " << static_cast<uint32_t>(op);
    return false;
  }
  ScopedParen paren(out);
  if (!EmitHlslExpression(writer, out, lhs)) return false;
  out << ' ' << BinaryOpText(op) << ' ';
  return EmitHlslExpression(writer, out, rhs);
}

bool EmitAssignment(HlslTextWriter& writer, const AstExpression* lhs, const AstExpression* rhs) {
  // `_ = f(x);` becomes `f(x);` when the call has side effects, and a plain `_ = a;` leaves no
  // text at all.
  if (IsExactClass<AstPhonyExpression>(lhs)) {
    // Only the value's side effects remain.
    const auto* sem = writer.program.Semantics().GetAs<SemanticValueExpression>(rhs);
    if (!sem || !sem->has_side_effects) return true;
    return EmitExpressionStatement(writer, rhs);
  }
  // The target is offered to the dynamic-index writer first. The right side is passed as a
  // callback so that the writer can put the value where its own form needs it. `ok` counts only if
  // `handled` is set; otherwise the ordinary assignment follows.
  bool handled = false;
  const bool ok = EmitHlslDynamicIndexWrite(
      writer, lhs, [&](StringStream& out) { return EmitHlslExpression(writer, out, rhs); }, handled);
  if (handled) return ok;
  LineWriter line(writer.current_buffer);
  if (!EmitHlslExpression(writer, line.stream(), lhs)) return false;
  line << " = ";
  if (!EmitHlslExpression(writer, line.stream(), rhs)) return false;
  line << ';';
  return true;
}

bool EmitCompoundAssignment(HlslTextWriter& writer, const AstCompoundAssignmentStatement* statement) {
  // A write through the dynamic-index writer takes a finished value, so the callback spells out
  // `lhs op rhs` in place of the compound operator.
  bool handled = false;
  const bool ok = EmitHlslDynamicIndexWrite(
      writer, statement->lhs(),
      [&](StringStream& out) { return EmitCompoundValue(writer, out, statement->op(), statement->lhs(), statement->rhs()); },
      handled);
  if (handled) return ok;
  const ShaderType* lt = writer.TypeOf(statement->lhs());
  const ShaderType* rt = writer.TypeOf(statement->rhs());
  LineWriter line(writer.current_buffer);
  // Both forms below start with the target, so it is written before they part: `v *= m` goes on as
  // `v = mul(m, v);` and `a += b` as `a += b;`.
  if (!EmitHlslExpression(writer, line.stream(), statement->lhs())) return false;
  if (statement->op() == BinaryOp::kMultiply &&
      ((IsInstanceOf<VectorType>(lt) && IsInstanceOf<MatrixType>(rt)) || (IsInstanceOf<MatrixType>(lt) && IsInstanceOf<MatrixType>(rt)))) {
    // HLSL's `*=` multiplies element by element: the product is written out.
    line << " = mul(";
    if (!EmitHlslExpression(writer, line.stream(), statement->rhs())) return false;
    line << ", ";
    if (!EmitHlslExpression(writer, line.stream(), statement->lhs())) return false;
    line << ");";
    return true;
  }
  if (IsShortCircuit(statement->op()) || static_cast<uint32_t>(statement->op()) > static_cast<uint32_t>(BinaryOp::kModulo)) {
    SHC_ICE() << "HLSL writer: compound assignment operator " << static_cast<uint32_t>(statement->op());
    return false;
  }
  line << ' ' << BinaryOpText(statement->op()) << "= ";
  if (!EmitHlslExpression(writer, line.stream(), statement->rhs())) return false;
  line << ';';
  return true;
}

// The body and the else branches of an if statement whose header line is written.
bool EmitIfBranches(HlslTextWriter& writer, const AstIfStatement* statement) {
  // Expects the line with the opening brace to be finished. A chain of plain `else if` branches is
  // handled by the loop and stays at one indent level; only a condition with statements of its own
  // leads to a deeper level.
  if (!EmitHlslStatementsWithIndent(writer, statement->body()->statements())) return false;
  const AstStatement* otherwise = statement->else_statement();
  while (const auto* else_if = CastTo<AstIfStatement>(otherwise)) {
    // The condition's own statements (short-circuit temporaries) must run only when the earlier
    // conditions failed: such a condition opens an else block of its own.
    TextBuffer before;
    StringStream condition;
    // Redirecting current_buffer catches the statements the condition produces, and an empty
    // `before` shows that there were none. The old pointer is put back ahead of the failure check,
    // since `before` is local and must not stay the target after this pass.
    TextBuffer* saved = writer.current_buffer;
    writer.current_buffer = &before;
    const bool ok = EmitHlslExpression(writer, condition, else_if->condition());
    writer.current_buffer = saved;
    if (!ok) return false;
    if (!before.lines.empty()) {
      // For `else if (a && b)` this gives `} else {`, the lines that fill the temporary, `if
      // ((hule_tmp)) {`, and so on. In a flat `else if` those lines would have no place to stand.
      AppendTextLine(*writer.current_buffer, "} else {");
      {
        ScopedIndent indent(writer);
        AppendTextBuffer(*writer.current_buffer, before);
        AppendTextLine(*writer.current_buffer, "if (" + condition.str() + ") {");
        // The nested call takes over the rest of the chain and writes the inner closing brace,
        // which leaves only the brace of the else block to this level. That is why the function
        // returns afterwards instead of going round the loop again.
        if (!EmitIfBranches(writer, else_if)) return false;
      }
      AppendTextLine(*writer.current_buffer, "}");
      return true;
    }
    AppendTextLine(*writer.current_buffer, "} else if (" + condition.str() + ") {");
    if (!EmitHlslStatementsWithIndent(writer, else_if->body()->statements())) return false;
    otherwise = else_if->else_statement();
  }
  // After the loop only a plain else block or nothing at all is left.
  if (const auto* block = CastTo<AstBlockStatement>(otherwise)) {
    AppendTextLine(*writer.current_buffer, "} else {");
    if (!EmitHlslStatementsWithIndent(writer, block->statements())) return false;
  }
  AppendTextLine(*writer.current_buffer, "}");
  return true;
}

bool EmitIf(HlslTextWriter& writer, const AstIfStatement* statement) {
  {
    // The first condition is evaluated in any case, so its statements may stand in front of the
    // `if` and need no buffer of their own. The block ends the header line before the branches add
    // theirs.
    LineWriter line(writer.current_buffer);
    line << "if (";
    if (!EmitHlslExpression(writer, line.stream(), statement->condition())) return false;
    line << ") {";
  }
  return EmitIfBranches(writer, statement);
}

bool EmitSwitch(HlslTextWriter& writer, const AstSwitchStatement* statement) {
  {
    LineWriter line(writer.current_buffer);
    line << "switch (";
    if (!EmitHlslExpression(writer, line.stream(), statement->selector())) return false;
    line << ") {";
  }
  {
    ScopedIndent indent(writer);
    for (const AstCaseStatement* c : statement->cases()) {
      const auto* sc = writer.program.Semantics().GetAs<SemanticCaseStatement>(c);
      {
        LineWriter line(writer.current_buffer);
        // The selectors of one case share a line and a body: `case 1: case 2: default: {`.
        for (size_t i = 0; i < c->selectors().size(); ++i) {
          const AstCaseSelector* selector = c->selectors()[i];
          if (i) line << ' ';
          if (selector->IsDefault()) {
            line << "default:";
            continue;
          }
          // The constant is found by matching the selector's declaration. The expression is
          // written only if no constant is known, because HLSL needs a constant label.
          const ConstantValue* value = nullptr;
          if (sc) {
            for (const SemanticCaseSelector* s : sc->selectors) {
              if (s->declaration == selector) value = s->value;
            }
          }
          line << "case ";
          if (value ? !EmitHlslConstant(writer, line.stream(), value, false)
                    : !EmitHlslExpression(writer, line.stream(), selector->expression())) {
            return false;
          }
          line << ':';
        }
        line << " {";
      }
      {
        ScopedIndent body(writer);
        // The statements are written one by one instead of as a block, so that the closing
        // `break;` stands within the same braces. It is added even after a body that already ends
        // in a return.
        for (const AstStatement* s : c->body()->statements()) {
          if (!EmitHlslStatement(writer, s)) return false;
        }
        // The source's cases never fall through.
        AppendTextLine(*writer.current_buffer, "break;");
      }
      AppendTextLine(*writer.current_buffer, "}");
    }
  }
  AppendTextLine(*writer.current_buffer, "}");
  return true;
}

bool EmitReturn(HlslTextWriter& writer, const AstReturnStatement* statement) {
  LineWriter line(writer.current_buffer);
  if (!statement->value()) {
    line << "return;";
    return true;
  }
  line << "return ";
  if (!EmitHlslExpression(writer, line.stream(), statement->value())) return false;
  line << ';';
  return true;
}

bool EmitCallStatement(HlslTextWriter& writer, const AstCallStatement* statement) {
  return EmitExpressionStatement(writer, statement->call());
}

bool EmitVariableDeclaration(HlslTextWriter& writer, const AstVariableDeclStatement* statement) {
  const AstVariable* variable = statement->variable();
  // A constant is written where it is used.
  if (IsExactClass<AstConst>(variable)) return true;
  // Constants have been dealt with above, so a var or a let is what can remain here. The exact
  // class decides; the cast only supplies the typed pointer.
  if (const auto* var = CastTo<AstVar>(variable); IsExactClass<AstVar>(variable)) return EmitHlslVar(writer, var);
  if (const auto* let = CastTo<AstLet>(variable); IsExactClass<AstLet>(variable)) return EmitHlslLet(writer, let);
  SHC_ICE() << kUnhandledClass << (variable ? variable->ClassName() : "(no variable)");
  return false;
}

}  // namespace

// A nested source block keeps its braces, so a name declared in it keeps its scope and may hide an
// outer one.
bool EmitHlslBlock(HlslTextWriter& writer, const AstBlockStatement* block) {
  AppendTextLine(*writer.current_buffer, "{");
  if (!EmitHlslStatementsWithIndent(writer, block->statements())) return false;
  AppendTextLine(*writer.current_buffer, "}");
  return true;
}

// Writes no braces; the callers add them. The indent ends on return, so the closing brace a caller
// writes next is back at the outer level. The first statement that fails ends the list.
bool EmitHlslStatementsWithIndent(HlslTextWriter& writer, std::span<const AstStatement* const> statements) {
  ScopedIndent indent(writer);
  for (const AstStatement* statement : statements) {
    if (!EmitHlslStatement(writer, statement)) return false;
  }
  return true;
}

// Writes whole lines to writer.current_buffer, unlike the expression writers, which are handed a
// stream. Statements without HLSL text, such as a constant declaration, still return true; false
// is kept for failures.
bool EmitHlslStatement(HlslTextWriter& writer, const AstStatement* statement) {
  if (!statement) {
    SHC_ICE() << kMissingNode;
    return false;
  }
  if (const auto* s = CastTo<AstAssignmentStatement>(statement)) return EmitAssignment(writer, s->lhs(), s->rhs());
  if (const auto* s = CastTo<AstBlockStatement>(statement)) return EmitHlslBlock(writer, s);
  if (IsExactClass<AstBreakStatement>(statement)) {
    AppendTextLine(*writer.current_buffer, "break;");
    return true;
  }
  if (const auto* s = CastTo<AstCallStatement>(statement)) return EmitCallStatement(writer, s);
  if (const auto* s = CastTo<AstCompoundAssignmentStatement>(statement)) return EmitCompoundAssignment(writer, s);
  if (IsExactClass<AstDiscardStatement>(statement)) {
    AppendTextLine(*writer.current_buffer, "discard;");
    return true;
  }
  if (const auto* s = CastTo<AstIfStatement>(statement)) return EmitIf(writer, s);
  if (const auto* s = CastTo<AstIncrementDecrementStatement>(statement)) {
    // As with compound assignment, the dynamic-index writer gets a full value, `(x + 1)` or `(x -
    // 1)`. If it does not take the target, HLSL's own `x++;` or `x--;` is enough.
    bool handled = false;
    const bool ok = EmitHlslDynamicIndexWrite(
        writer, s->lhs(),
        [&](StringStream& out) {
          out << '(';
          if (!EmitHlslExpression(writer, out, s->lhs())) return false;
          out << (s->increment() ? " + 1)" : " - 1)");
          return true;
        },
        handled);
    if (handled) return ok;
    LineWriter line(writer.current_buffer);
    if (!EmitHlslExpression(writer, line.stream(), s->lhs())) return false;
    line << (s->increment() ? "++;" : "--;");
    return true;
  }
  if (const auto* s = CastTo<AstReturnStatement>(statement)) return EmitReturn(writer, s);
  if (const auto* s = CastTo<AstSwitchStatement>(statement)) return EmitSwitch(writer, s);
  if (const auto* s = CastTo<AstVariableDeclStatement>(statement)) return EmitVariableDeclaration(writer, s);
  // A constant assertion is a compile-time check, so it succeeds without leaving any text.
  if (IsExactClass<AstConstAssert>(statement)) return true;
  if (const auto* s = CastTo<AstLoopStatement>(statement)) return EmitHlslLoop(writer, s);
  if (const auto* s = CastTo<AstForLoopStatement>(statement)) return EmitHlslForLoop(writer, s);
  if (const auto* s = CastTo<AstWhileStatement>(statement)) return EmitHlslWhile(writer, s);
  if (const auto* s = CastTo<AstContinueStatement>(statement)) return EmitHlslContinue(writer, s);
  if (const auto* s = CastTo<AstBreakIfStatement>(statement)) {
    // The last statement of a continuing block: leaves the loop when the condition holds.
    LineWriter line(writer.current_buffer);
    // The whole test goes on one line: a condition c gives `if (c) { break; }`.
    line << "if (";
    if (!EmitHlslExpression(writer, line.stream(), s->condition())) return false;
    line << ") { break; }";
    return true;
  }
  SHC_ICE() << kUnhandledClass << statement->ClassName();
  return false;
}

}  // namespace shc
