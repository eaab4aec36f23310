// Words in: the whole reader (validation first, function bodies and entry points included), and the
// reader's own module model, module passes, function analysis and translation on words nobody
// validated. Neither may crash whatever the words.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "shader_compiler/spirv_reader/function_emitter.h"
#include "shader_compiler/spirv_reader/module/module.h"
#include "shader_compiler/spirv_reader/parser.h"
#include "shader_compiler/spirv_reader/reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint32_t> words(size / 4);
  if (!words.empty()) std::memcpy(words.data(), data, words.size() * 4);

  {
    shc::SpirvReaderParser parser(words);
    parser.ParseBinary();
  }
  {
    // The module-scope declarations, resolved; then the whole module.
    shc::SpirvReaderOptions options;
    options.module_scope_only = true;
    (void)shc::ReadSpirv(words, options);
    (void)shc::ReadSpirv(words);
  }
  {
    // Every function body and entry point on words nobody validated.
    shc::SpirvReaderParser parser(words);
    parser.set_skip_validation_for_testing(true);
    parser.ParseBinary();
  }
  {
    // The module-scope passes and each function's analysis on words nobody validated.
    shc::SpirvReaderParser parser(words);
    parser.set_module_scope_only(true);
    if (parser.BuildToolsModule() && parser.TranslateModule()) {
      for (const auto& function : parser.module()->functions()) {
        shc::SpirvFunctionEmitter emitter(parser, *function);
        if (!emitter.Analyze()) break;
        // The function-scope variables and the memory instructions of the body, into one statement list.
        emitter.PushStatementBlock(nullptr, 0, nullptr);
        emitter.EmitFunctionVariables();
        for (const uint32_t id : emitter.block_order()) {
          for (const auto& instruction : emitter.GetBlockRecord(id)->basic_block->instructions()) {
            const uint32_t opcode = instruction->opcode();
            if (opcode == shc::spv::OpLoad || opcode == shc::spv::OpStore || opcode == shc::spv::OpCopyMemory ||
                opcode == shc::spv::OpCopyObject) {
              emitter.EmitMemoryInstruction(*instruction);
            }
          }
        }
        emitter.FinishStatementBlock(emitter.statement_stack().Back());
        if (!parser.success()) break;
      }
    }
  }

  // The module passes without validation in front of them.
  shc::SpirvReaderParser parser(words);
  if (!parser.BuildToolsModule()) return 0;
  parser.RecordSourceLines();
  parser.RecordExtendedImports();
  parser.CollectDeclaredNames();
  parser.CheckPointerRoots();
  shc::spv::Module& module = *parser.module();
  module.ForEachInstruction(
      [&](const shc::spv::Instruction& instruction) {
        (void)shc::spv::Disassemble(instruction);
        (void)module.BlockOf(&instruction);
        (void)module.constants().InOperandConstants(instruction);
        if (const shc::spv::Type* type = module.types().GetType(instruction.result_id())) {
          (void)parser.DescribeTypeId(type->id);
          (void)module.decorations().DecorationsOf(type->id);
        }
      },
      true);
  // Made on request: one pointer per type seen first, at most a few.
  std::vector<uint32_t> type_ids;
  for (const auto& instruction : module.types_values()) {
    if (module.types().GetType(instruction->result_id())) type_ids.push_back(instruction->result_id());
    if (type_ids.size() == 4) break;
  }
  for (const uint32_t id : type_ids) module.types().FindPointerToType(id, 6);
  return 0;
}
