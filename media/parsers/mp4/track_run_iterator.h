// Walks the track runs of a movie fragment as one sequence of samples in file order, answering
// for each where its bytes are, its timing, and the decryption parameters of encrypted samples.
#ifndef BRONTILE_MEDIA_PARSERS_MP4_TRACK_RUN_ITERATOR_H_
#define BRONTILE_MEDIA_PARSERS_MP4_TRACK_RUN_ITERATOR_H_

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "media/base/encoded_buffer.h"
#include "media/base/media_log.h"
#include "media/base/media_time.h"
#include "media/parsers/mp4/boxes.h"

namespace media::mp4 {

struct TrackRunSample {
  uint32_t size = 0;
  uint32_t duration = 0;  // track timescale
  int64_t decode_time = 0;  // track timescale, before the edit shift
  int32_t composition_offset = 0;
  bool is_keyframe = false;
  uint32_t sample_group_description_index = 0;  // 0 = none
  int64_t offset = 0;  // relative to the movie fragment box
};

struct SampleEncryptionEntry {
  std::array<uint8_t, 16> iv{};
  std::vector<SubsampleEntry> subsamples;
};

struct TrackRunRecord {
  uint32_t track_id = 0;
  uint32_t timescale = 0;
  int64_t edit_shift = 0;  // track timescale, subtracted from both timestamps
  std::vector<TrackRunSample> samples;
  int64_t sample_start_offset = 0;
  bool is_audio = false;
  const Mp4AudioSampleEntry* audio_description = nullptr;
  const Mp4VisualSampleEntry* video_description = nullptr;
  std::vector<SampleEncryptionEntry> sample_encryption_entries;
  int64_t aux_info_start_offset = 0;
  int32_t aux_info_total_size = 0;
  uint8_t aux_info_default_size = 0;
  std::vector<uint8_t> aux_info_sizes;  // per sample when the default is 0
  int32_t encryption_scheme = 0;  // 0 unencrypted, 1 CENC, 2 CBCS
  EncryptionPattern encryption_pattern;
  const Mp4TrackEncryption* track_encryption = nullptr;
  // "seig" entries of the track and of the fragment (indices above 0x10000).
  const std::vector<Mp4CencSampleEncryptionInfoEntry>* track_group_entries = nullptr;
  std::vector<Mp4CencSampleEncryptionInfoEntry> fragment_group_entries;
};

// What a sample that cannot be given an IV logs: a run without per-sample entries and without a
// constant IV, or whose scheme is none of the known ones.
inline constexpr char kNoIvMessage[] = "Sample without IV and no constant IV set";

// The visiting order of runs: by the lower of their aux-info and sample offsets, then the higher.
bool TrackRunDataOrder(const TrackRunRecord& a, const TrackRunRecord& b);

class TrackRunIterator {
 public:
  // `movie` and `log` must outlive the iterator.
  TrackRunIterator(const Mp4Movie* movie, MediaEventLog* log);
  TrackRunIterator(const TrackRunIterator&) = delete;
  TrackRunIterator& operator=(const TrackRunIterator&) = delete;

  // Builds the runs of a fragment whose box starts at the absolute offset `moof_offset`. False
  // (with a message) when the fragment is inconsistent with the movie or itself.
  bool Init(const Mp4MovieFragment& moof, int64_t moof_offset = 0);

  bool IsRunValid() const { return run_ < runs_.size(); }
  bool IsSampleValid() const { return IsRunValid() && sample_ < runs_[run_].samples.size(); }
  bool AdvanceRun();
  bool AdvanceSample();

  // The lowest offset (relative to the fragment) that a sample or aux info still to be read
  // starts at; the largest value when none is left.
  int64_t GetMaxClearOffset() const;

  // Run queries; the run must be valid.
  uint32_t track_id() const { return run().track_id; }
  bool is_audio() const { return run().is_audio; }
  // Runs of tracks that are neither audio nor video have no sample description.
  bool is_video() const { return run().video_description != nullptr; }
  const Mp4AudioSampleEntry& audio_description() const { return *run().audio_description; }
  const Mp4VisualSampleEntry& video_description() const { return *run().video_description; }
  bool AuxInfoNeedsToBeCached() const;
  int64_t aux_info_offset() const { return run().aux_info_start_offset; }
  int32_t aux_info_size() const { return run().aux_info_total_size; }
  // Parses the run's aux info (`aux_info_size` bytes at `aux_info_offset`) into per-sample
  // entries; false when an entry does not fit its size.
  bool CacheAuxInfo(const uint8_t* data, size_t size);

  // Sample queries; the sample must be valid.
  bool is_encrypted() const;
  int64_t sample_offset() const { return sample().offset; }
  int32_t sample_size() const;
  bool is_keyframe() const { return sample().is_keyframe; }
  std::optional<MediaTime> duration() const;
  std::optional<MediaTime> composition_timestamp() const;
  std::optional<MediaTime> decode_timestamp() const;
  // The current sample's decryption record; null (with a message) when its data is missing or
  // inconsistent, or when the run is not encrypted.
  std::unique_ptr<SampleDecryptConfig> BuildSampleDecryptConfig() const;

  const std::vector<TrackRunRecord>& runs() const { return runs_; }
  std::vector<TrackRunRecord>& runs_for_testing() { return runs_; }

 private:
  const TrackRunRecord& run() const { return runs_[run_]; }
  const TrackRunSample& sample() const { return runs_[run_].samples[sample_]; }
  // The sample group entry of an index, or null for 0 and indices past the lists.
  const Mp4CencSampleEncryptionInfoEntry* GroupEntry(const TrackRunRecord& run,
                                                     uint32_t index) const;
  std::array<uint8_t, 16> KeyIdOf(const TrackRunRecord& run, const TrackRunSample& sample) const;
  uint8_t IvSizeOf(const TrackRunRecord& run, const TrackRunSample& sample) const;
  // The constant IV that applies to a sample, when there is one.
  const std::vector<uint8_t>* ConstantIvOf(const TrackRunRecord& run,
                                           const TrackRunSample& sample) const;
  bool ParseEncryptionEntry(const TrackRunRecord& run, const TrackRunSample& sample,
                            Mp4ByteReader* reader, bool has_subsamples,
                            SampleEncryptionEntry* entry) const;
  bool BuildTrackFragmentRuns(const Mp4TrackFragment& traf, int64_t moof_offset,
                              int64_t* data_end);

  const Mp4Movie* movie_;
  MediaEventLog* log_;
  std::vector<TrackRunRecord> runs_;
  size_t run_ = 0;
  size_t sample_ = 0;
  // Where each track's next fragment starts when it carries no decode time.
  std::map<uint32_t, int64_t> next_decode_time_;
};

}  // namespace media::mp4

#endif  // BRONTILE_MEDIA_PARSERS_MP4_TRACK_RUN_ITERATOR_H_
