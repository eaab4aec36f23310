#include "ipc/bindings/second_block/frame_tree_values.h"

#include <utility>

#include "base/logging.h"
#include "ipc/bindings/render/bindings.h"
#include "ipc/bindings/second_block/frame_host_values.h"
#include "ipc/bindings/second_block/record_support.h"
#include "ipc/bindings/second_block/wire_writing.h"
#include "render_common/frame_policy.h"
#include "render_common/frame_setup_records.h"
#include "render_common/policy_declaration.h"

namespace ipc::bindings {
namespace {

using second_block::NewStruct;
using second_block::ReadIntoNewRecord;
using second_block::Store;

bool ReadFrameNode(const PayloadReader& r, uint64_t at, int depth, std::unique_ptr<FrameNodeRecord>* owner);

// The array of nullable node pointers at `array`.
bool ReadNodeArray(const PayloadReader& r, uint64_t array, int depth, FrameNodeList* out) {
  uint32_t count = 0;
  if (depth > kMaxFrameNodeDepth || !r.Array(array, 8, &count)) return false;
  FrameNodeList nodes(count);
  for (uint32_t i = 0; i < count; ++i) {
    uint64_t node = 0;
    if (!r.Target(array + 8 + 8 * uint64_t{i}, &node)) return false;
    if (node != 0 && !ReadFrameNode(r, node, depth, &nodes[i])) return false;
  }
  *out = std::move(nodes);
  return true;
}

bool ReadOptionalOwned(const PayloadReader& r, uint64_t field, auto read, auto* owner) {
  uint64_t at = 0;
  if (!r.Target(field, &at)) return false;
  owner->reset();
  return at == 0 || read(r, at, owner);
}

bool ReadFrameNode(const PayloadReader& r, uint64_t at, int depth, std::unique_ptr<FrameNodeRecord>* owner) {
  return ReadIntoNewRecord(owner, [&](FrameNodeRecord* node) {
    uint64_t wrapper = 0, children = 0;
    if (!r.Struct(at, 80) || !r.Target(at + 8, &wrapper) || wrapper == 0 ||
        !ReadWrappedToken(r, wrapper, &node->typed_token) || !ReadFrameTokenVariant(r, at + 16, &node->token_variant))
      return false;
    node->value = r.Get<int32_t>(at + 32);
    node->flag = r.Get<uint8_t>(at + 36) & 1;
    if (!ReadOptionalOwned(r, at + 40, ReadFrameOriginPolicyRecord, &node->policy) ||
        !ReadOptionalOwned(r, at + 48, ReadNamedFlagsRecord, &node->named_flags) ||
        !ReadFrameToken(r, at + 56, &node->token) ||
        !ReadOptionalOwned(r, at + 64, ReadEndpointPair, &node->endpoints) || !r.Target(at + 72, &children))
      return false;
    return children == 0 || ReadNodeArray(r, children, depth + 1, &node->children);
  });
}

}  // namespace

void SerializeEndpointPair(EndpointPairRecord& record, PayloadFragment* fragment) {
  Message* m = fragment->message;
  const uint32_t at = NewStruct(m, 24);
  SerializeAssociatedEndpoint(&record.first, m, at + 8);
  SerializeRemoteWithVersion(&record.second, m, at + 12);
  record.first.reset();
  record.second.reset();
  fragment->offset = at;
}
void SerializeEndpointPair(std::unique_ptr<EndpointPairRecord>& record, PayloadFragment* fragment) {
  if (record) SerializeEndpointPair(*record, fragment);
}

bool ReadEndpointPair(const PayloadReader& r, uint64_t at, std::unique_ptr<EndpointPairRecord>* owner) {
  return ReadIntoNewRecord(owner, [&](EndpointPairRecord* record) {
    return r.Struct(at, 24) && ReadAssociatedEndpoint(r, at + 8, &record->first, false) &&
           ReadRemoteWithVersion(r, at + 12, &record->second, false);
  });
}

void SerializeFrameOriginPolicyRecord(FrameOriginPolicyRecord& record, PayloadFragment* fragment) {
  auto owner = std::make_unique<FrameOriginPolicyRecord>(std::move(record));
  SerializeFrameOriginPolicyRecord(owner, fragment);
  record = std::move(*owner);
}


void DestroyFrameNode(std::unique_ptr<FrameNodeRecord>* node) {
  if (!*node) return;
  for (auto child = (*node)->children.rbegin(); child != (*node)->children.rend(); ++child) DestroyFrameNode(&*child);
  node->reset();
}

void SerializeFrameNode(std::unique_ptr<FrameNodeRecord>& node, PayloadFragment* fragment) {
  if (!node) return;
  Message* m = fragment->message;
  const uint32_t at = NewStruct(m, 80);
  {
    PayloadFragment f{m};
    SerializeWrappedToken(node->typed_token, &f);
    LinkPointer(m, at + 8, f);
  }
  std::memset(m->data() + at + 16, 0, 16);
  if (node->token_variant) WriteFrameTokenVariant(node->token_variant, m, at + 16);
  Store(m, at + 32, node->value);
  {
    PayloadFragment f{m};
    SerializeFrameOriginPolicyRecord(node->policy, &f);
    LinkPointer(m, at + 40, f);
  }
  {
    PayloadFragment f{m};
    SerializeNamedFlagsRecord(node->named_flags, &f);
    LinkPointer(m, at + 48, f);
  }
  m->data()[at + 36] = static_cast<uint8_t>((m->data()[at + 36] & ~1u) | (node->flag ? 1u : 0u));
  WriteFrameToken(node->token, m, at + 56);
  {
    PayloadFragment f{m};
    SerializeEndpointPair(node->endpoints, &f);
    LinkPointer(m, at + 64, f);
  }
  PayloadFragment children{m};
  SerializeFrameNodeArray(node->children, &children);
  LinkPointer(m, at + 72, children);
  fragment->offset = at;
}

void SerializeFrameNodeArray(FrameNodeList& nodes, PayloadFragment* fragment) {
  CHECK(nodes.size() <= 0x1ffffffe) << "too many frame nodes for one array";
  Message* m = fragment->message;
  const uint32_t array = devices::NewArray(m, nodes.size(), 8);
  for (size_t i = 0; i < nodes.size(); ++i) {
    PayloadFragment f{m};
    SerializeFrameNode(nodes[i], &f);
    LinkPointer(m, static_cast<uint32_t>(array + 8 + 8 * i), f);
  }
  fragment->offset = array;
}

bool ReadFrameNodeList(const PayloadReader& r, uint64_t field, FrameNodeList* out) {
  uint64_t array = 0;
  if (!r.Target(field, &array)) return false;
  if (array == 0) {
    out->clear();
    return true;
  }
  return ReadNodeArray(r, array, 0, out);
}
void WriteFrameNodeList(FrameNodeList& nodes, Message* m, uint32_t field) {
  PayloadFragment f{m};
  SerializeFrameNodeArray(nodes, &f);
  LinkPointer(m, field, f);
}

bool ReadOptionalTripleRecord(const PayloadReader& r, uint64_t field, OptionalTripleRecord* out) {
  uint64_t at = 0;
  if (!r.Target(field, &at) || (at != 0 && !r.Struct(at, 24))) return false;
  *out = at == 0 ? OptionalTripleRecord{}
                 : OptionalTripleRecord{r.Get<int32_t>(at + 8), r.Get<int32_t>(at + 12), r.Get<int32_t>(at + 16), true};
  return true;
}
void WriteOptionalTripleRecord(const OptionalTripleRecord& record, Message* m, uint32_t field) {
  if (!record.present) return;
  const uint32_t at = NewStruct(m, 24);
  Store(m, at + 8, record.first);
  Store(m, at + 12, record.second);
  Store(m, at + 16, record.third);
  LinkPointer(m, field, PayloadFragment{m, at});
}

}  // namespace ipc::bindings
