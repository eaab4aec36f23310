// A URL request with every member set, for the record tests and the far process of the
// cross-process test. Its endpoints are new pipes whose other ends go to `far_ends`.
#ifndef BRONTILE_IPC_BINDINGS_TESTS_FULL_REQUEST_H_
#define BRONTILE_IPC_BINDINGS_TESTS_FULL_REQUEST_H_

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ipc/bindings/records.h"
#include "ipc/core/core.h"

namespace ipc::bindings::testing {

// Builds a request from fixed values, so two processes that call it get equal contents apart from
// the pipes. Its live ends come from one helper, which makes a pipe, returns one end at version 1
// and appends the other to far_ends, whose handles are then the caller's to close. The trusted
// endpoints get their pipes at once, the body's pipe element gets one when it is cloned, so
// far_ends has to outlive the body.
inline InterfaceEndpoint NewPipeEnd(std::vector<IpcHandle>* far_ends) {
  IpcHandle a = 0, b = 0;
  core::CreateMessagePipe(nullptr, &a, &b);
  far_ends->push_back(b);
  return InterfaceEndpoint(a, 1);
}

inline std::shared_ptr<RequestBody> ThreeElementBody(std::vector<IpcHandle>* far_ends) {
  auto body = std::make_shared<RequestBody>();
  body->identifier = -7;
  body->second = true;
  BodyElement first;
  first.bytes = {1, 2, 3};
  BodyElement pipe;
  pipe.kind = BodyElement::kEndpoint;
  // Runs later and perhaps more than once: each clone makes a new pipe and appends its far end
  // through the captured pointer.
  pipe.clone = [far_ends] { return NewPipeEnd(far_ends); };
  BodyElement last;
  last.bytes = {9};
  body->elements.push_back(std::move(first));
  body->elements.push_back(std::move(pipe));
  body->elements.push_back(std::move(last));
  return body;
}

// Every member set (the six trusted endpoints too).
inline UrlRequestRecord FullRequest(std::vector<IpcHandle>* far_ends) {
  UrlRequestRecord r;
  r.method = "POST";
  r.url = "https://example.test/a?b";
  r.site.site = "https://example.test";
  r.site.flag = true;
  r.flag_a = r.flag_c = r.flag_h = r.flag_k = r.flag_p = r.flag_q = r.flag_t = r.flag_z = true;
  r.origin_a = "https://a.test";
  r.origin_b = "https://b.test:8443";
  // The last entry repeats r.url.
  r.url_list = {"https://example.test/", "https://example.test/a?b"};
  r.referrer = "https://ref.test/";
  r.e1 = 7;
  r.headers = {{"Accept", "*/*"}, {"X-One", "1"}};
  r.headers_b = {{"Cookie", "k=v"}};
  r.v88 = 88;
  r.v92 = 92;
  r.e2 = 5;
  r.v100 = 1;
  r.v104 = 4;
  r.v108 = 3;
  r.v112 = 2;
  r.v116 = 24;
  r.v176 = 24;
  r.v180 = 3;
  r.v240 = 3;
  r.v244 = 2;
  r.v248 = 5;
  r.v136 = 136;
  r.v140 = 140;
  r.t120 = "t";
  r.body = ThreeElementBody(far_ends);
  r.token_a = Token{1, 2};
  r.token_b = Token{3, 4};
  r.token_c = Token{5, 6};
  r.token_d = Token{7, 8};
  r.text_a = "A";
  r.text_b = "";
  TrustedRequestParams& t = r.trusted.emplace();
  t.origin_context.kind = 2;
  t.origin_context.origin_a = "https://top.test";
  t.origin_context.site.site = "https://top.test";
  t.origin_context.token = Token{9, 10};
  // The set sorts its entries, so they are walked as a, b, c whatever their order here.
  t.origin_context.sites = std::set<std::string>{"https://c.test", "https://a.test", "https://b.test"};
  t.f1 = t.f3 = true;
  // Appends six far ends in the order e0 to e5: if far_ends started empty, far_ends[2] is the
  // other end of e2. The body has added none by now.
  for (InterfaceEndpoint* e : {&t.e0, &t.e1, &t.e2, &t.e3, &t.e4, &t.e5}) *e = NewPipeEnd(far_ends);
  ClientStateRecord& c = t.client_state.emplace();
  c.dual.first = 2;
  c.dual.first_text = "first";
  c.dual.second = 1;
  c.flag = true;
  c.value_a = 2;
  c.value_b = 4;
  OriginListParams& o = r.origin_list.emplace();
  o.p1 = 2;
  o.p2 = 1;
  o.p3 = 2;
  o.p4 = true;
  o.text_a = "x";
  o.origin = "https://o.test";
  o.origins = {"https://o1.test", "https://o2.test"};
  o.strings = {"s1", "s2", "s3"};
  r.x1 = r.x2 = r.x3 = r.x4 = true;
  r.flag_u = true;
  return r;
}

}  // namespace ipc::bindings::testing

#endif  // BRONTILE_IPC_BINDINGS_TESTS_FULL_REQUEST_H_
