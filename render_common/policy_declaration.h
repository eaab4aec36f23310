// A frame's permissions-policy declarations: per controlled feature the source expressions that
// say which origins may use it, an optional self origin and two flags; the typed policy value of
// document-policy features; and their wire forms.
#ifndef BRONTILE_RENDER_COMMON_POLICY_DECLARATION_H_
#define BRONTILE_RENDER_COMMON_POLICY_DECLARATION_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ipc/bindings/render/bindings.h"
#include "net/base/origin.h"

namespace render_common {

// One entry of a declaration's source list. The third text never travels.
struct PolicySourceExpression {
  std::string first;
  std::string second;
  int32_t number = 0;
  std::string third;
  bool flag_1 = false;
  bool flag_2 = false;
  bool operator==(const PolicySourceExpression&) const = default;
};

struct PolicyDeclaration {
  PolicyDeclaration() = default;
  explicit PolicyDeclaration(int32_t feature_id) : feature(feature_id) {}

  int32_t feature = 0;
  std::vector<PolicySourceExpression> sources;
  std::optional<net::Origin> self_origin;
  bool flag_a = false;
  bool flag_b = false;
  std::optional<std::string> endpoint;  // not on the wire
  std::optional<int32_t> extra_value;   // not on the wire

  // Feature, flags and sources; the self origin, endpoint and extra value take no part.
  bool operator==(const PolicyDeclaration& other) const;
};

inline bool PolicyDeclarationsEqual(const PolicyDeclaration& a, const PolicyDeclaration& b) { return a == b; }

// A document-policy value: type 1 boolean, 2 floating point; other types name further kinds.
struct PolicyValue {
  uint32_t type = 0;
  bool bool_value = false;
  double double_value = 0;
  int32_t enum_value = -1;
  bool operator==(const PolicyValue&) const = default;
};

inline PolicyValue BoolPolicyValue(bool value) { return {1, value, 0, -1}; }
inline PolicyValue DoublePolicyValue(double value) { return {2, false, value, -1}; }
// The largest value of a type: true for booleans, +infinity for floating point; another type is
// reported and keeps the defaults.
PolicyValue MakeMaxPolicyValue(uint32_t type);

// Wire conversions. A source's first text may not be empty; a self origin must be a serialised
// origin ("null" reads as a fresh opaque one); a feature id must be one of the built-in
// permissions-policy features (the lookups treat any other as a broken invariant). The
// declaration's endpoint and extra value stay as they were.
bool ReadPolicySourceExpression(const ipc::bindings::PolicySourceExpressionWire& in, PolicySourceExpression* out);
bool ReadPolicyDeclaration(const ipc::bindings::PolicyDeclarationWire& in, PolicyDeclaration* out);
// Resizes `out` to the wire count and reads each declaration; false at the first failing one.
bool ReadPolicyDeclarationArray(const std::vector<ipc::bindings::PolicyDeclarationWire>& in,
                                std::vector<PolicyDeclaration>* out);
ipc::bindings::PolicyDeclarationWire PolicyDeclarationToWire(const PolicyDeclaration& declaration);

inline PolicyValue PolicyValueFromWire(const ipc::bindings::PolicyValueWire& in) {
  return {in.type, in.bool_value, in.double_value, in.enum_value};
}
inline ipc::bindings::PolicyValueWire PolicyValueToWire(const PolicyValue& value) {
  return {value.type, value.bool_value, value.double_value, value.enum_value};
}

}  // namespace render_common

// A native declaration is written straight into the message by the generated
// SerializePolicyDeclarationWireFrom; its self origin travels serialised. The serialisation of
// the last origin written on this thread is kept and given again for an equal origin (valid until
// the next call, which the writer makes only for the next declaration).
namespace render_common {
const std::optional<std::string>& SerializedSelfOrigin(const std::optional<net::Origin>& origin);
}  // namespace render_common
template <>
struct ipc::bindings::NativeWireValue<std::optional<std::string>, std::optional<net::Origin>> {
  static const std::optional<std::string>& Get(const std::optional<net::Origin>& origin) {
    return render_common::SerializedSelfOrigin(origin);
  }
};
// Read back, it must be a serialised origin ("null" reads as a fresh opaque one). The text is
// read into a buffer the thread keeps, and a text equal to the last tuple origin read on this
// thread takes a copy of it instead of a second parse (a frame's declarations mostly share one
// self origin); opaque origins are parsed each time, so each "null" stays a fresh one.
namespace render_common {
std::optional<std::string>* SelfOriginTextBuffer();
bool SelfOriginFromText(const std::optional<std::string>& text, std::optional<net::Origin>* out);
}  // namespace render_common
template <>
struct ipc::bindings::NativeWireRead<std::optional<std::string>, std::optional<net::Origin>> {
  template <typename ReadWire>
  static bool Read(std::optional<net::Origin>* out, ReadWire read) {
    std::optional<std::string>* text = render_common::SelfOriginTextBuffer();
    if (!read(text)) return false;
    return render_common::SelfOriginFromText(*text, out);
  }
};
// Read straight from the wire (ReadPolicyDeclarationWireInto), a declaration's feature must be a
// built-in one and a source's first text set; the third text, which never travels, is emptied.
template <>
struct ipc::bindings::NativeReadRule<render_common::PolicyDeclaration, 8> {
  static bool Apply(const render_common::PolicyDeclaration* d);
};
template <>
struct ipc::bindings::NativeReadRule<render_common::PolicySourceExpression, 24> {
  static bool Apply(render_common::PolicySourceExpression* source) {
    source->third.clear();
    return !source->first.empty();
  }
};

namespace render_common {
// Writes `declaration` as its wire record is written, without making the wire record.
inline void SerializePolicyDeclaration(const PolicyDeclaration& declaration,
                                       ipc::bindings::PayloadFragment* fragment) {
  ipc::bindings::SerializePolicyDeclarationWireFrom(declaration, fragment);
}
}  // namespace render_common

#endif  // BRONTILE_RENDER_COMMON_POLICY_DECLARATION_H_
