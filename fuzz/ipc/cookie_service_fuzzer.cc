// Feeds arbitrary payloads to the stubs of the cookie interfaces. Bits 0 to 5 of the first byte
// pick the method, bits 6 and the second byte's bit 0 the interface (the cookie service, the
// scoped access, the request-event observer or the access observer); bit 7 says whether the
// message passes the endpoint's validation first or goes straight to the stub with validation
// off, so the cookie readers (the checked factory, the key order, the site context) see payloads
// no validator has checked. A cookie, options or filter that reads is written again and must
// read back equal. With bit 7 of the second byte the payload is instead the cookie listing's reply
// as the caller's endpoint reads it: after its validator (bit 7 of the first byte) or with the
// validator's checks left to the read; a listing that reads is written again and must read back
// equal.
#include <cstdint>
#include <cstring>
#include <memory>

#include "base/logging.h"
#include "fuzz/ipc/stub_feed.h"
#include "ipc/bindings/cookies/bindings.h"
#include "ipc/bindings/runtime/endpoint.h"
#include "ipc/bindings/validation/validation_context.h"

using namespace ipc::bindings;

namespace {

template <typename Record, typename Write, typename Read>
void CheckRoundTrip(const Record& record, Write write, Read read) {
  Message again(0, 0);
  PayloadFragment f{&again};
  Record copy = record;
  write(copy, &f);
  PayloadReader reader(&again);
  Record back;
  CHECK(read(reader, kMessageHeaderSize, &back));
  CHECK(back == copy);
}

class ServiceSink : public CookieServiceDefaults {
 public:
  void ListCookiesForUrl(std::string url, CookieOptions options, CookiePartitionKeyCollection keys,
                         ListCookiesForUrlCallback callback) override {
    CHECK(options.site_context.schemeful_level <= options.site_context.level);
    for (size_t i = 1; i < keys.keys.size(); ++i) CHECK(!(keys.keys[i] == keys.keys[i - 1]));
    CheckRoundTrip(options, SerializeCookieOptions, ReadCookieOptions);
    CookieServiceDefaults::ListCookiesForUrl(std::move(url), std::move(options), std::move(keys), std::move(callback));
  }
  void StoreCookie(CookieRecord cookie, std::string url, CookieOptions options, StoreCookieCallback callback) override {
    CHECK(cookie.same_site >= -1 && cookie.same_site <= 2);
    CheckRoundTrip(cookie, SerializeCookieRecord, ReadCookieRecord);
    CookieServiceDefaults::StoreCookie(std::move(cookie), std::move(url), std::move(options), std::move(callback));
  }
  void RemoveMatchingCookies(std::optional<CookieDeletionFilter> filter,
                             RemoveMatchingCookiesCallback callback) override {
    if (filter) CheckRoundTrip(*filter, SerializeCookieDeletionFilter, ReadCookieDeletionFilter);
    CookieServiceDefaults::RemoveMatchingCookies(std::move(filter), std::move(callback));
  }
};

void FeedListingReply(bool validated, const uint8_t* payload, size_t size) {
  static const MethodValidation* method = [] {
    const InterfaceInfo* info = CookieServiceInfo();
    for (uint32_t i = 0; i < info->method_count; ++i)
      if (info->methods[i].method_id == kCookieService_ListAllCookiesId) return &info->methods[i];
    return static_cast<const MethodValidation*>(nullptr);
  }();
  CHECK(method);
  Message reply(kCookieService_ListAllCookiesId, kMessageIsResponse);
  const uint32_t at = reply.Allocate(static_cast<uint32_t>(size));
  if (size) std::memcpy(reply.data() + at, payload, size);
  if (validated) {
    ValidationContext context(reply.data(), reply.size(), reply.handle_count(), reply.associated_count());
    context.claimed_end = context.data_begin() + kMessageHeaderSize;
    if (!method->response(reply.payload(), &context)) return;
  }
  PayloadReader reader(&reply, /*claims=*/!validated);
  CookieService_ListAllCookies_ResponseParams read;
  if (!ReadCookieService_ListAllCookies_ResponseParams(reader, &read)) return;
  Message again(kCookieService_ListAllCookiesId, kMessageIsResponse);
  SerializeCookieService_ListAllCookies_ResponseParams(&again, read.cookies);
  PayloadReader again_reader(&again, /*claims=*/true);
  CookieService_ListAllCookies_ResponseParams back;
  CHECK(ReadCookieService_ListAllCookies_ResponseParams(again_reader, &back));
  CHECK(back.cookies == read.cookies);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    SetBadMessageObserver([](const BadMessageReport&) {});
    return true;
  }();
  (void)quiet;
  if (size < 2) return 0;
  const uint32_t method = data[0] & 0x3F;
  const bool validated = data[0] & 0x80;
  if (data[1] & 0x80) {
    FeedListingReply(validated, data + 2, size - 2);
    return 0;
  }
  switch (((data[0] >> 6) & 1) | ((data[1] & 1) << 1)) {
    case 0:
      fuzzing::FeedStub<CookieServiceStub, ServiceSink>(CookieServiceInfo(), method, validated, data + 2, size - 2);
      break;
    case 1:
      fuzzing::FeedStub<ScopedCookieAccessStub, ScopedCookieAccessDefaults>(ScopedCookieAccessInfo(), method,
                                                                          validated, data + 2, size - 2);
      break;
    case 2:
      fuzzing::FeedStub<RequestEventObserverStub, RequestEventObserverDefaults>(RequestEventObserverInfo(), method,
                                                                              validated, data + 2, size - 2);
      break;
    default:
      fuzzing::FeedStub<CookieAccessObserverStub, CookieAccessObserverDefaults>(CookieAccessObserverInfo(), method,
                                                                              validated, data + 2, size - 2);
  }
  return 0;
}
