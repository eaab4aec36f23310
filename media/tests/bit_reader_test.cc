#include "media/base/bit_reader.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "media/base/byte_queue.h"

namespace media {
namespace {

TEST(MediaBitReaderTest, ReadsAcrossRegisterBoundaries) {
  const uint8_t data[10] = {0xA5, 0x5A, 0xFF, 0x00, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC};
  MediaBitReader reader(data, sizeof(data));
  uint64_t value = 0;
  ASSERT_TRUE(reader.ReadBits(1, &value));
  EXPECT_EQ(value, 1u);
  ASSERT_TRUE(reader.ReadBits(7, &value));
  EXPECT_EQ(value, 0x25u);
  ASSERT_TRUE(reader.ReadBits(64, &value));
  EXPECT_EQ(value, 0x5AFF00123456789Aull);
  ASSERT_TRUE(reader.ReadBits(3, &value));
  EXPECT_EQ(value, 0x5u);  // 0xBC = 101 11100
  EXPECT_EQ(reader.bits_read(), 75);
  EXPECT_EQ(reader.bits_available(), 5);

  // Skipping past the end fails and counts the bits that were there.
  EXPECT_FALSE(reader.SkipBits(6));
  EXPECT_EQ(reader.bits_read(), 80);
  EXPECT_EQ(reader.bits_available(), 0);
  EXPECT_FALSE(reader.ReadBits(1, &value));
}

TEST(MediaBitReaderTest, ReadAtAndPastTheEnd) {
  const uint8_t data[2] = {0xF0, 0x0F};
  MediaBitReader exact(data, 2);
  uint16_t all = 0;
  ASSERT_TRUE(exact.ReadBits(16, &all));
  EXPECT_EQ(all, 0xF00F);
  uint64_t none = 7;
  EXPECT_TRUE(exact.ReadBits(0, &none));
  EXPECT_EQ(none, 0u);
  EXPECT_TRUE(exact.SkipBits(0));
  bool flag = true;
  EXPECT_FALSE(exact.ReadFlag(&flag));

  MediaBitReader past(data, 2);
  uint64_t value = 0;
  EXPECT_FALSE(past.ReadBits(17, &value));
  EXPECT_EQ(past.bits_read(), 16);  // a failed read leaves the reader at the end

  MediaBitReader peek(data, 2);
  ASSERT_TRUE(peek.PeekBits(4, &value));
  EXPECT_EQ(value, 0xFu);
  EXPECT_EQ(peek.bits_read(), 0);
  EXPECT_FALSE(peek.PeekBits(17, &value));

  MediaBitReader empty(nullptr, 0);
  EXPECT_FALSE(empty.ReadBits(1, &value));
  EXPECT_FALSE(empty.SkipBits(1));
  EXPECT_TRUE(empty.SkipBits(0));
}

TEST(MediaBitReaderTest, LongSkips) {
  std::vector<uint8_t> data(200);
  std::iota(data.begin(), data.end(), 0);
  struct Case {
    int64_t skip;
    bool ok;
    int64_t bits_read;
    uint64_t next_byte;  // read after the skip when it succeeded and a byte is left
  } cases[] = {
      {1000, true, 1000, 125},
      {1003, true, 1003, (125 << 3 | 126 >> 5) & 0xFF},
      {1600, true, 1600, 256},  // exactly the end; no byte left
      {1601, false, 1600, 256},
      {100000, false, 1600, 256},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.skip);
    MediaBitReader reader(data.data(), static_cast<int>(data.size()));
    EXPECT_EQ(reader.SkipBits(c.skip), c.ok);
    EXPECT_EQ(reader.bits_read(), c.bits_read);
    if (c.next_byte < 256) {
      uint64_t value = 0;
      ASSERT_TRUE(reader.ReadBits(8, &value));
      EXPECT_EQ(value, c.next_byte);
    }
  }
  // 1000 bits are more than a 100-byte range holds.
  MediaBitReader short_reader(data.data(), 100);
  EXPECT_FALSE(short_reader.SkipBits(1000));
  EXPECT_EQ(short_reader.bits_read(), 800);
}

TEST(MediaBitReaderTest, SkipAfterPartialRead) {
  std::vector<uint8_t> data(40);
  std::iota(data.begin(), data.end(), 0);
  MediaBitReader reader(data.data(), 40);
  uint64_t value = 0;
  ASSERT_TRUE(reader.ReadBits(4, &value));  // the registers now hold bits to skip over
  ASSERT_TRUE(reader.SkipBits(4 + 8 * 20));
  ASSERT_TRUE(reader.ReadBits(8, &value));
  EXPECT_EQ(value, 21u);
  ASSERT_TRUE(reader.SkipBits(3));
  ASSERT_TRUE(reader.ReadBits(5, &value));
  EXPECT_EQ(value, 22u & 0x1F);
}

TEST(ByteQueueTest, GrowsByAQuarter) {
  ByteQueue queue;
  std::vector<uint8_t> bytes(1024, 7);
  ASSERT_TRUE(queue.Push(bytes.data(), bytes.size()));
  EXPECT_EQ(queue.capacity(), 1024u);
  const uint8_t one = 9;
  ASSERT_TRUE(queue.Push(&one, 1));
  EXPECT_EQ(queue.capacity(), 1280u);
  const uint8_t* data = nullptr;
  int size = 0;
  queue.Peek(&data, &size);
  EXPECT_EQ(size, 1025);
  EXPECT_EQ(data[0], 7);
  EXPECT_EQ(data[1024], 9);

  std::vector<uint8_t> big(5000, 1);
  ASSERT_TRUE(queue.Push(big.data(), big.size()));
  EXPECT_EQ(queue.capacity(), 6025u);  // the needed size beats a quarter more
}

TEST(ByteQueueTest, PopsAndCompacts) {
  ByteQueue queue;
  std::vector<uint8_t> bytes(1024);
  std::iota(bytes.begin(), bytes.end(), 0);
  ASSERT_TRUE(queue.Push(bytes.data(), 1024));
  const uint8_t* start = nullptr;
  int size = 0;
  queue.Peek(&start, &size);
  queue.Pop(1024);  // the held bytes ended exactly at the buffer's end
  const uint8_t* data = nullptr;
  queue.Peek(&data, &size);
  EXPECT_EQ(size, 0);
  // The offset went back to the buffer's start rather than staying one past its end.
  EXPECT_EQ(data, start);

  ASSERT_TRUE(queue.Push(bytes.data(), 1000));
  queue.Pop(900);
  // 100 bytes held at offset 900; another 500 fit only after moving them to the start.
  ASSERT_TRUE(queue.Push(bytes.data(), 500));
  EXPECT_EQ(queue.capacity(), 1024u);
  queue.Peek(&data, &size);
  EXPECT_EQ(size, 600);
  EXPECT_EQ(data[0], static_cast<uint8_t>(900));
  EXPECT_EQ(data[100], 0);
}

TEST(ByteQueueDeathTest, PopMoreThanHeld) {
  ByteQueue queue;
  const uint8_t byte = 0;
  queue.Push(&byte, 1);
  EXPECT_DEATH(queue.Pop(2), "");
}

}  // namespace
}  // namespace media
