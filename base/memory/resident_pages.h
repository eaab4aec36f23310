// Handing back to the kernel the resident pages of constant data a process has finished reading
// for now (the program's own embedded texts, say): they stay mapped and read back from their file
// the next time they are touched. An unwritten page of a private mapping reads the file as it is
// then, as it would have without the release; the running program's own file cannot be written.
#ifndef BRONTILE_BASE_MEMORY_RESIDENT_PAGES_H_
#define BRONTILE_BASE_MEMORY_RESIDENT_PAGES_H_

#include <cstddef>

namespace base {

// Releases the pages wholly inside [data, data + size) when they lie in one mapping of a file that
// is not writable and none of them holds a private copy (a relocated or otherwise written page,
// which reading back from the file would lose); the bytes read the same afterwards. Answers the
// bytes released, 0 when the range was refused or holds no whole page.
size_t ReleaseFileBackedPages(const void* data, size_t size);

}  // namespace base

#endif  // BRONTILE_BASE_MEMORY_RESIDENT_PAGES_H_
