// Reusable memory blocks that a codec library decodes frames into. A block stays taken while its
// entry is marked in use or while the library still holds it; free entries are reused (and grown)
// before new ones are made. The pool reports its memory as a memory-dump provider.
#ifndef BRONTILE_MEDIA_FILTERS_CODEC_FRAME_MEMORY_POOL_H_
#define BRONTILE_MEDIA_FILTERS_CODEC_FRAME_MEMORY_POOL_H_

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tracing/memory/dump_providers.h"

namespace media {

struct PoolBlockFree {
  void operator()(uint8_t* block) const { std::free(block); }
};
using PoolBlock = std::unique_ptr<uint8_t, PoolBlockFree>;

struct PoolBufferEntry {
  PoolBlock data;
  uint64_t size = 0;
  PoolBlock second_data;
  uint64_t second_size = 0;
  bool in_use = false;
  int32_t library_holds = 0;
};

class CodecFrameMemoryPool final : public tracing::memory::MemoryDumpProvider {
 public:
  // The name under which the pool registers with the process's dump providers.
  static constexpr char kDumpProviderName[] = "CodecFrameMemoryPool";

  // With `zero_initialize`, blocks are zeroed when allocated.
  explicit CodecFrameMemoryPool(bool zero_initialize = false);
  CodecFrameMemoryPool(const CodecFrameMemoryPool&) = delete;
  CodecFrameMemoryPool& operator=(const CodecFrameMemoryPool&) = delete;
  ~CodecFrameMemoryPool() override;

  // A block of at least `min_size` bytes, its entry in *entry; null (and *entry untouched) when
  // the block could not be grown, in which case the entry is dropped from the pool.
  uint8_t* AcquirePoolBuffer(uint64_t min_size, PoolBufferEntry** entry);
  // The caller is done with the entry (the library may still hold it).
  void ReleasePoolBuffer(PoolBufferEntry* entry);
  // The codec library takes or drops a hold on the entry's block.
  void HoldPoolBuffer(PoolBufferEntry* entry);
  void DropPoolBufferHold(PoolBufferEntry* entry);

  // "codec_frame_pool/0x<address>" with the total bytes and ".../in_use" with the bytes of
  // entries in use or held, the first recorded as part of "malloc".
  bool OnMemoryDump(tracing::memory::ProcessDumpRecord* dump) override;

  // Every growth fails from now on.
  void set_fail_growth(bool fail) {
    std::lock_guard<std::mutex> hold(lock_);
    fail_growth_ = fail;
  }
  size_t entry_count() const {
    std::lock_guard<std::mutex> hold(lock_);
    return entries_.size();
  }

 private:
  const bool zero_initialize_;
  mutable std::mutex lock_;
  std::vector<std::unique_ptr<PoolBufferEntry>> entries_;
  std::once_flag register_once_;
  std::atomic<bool> registered_{false};
  bool fail_growth_ = false;
};

}  // namespace media

#endif  // BRONTILE_MEDIA_FILTERS_CODEC_FRAME_MEMORY_POOL_H_
