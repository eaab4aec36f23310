#include "render_common/commit_params_record.h"

#include <algorithm>

#include "ipc/bindings/render/bindings.h"

namespace render_common {

namespace wire = ipc::bindings;

void WriteCommitParamsRecord(const CommitParamsRecord* record, wire::PayloadFragment* fragment) {
  if (!record) return;
  const CommitParamsRecord& r = *record;
  wire::CommitParamsWire out;
  out.first_value = r.first_value;
  out.second_value = r.second_value;
  out.text_a = r.text_a;
  out.url_a = r.url_a;
  if (r.url_with_kind) out.url_with_kind = {r.url_with_kind->url, r.url_with_kind->kind};
  out.small_kind = r.small_kind;
  out.flag_a = r.flag_a;
  out.text_b = r.text_b;
  out.flag_b = r.flag_b;
  out.text_c = r.text_c;
  out.third_value = r.third_value;
  out.int_a = r.int_a;
  out.flag_c = r.flag_c;
  out.text_d.text = r.text_d;
  out.flag_d = r.flag_d;
  out.flag_e = r.flag_e;
  out.value_a = r.value_a;
  out.url_b = r.url_b;
  out.text_e = r.text_e;
  out.declarations.reserve(r.declarations.size());
  for (const PolicyDeclaration& d : r.declarations) out.declarations.push_back(PolicyDeclarationToWire(d));
  out.texts_by_id = r.texts_by_id;
  out.kind_b = r.kind_b;
  out.ints = r.ints;
  out.flag_f = r.flag_f;
  out.int_b = r.int_b;
  out.token_a = r.token_a;
  out.token_b = r.token_b;
  out.time_a = r.time_a;
  out.time_b = r.time_b;
  out.time_c = r.time_c;
  wire::SerializeCommitParamsWire(out, fragment);
}

bool ReadCommitParamsRecord(const wire::PayloadReader& reader, uint64_t at, std::unique_ptr<CommitParamsRecord>* out) {
  auto record = std::make_unique<CommitParamsRecord>();
  CommitParamsRecord& r = *record;
  *out = std::move(record);
  wire::CommitParamsWire in;
  if (!wire::ReadCommitParamsWire(reader, at, &in)) return false;
  r.first_value = in.first_value;
  r.second_value = in.second_value;
  r.text_a = std::move(in.text_a);
  r.url_a = std::move(in.url_a);
  const int32_t url_kind = in.url_with_kind.kind;
  r.url_with_kind = UrlWithKind{std::move(in.url_with_kind.url),
                                url_kind >= 0 && url_kind <= kUrlKindMax ? url_kind : kUrlKindDefault};
  // Checked whole: a value whose low byte alone is in range (0x10A) is refused.
  if (in.small_kind < 0 || in.small_kind > kCommitSmallKindMax) return false;
  r.small_kind = in.small_kind;
  r.flag_a = in.flag_a;
  r.text_b = std::move(in.text_b);
  r.flag_b = in.flag_b;
  r.text_c = std::move(in.text_c);
  r.third_value = in.third_value;
  r.int_a = in.int_a;
  r.flag_c = in.flag_c;
  r.text_d = std::move(in.text_d.text);
  r.flag_d = in.flag_d;
  r.flag_e = in.flag_e;
  r.value_a = in.value_a;
  r.url_b = std::move(in.url_b);
  r.text_e = std::move(in.text_e);
  if (!ReadPolicyDeclarationArray(in.declarations, &r.declarations)) return false;
  r.texts_by_id = std::move(in.texts_by_id);
  if (in.kind_b < 0 || in.kind_b > kCommitKindBMax) return false;
  r.kind_b = in.kind_b;
  r.ints = std::move(in.ints);
  r.flag_f = in.flag_f;
  r.int_b = in.int_b;
  r.token_a = in.token_a;
  r.token_b = in.token_b;
  r.time_a = in.time_a;
  r.time_b = in.time_b;
  r.time_c = in.time_c;
  return true;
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
