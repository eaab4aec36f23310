/*
 * Converts permissions-policy declarations between their native and wire forms and refuses wire
 * values that the policy code could not handle. Reading works from the array down to each
 * declaration and its sources, and the first failure ends it. Self origins travel as text, and the
 * native read and write paths each keep the last origin per thread, so a run of declarations
 * sharing one is serialised or parsed once.
 */
#include "render_common/policy_declaration.h"

#include <limits>

#include "base/logging.h"
#include "render_common/policy_features.h"

namespace render_common {

namespace wire = ipc::bindings;

// Sources are compared in order and with all their fields, the third text included, so the same
// sources in another order make unequal declarations.
bool PolicyDeclaration::operator==(const PolicyDeclaration& other) const {
  return feature == other.feature && flag_a == other.flag_a && flag_b == other.flag_b && sources == other.sources;
}

// The requested type is stored even when it is not handled: type 3 gives {3, false, 0, -1}.
PolicyValue MakeMaxPolicyValue(uint32_t type) {
  PolicyValue value;
  value.type = type;
  if (type == 2) {
    value.double_value = std::numeric_limits<double>::infinity();
  } else if (type == 1) {
    value.bool_value = true;
  } else {
    base::ReportNotReached();
  }
  return value;
}

bool ReadPolicySourceExpression(const wire::PolicySourceExpressionWire& in, PolicySourceExpression* out) {
  out->flag_1 = in.flag_1;
  out->flag_2 = in.flag_2;
  out->number = in.number;
  out->first = in.first;
  out->second = in.second;
  // `out` may be an element that is being reused, so an old third text must not survive the read.
  out->third.clear();
  return !out->first.empty();
}

// Fields are filled in as the checks proceed, so after a false return `out` is partly overwritten
// and must not be used.
bool ReadPolicyDeclaration(const wire::PolicyDeclarationWire& in, PolicyDeclaration* out) {
  out->flag_a = in.flag_a;
  out->flag_b = in.flag_b;
  // An id the tables do not hold would be fatal where the policy is looked up: refuse it here.
  if (!IsKnownPermissionsPolicyFeature(in.feature)) return false;
  out->feature = in.feature;
  out->sources.resize(in.sources.size());
  for (size_t i = 0; i < in.sources.size(); ++i)
    if (!ReadPolicySourceExpression(in.sources[i], &out->sources[i])) return false;
  if (in.self_origin) {
    std::optional<net::Origin> origin = net::Origin::FromSerialized(*in.self_origin);
    if (!origin) return false;
    out->self_origin = std::move(*origin);
  } else {
    // Clears an origin left over from an earlier read into the same object.
    out->self_origin.reset();
  }
  return true;
}

// After a failure `out` already has the full wire count, but the elements past the failing one
// have not been read.
bool ReadPolicyDeclarationArray(const std::vector<wire::PolicyDeclarationWire>& in,
                                std::vector<PolicyDeclaration>* out) {
  out->resize(in.size());
  for (size_t i = 0; i < in.size(); ++i)
    if (!ReadPolicyDeclaration(in[i], &(*out)[i])) return false;
  return true;
}

// The reference points at storage owned by the thread or, for an absent origin, at a shared
// constant. Copy the text if it must outlive the next call.
const std::optional<std::string>& SerializedSelfOrigin(const std::optional<net::Origin>& origin) {
  static const std::optional<std::string> kAbsent;
  if (!origin) return kAbsent;
  struct LastWritten {
    std::optional<net::Origin> origin;
    std::optional<std::string> text;
  };
  thread_local LastWritten last;
  if (!last.origin || !(*last.origin == *origin)) {
    last.origin = origin;
    last.text = origin->Serialize();
  }
  return last.text;
}

// Returns the same buffer for every call on a thread, so a text must be consumed before the next
// one is read into it.
std::optional<std::string>* SelfOriginTextBuffer() {
  thread_local std::optional<std::string> text;
  return &text;
}

bool SelfOriginFromText(const std::optional<std::string>& text, std::optional<net::Origin>* out) {
  if (!text) {
    out->reset();
    return true;
  }
  struct LastTuple {
    std::string text;
    std::optional<net::Origin> origin;
  };
  thread_local LastTuple last;
  // The origin test matters before anything has been remembered: `last.text` is then empty and
  // would otherwise equal an empty input.
  if (last.origin && *text == last.text) {
    *out = *last.origin;
    return true;
  }
  *out = net::Origin::FromSerialized(*text);
  if (!out->has_value()) return false;
  // A failed parse has already returned, so the remembered text and origin always belong together.
  if (!(*out)->opaque()) {
    last.text = *text;
    last.origin = *out;
  }
  return true;
}

// The third text, the endpoint and the extra value are left out. The source record is filled by
// position, so its values must follow the wire record's field order; swapping the two flags would
// go unnoticed by the compiler.
wire::PolicyDeclarationWire PolicyDeclarationToWire(const PolicyDeclaration& declaration) {
  wire::PolicyDeclarationWire out;
  out.feature = declaration.feature;
  out.flag_a = declaration.flag_a;
  out.flag_b = declaration.flag_b;
  out.sources.reserve(declaration.sources.size());
  for (const PolicySourceExpression& source : declaration.sources)
    out.sources.push_back({source.first, source.second, source.number, source.flag_1, source.flag_2});
  if (declaration.self_origin) out.self_origin = declaration.self_origin->Serialize();
  return out;
}

}  // namespace render_common

// Applies the same feature test as ReadPolicyDeclaration to declarations that are read without a
// wire record. `d` must not be null.
bool ipc::bindings::NativeReadRule<render_common::PolicyDeclaration, 8>::Apply(const render_common::PolicyDeclaration* d) {
  return render_common::IsKnownPermissionsPolicyFeature(d->feature);
}
