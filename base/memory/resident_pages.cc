#include "base/memory/resident_pages.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace base {
namespace {

// Whether [begin, end) lies in one mapping of a file, readable and not writable.
bool InReadOnlyFileMapping(uintptr_t begin, uintptr_t end) {
  std::FILE* maps = std::fopen("/proc/self/maps", "re");
  if (!maps) return false;
  bool found = false;
  char* line = nullptr;
  size_t capacity = 0;
  while (!found && getline(&line, &capacity, maps) > 0) {
    uintptr_t from = 0, to = 0;
    char perms[5] = {};
    unsigned long long offset = 0, inode = 0;
    unsigned major = 0, minor = 0;
    if (std::sscanf(line, "%" SCNxPTR "-%" SCNxPTR " %4s %llx %x:%x %llu", &from, &to, perms, &offset, &major,
                    &minor, &inode) != 7)
      continue;
    if (from <= begin && end <= to) {
      if (perms[0] == 'r' && perms[1] != 'w' && inode != 0) found = true;
      break;
    }
  }
  std::free(line);
  std::fclose(maps);
  return found;
}

// Whether no page of [begin, end) is a private copy: each is the file's page or not resident.
// A page the process wrote (relocations of constant data, say) is an anonymous page even where
// the mapping is now read-only, and would come back from the file with other bytes.
bool NoPrivateCopies(uintptr_t begin, uintptr_t end, size_t page) {
  const int fd = open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  constexpr uint64_t kPresent = uint64_t{1} << 63;
  constexpr uint64_t kSwapped = uint64_t{1} << 62;
  constexpr uint64_t kFileOrShared = uint64_t{1} << 61;
  bool clean = true;
  std::vector<uint64_t> entries(512);
  for (uintptr_t at = begin; clean && at < end;) {
    const size_t pages = std::min<size_t>(entries.size(), (end - at) / page);
    const size_t bytes = pages * sizeof(uint64_t);
    if (pread(fd, entries.data(), bytes, static_cast<off_t>(at / page * sizeof(uint64_t))) !=
        static_cast<ssize_t>(bytes)) {
      clean = false;
      break;
    }
    for (size_t i = 0; i < pages; ++i) {
      const uint64_t entry = entries[i];
      if ((entry & kSwapped) || ((entry & kPresent) && !(entry & kFileOrShared))) {
        clean = false;
        break;
      }
    }
    at += pages * page;
  }
  close(fd);
  return clean;
}

}  // namespace

size_t ReleaseFileBackedPages(const void* data, size_t size) {
  const long page_size = sysconf(_SC_PAGESIZE);
  if (page_size <= 0 || !data) return 0;
  const uintptr_t page = static_cast<uintptr_t>(page_size);
  const uintptr_t start = reinterpret_cast<uintptr_t>(data);
  if (size > UINTPTR_MAX - start) return 0;
  const uintptr_t begin = (start + page - 1) / page * page;
  const uintptr_t end = (start + size) / page * page;
  if (begin >= end) return 0;
  if (!InReadOnlyFileMapping(begin, end) || !NoPrivateCopies(begin, end, page)) return 0;
  if (madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED) != 0) return 0;
  return end - begin;
}

}  // namespace base
