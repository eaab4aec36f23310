// The request description's wire form and the values of the request record and named request
// hosts (defs/second_block/request_hosts.toml).
//
// RequestDescription {152, 0}:
//   +8 u32 kind; +12 byte: bit 0 flag, bits 1 to 3 flags[0..2]; +16 u32 mode; +20 u32 priority;
//   +24 URL? (null: the empty URL); +32 method text; +40 header map? {24, 0; +8 keys, +16 values};
//   +48 credentials? {24, 0; +8 text, +16 text}; +56 body bytes?; +64 initiator origin?;
//   +72 redirect URLs? (array of URL struct pointers); +80 referrer URL?; +88, +92, +96 the three
//   values; +100 destination; +104 integrity text?; +112 first token?; +120 devtools id text?;
//   +128 options? {32, 0; +8 text?, +16 texts, +24 text?}; +136 redirect mode; +140 credentials
//   mode; +144 second token?
// Flag triple {16, 0; +8 bits 0 to 2}. Status text {24, 0; +8 u32 code, +16 text?}.
// Request record (ours) {24, 0; +8 text, +16 i64}. Optional text record (ours) {24, 0; +8 text?,
// +16 i32}.
// Code-or-record-list union: inline {16, tag, data}: tag 0 the u32 code in data bytes 0 to 3,
// tag 1 a pointer to an array of request-record pointers; size 0: no value.
// Code-or-remote union: inline {16, tag, data}: tag 0 the u32 code, tag 1 an associated remote
// {u32 endpoint index, u32 version}; size 0: no value.
#ifndef BRONTILE_IPC_BINDINGS_SECOND_BLOCK_REQUEST_DESCRIPTION_WIRE_H_
#define BRONTILE_IPC_BINDINGS_SECOND_BLOCK_REQUEST_DESCRIPTION_WIRE_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ipc/bindings/runtime/message.h"
#include "ipc/bindings/runtime/pending_endpoints.h"
#include "ipc/bindings/runtime/values.h"
#include "ipc/bindings/second_block/shared_records.h"

namespace ipc::bindings {

// --- request descriptions -------------------------------------------------------------------------

// The struct at `at` into `out` (reset first); a body is a new shared body holding one reference.
bool ReadRequestDescriptionStruct(const PayloadReader& r, uint64_t at, RequestDescription* out);
void WriteRequestDescription(const RequestDescription& description, PayloadFragment* fragment);

// A description behind a pointer field: null is a null owner (written as null). A new record is
// installed also when its read fails.
using OwnedRequestDescription = std::unique_ptr<RequestDescription>;
bool ReadOwnedRequestDescription(const PayloadReader& r, uint64_t field, OwnedRequestDescription* out);
void WriteOwnedRequestDescription(OwnedRequestDescription& description, Message* m, uint64_t field);

// An array of description pointers: resized to the wire count (a vector of another size is
// replaced by one of null owners), a null element a null owner, a null array empty.
using RequestDescriptionList = std::vector<std::unique_ptr<RequestDescription>>;
bool ReadRequestDescriptionList(const PayloadReader& r, uint64_t field, RequestDescriptionList* out);
void WriteRequestDescriptionList(RequestDescriptionList& list, Message* m, uint64_t field);

// --- the request record host's values -------------------------------------------------------------

// Engaged (1) when the struct was there, and then the three bits copied; otherwise all zero.
struct OptionalFlagTriple {
  bool first = false;
  bool second = false;
  bool third = false;
  uint32_t engaged = 0;
  bool operator==(const OptionalFlagTriple&) const = default;
};
bool ReadOptionalFlagTriple(const PayloadReader& r, uint64_t field, OptionalFlagTriple* out);
void WriteOptionalFlagTriple(OptionalFlagTriple& flags, Message* m, uint64_t field);

struct RequestRecord {
  std::string name;
  int64_t value = 0;
  bool operator==(const RequestRecord&) const = default;
};
// Null elements are null owners (and are written as null).
using RequestRecordList = std::vector<std::unique_ptr<RequestRecord>>;
bool ReadRequestRecordList(const PayloadReader& r, uint64_t field, RequestRecordList* out);
void WriteRequestRecordList(RequestRecordList& list, Message* m, uint64_t field);

// A variant of a code (tag 0) or a record list (tag 1); a null owner is no value.
struct CodeOrRecordListVariant {
  uint32_t tag = 0;
  uint32_t code = 0;
  RequestRecordList records;
};
using CodeOrRecordList = std::unique_ptr<CodeOrRecordListVariant>;
// Makes `out` a list result taking over `records` (left empty).
void MakeRecordListResult(CodeOrRecordList* out, RequestRecordList* records);
bool ReadCodeOrRecordList(const PayloadReader& r, uint64_t at, CodeOrRecordList* out);
void WriteCodeOrRecordList(const CodeOrRecordList& value, Message* m, uint32_t at);

// {code, optional text, state}: state 1 for a read struct, 0 when the reply carried none.
struct StatusText {
  uint32_t code = 0;
  std::optional<std::string> text;
  uint32_t state = 0;
  bool operator==(const StatusText&) const = default;
};
bool ReadStatusText(const PayloadReader& r, uint64_t field, StatusText* out);
// Always written (the struct's state does not travel).
void WriteStatusText(StatusText& status, Message* m, uint64_t field);

// --- the named request host's values --------------------------------------------------------------

struct OptionalTextRecord {
  std::optional<std::string> text;
  int32_t value = 0;
  bool operator==(const OptionalTextRecord&) const = default;
};
// Null is a null owner.
using OwnedOptionalTextRecord = std::unique_ptr<OptionalTextRecord>;
bool ReadOwnedOptionalTextRecord(const PayloadReader& r, uint64_t field, OwnedOptionalTextRecord* out);
void WriteOwnedOptionalTextRecord(OwnedOptionalTextRecord& record, Message* m, uint64_t field);

struct AssociatedRemoteValue {
  EndpointHandleValue endpoint;
  uint32_t version = 0;
};
struct CodeOrRemoteVariant {
  uint32_t tag = 0;
  uint32_t code = 0;
  std::unique_ptr<AssociatedRemoteValue> remote;  // tag 1 only
};
using CodeOrRemote = std::unique_ptr<CodeOrRemoteVariant>;
// Makes `out` a remote result taking over `endpoint` and its version.
void MakeRemoteResult(CodeOrRemote* out, EndpointHandleValue endpoint, uint32_t version);
bool ReadCodeOrRemote(const PayloadReader& r, uint64_t at, CodeOrRemote* out);
// Moves a held endpoint into the message's list. A tag that does not match the held member ends
// the process.
void WriteCodeOrRemote(const CodeOrRemote& value, Message* m, uint32_t at);

}  // namespace ipc::bindings

#endif  // BRONTILE_IPC_BINDINGS_SECOND_BLOCK_REQUEST_DESCRIPTION_WIRE_H_
