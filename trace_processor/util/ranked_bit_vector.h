// A bit vector that keeps, for each block of 512 bits, the number of set bits before the block, so
// that the rank of a position (set bits before it) costs one block's population count.
#ifndef BRONTILE_TRACE_PROCESSOR_UTIL_RANKED_BIT_VECTOR_H_
#define BRONTILE_TRACE_PROCESSOR_UTIL_RANKED_BIT_VECTOR_H_

#include <bit>
#include <cstdint>
#include <vector>

#include "tracing/base/fatal.h"

namespace trace_processor {

class RankedBitVector {
 public:
  static constexpr uint32_t kBlockBits = 512;
  static constexpr uint32_t kWordsPerBlock = kBlockBits / 64;

  [[gnu::always_inline]] void AppendZeroBit() {
    if (size_ / kBlockBits == counts_.size()) [[unlikely]]
      StartBlock();
    ++size_;
  }
  [[gnu::always_inline]] void AppendOneBit() {
    AppendZeroBit();
    const uint32_t bit = size_ - 1;
    words_[bit / 64] |= uint64_t{1} << (bit % 64);
  }
  void AppendBit(bool set) {
    if (set)
      AppendOneBit();
    else
      AppendZeroBit();
  }

  // Sets an existing bit; the counts of the blocks after it follow.
  void Set(uint32_t bit) {
    TRACING_CHECK(bit < size_) << "bit " << bit << " of " << size_;
    const uint64_t mask = uint64_t{1} << (bit % 64);
    if (words_[bit / 64] & mask)
      return;
    words_[bit / 64] |= mask;
    for (size_t block = bit / kBlockBits + 1; block < counts_.size(); ++block)
      ++counts_[block];
  }

  bool Get(uint32_t bit) const {
    TRACING_CHECK(bit < size_) << "bit " << bit << " of " << size_;
    return (words_[bit / 64] >> (bit % 64)) & 1;
  }
  // Set bits before `bit` (0 <= bit <= size).
  uint32_t Rank(uint32_t bit) const {
    TRACING_CHECK(bit <= size_) << "rank of " << bit << " in " << size_ << " bits";
    if (bit == 0)
      return 0;
    const uint32_t block = (bit - 1) / kBlockBits;
    uint32_t rank = counts_[block];
    const uint32_t first_word = block * kWordsPerBlock;
    const uint32_t last_word = bit / 64;
    for (uint32_t word = first_word; word < last_word; ++word)
      rank += static_cast<uint32_t>(std::popcount(words_[word]));
    if (bit % 64 != 0)
      rank += static_cast<uint32_t>(std::popcount(words_[last_word] & ((uint64_t{1} << (bit % 64)) - 1)));
    return rank;
  }

  uint32_t size() const { return size_; }
  const std::vector<uint32_t>& counts() const { return counts_; }
  const std::vector<uint64_t>& words() const { return words_; }

 private:
  // The next block's count and its words, zero.
  [[gnu::noinline]] void StartBlock() {
    counts_.push_back(size_ == 0 ? 0 : Rank(size_));
    words_.resize(words_.size() + kWordsPerBlock, 0);
  }

  std::vector<uint32_t> counts_;
  std::vector<uint64_t> words_;
  uint32_t size_ = 0;
};

}  // namespace trace_processor

#endif  // BRONTILE_TRACE_PROCESSOR_UTIL_RANKED_BIT_VECTOR_H_
