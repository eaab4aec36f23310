// A network-context setup with every member set (each differing from its default), its content
// rules, and the names of the members in which two setups differ: what the record tests and the
// child process of the cross-process test share.
#ifndef BRONTILE_IPC_BINDINGS_TESTS_NETWORK_SETUP_SAMPLES_H_
#define BRONTILE_IPC_BINDINGS_TESTS_NETWORK_SETUP_SAMPLES_H_

#include <string>
#include <utility>
#include <vector>

#include "ipc/bindings/records.h"
#include "ipc/bindings/tests/full_request.h"
#include "ipc/core/core.h"

namespace ipc::bindings::testing {

// Only `text` and the two pair members vary between rules; everything else is the same constant
// each time, so the two arguments are what tells the rules of one list apart.
inline ContentRule SampleRule(const std::string& text, int64_t duration) {
  ContentRule rule;
  rule.flag = true;
  rule.pattern_a.parts = {"https", true, "[*.]example.test", false, "443", true, "/", false};
  rule.pattern_a.flag = true;
  rule.pattern_b.parts.text2 = "*";
  rule.value = base::VariantValue(2);
  rule.metadata.time_a = 11;
  rule.metadata.time_b = 12;
  rule.metadata.time_c = 13;
  // The pair members are zero together or set together: a duration of 0 gives 0 and 0, a duration
  // of 60 gives 1000 and 60.
  rule.metadata.pair_time = duration == 0 ? 0 : 1000;
  rule.metadata.pair_duration = duration;
  rule.metadata.value = 3;
  rule.text = text;
  return rule;
}

// A new pipe end for a handle member (the far end kept in `far_ends`).
inline IpcHandle NewHandle(std::vector<IpcHandle>* far_ends) {
  // NewPipeEnd returns an endpoint object, while a handle member is a bare value. The value is
  // read before release() because the endpoint gives it up there; from then on the holder of the
  // result is responsible for that pipe end.
  InterfaceEndpoint end = NewPipeEnd(far_ends);
  const IpcHandle handle = end.handle();
  end.release();
  return handle;
}

// Makes pipe ends in a fixed order: r0 to r7, q0 to q3, then the remote and the receiver of p0, 14
// calls in all with the same `far_ends`. Each call of this function builds new pipes, so two
// results differ in handle values even though their plain members are equal.
inline NetworkContextSetup FullSetup(std::vector<IpcHandle>* far_ends) {
  NetworkContextSetup s;
  s.t0 = "zero";
  s.t1 = "one";
  // Negating the default, instead of writing a constant, keeps each flag different from its
  // default even if that default changes later.
  s.a0 = !s.a0, s.a1 = !s.a1, s.a2 = !s.a2, s.a3 = !s.a3, s.a4 = !s.a4, s.a5 = !s.a5;
  s.a6 = !s.a6, s.a7 = !s.a7, s.a8 = !s.a8, s.a9 = !s.a9, s.a10 = !s.a10, s.a11 = !s.a11;
  s.a12 = !s.a12, s.a13 = !s.a13, s.a14 = !s.a14, s.a15 = !s.a15, s.a16 = !s.a16;
  s.a17 = !s.a17, s.a18 = !s.a18, s.a19 = !s.a19, s.a20 = !s.a20, s.a21 = !s.a21;
  s.a22 = !s.a22, s.a23 = !s.a23;
  for (InterfaceEndpoint* e : {&s.r0, &s.r1, &s.r2, &s.r3, &s.r4, &s.r5, &s.r6, &s.r7}) {
    *e = NewPipeEnd(far_ends);
  }
  for (IpcHandle* q : {&s.q0, &s.q1, &s.q2, &s.q3}) *q = NewHandle(far_ends);
  s.v0 = 40;
  s.v1 = 2;
  // All eight bytes differ, so a lost upper half or a changed byte order gives another value.
  s.v2 = 0x1122334455667788ull;
  // emplace() makes the optional member present and returns a reference to it. Members that are
  // not assigned below keep the values they were created with.
  IpcValue80& o0 = s.o0.emplace();
  o0.flag0 = o0.flag3 = true;
  o0.flag4 = false;
  o0.first_number = 1;
  o0.second_number = 0;
  o0.third_number = 2;
  o0.fourth_number = 1;
  o0.fifth_number = 2;
  o0.codes = {3, 7, 443};
  o0.texts = {"t", ""};
  ContextOptionsRecord& o1 = s.o1.emplace();
  o1.core.flag_a = o1.core.flag_c = true;
  o1.core.engine_value.bytes = {1, 2, 3};
  o1.core.rule_lists.r1 = true;
  o1.core.rule_lists.r2 = 2;
  o1.core.rule_lists.rules.texts = {"a.test", "b.test"};
  o1.core.rule_lists.list3.texts = {"three"};
  o1.value = -9;
  ContextHeadersRecord& o2 = s.o2.emplace();
  o2.rule_lists.list0.texts = {"zero"};
  o2.flag_b = true;
  o2.headers = {{"X-One", "1"}, {"X-Two", ""}};
  TextListTriple& l0 = s.l0.emplace();
  // The two lists have different lengths, one entry and two, so swapping them cannot go unnoticed.
  l0.first = {"f"};
  l0.third = {"x", "y"};
  RemoteAndReceiverPair& p0 = s.p0.emplace();
  p0.remote = NewPipeEnd(far_ends);
  p0.receiver = NewHandle(far_ends);
  CookieServiceParams& c = s.cookie_params.emplace();
  c.p1 = c.p4 = c.p5 = true;
  c.p2 = false;
  c.value_u = 2;
  c.list_a = {"a"};
  c.list_c = {"c1", "c2"};
  // One entry holds two rules and the next holds none, which covers a filled and an empty nested
  // list. The first rule carries a zero time pair, the second carries 1000 and 60.
  c.rules.push_back({0, {SampleRule("first", 0), SampleRule("second", 60)}});
  c.rules.push_back({5, {}});
  s.t2 = "two";
  s.t3 = -1234;
  // The zero stands between two other values, so a dropped or reordered record changes the list.
  s.record_list = {EngineRecordBox{7}, EngineRecordBox{0}, EngineRecordBox{9}};
  s.s0 = {"s0"};
  s.s1 = {"s1a", "s1b"};
  s.m0 = BinaryModeBox{0};
  PathSetRecord& paths = s.locations.emplace();
  paths.k0 = LocationValue{u"/k0", -1};
  paths.k2.path = u"/k2";
  paths.p3 = u"/p3";
  paths.p7 = u"";
  paths.flag = true;
  s.b0 = false;
  s.t4 = "four";
  return s;
}

// Handles travel as indexes, so two setups compare them by presence.
inline std::vector<std::string> SetupDifferences(const NetworkContextSetup& a,
                                                 const NetworkContextSetup& b) {
  // Collects every difference instead of stopping at the first, so one failing run names all the
  // members concerned. An empty result means that no check below failed.
  std::vector<std::string> out;
  const auto check = [&](bool same, const char* name) {
    if (!same) out.emplace_back(name);
  };
// `#m` turns the member's name into the reported text, so the name always matches the member
// compared.
#define BRONTILE_SETUP_MEMBER(m) check(a.m == b.m, #m)
// Handle values 5 and 9 count as the same, since both are present; 5 against 0 reports the member.
#define BRONTILE_SETUP_HANDLE(m) check((a.m != 0) == (b.m != 0), #m)
  // Names are reported in the order of these checks. The list is kept by hand: a member of the
  // setup without a check here can differ and still go unreported.
  BRONTILE_SETUP_MEMBER(t0), BRONTILE_SETUP_MEMBER(t1), BRONTILE_SETUP_MEMBER(a0);
  BRONTILE_SETUP_MEMBER(a1), BRONTILE_SETUP_MEMBER(a2), BRONTILE_SETUP_MEMBER(a3);
  BRONTILE_SETUP_MEMBER(r0), BRONTILE_SETUP_MEMBER(r1), BRONTILE_SETUP_MEMBER(a4);
  BRONTILE_SETUP_MEMBER(a5), BRONTILE_SETUP_MEMBER(a6), BRONTILE_SETUP_MEMBER(a7);
  BRONTILE_SETUP_MEMBER(a8), BRONTILE_SETUP_MEMBER(v0), BRONTILE_SETUP_MEMBER(r2);
  BRONTILE_SETUP_MEMBER(a9), BRONTILE_SETUP_MEMBER(o0), BRONTILE_SETUP_HANDLE(q0);
  BRONTILE_SETUP_MEMBER(o1), BRONTILE_SETUP_HANDLE(q1), BRONTILE_SETUP_MEMBER(o2);
  BRONTILE_SETUP_HANDLE(q2), BRONTILE_SETUP_MEMBER(r3), BRONTILE_SETUP_MEMBER(r4);
  BRONTILE_SETUP_MEMBER(r5), BRONTILE_SETUP_MEMBER(r6), BRONTILE_SETUP_MEMBER(r7);
  BRONTILE_SETUP_MEMBER(a10), BRONTILE_SETUP_MEMBER(a11), BRONTILE_SETUP_MEMBER(a12);
  BRONTILE_SETUP_MEMBER(v1), BRONTILE_SETUP_MEMBER(l0);
  // Written out because the pair mixes both kinds of comparison: the remote by ==, the receiver by
  // presence. Presence of the pair itself is compared first, so when `a.p0` is set, `b.p0` is
  // known to be set too before either is dereferenced.
  check(static_cast<bool>(a.p0) == static_cast<bool>(b.p0) &&
            (!a.p0 || (a.p0->remote == b.p0->remote &&
                       (a.p0->receiver != 0) == (b.p0->receiver != 0))),
        "p0");
  BRONTILE_SETUP_MEMBER(cookie_params), BRONTILE_SETUP_MEMBER(a13), BRONTILE_SETUP_MEMBER(t2);
  BRONTILE_SETUP_MEMBER(a14), BRONTILE_SETUP_MEMBER(t3), BRONTILE_SETUP_MEMBER(a15);
  BRONTILE_SETUP_MEMBER(record_list), BRONTILE_SETUP_MEMBER(s0), BRONTILE_SETUP_MEMBER(a16);
  BRONTILE_SETUP_MEMBER(s1), BRONTILE_SETUP_MEMBER(m0), BRONTILE_SETUP_MEMBER(a17);
  BRONTILE_SETUP_MEMBER(a18), BRONTILE_SETUP_MEMBER(a19), BRONTILE_SETUP_MEMBER(locations);
  BRONTILE_SETUP_MEMBER(a20), BRONTILE_SETUP_MEMBER(a21), BRONTILE_SETUP_MEMBER(v2);
  BRONTILE_SETUP_MEMBER(b0), BRONTILE_SETUP_HANDLE(q3), BRONTILE_SETUP_MEMBER(a22);
  BRONTILE_SETUP_MEMBER(t4), BRONTILE_SETUP_MEMBER(a23);
#undef BRONTILE_SETUP_MEMBER
#undef BRONTILE_SETUP_HANDLE
  return out;
}

}  // namespace ipc::bindings::testing

#endif  // BRONTILE_IPC_BINDINGS_TESTS_NETWORK_SETUP_SAMPLES_H_
