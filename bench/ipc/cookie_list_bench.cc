// Listing 1,000 cookies: through the cookie service's bindings (the store's cookies as records,
// the reply written as its sender writes it, validated as the caller's endpoint validates it and
// read back by the reply's reader, whose cookie reads go through the checked factory) against
// listing them from the store directly, in the same run.
#include <cstdint>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "ipc/bindings/cookies/bindings.h"
#include "ipc/bindings/cookies/cookie_store_records.h"
#include "ipc/bindings/runtime/message.h"
#include "ipc/bindings/validation/validation_context.h"
#include "net/cookies/cookie_store.h"

namespace ipc::bindings {
namespace {

constexpr int kCookies = 1000;

net::CookieStore& Store() {
  static net::CookieStore* store = [] {
    auto* made = new net::CookieStore();
    for (int i = 0; i < kCookies; ++i) {
      const std::string host = "h" + std::to_string(i % 50) + ".test";
      made->SetCookieFromLine("https://" + host + "/", "c" + std::to_string(i) + "=value" + std::to_string(i) +
                                                           "; Secure; Max-Age=3600; Path=/p" + std::to_string(i % 7),
                              net::CookieOptions::MakeAllInclusive());
    }
    return made;
  }();
  return *store;
}

const MethodValidation* ListAllCookiesMethod() {
  const InterfaceInfo* info = CookieServiceInfo();
  for (uint32_t i = 0; i < info->method_count; ++i)
    if (info->methods[i].method_id == kCookieService_ListAllCookiesId) return &info->methods[i];
  return nullptr;
}

void BM_ListFromStore(benchmark::State& state) {
  net::CookieStore& store = Store();
  for (auto _ : state) {
    std::vector<net::CanonicalCookie> cookies = store.GetAllCookies();
    benchmark::DoNotOptimize(cookies.data());
  }
  state.SetItemsProcessed(state.iterations() * kCookies);
}
BENCHMARK(BM_ListFromStore);

void BM_ListThroughBindings(benchmark::State& state) {
  net::CookieStore& store = Store();
  const MethodValidation* method = ListAllCookiesMethod();
  for (auto _ : state) {
    std::vector<CookieRecord> records;
    records.reserve(kCookies);
    for (const net::CanonicalCookie& cookie : store.GetAllCookies()) records.push_back(CookieRecordFromCanonical(cookie));
    Message reply(kCookieService_ListAllCookiesId, kMessageIsResponse);
    SerializeCookieService_ListAllCookies_ResponseParams(&reply, records);
    ValidationContext context(reply.data(), reply.size(), reply.handle_count(), reply.associated_count());
    context.claimed_end = context.data_begin() + kMessageHeaderSize;
    if (!method->response(reply.payload(), &context)) state.SkipWithError("the reply did not validate");
    PayloadReader reader(&reply);
    CookieService_ListAllCookies_ResponseParams read;
    if (!ReadCookieService_ListAllCookies_ResponseParams(reader, &read)) state.SkipWithError("the reply did not read");
    std::vector<net::CanonicalCookie> cookies;
    cookies.reserve(read.cookies.size());
    for (const CookieRecord& record : read.cookies) cookies.push_back(CanonicalCookieFieldsOf(record));
    if (cookies.size() != kCookies) state.SkipWithError("cookies went missing");
    benchmark::DoNotOptimize(cookies.data());
  }
  state.SetItemsProcessed(state.iterations() * kCookies);
}
BENCHMARK(BM_ListThroughBindings);

}  // namespace
}  // namespace ipc::bindings
