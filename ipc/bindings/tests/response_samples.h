// Response-side records with every member set, for the record tests and the far process.
#ifndef BRONTILE_IPC_BINDINGS_TESTS_RESPONSE_SAMPLES_H_
#define BRONTILE_IPC_BINDINGS_TESTS_RESPONSE_SAMPLES_H_

#include "ipc/bindings/records.h"

namespace ipc::bindings::testing {

inline LoadTimingRecord FullTiming() {
  LoadTimingRecord t;
  t.flag = true;
  t.value = 7;
  int64_t* times[] = {&t.time3,  &t.time4,  &t.time5,  &t.time6,  &t.time8,  &t.time9,
                      &t.time10, &t.time11, &t.time12, &t.time13, &t.time14, &t.time15,
                      &t.time16, &t.time17, &t.time18, &t.time19};
  int64_t value = 1000;
  for (int64_t* time : times) *time = ++value;
  int64_t* sub[] = {&t.sub.time0, &t.sub.time1, &t.sub.time2,
                    &t.sub.time3, &t.sub.time4, &t.sub.time5};
  for (int64_t* time : sub) *time = ++value;
  return t;
}

inline PickledNativeRecord FullNativeRecord() { return {4, "native", {1, 2, 3, 4, 5}}; }

inline LoadCompletionStatus FullStatus() {
  LoadCompletionStatus s;
  s.error_code = -2;
  s.extended_error_code = 3;
  s.flag_a = s.flag_c = s.flag_d = true;
  s.completion_time = 99;
  s.encoded_data_length = 1 << 20;
  s.encoded_body_length = 1000;
  s.decoded_body_length = -1;
  s.error_info = Int32StringTokenRecord{5, "error text", 1, 2, true, Token{11, 12}};
  s.value_20 = 3;
  s.value_64 = 11;
  s.native_record = FullNativeRecord();
  s.optional_value = 4;
  s.proxy_server.kind = 6;
  s.proxy_server.host_port = HostAndPort{"host.test", 443};
  s.value_and_flag = {-9, true};
  return s;
}

inline ObservedResponseRecord FullObserved() {
  ObservedResponseRecord o;
  o.response_time = 5;
  o.headers = {"HTTP/1.1 200 OK", {{"content-type", "text/html"}, {"x-empty", ""}}};
  o.text = "observed";
  o.timing = FullTiming();
  o.value_a = -1;
  o.value_b = int64_t{1} << 40;
  o.flag_a = o.flag_d = true;
  o.text_b = "second";
  o.text_c = "third";
  o.mapped_enum = 7;
  o.value_c = 3;
  o.native_record = FullNativeRecord();
  o.endpoint.address.bytes = {127, 0, 0, 1};
  o.endpoint.port = 8080;
  return o;
}

inline RequestInfoRecord FullInfo() {
  RequestInfoRecord i;
  i.text = "GET";
  i.url = "https://example.test/path";
  i.mapped_a = 5;
  i.mapped_b = 7;
  i.origin_list.emplace();
  i.origin_list->p1 = 2;
  i.origin_list->origin = "https://a.test";
  i.origin_list->strings = {"one", "two"};
  i.flag = true;
  i.value = -4;
  return i;
}

}  // namespace ipc::bindings::testing

#endif  // BRONTILE_IPC_BINDINGS_TESTS_RESPONSE_SAMPLES_H_
