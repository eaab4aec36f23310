/*
 * Recycles fixed-size strings through a mutex-guarded free list, the last one returned going out
 * first. The lock covers only the list; a new block is allocated outside it, and `made` is an
 * atomic for that reason.
 */
#include "net/http/body_buffer_pool.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace net {
namespace {

struct Pool {
  std::mutex lock;
  std::vector<std::string> free;
  std::atomic<size_t> made{0};
};

Pool& GetPool() {
  // Never destroyed: blocks may come back from any thread while the process ends.
  static Pool* pool = new Pool;
  return *pool;
}

}  // namespace

std::string TakeBodyBuffer() {
  Pool& pool = GetPool();
  {
    std::lock_guard<std::mutex> hold(pool.lock);
    if (!pool.free.empty()) {
      std::string block = std::move(pool.free.back());
      pool.free.pop_back();
      return block;
    }
  }
  pool.made.fetch_add(1, std::memory_order_relaxed);
  std::string block;
  block.reserve(kBodyBufferSize);
  return block;
}

void ReturnBodyBuffer(std::string buffer) {
  // A string whose contents were moved away, or that had to grow, normally has another capacity
  // and stops here, so a taker can count on full room.
  if (buffer.capacity() != kBodyBufferSize) return;
  buffer.clear();
  Pool& pool = GetPool();
  std::lock_guard<std::mutex> hold(pool.lock);
  if (pool.free.size() < kBodyBufferPoolKeep) pool.free.push_back(std::move(buffer));
}

size_t FreeBodyBuffersForTesting() {
  Pool& pool = GetPool();
  std::lock_guard<std::mutex> hold(pool.lock);
  return pool.free.size();
}

size_t BodyBuffersMadeForTesting() { return GetPool().made.load(); }

}  // namespace net
