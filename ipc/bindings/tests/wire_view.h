// Reading and patching a built message by offset, writing one record as a message's payload and
// running a struct's row over it: what the record tests share.
#ifndef BRONTILE_IPC_BINDINGS_TESTS_WIRE_VIEW_H_
#define BRONTILE_IPC_BINDINGS_TESTS_WIRE_VIEW_H_

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "ipc/bindings/runtime/message.h"
#include "ipc/bindings/validation/validation_context.h"

namespace ipc::bindings::testing {

inline uint32_t U32(const Message& m, uint64_t at) {
  uint32_t v;
  std::memcpy(&v, m.data() + at, 4);
  return v;
}
inline uint64_t U64(const Message& m, uint64_t at) {
  uint64_t v;
  std::memcpy(&v, m.data() + at, 8);
  return v;
}
inline int64_t I64(const Message& m, uint64_t at) { return static_cast<int64_t>(U64(m, at)); }
// The target of the pointer field at `field`, 0 for null.
inline uint64_t Follow(const Message& m, uint64_t field) {
  const uint64_t offset = U64(m, field);
  return offset == 0 ? 0 : field + offset;
}
inline void Put64(Message* m, uint64_t at, uint64_t v) { std::memcpy(m->data() + at, &v, 8); }
// Any plain value at `at`, read and patched.
template <typename T>
T WireGet(const Message& m, uint64_t at) {
  T value;
  std::memcpy(&value, m.data() + at, sizeof(T));
  return value;
}
template <typename T>
void WirePut(Message& m, uint64_t at, T value) {
  std::memcpy(m.data() + at, &value, sizeof(T));
}
inline void Put32(Message* m, uint64_t at, uint32_t v) { std::memcpy(m->data() + at, &v, 4); }

// `record` written by `write` as the payload of a new message (its struct at byte 32).
template <typename Record, typename Writer>
Message Written(Record& record, Writer write) {
  Message m(0x1234, 0);
  PayloadFragment f{&m};
  write(record, &f);
  EXPECT_EQ(f.offset, 32);
  return m;
}

// The error code of `validator` over the payload (0 when it accepts it).
inline int32_t Validate(const Message& m, bool (*validator)(const void*, ValidationContext*)) {
  ValidationContext context(m.data(), m.size(), m.handle_count());
  context.claimed_end = context.data_begin() + 32;
  validator(m.data() + 32, &context);
  return context.error();
}

// Writes the payload of `m` to `name` in the directory BRONTILE_WRITE_CORPUS names (the disabled
// corpus writers of the record tests).
inline void WriteCorpusFile(const std::string& name, const Message& m) {
  const char* dir = std::getenv("BRONTILE_WRITE_CORPUS");
  ASSERT_TRUE(dir) << "BRONTILE_WRITE_CORPUS is not set";
  FILE* f = std::fopen((std::string(dir) + "/" + name).c_str(), "wb");
  ASSERT_TRUE(f);
  std::fwrite(m.payload(), 1, m.size() - 32, f);
  std::fclose(f);
}

}  // namespace ipc::bindings::testing

#endif  // BRONTILE_IPC_BINDINGS_TESTS_WIRE_VIEW_H_
