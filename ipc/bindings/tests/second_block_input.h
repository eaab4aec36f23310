// The second block's methods as its corpus test and fuzzer drive them: every method of the
// block's outputs, and one arbitrary input for them. Byte 0 of an input picks the method (modulo
// their count); bit 0 of byte 1 sends it through validation first (else straight to the stub or
// forwarder, so the readers meet payloads no validator has seen), bit 1 makes it the method's
// reply; the rest is the payload. Whatever reads is written again, read back and written once
// more: both writes must give the same bytes.
#ifndef BRONTILE_IPC_BINDINGS_TESTS_SECOND_BLOCK_INPUT_H_
#define BRONTILE_IPC_BINDINGS_TESTS_SECOND_BLOCK_INPUT_H_

#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "base/logging.h"
#include "ipc/bindings/runtime/recorded_dispatch.h"
#include "ipc/bindings/second_block/bindings.h"
#include "ipc/bindings/second_block/messaging/bindings.h"

namespace ipc::bindings::testing {

inline const std::vector<RecordedMethod>& SecondBlockRecordedMethods() {
  static const std::vector<RecordedMethod> all = [] {
    std::vector<RecordedMethod> methods;
    for (auto table : {SecondBlockMethods(), SecondBlockMessagingMethods()}) methods.insert(methods.end(), table.begin(), table.end());
    return methods;
  }();
  return all;
}

// The message a method's request (or reply) payload travels in: flags as a sender sets them.
inline Message SecondBlockMessage(const RecordedMethod& method, bool reply, const uint8_t* payload, size_t size) {
  const uint32_t flags = reply ? kMessageIsResponse
                               : (method.has_reply ? kMessageExpectsResponse | (method.sync ? kMessageIsSync : 0) : 0);
  Message m(method.method_id, flags);
  const uint32_t at = m.Allocate(static_cast<uint32_t>(size));
  if (size) std::memcpy(m.data() + at, payload, size);
  return m;
}

// Hands `m` to the method's recording stub (or forwarder): the result, the calls, what arrived
// written again.
inline bool RunRecorded(const RecordedMethod& method, bool reply, Message* m, int* calls, Message* rewritten) {
  *calls = 0;
  auto run = reply ? method.reply : method.request;
  return run != nullptr && run(m, calls, rewritten);
}

// What arrived, written again as `first`; `first` read and written once more must give the same
// bytes. False when nothing arrived.
inline bool RewritesTheSame(const RecordedMethod& method, bool reply, const Message& first) {
  Message again(first.data(), first.size(), {});
  int calls = 0;
  Message second(method.method_id, first.flags());
  if (!RunRecorded(method, reply, &again, &calls, &second) || calls != 1) return false;
  return first.size() == second.size() &&
         std::memcmp(first.payload(), second.payload(), first.size() - kMessageHeaderSize) == 0;
}

inline void FeedSecondBlockInput(const uint8_t* data, size_t size) {
  if (size < 2) return;
  const std::vector<RecordedMethod>& methods = SecondBlockRecordedMethods();
  const RecordedMethod& method = methods[data[0] % methods.size()];
  const bool validated = data[1] & 1;
  const bool reply = (data[1] & 2) && method.has_reply;
  Message m = SecondBlockMessage(method, reply, data + 2, size - 2);
  if (validated && !(reply ? ValidateResponseForInterface(&m, method.info()) : ValidateMessageForInterface(&m, method.info())))
    return;
  int calls = 0;
  Message rewritten(method.method_id, m.flags());
  if (RunRecorded(method, reply, &m, &calls, &rewritten) && calls == 1) {
    CHECK(RewritesTheSame(method, reply, rewritten)) << method.interface_name << " " << method.ordinal;
  }
}

}  // namespace ipc::bindings::testing

#endif  // BRONTILE_IPC_BINDINGS_TESTS_SECOND_BLOCK_INPUT_H_
