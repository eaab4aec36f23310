#include "render_common/commit_params_record.h"

#include <algorithm>

#include "ipc/bindings/render/bindings.h"

// The members of CommitParamsRecord held in another form than CommitParamsWire's: an absent URL
// with kind goes as an empty URL of kind 0, the text d as the pickled text.
template <>
struct ipc::bindings::NativeWireValue<ipc::bindings::UrlWithKindWire, std::optional<render_common::UrlWithKind>> {
  static const render_common::UrlWithKind& Get(const std::optional<render_common::UrlWithKind>& value) {
    static const render_common::UrlWithKind kAbsent;
    return value ? *value : kAbsent;
  }
};
template <>
struct ipc::bindings::NativeWireValue<ipc::bindings::PickledText, std::string> {
  static ipc::bindings::PickledText Get(const std::string& text) { return {text}; }
};
template <>
struct ipc::bindings::NativeWireRead<ipc::bindings::UrlWithKindWire, std::optional<render_common::UrlWithKind>> {
  template <typename ReadWire>
  static bool Read(std::optional<render_common::UrlWithKind>* out, ReadWire read) {
    if (!*out) out->emplace();
    return read(&**out);
  }
};
template <>
struct ipc::bindings::NativeWireRead<ipc::bindings::PickledText, std::string> {
  template <typename ReadWire>
  static bool Read(std::string* out, ReadWire read) {
    ipc::bindings::PickledText text;
    if (!read(&text)) return false;
    *out = std::move(text.text);
    return true;
  }
};

// Its rules, each applied as its member is read: a URL kind outside 0..kUrlKindMax reads as
// kUrlKindDefault; the small kind is checked whole (a value whose low byte alone is in range,
// 0x10A, is refused), kind b against its range.
template <>
struct ipc::bindings::NativeReadRule<render_common::CommitParamsRecord, 40> {
  static bool Apply(render_common::CommitParamsRecord* r) {
    int32_t& kind = r->url_with_kind->kind;
    if (kind < 0 || kind > render_common::kUrlKindMax) kind = render_common::kUrlKindDefault;
    return true;
  }
};
template <>
struct ipc::bindings::NativeReadRule<render_common::CommitParamsRecord, 48> {
  static bool Apply(const render_common::CommitParamsRecord* r) {
    return r->small_kind >= 0 && r->small_kind <= render_common::kCommitSmallKindMax;
  }
};
template <>
struct ipc::bindings::NativeReadRule<render_common::CommitParamsRecord, 84> {
  static bool Apply(const render_common::CommitParamsRecord* r) {
    return r->kind_b >= 0 && r->kind_b <= render_common::kCommitKindBMax;
  }
};

namespace render_common {

namespace wire = ipc::bindings;

void WriteCommitParamsRecord(const CommitParamsRecord* record, wire::PayloadFragment* fragment) {
  if (!record) return;
  wire::SerializeCommitParamsWireFrom(*record, fragment);
}

bool ReadCommitParamsRecord(const wire::PayloadReader& reader, uint64_t at, std::unique_ptr<CommitParamsRecord>* out) {
  if (*out) {
    // The one member a read may leave as it was: the boxed value, which a reader that makes no
    // claims takes from a null box as the default.
    (*out)->value_a = 0;
  } else {
    *out = std::make_unique<CommitParamsRecord>();
  }
  if (wire::ReadCommitParamsWireInto(reader, at, out->get())) return true;
  out->reset();
  return false;
}

bool ReadOptionalCommitParamsRecord(const wire::PayloadReader& reader, uint64_t field,
                                    std::unique_ptr<CommitParamsRecord>* out) {
  uint64_t target = 0;
  if (!reader.Target(field, &target)) return false;
  if (target == 0) {
    out->reset();
    return true;
  }
  return ReadCommitParamsRecord(reader, target, out);
}

}  // namespace render_common
