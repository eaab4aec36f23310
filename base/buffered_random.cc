#include "base/buffered_random.h"

#include <sys/mman.h>
#include <sys/random.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace base {
namespace {

constexpr size_t kStoreBytes = 512;

// One page per thread: the bytes not handed out yet, then how many are left. The page is wiped
// in a forked child (a zero count: the child draws its own).
struct RandomStore {
  uint8_t bytes[kStoreBytes];
  size_t left;
};

void ReadSystemRandom(void* out, size_t size) {
  size_t filled = 0;
  while (filled < size) {
    const ssize_t n = ::getrandom(static_cast<char*>(out) + filled, size - filled, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) std::abort();
    filled += static_cast<size_t>(n);
  }
}

// Null where the kernel cannot wipe a page on fork: every token is then read on its own.
RandomStore* ThreadStore() {
  struct Holder {
    RandomStore* store = nullptr;
    bool tried = false;
    ~Holder() {
      if (store) ::munmap(store, sizeof(RandomStore));
    }
  };
  thread_local Holder holder;
  if (!holder.tried) {
    holder.tried = true;
    void* page = ::mmap(nullptr, sizeof(RandomStore), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page != MAP_FAILED) {
      if (::madvise(page, sizeof(RandomStore), MADV_WIPEONFORK) == 0) {
        holder.store = static_cast<RandomStore*>(page);
      } else {
        ::munmap(page, sizeof(RandomStore));
      }
    }
  }
  return holder.store;
}

void FillRandomWords(uint64_t words[2]) {
  constexpr size_t kWanted = 2 * sizeof(uint64_t);
  RandomStore* store = ThreadStore();
  if (!store) return ReadSystemRandom(words, kWanted);
  if (store->left < kWanted) {
    ReadSystemRandom(store->bytes, kStoreBytes);
    store->left = kStoreBytes;
  }
  uint8_t* from = store->bytes + (kStoreBytes - store->left);
  std::memcpy(words, from, kWanted);
  // Bytes handed out are not kept.
  std::memset(from, 0, kWanted);
  store->left -= kWanted;
}

}  // namespace

RandomToken BufferedRandomToken() {
  RandomToken token;
  while (token.is_empty()) {
    uint64_t words[2];
    FillRandomWords(words);
    token.high = words[0];
    token.low = words[1];
  }
  return token;
}

}  // namespace base
