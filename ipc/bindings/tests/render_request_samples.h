// Request records of the commit path with every member away from its default, shared by the
// record tests and the commit interfaces' cross-process test.
#ifndef BRONTILE_IPC_BINDINGS_TESTS_RENDER_REQUEST_SAMPLES_H_
#define BRONTILE_IPC_BINDINGS_TESTS_RENDER_REQUEST_SAMPLES_H_

#include "ipc/bindings/render/bindings.h"

namespace ipc::bindings::testing {

// Returns a fresh record by value, so a test may change its copy without touching another's. The
// single texts and single numbers all differ from one another (number_1 is 1, number_2 is -2,
// number_3 is 3), so comparing a read record with this one shows a member that was read from
// another's place.
inline RequestParamsRecord FullParams() {
  RequestParamsRecord r;
  r.url_1 = "https://one.test/";
  r.origin = "https://origin.test";
  r.url_2 = "https://two.test/";
  r.owned_url = "https://owned.test/";
  r.number_1 = 1;
  r.number_2 = -2;
  r.flag_sets.first = SevenFlagRecord{};
  r.flag_1 = r.flag_3 = r.flag_5 = true;
  r.url_3 = "https://three.test/";
  r.time_1 = 11;
  r.text_1 = "text 1";
  r.shared = SharedValueListWire{{4, 5}};
  r.text_with_numbers = TextWithTwoNumbersWire{"with numbers", 6, 7};
  r.number_3 = 3;
  r.numbers = {8, 9, 10};
  r.text_2 = "text 2";
  r.time_2 = -12;
  r.number_4 = 4;
  return r;
}

// Mixes filled and empty parts in one record: texts holds a filled and an empty string, and
// text_flags and number_flags hold both flag values, so a read that drops an empty text or a false
// flag gives an unequal record.
inline ExtendedRequestRecord FullExtended() {
  ExtendedRequestRecord r;
  r.origin = "https://origin.test";
  r.sub_record_1 = UrlWithKindWire{"https://sub.test/", 2};
  r.urls_1 = {"https://a.test/", "https://b.test/"};
  r.response_heads = {{200, "text/html"}, {404, ""}};
  FrameStateWire state;
  state.url = "https://state.test/";
  state.text_1 = "state";
  state.declarations = {PolicyDeclarationWire{3, false, true, {}, std::nullopt}};
  state.frame_policy.sandbox_flags = 7;
  state.values = {1};
  r.states = {state};
  r.text_1 = "t1";
  r.url_1 = "https://url.test/";
  r.text_flags = {{"a", true}, {"b", false}};
  r.number_1 = 1;
  r.times = TimeTripleWire{1, 2, 3, 4, 5};
  r.token = {13, 14};
  r.entries = {{"entry", 1, 2}};
  r.value = -1;
  r.policies.sandbox_flags = 1;
  r.texts = {"x", ""};
  r.numbers = {5};
  r.keyed_part = KeyedPartWire{9, "keyed"};
  r.sub_record_3 = UrlWithKindWire{"https://third.test/", 0};
  r.urls_2 = {"https://c.test/"};
  r.time = 99;
  r.text_5 = "t5";
  r.optional_number = OptionalNumberWire{-5};
  r.number_flags = {{3, false}, {-4, true}};
  r.value_2 = SharedValueListWire{{}};
  // An absent part stands right before an empty text here, so a reader that took one for the other
  // would show.
  r.entry = Entry48Wire{1, "x", std::nullopt, "", EntryDetailWire{"detail", {"y"}, {2, 3}}};
  // One half of the pair is present and the other absent, so the halves cannot change places
  // unseen.
  r.token_pair = TokenPairWire{Token{1, 2}, std::nullopt};
  r.url_lists = UrlListsWire{SharedValueListWire{{1}}, {"https://d.test/"}, {}};
  r.five_flags = FiveFlagsWire{true, false, true, false, true};
  r.text_6 = "t6";
  r.flag_2 = r.flag_9 = r.flag_13 = true;
  return r;
}

}  // namespace ipc::bindings::testing

#endif  // BRONTILE_IPC_BINDINGS_TESTS_RENDER_REQUEST_SAMPLES_H_
