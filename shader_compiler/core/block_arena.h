#ifndef SHADER_COMPILER_CORE_BLOCK_ARENA_H_
#define SHADER_COMPILER_CORE_BLOCK_ARENA_H_

// Memory handed out one piece after the other from large blocks and given back all at once when
// the arena goes: what the trees of a program use, so a program is freed in a few calls. The
// arena runs no destructors; its owners do.

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

namespace shc {

class BlockArena {
 public:
  // Pieces are aligned to `kAlignment` at most: the objects kept here hold pointers and 64-bit
  // values, and packing them at 8 bytes rather than malloc's 16 saves a tenth of a tree.
  static constexpr size_t kAlignment = alignof(void*);

  BlockArena() = default;
  BlockArena(BlockArena&& other) noexcept
      : blocks_(std::move(other.blocks_)), next_(std::exchange(other.next_, nullptr)),
        end_(std::exchange(other.end_, nullptr)) {
    other.blocks_.clear();
  }
  BlockArena& operator=(BlockArena&& other) noexcept {
    if (this != &other) {
      blocks_ = std::move(other.blocks_);
      other.blocks_.clear();
      next_ = std::exchange(other.next_, nullptr);
      end_ = std::exchange(other.end_, nullptr);
    }
    return *this;
  }
  BlockArena(const BlockArena&) = delete;
  BlockArena& operator=(const BlockArena&) = delete;

  // `size` bytes aligned to kAlignment, valid until the arena is cleared or destroyed.
  void* Allocate(size_t size) {
    size = (size + kAlignment - 1) & ~(kAlignment - 1);
    if (static_cast<size_t>(end_ - next_) < size) [[unlikely]] NewBlock(size);
    void* memory = next_;
    next_ += size;
    return memory;
  }
  // Gives every block back.
  void Clear() {
    blocks_.clear();
    next_ = end_ = nullptr;
  }

 private:
  static constexpr size_t kBlockSize = 64 * 1024;
  [[gnu::noinline]] void NewBlock(size_t size) {
    const size_t block = size > kBlockSize ? size : kBlockSize;
    blocks_.push_back(std::make_unique_for_overwrite<std::byte[]>(block));
    next_ = blocks_.back().get();
    end_ = next_ + block;
  }

  std::vector<std::unique_ptr<std::byte[]>> blocks_;
  std::byte* next_ = nullptr;
  std::byte* end_ = nullptr;
};

}  // namespace shc

#endif  // SHADER_COMPILER_CORE_BLOCK_ARENA_H_
