#ifndef SHADER_COMPILER_OVERLOAD_TABLE_H_
#define SHADER_COMPILER_OVERLOAD_TABLE_H_

// The shape of a generated overload table: flat, read-only data indexed by small integers. The
// contents come from a definition file through gen_overloads.py; nothing here names an overload.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "shader_compiler/const_eval/evaluator.h"
#include "shader_compiler/core/inline_vector.h"
#include "shader_compiler/core/internal_error.h"
#include "shader_compiler/core/type.h"

namespace shc {

class SymbolTable;
class TypeManager;
class DiagnosticList;

// When an expression's value is known: not at all (not evaluated), while creating the shader, when
// pipeline overrides are applied, or only when the shader runs. Abstract types exist only up to
// the constant stage.
enum class EvaluationStage : int32_t {
  kNotEvaluated = 0,
  kConstant = 1,
  kOverride = 2,
  kRuntime = 3,
};

// A template number as the matchers pass it around.
struct MatcherNumber {
  static constexpr uint32_t kValid = 1;
  static constexpr uint32_t kAny = 2;  // a request for the number the matcher stands for
  static constexpr uint32_t kInvalid = 0;

  uint32_t value = 0;
  uint32_t state = kInvalid;

  static constexpr MatcherNumber Valid(uint32_t v) { return {v, kValid}; }
  static constexpr MatcherNumber Any() { return {0, kAny}; }
  static constexpr MatcherNumber Invalid() { return {0, kInvalid}; }
  bool IsValid() const { return state == kValid; }
  bool operator==(const MatcherNumber&) const = default;
};

// The template arguments bound during one try of an overload (null or missing: unbound).
struct TemplateBindings {
  InlineVector<const ShaderType*, 4> types;
  InlineVector<MatcherNumber, 2> numbers;
  // How often a bound type was replaced by another; while it stays 0, what each parameter matched
  // is also what it would match over the final bindings.
  uint32_t rebinds = 0;

  const ShaderType* Type(size_t i) const { return i < types.size() ? types[i] : nullptr; }
  void BindType(size_t i, const ShaderType* type);
  // Binds number i to `n`, or checks `n` against its binding: a second, different value is refused.
  bool BindNumber(size_t i, MatcherNumber n);
  void Clear() {
    types.Clear();
    numbers.Clear();
    rebinds = 0;
  }
};

struct OverloadTable;
struct OverloadEntry;

// What one matcher call sees.
struct MatcherState {
  TypeManager* types = nullptr;
  SymbolTable* symbols = nullptr;
  TemplateBindings* bindings = nullptr;
  const OverloadTable* table = nullptr;
  const OverloadEntry* overload = nullptr;
  EvaluationStage stage = EvaluationStage::kConstant;
  const uint8_t* type_cursor = nullptr;
  const uint8_t* number_cursor = nullptr;

  // The next type or number argument, matched through the matcher its index names.
  const ShaderType* NextType(const ShaderType* argument);
  MatcherNumber NextNumber(MatcherNumber argument);
  std::string PrintNextType();
  std::string PrintNextNumber();
};

using TypeMatchFn = const ShaderType* (*)(MatcherState& state, const ShaderType* argument);
using TypePrintFn = std::string (*)(MatcherState& state);
using NumberMatchFn = MatcherNumber (*)(MatcherState& state, MatcherNumber argument);
using NumberPrintFn = std::string (*)(MatcherState& state);

struct TypeMatcherEntry {
  TypeMatchFn match;
  TypePrintFn print;
};
struct NumberMatcherEntry {
  NumberMatchFn match;
  NumberPrintFn print;
};

inline constexpr uint16_t kNoSequence = 0xFFFF;
inline constexpr uint8_t kNoConstEval = 0xFF;
inline constexpr uint8_t kNoExtension = 0xFF;

// A template parameter: its name and the start of its constraint's matcher sequence.
struct TemplateParameterEntry {
  const char* name;
  uint16_t constraint;  // kNoSequence: unconstrained
};

struct OverloadParameterEntry {
  uint8_t usage;
  uint16_t type_sequence;
  uint16_t number_sequence;  // kNoSequence: none
};

// Overload flags.
inline constexpr uint16_t kOverloadIsBuiltin = 1u << 0;
inline constexpr uint16_t kOverloadIsOperator = 1u << 1;
inline constexpr uint16_t kOverloadIsConstructor = 1u << 2;
inline constexpr uint16_t kOverloadIsConversion = 1u << 3;
inline constexpr uint16_t kOverloadMustUse = 1u << 4;
inline constexpr uint16_t kOverloadDeprecated = 1u << 5;
inline constexpr uint16_t kOverloadHasSideEffects = 1u << 6;
inline constexpr uint16_t kOverloadVertex = 1u << 7;
inline constexpr uint16_t kOverloadFragment = 1u << 8;
inline constexpr uint16_t kOverloadCompute = 1u << 9;
// Bits 12 to 14: the builtin's UniformityGroup.
inline constexpr uint16_t kOverloadUniformityShift = 12;
inline constexpr uint16_t kOverloadUniformityMask = 7u << kOverloadUniformityShift;

// What the uniformity analysis asks of a call of a builtin (the `@uniformity` column of builtins.def).
enum class UniformityGroup : uint8_t {
  kNone = 0,
  kBarrier = 1,      // only in uniform control flow
  kDerivative = 2,   // only in uniform control flow at the derivative_uniformity severity; result non-uniform
  kNonUniform = 3,   // the result may be non-uniform
  kSubgroup = 4,     // like kDerivative, under subgroup_uniformity
};
// The offset and component arguments must be constant expressions within their ranges.
inline constexpr uint16_t kOverloadRangedArguments = 1u << 11;

struct OverloadEntry {
  uint16_t flags;
  uint8_t parameter_count;
  uint8_t template_type_count;
  uint8_t template_number_count;
  uint16_t first_template_type;
  uint16_t first_template_number;
  uint16_t first_parameter;
  uint16_t return_type_sequence;    // kNoSequence: no return value
  uint16_t return_number_sequence;  // kNoSequence: none
  uint8_t const_eval;               // kNoConstEval: none
  uint8_t extension;                // the `Extension` the overload needs, or kNoExtension

  bool Is(uint16_t flag) const { return (flags & flag) != 0; }
  UniformityGroup Uniformity() const {
    return static_cast<UniformityGroup>((flags & kOverloadUniformityMask) >> kOverloadUniformityShift);
  }
  // Overloads with a constant-evaluation function run at the constant stage; the rest at runtime.
  EvaluationStage Stage() const {
    return const_eval == kNoConstEval ? EvaluationStage::kRuntime : EvaluationStage::kConstant;
  }
};

struct OverloadGroup {
  uint8_t count;
  uint16_t first;
};

// A bounded list of the table: element access checks the index (an internal error and null when
// it is out of range).
template <typename T>
struct TableList {
  const T* data;
  size_t size;
  const T* At(size_t i) const {
    if (i < size) return &data[i];
    SHC_ICE() << "table index " << i << " out of range (" << size << " entries)";
    return nullptr;
  }
};

using ConstEvalFn = EvalResult (ConstantEvaluator::*)(const ShaderType*, ConstantArgs, const Source&);

struct OverloadTable {
  TableList<TemplateParameterEntry> template_types;
  TableList<TemplateParameterEntry> template_numbers;
  TableList<uint8_t> type_sequence;
  TableList<uint8_t> number_sequence;
  TableList<TypeMatcherEntry> type_matchers;
  TableList<NumberMatcherEntry> number_matchers;
  TableList<OverloadParameterEntry> parameters;
  TableList<OverloadEntry> overloads;
  TableList<ConstEvalFn> const_eval;
  TableList<OverloadGroup> constructor_groups;
  TableList<OverloadGroup> builtin_groups;
  // By `BinaryOp` code: & | ^ && || == != < > <= >= << >> + - * / %.
  const OverloadGroup* binary[18];
  // Logical not, complement, negation.
  const OverloadGroup* unary[3];
  // The usage code of an unnamed parameter, and the name of each usage code.
  uint8_t unnamed_usage;
  std::string_view (*usage_name)(uint8_t usage);
};

}  // namespace shc

#endif  // SHADER_COMPILER_OVERLOAD_TABLE_H_
