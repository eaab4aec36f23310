// The rules that depend on which entry point reaches a function: address spaces a stage may use,
// builtins limited to some stages, discard outside fragment shaders, and address spaces that allow
// one variable per entry point. A rule broken in a callee is followed by the call path from the
// function out to the entry point.

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "shader_compiler/core/internal_error.h"
#include "shader_compiler/overload/table.h"
#include "shader_compiler/validator/validator.h"

namespace shc {

namespace {

// Checks each entry point together with the functions in its called_functions list, since the same
// function may be fine for one stage and wrong for another. ValidateEntryPoints applies the stage
// rules, and ValidateEntryPointResources the limit of one variable per address space. Both stop at
// the first error. When the fault lies in a callee, AddCallPathNotes follows the error with the
// calls that lead there, so notes must be added after the error they belong to.
std::string Quoted(const SemanticFunction* function) {
  return "'" + SymbolName(function->declaration->name()->symbol()) + "'";
}
std::string SpaceText(AddressSpace space) { return "'" + std::string(AddressSpaceName(space)) + "'"; }

// The stages that may call a builtin, as PipelineStage bits.
uint32_t BuiltinStages(const SemanticBuiltinFn* builtin) {
  // A builtin without overload information is not limited, so all bits are set and every stage
  // passes.
  if (!builtin->overload) return ~0u;
  uint32_t stages = 0;
  // The flags are independent, so a builtin may collect several bits. One with none of the three
  // flags gets 0 and is refused in every stage.
  if (builtin->overload->Is(kOverloadVertex)) stages |= 1u << static_cast<uint32_t>(PipelineStage::kVertex);
  if (builtin->overload->Is(kOverloadFragment)) stages |= 1u << static_cast<uint32_t>(PipelineStage::kFragment);
  if (builtin->overload->Is(kOverloadCompute)) stages |= 1u << static_cast<uint32_t>(PipelineStage::kCompute);
  return stages;
}

const char* const kStageClosing = " pipeline stage";

}  // namespace

// The entry point is checked as a function of its own before its callees. A function shared by two
// entry points is checked once for each, because the answer depends on the stage.
bool Validator::ValidateEntryPoints(std::span<const SemanticFunction* const> entry_points) const {
  for (const SemanticFunction* entry_point : entry_points) {
    if (!ValidatePipelineStageUse(entry_point, entry_point)) return false;
    for (const SemanticFunction* function : entry_point->called_functions) {
      if (!ValidatePipelineStageUse(function, entry_point)) return false;
    }
  }
  return true;
}

bool Validator::ValidateEntryPointResources(std::span<const SemanticFunction* const> entry_points) const {
  for (const SemanticFunction* entry_point : entry_points) {
    for (const AddressSpace space : {AddressSpace::kPushConstant, AddressSpace::kPixelLocal}) {
      // The context must be new for each pair of entry point and address space, yet shared by all
      // functions of that entry point. Kept longer, it would take variables of two separate entry
      // points for a conflict; made anew for each function, it would miss two callees that use
      // different variables.
      SingleVariableContext context{space};
      if (!CheckSingleVariablePerAddressSpace(context, entry_point, entry_point)) return false;
      for (const SemanticFunction* function : entry_point->called_functions) {
        if (!CheckSingleVariablePerAddressSpace(context, function, entry_point)) return false;
      }
    }
  }
  return true;
}

bool Validator::ValidatePipelineStageUse(const SemanticFunction* function, const SemanticFunction* entry_point) const {
  const std::optional<PipelineStage> entry_stage = entry_point->declaration->Stage();
  // The stage always comes from the entry point, since the function under test may be an ordinary
  // one without a stage. An entry point without a stage is an internal error.
  if (!entry_stage) {
    SHC_ICE() << "function " << Quoted(entry_point) << " is not an entry point";
    return false;
  }
  const PipelineStage stage = *entry_stage;
  const std::string stage_name(PipelineStageName(stage));

  // Only direct references are examined. Globals used by callees are found when the callee itself
  // is checked, which lets the error and the call path name the function that really holds the
  // reference.
  for (const SemanticGlobalVariable* global : function->directly_referenced_globals) {
    const AddressSpace space = global->address_space;
    if ((space == AddressSpace::kWorkgroup && stage != PipelineStage::kCompute) ||
        (space == AddressSpace::kPixelLocal && stage != PipelineStage::kFragment)) {
      ReportAddressSpaceStageError(function, entry_point, stage, global);
      return false;
    }
  }

  for (const SemanticBuiltinFn* builtin : function->called_builtins) {
    // Tests the bit of the current stage in the mask. A builtin limited to fragment shaders has
    // only the kFragment bit, so the result is 0 for a compute entry point and the error follows.
    if (BuiltinStages(builtin) & (1u << static_cast<uint32_t>(stage))) continue;
    // The first call to this builtin gives the position of the error. The function's own
    // declaration serves if no call is found.
    Source source = function->declaration->source();
    for (const SemanticCall* call : function->builtin_calls) {
      if (call->target == builtin) {
        source = call->declaration->source();
        break;
      }
    }
    AddError("built-in cannot be used by " + stage_name + kStageClosing, source);
    AddCallPathNotes(function, entry_point);
    return false;
  }

  // The function keeps a discard statement for the report; a null pointer means it has none.
  if (stage != PipelineStage::kFragment && function->discard) {
    AddError("discard statement cannot be used in " + stage_name + kStageClosing,
             function->discard->declaration->source());
    AddCallPathNotes(function, entry_point);
    return false;
  }
  return true;
}

void Validator::ReportAddressSpaceStageError(const SemanticFunction* function, const SemanticFunction* entry_point,
                                             PipelineStage stage, const SemanticGlobalVariable* variable) const {
  Source source{};
  // A variable may be used in many functions, so the search is for the first use inside the one
  // being checked. Users without a statement, which lie outside any function body, are passed
  // over. If none matches, the error carries an empty source and the note below still shows the
  // declaration.
  for (const SemanticVariableUser* user : variable->users) {
    if (user->statement && user->statement->function == function) {
      source = user->declaration->source();
      break;
    }
  }
  AddError("var with " + SpaceText(variable->address_space) + " address space cannot be used by " +
               std::string(PipelineStageName(stage)) + kStageClosing,
           source);
  AddNote("variable is declared here", variable->declaration->source());
  AddCallPathNotes(function, entry_point);
}

void Validator::AddCalledByNote(const SemanticFunction* function) const {
  AddNote("called by function " + Quoted(function), function->declaration->source());
}

// The notes from `target` out to `from` (exclusive), through the first function `from` calls that
// is or reaches `target`, and so on down. False when no callee does.
bool Validator::AddCallPathTo(const SemanticFunction* from, const SemanticFunction* target) const {
  // Which functions under `from` reach `target`, each worked out once after its callees.
  std::unordered_map<const SemanticFunction*, bool> reaches{{target, true}};
  std::vector<std::pair<const SemanticFunction*, size_t>> stack{{from, 0}};
  while (!stack.empty()) {
    auto& [function, next] = stack.back();
    if (next < function->uses.size()) {
      const SemanticFunction* callee = function->uses[next++].callee;
      // Emplacing before the visit keeps a function from being pushed twice when several callers
      // share it. The binding to next is used up before emplace_back, which may move the stack's
      // storage and leave both bindings dangling; nothing may read them after this point.
      if (callee && reaches.emplace(callee, false).second) stack.emplace_back(callee, 0);
      continue;
    }
    bool reached = false;
    // All callees are finished by the time a function has no uses left to visit, so their entries
    // are final. Uses without a callee are skipped.
    for (const SemanticFunction::Use& use : function->uses) reached = reached || (use.callee && reaches[use.callee]);
    reaches[function] = reached;
    stack.pop_back();
  }
  std::vector<const SemanticFunction*> path;
  for (const SemanticFunction* at = from; at != target;) {
    const SemanticFunction* step = nullptr;
    for (const SemanticFunction::Use& use : at->uses) {
      // Takes the first callee that leads to the target, in order of use. Where several paths
      // exist, just this one is reported, and it need not be the shortest.
      if (use.callee && reaches[use.callee]) {
        step = use.callee;
        break;
      }
    }
    if (!step) {
      SHC_ICE() << "no call path from " << Quoted(at) << " to " << Quoted(target);
      return false;
    }
    path.push_back(step);
    at = step;
  }
  // The path was collected from the entry point inward; going backwards lists the innermost
  // function first, as a reader follows it out from the error.
  for (size_t i = path.size(); i-- > 0;) AddCalledByNote(path[i]);
  return true;
}

void Validator::AddCallPathNotes(const SemanticFunction* function, const SemanticFunction* entry_point) const {
  // A fault in the entry point itself has no call path, so the error stands without notes.
  if (function == entry_point) return;
  AddCallPathTo(entry_point, function);
  AddNote("called by entry point " + Quoted(entry_point), entry_point->declaration->source());
}

// Remembers the first variable found in the address space, with the function that uses it, and
// reports when a different one turns up in this or a later function. Using the same variable
// again, even from another function, is no conflict.
bool Validator::CheckSingleVariablePerAddressSpace(SingleVariableContext& context, const SemanticFunction* function,
                                                   const SemanticFunction* entry_point) const {
  for (const SemanticGlobalVariable* global : function->directly_referenced_globals) {
    if (global->address_space != context.space || global == context.first) continue;
    if (!context.first) {
      context.first = global;
      context.first_function = function;
      continue;
    }
    const std::string space = SpaceText(context.space);
    AddError("entry point " + Quoted(entry_point) + " uses two different " + space + " variables",
             entry_point->declaration->source());
    AddNote("second " + space + " variable declaration is here", global->declaration->source());
    // Both variables may lie in different callees, so each declaration note is followed by its own
    // call path. This is why the context keeps first_function as well as the variable.
    AddCallPathNotes(function, entry_point);
    AddNote("first " + space + " variable declaration is here", context.first->declaration->source());
    AddCallPathNotes(context.first_function, entry_point);
    return false;
  }
  return true;
}

}  // namespace shc
