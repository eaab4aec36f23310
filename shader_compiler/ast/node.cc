/*
 * Holds the checked construction of if statements, which verifies the parts a node is given and
 * reports an internal error for each broken rule.
 */
#include "shader_compiler/ast/node.h"

#include "shader_compiler/core/internal_error.h"

namespace shc {
namespace {

// Both pointers must be non-null. Nodes live in their program's arena, so a pointer into another
// program could outlive its target.
void CheckSameProgram(const AstNode* node, const AstNode* part) {
  if (part->program_id() != node->program_id()) {
    SHC_ICE() << "a " << part->ClassName() << " of program " << part->program_id() << " in a "
              << node->ClassName() << " of program " << node->program_id();
  }
}

}  // namespace

AstIfStatement::AstIfStatement(NodeIdentity identity, const PackedSource& source, const AstExpression* condition,
                               const AstBlockStatement* body, const AstStatement* else_statement,
                               NodeListOf<AttributeList> attributes)
    : Castable(identity, source), condition_(condition), body_(body), else_(else_statement),
      attributes_(std::move(attributes)) {
  // Reporting does not end the constructor, so the else branch is what keeps a null condition from
  // being dereferenced.
  if (condition_ == nullptr) {
    SHC_ICE() << "if without a condition";
  } else {
    CheckSameProgram(this, condition_);
  }
  if (body_ == nullptr) {
    SHC_ICE() << "if without a body";
  } else {
    CheckSameProgram(this, body_);
  }
  // Null is legal here and means the if has no else branch.
  if (else_ != nullptr) {
    CheckSameProgram(this, else_);
    if (!IsInstanceOfAny<AstIfStatement, AstBlockStatement>(else_))
      SHC_ICE() << "the else branch of an if must be an if statement or a block statement";
  }
  for (const AstAttribute* attribute : attributes_) {
    if (attribute == nullptr) {
      SHC_ICE() << "null if attribute";
    } else {
      CheckSameProgram(this, attribute);
    }
  }
}

}  // namespace shc
