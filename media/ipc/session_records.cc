/*
 * Writes and reads the records of the session host: call results, entry lists, host configurations
 * and a host context. Writers allocate a block, fill it, serialize any text into a block of its
 * own and link the pieces through pointer fields given as offsets. Readers follow the pointer,
 * check the struct behind it and convert its members. What a null pointer means differs by record:
 * a default result, an empty list or list slot, but a refusal for the host configuration and
 * context.
 */
#include "media/ipc/session_records.h"

#include <cstring>
#include <utility>

#include "base/logging.h"
#include "ipc/bindings/runtime/response_records.h"

namespace media {

using ::ipc::bindings::Message;
using ::ipc::bindings::PayloadFragment;
using ::ipc::bindings::PayloadReader;

namespace {

// Takes the field as an offset into the message, not an address, so it can be used after the text
// has been allocated.
void LinkText(Message* m, uint32_t field, const std::string& text) {
  PayloadFragment f{m};
  ::ipc::bindings::SerializeStringAsByteArray(text, &f);
  ::ipc::bindings::LinkPointer(m, field, f);
}

// The struct behind the pointer field at `field`: 0 for null, false outside the message.
bool StructBehind(const PayloadReader& r, uint64_t field, uint32_t size, uint64_t* at) {
  return r.Target(field, at) && (*at == 0 || r.Struct(*at, size));
}

}  // namespace

// The two must be different objects: the destination is cleared first, so a result moved onto
// itself would come out empty. The source ends up with the default values.
void MoveCallResult(CallResult* destination, CallResult* source) {
  *destination = CallResult{};
  SwapCallResult(destination, source);
}

void SwapCallResult(CallResult* a, CallResult* b) {
  std::swap(a->success, b->success);
  std::swap(a->code, b->code);
  std::swap(a->value, b->value);
  a->message.swap(b->message);
  // The origin mark goes along with the rest, so a result read from a message keeps its 1 wherever
  // it is moved.
  std::swap(a->from_wire, b->from_wire);
}

void WriteCallResult(CallResult& result, Message* m, uint32_t field) {
  const uint32_t at = ::ipc::bindings::AllocateBlock(m, 32);
  m->data()[at + 8] = result.success ? 1 : 0;
  // The code passes through the converter in both directions, while the value beside it is copied
  // as it is.
  const uint32_t code = ::ipc::bindings::SessionCodeToWire(result.code);
  std::memcpy(m->data() + at + 12, &code, 4);
  std::memcpy(m->data() + at + 16, &result.value, 4);
  LinkText(m, at + 24, result.message);
  ::ipc::bindings::LinkPointer(m, field, PayloadFragment{m, at});
}

bool ReadCallResult(const PayloadReader& r, uint64_t field, CallResult* out) {
  uint64_t at = 0;
  if (!StructBehind(r, field, 32, &at)) return false;
  CallResult result;
  // A null pointer skips this block, so the result keeps its defaults, from_wire 0 among them, and
  // the read still succeeds.
  if (at != 0) {
    result.from_wire = 1;
    result.success = r.Get<uint8_t>(at + 8) & 1;
    if (!::ipc::bindings::SessionCodeFromWire(r.Get<uint32_t>(at + 12), &result.code)) return false;
    result.value = r.Get<uint32_t>(at + 16);
    if (!r.String(at + 24, &result.message)) return false;
  }
  // Reached only when all members have converted; a refusal above leaves the caller's result
  // unchanged.
  MoveCallResult(out, &result);
  return true;
}

void WriteSessionEntryList(SessionEntryList& entries, Message* m, uint32_t field) {
  const uint32_t array = ::ipc::bindings::AllocateElementArray(m, entries.size(), 8);
  for (size_t i = 0; i < entries.size(); ++i) {
    // The slot is skipped, not closed up, so later entries keep their index. Element i has its
    // pointer at array + 8 + 8 * i, which puts element 2 at array + 24.
    if (!entries[i]) continue;
    const uint32_t at = ::ipc::bindings::AllocateBlock(m, 24);
    LinkText(m, at + 8, entries[i]->key);
    std::memcpy(m->data() + at + 16, &entries[i]->value, 8);
    ::ipc::bindings::LinkPointer(m, static_cast<uint32_t>(array + 8 + i * 8), PayloadFragment{m, at});
  }
  ::ipc::bindings::LinkPointer(m, field, PayloadFragment{m, array});
}

bool ReadSessionEntryList(const PayloadReader& r, uint64_t field, SessionEntryList* out) {
  uint64_t array = 0;
  if (!r.Target(field, &array)) return false;
  if (array == 0) {
    out->clear();
    return true;
  }
  uint32_t count = 0;
  if (!r.Array(array, 8, &count)) return false;
  // A list of the right size is reused and its slots are overwritten one at a time. If an element
  // is refused midway, the slots before it hold new entries and those after it their old ones.
  if (out->size() != count) *out = SessionEntryList(count);
  for (uint32_t i = 0; i < count; ++i) {
    uint64_t at = 0;
    // The index is widened before the multiplication so that the byte offset cannot wrap at 32
    // bits.
    if (!StructBehind(r, array + 8 + uint64_t{i} * 8, 24, &at)) return false;
    if (at == 0) {
      (*out)[i].reset();
      continue;
    }
    auto entry = std::make_unique<SessionEntry>();
    if (!r.String(at + 8, &entry->key)) return false;
    entry->value = r.Get<int64_t>(at + 16);
    (*out)[i] = std::move(entry);
  }
  return true;
}

void WriteHostConfig(HostConfig& config, Message* m, uint32_t field) {
  const uint32_t at = ::ipc::bindings::AllocateBlock(m, 24);
  LinkText(m, at + 8, config.name);
  // First and third set give 1 + 4 = 5.
  m->data()[at + 16] = static_cast<uint8_t>((config.first ? 1 : 0) | (config.second ? 2 : 0) | (config.third ? 4 : 0));
  ::ipc::bindings::LinkPointer(m, field, PayloadFragment{m, at});
}

bool ReadHostConfig(const PayloadReader& r, uint64_t field, HostConfig* out) {
  uint64_t at = 0;
  // A configuration must be present: null is refused here, unlike in ReadCallResult.
  if (!StructBehind(r, field, 24, &at) || at == 0) return false;
  HostConfig config;
  if (!r.String(at + 8, &config.name)) return false;
  const uint8_t bits = r.Get<uint8_t>(at + 16);
  config.first = bits & 1;
  config.second = bits & 2;
  config.third = bits & 4;
  *out = std::move(config);
  return true;
}

void SerializeSessionHostContext(SessionHostContext& context, PayloadFragment* fragment) {
  Message* m = fragment->message;
  const uint32_t at = ::ipc::bindings::AllocateBlock(m, 16);
  fragment->offset = at;
  ::ipc::bindings::SerializeRemoteWithVersion(&context.remote, m, at + 8);
}

bool ReadSessionHostContext(const PayloadReader& r, uint64_t at, std::unique_ptr<SessionHostContext>* out) {
  // The offset has already been resolved by the caller; 0 means there was no context, which is
  // refused.
  if (at == 0 || !r.Struct(at, 16)) return false;
  auto context = std::make_unique<SessionHostContext>();
  if (!::ipc::bindings::ReadRemoteWithVersion(r, at + 8, &context->remote, true)) return false;
  *out = std::move(context);
  return true;
}

}  // namespace media

namespace ipc::bindings {

// Every native code travels as its own value; the receiver refuses one it does not know.
uint32_t SessionCodeToWire(int32_t code) { return static_cast<uint32_t>(code); }

bool SessionCodeFromWire(uint32_t wire, int32_t* code) {
  // Compared unsigned, so a negative code, which SessionCodeToWire turns into a large value, is
  // refused too: -1 arrives as 0xffffffff. 15 passes and 16 does not.
  if (wire > static_cast<uint32_t>(media::kMaxSessionCode)) return false;
  *code = static_cast<int32_t>(wire);
  return true;
}

}  // namespace ipc::bindings
