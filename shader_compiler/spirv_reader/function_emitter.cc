/*
 * Checks one SPIR-V function's control flow and turns its blocks into a linear order and a tree of
 * nested constructs. Analyze drives the passes in a fixed sequence, and they communicate through
 * block records keyed by block id. Merge and continue links are recorded first, the block order
 * gives positions, and the constructs are position ranges built from both. Bad input is reported
 * through Fail(), whose flag a pass tests before starting, while SHC_ICE marks a broken assumption
 * between passes.
 */
#include "shader_compiler/spirv_reader/function_emitter.h"

#include <unordered_set>
#include <utility>

#include "shader_compiler/core/internal_error.h"

namespace shc {

// The switch has no default, so a compiler that warns about unhandled enumerators can point out a
// newly added kind. A value outside the listed ones falls out of the switch and yields "?".
const char* ControlConstructKindName(ControlConstructKind kind) {
  switch (kind) {
    case ControlConstructKind::kFunctionScope: return "FunctionScope";
    case ControlConstructKind::kIfRegion: return "IfRegion";
    case ControlConstructKind::kSwitchRegion: return "SwitchRegion";
    case ControlConstructKind::kLoopRegion: return "LoopRegion";
    case ControlConstructKind::kContinueRegion: return "ContinueRegion";
  }
  return "?";
}

const char* EdgeClassName(EdgeClass edge_class) {
  switch (edge_class) {
    case EdgeClass::kBackEdge: return "BackEdge";
    case EdgeClass::kSwitchExit: return "SwitchExit";
    case EdgeClass::kLoopExit: return "LoopExit";
    case EdgeClass::kContinueEdge: return "ContinueEdge";
    case EdgeClass::kIfExit: return "IfExit";
    case EdgeClass::kNextCase: return "NextCase";
    case EdgeClass::kForwardEdge: return "ForwardEdge";
  }
  return "?";
}

namespace {

// Opcodes accepted as the end of a block; any other last instruction makes CheckBlockTerminators
// reject the function. Of these, the two branches and OpSwitch have successors, and the rest leave
// SuccessorLabels with an empty list.
bool IsTerminator(uint32_t opcode) {
  switch (opcode) {
    case spv::OpBranch:
    case spv::OpBranchConditional:
    case spv::OpSwitch:
    case spv::OpKill:
    case spv::OpReturn:
    case spv::OpReturnValue:
    case spv::OpUnreachable:
    case spv::OpTerminateInvocation:
      return true;
    default:
      return false;
  }
}

}  // namespace

SpirvFunctionEmitter::SpirvFunctionEmitter(SpirvReaderParser& parser, const spv::Function& function,
                                           const EntryPointRecord* entry_point)
    : parser_(parser), function_(function), entry_point_(entry_point) {}

SpirvFunctionEmitter::~SpirvFunctionEmitter() = default;

// Rebuilds the block data from scratch. The pass order matters: RecordMergeTargets dereferences
// terminators that CheckBlockTerminators has proved present, ComputeBlockOrder compares positions
// along the merge links, LabelConstructs needs those positions, and RecordSwitchCaseHeads needs
// the constructs. Moving a pass earlier would have it read fields that are not yet filled in.
bool SpirvFunctionEmitter::Analyze() {
  if (!success()) return false;
  block_records_.clear();
  block_order_.clear();
  constructs_.clear();
  for (const auto& block : function_.blocks()) {
    auto record = std::make_unique<SpirvBlockRecord>();
    // The record borrows the block, so the function's blocks must outlive the records.
    record->basic_block = block.get();
    record->id = block->id();
    block_records_[block->id()] = std::move(record);
  }
  if (!CheckBlockTerminators()) return false;
  if (!RecordMergeTargets()) return false;
  if (!ComputeBlockOrder()) return false;
  if (!LabelConstructs()) return false;
  if (!RecordSwitchCaseHeads()) return false;
  if (!ClassifyEdges()) return false;
  if (!RecordIfSelectionHeads()) return false;
  RecordSpecialBuiltins();
  if (!RecordValueDefinitions()) return false;
  PlanValueScopes();
  // RecordSpecialBuiltins and PlanValueScopes are called without testing a result, so the flag is
  // read once more here rather than returning true.
  return success();
}

// Returns null for an id that has no block in this function, which callers use to validate labels.
// The record is held by its own heap allocation, so the pointer stays valid until block_records_
// is cleared by the next Analyze.
SpirvBlockRecord* SpirvFunctionEmitter::BlockRecord(uint32_t id) {
  const auto found = block_records_.find(id);
  return found == block_records_.end() ? nullptr : found->second.get();
}

const SpirvBlockRecord* SpirvFunctionEmitter::GetBlockRecord(uint32_t id) const {
  const auto found = block_records_.find(id);
  return found == block_records_.end() ? nullptr : found->second.get();
}

ValueDefRecord* SpirvFunctionEmitter::ValueRecord(uint32_t id) {
  const auto found = value_records_.find(id);
  return found == value_records_.end() ? nullptr : found->second.get();
}

const ValueDefRecord* SpirvFunctionEmitter::GetValueRecord(uint32_t id) const {
  const auto found = value_records_.find(id);
  return found == value_records_.end() ? nullptr : found->second.get();
}

// Lists branch targets in operand order and keeps duplicates: a switch with default 5 and cases 1
// and 2 both going to 6 gives 5, 6, 6. A conditional branch gives the true label, then the false
// one, an order StructuredOrder depends on. A missing terminator or one without targets gives an
// empty list.
std::vector<uint32_t> SpirvFunctionEmitter::SuccessorLabels(const spv::Block& block) {
  std::vector<uint32_t> labels;
  const spv::Instruction* terminator = block.terminator();
  if (!terminator) return labels;
  switch (terminator->opcode()) {
    case spv::OpBranch:
      if (terminator->NumInOperands() >= 1) labels.push_back(terminator->GetSingleWordInOperand(0));
      break;
    case spv::OpBranchConditional:
      // Operand 0 is the condition. Two optional branch weights may follow the labels, so the
      // count is tested as at least three, not exactly three.
      if (terminator->NumInOperands() >= 3) {
        labels.push_back(terminator->GetSingleWordInOperand(1));
        labels.push_back(terminator->GetSingleWordInOperand(2));
      }
      break;
    case spv::OpSwitch:
      // Selector, default, then (literal, label) pairs; a literal may span two words.
      for (size_t i = 1; i < terminator->NumInOperands(); ++i) {
        // Literals are skipped by their operand class. The loop starts at 1 because the selector
        // at 0 is an id as well and would otherwise be taken for a label.
        if (terminator->GetInOperand(i).operand_class == spv::OperandClass::kId) {
          labels.push_back(terminator->GetSingleWordInOperand(i));
        }
      }
      break;
    default:
      break;
  }
  return labels;
}

// SPIR-V places a merge instruction directly before the terminator, so one position is enough to
// look at. The size test also keeps the unsigned subtraction below from wrapping around for a
// block with fewer than two instructions.
const spv::Instruction* SpirvFunctionEmitter::MergeInstruction(const spv::Block& block) {
  const auto& instructions = block.instructions();
  if (instructions.size() < 2) return nullptr;
  const spv::Instruction* candidate = instructions[instructions.size() - 2].get();
  const uint32_t opcode = candidate->opcode();
  return opcode == spv::OpSelectionMerge || opcode == spv::OpLoopMerge ? candidate : nullptr;
}

// Works in two sweeps: the first stops at the first block without a valid terminator, and the
// second checks branch targets once the terminators are known to be there. It also sets entry_id_,
// which RecordMergeTargets uses to refuse a loop header at the entry.
bool SpirvFunctionEmitter::CheckBlockTerminators() {
  if (!success()) return false;
  if (function_.blocks().empty()) return Fail() << "function %" << function_.result_id() << " has no blocks";
  entry_id_ = function_.blocks().front()->id();
  for (const auto& block : function_.blocks()) {
    const spv::Instruction* terminator = block->terminator();
    if (!terminator || !IsTerminator(terminator->opcode())) {
      return Fail() << "Block " << block->id() << " has no terminator";
    }
  }
  // A bad target ends the scan of that block but not the sweep, so several blocks can be reported
  // in one run, with one message per block. The failure reaches the caller through success() at
  // the end.
  for (const auto& block : function_.blocks()) {
    for (const uint32_t successor : SuccessorLabels(*block)) {
      if (successor == entry_id_) {
        Fail() << "Block " << block->id() << " branches to the function's entry block " << entry_id_;
        break;
      }
      if (!BlockRecord(successor)) {
        Fail() << "Block " << block->id() << " in function " << function_.result_id() << " branches to " << successor
               << ", which is not a block of the function";
        break;
      }
    }
  }
  return success();
}

// Stores the links in both directions, with 0 meaning none. For header 2 with OpLoopMerge 5 4,
// record 2 gets merge 5 and continue target 4, while records 5 and 4 each point back to 2. Later
// passes dereference the linked records without a null test because unknown labels are refused
// here.
bool SpirvFunctionEmitter::RecordMergeTargets() {
  if (!success()) return false;
  for (const auto& block : function_.blocks()) {
    const uint32_t header = block->id();
    SpirvBlockRecord* header_record = BlockRecord(header);
    if (!header_record) {
      return Fail() << "no record for block " << header << " of the function, whose blocks were all recorded";
    }
    if (const spv::Instruction* merge_instruction = MergeInstruction(*block)) {
      const bool is_loop = merge_instruction->opcode() == spv::OpLoopMerge;
      const uint32_t terminator = block->terminator()->opcode();
      if (is_loop && terminator != spv::OpBranch && terminator != spv::OpBranchConditional) {
        return Fail() << "Loop header " << header
                      << " does not end in OpBranch or OpBranchConditional after its OpLoopMerge";
      }
      if (!is_loop && terminator != spv::OpBranchConditional && terminator != spv::OpSwitch) {
        return Fail() << "Selection header " << header
                      << " does not end in OpBranchConditional or OpSwitch after its OpSelectionMerge";
      }
      const uint32_t merge = merge_instruction->GetSingleWordInOperand(0);
      SpirvBlockRecord* merge_record = BlockRecord(merge);
      if (!merge_record) {
        return Fail() << "Structured header block " << header << " names a merge that is no block: " << merge;
      }
      if (merge == header) {
        return Fail() << "Structured header block " << header << " names itself as its merge block";
      }
      // The back link holds a single header id, so a second header naming the same merge block
      // would overwrite the first.
      if (merge_record->header_for_merge != 0) {
        return Fail() << "Block " << merge << " is named as the merge block of two structured headers: "
                      << merge_record->header_for_merge << ", " << header;
      }
      merge_record->header_for_merge = header;
      header_record->merge_for_header = merge;
      if (is_loop) {
        if (header == entry_id_) return Fail() << "The function's entry " << header << " cannot be a loop header";
        const uint32_t target = merge_instruction->GetSingleWordInOperand(1);
        SpirvBlockRecord* target_record = BlockRecord(target);
        if (!target_record) {
          return Fail() << "Loop header " << header << " names a continue target that is no block: " << target;
        }
        // ComputeBlockOrder requires the continue target to come strictly before the merge block,
        // which one block in both roles could not satisfy.
        if (target == merge) {
          return Fail() << "Loop header " << header << " names block " << target
                        << " as both its continue target and its merge block";
        }
        if (target_record->header_for_continue != 0) {
          return Fail() << "Block " << target << " is named as the continue target of two loop headers: "
                        << target_record->header_for_continue << ", " << header;
        }
        target_record->header_for_continue = header;
        header_record->continue_for_header = target;
      }
    }
    // A block may branch to itself only as a single-block loop that is its own continue target.
    bool branches_to_self = false;
    for (const uint32_t successor : SuccessorLabels(*block)) branches_to_self |= successor == header;
    // Set for blocks without a merge instruction too; their continue target is 0, which equals no
    // block id, so the result is false. Block 7 with OpLoopMerge 9 7 gives true.
    header_record->continue_is_entire_loop = header_record->continue_for_header == header;
    if (branches_to_self && !header_record->continue_is_entire_loop) {
      return Fail() << "Block " << header << " branches to itself but is not its own continue target";
    }
  }
  return success();
}

// Produces a reverse post-order in which a header's merge block and continue target are visited
// before its branch targets, and so end up after them. For header 1 with merge 4, true target 2
// and false target 3, the blocks finish as 4, 3, 2, 1 and the result is 1, 2, 3, 4. An explicit
// stack replaces recursion, so deep nesting does not use up the call stack. Blocks reached by
// neither a branch nor a merge instruction are left out.
std::vector<uint32_t> SpirvFunctionEmitter::StructuredOrder(const spv::Function& function) {
  std::unordered_map<uint32_t, const spv::Block*> blocks;
  for (const auto& block : function.blocks()) blocks.emplace(block->id(), block.get());

  // One frame per block on the current path: the blocks it visits, in visiting order.
  struct Frame {
    uint32_t id;
    InlineVector<uint32_t, 32> children;
    size_t next = 0;
  };
  std::vector<uint32_t> visit_order;
  std::unordered_set<uint32_t> visited;
  std::vector<Frame> stack;
  const auto enter = [&](uint32_t id) {
    // Id 0 stands for an absent merge or continue target. Marking a block on entry, not on
    // finishing, is what makes a loop's back edge stop here instead of cycling.
    if (id == 0 || !visited.insert(id).second) return;
    const auto found = blocks.find(id);
    Frame& frame = stack.emplace_back();
    frame.id = id;
    if (found == blocks.end()) return;  // an unknown label: checked before the order is asked for
    const spv::Block& block = *found->second;
    const spv::Instruction* merge = MergeInstruction(block);
    // The merge block goes in first and the continue target second: whichever finishes earlier
    // lands later in the reversed result, which gives body, continue, merge.
    frame.children.Push(merge ? merge->GetSingleWordInOperand(0) : 0);
    frame.children.Push(merge && merge->opcode() == spv::OpLoopMerge ? merge->GetSingleWordInOperand(1) : 0);
    const spv::Instruction* terminator = block.terminator();
    const uint32_t opcode = terminator ? terminator->opcode() : 0;
    if (opcode == spv::OpBranchConditional) {
      // The false target finishes first, so the true target comes first in the reversed order.
      const std::vector<uint32_t> labels = SuccessorLabels(block);
      if (labels.size() == 2) {
        frame.children.Push(labels[1]);
        frame.children.Push(labels[0]);
      }
    } else if (opcode == spv::OpBranch || opcode == spv::OpSwitch) {
      // Independent switch targets come out reversed: default 5 with cases 6 and 7 is ordered 7,
      // 6, 5. If 6 falls through to 7, then 7 finishes during the visit of 6, and the order
      // becomes 6, 7, 5.
      for (const uint32_t label : SuccessorLabels(block)) frame.children.Push(label);
    }
  };

  if (function.blocks().empty()) return {};
  enter(function.blocks().front()->id());
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next < frame.children.size()) {
      enter(frame.children[frame.next++]);  // may grow the stack: `frame` is not used after this
      continue;
    }
    // Reached once the block's children have been tried, so its descendants entered from here are
    // already in the list. That makes this a post-order.
    visit_order.push_back(frame.id);
    stack.pop_back();
  }
  return std::vector<uint32_t>(visit_order.rbegin(), visit_order.rend());
}

// Gives each ordered block its position, then checks that headers, continue targets and merge
// blocks are in sequence. LabelConstructs turns these positions into ranges, which would be empty
// or reversed if the sequence were wrong.
bool SpirvFunctionEmitter::ComputeBlockOrder() {
  if (!success()) return false;
  block_order_ = StructuredOrder(function_);
  for (uint32_t pos = 0; pos < block_order_.size(); ++pos) {
    SpirvBlockRecord* record = BlockRecord(block_order_[pos]);
    if (!record) {
      SHC_ICE() << "block " << block_order_[pos] << " of the block order has no record";
      return false;
    }
    record->pos = pos;
  }
  // Headers come before their continue targets, and those before the merge blocks.
  for (const uint32_t id : block_order_) {
    const SpirvBlockRecord* header = BlockRecord(id);
    if (header->merge_for_header == 0) continue;
    const SpirvBlockRecord* merge = BlockRecord(header->merge_for_header);
    // A merge block that is already on the visiting path when its header is entered finishes after
    // that header, and so lands before it in the order. This is where such a function is refused.
    if (merge->pos == kNoPosition || merge->pos <= header->pos) {
      return Fail() << "Merge block " << merge->id << " does not follow its header " << id << " in structured order";
    }
    // A single-block loop is its own continue target, so both positions are equal and the strict
    // comparison below would wrongly refuse it.
    if (header->continue_for_header != 0 && header->continue_for_header != id) {
      const SpirvBlockRecord* target = BlockRecord(header->continue_for_header);
      if (target->pos == kNoPosition || target->pos <= header->pos || target->pos >= merge->pos) {
        return Fail() << "Continue target " << target->id << " does not lie between its loop header " << id
                      << " and the merge block " << merge->id << " in structured order";
      }
    }
  }
  return success();
}

// Creates a construct, hands ownership to constructs_ and pushes a plain pointer on the stack. The
// parent is passed in rather than taken from the stack top, because a loop and its continue
// construct are siblings although one is pushed above the other.
ControlConstructRecord* SpirvFunctionEmitter::MakeConstruct(std::vector<ControlConstructRecord*>& stack,
                                                            int32_t depth, ControlConstructKind kind,
                                                            uint32_t begin_id, uint32_t end_id,
                                                            const ControlConstructRecord* parent) {
  auto record = std::make_unique<ControlConstructRecord>();
  record->parent = parent;
  record->depth = depth;
  record->kind = kind;
  record->begin_id = begin_id;
  record->end_id = end_id;
  const SpirvBlockRecord* begin = BlockRecord(begin_id);
  record->begin_pos = begin ? begin->pos : 0;
  const uint32_t count = static_cast<uint32_t>(block_order_.size());
  const SpirvBlockRecord* end = end_id ? BlockRecord(end_id) : nullptr;
  // The range stops before the end block, and an end id of 0 means it runs to the end of the
  // function. With header 2 at position 1, continue target 4 at 3 and merge 5 at 4, the loop
  // covers 1 to 2 and the continue construct covers 3.
  record->end_pos = end_id == 0 ? count : (end ? end->pos : count);
  record->scope_end_pos = record->end_pos;
  // A loop's scope reaches past its body, over the continue construct, up to the merge block. In
  // the example of positions 1, 3 and 4, end_pos is 3 but scope_end_pos is 4, so GetEnclosingScope
  // can pick the loop for a span running from the body into the continue part.
  if (kind == ControlConstructKind::kLoopRegion && begin) {
    const SpirvBlockRecord* merge = BlockRecord(begin->merge_for_header);
    if (merge) record->scope_end_pos = merge->pos;
  }
  const auto self_if = [&](bool is_kind, const ControlConstructRecord* inherited) {
    return is_kind ? record.get() : inherited;
  };
  // A construct counts as its own nearest one of a kind; otherwise the parent's answer is copied,
  // so no walk up the tree is needed later. Since a continue construct's parent is the construct
  // around the loop header, its enclosing_loop is an outer loop or null, not the loop it
  // continues.
  record->enclosing_loop =
      self_if(kind == ControlConstructKind::kLoopRegion, parent ? parent->enclosing_loop : nullptr);
  record->enclosing_continue =
      self_if(kind == ControlConstructKind::kContinueRegion, parent ? parent->enclosing_continue : nullptr);
  record->enclosing_loop_continue_or_switch =
      self_if(kind == ControlConstructKind::kLoopRegion || kind == ControlConstructKind::kContinueRegion ||
                  kind == ControlConstructKind::kSwitchRegion,
              parent ? parent->enclosing_loop_continue_or_switch : nullptr);
  ControlConstructRecord* made = record.get();
  constructs_.push_back(std::move(record));
  stack.push_back(made);
  return made;
}

// Walks the block order with a stack of open constructs: those ending at the current block are
// closed first, then those it begins are opened. Closing first lets one block be the merge of one
// construct and the header of the next, with the new one attached to the right parent.
bool SpirvFunctionEmitter::LabelConstructs() {
  if (!success()) return false;
  if (block_order_.empty()) {
    SHC_ICE() << "constructs asked for before the block order";
    return false;
  }
  constructs_.clear();
  std::vector<ControlConstructRecord*> stack;
  // The end id 0 matches no block, as the walk refuses id 0 before comparing, so this construct
  // stays at the bottom of the stack.
  MakeConstruct(stack, 0, ControlConstructKind::kFunctionScope, block_order_.front(), 0, nullptr);
  for (const uint32_t id : block_order_) {
    SpirvBlockRecord* record = id ? BlockRecord(id) : nullptr;
    if (!record) {
      SHC_ICE() << "block " << id << " of the block order has no record";
      return false;
    }
    if (stack.empty()) return Fail() << "There are more merge blocks than structured headers, at block " << id;
    // One block can close several constructs: a loop and the if construct opened at its header
    // both end at the continue target.
    while (id == stack.back()->end_id) {
      stack.pop_back();
      if (stack.empty()) return Fail() << "There are more merge blocks than structured headers, at block " << id;
    }
    const ControlConstructRecord* top = stack.back();
    const ControlConstructRecord* construct = top;
    if (record->merge_for_header != 0) {
      const int32_t depth = top->depth + 1;
      const uint32_t merge = record->merge_for_header;
      if (const uint32_t target = record->continue_for_header) {
        // The continue construct goes on the stack first and waits beneath the loop. With header
        // 2, continue target 4 and merge 5, block 4 closes the loop and exposes the continue
        // construct, which block 5 closes. A single-block loop gets the continue construct alone.
        construct = MakeConstruct(stack, depth, ControlConstructKind::kContinueRegion, target, merge, top);
        if (target != id) {
          // The loop construct sits above its continue construct on the stack, but belongs to the
          // construct around the header.
          construct = MakeConstruct(stack, depth, ControlConstructKind::kLoopRegion, id, target, top);
          const std::vector<uint32_t> labels = SuccessorLabels(*record->basic_block);
          if (labels.size() == 2 && labels[0] != labels[1]) {
            const SpirvBlockRecord* first = BlockRecord(labels[0]);
            const SpirvBlockRecord* second = BlockRecord(labels[1]);
            // The header also begins an if construct when its two distinct targets both lie in the
            // loop body. With the body at positions 1 to 3 and the continue target at 4, targets
            // at 2 and 3 qualify, while a branch to the continue target or the merge block leaves
            // the body and makes no if.
            if (first && second && construct->ContainsPos(first->pos) && construct->ContainsPos(second->pos)) {
              construct = MakeConstruct(stack, depth + 1, ControlConstructKind::kIfRegion, id, target, construct);
            }
          }
        }
      } else {
        // RecordMergeTargets allows a selection header to end in just these two ways, so anything
        // but a conditional branch is a switch.
        const bool is_if = record->basic_block->terminator()->opcode() == spv::OpBranchConditional;
        construct = MakeConstruct(stack, depth, is_if ? ControlConstructKind::kIfRegion
                                                      : ControlConstructKind::kSwitchRegion,
                                  id, merge, top);
      }
    }
    if (!construct) {
      SHC_ICE() << "block without a construct";
      return false;
    }
    // A header belongs to the innermost construct it begins, not to the one around it.
    record->construct = construct;
  }
  // Crossing constructs are caught here. Take header 1 with merge 4, header 2 with merge 5 and the
  // order 1, 2, 4, 5: at block 4 the inner construct is on top and does not match, and at block 5
  // just the inner one closes. The outer one is left over, so the stack holds two entries.
  if (stack.size() != 1) {
    return Fail() << "The structured constructs do not nest: the function ends while constructs are still open "
                     "beyond the function's own; "
                  << (stack.size() - 1) << " constructs remain open";
  }
  if (stack.back()->kind != ControlConstructKind::kFunctionScope || stack.back()->depth != 0) {
    return Fail() << "The outermost construct left open is not the function's own";
  }
  return success();
}

// Marks the blocks where a switch's default and cases begin. The two marks are separate fields, so
// one block can be both the default and a case of the same switch. An OpSwitch without a merge
// instruction begins no construct and is passed over.
bool SpirvFunctionEmitter::RecordSwitchCaseHeads() {
  if (!success()) return false;
  for (const uint32_t id : block_order_) {
    const SpirvBlockRecord* header = BlockRecord(id);
    const spv::Instruction* terminator = header->basic_block->terminator();
    if (terminator->opcode() != spv::OpSwitch || header->merge_for_header == 0) continue;
    const ControlConstructRecord* construct = header->construct;
    if (!construct || construct->kind != ControlConstructKind::kSwitchRegion || construct->begin_id != id) {
      SHC_ICE() << "switch header " << id << " does not begin a switch construct";
      return false;
    }
    const uint32_t default_id = terminator->GetSingleWordInOperand(1);
    SpirvBlockRecord* default_record = BlockRecord(default_id);
    // A default that is the merge block is no case of the switch.
    if (default_record && default_id != header->merge_for_header) {
      if (default_record->default_head_for && default_record->default_head_for != construct) {
        return Fail() << "Block " << default_id << " is the default target of two switches";
      }
      default_record->default_head_for = construct;
    }
    // A literal is one operand even when it takes two words, so literal and label pairs are always
    // two operands apart.
    for (size_t i = 2; i + 1 < terminator->NumInOperands(); i += 2) {
      const std::span<const uint32_t> literal = terminator->OperandWords(terminator->FirstInOperand() + i);
      uint64_t value = literal.empty() ? 0 : literal[0];
      // Wide literals store the low word first: words 5 and 1 make 4294967301. A one-word literal
      // is not sign-extended, so a 32-bit -1 is kept as 4294967295.
      if (literal.size() > 1) value |= static_cast<uint64_t>(literal[1]) << 32;
      const uint32_t target = terminator->GetSingleWordInOperand(i + 1);
      SpirvBlockRecord* target_record = BlockRecord(target);
      if (!target_record) continue;
      if (target == header->merge_for_header) continue;
      // Several literals of one switch may share a target, and their values then collect in one
      // list: 1 and 2 both going to block 6 leave 1, 2 there. Sharing a target with another switch
      // is refused, as the record can name just one.
      if (target_record->case_head_for && target_record->case_head_for != construct) {
        return Fail() << "Block " << target << " is a case target of two switches";
      }
      target_record->case_head_for = construct;
      if (!target_record->case_values) target_record->case_values.emplace();
      target_record->case_values->push_back(value);
    }
  }
  return success();
}

// Finds the innermost construct whose scope holds both positions by climbing from the construct of
// the block at first_pos. The function's own construct spans the whole order, so the climb ends
// there at the latest for positions inside it. A last_pos beyond the order runs out of parents,
// which is reported as an internal error and returns null.
const ControlConstructRecord* SpirvFunctionEmitter::GetEnclosingScope(uint32_t first_pos, uint32_t last_pos) const {
  if (first_pos >= block_order_.size()) {
    SHC_ICE() << "scope asked for at position " << first_pos << ", outside the block order";
    return nullptr;
  }
  const SpirvBlockRecord* first = GetBlockRecord(block_order_[first_pos]);
  const ControlConstructRecord* construct = first ? first->construct : nullptr;
  while (construct && !(construct->ScopeContainsPos(first_pos) && construct->ScopeContainsPos(last_pos))) {
    construct = construct->parent;
  }
  if (!construct) SHC_ICE() << "no construct holds positions " << first_pos << " and " << last_pos;
  return construct;
}

}  // namespace shc
