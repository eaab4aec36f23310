// The frame tree sink's values: the endpoint pair, the frame node tree and the frame-and-origin
// policy record's reader, with the optional triple of the one-method sink beside it.
//
// Wire forms (header {size, 0}; pointers relative to their field; b.k is bit k of byte b):
//   endpoint pair     {24; +8 u32 associated endpoint index, +12 remote {u32 index, u32 version}}
//   frame node        {80; +8 typed token {16; +8 token struct} (never null), +16..31 the inline
//                     token union (all zero when absent), +32 i32, 36.0 bool, +40 policy record?,
//                     +48 named flags record?, +56 token struct, +64 endpoint pair?, +72 array of
//                     nullable pointers to the child nodes}; the frame creation message carries
//                     the same members at the same places without +72 (72 bytes)
//   node array        {8n + 8, n, n pointers, 0 for a null node}
//   policy record     {72; +8 origin, +16 text, +24 text, +32 array of declaration pointers, +40
//                     i32, +44 i32, +48 frame policy, +56 array of u32, 64.0..64.3 flags}
//   optional triple   {24; +8 i32, +12 i32, +16 i32}, null when absent
// Nested at most kMaxFrameNodeDepth deep; a deeper tree is refused by the reader.
#ifndef BRONTILE_IPC_BINDINGS_SECOND_BLOCK_FRAME_TREE_VALUES_H_
#define BRONTILE_IPC_BINDINGS_SECOND_BLOCK_FRAME_TREE_VALUES_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "ipc/bindings/runtime/message.h"
#include "ipc/bindings/runtime/pending_endpoints.h"
#include "ipc/bindings/runtime/records_support.h"
#include "ipc/bindings/runtime/values.h"
#include "ipc/bindings/second_block/origin_policy_reader.h"
#include "ipc/bindings/second_block/shared_records.h"
#include "ipc/bindings/second_block/wire_values.h"

namespace ipc::bindings {

inline constexpr int kMaxFrameNodeDepth = 64;

struct EndpointPairRecord {
  EndpointHandleValue first;
  UnboundRemote second;  // the second endpoint with its version
  bool operator==(const EndpointPairRecord&) const = default;
};
// Both holders move into the message.
void SerializeEndpointPair(EndpointPairRecord& record, PayloadFragment* fragment);
void SerializeEndpointPair(std::unique_ptr<EndpointPairRecord>& record, PayloadFragment* fragment);
// A new record replaces the owner's; false for an endpoint index the message does not hold.
bool ReadEndpointPair(const PayloadReader& r, uint64_t at, std::unique_ptr<EndpointPairRecord>* owner);
// The names the generated bindings call them by.
inline void SerializeEndpointPairRecord(EndpointPairRecord& record, PayloadFragment* fragment) {
  SerializeEndpointPair(record, fragment);
}
inline bool ReadEndpointPairRecord(const PayloadReader& r, uint64_t at, std::unique_ptr<EndpointPairRecord>* owner) {
  return ReadEndpointPair(r, at, owner);
}

// The policy record of a frame created in a tree (its writer is shared_records.h's).
void SerializeFrameOriginPolicyRecord(FrameOriginPolicyRecord& record, PayloadFragment* fragment);

struct FrameNodeRecord {
  Token typed_token;
  TokenVariant token_variant;
  int32_t value = 0;
  std::unique_ptr<FrameOriginPolicyRecord> policy;
  std::unique_ptr<NamedFlagsRecord> named_flags;
  bool flag = false;
  Token token;
  std::unique_ptr<EndpointPairRecord> endpoints;
  std::vector<std::unique_ptr<FrameNodeRecord>> children;
};
using FrameNodeList = std::vector<std::unique_ptr<FrameNodeRecord>>;

// Depth first, children from the last to the first; the owner ends empty.
void DestroyFrameNode(std::unique_ptr<FrameNodeRecord>* node);
// Writes nothing for a null node. Endpoints move into the message.
void SerializeFrameNode(std::unique_ptr<FrameNodeRecord>& node, PayloadFragment* fragment);
void SerializeFrameNodeArray(FrameNodeList& nodes, PayloadFragment* fragment);
// The node array behind the pointer field at `field` (null reads as empty, a null element as a
// null node).
bool ReadFrameNodeList(const PayloadReader& r, uint64_t field, FrameNodeList* out);
void WriteFrameNodeList(FrameNodeList& nodes, Message* m, uint32_t field);

struct OptionalTripleRecord {
  int32_t first = 0;
  int32_t second = 0;
  int32_t third = 0;
  bool present = false;
  bool operator==(const OptionalTripleRecord&) const = default;
};
bool ReadOptionalTripleRecord(const PayloadReader& r, uint64_t field, OptionalTripleRecord* out);
void WriteOptionalTripleRecord(const OptionalTripleRecord& record, Message* m, uint32_t field);

}  // namespace ipc::bindings

#endif  // BRONTILE_IPC_BINDINGS_SECOND_BLOCK_FRAME_TREE_VALUES_H_
