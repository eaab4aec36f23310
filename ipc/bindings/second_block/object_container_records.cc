/*
 * Turns the container records into linked blocks of a message payload and back. A writer allocates
 * its fixed-size struct first, then fills fields by offset and links child blocks as they are
 * made; a reader checks the struct before touching its fields and stops at the first failure. The
 * container state is the root: its link and remote object are handled by their own writer and
 * reader, passed to the two owner templates. Those templates also serve the functions that work on
 * a pointer field of some other struct.
 */
#include "ipc/bindings/second_block/object_container_records.h"

#include <cstring>
#include <utility>

#include "base/logging.h"
#include "ipc/bindings/runtime/response_records.h"
#include "ipc/bindings/second_block/wire_values.h"
#include "ipc/bindings/second_block/wire_writing.h"

namespace ipc::bindings {

namespace {

using devices::NewStruct;
using devices::PutAt;

using devices::LinkString;

// Calls the writer even for an empty owner. The writer then returns at once, so the fragment
// reaches LinkPointer without a block, the counterpart of the zero target that ReadOwnedAt turns
// into an empty owner.
template <typename T, typename Write>
void LinkOwned(Message* m, uint64_t field, std::unique_ptr<T>& record, Write write) {
  PayloadFragment f{m};
  write(record, &f);
  LinkPointer(m, static_cast<uint32_t>(field), f);
}

// Resolves a pointer field, then hands the target to the record's reader. A field that Target
// rejects leaves the owner as it was, while a failure inside the reader replaces its content with
// a partly filled record, so callers must go by the result and not by whether the owner is set.
template <typename T, typename Read>
bool ReadOwnedAt(const PayloadReader& r, uint64_t field, std::unique_ptr<T>* owner, Read read) {
  uint64_t at = 0;
  if (!r.Target(field, &at)) return false;
  if (at == 0) {
    owner->reset();
    return true;
  }
  return read(r, at, owner);
}

}  // namespace

void WriteContainerLinkRecord(std::unique_ptr<ContainerLinkRecord>& record, PayloadFragment* fragment) {
  if (!record) return;
  Message* m = fragment->message;
  const uint32_t at = NewStruct(fragment, 32);
  // The string sits in a one-field struct of its own. That block is written even for an empty
  // string, because the reader refuses a null pointer here.
  const uint32_t nested = AllocateBlock(m, 16);
  LinkString(m, nested + 8, record->nested);
  LinkPointer(m, at + 8, PayloadFragment{m, nested});
  PutAt(m, at + 16, record->number);
  SerializeReceiver(&record->receiver, m, at + 20);
  SerializeRemoteWithVersion(&record->remote, m, at + 24);
}

bool ReadContainerLinkRecord(const PayloadReader& r, uint64_t at, std::unique_ptr<ContainerLinkRecord>* owner) {
  auto record = std::make_unique<ContainerLinkRecord>();
  uint64_t nested = 0;
  // The order matters: each struct is checked before its fields are used, and a zero target is
  // refused before it could be taken for a struct position.
  bool ok = r.Struct(at, 32) && r.Target(at + 8, &nested) && nested != 0 && r.Struct(nested, 16) &&
            r.String(nested + 8, &record->nested);
  if (ok) {
    record->number = r.Get<int32_t>(at + 16);
    ok = TakeReceiverFromMessage(r, at + 20, &record->receiver, false) &&
         ReadRemoteWithVersion(r, at + 24, &record->remote, false);
  }
  *owner = std::move(record);
  return ok;
}

void WriteRemoteObjectRecord(std::unique_ptr<RemoteObjectRecord>& record, PayloadFragment* fragment) {
  if (!record) return;
  Message* m = fragment->message;
  const uint32_t at = NewStruct(fragment, 40);
  PutAt(m, at + 8, record->id);
  PutAt(m, at + 16, record->state);
  // The URL struct is linked for any record, though the reader also accepts a null pointer and
  // then keeps the default URL.
  PayloadFragment url{m};
  SerializeUrlStruct(record->url, &url);
  LinkPointer(m, at + 24, url);
  SerializeRemoteWithVersion(&record->remote, m, at + 32);
  SerializeAssociatedEndpoint(&record->associated, m, at + 20);
}

bool ReadRemoteObjectRecord(const PayloadReader& r, uint64_t at, std::unique_ptr<RemoteObjectRecord>* owner) {
  auto record = std::make_unique<RemoteObjectRecord>();
  uint64_t url = 0;
  // The plain fields wait for this whole chain, so a bad URL leaves id at -1 and state at 0 in the
  // installed record.
  bool ok = r.Struct(at, 40) && r.Target(at + 24, &url) && (url == 0 || ReadUrlStruct(r, url, &record->url));
  if (ok) {
    record->id = r.Get<int64_t>(at + 8);
    record->state = r.Get<uint32_t>(at + 16);
    ok = ReadRemoteWithVersion(r, at + 32, &record->remote, false) &&
         ReadAssociatedEndpoint(r, at + 20, &record->associated, false);
  }
  *owner = std::move(record);
  return ok;
}

// Here `at` is the position of the struct itself, not of a pointer field as in ReadOwnedAt.
bool ReadNullableRemoteObjectRecord(const PayloadReader& r, uint64_t at, std::unique_ptr<RemoteObjectRecord>* owner) {
  if (at == 0) {
    owner->reset();
    return true;
  }
  return ReadRemoteObjectRecord(r, at, owner);
}

void WriteContainerStateRecord(std::unique_ptr<ContainerStateRecord>& record, PayloadFragment* fragment) {
  if (!record) return;
  Message* m = fragment->message;
  const uint32_t at = NewStruct(fragment, 80);
  // Four consecutive 32-bit slots, at +8, +12, +16 and +20.
  for (int i = 0; i < 4; ++i) PutAt(m, at + 8 + 4 * i, record->values[i]);
  if (record->label) LinkString(m, at + 24, *record->label);
  LinkOwned(m, at + 32, record->link, WriteContainerLinkRecord);
  SerializeRemoteWithVersion(&record->remote, m, at + 40);
  LinkString(m, at + 48, record->name);
  if (record->token) {
    const uint32_t token = AllocateBlock(m, 24);
    PutAt(m, token + 8, record->token->high);
    PutAt(m, token + 16, record->token->low);
    LinkPointer(m, at + 56, PayloadFragment{m, token});
  }
  LinkOwned(m, at + 64, record->object, WriteRemoteObjectRecord);
  // Keeps the 32-bit byte size below from wrapping: 0x3ffffffd values need 8 + 4 * n = 0xfffffffc
  // bytes, and one more would make the size 0.
  CHECK_LE(record->numbers.size(), size_t{0x3ffffffd}) << "too many values for one array";
  const uint32_t n = static_cast<uint32_t>(record->numbers.size());
  // The block is an 8-byte header of byte size and count, then the values: three values give {20,
  // 3} and 12 bytes of data. An empty vector still gets its header, {8, 0}.
  const uint32_t numbers = m->Allocate(8 + 4 * n);
  PutAt<uint32_t>(m, numbers, 8 + 4 * n);
  PutAt<uint32_t>(m, numbers + 4, n);
  // data() is fetched after Allocate, so the copy does not rely on an address from before the
  // block was added. The test on n keeps a possibly null vector pointer away from memcpy.
  if (n) std::memcpy(m->data() + numbers + 8, record->numbers.data(), 4 * size_t{n});
  LinkPointer(m, at + 72, PayloadFragment{m, numbers});
}

bool ReadContainerStateRecord(const PayloadReader& r, uint64_t at, std::unique_ptr<ContainerStateRecord>* owner) {
  auto record = std::make_unique<ContainerStateRecord>();
  bool ok = r.Struct(at, 80);
  if (ok) {
    for (int i = 0; i < 4; ++i) record->values[i] = r.Get<uint32_t>(at + 8 + 4 * i);
    ok = r.OptionalString(at + 24, &record->label) && ReadOwnedAt(r, at + 32, &record->link, ReadContainerLinkRecord) &&
         ReadRemoteWithVersion(r, at + 40, &record->remote, false) && r.String(at + 48, &record->name);
  }
  if (ok) {
    uint64_t token = 0;
    ok = r.Target(at + 56, &token);
    // emplace() makes the token present before it is read, so a failed read leaves it set in the
    // record that is installed.
    if (ok && token != 0) ok = ReadTokenStruct(r, token, &record->token.emplace());
  }
  ok = ok && ReadOwnedAt(r, at + 64, &record->object, ReadRemoteObjectRecord) &&
       Read32BitArrayToVector(r, at + 72, &record->numbers);
  *owner = std::move(record);
  return ok;
}

bool ReadNullableContainerStateRecord(const PayloadReader& r, uint64_t at, std::unique_ptr<ContainerStateRecord>* owner) {
  if (at == 0) {
    owner->reset();
    return true;
  }
  return ReadContainerStateRecord(r, at, owner);
}

bool ReadOwnedContainerState(const PayloadReader& r, uint64_t field, OwnedContainerState* out) {
  return ReadOwnedAt(r, field, out, ReadContainerStateRecord);
}
void WriteOwnedContainerState(OwnedContainerState& record, Message* m, uint64_t field) {
  LinkOwned(m, field, record, WriteContainerStateRecord);
}
bool ReadOwnedRemoteObject(const PayloadReader& r, uint64_t field, OwnedRemoteObject* out) {
  return ReadOwnedAt(r, field, out, ReadRemoteObjectRecord);
}
void WriteOwnedRemoteObject(OwnedRemoteObject& record, Message* m, uint64_t field) {
  LinkOwned(m, field, record, WriteRemoteObjectRecord);
}

// Both failure paths leave `out` as it was; only a null pointer empties it.
bool ReadOptionalChangeMask(const PayloadReader& r, uint64_t field, OptionalChangeMask* out) {
  uint64_t at = 0;
  if (!r.Target(field, &at)) return false;
  if (at == 0) {
    out->reset();
    return true;
  }
  if (!r.Struct(at, 16)) return false;
  // Bits above the third are ignored: 0x0d gives first and third set, second clear.
  const uint8_t bits = r.Get<uint8_t>(at + 8);
  *out = ChangeMask{(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0};
  return true;
}

// An absent mask and a mask with three false flags stay distinct: the second is written as a block
// whose bits are 0 and reads back as present.
void WriteOptionalChangeMask(OptionalChangeMask& mask, Message* m, uint64_t field) {
  if (!mask) return;
  const uint32_t at = AllocateBlock(m, 16);
  PutAt<uint8_t>(m, at + 8, static_cast<uint8_t>((mask->first ? 1 : 0) | (mask->second ? 2 : 0) | (mask->third ? 4 : 0)));
  LinkPointer(m, static_cast<uint32_t>(field), PayloadFragment{m, at});
}

}  // namespace ipc::bindings
