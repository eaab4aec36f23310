// The small values the generated records are made of, with their writers and readers: interface
// endpoints, tokens, the 16-byte text struct of URLs and origins, header pairs, sites, and the
// elements of a request body.
//
// Wire forms: a text struct is {16, 0; +8 pointer to the text's byte array}; a token {24, 0; +8
// high half, +16 low half}; a header-pair list {16, 0; +8 array of pointers to {24, 0; +8 name,
// +16 value}}; a site {16, 0; +8 pointer to its origin's text struct}. Readers check bounds
// themselves and are safe on payloads that were never validated.
#ifndef BRONTILE_IPC_BINDINGS_RUNTIME_RECORDS_SUPPORT_H_
#define BRONTILE_IPC_BINDINGS_RUNTIME_RECORDS_SUPPORT_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/random_token.h"
#include "ipc/bindings/runtime/endpoint.h"
#include "ipc/bindings/runtime/message.h"
#include "ipc/bindings/runtime/values.h"
#include "tracing/core/trace_arg_writer.h"

namespace ipc::bindings {

// A remote (or pending receiver) handed to the peer: the pipe's handle and the interface version.
// Moves leave the source empty; an endpoint still holding a handle closes it.
class InterfaceEndpoint {
 public:
  InterfaceEndpoint() = default;
  explicit InterfaceEndpoint(IpcHandle handle, uint32_t version = 0)
      : handle_(handle), version_(version) {}
  ~InterfaceEndpoint() { reset(); }
  InterfaceEndpoint(InterfaceEndpoint&& other) noexcept
      : handle_(std::exchange(other.handle_, 0)), version_(std::exchange(other.version_, 0)) {}
  InterfaceEndpoint& operator=(InterfaceEndpoint&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = std::exchange(other.handle_, 0);
      version_ = std::exchange(other.version_, 0);
    }
    return *this;
  }
  InterfaceEndpoint(const InterfaceEndpoint&) = delete;
  InterfaceEndpoint& operator=(const InterfaceEndpoint&) = delete;

  bool valid() const { return handle_ != 0; }
  IpcHandle handle() const { return handle_; }
  uint32_t version() const { return version_; }
  IpcHandle release() {
    version_ = 0;
    return std::exchange(handle_, 0);
  }
  void reset();
  // Records compare endpoints by presence and version: handles differ across processes.
  bool operator==(const InterfaceEndpoint& other) const {
    return valid() == other.valid() && version_ == other.version_;
  }

 private:
  IpcHandle handle_ = 0;
  uint32_t version_ = 0;
};

struct Token {
  uint64_t high = 0;
  uint64_t low = 0;
  bool operator==(const Token&) const = default;
};

// A fresh random token (never {0, 0}): what an absent nullable token reads as.
inline Token GenerateRandomToken() {
  const base::RandomToken token = base::RandomToken::Create();
  return Token{token.high, token.low};
}
// {0, 0} is no token: a read that meets it fails.
inline bool IsZeroToken(const Token& token) { return token.high == 0 && token.low == 0; }

struct HeaderPair {
  std::string name;
  std::string value;
  bool operator==(const HeaderPair&) const = default;
};

// One element of a request body: bytes (tag 0), a file range (tag 1, {40, 0; +8 path, +16
// offset, +24 length, +32 modification time}), a data-pipe endpoint (tag 2) or an engine record
// that travels as its own struct (tag 3; only its kind is carried).
struct BodyElement {
  enum Kind : uint32_t { kBytes = 1, kEndpoint = 2, kRecordA = 3, kFile = 4 };
  Kind kind = kBytes;
  std::vector<uint8_t> bytes;
  std::string path;
  uint64_t offset = 0;
  uint64_t length = 0;
  int64_t modification_time = 0;
  // kEndpoint: makes a new endpoint for each send, so a shared body can be sent again. The
  // reader fills `received` instead.
  std::function<InterfaceEndpoint()> clone;
  std::shared_ptr<InterfaceEndpoint> received;
  bool operator==(const BodyElement& other) const {
    return kind == other.kind && bytes == other.bytes && path == other.path &&
           offset == other.offset && length == other.length &&
           modification_time == other.modification_time;
  }
};
using BodyElements = std::vector<BodyElement>;

// --- writing helpers of the generated serializers ----------------------------------------------

inline void SetBit(Message* m, uint32_t at, int bit, bool value) {
  uint8_t* byte = m->data() + at;
  *byte = static_cast<uint8_t>((*byte & ~(1u << bit)) | (value ? 1u << bit : 0u));
}
// {index, version}, or {0xFFFFFFFF, 0} for an empty endpoint; the handle moves into the message.
void WriteEndpoint(Message* m, uint32_t field, InterfaceEndpoint* endpoint);
void WriteHandle(Message* m, uint32_t field, IpcHandle* handle);
bool ReadEndpoint(const PayloadReader& r, uint64_t field, InterfaceEndpoint* out);
// An associated-endpoint field: the id its index names in the message's list, on the pipe the
// message arrived on. False for an index out of range or taken before.
bool ReadPendingAssociated(const PayloadReader& r, uint64_t field, PendingAssociated* out);

// The text struct and the token return the offset they wrote, as the string writers do.
uint32_t SerializeTextStruct(const std::string& text, PayloadFragment* fragment);
void SerializeTextStructArray(const std::vector<std::string>& texts, PayloadFragment* fragment);
uint32_t SerializeToken(const Token& token, PayloadFragment* fragment);
void SerializeHeaderPairList(const std::vector<HeaderPair>& pairs, PayloadFragment* fragment);
// A site: {16, 0; +8 pointer to the origin's text struct}.
void SerializeSiteStruct(const std::string& origin, PayloadFragment* fragment);
// An array of pointers to sites, in the set's ascending order.
void SerializeSiteSet(const std::set<std::string>& sites, PayloadFragment* fragment);
// The array of 16-byte unions of a request body; endpoints are cloned, bytes copied.
void SerializeBodyElements(const BodyElements& elements, PayloadFragment* fragment);

// --- readers (the pointer field at `field`) -----------------------------------------------------

// A byte array that must be there.
bool ReadRequiredString(const PayloadReader& r, uint64_t field, std::string* out);
bool ReadTextStruct(const PayloadReader& r, uint64_t field, std::string* out);
bool ReadOptionalTextStruct(const PayloadReader& r, uint64_t field,
                            std::optional<std::string>* out);
bool ReadTextStructArray(const PayloadReader& r, uint64_t field, std::vector<std::string>* out);
bool ReadOptionalToken(const PayloadReader& r, uint64_t field, std::optional<Token>* out);
bool ReadHeaderPairList(const PayloadReader& r, uint64_t field, std::vector<HeaderPair>* out);
bool ReadSiteStruct(const PayloadReader& r, uint64_t field, std::string* out);

// Trace arguments of a site or origin value: its text form as a string argument; an absent value
// is a null pointer argument, not an empty string.
void TraceValueText(tracing::TraceArgWriter* writer, const std::string& value);
void TraceOptionalValueText(tracing::TraceArgWriter* writer, const std::optional<std::string>& value);
bool ReadSiteSet(const PayloadReader& r, uint64_t field, std::optional<std::set<std::string>>* out);
bool ReadBodyElements(const PayloadReader& r, uint64_t field, BodyElements* out);

// For a reader that makes its validator's checks (PayloadReader::claims): false when the array of
// pointers behind the pointer field at `field` holds a null element. Nothing is claimed and
// nothing outside the message read; the read proper checks the array itself.
inline bool NoNullPointerElements(const PayloadReader& r, uint64_t field) {
  uint64_t array = 0;
  if (!r.Target(field, &array) || array == 0 || !r.Has(array, 8)) return true;
  const uint32_t count = r.Get<uint32_t>(array + 4);
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t element = array + 8 + uint64_t{i} * 8;
    if (!r.Has(element, 8)) return true;
    if (r.Get<uint64_t>(element) == 0) return false;
  }
  return true;
}

// The members a generated Serialize<Record>From writes, taken from a native record whose members
// carry the record's names: NativeWireValue<Wire, Native>::Get gives the value as the record holds
// it (the member itself by default; a nested record's own native form goes to its own From
// writer as it is). A native record that holds a member in another form specialises it.
template <typename Wire, typename Native>
struct NativeWireValue {
  static const Native& Get(const Native& value) { return value; }
};
// A native member that is always there for a nullable wire member: written always (as a present
// optional would be, without a copy), and read back only when the wire holds it (null keeps it).
template <typename T>
struct PresentValue {
  const T& value;
  explicit operator bool() const { return true; }
  const T& operator*() const { return value; }
};
template <typename T>
struct NativeWireValue<std::optional<T>, T> {
  static PresentValue<T> Get(const T& value) { return {value}; }
};
template <typename Wire, typename Native>
[[gnu::always_inline]] inline decltype(auto) WireValueOf(const Native& value) {
  return NativeWireValue<Wire, Native>::Get(value);
}

// The members a generated Read<Record>Into reads into a native record with the record's member
// names: NativeWireRead<Wire, Native>::Read(out, read) fills `*out` with what read(Wire*) reads
// (straight into the member by default; a nested record's reader takes the native form as it
// is). A native record that holds a member in another form specialises it, reading the wire form
// and converting it (false refuses the record).
template <typename Wire, typename Native>
struct NativeWireRead {
  template <typename ReadWire>
  static bool Read(Native* out, ReadWire read) {
    return read(out);
  }
};
template <typename T>
struct NativeWireRead<std::optional<T>, T> {
  // A run (in_order_run.h) reads such a member in place: null keeps it.
  static constexpr bool kNullKeeps = true;
  template <typename ReadWire>
  static bool Read(T* out, ReadWire read) {
    std::optional<T> value;
    if (!read(&value)) return false;
    if (value) *out = std::move(*value);
    return true;
  }
};
template <typename Wire, typename Native, typename ReadWire>
[[gnu::always_inline]] inline bool ReadWireValueInto(Native* out, ReadWire read) {
  return NativeWireRead<Wire, Native>::Read(out, read);
}
// A native record's own rule for the member at wire offset `Offset`, applied by Read<Record>Into
// right after the member is read and before the next one: a specialisation with
// `static bool Apply(Native*)` may adjust the member or refuse the record. None by default.
template <typename Native, uint32_t Offset>
struct NativeReadRule {};
template <uint32_t Offset, typename Native>
[[gnu::always_inline]] inline bool ApplyReadRule(Native* out) {
  if constexpr (requires { NativeReadRule<Native, Offset>::Apply(out); }) {
    return NativeReadRule<Native, Offset>::Apply(out);
  } else {
    return true;
  }
}

}  // namespace ipc::bindings

#endif  // BRONTILE_IPC_BINDINGS_RUNTIME_RECORDS_SUPPORT_H_
