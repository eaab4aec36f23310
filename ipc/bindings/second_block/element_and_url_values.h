// The hand-written values of the element-list, URL-scoped and text-pair hosts
// (defs/second_block/element_url_and_text_pair_hosts.toml).
//
// Wire forms (a null pointer is 0; texts are byte arrays; an interface field is {u32 handle index,
// u32 version}, 0xFFFFFFFF when empty):
//   element union        inline {u32 size 16 (0: a null element), u32 tag, u64 data}: tag 0 a
//                        pointer to an ElementRecord (0: a tag-0 element holding no record), tag 1
//                        to a TextElementRecord, tag 2 to a RemoteElementRecord
//   ElementRecord        {32, 0; +8 u64, +16 bytes? (absent when null), +24 interface}
//   TextElementRecord    {24, 0; +8 text, +16 text? (the label)}  (ours)
//   RemoteElementRecord  {16, 0; +8 interface}  (ours)
//   LabeledTextTriple    {48, 0; +8 text, +16 text?, +24 text?, +32 text?, +40 i32}  (ours)
//   URL-scoped token     {24, 0; +8 high, +16 low}; a null pointer reads as the zero token
//   origin holder        {16, 0; +8 origin struct (0: none written)}
//
// Every reader bounds what it reads itself. A reader that installs a new record in an owner installs
// it also when the read failed.
#ifndef BRONTILE_IPC_BINDINGS_SECOND_BLOCK_ELEMENT_AND_URL_VALUES_H_
#define BRONTILE_IPC_BINDINGS_SECOND_BLOCK_ELEMENT_AND_URL_VALUES_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ipc/bindings/runtime/message.h"
#include "ipc/bindings/runtime/pending_endpoints.h"
#include "ipc/bindings/runtime/values.h"
#include "ipc/bindings/second_block/wire_values.h"
#include "net/base/origin.h"

namespace ipc::bindings {

// --- the element union ----------------------------------------------------------------------------

struct ElementRecord {
  uint64_t value = 0;
  std::optional<std::vector<uint8_t>> bytes;
  UnboundRemote remote;
};
struct TextElementRecord {
  std::string text;
  std::optional<std::string> label;
  bool operator==(const TextElementRecord&) const = default;
};
struct RemoteElementRecord {
  UnboundRemote remote;
};

// The alternative of `tag`: only its owner may be set (tag 0 may hold no record).
struct ElementVariant {
  uint32_t tag = 0;
  std::unique_ptr<ElementRecord> record;
  std::unique_ptr<TextElementRecord> text;
  std::unique_ptr<RemoteElementRecord> remote;
};

// The record at `at` into a new record installed in `owner`: the value, then the optional bytes,
// and the remote only when the bytes read.
bool ReadElementRecord(const PayloadReader& r, uint64_t at, std::unique_ptr<ElementRecord>* owner);
bool ReadTextElementRecord(const PayloadReader& r, uint64_t at, TextElementRecord* out);
// The inline union at `at` (its size word not 0) into a new variant installed in `owner`; a tag
// other than 0, 1 and 2 fails.
bool ReadElementUnion(const PayloadReader& r, uint64_t at, std::unique_ptr<ElementVariant>* owner);

// Null elements stay null owners; a null array is an empty list. A vector whose size differs from
// the wire count is replaced by one of that many null owners first.
using ElementList = std::vector<std::unique_ptr<ElementVariant>>;
bool ReadElementListField(const PayloadReader& r, uint64_t field, ElementList* out);
// Moves the elements' remotes into the message.
void SerializeElementList(ElementList& list, PayloadFragment* fragment);

// A nullable pointer to a TextElementRecord: null is a null owner (and is written as null).
using OwnedTextElement = std::unique_ptr<TextElementRecord>;
bool ReadOwnedTextElement(const PayloadReader& r, uint64_t field, OwnedTextElement* out);
void WriteOwnedTextElement(OwnedTextElement& element, Message* m, uint64_t field);

// --- labelled text triples ------------------------------------------------------------------------

struct LabeledTextTriple {
  std::string text;
  std::optional<std::string> first;
  std::optional<std::string> second;
  std::optional<std::string> third;
  int32_t value = 0;
  bool operator==(const LabeledTextTriple&) const = default;
};
// Resized to the wire count (surplus records destroyed from the end); a null element reads as the
// default record; a null array empties the list.
using LabeledTextTripleList = std::vector<LabeledTextTriple>;
bool ReadLabeledTextTripleList(const PayloadReader& r, uint64_t field, LabeledTextTripleList* out);
void WriteLabeledTextTripleList(LabeledTextTripleList& list, Message* m, uint64_t field);

// --- URL-scoped values ----------------------------------------------------------------------------

// A token that a null pointer gives as {0, 0}; the zero token is written as null.
using UrlScopeToken = Token;
bool ReadUrlScopeToken(const PayloadReader& r, uint64_t field, UrlScopeToken* out);
void WriteUrlScopeToken(UrlScopeToken& token, Message* m, uint64_t field);

// An origin struct behind a nullable pointer: engaged exactly when the pointer is set.
using OptionalOrigin = std::optional<net::Origin>;
bool ReadOptionalOrigin(const PayloadReader& r, uint64_t field, OptionalOrigin* out);
void WriteOptionalOrigin(OptionalOrigin& origin, Message* m, uint64_t field);

// The origin holder behind a nullable pointer: engaged exactly when the holder is there; a holder
// whose origin pointer is 0 gives a fresh default origin.
using HeldOrigin = std::optional<net::Origin>;
bool ReadHeldOrigin(const PayloadReader& r, uint64_t field, HeldOrigin* out);
void WriteHeldOrigin(HeldOrigin& origin, Message* m, uint64_t field);

}  // namespace ipc::bindings

#endif  // BRONTILE_IPC_BINDINGS_SECOND_BLOCK_ELEMENT_AND_URL_VALUES_H_
