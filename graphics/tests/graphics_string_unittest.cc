/*
 * Checks a copy-on-write string, in-memory read and write streams, and a writer that starts in a
 * caller's buffer. The string tests watch record pointers, reference counts and a tally of records
 * made, which show whether an edit copied or worked in place. Formatting and code point insertion
 * are compared with a Python script that exchanges files with the test through a temporary
 * directory. The stream tests check that bytes are shared, released once and returned in the order
 * written.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "base/files/scoped_temp_dir.h"
#include "graphics/core/compact_array.h"
#include "graphics/core/graphics_string.h"
#include "graphics/core/memory_stream.h"

namespace graphics {
namespace {

TEST(GraphicsStringTest, SharingAndTheEmptyRecord) {
  GraphicsString empty, other;
  EXPECT_EQ(empty.record(), EmptyGraphicsStringRecord());
  AssignGraphicsString(&other, empty);
  // Two strings hold the empty record and its count is still 0: it is shared without being
  // counted.
  EXPECT_EQ(EmptyGraphicsStringRecord()->count.load(), 0);
  GraphicsString a("shared");
  // Assigning a string to itself must leave the count at 1; an unbalanced release or reference
  // would show here.
  AssignGraphicsString(&a, a);
  EXPECT_EQ(a.record()->count.load(), 1);
  GraphicsString b = a;
  EXPECT_EQ(b.record(), a.record());
  EXPECT_EQ(a.record()->count.load(), 2);
  // A writer copies a shared record first.
  GetWritableChars(&b)[0] = 'S';
  EXPECT_NE(b.record(), a.record());
  EXPECT_STREQ(a.c_str(), "shared");
  EXPECT_STREQ(b.c_str(), "Shared");
  EXPECT_EQ(a.record()->count.load(), 1);
  SwapGraphicsStrings(&a, &b);
  EXPECT_STREQ(a.c_str(), "Shared");
  // Null text counts as empty text, so it equals an empty string and differs from any other.
  EXPECT_TRUE(GraphicsStringEqualsText(empty, nullptr));
  EXPECT_TRUE(GraphicsStringEqualsText(empty, ""));
  EXPECT_FALSE(GraphicsStringEqualsText(a, nullptr));
  EXPECT_TRUE(GraphicsStringEquals(GraphicsString("abc"), GraphicsString("abc", 3)));
  EXPECT_FALSE(GraphicsStringEquals(GraphicsString("abc"), GraphicsString("abd")));
  // A null source with a length makes a string of that size; its first character and its
  // terminator are checked to be zero.
  GraphicsString blank(nullptr, 5);
  EXPECT_EQ(blank.size(), 5u);
  EXPECT_EQ(blank.c_str()[0], 0);
  EXPECT_EQ(blank.c_str()[5], 0);
}

// Edits within the allocation class (length >> 2) reuse a private record; past it they make one.
TEST(GraphicsStringTest, AllocationClassesTable) {
  // The edit is a plain function pointer, so the lambdas cannot capture. Going from 4 to 5
  // characters stays in class 1 (5 >> 2 = 1), while 7 to 8 moves from class 1 to 2 and needs a new
  // record. Shrinking from 10 to 3 keeps the record although the class drops. An offset past the
  // end appends.
  struct Case {
    const char* name;
    const char* start;
    void (*edit)(GraphicsString*);
    const char* result;
    bool reused;
  } cases[] = {
      {"append to 4 (class 1)", "abcd", [](GraphicsString* s) { InsertChars(s, 4, "e", 1); }, "abcde", true},
      {"append to 7 (into class 2)", "abcdefg", [](GraphicsString* s) { InsertChars(s, 7, "h", 1); }, "abcdefgh",
       false},
      {"set 10 to 3", "abcdefghij", [](GraphicsString* s) { SetGraphicsStringChars(s, "xyz", 3); }, "xyz", true},
      {"set 10 to 12", "abcdefghij", [](GraphicsString* s) { SetGraphicsStringText(s, "0123456789ab"); },
       "0123456789ab", false},
      {"insert in the middle", "abcd", [](GraphicsString* s) { InsertText(s, 2, "XY"); }, "abXYcd", true},
      {"offset past the end", "ab", [](GraphicsString* s) { InsertText(s, 99, "c"); }, "abc", true},
      {"append formatted", "n=", [](GraphicsString* s) { AppendFormatted(s, "%d", 42); }, "n=42", false},
  };
  for (const Case& c : cases) {
    GraphicsString s(c.start);
    // Taken after the string is built, so its own record is not counted; no other string may be
    // made before the comparison.
    const uint64_t before = GraphicsStringRecordsMadeForTesting();
    c.edit(&s);
    EXPECT_STREQ(s.c_str(), c.result) << c.name;
    EXPECT_EQ(GraphicsStringRecordsMadeForTesting() == before, c.reused) << c.name;
  }
  // A shared record is never edited in place.
  GraphicsString a("abcd"), b = a;
  // Five characters would fit the class of the old record, but a still holds it, so b has to take
  // a new one.
  InsertChars(&b, 4, "e", 1);
  EXPECT_STREQ(a.c_str(), "abcd");
  EXPECT_STREQ(b.c_str(), "abcde");
}

TEST(GraphicsStringTest, DecimalsAndEndings) {
  // The lowest 32-bit value is listed because its magnitude does not fit in an int32_t.
  struct Case {
    int32_t value;
    const char* text;
  } cases[] = {{0, "0"}, {7, "7"}, {-15, "-15"}, {2147483647, "2147483647"},
               {std::numeric_limits<int32_t>::min(), "-2147483648"}};
  for (const Case& c : cases) {
    char buffer[16];
    // The writer returns the end of the digits, and the text is taken as a range, so no terminator
    // is relied on. The longest case has 11 characters.
    char* end = WriteDecimal(buffer, c.value);
    EXPECT_EQ(std::string(buffer, end), c.text);
  }
  EXPECT_FALSE(TextEndsWithChar("", 'a'));
  EXPECT_FALSE(TextEndsWithChar(nullptr, 'a'));
  EXPECT_TRUE(TextEndsWithChar("path/", '/'));
  EXPECT_FALSE(TextEndsWithChar("path", '/'));
}

TEST(GraphicsStringTest, LongFormatsGoStraightIntoTheRecord) {
  const std::string long_text(2000, 'q');
  const uint64_t before = GraphicsStringRecordsMadeForTesting();
  GraphicsString s = MakeFormattedString("%s", long_text.c_str());
  EXPECT_EQ(s.size(), 2000u);
  EXPECT_EQ(s.view(), long_text);
  // One record for 2000 characters means no intermediate string was built on the way.
  EXPECT_EQ(GraphicsStringRecordsMadeForTesting() - before, 1u);
  // Appends 2001 characters to 2000, so the size is 4001 and the exclamation mark sits at index
  // 4000.
  AppendFormatted(&s, "%s!", long_text.c_str());
  EXPECT_EQ(s.size(), 4001u);
  EXPECT_EQ(s.c_str()[4000], '!');
}

// Formats and UTF-8 insertion against Python's.
TEST(GraphicsStringTest, MatchesPython) {
  // The kind says how to parse the value, because a variadic call needs an argument of the type
  // its format expects: an int for d and x, a double for f, text otherwise.
  struct Format {
    const char* format;
    char kind;
    const char* value;
  } formats[] = {
      {"%d", 'd', "-42"},        {"[%6d]", 'd', "123"},   {"[%-6d|", 'd', "123"},     {"%05d", 'd', "-12"},
      {"%x", 'x', "48879"},      {"%08X", 'x', "48879"},  {"%.3f", 'f', "3.14159"},   {"%10.2f", 'f', "-2.5"},
      {"%e", 'f', "12345.678"},  {"%g", 'f', "0.0001"},   {"%g", 'f', "123456789"},   {"%s!", 's', "text"},
      {"[%8s]", 's', "ab"},      {"%.2s", 's', "abcdef"}, {"100%% %d", 'd', "5"},
  };
  // The list holds values on both sides of each change in UTF-8 length: 0x7F and 0x80, 0x7FF and
  // 0x800, 0xFFFF and 0x10000. 0xD800 is a surrogate and 0x110000 lies beyond the last code point.
  const uint32_t code_points[] = {0x41, 0x7F, 0x80, 0xE9, 0x7FF, 0x800, 0x20AC, 0xD800, 0xFFFF,
                                  0x10000, 0x1F600, 0x10FFFF, 0x110000};
  base::ScopedTempDir dir;
  ASSERT_TRUE(dir.CreateUniqueTempDir());
  const std::string path = dir.GetPath().value();
  {
    // The enclosing block closes both files, which flushes them before the script reads them.
    std::ofstream out(path + "/formats.txt");
    for (const Format& f : formats) out << f.format << '\t' << f.kind << '\t' << f.value << '\n';
    std::ofstream points(path + "/code_points.txt");
    for (uint32_t c : code_points) points << c << '\n';
  }
  const std::string command =
      std::string(GRAPHICS_PYTHON) + " " + GRAPHICS_TEST_SCRIPTS + "/string_reference.py " + path;
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::ifstream expected_formats(path + "/formats.out");
  // The script's answers are matched by position, one line per format in the order written above.
  for (const Format& f : formats) {
    std::string expected;
    ASSERT_TRUE(std::getline(expected_formats, expected));
    GraphicsString s;
    switch (f.kind) {
      case 'd':
      case 'x':
        FormatGraphicsString(&s, f.format, std::atoi(f.value));
        break;
      case 'f':
        FormatGraphicsString(&s, f.format, std::atof(f.value));
        break;
      default:
        FormatGraphicsString(&s, f.format, f.value);
    }
    EXPECT_EQ(s.view(), expected) << f.format;
  }
  std::ifstream expected_points(path + "/code_points.out");
  for (uint32_t c : code_points) {
    std::string expected;
    ASSERT_TRUE(std::getline(expected_points, expected));
    // The brackets show that the insertion left its neighbours alone; whatever lies between them
    // is the encoded code point.
    GraphicsString s("<>");
    InsertCodePoint(&s, 1, c);
    std::string hex;
    for (size_t i = 1; i + 1 < s.size(); ++i) {
      char byte[3];
      // The cast matters where char is signed: a byte such as 0xE2 would otherwise be widened to a
      // negative int and print as more than two digits.
      std::snprintf(byte, sizeof(byte), "%02x", uint8_t(s.c_str()[i]));
      hex += byte;
    }
    EXPECT_EQ(hex, expected) << std::hex << c;
    EXPECT_EQ(s.c_str()[0], '<');
    EXPECT_EQ(s.c_str()[s.size() - 1], '>');
  }
}

TEST(MemoryStreamTest, ReadStreamsShareTheirBytes) {
  const char text[] = "0123456789";
  MemoryReadStream stream(MakeSharedBytesCopy(text, 10));
  char half[5];
  ASSERT_EQ(stream.Read(half, 5), 5u);
  std::unique_ptr<MemoryReadStream> copy = DuplicateMemoryReadStream(stream);
  // A duplicate begins at the start of the bytes, not at the position of the stream it came from.
  EXPECT_EQ(copy->offset(), 0u);
  EXPECT_EQ(&copy->bytes(), &stream.bytes());
  char all[12];
  EXPECT_EQ(copy->Read(all, 12), 10u);
  EXPECT_EQ(stream.offset(), 5u);  // each keeps its own position
  // A null destination skips bytes: the offset goes from 5 to 8, so the next read of 5 gets only
  // the last 2.
  EXPECT_EQ(stream.Read(nullptr, 3), 3u);
  EXPECT_EQ(stream.Read(half, 5), 2u);
  EXPECT_TRUE(stream.IsAtEnd());
  MemoryReadStream none;
  EXPECT_EQ(&none.bytes(), GetEmptySharedBytes().get());
  EXPECT_EQ(none.Read(half, 1), 0u);
}

// The last holder of the bytes runs their release callback: a duplicate keeps them alive.
TEST(MemoryStreamTest, LastStreamReleasesThePayload) {
  static const char text[] = "abc";
  int released = 0;
  auto stream = std::make_unique<MemoryReadStream>(MakeSharedBytesWithReleaseCallback(
      text, 3, [](const void*, void* context) { ++*static_cast<int*>(context); }, &released));
  std::unique_ptr<MemoryReadStream> copy = DuplicateMemoryReadStream(*stream);
  // The duplicate still holds the bytes, so the callback must not have run yet.
  stream.reset();
  EXPECT_EQ(released, 0);
  copy.reset();
  EXPECT_EQ(released, 1);
}

TEST(MemoryStreamTest, BlockStreamsDetachWhatWasWritten) {
  BlockWriteStream empty;
  RefPtr<SharedBytes> nothing = DetachBlockWriteStreamBytes(&empty);
  EXPECT_EQ(nothing.get(), GetEmptySharedBytes().get());
  EXPECT_EQ(empty.head(), nullptr);
  // Writes across several blocks come back in order.
  BlockWriteStream stream;
  std::vector<uint8_t> written;
  // 3000 chunks of 7 make 21000 bytes. The values count upwards across chunk borders, so a chunk
  // that is lost or out of place shows in the comparison.
  for (int i = 0; i < 3000; ++i) {
    uint8_t chunk[7];
    for (int j = 0; j < 7; ++j) chunk[j] = uint8_t(i * 7 + j);
    stream.Write(chunk, sizeof(chunk));
    written.insert(written.end(), chunk, chunk + 7);
  }
  stream.Write(written.data(), 10000);  // one write larger than a block
  written.insert(written.end(), written.begin(), written.begin() + 10000);
  EXPECT_EQ(BlockWriteStreamBytesWritten(stream), written.size());
  RefPtr<SharedBytes> bytes = DetachBlockWriteStreamBytes(&stream);
  ASSERT_EQ(bytes->size, written.size());
  EXPECT_EQ(std::memcmp(bytes->data, written.data(), written.size()), 0);
  // Detaching hands over the content and leaves the stream empty.
  EXPECT_EQ(BlockWriteStreamBytesWritten(stream), 0u);
}

TEST(MemoryStreamTest, GrowableWriter) {
  // The rows fit 4096 + max(size, capacity * 1.5). From 1000 to 1200 the 1500 wins and gives 5596;
  // to 3000 the size wins and gives 7096; from 0 to 10 it is 4106.
  struct Case {
    uint64_t capacity, size, grown;
  } cases[] = {{1000, 1200, 5596}, {1000, 3000, 7096}, {0, 10, 4106}};
  for (const Case& c : cases) {
    // The extra byte gives the row with capacity 0 a real buffer address.
    std::vector<uint8_t> external(c.capacity + 1);
    GrowableWriter writer(external.data(), c.capacity);
    GrowWriterToAtLeast(&writer, c.size);
    EXPECT_EQ(writer.capacity(), c.grown) << c.capacity << " to " << c.size;
  }
  // Bytes written into the caller's buffer survive the first growth.
  uint8_t buffer[8];
  GrowableWriter writer(buffer, sizeof(buffer));
  std::vector<uint8_t> written;
  for (int i = 0; i < 5000; ++i) {
    const uint8_t b[3] = {uint8_t(i), uint8_t(i >> 8), 0x5A};
    writer.Write(b, 3);
    written.insert(written.end(), b, b + 3);
    // Two writes make 6 bytes, which still fit the buffer of 8; the third reaches 9 and forces the
    // move to memory of the writer's own.
    if (i == 1) {
      EXPECT_TRUE(writer.using_external());
    }
  }
  EXPECT_FALSE(writer.using_external());
  RefPtr<SharedBytes> snapshot = SnapshotWriterBytes(writer);
  ASSERT_EQ(snapshot->size, written.size());
  EXPECT_EQ(std::memcmp(snapshot->data, written.data(), written.size()), 0);
  // The array reserve of 8-byte elements.
  CompactArray<uint64_t> array;
  ReserveCompactArray8(&array, 10, 1);
  // The capacity may be rounded up, so only the lower bound is checked.
  EXPECT_GE(array.capacity(), 10);
  EXPECT_TRUE(array.owns_memory());
}

}  // namespace
}  // namespace graphics
