// Loops, `continue` and function-scope declarations.
//
// HLSL has no continuing block: the continuing code of the innermost loop is held by the writer as
// `continuing_callable`, which every loop replaces for its own duration. A `continue` writes that
// code before the HLSL `continue`, and `loop` writes it once more at the end of its body. A loop
// whose condition or continuing statement needs more than one line of HLSL becomes an endless
// `while` with an explicit break.

#include <string>
#include <vector>

#include "shader_compiler/core/internal_error.h"
#include "shader_compiler/core/type_manager.h"
#include "shader_compiler/hlsl/hlsl_writer.h"

namespace shc {

namespace {

constexpr std::string_view kEndlessLoop = "while (true) {";

// "if (!((condition))) { break; }"
void AppendConditionalBreak(TextBuffer& buffer, const std::string& condition) {
  // The inner parentheses make `!` apply to the whole condition: `a < b` becomes `if (!((a < b)))
  // { break; }`, not a negation of `a`.
  AppendTextLine(buffer, "if (!((" + condition + "))) { break; }");
}

// The statements of a body without a level of their own; false at the first failure.
bool EmitStatements(HlslTextWriter& writer, std::span<const AstStatement* const> statements) {
  for (const AstStatement* statement : statements) {
    if (!EmitHlslStatement(writer, statement)) return false;
  }
  return true;
}

// Writes with `current_buffer` pointing at `target` for the call.
template <typename F>
bool EmitInto(HlslTextWriter& writer, TextBuffer& target, F&& emit) {
  // Writing an expression can add lines to `current_buffer` besides the text it puts in its
  // stream. Redirecting the buffer collects those lines, so a caller can see whether there are any
  // and place them later. The old buffer is restored on failure too.
  TextBuffer* saved = writer.current_buffer;
  writer.current_buffer = &target;
  const bool ok = emit();
  writer.current_buffer = saved;
  return ok;
}

}  // namespace

bool EmitHlslLoop(HlslTextWriter& writer, const AstLoopStatement* statement) {
  // The continuing block is written anew at each call, once for every `continue` of this loop and
  // once at the end of the body. A missing or empty block writes nothing and counts as success.
  ScopedCallableOverride<bool()> scope(writer.continuing_callable, [&writer, statement]() {
    const AstBlockStatement* continuing = statement->continuing();
    if (continuing && !continuing->statements().empty()) return EmitHlslBlock(writer, continuing);
    return true;
  });
  AppendTextLine(*writer.current_buffer, std::string(kEndlessLoop));
  bool ok;
  {
    ScopedIndent indent(writer);
    // The body's statements share a level with the continuing code that follows them. If the body
    // fails, the continuing code is not written.
    ok = EmitStatements(writer, statement->body()->statements()) && writer.continuing_callable();
  }
  // The closing brace is written after a failure as well, so braces stay paired; the result still
  // reports the failure.
  AppendTextLine(*writer.current_buffer, "}");
  return ok;
}

bool EmitHlslContinue(HlslTextWriter& writer, const AstContinueStatement* /*statement*/) {
  if (!writer.continuing_callable) {
    SHC_ICE() << "HLSL writer: a continue statement outside any loop";
    return false;
  }
  // The continuing code has to come first, since nothing after the HLSL `continue` would run. In
  // `while` loops and in `for` loops with a full header the callable writes nothing.
  if (!writer.continuing_callable()) return false;
  AppendTextLine(*writer.current_buffer, "continue;");
  return true;
}

// The initializer, condition and continuing statement are first written to buffers, because the
// form of the loop depends on how many lines each one needs. Then either a plain `for` header or
// an endless loop is put together from them.
bool EmitHlslForLoop(HlslTextWriter& writer, const AstForLoopStatement* statement) {
  // The loop and its initializer sit in a block of their own, which closes on every path.
  struct OwnBlock {
    explicit OwnBlock(TextBuffer* buffer) : buffer(buffer) {
      AppendTextLine(*buffer, "{");
      buffer->IncreaseIndent();
    }
    // Being declared first, the block is destroyed last, so the brace closes after everything
    // else, early failure returns included. It uses the buffer saved at construction.
    ~OwnBlock() {
      buffer->DecreaseIndent();
      AppendTextLine(*buffer, "}");
    }
    // A copy would close the block a second time.
    OwnBlock(const OwnBlock&) = delete;
    OwnBlock& operator=(const OwnBlock&) = delete;
    TextBuffer* buffer;
  } block(writer.current_buffer);

  TextBuffer initializer;
  if (const AstStatement* init = statement->initializer()) {
    if (!EmitInto(writer, initializer, [&] { return EmitHlslStatement(writer, init); })) return false;
  }
  TextBuffer condition_prelude;
  StringStream condition;
  if (const AstExpression* cond = statement->condition()) {
    if (!EmitInto(writer, condition_prelude, [&] { return EmitHlslExpression(writer, condition, cond); })) {
      return false;
    }
  }
  TextBuffer continuing;
  if (const AstStatement* cont = statement->continuing()) {
    if (!EmitInto(writer, continuing, [&] { return EmitHlslStatement(writer, cont); })) return false;
  }

  // A `for` header has room for one expression as condition and one statement as step. Lines that
  // the condition needs beforehand, or a step of several lines, force the endless form. A long
  // initializer alone does not.
  const bool endless = !condition_prelude.lines.empty() || continuing.lines.size() > 1;
  // An initializer that cannot stand in a header goes ahead of the loop, inside the own block, so
  // its names stay local to it. Clearing the buffer then leaves the header's first part empty, as
  // in `; i < n; i++`.
  if (initializer.lines.size() > 1 || (statement->initializer() && endless)) {
    AppendTextBuffer(*writer.current_buffer, initializer);
    initializer.lines.clear();
  }

  if (endless) {
    // The buffered lines are appended at each `continue` and at the end of the body, so they must
    // stay unchanged while the body is written. The capture by reference holds because the buffer
    // outlives this override.
    ScopedCallableOverride<bool()> scope(writer.continuing_callable, [&writer, &continuing]() {
      AppendTextBuffer(*writer.current_buffer, continuing);
      return true;
    });
    AppendTextLine(*writer.current_buffer, std::string(kEndlessLoop));
    bool ok;
    {
      ScopedIndent indent(writer);
      // The prelude stands inside the loop, so it runs again on each pass, and before the test
      // that may use its results. Without a condition no break is written here.
      if (statement->condition()) {
        AppendTextBuffer(*writer.current_buffer, condition_prelude);
        AppendConditionalBreak(*writer.current_buffer, condition.str());
      }
      ok = EmitStatements(writer, statement->body()->statements()) && writer.continuing_callable();
    }
    AppendTextLine(*writer.current_buffer, "}");
    return ok;
  }

  {
    LineWriter line(writer.current_buffer);
    line << "for";
    {
      ScopedParen paren(line.stream());
      // The initializer line brings its own semicolon, so just a space follows it; an empty one
      // needs the semicolon written. With `int i = 0;`, `i < 4` and `i = i + 1;` the header reads
      // `int i = 0; i < 4; i = i + 1`.
      if (!initializer.lines.empty()) {
        line << initializer.lines[0].text << ' ';
      } else {
        line << "; ";
      }
      line << condition.str() << "; ";
      if (!continuing.lines.empty()) {
        std::string text = continuing.lines[0].text;
        // The last part of a `for` header takes no semicolon, so the statement's own is removed,
        // from a copy of the line.
        if (text.ends_with(';')) text.pop_back();
        line << text;
      }
    }
    line << " {";
  }
  bool ok;
  {
    // The header already runs the step after an HLSL `continue`; writing it there too would step
    // twice. The override also hides the continuing code of an enclosing loop.
    ScopedCallableOverride<bool()> scope(writer.continuing_callable, []() { return true; });
    ok = EmitHlslStatementsWithIndent(writer, statement->body()->statements());
  }
  AppendTextLine(*writer.current_buffer, "}");
  return ok;
}

bool EmitHlslWhile(HlslTextWriter& writer, const AstWhileStatement* statement) {
  TextBuffer condition_prelude;
  StringStream condition;
  if (!EmitInto(writer, condition_prelude,
                [&] { return EmitHlslExpression(writer, condition, statement->condition()); })) {
    return false;
  }
  // A `while` has no continuing code. In both forms an HLSL `continue` returns to the place where
  // the condition is evaluated again.
  ScopedCallableOverride<bool()> scope(writer.continuing_callable, []() { return true; });
  if (condition_prelude.lines.empty()) {
    AppendTextLine(*writer.current_buffer, "while (" + condition.str() + ") {");
    const bool ok = EmitHlslStatementsWithIndent(writer, statement->body()->statements());
    AppendTextLine(*writer.current_buffer, "}");
    return ok;
  }
  AppendTextLine(*writer.current_buffer, std::string(kEndlessLoop));
  bool ok;
  {
    ScopedIndent indent(writer);
    AppendTextBuffer(*writer.current_buffer, condition_prelude);
    AppendConditionalBreak(*writer.current_buffer, condition.str());
    ok = EmitStatements(writer, statement->body()->statements());
  }
  AppendTextLine(*writer.current_buffer, "}");
  return ok;
}

// --- Local declarations ---

bool IsStructOrArrayWithMatrix(HlslTextWriter& writer, const ShaderType* type) {
  // A bare matrix gives false: the question is just about containers.
  if (!IsInstanceOfAny<StructType, ArrayType>(type)) return false;
  if (const auto found = writer.matrix_container_cache.find(type); found != writer.matrix_container_cache.end()) {
    return found->second;
  }
  bool answer = false;
  // A stack of types still to look at. For an array of a struct with a vector and then a matrix,
  // the array yields the struct, the struct its members, and the matrix, pushed last, is popped
  // first and ends the search.
  std::vector<const ShaderType*> work{type};
  while (!work.empty() && !answer) {
    const ShaderType* t = work.back();
    work.pop_back();
    if (IsExactClass<MatrixType>(t)) {
      answer = true;
    } else if (const auto* s = CastTo<StructType>(t)) {
      for (const StructTypeMember* member : s->members()) work.push_back(member->type());
    } else if (const ShaderType* element = t->ElementsOf(nullptr, 0).type) {
      work.push_back(element);
    }
  }
  // Just the type asked about is cached, with either answer; nested types get no entry.
  writer.matrix_container_cache.emplace(type, answer);
  return answer;
}

namespace {

const SemanticVariable* LocalVariable(HlslTextWriter& writer, const AstVariable* declaration) {
  const auto* variable = writer.program.Semantics().GetAs<SemanticVariable>(declaration);
  if (!variable || !variable->type) SHC_ICE() << "HLSL writer: a local declaration without semantic information";
  return variable && variable->type ? variable : nullptr;
}

}  // namespace

bool EmitHlslVar(HlslTextWriter& writer, const AstVar* declaration) {
  const SemanticVariable* variable = LocalVariable(writer, declaration);
  if (!variable) return false;
  // The declaration needs the type of the stored value, not the reference to it.
  const ShaderType* type = TypeManager::UnwrapReference(variable->type);
  LineWriter line(writer.current_buffer);
  if (!EmitHlslTypeAndName(writer, line.stream(), type, variable->address_space, variable->access,
                           writer.WrittenName(declaration->name()->symbol()))) {
    return false;
  }
  line << " = ";
  // A variable without an initializer gets a written-out value built from 0, since HLSL leaves an
  // uninitialized local undefined.
  if (const AstExpression* initializer = declaration->initializer()) {
    if (!EmitHlslExpression(writer, line.stream(), initializer)) return false;
  } else if (!EmitHlslValue(writer, line.stream(), type, 0)) {
    return false;
  }
  line << ';';
  return true;
}

namespace {

// An address whose every index is a constant: the same place wherever it is written again.
bool IsFixedAddress(const HlslTextWriter& writer, const AstExpression* expression) {
  // Walks from the outermost operation down to the root. `&a.b[2].c` passes the address-of, the
  // members and the constant index and ends at `a`, so it is fixed; `&a[i]` fails at `i`. A root
  // that is not an identifier, such as a call, gives false.
  while (expression) {
    if (const auto* unary = CastTo<AstUnaryOpExpression>(expression)) {
      expression = unary->operand();
    } else if (const auto* member = CastTo<AstMemberAccessorExpression>(expression)) {
      expression = member->object();
    } else if (const auto* index = CastTo<AstIndexAccessorExpression>(expression)) {
      const auto* sem = writer.program.Semantics().GetAs<SemanticValueExpression>(index->index());
      if (!sem || !sem->value) return false;
      expression = index->object();
    } else {
      return IsInstanceOf<AstIdentifierExpression>(expression);
    }
  }
  // Reached just when the expression is null.
  return false;
}

}  // namespace

bool EmitHlslLet(HlslTextWriter& writer, const AstLet* declaration) {
  const SemanticVariable* variable = LocalVariable(writer, declaration);
  if (!variable) return false;
  const ShaderType* type = TypeManager::UnwrapReference(variable->type);
  if (IsInstanceOf<PointerType>(type)) {
    // HLSL has no pointers: each use of the let writes its address in its place.
    if (IsFixedAddress(writer, declaration->initializer())) return true;
    writer.AddError("HLSL writer: a pointer let whose address is indexed at run time has no HLSL form",
                    declaration->source());
    return false;
  }
  LineWriter line(writer.current_buffer);
  // HLSL cannot keep a structure or array holding a matrix as a const local.
  if (!IsStructOrArrayWithMatrix(writer, type)) line << "const ";
  // Unlike a `var`, a let is a plain value, so no address space or access is passed on.
  if (!EmitHlslTypeAndName(writer, line.stream(), type, AddressSpace::kUndefined, Access::kUndefined,
                           writer.WrittenName(declaration->name()->symbol()))) {
    return false;
  }
  line << " = ";
  if (!EmitHlslExpression(writer, line.stream(), declaration->initializer())) return false;
  line << ';';
  return true;
}

}  // namespace shc
