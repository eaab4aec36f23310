#ifndef SHADER_COMPILER_TRANSFORMS_STATEMENT_HOISTER_H_
#define SHADER_COMPILER_TRANSFORMS_STATEMENT_HOISTER_H_

#include <cstdint>
#include <memory>
#include <string_view>

#include "shader_compiler/ast/clone_context.h"
#include "shader_compiler/core/inline_vector.h"
#include "shader_compiler/core/small_function.h"
#include "shader_compiler/sem/node.h"

namespace shc {

// Makes a statement of the destination program when the copy reaches its place. It is the clone
// context's node builder, so that it goes into a statement list as it is.
using StatementBuilder = CloneContext::NodeBuilder;
using StatementBuilderList = InlineVector<StatementBuilder, 8>;

// The declaration HoistExpression makes.
enum class HoistKind : uint8_t {
  kVar = 0,
  kLet = 1,
  kConst = 2,
};

// Lets a transform run new statements just before any statement of a function body, or replace a
// statement, including where the syntax leaves no room: the condition of an `else if`, and the
// initializer, condition and continuing statement of a `for`, the condition of a `while`. Such a
// place gets a record, and the enclosing statement is rebuilt while it is copied:
//   - `else if (c) {..}` becomes `else { <hoisted>; if (c) {..} }`;
//   - `for (init; c; step) { body }` becomes
//       `{ <hoisted before init>; init; loop { <hoisted>; if !(c) { break; } { body }
//          continuing { <hoisted>; step } } }`;
//   - `while (c) { body }` becomes `loop { <hoisted>; if !(c) { break; } { body } }`.
// Everything is done through edits registered on the clone context; the hoister modifies no tree.
// It lives inside a pass's state: the rules and builders it registers refer to it until the copy is
// complete. Insertions are made before the copy runs.
class StatementHoister {
 public:
  explicit StatementHoister(CloneContext& context);
  ~StatementHoister();
  StatementHoister(const StatementHoister&) = delete;
  StatementHoister& operator=(const StatementHoister&) = delete;

  // Runs what `builder` makes (or `node`, of the destination program) just before `statement` of the
  // source, every time that statement runs; several insertions before one statement keep the order
  // they were made in. False, after an internal error, for a statement in a place that cannot take one.
  bool InsertBeforeStatement(const SemanticStatement* statement, StatementBuilder builder);
  bool InsertBeforeStatement(const SemanticStatement* statement, const AstStatement* node);
  // Moves the expression `node` (of semantic expression `expression`) into a new declaration of
  // `kind` placed before its statement, named after `base_name` (the default prefix when empty), and
  // makes `node` an identifier of it. A var or let carries the expression's type, a const none.
  bool HoistExpression(const SemanticValueExpression* expression, const AstExpression* node, HoistKind kind,
                       std::string_view base_name = {});
  // Copies `statement` as `node` (or as what `builder` makes), after preparing its place as an
  // insertion would, so that a `for` loop or `else if` it belongs to is rebuilt.
  bool ReplaceStatement(const SemanticStatement* statement, const AstStatement* node);
  bool ReplaceStatement(const SemanticStatement* statement, StatementBuilder builder);
  // Prepares the statement of `expression` as an insertion would, without inserting anything.
  bool PrepareForInsertion(const SemanticExpression* expression);
  // Runs the builders in order.
  StatementList BuildStatements(const StatementBuilderList& builders) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace shc

#endif  // SHADER_COMPILER_TRANSFORMS_STATEMENT_HOISTER_H_
