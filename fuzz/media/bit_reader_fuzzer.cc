// Drives the bit reader with reads, peeks and skips chosen by the input, over the input itself,
// and pushes and pops the byte queue alike.
#include <cstddef>
#include <cstdint>

#include "base/logging.h"
#include "media/base/bit_reader.h"
#include "media/base/byte_queue.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t program = size / 2;  // the first half says what to do with the second
  media::MediaBitReader reader(data + program, static_cast<int>(size - program));
  int64_t consumed = 0;
  for (size_t i = 0; i < program; ++i) {
    const uint8_t op = data[i];
    const int bits = op & 63;
    uint64_t value = 0;
    switch (op >> 6) {
      case 0:
        if (reader.ReadBits(bits + 1, &value)) consumed += bits + 1;
        break;
      case 1:
        reader.PeekBits(bits, &value);
        break;
      case 2:
        if (reader.SkipBits(bits * 37)) consumed += bits * 37;
        break;
      default:
        reader.SkipBits(int64_t{bits} << 20);
        break;
    }
    CHECK_GE(reader.bits_available(), 0);
    CHECK_LE(reader.bits_read(), static_cast<int64_t>(size - program) * 8);
    CHECK_GE(reader.bits_read(), consumed);  // what the reads and skips said they took
  }

  media::ByteQueue queue;
  int held = 0;
  for (size_t i = 0; i < program; ++i) {
    if (data[i] & 1) {
      const size_t n = (data[i] >> 1) * 13 % (size + 1);
      CHECK(queue.Push(data, n));
      held += static_cast<int>(n);
    } else {
      const int n = held ? data[i] % (held + 1) : 0;
      queue.Pop(n);
      held -= n;
    }
    const uint8_t* bytes;
    int count;
    queue.Peek(&bytes, &count);
    CHECK_EQ(count, held);
  }
  return 0;
}
