// The hand-written pieces of the cookie records (defs/cookies/): the cookie-or-line union, the
// code-Z table of the site context's details, and the conversions between the records and the
// cookie store's own types. The reading steps the records end with (`FinishCookieRecord` through
// the store's checked cookie factory, the partition-key order, the site-context rule) are
// declared with the records in <build>/gen/ipc/bindings/cookies/bindings.h.
#ifndef BRONTILE_IPC_BINDINGS_COOKIES_COOKIE_VALUES_H_
#define BRONTILE_IPC_BINDINGS_COOKIES_COOKIE_VALUES_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "ipc/bindings/runtime/message.h"
#include "ipc/bindings/runtime/values.h"

namespace ipc::bindings {

struct CookieRecord;

// Tag 0 a cookie, tag 1 a raw cookie line. On the wire an inline union {16, tag, pointer to the
// cookie struct or the line's byte array}; size 0 is no value. Copies copy the cookie.
struct CookieOrLine {
  CookieOrLine();
  ~CookieOrLine();
  CookieOrLine(const CookieOrLine& other);
  CookieOrLine& operator=(const CookieOrLine& other);
  CookieOrLine(CookieOrLine&&) noexcept;
  CookieOrLine& operator=(CookieOrLine&&) noexcept;
  bool operator==(const CookieOrLine& other) const;

  // Makes the union hold `line` (a cookie it held is dropped).
  void SetLine(std::string line);
  void SetCookie(const CookieRecord& cookie);

  int32_t tag = 0;
  std::unique_ptr<CookieRecord> cookie;  // tag 0
  std::string line;                      // tag 1
};
// A new union replaces `*out` only when the read succeeds; a null union (size 0) resets it; an
// unknown tag, a null alternative or a failed read return false with `*out` untouched.
bool ReadCookieOrLine(const PayloadReader& r, uint64_t at, std::unique_ptr<CookieOrLine>* out);
void SerializeCookieOrLine(const CookieOrLine& u, Message* m, uint32_t at);

// Code Z of a site context's detail: native -1 (none) and 0..9; wire 0 (none) and 1..10.
// Nothing for a value outside either range.
std::optional<int32_t> CookieCodeZFromWire(int32_t wire);
std::optional<int32_t> CookieCodeZToWire(int32_t native);

}  // namespace ipc::bindings

#endif  // BRONTILE_IPC_BINDINGS_COOKIES_COOKIE_VALUES_H_
