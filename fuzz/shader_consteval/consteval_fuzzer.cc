// Evaluates operators and conversions on constants made from arbitrary bits and checks the
// evaluator's promises: float constants stay finite, results have the requested type, a failure
// has been reported, recovery never fails and a strict success reports nothing.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "shader_compiler/ast/program_builder.h"
#include "shader_compiler/const_eval/convert.h"
#include "shader_compiler/const_eval/evaluator.h"

namespace shc {
namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint64_t Next(size_t bytes) {
    uint64_t v = 0;
    for (size_t i = 0; i < bytes && pos_ < size_; ++i) v = (v << 8) | data_[pos_++];
    return v;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

const ShaderType* KindType(TypeManager& t, uint64_t selector) {
  switch (selector % 7) {
    case 0:
      return t.AbstractInt();
    case 1:
      return t.AbstractFloat();
    case 2:
      return t.I32();
    case 3:
      return t.U32();
    case 4:
      return t.F32();
    case 5:
      return t.F16();
    default:
      return t.Bool();
  }
}

// A scalar of `type` from raw bits; non-finite floats are replaced (they cannot be constants).
const ConstantValue* MakeScalar(ProgramBuilder& b, const ShaderType* type, uint64_t bits) {
  ConstantManager& c = b.Constants();
  switch (ScalarKindOf(type)) {
    case ScalarKind::kAbstractInt:
      return c.CreateAbstractInt(type, static_cast<int64_t>(bits));
    case ScalarKind::kAbstractFloat: {
      double d;
      std::memcpy(&d, &bits, sizeof d);
      return c.CreateAbstractFloat(type, std::isfinite(d) ? d : 1.0);
    }
    case ScalarKind::kI32:
      return c.CreateI32(type, static_cast<int32_t>(bits));
    case ScalarKind::kU32:
      return c.CreateU32(type, static_cast<uint32_t>(bits));
    case ScalarKind::kF32:
    case ScalarKind::kF16: {
      const uint32_t low = static_cast<uint32_t>(bits);
      float f;
      std::memcpy(&f, &low, sizeof f);
      if (!std::isfinite(f)) f = 2.0f;
      if (ScalarKindOf(type) == ScalarKind::kF16) {
        if (!std::isfinite(RoundToF16(f))) f = 65504.0f;
        return c.CreateF16(type, f);
      }
      return c.CreateF32(type, f);
    }
    default:
      return c.CreateBool(type, bits & 1);
  }
}

void CheckFinite(const ConstantValue* value) {
  if (!value) return;
  if (const ScalarValue* s = CastTo<ScalarValue>(value)) {
    if (s->kind() == ScalarKind::kAbstractFloat) Require(std::isfinite(s->AbstractFloatValue()));
    if (s->kind() == ScalarKind::kF32 || s->kind() == ScalarKind::kF16) Require(std::isfinite(s->F32Value()));
    if (s->kind() == ScalarKind::kF16) Require(RoundToF16(s->F32Value()) == s->F32Value());
    return;
  }
  for (size_t i = 0; const ConstantValue* element = value->Index(i); ++i) CheckFinite(element);
}

using Entry = EvalResult (ConstantEvaluator::*)(const ShaderType*, ConstantArgs, const Source&);
constexpr Entry kBinary[] = {
    &ConstantEvaluator::OpPlus,        &ConstantEvaluator::OpMinus,         &ConstantEvaluator::OpMultiply,
    &ConstantEvaluator::OpDivide,      &ConstantEvaluator::OpModulo,        &ConstantEvaluator::OpAnd,
    &ConstantEvaluator::OpOr,          &ConstantEvaluator::OpXor,           &ConstantEvaluator::OpShiftLeft,
    &ConstantEvaluator::OpShiftRight,
};
constexpr Entry kUnary[] = {&ConstantEvaluator::OpNegation, &ConstantEvaluator::OpComplement,
                            &ConstantEvaluator::OpNot};

}  // namespace
}  // namespace shc

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace shc;
  Reader in(data, size);
  const uint64_t op = in.Next(1);
  const uint64_t kind = in.Next(1);
  const uint32_t width = static_cast<uint32_t>(in.Next(1) % 4) + 1;  // 1: scalar
  const bool recover = in.Next(1) & 1;
  const uint64_t target_kind = in.Next(1);

  for (bool with_recovery : {false, recover}) {
    ProgramBuilder b;
    ConstantEvaluator ev(b);
    ev.recover_with_zero = with_recovery;
    TypeManager& t = b.Types();
    const ShaderType* element = KindType(t, kind);
    const ShaderType* type = width == 1 ? element : static_cast<const ShaderType*>(t.Vector(element, width));
    Reader values(data, size);
    values.Next(5);
    auto make = [&](const ShaderType* element_type) -> const ConstantValue* {
      if (width == 1) return MakeScalar(b, element_type, values.Next(8));
      ConstantList list;
      for (uint32_t i = 0; i < width; ++i) list.Push(MakeScalar(b, element_type, values.Next(8)));
      return b.Constants().CreateComposite(width == 1 ? element_type : t.Vector(element_type, width), std::move(list));
    };
    const ConstantValue* a = make(element);
    const bool shift = op % 13 == 8 || op % 13 == 9;
    const ConstantValue* second = make(shift ? static_cast<const ShaderType*>(t.U32()) : element);
    const Source source;

    if (op % 13 < 10 || op % 13 == 12) {
      EvalResult r;
      if (op % 13 < 10) {
        const ConstantValue* args[] = {a, second};
        r = (ev.*kBinary[op % 13])(type, args, source);
      } else {
        const ConstantValue* args[] = {a};
        r = (ev.*kUnary[(op / 13) % 3])(type, args, source);
      }
      if (r.ok()) {
        Require(r.value && r.value->Type() == type);
        CheckFinite(r.value);
        if (!with_recovery) Require(b.Diagnostics().empty());
      } else if (r.failed()) {
        Require(!with_recovery);
        Require(b.Diagnostics().error_count() == 1);
      } else {
        Require(b.Diagnostics().empty());
      }
    } else {
      const ShaderType* target = KindType(t, target_kind);
      const ScalarConversionContext context{&b, &b.Diagnostics(), &source, with_recovery};
      const ConstantValue* scalar = MakeScalar(b, element, values.Next(8));
      const ConstantValue* converted = ConvertScalar(scalar, target, context);
      Require(converted || !with_recovery);
      Require(!converted == (b.Diagnostics().error_count() == 1));
      if (converted) {
        Require(converted->Type() == target);
        CheckFinite(converted);
      }
    }
  }
  return 0;
}
