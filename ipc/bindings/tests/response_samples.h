// Response-side records with every member set, for the record tests and the far process.
#ifndef BRONTILE_IPC_BINDINGS_TESTS_RESPONSE_SAMPLES_H_
#define BRONTILE_IPC_BINDINGS_TESTS_RESPONSE_SAMPLES_H_

#include "ipc/bindings/records.h"

namespace ipc::bindings::testing {

// Gives each time a different value: time3 gets 1001, time19 gets 1016, and the sub-struct gets
// 1017 to 1022. Two fields swapped by a writer or reader therefore cannot compare equal.
inline LoadTimingRecord FullTiming() {
  LoadTimingRecord t;
  t.flag = true;
  t.value = 7;
  // There is no time7 in the list: the sub-struct stands in that place and is filled separately.
  int64_t* times[] = {&t.time3,  &t.time4,  &t.time5,  &t.time6,  &t.time8,  &t.time9,
                      &t.time10, &t.time11, &t.time12, &t.time13, &t.time14, &t.time15,
                      &t.time16, &t.time17, &t.time18, &t.time19};
  int64_t value = 1000;
  // The increment comes first, so 1000 itself is never assigned.
  for (int64_t* time : times) *time = ++value;
  int64_t* sub[] = {&t.sub.time0, &t.sub.time1, &t.sub.time2,
                    &t.sub.time3, &t.sub.time4, &t.sub.time5};
  for (int64_t* time : sub) *time = ++value;
  return t;
}

// The pickle of this record is well over 6 bytes long, which the tests that cut its array down to
// 6 depend on.
inline PickledNativeRecord FullNativeRecord() { return {4, "native", {1, 2, 3, 4, 5}}; }

inline LoadCompletionStatus FullStatus() {
  LoadCompletionStatus s;
  // Must not be 1, the code by which the echo test recognises its last message.
  s.error_code = -2;
  s.extended_error_code = 3;
  s.flag_a = s.flag_c = s.flag_d = true;
  s.completion_time = 99;
  s.encoded_data_length = 1 << 20;
  s.encoded_body_length = 1000;
  // Negative next to two positive lengths, so a lost sign or a swap would show.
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
  // One header has an empty value, which must come back as an empty string and not drop the pair.
  o.headers = {"HTTP/1.1 200 OK", {{"content-type", "text/html"}, {"x-empty", ""}}};
  o.text = "observed";
  o.timing = FullTiming();
  o.value_a = -1;
  // 2 to the power of 40 does not fit 32 bits, so a field cut short would lose it.
  o.value_b = int64_t{1} << 40;
  o.flag_a = o.flag_d = true;
  o.text_b = "second";
  o.text_c = "third";
  o.mapped_enum = 7;
  o.value_c = 3;
  o.native_record = FullNativeRecord();
  // Four address bytes make this an IPv4 endpoint; the response head below uses sixteen.
  o.endpoint.address.bytes = {127, 0, 0, 1};
  o.endpoint.port = 8080;
  return o;
}

// The nested optional record has to be engaged before its members can be set.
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

inline ResponseHeadDetails FullDetails() {
  ResponseHeadDetails d;
  KeyedListsRecord lists;
  lists.three_strings = ThreeStringRecord{"a", "b", 5, "c", true, false};
  // The keys must be ascending and unique: the reader sorts them and drops repeats, so another
  // order would not read back equal.
  lists.strings_by_key = {{1, "one"}, {4, "four"}};
  lists.k1 = true;
  lists.value = 9;
  lists.two_values = StringWithTwoValues{"two", 1, 0, 1};
  lists.strings = {"s1", "s2"};
  lists.flagged_list = FlaggedStringList{{"f"}, true, false};
  d.keyed_lists.push_back(lists);
  d.keyed_lists.push_back(lists);
  // Changes the second copy alone, 10 against 9, so the two elements can be told apart by
  // position.
  d.keyed_lists.back()->value = 10;
  d.first_union = Owned<FlagRecordOrStringUnion>(std::make_unique<FlagRecordOrStringUnion>());
  // The tag has to match the member filled in, since the tag selects what is written.
  d.first_union->tag = 2;
  d.first_union->text = "first union";
  d.dual_values = DualValueRecord{2, "dual", 1, std::nullopt};
  d.detail_values = DetailValuesRecord{5, std::nullopt, 4, "detail", 3};
  d.enum_5 = 2;
  d.first_enums = std::vector<int32_t>{3, 1, 2};
  // Engaged but empty, which differs from an absent list and has to stay so over the wire.
  d.second_enums = std::vector<int32_t>{};
  d.flag_a = true;
  d.enum_9 = 5;
  d.url_records.push_back(UrlWithValuesRecord{"https://b.test/", 3, 5, 2, 1, "why"});
  d.url_records.push_back(UrlWithValuesRecord{"https://a.test/", 0, 0, 0, 0, std::nullopt});
  d.second_union = Owned<StringListOrFlagUnion>(std::make_unique<StringListOrFlagUnion>());
  d.second_union->strings = {"z", "y", "x"};
  d.enums = {7, -1, 3};
  // These pairs are out of order on purpose of comparison: unlike the integer-keyed map above,
  // their order must be kept, as must that of the unsorted lists below.
  d.string_map = StringPairs{{"b", "2"}, {"a", "1"}};
  d.times = std::vector<int64_t>{30, 10, 20};
  d.strings = std::vector<std::string>{"last", "first"};
  d.third_union = Owned<RecordOrNumberUnion>(std::make_unique<RecordOrNumberUnion>());
  d.third_union->record = UnionTextRecord{"engine record"};
  d.flag_b = true;
  return d;
}

// Every one of the 57 members away from its default (no null elements: the validator refuses
// them).
inline UrlResponseHead FullHead() {
  UrlResponseHead h;
  h.first_time = 11;
  h.second_time = 12;
  // The name x-a appears twice with different values. Headers are a list, so both must survive, in
  // this order.
  h.headers = {"HTTP/1.1 302 Found", {{"location", "/next"}, {"x-a", "1"}, {"x-a", "2"}}};
  // Validity 1 makes the writer emit a struct for both entries; with 0 it would write a null
  // element.
  h.raw_headers = {StringPairEntry{"z", "last", 1}, StringPairEntry{"a", "first", 1}};
  h.mime_type = "text/html";
  h.charset = "utf-8";
  h.native_enum_a = 4;
  h.content_length = 1 << 20;
  h.second_length = 77;
  h.optional_value = int64_t{-5};
  h.flag_11 = h.flag_13 = h.flag_14 = h.flag_15 = h.flag_16 = true;
  h.load_timing = FullTiming();
  h.native_enum_b = 6;
  h.text_18 = "h2";
  h.mapped_enum = 7;
  // Sixteen bytes, the IPv6 loopback address, with its one nonzero byte at the end, where a copy
  // of just four bytes would miss it.
  h.endpoint.address.bytes = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  h.endpoint.port = 443;
  h.enum_21 = 0;
  h.enum_22 = 1;
  h.flag_23 = h.flag_24 = true;
  h.enum_25 = 1;
  h.sub_record.kind = 3;
  h.sub_record.host_port = HostAndPort{"proxy.test", 8080};
  h.flag_27 = true;
  h.enum_28 = 3;
  h.url_list = {"https://c.test/", "https://a.test/", "https://b.test/"};
  h.enum_30 = 5;
  h.value_31 = -31;
  h.text_32 = "cache";
  h.value_33 = 33;
  h.native_record = FullNativeRecord();
  h.strings_35 = {"x-b", "x-a"};
  h.flag_36 = h.flag_37 = h.flag_38 = h.flag_39 = h.flag_40 = h.flag_41 = h.flag_42 = h.flag_43 = true;
  h.flag_44 = true;
  h.record_45 = TextsRecord56{45, TextPairRecord{"p1", "p2", 3}, "ta", "tb", "tc", "td"};
  h.third_time = 46;
  h.fourth_time = 47;
  // The details are built by value and moved to the heap, and the head owns them from then on.
  h.details = Owned<ResponseHeadDetails>(std::make_unique<ResponseHeadDetails>(FullDetails()));
  h.token = Token{49, 50};
  h.strings_50 = {"alias-b", "alias-a"};
  h.url = "https://bundle.test/";
  h.flag_52 = true;
  h.flag_53 = false;
  h.flag_54 = true;
  h.string_pairs = {{"k2", "v2"}, {"k1", "v1"}};
  h.enum_56 = 3;
  h.flag_57 = true;
  return h;
}

}  // namespace ipc::bindings::testing

#endif  // BRONTILE_IPC_BINDINGS_TESTS_RESPONSE_SAMPLES_H_
