// Building requests by hand and reading what a proxy wrote, for the view state, settings and link
// tests: plain values at an offset, pointer fields followed and linked, a params struct at the
// payload, the raw far end of a proxy's pipe, and the impossible-case reports of a writer.
#ifndef BRONTILE_IPC_BINDINGS_TESTS_MESSAGE_BUILDING_H_
#define BRONTILE_IPC_BINDINGS_TESTS_MESSAGE_BUILDING_H_

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "ipc/bindings/runtime/endpoint.h"
#include "ipc/bindings/runtime/message.h"
#include "ipc/bindings/tests/test_support.h"
#include "ipc/bindings/validation/initializers.h"
#include "ipc/core/core.h"

namespace ipc::bindings::testing {

// The params struct of a request.
inline constexpr uint64_t P = kMessageHeaderSize;

template <typename T>
T Get(const Message& m, uint64_t at) {
  T v;
  std::memcpy(&v, m.data() + at, sizeof(T));
  return v;
}
template <typename T>
void Put(Message* m, uint64_t at, T value) {
  std::memcpy(m->data() + at, &value, sizeof(T));
}
// The target of the pointer field at `field`, 0 for null.
inline uint64_t Deref(const Message& m, uint64_t field) {
  const uint64_t offset = Get<uint64_t>(m, field);
  return offset == 0 ? 0 : field + offset;
}

// A message whose params struct of `size` bytes starts at the payload.
inline Message Request(uint32_t id, uint32_t size, uint32_t flags = 0) {
  Message m(id, flags);
  const uint32_t at = m.Allocate(size);
  InitStructHeader(m.data() + at, size);
  EXPECT_EQ(at, kMessageHeaderSize);
  return m;
}
// A zeroed struct of `size` bytes linked from the pointer field at `field`.
inline uint32_t Linked(Message* m, uint64_t field, uint32_t size) {
  const uint32_t at = m->Allocate(size);
  InitStructHeader(m->data() + at, size);
  LinkPointer(m, static_cast<uint32_t>(field), PayloadFragment{m, at});
  return at;
}

// A proxy's endpoint over a fresh pipe whose far end the test reads raw.
class PipeEnd {
 public:
  explicit PipeEnd(const InterfaceInfo* info) {
    EnsureTestSetUp();
    EXPECT_EQ(core::CreateMessagePipe(nullptr, &near_, &far_), core::kOk);
    endpoint = Endpoint::Create(near_, info, nullptr);
  }
  ~PipeEnd() {
    endpoint.reset();
    core::Close(far_);
  }
  Message Next() {
    Message m;
    EXPECT_EQ(Message::ReadFrom(far_, &m, nullptr), core::kOk);
    return m;
  }
  std::shared_ptr<Endpoint> endpoint;

 private:
  IpcHandle near_ = 0, far_ = 0;
};

// Impossible-case reports written to stderr while `run` runs.
template <typename Run>
size_t CountReports(Run run) {
  ::testing::internal::CaptureStderr();
  run();
  const std::string log = ::testing::internal::GetCapturedStderr();
  size_t reports = 0;
  for (size_t at = log.find("NOTREACHED"); at != std::string::npos; at = log.find("NOTREACHED", at + 1)) ++reports;
  return reports;
}

}  // namespace ipc::bindings::testing

#endif  // BRONTILE_IPC_BINDINGS_TESTS_MESSAGE_BUILDING_H_
