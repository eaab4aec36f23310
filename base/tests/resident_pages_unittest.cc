/*
 * Checks that releasing file-backed pages lowers the resident count while the bytes still read
 * back the same, and that pages with written bytes are left alone. One test releases the program's
 * own constant data and counts pages before and after through the kernel's page map. The other
 * offers privately written file mappings and heap memory, where 0 bytes must be released.
 */
#include "base/memory/resident_pages.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace base {
namespace {

constexpr size_t kTextSize = 128 * 1024;
struct Text {
  char bytes[kTextSize];
};
// Neighbouring 4 KiB blocks begin with different letters: index 0 gives 'a', index 4096 gives
// (28672 + 1) % 26 = 21, which is 'v'. A page that came back from the wrong place would show.
constexpr char TextByte(size_t i) { return static_cast<char>('a' + (i * 7 + i / 4096) % 26); }
constexpr Text MakeText() {
  Text text{};
  for (size_t i = 0; i < kTextSize; ++i) text.bytes[i] = TextByte(i);
  return text;
}
// Constant data of the program, as an embedded script is.
constexpr Text kText = MakeText();

size_t PageSize() { return static_cast<size_t>(sysconf(_SC_PAGESIZE)); }

// How many pages of [data, data + size) are resident in this process.
size_t ResidentPages(const void* data, size_t size) {
  const size_t page = PageSize();
  // Page numbers, both ends included. With 4096-byte pages, 0x1000 bytes at 0x1800 end at 0x27ff,
  // so first is 1, last is 2 and two entries are read.
  const uintptr_t first = reinterpret_cast<uintptr_t>(data) / page;
  const uintptr_t last = (reinterpret_cast<uintptr_t>(data) + size - 1) / page;
  std::vector<uint64_t> entries(last - first + 1);
  const int fd = open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
  // SIZE_MAX stands for a failed reading; it cannot pass the check that at most two pages stay.
  if (fd < 0) return SIZE_MAX;
  const ssize_t read = pread(fd, entries.data(), entries.size() * 8, static_cast<off_t>(first * 8));
  close(fd);
  if (read != static_cast<ssize_t>(entries.size() * 8)) return SIZE_MAX;
  size_t resident = 0;
  // The page map holds one 64-bit entry for each virtual page, and its top bit tells whether the
  // page is present in memory.
  for (uint64_t entry : entries) resident += (entry >> 63) & 1;
  return resident;
}

// The volatile reads force real loads. The compiler knows the constant text and could otherwise
// answer without touching memory, and then no page would be brought in.
bool TextReadsAsMade(const volatile char* bytes) {
  for (size_t i = 0; i < kTextSize; ++i)
    if (bytes[i] != TextByte(i)) return false;
  return true;
}

TEST(ResidentPagesTest, TheProgramsConstantPagesGoAndReadBackTheSame) {
  const volatile char* bytes = kText.bytes;
  ASSERT_TRUE(TextReadsAsMade(bytes));
  const size_t page = PageSize();
  // Bytes before the first page boundary don't count. With 4096-byte pages and a start 256 bytes
  // into a page, 3840 are skipped and 127232 / 4096 gives 31 pages; an aligned start gives 32.
  const size_t whole_pages = (kTextSize - (page - reinterpret_cast<uintptr_t>(kText.bytes) % page) % page) / page;
  ASSERT_GE(ResidentPages(kText.bytes, kTextSize), whole_pages);

  EXPECT_EQ(ReleaseFileBackedPages(kText.bytes, kTextSize), whole_pages * page);
  // Only the partial pages at either end may stay.
  EXPECT_LE(ResidentPages(kText.bytes, kTextSize), 2u);
  EXPECT_TRUE(TextReadsAsMade(bytes));
  EXPECT_GE(ResidentPages(kText.bytes, kTextSize), whole_pages);

  // Less than a page releases nothing.
  EXPECT_EQ(ReleaseFileBackedPages(kText.bytes + page / 4, page / 2), 0u);
}

class FileMapping {
 public:
  explicit FileMapping(size_t size) : size_(size) {
    char path[] = "/tmp/resident-pages-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return;
    // The name can go at once: the open descriptor, and later the mapping, keep the file's
    // contents alive.
    unlink(path);
    const std::string text(size, 'f');
    if (write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()))
      data_ = static_cast<char*>(mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0));
    // mmap reports failure with MAP_FAILED, which is not null, so it is turned into the null that
    // data() and the destructor test for.
    if (data_ == MAP_FAILED) data_ = nullptr;
    close(fd);
  }
  ~FileMapping() {
    if (data_) munmap(data_, size_);
  }
  char* data() const { return data_; }

 private:
  size_t size_;
  char* data_ = nullptr;
};

// Pages whose bytes would not come back from a file: releasing them would lose what was written.
TEST(ResidentPagesTest, PagesThatHoldWrittenBytesAreRefused) {
  const size_t page = PageSize();
  struct Case {
    const char* what;
    bool made_read_only;  // written, then made read-only (as relocated constant data is)
  };
  for (const Case& c : {Case{"a writable file mapping, written", false}, Case{"a file mapping written, then read-only", true}}) {
    SCOPED_TRACE(c.what);
    FileMapping mapping(4 * page);
    ASSERT_NE(mapping.data(), nullptr);
    volatile char* bytes = mapping.data();
    for (size_t i = 0; i < 4 * page; i += page) (void)bytes[i];
    // The mapping is private, so this write gives the third page its own copy. The file still
    // holds 'f' there, and dropping the page would bring that back.
    bytes[2 * page + 5] = 'w';
    if (c.made_read_only) {
      ASSERT_EQ(mprotect(mapping.data(), 4 * page, PROT_READ), 0);
    }
    // One written page among four makes the call refuse the whole range, the three untouched pages
    // included.
    EXPECT_EQ(ReleaseFileBackedPages(mapping.data(), 4 * page), 0u);
    EXPECT_EQ(bytes[2 * page + 5], 'w');
    EXPECT_EQ(bytes[2 * page + 4], 'f');
  }

  SCOPED_TRACE("heap memory");
  const size_t size = 64 * page;
  std::unique_ptr<char[]> heap(new char[size]);
  std::memset(heap.get(), 'h', size);
  EXPECT_EQ(ReleaseFileBackedPages(heap.get(), size), 0u);
  EXPECT_EQ(heap[size / 2], 'h');
}

}  // namespace
}  // namespace base
