// Prints a function translator's analysis as short text, so that tests can compare it with what a
// control-flow graph should give:
//   Order:      "10 20 30"                      block ids in structured order
//   Constructs: "Function/0 10-0; If/1 10-40"   kind/depth begin-end, in creation order
//   Labels:     "10:If/1 20:If/1 40:Function/0" each block's innermost construct
//   Edges:      "10->20 ForwardEdge; 20->40 IfExit"
//   Placement:  "inline", "let", "var@5" (hoisted to block 5) or "none"
//   If heads:   "10: then 20 else 30 premerge 0 (ForwardEdge/IfExit)" per if-selection header
#ifndef SHADER_COMPILER_SPIRV_READER_TESTS_FUNCTION_DESCRIBER_H_
#define SHADER_COMPILER_SPIRV_READER_TESTS_FUNCTION_DESCRIBER_H_

#include <string>
#include <unordered_set>

#include "shader_compiler/spirv_reader/function_emitter.h"

namespace shc::reader_test {

// Each suffix is tried once, in the order listed, on what the step before left: a name ending in
// "ScopeRegion" loses both parts, while one ending in "RegionScope" loses only "Scope". "IfRegion"
// becomes "If", the form used in the expected strings.
inline std::string KindName(ControlConstructKind kind) {
  std::string name = ControlConstructKindName(kind);
  for (const char* suffix : {"Region", "Scope"}) {
    if (name.ends_with(suffix)) name.resize(name.size() - std::string(suffix).size());
  }
  return name;
}

inline std::string DescribeOrder(const SpirvFunctionEmitter& emitter) {
  std::string text;
  for (const uint32_t id : emitter.block_order()) text += (text.empty() ? "" : " ") + std::to_string(id);
  return text;
}

inline std::string DescribeConstruct(const ControlConstructRecord& c) {
  return KindName(c.kind) + "/" + std::to_string(c.depth) + " " + std::to_string(c.begin_id) + "-" +
         std::to_string(c.end_id);
}

inline std::string DescribeConstructs(const SpirvFunctionEmitter& emitter) {
  std::string text;
  for (const auto& c : emitter.constructs()) text += (text.empty() ? "" : "; ") + DescribeConstruct(*c);
  return text;
}

inline std::string DescribeLabels(const SpirvFunctionEmitter& emitter) {
  std::string text;
  // The walk follows the structured order, so a block outside that order gets no label. Each id in
  // the order needs a record, because the record is read straight away.
  for (const uint32_t id : emitter.block_order()) {
    const SpirvBlockRecord* block = emitter.GetBlockRecord(id);
    // A block with no construct still gets an entry, marked "?", so the labels stay in step with
    // the text of DescribeOrder.
    text += (text.empty() ? "" : " ") + std::to_string(id) + ":" +
            (block->construct ? KindName(block->construct->kind) + "/" + std::to_string(block->construct->depth)
                              : std::string("?"));
  }
  return text;
}

inline std::string DescribeEdges(const SpirvFunctionEmitter& emitter) {
  std::string text;
  for (const uint32_t id : emitter.block_order()) {
    const SpirvBlockRecord* block = emitter.GetBlockRecord(id);
    const spv::Instruction* terminator = block->basic_block->terminator();
    // A conditional branch whose two arms both name block 20 would otherwise print the same edge
    // twice; the set keeps one entry per target.
    std::unordered_set<uint32_t> seen;
    // The input operands also hold the condition or selector, case literals and branch weights.
    // Only a value that is a key of successor_edges counts as a target, and the edges come out in
    // operand order.
    for (size_t i = 0; i < terminator->NumInOperands(); ++i) {
      const uint32_t target = terminator->GetSingleWordInOperand(i);
      const auto found = block->successor_edges.find(target);
      if (found == block->successor_edges.end() || !seen.insert(target).second) continue;
      text += (text.empty() ? "" : "; ") + std::to_string(id) + "->" + std::to_string(target) + " " +
              EdgeClassName(found->second);
    }
  }
  return text;
}

inline std::string DescribeIfHeads(const SpirvFunctionEmitter& emitter) {
  std::string text;
  for (const uint32_t id : emitter.block_order()) {
    const SpirvBlockRecord* block = emitter.GetBlockRecord(id);
    const ControlConstructRecord* c = block->construct;
    // Blocks inside an if share its construct, so the begin id picks out the header: with If/1
    // 10-40, block 10 passes and block 20, which points at the same record, is skipped.
    if (!c || c->kind != ControlConstructKind::kIfRegion || c->begin_id != id) continue;
    text += (text.empty() ? "" : "; ") + std::to_string(id) + ": then " + std::to_string(block->true_head) +
            " else " + std::to_string(block->false_head) + " premerge " + std::to_string(block->premerge_head) +
            " (" + EdgeClassName(block->true_kind) + "/" + EdgeClassName(block->false_kind) + ")";
  }
  return text;
}

inline std::string DescribePlacement(const SpirvFunctionEmitter& emitter, uint32_t value_id) {
  const ValueDefRecord* value = emitter.GetValueRecord(value_id);
  if (!value) return "no record";
  // The order of the tests sets the priority: a hoisted value is not reported as a let even if
  // both flags are set, and a value flagged for a let is reported so even with no uses.
  if (value->needs_hoisted_variable) {
    for (const uint32_t id : emitter.block_order()) {
      for (const uint32_t hoisted : emitter.GetBlockRecord(id)->hoisted_ids) {
        if (hoisted == value_id) return "var@" + std::to_string(id);
      }
    }
    // The value is flagged for hoisting but no block in the order lists it, so a comparison with a
    // text such as "var@5" fails.
    return "var@?";
  }
  if (value->needs_named_let) return "let";
  if (value->use_count == 0 || value->handling == ValueHandling::kOpaqueHandle) return "none";
  return "inline";
}

// The phis planned for a state variable, as "phi@block" in block order.
inline std::string DescribePhiStates(const SpirvFunctionEmitter& emitter) {
  std::string text;
  for (const uint32_t id : emitter.block_order()) {
    // The number after the @ is the block whose record lists the phi; a phi listed by two blocks
    // appears twice.
    for (const uint32_t phi : emitter.GetBlockRecord(id)->phis_needing_state_variables) {
      text += (text.empty() ? "" : " ") + std::to_string(phi) + "@" + std::to_string(id);
    }
  }
  return text;
}

}  // namespace shc::reader_test

#endif  // SHADER_COMPILER_SPIRV_READER_TESTS_FUNCTION_DESCRIBER_H_
