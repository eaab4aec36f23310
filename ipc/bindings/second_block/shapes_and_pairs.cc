#include "ipc/bindings/second_block/shapes_and_pairs.h"

#include <cstring>

#include "base/logging.h"
#include "base/pickle.h"
#include "ipc/bindings/second_block/frame_host_values.h"
#include "ipc/bindings/second_block/record_support.h"

namespace ipc::bindings {
namespace {

using second_block::NewStruct;
using second_block::Store;

// Native shape kind -> wire value; 4 stays 4.
constexpr int32_t kShapeKindWire[kMaxShapeKind + 1] = {0, 1, 2, 3, 4};

uint32_t LinkedStruct(Message* m, uint32_t field, uint32_t size) {
  const uint32_t at = NewStruct(m, size);
  LinkPointer(m, field, PayloadFragment{m, at});
  return at;
}
void LinkFloatPair(Message* m, uint32_t field, const FloatPair& pair) {
  const uint32_t at = LinkedStruct(m, field, 16);
  Store(m, at + 8, pair.first);
  Store(m, at + 12, pair.second);
}

}  // namespace

void SerializeRemoteEndpointPair(std::unique_ptr<RemoteEndpointPairRecord>& record, PayloadFragment* fragment) {
  if (!record) return;
  Message* m = fragment->message;
  const uint32_t at = NewStruct(m, 24);
  SerializeRemoteWithVersion(&record->remote, m, at + 8);
  SerializeAssociatedEndpoint(&record->second, m, at + 16);
  record->remote.reset();
  record->second.reset();
  fragment->offset = at;
}

bool ReadRemoteEndpointPair(const PayloadReader& r, uint64_t at, std::unique_ptr<RemoteEndpointPairRecord>* owner) {
  return second_block::ReadIntoNewRecord(owner, [&](RemoteEndpointPairRecord* record) {
    return r.Struct(at, 24) && ReadRemoteWithVersion(r, at + 8, &record->remote, false) &&
           ReadAssociatedEndpoint(r, at + 16, &record->second, false);
  });
}

void SerializeFlagSet(const std::unique_ptr<SevenFlagRecord>& flags, PayloadFragment* fragment) {
  if (!flags) return;
  SevenFlagRecord copy = *flags;
  SerializeSevenFlagRecord(copy, fragment);
}

void SerializeShapeRecord(const ShapeRecord& record, PayloadFragment* fragment) {
  Message* m = fragment->message;
  const uint32_t at = NewStruct(m, 48);
  int32_t kind = 4;
  if (record.kind >= 0 && record.kind <= kMaxShapeKind) {
    kind = kShapeKindWire[record.kind];
  } else {
    base::ReportNotReached();
  }
  Store(m, at + 8, kind);
  m->data()[at + 12] = record.flag ? 1 : 0;
  for (int i = 0; i < 4; ++i) LinkFloatPair(m, at + 16 + 8 * i, record.points[i]);
  fragment->offset = at;
}

void SerializeShapePair(const ShapePairRecord& record, PayloadFragment* fragment) {
  Message* m = fragment->message;
  const uint32_t at = NewStruct(m, 24);
  PayloadFragment first{m}, second{m};
  SerializeShapeRecord(record.first, &first);
  LinkPointer(m, at + 8, first);
  SerializeShapeRecord(record.second, &second);
  LinkPointer(m, at + 16, second);
  fragment->offset = at;
}

void SerializeRegionStyleRecord(const RegionStyleRecord& record, PayloadFragment* fragment) {
  Message* m = fragment->message;
  const uint32_t at = NewStruct(m, 88);
  const uint32_t bounds = LinkedStruct(m, at + 8, 24);
  for (int i = 0; i < 4; ++i) Store(m, bounds + 8 + 4 * i, record.bounds[i]);
  if (record.offset) LinkFloatPair(m, at + 16, *record.offset);
  m->data()[at + 24] = static_cast<uint8_t>((record.visible ? 1 : 0) | (record.clipped ? 2 : 0));
  Store(m, at + 28, record.opacity);
  PayloadFragment shapes{m};
  SerializeShapePair(record.shapes, &shapes);
  LinkPointer(m, at + 32, shapes);
  if (record.opaque) m->data()[LinkedStruct(m, at + 40, 16) + 8] = *record.opaque ? 1 : 0;
  const uint32_t pair = LinkedStruct(m, at + 48, 16);
  Store(m, pair + 8, record.pair.first);
  Store(m, pair + 12, record.pair.second);
  if (record.link) {
    const uint32_t link = LinkedStruct(m, at + 56, 24);
    Store(m, link + 8, record.link->first);
    Store(m, link + 12, record.link->second);
    WriteFrameToken(record.link->token, m, link + 16);
  }
  for (int i = 0; i < 4; ++i) Store(m, at + 64 + 4 * i, record.radii[i]);
  int32_t kind = record.kind;
  if (kind < 0 || kind > kMaxRegionStyleKind) {
    base::ReportNotReached();
    kind = 0;
  }
  Store(m, at + 80, kind);
  fragment->offset = at;
}

bool ReadOptionalTokenVariant(const PayloadReader& r, uint64_t at, TokenVariant* out) {
  if (!r.Has(at, 16)) return false;
  if (r.Get<uint32_t>(at) == 0) {
    out->reset();
    return true;
  }
  InitTokenVariant(out);
  return ReadTokenVariantUnion(r, at, out);
}

bool ReadBlobHandleArray(const PayloadReader& r, uint64_t array, BlobEntryList* out) {
  uint32_t count = 0;
  if (!r.Array(array, 8, &count)) return false;
  if (out->size() != count) {
    while (!out->empty()) out->pop_back();
    out->resize(count);
  }
  for (uint32_t i = 0; i < count; ++i) {
    uint64_t element = 0;
    if (!r.Target(array + 8 + 8 * uint64_t{i}, &element)) return false;
    if (element == 0) {
      (*out)[i].reset();
      continue;
    }
    SerializedBlobEntryWire wire;
    if (!ReadSerializedBlobEntryWire(r, element, &wire)) return false;
    const uint32_t version = wire.remote.version();
    (*out)[i] = std::make_unique<render_common::BlobEntryRecord>(
        std::move(wire.identifier), std::move(wire.type), wire.size, UnboundRemote(wire.remote.release(), version));
  }
  return true;
}

bool ReadBlobHandleArrayOrClear(const PayloadReader& r, uint64_t field, BlobEntryList* out) {
  uint64_t array = 0;
  if (!r.Target(field, &array)) return false;
  if (array == 0) {
    while (!out->empty()) out->pop_back();
    return true;
  }
  return ReadBlobHandleArray(r, array, out);
}

bool ReadPickledViewEnum(const uint8_t* pickle, size_t size, int32_t* out) {
  uint32_t payload = 0;
  int32_t value = 0;
  if (size < 8) return false;
  std::memcpy(&payload, pickle, 4);
  if (payload < 4 || payload > size - 4) return false;
  std::memcpy(&value, pickle + 4, 4);
  if (value < 0 || value > kMaxPickledViewKind) return false;
  *out = value;
  return true;
}

bool ReadPickledViewEnumValue(int32_t value, int32_t* out) {
  uint8_t pickle[8];
  const uint32_t payload = 4;
  std::memcpy(pickle, &payload, 4);
  std::memcpy(pickle + 4, &value, 4);
  return ReadPickledViewEnum(pickle, sizeof(pickle), out);
}

}  // namespace ipc::bindings
