// A commit parameters record with all of its fields set, shared by the record's tests, the
// commit interfaces' cross-process test and the benchmark.
#ifndef BRONTILE_RENDER_COMMON_TESTS_COMMIT_PARAMS_SAMPLES_H_
#define BRONTILE_RENDER_COMMON_TESTS_COMMIT_PARAMS_SAMPLES_H_

#include "render_common/commit_params_record.h"

namespace render_common::testing {

inline CommitParamsRecord FullCommitParams() {
  CommitParamsRecord r;
  r.first_value = 1;
  r.second_value = 2;
  r.text_a = "a";
  r.url_a = "https://a.test/";
  r.url_with_kind = UrlWithKind{"https://k.test/", 8};
  r.small_kind = 10;
  r.flag_a = true;
  r.text_b = "b";
  r.flag_b = true;
  r.text_c = "c";
  r.third_value = 3;
  r.int_a = -4;
  r.flag_c = true;
  r.text_d = "pickled text";
  r.flag_d = true;
  r.flag_e = true;
  r.value_a = 0x1122334455667788;
  r.url_b = "https://b.test/";
  r.text_e = "e";
  PolicyDeclaration d(3);
  d.sources.push_back({"https", "a.test", 443, "", true, false});
  d.self_origin = net::Origin::Create("https://self.test");
  r.declarations = {d, PolicyDeclaration(5)};
  r.texts_by_id = {{-1, "minus"}, {7, "seven"}};
  r.kind_b = 3;
  r.ints = {1, -2, 3};
  r.flag_f = true;
  r.int_b = 6;
  r.token_a = {7, 8};
  r.token_b = ipc::bindings::Token{9, 10};
  r.time_a = 11;
  r.time_b = -12;
  r.time_c = 0;
  return r;
}

}  // namespace render_common::testing

#endif  // BRONTILE_RENDER_COMMON_TESTS_COMMIT_PARAMS_SAMPLES_H_
