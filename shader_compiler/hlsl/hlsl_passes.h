#ifndef SHADER_COMPILER_HLSL_HLSL_PASSES_H_
#define SHADER_COMPILER_HLSL_HLSL_PASSES_H_

// The HLSL preparation passes after buffer access lowering: the struct array assignment localizer,
// the continue-in-switch rewrite and the return value wrapping of vertex outputs. Each copies the
// program only when it finds work, and when they run one after the other they share one copy
// (HlslStatementRewrites).

#include <cstdint>
#include <unordered_set>
#include <utility>

#include "shader_compiler/ast/node.h"
#include "shader_compiler/core/hash_map.h"
#include "shader_compiler/core/inline_vector.h"
#include "shader_compiler/sem/node.h"
#include "shader_compiler/transforms/transform.h"
#include "shader_compiler/transforms/transform_manager.h"

namespace shc {

// `s.a[i] = v` with `i` chosen at run time, `s` a function or private structure variable and `a`
// an array member: the array is copied to a local, the element assigned there and the array
// written back, inside a block that takes the assignment's place. Some HLSL compilers refuse to
// index such an array member as the target of an assignment.
class StructArrayAssignmentLocalizer final : public Castable<StructArrayAssignmentLocalizer, Transform> {
  SHC_CLASS_INFO(StructArrayAssignmentLocalizer, Transform);

 public:
  TransformResult Apply(const ShaderProgram& source, const TransformDataSet& inputs,
                        TransformDataSet& outputs) const override;
};

// Whether `expression` (an assignment target) holds an index accessor whose index is not a
// constant, whose object is a member accessor and whose object's type is an array. False in
// `walked` after an internal error for an expression the walk cannot visit.
bool HasDynamicArrayMemberIndex(const SemanticTable& semantics, const AstExpression* expression, bool& walked);

// The store type and address space of a reference or pointer type; {null, undefined} after an
// internal error for anything else.
std::pair<const ShaderType*, AddressSpace> StoreTypeAndAddressSpace(const ShaderType* type);

// A `continue` inside a switch inside a loop becomes: set the switch's flag and leave the switch;
// after the switch the flag continues the loop (or, for a switch inside another switch, sets the
// outer switch's flag and leaves that one too). Some HLSL compilers mishandle a continue in a
// switch.
class SwitchContinueLowering final : public Castable<SwitchContinueLowering, Transform> {
  SHC_CLASS_INFO(SwitchContinueLowering, Transform);

 public:
  TransformResult Apply(const ShaderProgram& source, const TransformDataSet& inputs,
                        TransformDataSet& outputs) const override;
};

// The nearest enclosing switch statement or loop body of `statement` (itself included); null
// outside both.
const SemanticCompoundStatement* NearestSwitchOrLoopBody(const SemanticStatement* statement);

// What the continue-in-switch rewrite keeps per switch: the body of the nearest enclosing loop
// and the continue statements whose nearest switch it is.
struct SwitchRecord {
  const SemanticLoopBodyBlock* loop_body = nullptr;
  InlineVector<const AstNode*, 4> nodes;
};

struct SwitchTables {
  HashMap<const AstSwitchStatement*, SwitchRecord, 4> records;
  // The switches with a record, in the order the records were made.
  std::vector<const AstSwitchStatement*> switches;
  // The flag made for each switch.
  HashMap<const AstNode*, Symbol, 4> node_names;
};

// The record of `statement`, made on first use (appending the switch to `tables.switches`); null
// after an internal error.
SwitchRecord* GetOrCreateSwitchRecord(const SemanticTable& semantics, SwitchTables& tables,
                                      const AstSwitchStatement* statement);
// Sets the symbol of `node`; true when it replaced an earlier one.
bool SetNodeSymbol(HashMap<const AstNode*, Symbol, 4>& names, const AstNode* node, Symbol symbol);

// The locations the fragment stage reads; a vertex entry point whose output has other locations
// returns a copy without them, made by a generated conversion through which every return passes.
class HlslInterstageLocations final : public Castable<HlslInterstageLocations, TransformData> {
  SHC_CLASS_INFO(HlslInterstageLocations, TransformData);

 public:
  explicit HlslInterstageLocations(std::unordered_set<uint32_t> locations) : locations(std::move(locations)) {}
  std::unordered_set<uint32_t> locations;
};

class ReturnValueWrapping final : public Castable<ReturnValueWrapping, Transform> {
  SHC_CLASS_INFO(ReturnValueWrapping, Transform);

 public:
  TransformResult Apply(const ShaderProgram& source, const TransformDataSet& inputs,
                        TransformDataSet& outputs) const override;
};

// The statement rewrites above as steps of one pass: every step scans the same source, and the
// steps that found work set their replacements in one copy, resolved once. They touch different
// statements (assignments, continues and returns) and none makes what another looks for, so one
// copy gives the program the passes give one after the other.
enum class HlslStatementStep : uint8_t { kStructArrayAssignments, kSwitchContinues, kReturnValues };

class HlslStatementRewrites final : public Castable<HlslStatementRewrites, Transform> {
  SHC_CLASS_INFO(HlslStatementRewrites, Transform);

 public:
  // Steps run in the order added; a step added twice runs once.
  void Add(HlslStatementStep step);
  TransformResult Apply(const ShaderProgram& source, const TransformDataSet& inputs,
                        TransformDataSet& outputs) const override;

 private:
  InlineVector<HlslStatementStep, 3> steps_;
};

// Adds `step` to the pipeline's last pass when that is a HlslStatementRewrites, else appends one.
void AppendHlslStatementStep(TransformManager& manager, HlslStatementStep step);

}  // namespace shc

#endif  // SHADER_COMPILER_HLSL_HLSL_PASSES_H_
