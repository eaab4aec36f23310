#include "ipc/bindings/cookies/cookie_values.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string_view>
#include <tuple>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/logging.h"
#include "base/strings/string_capacity.h"
#include "ipc/bindings/cookies/bindings.h"
#include "ipc/bindings/cookies/cookie_store_records.h"
#include "ipc/bindings/runtime/response_records.h"
#include "ipc/bindings/validation/initializers.h"
#include "net/cookies/cookie_fields_copy.h"

namespace ipc::bindings {

// --- the cookie-or-line union -------------------------------------------------------------------

CookieOrLine::CookieOrLine() = default;
CookieOrLine::~CookieOrLine() = default;
CookieOrLine::CookieOrLine(CookieOrLine&&) noexcept = default;
CookieOrLine& CookieOrLine::operator=(CookieOrLine&&) noexcept = default;

CookieOrLine::CookieOrLine(const CookieOrLine& other)
    : tag(other.tag),
      cookie(other.cookie ? std::make_unique<CookieRecord>(*other.cookie) : nullptr),
      line(other.line) {}

CookieOrLine& CookieOrLine::operator=(const CookieOrLine& other) {
  if (this != &other) *this = CookieOrLine(other);
  return *this;
}

bool CookieOrLine::operator==(const CookieOrLine& other) const {
  if (tag != other.tag) return false;
  if (tag == 1) return line == other.line;
  return cookie ? (other.cookie && *cookie == *other.cookie) : !other.cookie;
}

void CookieOrLine::SetLine(std::string text) {
  cookie.reset();
  tag = 1;
  line = std::move(text);
}

void CookieOrLine::SetCookie(const CookieRecord& record) {
  line.clear();
  tag = 0;
  cookie = std::make_unique<CookieRecord>(record);
}

bool ReadCookieOrLine(const PayloadReader& r, uint64_t at, std::unique_ptr<CookieOrLine>* out) {
  uint32_t size = 0;
  uint32_t tag = 0;
  if (!UnionHeader(r, at, &size, &tag)) return false;
  if (size == 0) {
    out->reset();
    return true;
  }
  auto fresh = std::make_unique<CookieOrLine>();
  uint64_t target = 0;
  if (!r.Target(at + 8, &target) || target == 0) return false;
  if (tag == 0) {
    CookieRecord cookie;
    if (!ReadCookieRecord(r, target, &cookie)) return false;
    fresh->SetCookie(cookie);
  } else if (tag == 1) {
    std::string line;
    if (!r.String(at + 8, &line)) return false;
    fresh->SetLine(std::move(line));
  } else {
    return false;
  }
  *out = std::move(fresh);
  return true;
}

void SerializeCookieOrLine(const CookieOrLine& u, Message* m, uint32_t at) {
  if (u.tag == 0) {
    if (!u.cookie) return;  // an empty union
    SetUnionHeader(m, at, 0);
    CookieRecord copy = *u.cookie;
    PayloadFragment cookie{m};
    SerializeCookieRecord(copy, &cookie);
    LinkPointer(m, at + 8, cookie);
  } else if (u.tag == 1) {
    SetUnionHeader(m, at, 1);
    PayloadFragment line{m};
    SerializeStringAsByteArray(u.line, &line);
    LinkPointer(m, at + 8, line);
  }
  // Any other tag leaves the union empty.
}

bool ReadRecord336Array(const PayloadReader& r, uint64_t field, std::vector<CookieLineWithAccess>* out) {
  return ReadRecordPointerArray<NullElement::kKeep>(r, field, out, ReadCookieLineWithAccess);
}

// --- code Z ------------------------------------------------------------------------------------

std::optional<int32_t> CookieCodeZFromWire(int32_t wire) {
  if (wire == 0) return -1;
  if (wire >= 1 && wire <= 10) return wire - 1;
  return std::nullopt;
}

std::optional<int32_t> CookieCodeZToWire(int32_t native) {
  if (native == -1) return 0;
  if (native >= 0 && native <= 9) return native + 1;
  return std::nullopt;
}

// --- the reading steps of the records -----------------------------------------------------------

namespace {

std::string HostOfDomain(const std::string& domain) {
  std::string host = !domain.empty() && domain[0] == '.' ? domain.substr(1) : domain;
  if (host.find(':') != std::string::npos && (host.empty() || host[0] != '[')) host = "[" + host + "]";
  return host;
}

auto KeyOrder(const CookiePartitionKey& key) {
  return std::make_tuple(key.from_script, key.from_script ? std::string() : key.site, key.nonce.has_value(),
                         key.nonce ? key.nonce->high : 0, key.nonce ? key.nonce->low : 0);
}

int32_t CheckedLevel(int32_t level) {
  if (level >= kCookieLevelCrossSite && level <= kCookieLevelStrict) return level;
  base::ReportNotReached();
  return kCookieLevelCrossSite;
}

// Whether the URL made of `domain` has it as its host: a byte that ends a URL's host or brings in
// user information ('/', '\\', '?', '#', '@'), or anything after an address's closing bracket (a
// port), would leave part of the domain to the URL's path, query, fragment or user information,
// and the cookie would be made for another host than the one it names.
bool DomainIsTheUrlsHost(const std::string& domain) {
  std::string_view host = domain;
  if (!host.empty() && host.front() == '.') host.remove_prefix(1);
  if (host.find_first_of("/\\?#@") != std::string_view::npos) return false;
  return host.empty() || host.front() != '[' || host.find(']') == host.size() - 1;
}

// The cookie the store's checked factory makes of these fields (the URL it checks them against is
// the one the domain, path and secure flag name), or null with the reasons in `status`.
std::unique_ptr<net::CanonicalCookie> CheckedCookie(const std::string& name, const std::string& value,
                                                   const std::string& domain, const std::string& path,
                                                   int64_t creation, int64_t expiry, int64_t last_access,
                                                   bool secure, bool http_only, int32_t same_site,
                                                   int32_t priority, bool party_scoped,
                                                   net::CookieInclusionStatus* status) {
  if (!DomainIsTheUrlsHost(domain)) {
    if (status) status->Add(net::CookieExclusionReason::kInvalidDomain);
    return nullptr;
  }
  const std::string url =
      std::string(secure ? "https://" : "http://") + HostOfDomain(domain) + (path.empty() ? "/" : path);
  const bool domain_cookie = !domain.empty() && domain[0] == '.';
  return net::CreateSanitizedCookie(url, name, value, domain_cookie ? domain : "", path, creation, expiry,
                                    last_access, secure, http_only, static_cast<net::CookieSameSite>(same_site),
                                    priority, party_scoped, status);
}

// What the in-place check of a cookie of a plain host name says: whether its fields stand as they
// are; nothing for any other host, which the factory decides on.
std::optional<bool> InPlaceOutcome(net::CookieFieldsVerdict verdict) {
  switch (verdict) {
    case net::CookieFieldsVerdict::kAccepted:
      return true;
    case net::CookieFieldsVerdict::kRefused:
      return false;
    case net::CookieFieldsVerdict::kNotPlain:
      break;
  }
  return std::nullopt;
}

template <typename Fields>
std::optional<bool> CheckedInPlace(Fields* fields, int32_t same_site) {
  return InPlaceOutcome(net::SanitizeCookieFieldsOfPlainHost(fields->name, fields->value, &fields->domain,
                                                             &fields->path, fields->secure,
                                                             static_cast<net::CookieSameSite>(same_site)));
}

}  // namespace

bool FinishCookieRecord(CookieRecord* record) {
  // A cookie of a plain host name is checked where it stands; any other takes the factory, whose
  // URL read brings the host to its canonical form.
  if (record->same_site < -1 || record->same_site > 2 || record->priority > 2) return false;
  if (const std::optional<bool> in_place = CheckedInPlace(record, record->same_site)) return *in_place;
  std::unique_ptr<net::CanonicalCookie> made = CanonicalCookieFromRecord(*record, nullptr);
  if (!made) return false;
  // The factory's forms of the fields it knows; the others stay as they were read.
  record->name = made->name;
  record->value = made->value;
  record->domain = made->domain;
  record->path = made->path;
  record->creation = made->creation;
  record->expiry = made->expiry;
  record->last_access = made->last_access;
  record->secure = made->secure;
  record->http_only = made->http_only;
  record->same_site = static_cast<int32_t>(made->same_site);
  record->priority = static_cast<uint32_t>(made->priority);
  record->party_scoped = made->party_scoped;
  return true;
}

bool FinishCookiePartitionKey(CookiePartitionKey* key) {
  // The script-marked key: what the site and the nonce say does not count.
  if (key->from_script) {
    key->site.clear();
    key->nonce.reset();
  }
  return true;
}

bool FinishCookiePartitionKeyCollection(CookiePartitionKeyCollection* collection) {
  if (collection->all_partitions) {
    collection->keys.clear();
    return true;
  }
  std::stable_sort(collection->keys.begin(), collection->keys.end(),
                   [](const CookiePartitionKey& a, const CookiePartitionKey& b) { return KeyOrder(a) < KeyOrder(b); });
  collection->keys.erase(std::unique(collection->keys.begin(), collection->keys.end(),
                                     [](const CookiePartitionKey& a, const CookiePartitionKey& b) {
                                       return KeyOrder(a) == KeyOrder(b);
                                     }),
                         collection->keys.end());
  return true;
}

bool CheckCookieSiteContext(const CookieSiteContext& context) {
  // The rows check each level's range; the schemeful level is never above the other.
  return context.schemeful_level <= context.level &&
         CookieCodeZFromWire(context.detail.wire_code_z).has_value() &&
         CookieCodeZFromWire(context.schemeful_detail.wire_code_z).has_value();
}

void PrepareCookieSiteContext(CookieSiteContext* context) {
  context->level = CheckedLevel(context->level);
  context->schemeful_level = CheckedLevel(context->schemeful_level);
}

// --- the store's side --------------------------------------------------------------------------

CookieRecord CookieRecordFromCanonical(const net::CanonicalCookie& cookie) {
  return CookieRecordFromCanonical(net::CanonicalCookie(cookie));
}

CookieRecord CookieRecordFromCanonical(net::CanonicalCookie&& cookie) {
  CookieRecord record;
  record.name = std::move(cookie.name);
  record.value = std::move(cookie.value);
  record.domain = std::move(cookie.domain);
  record.path = std::move(cookie.path);
  record.creation = cookie.creation;
  record.expiry = cookie.expiry;
  record.last_access = cookie.last_access;
  record.last_update = cookie.creation;
  record.secure = cookie.secure;
  record.http_only = cookie.http_only;
  record.same_site = static_cast<int32_t>(cookie.same_site);
  record.priority = static_cast<uint32_t>(cookie.priority);
  record.party_scoped = cookie.party_scoped;
  record.source_scheme = cookie.secure ? 2 : 1;
  return record;
}

std::unique_ptr<net::CanonicalCookie> CanonicalCookieFromRecord(const CookieRecord& record,
                                                               net::CookieInclusionStatus* status) {
  if (record.same_site < -1 || record.same_site > 2 || record.priority > 2) return nullptr;
  return CheckedCookie(record.name, record.value, record.domain, record.path, record.creation, record.expiry,
                       record.last_access, record.secure, record.http_only, record.same_site,
                       static_cast<int32_t>(record.priority), record.party_scoped, status);
}

// --- the listing's cookies, straight between the wire and the store's type --------------------

namespace {

// A byte array's block: {8 + n, n}, the bytes, zeros up to a multiple of 8.
constexpr uint64_t TextBlockSize(size_t n) { return 8 + ((uint64_t{n} + 7) & ~uint64_t{7}); }

// The first `n` (0 to 8) bytes of a little-endian word, the others zero.
inline uint64_t FirstBytes(uint64_t word, size_t n) { return n >= 8 ? word : word & ((uint64_t{1} << (8 * n)) - 1); }

inline void StoreWord(uint8_t* at, uint64_t word) { std::memcpy(at, &word, sizeof(word)); }

// Writes the block of `text` at `block`, its padding included.
inline void WriteTextBlock(uint8_t* block, const std::string& text) {
  const uint32_t header[2] = {static_cast<uint32_t>(8 + text.size()), static_cast<uint32_t>(text.size())};
  std::memcpy(block, header, sizeof(header));
  if (text.empty()) return;
  // Up to 16 bytes as two words, padding zeroed in the word: a string's buffer holds at least
  // capacity() + 1 bytes, so with a capacity of 15 or more (every string's, where the library
  // promises it) both words lie in it.
  const size_t n = text.size();
  if (std::endian::native == std::endian::little && n <= 16 &&
      (base::kStringMinimumCapacity >= 15 || text.capacity() >= 15)) {
    uint64_t words[2];
    std::memcpy(words, text.data(), 16);
    const uint64_t first = FirstBytes(words[0], n);
    std::memcpy(block + 8, &first, 8);
    if (n > 8) {
      const uint64_t second = FirstBytes(words[1], n - 8);
      std::memcpy(block + 16, &second, 8);
    }
    return;
  }
  const uint64_t zero = 0;
  std::memcpy(block + TextBlockSize(text.size()) - 8, &zero, sizeof(zero));
  std::memcpy(block + 8, text.data(), text.size());
}

#if defined(__SSE2__)
// Sixteen lanes kept, then sixteen cleared: from `16 - n` on, the mask that keeps the first n.
alignas(16) constexpr signed char kKeepLanes[32] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
#endif

// WriteTextBlock for a block followed by at least `kRoomAfter` bytes that are written after it: a
// text of up to 16 bytes goes as one 16-byte store of its bytes and zeros, which reaches up to 16
// bytes past the block (8 for a text of 1 to 8 bytes, 16 for an empty one, whose block is its header
// alone); with less room an empty text writes its header alone.
template <size_t kRoomAfter>
[[gnu::always_inline]] inline void WriteTextBlockBeforeMore(uint8_t* block, const std::string& text) {
#if defined(__SSE2__)
  const size_t n = text.size();
  if (n <= 16 && (base::kStringMinimumCapacity >= 15 || text.capacity() >= 15)) {
    const uint32_t header[2] = {static_cast<uint32_t>(8 + n), static_cast<uint32_t>(n)};
    std::memcpy(block, header, sizeof(header));
    if (kRoomAfter < 16 && n == 0) return;
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data()));
    const __m128i keep = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kKeepLanes + 16 - n));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(block + 8), _mm_and_si128(bytes, keep));
    return;
  }
#endif
  WriteTextBlock(block, text);
}

// The limits of a cookie's texts in a message, checked where the sizes came out too large.
[[gnu::cold, gnu::noinline]] void CheckCookieTextSizes(const net::CanonicalCookie& cookie) {
  uint64_t total = 80;
  for (const std::string* text : {&cookie.name, &cookie.value, &cookie.domain, &cookie.path}) {
    CHECK_LE(text->size(), size_t{0xFFFFFFF7}) << "string too long for a message";
    total += TextBlockSize(text->size());
  }
  CHECK_LE(total, uint64_t{0xFFFFFFF8}) << "cookie too large for a message";
}

// Writes the entry of `cookie` and its four byte arrays as one block; returns the block's offset.
[[gnu::always_inline]] inline uint32_t WriteCanonicalCookie(const net::CanonicalCookie& cookie, Message* m) {
  // The entry and its four byte arrays in one block, in the order (and with the bytes) separate
  // allocations of the struct and then each text would give them.
  const uint64_t name_block = 80;
  const uint64_t value_block = name_block + TextBlockSize(cookie.name.size());
  const uint64_t domain_block = value_block + TextBlockSize(cookie.value.size());
  const uint64_t path_block = domain_block + TextBlockSize(cookie.domain.size());
  const uint64_t total = path_block + TextBlockSize(cookie.path.size());
  // The bits of the four sizes together are at least the largest: past the limit they send the
  // cookie to the exact checks, which also pass a cookie they sent there without cause.
  if ((cookie.name.size() | cookie.value.size() | cookie.domain.size() | cookie.path.size()) > size_t{0xFFFFFFF7} ||
      total > uint64_t{0xFFFFFFF8}) [[unlikely]]
    CheckCookieTextSizes(cookie);
  const uint32_t s = m->AllocateUnfilled(static_cast<uint32_t>(total));
  uint8_t* entry = m->data() + s;
  // The fixed part, each field stored where it goes (a copy of it laid out elsewhere first would
  // be read back before its stores have landed; so would words gathered into one wider store, which
  // is why each pointer is written beside its text). A pointer field holds the distance from itself
  // to its target; the bits at 64 (0 secure, 1 http-only, 2 party-scoped) are followed by zeros up
  // to the codes at 68 and 72.
  StoreWord(entry, 80);
  std::memcpy(entry + 40, &cookie.creation, 8);
  std::memcpy(entry + 48, &cookie.expiry, 8);
  std::memcpy(entry + 56, &cookie.last_access, 8);
  const uint32_t codes[4] = {
      (cookie.secure ? 1u : 0u) | (cookie.http_only ? 2u : 0u) | (cookie.party_scoped ? 4u : 0u),
      static_cast<uint32_t>(cookie.same_site), static_cast<uint32_t>(cookie.priority), 0};
  std::memcpy(entry + 64, codes, sizeof(codes));
  StoreWord(entry + 8, name_block - 8);
  // Each text's block is followed by the blocks of the texts after it, 8 bytes or more each.
  WriteTextBlockBeforeMore<24>(entry + name_block, cookie.name);
  StoreWord(entry + 16, value_block - 16);
  WriteTextBlockBeforeMore<16>(entry + value_block, cookie.value);
  StoreWord(entry + 24, domain_block - 24);
  WriteTextBlockBeforeMore<8>(entry + domain_block, cookie.domain);
  StoreWord(entry + 32, path_block - 32);
  WriteTextBlock(entry + path_block, cookie.path);
  return s;
}

// The bytes of a message being read and, for a claiming reader, the end of its claims, kept in
// registers over a run of objects: the run starts where the reader may claim next (`Begin`, which
// claims nothing) and its claims go back to the reader when it is over (`End`).
template <bool kClaims>
class ClaimRun {
 public:
  explicit ClaimRun(const PayloadReader& r) : data_(r.message()->data()), size_(r.message()->size()) {}
  // False when the reader's claims reach past `start`.
  bool Begin(const PayloadReader& r, uint64_t start) {
    claimed_end_ = start;
    return r.Claim(start, 0);
  }
  void End(const PayloadReader& r, uint64_t start) const {
    if constexpr (kClaims) r.Claim(start, claimed_end_ - start);
  }
  const uint8_t* data() const { return data_; }
  uint64_t size() const { return size_; }
  // `bytes` from `at` taken, when nothing claimed before reaches past `at`.
  bool Claim(uint64_t at, uint64_t bytes) {
    if constexpr (kClaims) {
      if (at < claimed_end_) return false;
      claimed_end_ = at + bytes;
    }
    return true;
  }

 private:
  const uint8_t* data_;
  uint64_t size_;
  uint64_t claimed_end_ = 0;
};

// The text of the required byte array that the pointer field at `field` names, `offset` being
// the field's value, where it lies in the message: the checks of ReadRequiredString for a field of
// a struct the reader has taken already (inline here: four of these a cookie). With claims, an
// array that another one located after it follows needs no test of its end: that one begins at or
// past this one's end, inside the message, or is refused.
template <bool kClaims, bool kAnotherFollows>
[[gnu::always_inline]] inline bool LocateRequiredText(ClaimRun<kClaims>& run, uint64_t field, uint64_t offset,
                                                      std::string_view* out) {
  const uint64_t size = run.size();
  const uint64_t at = field + offset;
  // The array's header: {8 + n or more, n}, every byte of it inside the message.
  if (offset == 0 || offset > size || at > size - 8 || at % 8 != 0) return false;
  uint32_t header[2];
  std::memcpy(header, run.data() + at, sizeof(header));
  const uint32_t bytes = header[0], n = header[1];
  if (bytes < 8 + uint64_t{n} || ((!kClaims || !kAnotherFollows) && bytes > size - at) || !run.Claim(at, bytes))
    return false;
  *out = std::string_view(reinterpret_cast<const char*>(run.data() + at + 8), n);
  return true;
}

// The entry at `at`, an 8-aligned offset inside the message (its pointer checked by the caller),
// read into `out`: the checks of PayloadReader::Struct, then the entry's own. kNew when `out` is
// a cookie just made (a vector's new element), its texts as its constructor left them.
template <bool kClaims, bool kNew>
[[gnu::always_inline]] inline bool ReadCanonicalCookieAt(ClaimRun<kClaims>& run, uint64_t at,
                                                         net::CanonicalCookie* out) {
  const uint64_t size = run.size();
  if (size - at < 8) return false;
  // The entry's fixed part where it lies (the struct is inside the message; a copy of it would be
  // read back in words its stores do not match): its size at 0, the text pointers at 8 to 32, the
  // times at 40 to 56, the bits at 64, the codes at 68 and 72.
  const uint8_t* entry = run.data() + at;
  const auto field = [entry]<typename T>(T* out, size_t offset) { std::memcpy(out, entry + offset, sizeof(T)); };
  uint32_t claimed = 0;
  field(&claimed, 0);
  if (claimed < 80 || claimed > size - at || !run.Claim(at, claimed)) return false;
  int32_t same_site = 0;
  uint32_t priority = 0;
  field(&same_site, 68);
  field(&priority, 72);
  if (same_site < -1 || same_site > 2 || priority > 2) return false;
  // Every text found and claimed before any is copied.
  uint64_t offsets[4];
  field(&offsets, 8);
  std::string_view texts[4];
  if (!LocateRequiredText<kClaims, true>(run, at + 8, offsets[0], &texts[0]) ||
      !LocateRequiredText<kClaims, true>(run, at + 16, offsets[1], &texts[1]) ||
      !LocateRequiredText<kClaims, true>(run, at + 24, offsets[2], &texts[2]) ||
      !LocateRequiredText<kClaims, false>(run, at + 32, offsets[3], &texts[3]))
    return false;
  field(&out->creation, 40);
  field(&out->expiry, 48);
  field(&out->last_access, 56);
  const uint8_t bits = entry[64];
  out->secure = (bits & 1) != 0;
  out->http_only = (bits & 2) != 0;
  out->party_scoped = (bits & 4) != 0;
  out->same_site = static_cast<net::CookieSameSite>(same_site);
  out->priority = static_cast<int32_t>(priority);
  // A cookie of a plain host name is checked as its texts are copied; any other takes the
  // factory, whose URL read brings the host to its canonical form.
  const auto copy = kNew ? net::CopyCookieFieldsOfPlainHostIntoNew : net::CopyCookieFieldsOfPlainHost;
  switch (copy(texts[0], texts[1], texts[2], texts[3], reinterpret_cast<const char*>(run.data() + size), out)) {
    case net::CookieFieldsVerdict::kAccepted:
      return true;
    case net::CookieFieldsVerdict::kRefused:
      return false;
    case net::CookieFieldsVerdict::kNotPlain:
      break;
  }
  std::unique_ptr<net::CanonicalCookie> made =
      CheckedCookie(out->name, out->value, out->domain, out->path, out->creation, out->expiry, out->last_access,
                    out->secure, out->http_only, same_site, out->priority, out->party_scoped, nullptr);
  if (!made) return false;
  *out = std::move(*made);
  return true;
}

template <bool kClaims>
bool ReadOneCanonicalCookie(const PayloadReader& r, uint64_t at, net::CanonicalCookie* out) {
  ClaimRun<kClaims> run(r);
  if (at % 8 != 0 || at > run.size() || !run.Begin(r, at)) return false;
  const bool read = ReadCanonicalCookieAt<kClaims, false>(run, at, out);
  run.End(r, at);
  return read;
}

template <bool kClaims>
bool ReadCanonicalCookies(const PayloadReader& r, uint64_t array, uint32_t count,
                          std::vector<net::CanonicalCookie>* out) {
  out->clear();
  out->reserve(count);
  ClaimRun<kClaims> run(r);
  const uint64_t size = run.size();
  // The pointers lie inside the message, 8-aligned (the caller's array check, the reader's last
  // claim, which the elements follow): each is checked as Target checks a field's value, null
  // refused.
  const uint64_t fields = array + 8, fields_end = fields + uint64_t{count} * 8;
  uint32_t array_bytes = 0;
  std::memcpy(&array_bytes, run.data() + array, 4);
  const uint64_t start = array + array_bytes;
  if (!run.Begin(r, start)) return false;
  bool read = true;
  for (uint64_t field = fields; field != fields_end; field += 8) {
    uint64_t offset;
    std::memcpy(&offset, run.data() + field, 8);
    const uint64_t at = field + offset;
    if (offset == 0 || offset > size || at > size || at % 8 != 0 ||
        !ReadCanonicalCookieAt<kClaims, true>(run, at, &out->emplace_back())) {
      read = false;
      break;
    }
  }
  run.End(r, start);
  return read;
}

}  // namespace

void SerializeCanonicalCookie(const net::CanonicalCookie& cookie, PayloadFragment* fragment) {
  fragment->offset = WriteCanonicalCookie(cookie, fragment->message);
}

bool ReadCanonicalCookie(const PayloadReader& r, uint64_t at, net::CanonicalCookie* out) {
  return r.claims() ? ReadOneCanonicalCookie<true>(r, at, out) : ReadOneCanonicalCookie<false>(r, at, out);
}

void SerializeCanonicalCookieArray(const std::vector<net::CanonicalCookie>& cookies, PayloadFragment* fragment) {
  Message* m = fragment->message;
  CHECK_LE(cookies.size(), size_t{0x1FFFFFFE}) << "array of " << cookies.size() << " pointers for a message";
  // Every pointer is written below, so the array's room is not zeroed first.
  const uint64_t bytes = 8 + uint64_t{cookies.size()} * 8;
  const uint32_t array = m->AllocateUnfilled(static_cast<uint32_t>(bytes));
  const uint32_t header[2] = {static_cast<uint32_t>(bytes), static_cast<uint32_t>(cookies.size())};
  std::memcpy(m->data() + array, header, sizeof(header));
  fragment->offset = array;
  uint32_t field = array + 8;
  for (const net::CanonicalCookie& cookie : cookies) {
    const uint32_t block = WriteCanonicalCookie(cookie, m);
    StoreWord(m->data() + field, block - field);
    field += 8;
  }
}

bool ReadCanonicalCookieArray(const PayloadReader& r, uint64_t array, uint32_t count,
                              std::vector<net::CanonicalCookie>* out) {
  return r.claims() ? ReadCanonicalCookies<true>(r, array, count, out)
                    : ReadCanonicalCookies<false>(r, array, count, out);
}

net::CanonicalCookie CanonicalCookieFieldsOf(const CookieRecord& record) {
  return CanonicalCookieFieldsOf(CookieRecord(record));
}

net::CanonicalCookie CanonicalCookieFieldsOf(CookieRecord&& record) {
  net::CanonicalCookie cookie;
  cookie.name = std::move(record.name);
  cookie.value = std::move(record.value);
  cookie.domain = std::move(record.domain);
  cookie.path = std::move(record.path);
  cookie.creation = record.creation;
  cookie.expiry = record.expiry;
  cookie.last_access = record.last_access;
  cookie.secure = record.secure;
  cookie.http_only = record.http_only;
  cookie.same_site = static_cast<net::CookieSameSite>(record.same_site);
  cookie.priority = static_cast<int32_t>(record.priority);
  cookie.party_scoped = record.party_scoped;
  return cookie;
}

CookieAccessResult AccessResultFromStatus(const net::CookieInclusionStatus& status) {
  CookieAccessResult result;
  result.status = status.bits();
  return result;
}

net::CookieInclusionStatus StatusFromAccessResult(const CookieAccessResult& result) {
  net::CookieInclusionStatus status;
  for (int bit = 0; bit < 64; ++bit)
    if ((result.status >> bit) & 1) status.Add(static_cast<net::CookieExclusionReason>(bit));
  return status;
}

CookieOptions MakeCookieOptions(bool exclude_httponly, int32_t level) {
  CookieOptions options;
  options.exclude_httponly = exclude_httponly;
  options.site_context.level = level;
  options.site_context.schemeful_level = level;
  return options;
}

net::CookieOptions CookieOptionsToStore(const CookieOptions& options) {
  net::CookieOptions out;
  out.include_httponly = !options.exclude_httponly;
  switch (options.site_context.level) {
    case kCookieLevelStrict:
      out.same_site_context = net::CookieSameSiteContext::kSameSiteStrict;
      break;
    case kCookieLevelLax:
    case kCookieLevelLaxUnsafe:
      out.same_site_context = net::CookieSameSiteContext::kSameSiteLax;
      break;
    default:
      out.same_site_context = net::CookieSameSiteContext::kCrossSite;
  }
  return out;
}

net::CookieDeletionFilter DeletionFilterToStore(const CookieDeletionFilter& filter) {
  net::CookieDeletionFilter out;
  out.url = filter.url;
  out.cookie_name = filter.cookie_name;
  out.host = filter.host_name;
  out.created_after = filter.created_after.value_or(0);
  out.created_before = filter.created_before.value_or(0);
  out.including_domains = filter.including_domains;
  out.excluding_domains = filter.excluding_domains;
  // Mode 1 takes session cookies only, 2 persistent ones only.
  if (filter.session_control == 1) out.session = true;
  if (filter.session_control == 2) out.session = false;
  return out;
}

}  // namespace ipc::bindings
