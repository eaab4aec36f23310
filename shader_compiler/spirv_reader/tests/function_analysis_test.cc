// The function translator's analysis of control flow and values, on functions written with
// spirv-as (block ids kept, so the cases name them) and shaders made by glslangValidator. Graphs the
// validator refuses are given to the reader with validation skipped, so that the reader's own
// checks are what refuses them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/corpus_files.h"
#include "shader_compiler/core/internal_error.h"
#include "shader_compiler/spirv_reader/function_emitter.h"
#include "shader_compiler/spirv_reader/parser.h"
#include "shader_compiler/spirv_reader/tests/function_describer.h"
#include "shader_compiler/spirv_reader/tests/reader_test_support.h"

namespace shc {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Names the function bodies may use; the body of %1 starts after them.
constexpr const char* kPrelude = R"(OpCapability Shader
OpMemoryModel Logical GLSL450
OpEntryPoint GLCompute %1 "main"
OpExecutionMode %1 LocalSize 1 1 1
OpDecorate %svar DescriptorSet 0
OpDecorate %svar Binding 0
%void = OpTypeVoid
%fn = OpTypeFunction %void
%bool = OpTypeBool
%true = OpConstantTrue %bool
%false = OpConstantFalse %bool
%int = OpTypeInt 32 1
%i0 = OpConstant %int 0
%i1 = OpConstant %int 1
%float = OpTypeFloat 32
%f1 = OpConstant %float 1
%v2 = OpTypeVector %float 2
%sampler = OpTypeSampler
%psampler = OpTypePointer UniformConstant %sampler
%svar = OpVariable %psampler UniformConstant
%pint = OpTypePointer Function %int
%1 = OpFunction %void None %fn
)";

// Wraps a function body into a whole module and assembles it. The prelude stops right after the
// OpFunction of %1, so the body must open with an OpLabel and end its last block with a
// terminator; OpFunctionEnd is added here. If the text does not assemble, a non-fatal failure is
// recorded with the assembler's error and the full text, and an empty vector goes back to the
// caller.
std::vector<uint32_t> AssembleBody(const std::string& body) {
  std::string error;
  const std::string text = std::string(kPrelude) + body + "OpFunctionEnd\n";
  std::vector<uint32_t> words = reader_test::Assemble(text, &error);
  EXPECT_FALSE(words.empty()) << error << "\n" << text;
  return words;
}

// The analysis of one function of a module.
struct Analysis {
  // Declared before emitter because members are destroyed in reverse order: the emitter is built
  // on *parser, so the parser has to outlive it.
  std::unique_ptr<SpirvReaderParser> parser;
  std::unique_ptr<SpirvFunctionEmitter> emitter;
  // Stays false both when Analyze fails and when the wanted function is not found.
  bool ok = false;
  // Taken when AnalyzeWords returns, so it covers parsing and Analyze. A test that also wants the
  // errors of later emitter calls needs a counter of its own, as DeferredStatementReplacedInPlace
  // has.
  uint64_t internal_errors = 0;
  // Failures of the emitter are read through the parser, so this also gives the message of an
  // emitter call made after the analysis.
  std::string error() const { return parser->error(); }
};

// Parses a module and runs Analyze on one function of it, by default %1, the function the prelude
// opens. The parser and the emitter are kept in the result, because many tests go on to query them
// or to emit statements.
std::unique_ptr<Analysis> AnalyzeWords(std::vector<uint32_t> words, bool validate, uint32_t function_id = 1) {
  auto analysis = std::make_unique<Analysis>();
  analysis->parser = std::make_unique<SpirvReaderParser>(std::move(words));
  analysis->parser->set_module_scope_only(true);
  analysis->parser->set_skip_validation_for_testing(!validate);
  // Made before ParseBinary so that internal errors raised while parsing are counted along with
  // those of Analyze.
  InternalCompilerErrorCount internal_errors;
  EXPECT_TRUE(analysis->parser->ParseBinary()) << analysis->parser->error();
  // A failed ParseBinary is only an EXPECT and execution goes on, so the module may be null here.
  if (analysis->parser->module()) {
    for (const auto& function : analysis->parser->module()->functions()) {
      // Glslang and hand-written modules may hold several functions; the result has room for one
      // emitter, so the others are passed over.
      if (function->result_id() != function_id) continue;
      analysis->emitter = std::make_unique<SpirvFunctionEmitter>(*analysis->parser, *function);
      analysis->ok = analysis->emitter->Analyze();
    }
  }
  // Reports a module in which the id was not found. Without it a caller that expects ok to be
  // false would pass although nothing had been analysed.
  EXPECT_TRUE(analysis->emitter) << "no function %" << function_id;
  // Must be read before the return, since the counter is local to this call.
  analysis->internal_errors = internal_errors.count();
  return analysis;
}

// Assembles a body and analyses it. When validation is on, the validator is asked separately
// first, so a mistake in the body of a case is reported as such, with the body printed, and not
// only as a failure of the reader.
std::unique_ptr<Analysis> AnalyzeBody(const std::string& body, bool validate = true) {
  std::vector<uint32_t> words = AssembleBody(body);
  if (validate) {
    EXPECT_TRUE(reader_test::SpirvValAccepts(words)) << body;
  }
  // The words are moved away here, which is why the validator check has to come before.
  return AnalyzeWords(std::move(words), validate);
}

// An if-else: header 10, then 20, else 30, merge 40.
constexpr const char* kIfElse = R"(%10 = OpLabel
OpSelectionMerge %40 None
OpBranchConditional %true %20 %30
%20 = OpLabel
OpBranch %40
%30 = OpLabel
OpBranch %40
%40 = OpLabel
OpReturn
)";

// A loop: entry 5, header 10, body 20, continue target 30, merge 40.
constexpr const char* kLoop = R"(%5 = OpLabel
OpBranch %10
%10 = OpLabel
OpLoopMerge %40 %30 None
OpBranch %20
%20 = OpLabel
OpBranch %30
%30 = OpLabel
OpBranchConditional %true %10 %40
%40 = OpLabel
OpReturn
)";

// A switch: header 10, merge 50, default 20, case 1 at 30, case 2 at 40.
constexpr const char* kSwitch = R"(%10 = OpLabel
OpSelectionMerge %50 None
OpSwitch %i0 %20 1 %30 2 %40
%20 = OpLabel
OpBranch %50
%30 = OpLabel
OpBranch %50
%40 = OpLabel
OpBranch %50
%50 = OpLabel
OpReturn
)";

// A function body and its expected block order, written as block ids separated by spaces.
struct OrderCase {
  const char* name;
  std::string body;
  const char* order;
};

// Checks the order in which blocks are visited, which is not always the order of the text. In
// kSwitch the labels are listed as default 20, then 30, then 40, but come out as 40, 30, 20; the
// merge block 50 still follows all of them. A block that cannot be reached from the entry does not
// appear at all.
TEST(FunctionAnalysisTest, StructuredOrder) {
  const std::vector<OrderCase> cases = {
      {"one block", "%10 = OpLabel\nOpReturn\n", "10"},
      {"if-else: then before else, merge last", kIfElse, "10 20 30 40"},
      // The header is reached again through the back edge; it is not visited twice.
      {"loop: body, continue target, merge", kLoop, "5 10 20 30 40"},
      {"switch: cases in reverse, default, merge", kSwitch, "10 40 30 20 50"},
      {"unreachable block left out", "%10 = OpLabel\nOpReturn\n%20 = OpLabel\nOpReturn\n", "10"},
  };
  for (const OrderCase& c : cases) {
    // Adds the case name to any failure below. The ASSERT that follows leaves the whole test, so
    // the cases after a failing one are not run.
    SCOPED_TRACE(c.name);
    const auto analysis = AnalyzeBody(c.body);
    ASSERT_TRUE(analysis->ok) << analysis->error();
    EXPECT_EQ(reader_test::DescribeOrder(*analysis->emitter), c.order);
    EXPECT_EQ(analysis->internal_errors, 0u);
  }
}

// What is handed to the thread through its single void pointer. The function is borrowed from the
// parser's module, which has to stay alive until the thread is joined; the order is filled in by
// the thread.
struct ChainJob {
  const spv::Function* function;
  std::vector<uint32_t> order;
};

// A long chain of blocks is ordered on a thread whose stack is far too small for one frame per block.
TEST(FunctionAnalysisTest, LongChainOrderedWithASmallStack) {
  // With the 64 KiB stack set below, 10000 blocks leave about 6.5 bytes of stack per block, so a
  // walk that recursed once per block would overflow long before the end.
  constexpr int kBlocks = 10000;
  std::string body;
  for (int i = 0; i < kBlocks; ++i) {
    // Labels run from %100 to %10099. Block i branches to 101 + i, the label of the next one, and
    // the last block, i = 9999, returns instead.
    body += "%" + std::to_string(100 + i) + " = OpLabel\n";
    body += i + 1 < kBlocks ? "OpBranch %" + std::to_string(101 + i) + "\n" : "OpReturn\n";
  }
  // The module is parsed on the test's own thread with its ordinary stack; only the ordering
  // itself runs on the small one. No emitter is needed, as StructuredOrder can be called with the
  // function alone.
  SpirvReaderParser parser(AssembleBody(body));
  parser.set_module_scope_only(true);
  ASSERT_TRUE(parser.ParseBinary()) << parser.error();
  // The prelude opens the only function of the module, so front() is the chain.
  ChainJob job{parser.module()->functions().front().get(), {}};
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  // The size is read from the attributes when the thread is created, so it has to be set first.
  // The call refuses sizes under the platform's minimum, and the check keeps such a refusal from
  // leaving the default stack in use unnoticed.
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, 64 * 1024), 0);
  pthread_t thread;
  // The lambda captures nothing, which lets it convert to the plain function pointer
  // pthread_create takes; its input and output travel through job.
  ASSERT_EQ(pthread_create(
                &thread, &attributes,
                [](void* argument) -> void* {
                  auto* chain = static_cast<ChainJob*>(argument);
                  chain->order = SpirvFunctionEmitter::StructuredOrder(*chain->function);
                  return nullptr;
                },
                &job),
            0);
  // The thread writes into job, which lives on this stack frame, so it must have ended before the
  // order is read or the frame is left.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
  // Checked first so that the indexing in the loop below stays within the vector.
  ASSERT_EQ(job.order.size(), static_cast<size_t>(kBlocks));
  // The blocks were numbered in chain order, so entry i must be 100 + i. ASSERT stops at the first
  // mismatch instead of reporting up to 10000 of them.
  for (int i = 0; i < kBlocks; ++i) ASSERT_EQ(job.order[i], static_cast<uint32_t>(100 + i)) << i;
}

// Expected constructs as "Kind/depth begin-end", and for each ordered block the innermost
// construct it belongs to as "block:Kind/depth". The end block lies outside the construct: "If/1
// 10-40" goes with "40:Function/0". An end of 0 means that the construct runs to the end of the
// function.
struct ConstructCase {
  const char* name;
  std::string body;
  const char* constructs;
  const char* labels;
};

// Checks how the order is cut into nested constructs. A loop gives two siblings: in kLoop the Loop
// runs from header 10 up to the continue target 30, and the Continue from 30 up to the merge 40.
// If the header is its own continue target, only the Continue is left. A header that branches to
// two body blocks gets an If as well, one level deeper over the same blocks as the Loop; it gets
// none when one of its targets is the merge or the continue target.
TEST(FunctionAnalysisTest, Constructs) {
  const std::vector<ConstructCase> cases = {
      {"if-else", kIfElse, "Function/0 10-0; If/1 10-40", "10:If/1 20:If/1 30:If/1 40:Function/0"},
      {"switch", kSwitch, "Function/0 10-0; Switch/1 10-50",
       "10:Switch/1 40:Switch/1 30:Switch/1 20:Switch/1 50:Function/0"},
      {"loop", kLoop, "Function/0 5-0; Continue/1 30-40; Loop/1 10-30",
       "5:Function/0 10:Loop/1 20:Loop/1 30:Continue/1 40:Function/0"},
      {"single-block loop: its own continue target", R"(%5 = OpLabel
OpBranch %10
%10 = OpLabel
OpLoopMerge %20 %10 None
OpBranchConditional %true %20 %10
%20 = OpLabel
OpReturn
)",
       "Function/0 5-0; Continue/1 10-20", "5:Function/0 10:Continue/1 20:Function/0"},
      {"loop header branching to two body blocks", R"(%5 = OpLabel
OpBranch %10
%10 = OpLabel
OpLoopMerge %50 %40 None
OpBranchConditional %true %20 %30
%20 = OpLabel
OpBranch %40
%30 = OpLabel
OpBranch %40
%40 = OpLabel
OpBranch %10
%50 = OpLabel
OpReturn
)",
       "Function/0 5-0; Continue/1 40-50; Loop/1 10-40; If/2 10-40",
       "5:Function/0 10:If/2 20:If/2 30:If/2 40:Continue/1 50:Function/0"},
      {"loop header branching to the body and the merge", R"(%5 = OpLabel
OpBranch %10
%10 = OpLabel
OpLoopMerge %50 %40 None
OpBranchConditional %true %20 %50
%20 = OpLabel
OpBranch %40
%40 = OpLabel
OpBranch %10
%50 = OpLabel
OpReturn
)",
       "Function/0 5-0; Continue/1 40-50; Loop/1 10-40", "5:Function/0 10:Loop/1 20:Loop/1 40:Continue/1 50:Function/0"},
      {"loop header branching to the body and the continue target", R"(%5 = OpLabel
OpBranch %10
%10 = OpLabel
OpLoopMerge %50 %40 None
OpBranchConditional %true %20 %40
%20 = OpLabel
OpBranch %40
%40 = OpLabel
OpBranch %10
%50 = OpLabel
OpReturn
)",
       "Function/0 5-0; Continue/1 40-50; Loop/1 10-40", "5:Function/0 10:Loop/1 20:Loop/1 40:Continue/1 50:Function/0"},
  };
  for (const ConstructCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto analysis = AnalyzeBody(c.body);
    ASSERT_TRUE(analysis->ok) << analysis->error();
    // The list of constructs and the label of each block are compared separately: the first shows
    // the extents, the second that every block points to its innermost construct.
    EXPECT_EQ(reader_test::DescribeConstructs(*analysis->emitter), c.constructs);
    EXPECT_EQ(reader_test::DescribeLabels(*analysis->emitter), c.labels);
    EXPECT_EQ(analysis->internal_errors, 0u);
  }
}

// A graph the reader must refuse, with a part of the message it must give. The messages name the
// blocks involved, so a case also shows that the right block was blamed.
struct RejectCase {
  const char* name;
  std::string body;
  bool validate;  // false where the validator refuses the graph itself
  const char* message;
};

// Each graph breaks one rule of structured control flow, and the reader has to answer with an
// ordinary error that names the blocks. An internal error or a completed analysis fails the case.
TEST(FunctionAnalysisTest, RejectedGraphs) {
  const std::vector<RejectCase> cases = {
      {"self-branch of a plain block", R"(%5 = OpLabel
OpBranch %10
%10 = OpLabel
OpBranchConditional %true %10 %20
%20 = OpLabel
OpReturn
)",
       false, "Block 10 branches to itself but is not its own continue target"},
      {"self-branch of a loop header with another continue target", R"(%5 = OpLabel
OpBranch %10
%10 = OpLabel
OpLoopMerge %30 %20 None
OpBranchConditional %true %10 %20
%20 = OpLabel
OpBranch %10
%30 = OpLabel
OpReturn
)",
       false, "Block 10 branches to itself but is not its own continue target"},
      {"merge shared by two headers", R"(%10 = OpLabel
OpSelectionMerge %40 None
OpBranchConditional %true %20 %40
%20 = OpLabel
OpSelectionMerge %40 None
OpBranchConditional %true %30 %40
%30 = OpLabel
OpBranch %40
%40 = OpLabel
OpReturn
)",
       false, "Block 40 is named as the merge block of two structured headers: 10, 20"},
      {"branch to the entry block", R"(%10 = OpLabel
OpBranch %20
%20 = OpLabel
OpBranch %10
)",
       false, "Block 20 branches to the function's entry block 10"},
      {"edge beyond the merge of its construct", R"(%10 = OpLabel
OpSelectionMerge %50 None
OpBranchConditional %true %20 %50
%20 = OpLabel
OpSelectionMerge %40 None
OpBranchConditional %true %30 %40
%30 = OpLabel
OpBranch %50
%40 = OpLabel
OpBranch %50
%50 = OpLabel
OpReturn
)",
       false, "Branch from block 30 to block 50 is an invalid exit from the construct starting at block 20; "
              "branch bypasses the merge block 40"},
      {"divergence without a merge instruction", R"(%10 = OpLabel
OpBranchConditional %true %20 %30
%20 = OpLabel
OpBranch %30
%30 = OpLabel
OpReturn
)",
       false, "Control flow diverges at block 10 (to 20, 30)"},
      {"return from a continue construct", R"(%5 = OpLabel
OpBranch %10
%10 = OpLabel
OpLoopMerge %40 %30 None
OpBranch %30
%30 = OpLabel
OpReturn
%40 = OpLabel
OpReturn
)",
       false, "Invalid function exit at block 30 from inside the continue construct starting at 30"},
  };
  for (const RejectCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Not const, because the words are moved into AnalyzeWords once the validator has looked at
    // them.
    std::vector<uint32_t> words = AssembleBody(c.body);
    // Keeps the flag honest: if the validator comes to accept one of these graphs, this fails and
    // says that the case should be run with validation on.
    if (!c.validate) {
      EXPECT_FALSE(reader_test::SpirvValAccepts(words)) << "the validator takes it: test it validated";
    }
    const auto analysis = AnalyzeWords(std::move(words), c.validate);
    EXPECT_FALSE(analysis->ok);
    // Compared as a substring, so text that the reader puts around the message does not matter.
    EXPECT_THAT(analysis->error(), HasSubstr(c.message));
    EXPECT_EQ(analysis->internal_errors, 0u);
  }
}

// Expected edges as "from->to Kind". Source blocks follow the structured order, and the edges of
// one block follow the order of its labels: kSwitch lists 10 to 20, 30, 40 first, then the exits
// of 40, 30 and 20.
struct EdgeCase {
  const char* name;
  std::string body;
  const char* edges;
};

// Checks the kind given to each edge between ordered blocks, which depends on where source and
// target lie in the constructs. An edge to a loop's continue target is a ContinueEdge even from
// inside an if, as 30->80 in the last case. In the break-and-continue case block 20 branches two
// ways without a merge instruction and is accepted; neither of its edges is a forward edge, unlike
// those of the diverging block in RejectedGraphs.
TEST(FunctionAnalysisTest, EdgeClasses) {
  const std::vector<EdgeCase> cases = {
      {"conditional branch with equal labels: one successor", R"(%10 = OpLabel
OpSelectionMerge %20 None
OpBranchConditional %true %20 %20
%20 = OpLabel
OpReturn
)",
       "10->20 IfExit"},
      // A header may have two forward targets; the then block reaching into the else block is
      // a forward edge inside the construct.
      {"if-else with a forward edge inside", R"(%10 = OpLabel
OpSelectionMerge %40 None
OpBranchConditional %true %20 %30
%20 = OpLabel
OpBranch %30
%30 = OpLabel
OpBranch %40
%40 = OpLabel
OpReturn
)",
       "10->20 ForwardEdge; 10->30 ForwardEdge; 20->30 ForwardEdge; 30->40 IfExit"},
      {"switch cases leave through the merge", kSwitch,
       "10->20 ForwardEdge; 10->30 ForwardEdge; 10->40 ForwardEdge; 40->50 SwitchExit; 30->50 SwitchExit; "
       "20->50 SwitchExit"},
      {"loop: break, continue and back edge", R"(%5 = OpLabel
OpBranch %10
%10 = OpLabel
OpLoopMerge %40 %30 None
OpBranch %20
%20 = OpLabel
OpBranchConditional %true %40 %30
%30 = OpLabel
OpBranchConditional %true %10 %40
%40 = OpLabel
OpReturn
)",
       "5->10 ForwardEdge; 10->20 ForwardEdge; 20->40 LoopExit; 20->30 ContinueEdge; 30->10 BackEdge; "
       "30->40 LoopExit"},
      {"continue from an if nested in the body", R"(%5 = OpLabel
OpBranch %10
%10 = OpLabel
OpLoopMerge %90 %80 None
OpBranch %20
%20 = OpLabel
OpSelectionMerge %40 None
OpBranchConditional %true %30 %40
%30 = OpLabel
OpBranch %80
%40 = OpLabel
OpBranch %80
%80 = OpLabel
OpBranchConditional %true %10 %90
%90 = OpLabel
OpReturn
)",
       "5->10 ForwardEdge; 10->20 ForwardEdge; 20->30 ForwardEdge; 20->40 IfExit; 30->80 ContinueEdge; "
       "40->80 ContinueEdge; 80->10 BackEdge; 80->90 LoopExit"},
  };
  for (const EdgeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto analysis = AnalyzeBody(c.body);
    ASSERT_TRUE(analysis->ok) << analysis->error();
    EXPECT_EQ(reader_test::DescribeEdges(*analysis->emitter), c.edges);
    EXPECT_EQ(analysis->internal_errors, 0u);
  }
}

// Blocks 20 and 30 each leave the if-selection of 10 early and go on elsewhere: the header gets
// one guard name, made once.
TEST(FunctionAnalysisTest, GuardNameGivenOncePerHeader) {
  // Blocks 20 and 30 are conditional branches without a merge instruction. Each has one IfExit to
  // 90 and one forward edge, so the graph passes the reader's own checks, and the code after each
  // exit is what needs guarding.
  const auto analysis = AnalyzeBody(R"(%10 = OpLabel
OpSelectionMerge %90 None
OpBranchConditional %true %20 %90
%20 = OpLabel
OpBranchConditional %true %90 %30
%30 = OpLabel
OpBranchConditional %false %90 %40
%40 = OpLabel
OpBranch %90
%90 = OpLabel
OpReturn
)",
                                    /*validate=*/false);
  ASSERT_TRUE(analysis->ok) << analysis->error();
  EXPECT_EQ(reader_test::DescribeEdges(*analysis->emitter),
            "10->20 ForwardEdge; 10->90 IfExit; 20->90 IfExit; 20->30 ForwardEdge; 30->90 IfExit; 30->40 ForwardEdge; "
            "40->90 IfExit");
  // The name is kept in the record of the header, block 10, and is formed from that block's id.
  EXPECT_EQ(analysis->emitter->GetBlockRecord(10)->guard_name, "guard10");
  EXPECT_TRUE(analysis->parser->namer().IsRegistered("guard10"));
  // A second guard made for the same header would have to take another name; this suffixed one is
  // looked for as the sign of it.
  EXPECT_FALSE(analysis->parser->namer().IsRegistered("guard10_1"));
  // Block 20 leaves the selection early but does not head it, so its own record has no guard name.
  EXPECT_EQ(analysis->emitter->GetBlockRecord(20)->guard_name, "");
}

// Expected heads as "header: then T else E premerge P (true edge/false edge)". A 0 stands for no
// such block, and headers are separated by semicolons. A loop header with a single forward
// successor has no entry, which is why the loop-break case begins at 20.
struct IfHeadsCase {
  const char* name;
  std::string body;
  const char* heads;
};

// Checks which blocks start the two parts of an if and where the parts meet before the merge. When
// one part runs into the head of the other, that head counts as the meeting point and not as a
// part: with 10 branching to 20 and 30, and 20 going on to 30, the result is then 20, else 0,
// premerge 30. Parts that meet only at the merge, or at the continue target as in the loop header
// case, have no premerge block.
TEST(FunctionAnalysisTest, IfSelectionHeads) {
  const std::vector<IfHeadsCase> cases = {
      {"if-else", kIfElse, "10: then 20 else 30 premerge 0 (ForwardEdge/ForwardEdge)"},
      {"no else: the false edge goes to the merge", R"(%10 = OpLabel
OpSelectionMerge %40 None
OpBranchConditional %true %20 %40
%20 = OpLabel
OpBranch %40
%40 = OpLabel
OpReturn
)",
       "10: then 20 else 0 premerge 0 (ForwardEdge/IfExit)"},
      {"the true edge goes to the merge", R"(%10 = OpLabel
OpSelectionMerge %40 None
OpBranchConditional %true %40 %30
%30 = OpLabel
OpBranch %40
%40 = OpLabel
OpReturn
)",
       "10: then 0 else 30 premerge 0 (IfExit/ForwardEdge)"},
      {"both parts meet before the merge", R"(%10 = OpLabel
OpSelectionMerge %40 None
OpBranchConditional %true %20 %30
%20 = OpLabel
OpBranch %35
%30 = OpLabel
OpBranch %35
%35 = OpLabel
OpBranch %40
%40 = OpLabel
OpReturn
)",
       "10: then 20 else 30 premerge 35 (ForwardEdge/ForwardEdge)"},
      // The then part runs on into the else head: that block runs either way.
      {"the then part flows into the else head", R"(%10 = OpLabel
OpSelectionMerge %40 None
OpBranchConditional %true %20 %30
%20 = OpLabel
OpBranch %30
%30 = OpLabel
OpBranch %40
%40 = OpLabel
OpReturn
)",
       "10: then 20 else 0 premerge 30 (ForwardEdge/ForwardEdge)"},
      {"the else part flows into the then head", R"(%10 = OpLabel
OpSelectionMerge %40 None
OpBranchConditional %true %20 %30
%30 = OpLabel
OpBranch %20
%20 = OpLabel
OpBranch %40
%40 = OpLabel
OpReturn
)",
       "10: then 0 else 30 premerge 20 (ForwardEdge/ForwardEdge)"},
      {"both labels name one block inside", R"(%10 = OpLabel
OpSelectionMerge %40 None
OpBranchConditional %true %20 %20
%20 = OpLabel
OpBranch %40
%40 = OpLabel
OpReturn
)",
       "10: then 0 else 0 premerge 20 (ForwardEdge/ForwardEdge)"},
      // The then part goes on past a nested if before it meets the else part.
      {"parts meet after a nested if", R"(%10 = OpLabel
OpSelectionMerge %40 None
OpBranchConditional %true %20 %30
%20 = OpLabel
OpSelectionMerge %35 None
OpBranchConditional %true %25 %35
%25 = OpLabel
OpBranch %35
%35 = OpLabel
OpBranch %37
%30 = OpLabel
OpBranch %37
%37 = OpLabel
OpBranch %40
%40 = OpLabel
OpReturn
)",
       "10: then 20 else 30 premerge 37 (ForwardEdge/ForwardEdge); 20: then 25 else 0 premerge 0 (ForwardEdge/IfExit)"},
      {"the false edge breaks out of the loop", R"(%5 = OpLabel
OpBranch %10
%10 = OpLabel
OpLoopMerge %90 %80 None
OpBranch %20
%20 = OpLabel
OpSelectionMerge %40 None
OpBranchConditional %true %30 %90
%30 = OpLabel
OpBranch %40
%40 = OpLabel
OpBranch %80
%80 = OpLabel
OpBranchConditional %true %10 %90
%90 = OpLabel
OpReturn
)",
       "20: then 30 else 0 premerge 0 (ForwardEdge/LoopExit)"},
      {"the synthetic if of a loop header", R"(%5 = OpLabel
OpBranch %10
%10 = OpLabel
OpLoopMerge %50 %40 None
OpBranchConditional %true %20 %30
%20 = OpLabel
OpBranch %40
%30 = OpLabel
OpBranch %40
%40 = OpLabel
OpBranchConditional %true %10 %50
%50 = OpLabel
OpReturn
)",
       "10: then 20 else 30 premerge 0 (ForwardEdge/ForwardEdge)"},
  };
  for (const IfHeadsCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto analysis = AnalyzeBody(c.body);
    ASSERT_TRUE(analysis->ok) << analysis->error();
    // The edge kinds in the expected text tell apart cases with the same heads: an else of 0 may
    // come from an edge to the merge (IfExit), or from a break (LoopExit).
    EXPECT_EQ(reader_test::DescribeIfHeads(*analysis->emitter), c.heads);
    EXPECT_EQ(analysis->internal_errors, 0u);
  }
}

// Expected placement for chosen ids. The texts are "inline", "let", "var@N" for a variable
// declared at block N, and "none" where nothing is settled in advance. The phi states are written
// as "phi@N" in the same way.
struct PlacementCase {
  const char* name;
  std::string body;
  std::vector<std::pair<uint32_t, const char*>> placements;
  // Empty by default and compared in every case, so a case that leaves it out also asserts that
  // the function has no phi state.
  const char* phi_states = "";
};

// Checks how a value is to be carried from its definition to its uses. One used after the merge of
// the loop that defines it cannot be a let inside the loop, so it becomes a variable declared at
// 5, where the enclosing function construct starts. A value of an if header read on both sides of
// the merge stays a let. The shuffle is a single instruction but names %100 as both operands, and
// component 2 is the first one of the second operand, so the value is wanted twice and gets a let.
TEST(FunctionAnalysisTest, ValuePlacement) {
  const std::vector<PlacementCase> cases = {
      {"value of an if header used in the then branch", R"(%10 = OpLabel
%100 = OpIAdd %int %i1 %i1
OpSelectionMerge %40 None
OpBranchConditional %true %20 %40
%20 = OpLabel
%101 = OpIAdd %int %100 %i1
OpBranch %40
%40 = OpLabel
OpReturn
)",
       {{100, "inline"}, {101, "none"}}},
      {"value of an if header used after the merge", R"(%10 = OpLabel
%100 = OpIAdd %int %i1 %i1
OpSelectionMerge %40 None
OpBranchConditional %true %20 %40
%20 = OpLabel
%101 = OpIAdd %int %100 %i1
OpBranch %40
%40 = OpLabel
%102 = OpIAdd %int %100 %i1
OpReturn
)",
       {{100, "let"}}},
      {"value of a loop body used after the merge", R"(%5 = OpLabel
OpBranch %10
%10 = OpLabel
OpLoopMerge %40 %30 None
OpBranch %20
%20 = OpLabel
%100 = OpIAdd %int %i1 %i1
OpBranch %30
%30 = OpLabel
OpBranchConditional %true %10 %40
%40 = OpLabel
%101 = OpIAdd %int %100 %i1
OpReturn
)",
       {{100, "var@5"}, {101, "none"}}},
      {"opaque handle", R"(%10 = OpLabel
%100 = OpLoad %sampler %svar
%101 = OpCopyObject %sampler %100
OpReturn
)",
       {{100, "none"}, {101, "none"}}},
      {"vector read twice by one shuffle", R"(%10 = OpLabel
%100 = OpCompositeConstruct %v2 %f1 %f1
%101 = OpVectorShuffle %v2 %100 %100 1 2
OpReturn
)",
       {{100, "let"}, {101, "none"}}},
      // 101 is read by the phi at 40, outside the if where it is defined.
      {"phi operands are used at the phi's block", R"(%10 = OpLabel
%100 = OpIAdd %int %i1 %i1
OpSelectionMerge %40 None
OpBranchConditional %true %20 %30
%20 = OpLabel
%101 = OpIAdd %int %100 %i1
OpBranch %40
%30 = OpLabel
OpBranch %40
%40 = OpLabel
%102 = OpPhi %int %101 %20 %100 %30
%103 = OpIAdd %int %102 %i1
OpReturn
)",
       {{101, "var@10"}, {102, "var@10"}},
       "102@10"},
  };
  for (const PlacementCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto analysis = AnalyzeBody(c.body);
    ASSERT_TRUE(analysis->ok) << analysis->error();
    for (const auto& [id, placement] : c.placements) {
      // Only the ids listed in the case are checked; the other values of the body are there to
      // provide uses.
      EXPECT_EQ(reader_test::DescribePlacement(*analysis->emitter, id), placement) << "%" << id;
    }
    EXPECT_EQ(reader_test::DescribePhiStates(*analysis->emitter), c.phi_states);
    EXPECT_EQ(analysis->internal_errors, 0u);
  }
}

// An undefined pointer ends the analysis with an ordinary error that quotes the instruction, and
// does not reach an internal error. Validation is skipped so that the refusal is the analysis's
// own.
TEST(FunctionAnalysisTest, PointerValuesThatCannotBeTranslated) {
  const auto analysis = AnalyzeBody(R"(%10 = OpLabel
%100 = OpUndef %pint
OpReturn
)",
                                    /*validate=*/false);
  EXPECT_FALSE(analysis->ok);
  EXPECT_THAT(analysis->error(), HasSubstr("undefined pointers are not supported: %100 = OpUndef"));
  EXPECT_EQ(analysis->internal_errors, 0u);
}

// Name of an identifier expression. For any other kind of expression it returns a fixed text
// instead of null, so a comparison fails with something readable.
std::string IdentifierName(const AstExpression* expr) {
  const auto* identifier = CastTo<AstIdentifierExpression>(expr);
  return identifier ? SymbolName(identifier->identifier()->symbol()) : "<no identifier>";
}

// A deferred if keeps its place in the enclosing list and is built when that list finishes, after
// the inner list filled its body.
TEST(FunctionAnalysisTest, DeferredStatementReplacedInPlace) {
  // The if-else only serves to obtain an analysed emitter and its builder; its blocks play no part
  // in the statements made below.
  const auto analysis = AnalyzeBody(kIfElse);
  ASSERT_TRUE(analysis->ok) << analysis->error();
  SpirvFunctionEmitter& emitter = *analysis->emitter;
  ProgramBuilder& builder = analysis->parser->builder();
  // Three separate nodes of the same type. They are compared by address later, so each can be
  // traced to its place in the result.
  const AstStatement* first = builder.Create<AstDiscardStatement>(PackedSource{});
  const AstStatement* inner = builder.Create<AstDiscardStatement>(PackedSource{});
  const AstStatement* last = builder.Create<AstDiscardStatement>(PackedSource{});
  StatementList outer_result;
  // The callback is run when the list is finished and copies it out; until then outer_result stays
  // empty.
  emitter.PushStatementBlock(nullptr, 0, [&](const StatementList& list) { outer_result = list; });
  emitter.AddStatement(first);
  // The returned pointer gives access to the statement while it is still being put together; its
  // body is set through it before the enclosing list finishes.
  const auto* deferred = emitter.AddDeferredStatement<DeferredIfStatement>(builder.Expr(PackedSource{}, "c"));
  // Fatal, because the callback of the inner list writes through this pointer.
  ASSERT_NE(deferred, nullptr);
  emitter.AddStatement(last);
  // Opens a second list on top of the first. Its callback stores the finished list as the body of
  // the deferred if; the pointer is captured by value.
  emitter.PushStatementBlock(nullptr, 40, [deferred](const StatementList& list) { deferred->body = list; });
  // Goes into the inner list, since statements are added to the one on top of the stack.
  emitter.AddStatement(inner);

  // A new counter, as analysis->internal_errors was fixed when AnalyzeBody returned.
  InternalCompilerErrorCount internal_errors;
  auto& stack = emitter.statement_stack();
  // The inner list has to finish first: its callback fills the body from which the outer list then
  // builds the if. In the other order the if would be built with an empty body.
  emitter.FinishStatementBlock(stack.Back());
  // Finishing only marks the entry and runs its callback; removing it from the stack is a separate
  // step left to the caller.
  EXPECT_TRUE(stack.Back().finished);
  stack.Pop();
  // Finished but deliberately not popped, so that the same entry can be finished a second time at
  // the end of the test.
  emitter.FinishStatementBlock(stack.Back());
  // Three entries, with the built if between first and last: the deferred statement was replaced
  // where it stood, and inner went into its body and not into this list.
  ASSERT_EQ(outer_result.size(), 3u);
  EXPECT_EQ(outer_result[0], first);
  EXPECT_EQ(outer_result[2], last);
  const auto* built = CastTo<AstIfStatement>(outer_result[1]);
  ASSERT_NE(built, nullptr);
  ASSERT_EQ(built->body()->statements().size(), 1u);
  EXPECT_EQ(built->body()->statements()[0], inner);
  EXPECT_EQ(built->else_statement(), nullptr);
  EXPECT_EQ(internal_errors.count(), 0u);

  // Finishing twice, and adding with no list open, are the emitter's own faults.
  emitter.FinishStatementBlock(stack.Back());
  // Two lists were pushed and two are now popped, so the next call finds no list open.
  stack.Pop();
  // With nowhere to put the statement, the call gives null instead of a pointer the caller could
  // fill in.
  EXPECT_EQ(emitter.AddDeferredStatement<DeferredIfStatement>(builder.Expr(PackedSource{}, "c")), nullptr);
  // One for the second finish and one for adding without a list; the count was still 0 before
  // these two calls.
  EXPECT_EQ(internal_errors.count(), 2u);
}

// A guarded block is an if on the guard, in the list it was opened in, holding what was added
// while it was open.
TEST(FunctionAnalysisTest, GuardedBlocks) {
  const auto analysis = AnalyzeBody(kIfElse);
  ASSERT_TRUE(analysis->ok) << analysis->error();
  SpirvFunctionEmitter& emitter = *analysis->emitter;
  ProgramBuilder& builder = analysis->parser->builder();
  const AstStatement* inner = builder.Create<AstDiscardStatement>(PackedSource{});
  StatementList result;
  // The enclosing list, into which both guarded blocks should be put as single if statements.
  emitter.PushStatementBlock(nullptr, 0, [&](const StatementList& list) { result = list; });
  // Opens a list of its own, so it has to be finished and popped like any other before the
  // enclosing list can finish. The guard is given by name only and need not be declared for this
  // test.
  emitter.PushGuard("guard10", 40);
  emitter.AddStatement(inner);
  emitter.FinishStatementBlock(emitter.statement_stack().Back());
  emitter.statement_stack().Pop();
  // The same with a constant condition. Nothing is added while it is open, which shows that an
  // empty guarded block still gives an if.
  emitter.PushTrueGuard(40);
  emitter.FinishStatementBlock(emitter.statement_stack().Back());
  emitter.statement_stack().Pop();
  emitter.FinishStatementBlock(emitter.statement_stack().Back());
  // Two statements and not three: inner belongs to the first guard's body alone.
  ASSERT_EQ(result.size(), 2u);
  const auto* guarded = CastTo<AstIfStatement>(result[0]);
  ASSERT_NE(guarded, nullptr);
  EXPECT_EQ(IdentifierName(guarded->condition()), "guard10");
  ASSERT_EQ(guarded->body()->statements().size(), 1u);
  EXPECT_EQ(guarded->body()->statements()[0], inner);
  const auto* always = CastTo<AstIfStatement>(result[1]);
  ASSERT_NE(always, nullptr);
  // The condition is a literal, so no guard variable is read for this block.
  EXPECT_NE(CastTo<AstBoolLiteral>(always->condition()), nullptr);
  EXPECT_TRUE(always->body()->statements().empty());
}

// The statements the memory instructions of the function's blocks make, in block order.
struct MemoryStatements {
  // True as long as each instruction handed over was accepted; a function without memory
  // instructions leaves it true.
  bool ok = true;
  StatementList statements;
};

// Runs EmitMemoryInstruction over an analysed function and collects the statements it makes. It
// opens and closes a list of its own, so it can be called without one open. Arithmetic, access
// chains and variables are passed over; a load or store that depends on them has to find them by
// id.
MemoryStatements EmitMemory(SpirvFunctionEmitter& emitter) {
  MemoryStatements result;
  emitter.PushStatementBlock(nullptr, 0, [&](const StatementList& list) { result.statements = list; });
  // Follows the structured order, so blocks that cannot be reached contribute nothing.
  for (const uint32_t id : emitter.block_order()) {
    for (const auto& instruction : emitter.GetBlockRecord(id)->basic_block->instructions()) {
      switch (instruction->opcode()) {
        case spv::OpLoad:
        case spv::OpStore:
        case spv::OpCopyMemory:
        case spv::OpCopyObject:
          // The && stops at the first failure: later instructions are no longer emitted, and the
          // error left in the parser is that of the one that failed.
          result.ok = result.ok && emitter.EmitMemoryInstruction(*instruction);
          break;
        default:
          break;
      }
    }
  }
  // Reached after a failure too. The statements arrive in the result only through the callback run
  // here.
  emitter.FinishStatementBlock(emitter.statement_stack().Back());
  emitter.statement_stack().Pop();
  return result;
}

// An expression held back for its single use is handed out once. The second request must not give
// the same node again, as it would then stand in two places of the tree; it gives an empty value
// and an error that quotes the instruction.
TEST(FunctionAnalysisTest, HeldBackValueIsReturnedOnce) {
  const auto analysis = AnalyzeBody("%10 = OpLabel\n%100 = OpIAdd %int %i1 %i1\nOpReturn\n");
  ASSERT_TRUE(analysis->ok) << analysis->error();
  SpirvFunctionEmitter& emitter = *analysis->emitter;
  // A stand-alone identifier, so the test can tell by address that it gets back exactly what it
  // put in.
  const ExprWithType held{analysis->parser->type_manager().I32(),
                          analysis->parser->builder().Expr(PackedSource{}, "held")};
  emitter.HoldBackSingleUse(100, held);
  EXPECT_EQ(emitter.ValueExpressionFor(100).expr, held.expr);
  EXPECT_FALSE(emitter.ValueExpressionFor(100));
  EXPECT_THAT(analysis->error(), HasSubstr("unhandled expression for ID 100 %100 = OpIAdd"));
}

// Block 20 has a record but no position in the order, so its addition is never emitted. Asking for
// %100 still succeeds and gives the zero value of its type, so an expression exists wherever the
// id is named.
TEST(FunctionAnalysisTest, ValueOfABlockOutsideTheOrderIsTheNullValue) {
  const auto analysis = AnalyzeBody("%10 = OpLabel\nOpReturn\n%20 = OpLabel\n%100 = OpIAdd %int %i1 %i1\nOpReturn\n");
  ASSERT_TRUE(analysis->ok) << analysis->error();
  EXPECT_EQ(analysis->emitter->GetBlockRecord(20)->pos, kNoPosition);
  const ExprWithType value = analysis->emitter->ValueExpressionFor(100);
  ASSERT_TRUE(value) << analysis->error();
  EXPECT_TRUE(IsInstanceOf<ReaderI32>(value.type));
  const auto* call = CastTo<AstCallExpression>(value.expr);
  ASSERT_NE(call, nullptr);
  // A call without arguments, such as i32(), is how the zero value of a type is written.
  EXPECT_TRUE(call->arguments().empty());
}

// A store and a load of one variable become an assignment and a declaration, in the order of the
// instructions. The load gets a declared name although nothing in the body uses %100, so the read
// keeps its place among the stores.
TEST(FunctionAnalysisTest, LoadsAndStoresOfAFunctionVariable) {
  const auto analysis = AnalyzeBody(R"(%10 = OpLabel
%50 = OpVariable %pint Function
OpStore %50 %i1
%100 = OpLoad %int %50
OpReturn
)");
  ASSERT_TRUE(analysis->ok) << analysis->error();
  const MemoryStatements emitted = EmitMemory(*analysis->emitter);
  ASSERT_TRUE(emitted.ok) << analysis->error();
  // The OpVariable adds nothing here, because EmitMemory does not pass it on; its declaration is
  // the work of EmitFunctionVariables.
  ASSERT_EQ(emitted.statements.size(), 2u);
  const auto* store = CastTo<AstAssignmentStatement>(emitted.statements[0]);
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(IdentifierName(store->lhs()), "x_50");
  const auto* load = CastTo<AstVariableDeclStatement>(emitted.statements[1]);
  ASSERT_NE(load, nullptr);
  EXPECT_EQ(SymbolName(load->variable()->name()->symbol()), "x_100");
  // The initializer is the variable's name, so the load reads it at this point.
  EXPECT_EQ(IdentifierName(load->variable()->initializer()), "x_50");
  // The load's name now stands for it, with the stored type.
  const ExprWithType loaded = analysis->emitter->ValueExpressionFor(100);
  // The plain i32 and not a reference: after the load the id stands for the value.
  EXPECT_TRUE(IsInstanceOf<ReaderI32>(loaded.type));
  EXPECT_EQ(IdentifierName(loaded.expr), "x_100");
}

// A copy of a pointer that has been sunk, meaning that its expression is substituted at each use,
// is sunk as well. Declaring a name for it would need a pointer value, so no statement may appear.
TEST(FunctionAnalysisTest, CopyOfASunkPointerStaysSunk) {
  const auto analysis = AnalyzeBody(R"(%10 = OpLabel
%50 = OpVariable %pint Function
%100 = OpCopyObject %pint %50
OpReturn
)");
  ASSERT_TRUE(analysis->ok) << analysis->error();
  SpirvFunctionEmitter& emitter = *analysis->emitter;
  const ExprWithType sunk{
      analysis->parser->type_manager().Reference(AddressSpace::kFunction, analysis->parser->type_manager().I32(),
                                                 Access::kReadWrite),
      analysis->parser->builder().Expr(PackedSource{}, "sunk")};
  // Has to come before EmitMemory, because the copy takes over the state that its source has at
  // that moment.
  emitter.SinkPointer(50, sunk);
  const MemoryStatements emitted = EmitMemory(emitter);
  ASSERT_TRUE(emitted.ok) << analysis->error();
  EXPECT_TRUE(emitted.statements.empty());
  EXPECT_EQ(emitter.GetValueRecord(100)->handling, ValueHandling::kSunkPointer);
  // The same node, so the copy refers to the expression of %50 itself and not to a new one built
  // like it.
  EXPECT_EQ(emitter.ValueExpressionFor(100).expr, sunk.expr);
}

// Function-scope variables are declared first, with their initializers; their names then stand
// for them as references of the function address space.
TEST(FunctionAnalysisTest, FunctionVariablesDeclared) {
  const auto analysis = AnalyzeBody(R"(%10 = OpLabel
%50 = OpVariable %pint Function %i1
%51 = OpVariable %pint Function
%100 = OpLoad %int %50
OpStore %51 %100
OpReturn
)");
  ASSERT_TRUE(analysis->ok) << analysis->error();
  SpirvFunctionEmitter& emitter = *analysis->emitter;
  StatementList declared;
  // A list must be open before the variables are emitted, since their declarations are added to
  // the one on top of the stack.
  emitter.PushStatementBlock(nullptr, 0, [&](const StatementList& list) { declared = list; });
  ASSERT_TRUE(emitter.EmitFunctionVariables()) << analysis->error();
  emitter.FinishStatementBlock(emitter.statement_stack().Back());
  emitter.statement_stack().Pop();
  // Just the two variables, in the order of the body; the load and the store are left for
  // EmitMemory below.
  ASSERT_EQ(declared.size(), 2u);
  const char* names[] = {"x_50", "x_51"};
  for (size_t i = 0; i < declared.size(); ++i) {
    const auto* statement = CastTo<AstVariableDeclStatement>(declared[i]);
    ASSERT_NE(statement, nullptr);
    // Cast to the var kind and not only to a variable, as a let could not be stored to afterwards.
    const auto* variable = CastTo<AstVar>(statement->variable());
    ASSERT_NE(variable, nullptr);
    EXPECT_EQ(SymbolName(variable->name()->symbol()), names[i]);
    // No address space is written out, while the type is, even where an initializer would allow it
    // to be inferred.
    EXPECT_EQ(variable->address_space(), nullptr);
    EXPECT_NE(variable->type(), nullptr);
  }
  const auto* initial = CastTo<AstIntLiteral>(CastTo<AstVariableDeclStatement>(declared[0])->variable()->initializer());
  ASSERT_NE(initial, nullptr);
  EXPECT_EQ(initial->value(), 1);
  // %51 has no initializer in the module, and none is made up for it.
  EXPECT_EQ(CastTo<AstVariableDeclStatement>(declared[1])->variable()->initializer(), nullptr);

  // Unlike a loaded value, the name of a variable has a reference type: the i32 is its store type,
  // and it can stand on the left of an assignment.
  const ExprWithType named = emitter.ValueExpressionFor(50);
  const auto* reference = CastTo<ReaderReference>(named.type);
  ASSERT_NE(reference, nullptr);
  EXPECT_EQ(reference->address_space(), AddressSpace::kFunction);
  EXPECT_TRUE(IsInstanceOf<ReaderI32>(reference->store_type()));
  EXPECT_EQ(IdentifierName(named.expr), "x_50");
  const MemoryStatements emitted = EmitMemory(emitter);
  ASSERT_TRUE(emitted.ok) << analysis->error();
  // The declaration made for the load of %50 comes first, then the store to %51.
  ASSERT_EQ(emitted.statements.size(), 2u);
  EXPECT_EQ(IdentifierName(CastTo<AstAssignmentStatement>(emitted.statements[1])->lhs()), "x_51");
  EXPECT_EQ(analysis->internal_errors, 0u);
}

// Unvalidated words may put a variable of another storage class into a body.
TEST(FunctionAnalysisTest, BodyVariableOutsideFunctionStorageRefused) {
  // The type %pint points into Function storage while the instruction says Private. The analysis
  // lets this through; it is refused when the variables are emitted, as the assertions below show.
  const auto analysis = AnalyzeBody(R"(%10 = OpLabel
%50 = OpVariable %pint Private
OpReturn
)",
                                    /*validate=*/false);
  ASSERT_TRUE(analysis->ok) << analysis->error();
  SpirvFunctionEmitter& emitter = *analysis->emitter;
  // The callback is left empty because the list is never finished; it is opened only so that the
  // call below has one to add to.
  emitter.PushStatementBlock(nullptr, 0, {});
  EXPECT_FALSE(emitter.EmitFunctionVariables());
  EXPECT_THAT(analysis->error(), HasSubstr("must be in the Function storage class: %50 = OpVariable"));
}

// A vertex shader that loads the PointSize member, index 1 of the output block, and then stores to
// it. %STORED is not defined in the module: it marks the place where WithStored puts the constant,
// so this text cannot be assembled as it stands.
constexpr const char* kPointSizeShader = R"(OpCapability Shader
OpMemoryModel Logical GLSL450
OpEntryPoint Vertex %1 "main" %pv
OpMemberDecorate %PV 0 BuiltIn Position
OpMemberDecorate %PV 1 BuiltIn PointSize
OpDecorate %PV Block
%void = OpTypeVoid
%fn = OpTypeFunction %void
%float = OpTypeFloat 32
%v4 = OpTypeVector %float 4
%PV = OpTypeStruct %v4 %float
%ppv = OpTypePointer Output %PV
%pv = OpVariable %ppv Output
%pf = OpTypePointer Output %float
%int = OpTypeInt 32 1
%i1 = OpConstant %int 1
%f1 = OpConstant %float 1
%f2 = OpConstant %float 2
%1 = OpFunction %void None %fn
%10 = OpLabel
%100 = OpAccessChain %pf %pv %i1
%101 = OpLoad %float %100
OpStore %100 %STORED
OpReturn
OpFunctionEnd
)";

// Returns a copy of the shader with the marker replaced; 7 is the length of "%STORED". The marker
// has to occur in the text, because replace throws when find has come back with npos.
std::string WithStored(const char* stored) {
  std::string text = kPointSizeShader;
  text.replace(text.find("%STORED"), 7, stored);
  return text;
}

// The point size is treated as the constant 1.0. Storing %f1 therefore makes no statement, loading
// gives the literal 1.0 with the f suffix, and storing %f2 is refused.
TEST(FunctionAnalysisTest, PointSizeLoadsAndStoresWriteNothing) {
  std::string error;
  std::vector<uint32_t> words = reader_test::Assemble(WithStored("%f1"), &error);
  ASSERT_FALSE(words.empty()) << error;
  const auto analysis = AnalyzeWords(std::move(words), true);
  ASSERT_TRUE(analysis->ok) << analysis->error();
  const MemoryStatements emitted = EmitMemory(*analysis->emitter);
  ASSERT_TRUE(emitted.ok) << analysis->error();
  // Neither the load nor the store leaves a trace, not even a declaration for %101.
  EXPECT_TRUE(emitted.statements.empty());
  const ExprWithType loaded = analysis->emitter->ValueExpressionFor(101);
  ASSERT_TRUE(loaded);
  const auto* one = CastTo<AstFloatLiteral>(loaded.expr);
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(one->value(), 1.0);
  EXPECT_EQ(one->suffix(), FloatSuffix::kF);

  // The vector was moved from above; assigning to it gives it a defined content again.
  words = reader_test::Assemble(WithStored("%f2"), &error);
  const auto refused = AnalyzeWords(std::move(words), true);
  ASSERT_TRUE(refused->ok) << refused->error();
  // The analysis accepts this module as well. The refusal comes from the store, after the load
  // before it has been taken.
  EXPECT_FALSE(EmitMemory(*refused->emitter).ok);
  EXPECT_THAT(refused->error(), HasSubstr("the point size can only be given the value 1.0"));
}

// The sample mask is an array of one element in SPIR-V, reached through an access chain. The store
// must be written as an index into the array, here mask_out[i32()] = 5, and keep the name that
// OpName gives the variable.
TEST(FunctionAnalysisTest, SampleMaskStoreWritesElementZero) {
  std::string error;
  std::vector<uint32_t> words = reader_test::Assemble(R"(OpCapability Shader
OpMemoryModel Logical GLSL450
OpEntryPoint Fragment %1 "main" %mask
OpExecutionMode %1 OriginUpperLeft
OpName %mask "mask_out"
OpDecorate %mask BuiltIn SampleMask
%void = OpTypeVoid
%fn = OpTypeFunction %void
%uint = OpTypeInt 32 0
%u1 = OpConstant %uint 1
%u5 = OpConstant %uint 5
%arr = OpTypeArray %uint %u1
%parr = OpTypePointer Output %arr
%mask = OpVariable %parr Output
%pu = OpTypePointer Output %uint
%int = OpTypeInt 32 1
%i0 = OpConstant %int 0
%1 = OpFunction %void None %fn
%10 = OpLabel
%100 = OpAccessChain %pu %mask %i0
OpStore %100 %u5
OpReturn
OpFunctionEnd
)",
                                                      &error);
  ASSERT_FALSE(words.empty()) << error;
  const auto analysis = AnalyzeWords(std::move(words), true);
  ASSERT_TRUE(analysis->ok) << analysis->error();
  // 0 is not a valid SPIR-V id and stands for a function without a sample mask output.
  EXPECT_NE(analysis->emitter->sample_mask_out_id(), 0u);
  const MemoryStatements emitted = EmitMemory(*analysis->emitter);
  ASSERT_TRUE(emitted.ok) << analysis->error();
  // Only the store makes a statement. EmitMemory passes over the access chain, so the element on
  // the left side is found from its id.
  ASSERT_EQ(emitted.statements.size(), 1u);
  const auto* store = CastTo<AstAssignmentStatement>(emitted.statements[0]);
  ASSERT_NE(store, nullptr);
  const auto* element = CastTo<AstIndexAccessorExpression>(store->lhs());
  ASSERT_NE(element, nullptr);
  EXPECT_EQ(IdentifierName(element->object()), "mask_out");
  const auto* index = CastTo<AstCallExpression>(element->index());
  ASSERT_NE(index, nullptr);  // i32(), element 0
  EXPECT_TRUE(index->arguments().empty());
  // The constant is placed straight into the assignment, without a declaration of its own.
  const auto* stored = CastTo<AstIntLiteral>(store->rhs());
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(stored->value(), 5);
}

// A translation either completes the analysis of every function or fails with a message; it never
// reaches an internal error.
void ExpectAnalysisCompletes(const std::vector<uint32_t>& words) {
  // Each function gets an emitter of its own, while the parser and its error are shared. Unlike
  // AnalyzeWords, this helper goes through every function of the module until one fails.
  SpirvReaderParser parser(words);
  parser.set_module_scope_only(true);
  InternalCompilerErrorCount internal_errors;
  // Words that do not parse are no failure of the test; for them only the count of internal errors
  // is checked at the end.
  if (parser.ParseBinary()) {
    for (const auto& function : parser.module()->functions()) {
      SpirvFunctionEmitter emitter(parser, *function);
      if (!emitter.Analyze()) {
        // A refusal without a message would leave the user with nothing to go on. The loop ends
        // here because the error now belongs to this function.
        EXPECT_THAT(parser.error(), Not(testing::IsEmpty()));
        break;
      }
    }
  }
  EXPECT_EQ(internal_errors.count(), 0u) << parser.error();
}

// Control flow as glslang writes it. The compute shader has continue and break around a switch, a
// while loop with a continue and a do-while. The fragment shader has a helper with several
// returns, a conditional expression and a break in a nested loop, so its module holds more than
// one function.
TEST(FunctionAnalysisTest, GlslControlFlowAnalyses) {
  const char* shaders[] = {
      R"(#version 450
layout(local_size_x = 1) in;
layout(set = 0, binding = 0) buffer B { int data[]; } b;
void main() {
  int total = 0;
  for (int i = 0; i < 8; ++i) {
    if (b.data[i] < 0) continue;
    if (b.data[i] > 100) break;
    switch (b.data[i] & 3) {
      case 0: total += 1; break;
      case 1: total -= 1; break;
      default: total *= 2; break;
    }
  }
  int j = 0;
  while (j < total) { j += 3; if (j == 7) { continue; } j -= 1; }
  do { j--; } while (j > 0);
  b.data[0] = total + j;
}
)",
      R"(#version 450
layout(location = 0) in float v;
layout(location = 0) out vec4 color;
float pick(float x) { if (x > 0.5) { return x; } else if (x < 0.1) { return 0.0; } return x * 2.0; }
void main() {
  float a = v > 0.0 ? pick(v) : -v;
  for (int i = 0; i < 4; ++i) { for (int k = 0; k < i; ++k) { if (k == 2) break; a += float(k); } }
  color = vec4(a);
}
)",
  };
  int stage = 0;
  for (const char* source : shaders) {
    std::string error;
    // The stage follows from the position in the array: the first source is compiled as a compute
    // shader, and any source after it as a fragment shader.
    const std::vector<uint32_t> words = reader_test::CompileGlsl(source, stage++ == 0 ? "comp" : "frag", &error);
    ASSERT_FALSE(words.empty()) << error;
    ExpectAnalysisCompletes(words);
  }
}

// Runs the same check over a directory of SPIR-V files named by the environment. The files may be
// malformed, since an ordinary error is an accepted outcome.
TEST(FunctionAnalysisTest, OutsideCorpus) {
  const char* dir = std::getenv("BRONTILE_SPIRV_CORPUS");
  // An empty value counts as unset. GTEST_SKIP returns from the test, so dir is not null below.
  if (dir == nullptr || *dir == '\0') GTEST_SKIP() << "BRONTILE_SPIRV_CORPUS is not set";
  const size_t files = fuzz::ForEachCorpusFile(dir, [](const uint8_t* data, size_t size) {
    // SPIR-V is a stream of 32-bit words, so a file of 10 bytes, for example, cannot be one and is
    // passed over. One of 20 bytes gives 5 words.
    if (size % 4 != 0) return;
    std::vector<uint32_t> words(size / 4);
    // Copied and not cast, as the bytes need not be aligned for uint32_t. An empty vector may give
    // a null data(), which memcpy must not receive; an empty file still goes on to the parser as
    // zero words.
    if (!words.empty()) std::memcpy(words.data(), data, words.size() * 4);
    ExpectAnalysisCompletes(words);
  });
  // A wrong or empty directory would otherwise pass without having checked anything.
  EXPECT_GT(files, 0u) << dir;
}

}  // namespace
}  // namespace shc
