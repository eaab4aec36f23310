#ifndef SHADER_COMPILER_OVERLOAD_RESOLVE_H_
#define SHADER_COMPILER_OVERLOAD_RESOLVE_H_

// Overload resolution: every builtin call, operator and value constructor or conversion is matched
// against one group of a generated OverloadTable. A lookup answers the chosen overload with its
// return and parameter types, or a failure whose error it has already reported (system 5).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "shader_compiler/ast/enums.h"
#include "shader_compiler/core/small_function.h"
#include "shader_compiler/core/diagnostic.h"
#include "shader_compiler/core/source.h"
#include "shader_compiler/core/string_stream.h"
#include "shader_compiler/overload/table.h"

namespace shc {

struct OverloadContext {
  const OverloadTable* table = nullptr;
  TypeManager* types = nullptr;
  SymbolTable* symbols = nullptr;
  DiagnosticList* diagnostics = nullptr;
};

struct ResolvedParameter {
  const ShaderType* type = nullptr;
  uint8_t usage = 0;
};
using ResolvedParameters = InlineVector<ResolvedParameter, 8>;

struct OverloadCandidate {
  // Provided, so that making a candidate does not zero the inline room of its lists.
  OverloadCandidate() {}

  const OverloadEntry* overload = nullptr;
  TemplateBindings bindings;
  ResolvedParameters parameters;  // empty unless the overload matched
  uint64_t score = 0;             // 0: matches; lower is closer
};
using OverloadCandidates = InlineVector<OverloadCandidate, 8>;

struct ResolvedOverload {
  const OverloadEntry* overload = nullptr;
  const ShaderType* return_type = nullptr;  // the void type when the overload returns nothing
  ResolvedParameters parameters;
  ConstEvalFn const_eval = nullptr;
};

// A lookup's answer: the overload, or nothing after the failure was reported.
using OverloadResult = std::optional<ResolvedOverload>;

using ArgumentTypes = std::span<const ShaderType* const>;
using NoMatchHandler = SmallFunction<void(const OverloadCandidates&)>;

OverloadResult LookupBuiltinCall(const OverloadContext& context, std::string_view name, uint32_t builtin,
                                 ArgumentTypes arguments, EvaluationStage stage, const Source& source);
// `op` is logical not, complement or negation.
OverloadResult LookupUnaryOperator(const OverloadContext& context, UnaryOp op, const ShaderType* operand,
                                   EvaluationStage stage, const Source& source);
OverloadResult LookupBinaryOperator(const OverloadContext& context, BinaryOp op, const ShaderType* left,
                                    const ShaderType* right, EvaluationStage stage, const Source& source,
                                    bool compound);
// `template_type`: the explicit template argument (`vec3<f32>(...)`), or null.
OverloadResult LookupValueConstructor(const OverloadContext& context, std::string_view name, uint32_t kind,
                                      const ShaderType* template_type, ArgumentTypes arguments,
                                      EvaluationStage stage, const Source& source);

// Tries every overload of `group`; the explicit bindings are consumed.
OverloadResult ResolveOverload(const OverloadContext& context, const OverloadGroup& group, std::string_view name,
                               ArgumentTypes arguments, EvaluationStage stage, TemplateBindings& explicit_bindings,
                               const NoMatchHandler& on_no_match);

// The texts of the diagnostics.
void PrintOverloadSignature(StringStream& out, const OverloadContext& context, const OverloadEntry& overload,
                            std::string_view name);
std::string PrintCallSignature(const OverloadContext& context, std::string_view name, ArgumentTypes arguments,
                               const ShaderType* template_type);
void PrintCandidateList(StringStream& out, const OverloadContext& context, const OverloadCandidates& candidates,
                        std::string_view name);

// The display names of the operators, as the messages show them.
std::string_view BinaryOperatorDisplayName(BinaryOp op, bool compound);
std::string_view UnaryOperatorDisplayName(UnaryOp op);

}  // namespace shc

#endif  // SHADER_COMPILER_OVERLOAD_RESOLVE_H_
