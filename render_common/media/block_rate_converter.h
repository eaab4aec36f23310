// Converts audio that comes in 10-millisecond blocks from one sample rate to another, one channel
// at a time: one resampler and one source and destination block buffer per channel.
#ifndef BRONTILE_RENDER_COMMON_MEDIA_BLOCK_RATE_CONVERTER_H_
#define BRONTILE_RENDER_COMMON_MEDIA_BLOCK_RATE_CONVERTER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace render_common {

// A rational resampler over a windowed-sinc filter (Kaiser window, 10 zero crossings a side at the
// lower of the two rates), fed one source block at a time and giving one destination block each
// time. It keeps the samples the filter still needs between blocks, so the output is the input
// delayed by `delay()` destination samples.
class BlockResampler {
 public:
  // Both block sizes must be positive.
  BlockResampler(size_t source_block, size_t destination_block);

  size_t source_block() const { return source_block_; }
  size_t destination_block() const { return destination_block_; }
  double delay() const;

  // Reads `source_block()` samples and writes `destination_block()` samples.
  void Resample(const float* source, float* destination);

 private:
  size_t source_block_;
  size_t destination_block_;
  int64_t up_ = 1;    // destination block / gcd
  int64_t down_ = 1;  // source block / gcd
  int64_t half_length_ = 0;
  std::vector<float> taps_;     // 2 * half_length_ + 1, summing to `up_`
  std::vector<float> extended_;  // the kept history, then the current block
  size_t history_ = 0;
};

// The per-channel samples a caller reads or writes: one pointer a channel.
template <typename Sample>
class ChannelDataHolder {
 public:
  void Resize(size_t channels) { pointers_.resize(channels, nullptr); }
  size_t size() const { return pointers_.size(); }
  Sample*& operator[](size_t channel) { return pointers_[channel]; }

 private:
  std::vector<Sample*> pointers_;
};

template <typename Sample>
struct ChannelConversionSlot {
  std::unique_ptr<BlockResampler> resampler;
  std::vector<Sample> source;
  std::vector<Sample> destination;
};

template <typename Sample>
class BlockRateConverter {
 public:
  BlockRateConverter() = default;
  BlockRateConverter(const BlockRateConverter&) = delete;
  BlockRateConverter& operator=(const BlockRateConverter&) = delete;
  virtual ~BlockRateConverter();

  int32_t source_rate() const { return source_rate_; }
  int32_t destination_rate() const { return destination_rate_; }
  uint64_t channel_count() const { return channel_count_; }
  const std::vector<ChannelConversionSlot<Sample>>& channels() const { return channels_; }
  ChannelDataHolder<Sample>& channel_data() { return channel_data_; }

  // 0 when configured or when nothing changed; -1, the configuration kept, for a rate below 100 Hz
  // (whose 10-ms block would hold no sample) or no channel.
  int32_t Configure(int32_t source_rate, int32_t destination_rate, uint64_t channel_count);

  // Converts one interleaved source block (source rate / 100 frames) into one interleaved
  // destination block (destination rate / 100 frames). False before a configuration.
  bool ConvertInterleaved(const Sample* source, Sample* destination);

 private:
  int32_t source_rate_ = 0;
  int32_t destination_rate_ = 0;
  uint64_t channel_count_ = 0;
  ChannelDataHolder<Sample> channel_data_;
  std::vector<ChannelConversionSlot<Sample>> channels_;
};

template <typename Sample>
int32_t ConfigureBlockRateConverter(BlockRateConverter<Sample>* converter, int32_t source_rate,
                                    int32_t destination_rate, uint64_t channel_count) {
  return converter->Configure(source_rate, destination_rate, channel_count);
}

inline constexpr int32_t kMinimumConverterRate = 100;

extern template class BlockRateConverter<int16_t>;
extern template class BlockRateConverter<float>;

}  // namespace render_common

#endif  // BRONTILE_RENDER_COMMON_MEDIA_BLOCK_RATE_CONVERTER_H_
