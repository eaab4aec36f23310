// Edge classification, the heads of if-selections, value records and the scope plan of the function
// translator.
#include <algorithm>
#include <unordered_set>

#include "shader_compiler/core/internal_error.h"
#include "shader_compiler/spirv_reader/function_emitter.h"

namespace shc {

namespace {

// The prefix of the guard variables of if-selections left early.
constexpr std::string_view kGuardPrefix = "guard";

}  // namespace

// Finds the block that holds the merge information for leaving `construct` by a break. Loop and
// switch regions begin at their own header. A continue region begins at the continue target, so
// the step through `header_for_continue` leads to the header of its loop. Other kinds of
// construct, and null, give null: a break cannot target them.
const SpirvBlockRecord* SpirvFunctionEmitter::BreakableHeader(const ControlConstructRecord* construct) {
  if (!construct) return nullptr;
  switch (construct->kind) {
    case ControlConstructKind::kLoopRegion:
    case ControlConstructKind::kSwitchRegion:
      return BlockRecord(construct->begin_id);
    case ControlConstructKind::kContinueRegion: {
      const SpirvBlockRecord* target = BlockRecord(construct->begin_id);
      return target ? BlockRecord(target->header_for_continue) : nullptr;
    }
    default:
      return nullptr;
  }
}

// Gives each edge between blocks its class and rejects control flow that is not structured. Block
// positions, constructs and merge links must already be in place. The tests for a target run from
// the most specific to the most general, and the first match decides, so reordering them changes
// the classes. RecordIfSelectionHeads reads the result from `successor_edges`.
bool SpirvFunctionEmitter::ClassifyEdges() {
  if (!success()) return false;
  for (const uint32_t source_id : block_order_) {
    SpirvBlockRecord* source = source_id ? BlockRecord(source_id) : nullptr;
    if (!source) {
      SHC_ICE() << "edge source " << source_id << " has no block record";
      return false;
    }
    const uint32_t src_pos = source->pos;
    const ControlConstructRecord* construct = source->construct;
    if (!construct) {
      SHC_ICE() << "edge source " << source_id << " has no construct";
      return false;
    }
    std::vector<uint32_t> successors;
    std::unordered_set<uint32_t> seen;
    // Several branches of one terminator can lead to the same block. They count as one edge: a
    // conditional branch with both ways back to the loop header would otherwise be counted as two
    // back edges.
    for (const uint32_t label : SuccessorLabels(*source->basic_block)) {
      if (seen.insert(label).second) successors.push_back(label);
    }
    uint32_t back_edges = 0;
    std::vector<uint32_t> forward_targets;  // ForwardEdge and NextCase targets
    std::vector<uint32_t> if_exits;
    const ControlConstructRecord* continue_construct = construct->enclosing_continue;
    // A block without successors ends the function, which is not allowed within a continue
    // construct.
    if (successors.empty() && continue_construct) {
      return Fail() << "Invalid function exit at block " << source_id
                    << " from inside the continue construct starting at " << continue_construct->begin_id;
    }
    for (const uint32_t target_id : successors) {
      const SpirvBlockRecord* target = BlockRecord(target_id);
      if (!target) {
        SHC_ICE() << "edge target " << target_id << " has no block record";
        return false;
      }
      // This is a reference into the map of the source block, so each later assignment to
      // `edge_class` replaces the recorded class directly.
      EdgeClass& edge_class = source->successor_edges[target_id];
      const uint32_t dest_pos = target->pos;
      // Equality is included, so a block that branches to itself has a back edge.
      if (src_pos >= dest_pos) {
        edge_class = EdgeClass::kBackEdge;
        if (!continue_construct) {
          return Fail() << "Invalid back edge " << source_id << "->" << target_id << ": " << source_id
                        << " is not in a continue construct";
        }
        // `end_pos` is one past the last block. In a continue construct at positions 7 to 9 it is
        // 10, and just the block at position 9 may branch back.
        if (src_pos != continue_construct->end_pos - 1) {
          return Fail() << "Invalid exit (" << source_id << "->" << target_id << ") from continue construct: "
                        << source_id << " is not the last block in the continue construct starting at "
                        << construct->begin_id << " (violates post-dominance rule)";
        }
        const SpirvBlockRecord* continue_target = BlockRecord(continue_construct->begin_id);
        if (!continue_target) {
          SHC_ICE() << "continue target " << continue_construct->begin_id << " has no block record";
          return false;
        }
        // Being last in a continue construct is not enough: the target must be the header of the
        // very loop this continue target belongs to. A branch to the header of an outer loop is
        // refused here.
        if (continue_target->header_for_continue != target_id) {
          return Fail() << "Invalid back edge " << source_id << "->" << target_id
                        << ": the back edge does not branch to the loop header of its continue target, "
                        << continue_target->header_for_continue;
        }
        ++back_edges;
        continue;
      }

      edge_class = EdgeClass::kForwardEdge;
      // Forward edges may leave a continue construct as well, but again from its last block alone.
      if (continue_construct && continue_construct->ContainsPos(src_pos) && !continue_construct->ContainsPos(dest_pos) &&
          src_pos != continue_construct->end_pos - 1) {
        return Fail() << "Invalid exit (" << source_id << "->" << target_id << ") from continue construct: "
                      << source_id << " is not the last block in the continue construct starting at "
                      << continue_construct->begin_id << " (violates post-dominance rule)";
      }
      // The nearest construct that can be broken out of is used, and not the block's own one, so
      // that a branch from an if-selection inside a loop to the loop's merge block counts as a
      // loop exit.
      const SpirvBlockRecord* break_header = BreakableHeader(construct->enclosing_loop_continue_or_switch);
      if (break_header && target_id == break_header->merge_for_header) {
        const bool is_switch =
            break_header->construct && break_header->construct->kind == ControlConstructKind::kSwitchRegion;
        edge_class = is_switch ? EdgeClass::kSwitchExit : EdgeClass::kLoopExit;
        continue;
      }
      // This asks for the enclosing loop and not for the nearest breakable construct. Inside a
      // switch within a loop the nearest one is the switch, which has no continue target, yet a
      // branch to the loop's continue target is still a continue.
      const SpirvBlockRecord* loop_header = BreakableHeader(construct->enclosing_loop);
      if (loop_header && target_id == loop_header->continue_for_header) {
        edge_class = EdgeClass::kContinueEdge;
        continue;
      }
      // Breaks and continues have been taken out by now, so a branch to the merge block of the
      // construct's own header is recorded as leaving a selection.
      const SpirvBlockRecord* own_header = BlockRecord(construct->begin_id);
      if (own_header && own_header->merge_for_header == target_id) {
        edge_class = EdgeClass::kIfExit;
        if_exits.push_back(target_id);
        continue;
      }
      const ControlConstructRecord* switch_construct =
          target->case_head_for ? target->case_head_for : target->default_head_for;
      // The switch header reaches its cases by ordinary forward edges. From any other block, a
      // branch to the head of a case or of the default is a fall-through.
      if (switch_construct && source_id != switch_construct->begin_id) edge_class = EdgeClass::kNextCase;
      forward_targets.push_back(target_id);

      if (dest_pos > construct->end_pos) {
        // Name the block the edge jumps over.
        std::string_view description = "the merge block";
        uint32_t bypassed = construct->end_id;
        // A loop region ends at its continue target, so `end_id` names that block. If the
        // destination lies at or after the merge block, the message names the merge block instead.
        if (construct->kind == ControlConstructKind::kLoopRegion) {
          const SpirvBlockRecord* merge = own_header ? BlockRecord(own_header->merge_for_header) : nullptr;
          if (merge && dest_pos >= merge->pos) {
            bypassed = merge->id;
          } else {
            description = "the continue target";
          }
        }
        return Fail() << "Branch from block " << source_id << " to block " << target_id
                      << " is an invalid exit from the construct starting at block " << construct->begin_id
                      << "; branch bypasses " << description << " " << bypassed;
      }
      const ControlConstructRecord* target_construct = target->construct;
      // A construct can be entered from outside at its first block alone. An edge to a later block
      // of it is accepted when the source already lies within the construct.
      if (target_construct && target_id != target_construct->begin_id && !target_construct->ContainsPos(src_pos)) {
        return Fail() << "Branch from " << source_id << " to " << target_id << " bypasses "
                      << (target_construct->kind == ControlConstructKind::kContinueRegion ? "continue target "
                                                                                          : "header ")
                      << target_construct->begin_id << " (dominance rule violated)";
      }
      // This comes after the checks above so that an edge which also breaks nesting is reported
      // for that reason first.
      if (edge_class == EdgeClass::kNextCase) {
        return Fail() << "Fall-through from block " << source_id << " into the switch case at block " << target_id
                      << " is not supported";
      }
    }
    if (back_edges > 1) {
      return Fail() << "Block " << source_id << " has too many back edges: " << back_edges;
    }
    const bool is_header = source->merge_for_header != 0;
    // Two ways onward need a merge instruction that says where they meet. Breaks, continues and
    // back edges are not counted, since they do not go on within the construct.
    if (forward_targets.size() >= 2 && !is_header) {
      return Fail() << "Control flow diverges at block " << source_id << " (to " << forward_targets[0] << ", "
                    << forward_targets[1] << ") but it is not a structured header (it has no merge instruction)";
    }
    // Without a merge instruction the block has at most one forward target by now and at most one
    // if-exit, so this means one of each: it either goes on or jumps to the merge block early. A
    // guard variable then has to hold back the rest of the selection.
    if (forward_targets.size() + if_exits.size() >= 2 && !is_header && !if_exits.empty()) {
      for (const uint32_t target_id : if_exits) {
        SpirvBlockRecord* header = BlockRecord(BlockRecord(target_id)->header_for_merge);
        // Several blocks may leave the same selection early. They share one guard, named after the
        // header on the first occasion; a header with id 10 starts from guard10.
        if (header && header->guard_name.empty()) {
          header->guard_name = parser_.namer().MakeDerivedName(std::string(kGuardPrefix) + std::to_string(header->id));
        }
      }
    }
  }
  return success();
}

// Works out, for each if-selection, where its true part and false part begin and where they meet
// before the merge block. A head of 0 means that this side has no part of its own. It depends on
// the edge classes and so must run after ClassifyEdges.
bool SpirvFunctionEmitter::RecordIfSelectionHeads() {
  if (!success()) return false;
  for (const uint32_t id : block_order_) {
    SpirvBlockRecord* header = BlockRecord(id);
    const ControlConstructRecord* construct = header->construct;
    // Loop and switch headers are passed over, as are blocks that lie within an if-selection
    // without starting it.
    if (!construct || construct->kind != ControlConstructKind::kIfRegion || construct->begin_id != id) continue;
    const spv::Instruction* terminator = header->basic_block->terminator();
    if (terminator->opcode() != spv::OpBranchConditional || terminator->NumInOperands() < 3) {
      SHC_ICE() << "if-selection header " << id << " does not end in a conditional branch";
      return false;
    }
    // In-operand 0 of a conditional branch is the condition, followed by the labels for true and
    // false.
    const uint32_t true_id = terminator->GetSingleWordInOperand(1);
    const uint32_t false_id = terminator->GetSingleWordInOperand(2);
    const auto true_edge = header->successor_edges.find(true_id);
    const auto false_edge = header->successor_edges.find(false_id);
    if (true_edge == header->successor_edges.end() || false_edge == header->successor_edges.end()) {
      SHC_ICE() << "if-selection header " << id << " has an unclassified edge";
      return false;
    }
    header->true_kind = true_edge->second;
    header->false_kind = false_edge->second;
    // Only a forward edge enters the construct: the other classes leave it.
    header->true_head = header->true_kind == EdgeClass::kForwardEdge ? true_id : 0;
    header->false_head = header->false_kind == EdgeClass::kForwardEdge ? false_id : 0;
    header->premerge_head = 0;
    if (header->true_head != 0 && header->true_head == header->false_head) {
      // Both ways go on at one block: it runs whatever the condition.
      header->premerge_head = true_id;
      header->true_head = header->false_head = 0;
      continue;
    }
    // With a single part nothing can meet inside the selection, so `premerge_head` stays 0.
    if (header->true_head == 0 || header->false_head == 0) continue;
    SpirvBlockRecord* true_block = BlockRecord(true_id);
    SpirvBlockRecord* false_block = BlockRecord(false_id);
    // The part that comes first in the order holds the blocks up to the other head. The walk
    // places every block the second head reaches after it, so an edge from the first part to the
    // second head or beyond, short of the merge, lands where the two parts meet.
    const bool true_first = true_block->pos < false_block->pos;
    const SpirvBlockRecord* first = true_first ? true_block : false_block;
    const SpirvBlockRecord* second = true_first ? false_block : true_block;
    // kNoPosition doubles as "nothing found" and as the starting point of the minimum, so it has
    // to be larger than any real position.
    uint32_t meet_pos = kNoPosition;
    // Take heads at positions 3 and 5 and a construct that ends at 9. An edge from position 4 to 7
    // makes the block at 7 the meeting point. An edge from 4 to 5 makes the second head the
    // meeting point, and that side then loses its head. An edge to 9 is the merge and does not
    // count.
    for (uint32_t pos = first->pos; pos < second->pos; ++pos) {
      const SpirvBlockRecord* block = BlockRecord(block_order_[pos]);
      for (const auto& [target_id, edge_class] : block->successor_edges) {
        if (edge_class == EdgeClass::kBackEdge) continue;
        const SpirvBlockRecord* target = BlockRecord(target_id);
        if (target && target->pos >= second->pos && target->pos < construct->end_pos) {
          meet_pos = std::min(meet_pos, target->pos);
        }
      }
    }
    // Here the parts rejoin at the merge block or leave the construct, so both heads stand and no
    // meeting point is recorded.
    if (meet_pos == kNoPosition) continue;
    header->premerge_head = block_order_[meet_pos];
    // The first part flows into the second head: that block is where both meet, not a part of
    // its own.
    if (meet_pos == second->pos) (true_first ? header->false_head : header->true_head) = 0;
  }
  return success();
}

// Creates a record for each result in the ordered blocks, noting its instruction and block
// position. The other passes use these records, so this must run before PlanValueScopes. Blocks
// outside the order are not visited and their results get no record here.
bool SpirvFunctionEmitter::RecordValueDefinitions() {
  if (!success()) return false;
  // Numbering continues after the records that exist already.
  uint64_t index = value_records_.size();
  spv::TypeAnalysis* types = parser_.types();
  for (const uint32_t block_id : block_order_) {
    const SpirvBlockRecord* block = BlockRecord(block_id);
    for (const auto& instruction : block->basic_block->instructions()) {
      const uint32_t id = instruction->result_id();
      if (id == 0 || instruction->opcode() == spv::OpLabel) continue;
      auto record = std::make_unique<ValueDefRecord>();
      record->index = index++;
      record->instruction = instruction.get();
      record->block_pos = block->pos;
      ValueDefRecord* made = record.get();
      // The slot receives the new record even if the id had one, while `value_ids_` takes an id
      // once, on its first insertion, and so preserves definition order. `made` stays valid
      // because moving the unique pointer does not move the record.
      auto [slot, inserted] = value_records_.try_emplace(id);
      slot->second = std::move(record);
      if (inserted) value_ids_.push_back(id);

      const spv::Type* type = instruction->type_id() ? types->GetType(instruction->type_id()) : nullptr;
      // Few instructions may produce a pointer: variables, access chains and copies. For these the
      // address space and access are noted for AdjustToPointerInfo. Others, such as a phi or a
      // select of pointers, stop the translation.
      if (type && type->kind == spv::TypeKind::kPointer) {
        switch (instruction->opcode()) {
          case spv::OpVariable:
          case spv::OpAccessChain:
          case spv::OpInBoundsAccessChain:
          case spv::OpCopyObject:
            made->pointer_info = parser_.GetPointerInfo(id);
            break;
          case spv::OpUndef:
            return Fail() << "undefined pointers are not supported: " << spv::Disassemble(*instruction);
          default:
            return Fail() << "this instruction cannot make a pointer in the output: " << spv::Disassemble(*instruction);
        }
      }
      if (const ValueHandling derived = DerivedPointerHandling(*instruction); derived != ValueHandling::kNormal) {
        made->handling = derived;
      }
      // Images, samplers and sampled images, and pointers to them, have no expression of their own.
      while (type && type->kind == spv::TypeKind::kPointer) type = types->GetType(type->element_type_id);
      // `type` has been stripped of its pointer levels, so a pointer to an image is treated like
      // the image. This comes last on purpose: it overrides a handling derived just above, and
      // PlanValueScopes leaves such values out of its scope decisions.
      if (type && (type->kind == spv::TypeKind::kSampler || type->kind == spv::TypeKind::kImage ||
                   type->kind == spv::TypeKind::kSampledImage)) {
        made->handling = ValueHandling::kOpaqueHandle;
      }
    }
  }
  return success();
}

// Adds one use and widens the range of block positions over which the value is needed. Ids without
// a record, or without a local part, are ignored, so callers may pass any id operand. An
// instruction that names a value twice adds two uses.
void SpirvFunctionEmitter::RecordUse(uint32_t id, const SpirvBlockRecord& user) {
  ValueDefRecord* value = ValueRecord(id);
  if (!value || !value->local_part_present) return;
  ++value->use_count;
  value->first_use_pos = std::min(value->first_use_pos, user.pos);
  value->last_use_pos = std::max(value->last_use_pos, user.pos);
  const SpirvBlockRecord* definer =
      value->block_pos < block_order_.size() ? BlockRecord(block_order_[value->block_pos]) : nullptr;
  if (!definer) {
    SHC_ICE() << "value %" << id << " is defined outside the block order";
    return;
  }
  // The constructs are compared by identity, so a use in a construct nested within the defining
  // one also counts as another construct.
  if (definer->construct != user.construct) value->used_in_another_construct = true;
}

// Decides which values need a name and in which scope it must be declared. The first pass marks
// operands that are read repeatedly, the second collects uses and phi assignments, and the last
// compares each value's range with its defining construct. The last pass needs the complete
// ranges, so it cannot be merged with the second.
void SpirvFunctionEmitter::PlanValueScopes() {
  if (!success()) return;
  // Operands an instruction reads more than once are evaluated once, into a let.
  const auto needs_let = [this](const spv::Instruction& instruction, size_t in_operand) {
    if (in_operand >= instruction.NumInOperands()) return;
    if (ValueDefRecord* operand = ValueRecord(instruction.GetSingleWordInOperand(in_operand))) {
      operand->needs_named_let = true;
    }
  };
  for (const uint32_t id : value_ids_) {
    const spv::Instruction& instruction = *value_records_.at(id)->instruction;
    switch (instruction.opcode()) {
      case spv::OpOuterProduct:
      case spv::OpVectorShuffle:
      case spv::OpSMod:
      case spv::OpFMod:
        needs_let(instruction, 0);
        needs_let(instruction, 1);
        break;
      case spv::OpIsNan:
        needs_let(instruction, 0);
        break;
      case spv::OpExtInst: {
        if (instruction.NumInOperands() < 2) break;
        // The instruction numbers have meaning just within their own set, so the set is checked
        // before the number. In-operands 0 and 1 are the set and the number, and the arguments
        // begin at 2.
        if (parser_.glsl_std_450_imports().count(instruction.GetSingleWordInOperand(0)) == 0) break;
        const uint32_t number = instruction.GetSingleWordInOperand(1);
        if (number == spv::GLSLstd450Reflect) {
          needs_let(instruction, 2);
          needs_let(instruction, 3);
        } else if (number == spv::GLSLstd450FaceForward) {
          needs_let(instruction, 2);
        }
        break;
      }
      default:
        break;
    }
  }

  for (const uint32_t block_id : block_order_) {
    const SpirvBlockRecord& block = *BlockRecord(block_id);
    for (const auto& instruction : block.basic_block->instructions()) {
      if (instruction->opcode() != spv::OpPhi) {
        // Starting at the first in-operand leaves out the result type and the result id, so an
        // instruction does not count as a user of itself.
        for (size_t i = instruction->FirstInOperand(); i < instruction->NumOperands(); ++i) {
          if (instruction->GetOperand(i).operand_class == spv::OperandClass::kId) {
            RecordUse(instruction->GetSingleWordOperand(i), block);
          }
        }
        continue;
      }
      ValueDefRecord* phi = ValueRecord(instruction->result_id());
      if (!phi || !phi->local_part_present) {
        SHC_ICE() << "phi %" << instruction->result_id() << " has no local value record";
        continue;
      }
      phi->is_phi = true;
      // The in-operands of a phi are pairs of a value and the parent block it comes from. With
      // four operands, the pairs start at 0 and 2.
      for (size_t i = 0; i + 1 < instruction->NumInOperands(); i += 2) {
        const uint32_t value_id = instruction->GetSingleWordInOperand(i);
        SpirvBlockRecord* parent = BlockRecord(instruction->GetSingleWordInOperand(i + 1));
        // A parent outside the block order never runs: it neither uses the value nor widens the
        // range of the phi's state variable.
        if (!parent || parent->pos == kNoPosition) continue;
        RecordUse(value_id, block);
        // The parents assign the phi's state variable, so its range has to include them as well as
        // the places that read the phi.
        phi->first_use_pos = std::min(phi->first_use_pos, parent->pos);
        phi->last_use_pos = std::max(phi->last_use_pos, parent->pos);
        parent->phi_assignments.Push(PhiAssignment{instruction->result_id(), value_id});
      }
      // A phi whose position was not set by a parent or an earlier use needs no variable.
      // Otherwise the variable is listed at the block that begins the scope enclosing the range,
      // so that assignments in different parents reach the same variable.
      if (phi->first_use_pos != kNoPosition) {
        const uint32_t last = std::max(phi->first_use_pos, phi->last_use_pos);
        if (const ControlConstructRecord* scope = GetEnclosingScope(phi->first_use_pos, last)) {
          BlockRecord(scope->begin_id)->phis_needing_state_variables.Push(instruction->result_id());
        }
      }
    }
  }

  for (const uint32_t id : value_ids_) {
    ValueDefRecord& value = *value_records_.at(id);
    // Values that are unused or have no expression of their own need no scope decision.
    if (!value.local_part_present || value.handling == ValueHandling::kOpaqueHandle || value.use_count == 0) {
      continue;
    }
    if (value.block_pos >= block_order_.size()) {
      SHC_ICE() << "value %" << id << " is defined outside the block order";
      continue;
    }
    const SpirvBlockRecord* definer = BlockRecord(block_order_[value.block_pos]);
    const ControlConstructRecord* defining = definer->construct;
    // A value of a selection header is computed before the branch.
    if (defining->begin_id == definer->id && (defining->kind == ControlConstructKind::kIfRegion ||
                                              defining->kind == ControlConstructKind::kSwitchRegion)) {
      defining = defining->parent;
    }
    // The range covers the definition as well as the uses: a definition at 3 with uses at 5 and 8
    // gives 3 to 8.
    const uint32_t first = std::min(value.first_use_pos, value.block_pos);
    const uint32_t last = std::max(value.last_use_pos, first);
    const auto hoist_to = [&](const ControlConstructRecord* scope) {
      value.needs_hoisted_variable = true;
      if (scope) BlockRecord(scope->begin_id)->hoisted_ids.Push(id);
    };
    // A phi is assigned from several places, so it needs a variable. Other values need one when
    // their range leaves the defining construct: a value made at position 5 in a construct that
    // covers 4 to 7 would be out of scope for a use at 9.
    if (value.is_phi || !defining->ContainsPos(first) || !defining->ContainsPos(last)) {
      hoist_to(GetEnclosingScope(first, last));
    } else if (value.pointer_info.address_space == AddressSpace::kUndefined && value.used_in_another_construct) {
      const ControlConstructRecord* enclosing = GetEnclosingScope(first, last);
      if (enclosing == defining) {
        value.needs_named_let = true;
      } else {
        hoist_to(enclosing);
      }
    }
  }
}

}  // namespace shc
