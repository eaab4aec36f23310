// The blocks response bodies travel in. The HTTP client fills one block at a time from the
// connection and hands it on without copying it; whoever ends up owning the block (the script's
// ArrayBuffer, in the end) gives it back when done with it, and the next body reuses it. A few free
// blocks are kept; the rest are freed. Any thread.
#ifndef BRONTILE_NET_HTTP_BODY_BUFFER_POOL_H_
#define BRONTILE_NET_HTTP_BODY_BUFFER_POOL_H_

#include <cstddef>
#include <string>

namespace net {

inline constexpr size_t kBodyBufferSize = 256 * 1024;
// Free blocks kept for reuse.
inline constexpr size_t kBodyBufferPoolKeep = 8;

// An empty string with room for kBodyBufferSize bytes.
std::string TakeBodyBuffer();
// Gives a block back (a string of another capacity is just freed).
void ReturnBodyBuffer(std::string buffer);

// For tests: the free blocks now, and the blocks made (not taken from the free list) so far.
size_t FreeBodyBuffersForTesting();
size_t BodyBuffersMadeForTesting();

}  // namespace net

#endif  // BRONTILE_NET_HTTP_BODY_BUFFER_POOL_H_
