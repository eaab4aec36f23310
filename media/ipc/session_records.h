// Native records of the session host, its client and factory and of the media component factory
// (ipc/bindings/defs/media/sessions_and_components.toml):
//   call result {32, 0; +8 bit 0 success, +12 u32 code (SessionCodeToWire), +16 u32 value, +24 text*};
//   session entry {24, 0; +8 key text*, +16 i64 value};
//   host configuration {24, 0; +8 name text*, +16 bits 0 to 2 the three flags};
//   host context {16, 0; +8 remote {u32 handle, u32 version}}.
// Readers refuse what does not convert; the caller reports the refusal.
#ifndef BRONTILE_MEDIA_IPC_SESSION_RECORDS_H_
#define BRONTILE_MEDIA_IPC_SESSION_RECORDS_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ipc/bindings/runtime/message.h"
#include "ipc/bindings/runtime/pending_endpoints.h"
#include "ipc/bindings/runtime/values.h"

namespace media {

// Result codes of the session host: 0 to kMaxSessionCode. Every code is written as it is; a wire
// value above the last code does not convert.
inline constexpr int32_t kMaxSessionCode = 15;

struct CallResult {
  bool success = false;
  int32_t code = 0;
  uint32_t value = 0;
  std::string message;
  // Not on the wire: 1 for a result read from a message, 0 for one built locally (or for a null
  // result on the wire).
  uint32_t from_wire = 0;
  bool operator==(const CallResult&) const = default;
};
// Clears the destination, then swaps the source in.
void MoveCallResult(CallResult* destination, CallResult* source);
// Exchanges every member, the message text included (its characters are not copied).
void SwapCallResult(CallResult* a, CallResult* b);
// The result struct behind the pointer field at `field`; always written.
void WriteCallResult(CallResult& result, ::ipc::bindings::Message* m, uint32_t field);
// A null pointer reads as the all-zero result; a code the converter refuses fails the read.
bool ReadCallResult(const ::ipc::bindings::PayloadReader& r, uint64_t field, CallResult* out);

struct SessionEntry {
  std::string key;
  int64_t value = 0;
  bool operator==(const SessionEntry&) const = default;
};
using SessionEntryList = std::vector<std::unique_ptr<SessionEntry>>;
// An array of pointers at `field`; an empty owner travels as a null element.
void WriteSessionEntryList(SessionEntryList& entries, ::ipc::bindings::Message* m, uint32_t field);
// A null array reads as empty. The vector is replaced by count empty owners when its size differs;
// a null element leaves its slot empty; the first refused element refuses the list.
bool ReadSessionEntryList(const ::ipc::bindings::PayloadReader& r, uint64_t field, SessionEntryList* out);

struct HostConfig {
  std::string name;
  bool first = false;
  bool second = false;
  bool third = false;
  bool operator==(const HostConfig&) const = default;
};
void WriteHostConfig(HostConfig& config, ::ipc::bindings::Message* m, uint32_t field);
bool ReadHostConfig(const ::ipc::bindings::PayloadReader& r, uint64_t field, HostConfig* out);

struct SessionHostContext {
  ::ipc::bindings::UnboundRemote remote;
};
void SerializeSessionHostContext(SessionHostContext& context, ::ipc::bindings::PayloadFragment* fragment);
bool ReadSessionHostContext(const ::ipc::bindings::PayloadReader& r, uint64_t at,
                            std::unique_ptr<SessionHostContext>* out);

}  // namespace media

namespace ipc::bindings {
// The converters of the session result code the generated bindings call.
uint32_t SessionCodeToWire(int32_t code);
bool SessionCodeFromWire(uint32_t wire, int32_t* code);
}  // namespace ipc::bindings

#endif  // BRONTILE_MEDIA_IPC_SESSION_RECORDS_H_
