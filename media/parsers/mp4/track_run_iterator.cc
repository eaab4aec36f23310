/*
 * Expands a movie fragment into runs of samples with byte offsets, times, key-frame flags and
 * encryption data, then walks them by a run and a sample position. Defaults come from the movie,
 * which must outlive the iterator because the runs point into it. Offsets count from the start of
 * the moof. Runs are sorted by where their data lies, so a caller can read the stream front to
 * back and ask which bytes are still needed. Per-sample encryption data is read at Init when the
 * fragment holds it; otherwise aux info must be cached before the run's samples are used.
 */
#include "media/parsers/mp4/track_run_iterator.h"

#include <algorithm>
#include <limits>

namespace media::mp4 {

namespace {

constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();
// Group indexes above this name the fragment's own entries, the others the track's; see
// GroupEntry.
constexpr uint32_t kFragmentGroupBase = 0x10000;
// Runs whose samples take their sizes from the defaults cost no bytes per sample in the box, so
// a fragment's sample count is bounded here: about six hours of audio frames.
constexpr uint64_t kMaxSamplesPerTrackFragment = 1 << 20;

// On overflow `out` still receives the wrapped value, so a caller must not use it after false.
bool CheckedAdd(int64_t a, int64_t b, int64_t* out) { return !__builtin_add_overflow(a, b, out); }

// `value` in `timescale` units as microseconds, rounded toward zero; none when out of range.
std::optional<MediaTime> ToMediaTime(int64_t value, uint32_t timescale) {
  if (timescale == 0) return std::nullopt;
  // 128 bits hold the product for any input. 1024 ticks at a timescale of 44100 give 23219
  // microseconds, cut from 23219.95.
  const __int128 us = static_cast<__int128>(value) * 1000000 / timescale;
  if (us > kInt64Max || us <= std::numeric_limits<int64_t>::min()) return std::nullopt;
  return MediaTime::Microseconds(static_cast<int64_t>(us));
}

std::string BytesToString(const uint8_t* data, size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

// A 16-byte IV from an 8- or 16-byte one, zero-padded at the end.
std::array<uint8_t, 16> PadIv(const uint8_t* data, size_t size) {
  std::array<uint8_t, 16> iv{};
  // Longer input is cut at 16 bytes, so the copy cannot run past the array.
  std::copy(data, data + std::min<size_t>(size, 16), iv.begin());
  return iv;
}

const Mp4Track* FindTrack(const Mp4Movie& movie, uint32_t track_id) {
  for (const Mp4Track& track : movie.tracks) {
    if (track.header.track_id == track_id) return &track;
  }
  return nullptr;
}

const Mp4TrackExtends* FindTrackExtends(const Mp4Movie& movie, uint32_t track_id) {
  for (const Mp4TrackExtends& trex : movie.extends.tracks) {
    if (trex.track_id == track_id) return &trex;
  }
  return nullptr;
}

int64_t LowOffset(const TrackRunRecord& run) {
  // A run without aux info gets the largest value here, so the minimum below is its sample offset.
  const int64_t aux = run.aux_info_total_size != 0 ? run.aux_info_start_offset : kInt64Max;
  return std::min(aux, run.sample_start_offset);
}

int64_t HighOffset(const TrackRunRecord& run) {
  const int64_t aux = run.aux_info_total_size != 0 ? run.aux_info_start_offset : kInt64Max;
  return std::max(aux, run.sample_start_offset);
}

}  // namespace

// Orders runs by the first place they need, then by the second. A run with aux info at 500 and
// samples at 600 comes before one with only samples at 500: both have 500 as the low offset, but
// the missing aux info counts as the largest value in HighOffset.
bool TrackRunDataOrder(const TrackRunRecord& a, const TrackRunRecord& b) {
  const int64_t lo_a = LowOffset(a), lo_b = LowOffset(b);
  if (lo_a != lo_b) return lo_a < lo_b;
  return HighOffset(a) < HighOffset(b);
}

TrackRunIterator::TrackRunIterator(const Mp4Movie* movie, MediaEventLog* log)
    : movie_(movie), log_(log) {}

// Replaces the runs but not the next decode times, which carry over to fragments that give none. A
// failure in one track leaves no runs at all.
bool TrackRunIterator::Init(const Mp4MovieFragment& moof, int64_t moof_offset) {
  runs_.clear();
  run_ = sample_ = 0;
  int64_t data_end = 0;  // where the previous track fragment's data ended
  for (size_t i = 0; i < moof.tracks.size(); ++i) {
    if (!BuildTrackFragmentRuns(moof.tracks[i], moof_offset, &data_end)) {
      runs_.clear();
      return false;
    }
  }
  // Runs are built track by track although the tracks' data may be interleaved. Sorting lets the
  // caller take bytes from its queue in stream order.
  std::sort(runs_.begin(), runs_.end(), TrackRunDataOrder);
  return true;
}

// Appends one run per trun box to runs_. The order of the steps matters: the sample entry and
// encryption defaults come first, then sizes, offsets and times, and last the encryption data,
// which needs the sample total and each sample's group.
bool TrackRunIterator::BuildTrackFragmentRuns(const Mp4TrackFragment& traf, int64_t moof_offset,
                                              int64_t* data_end) {
  const uint32_t track_id = traf.header.track_id;
  const Mp4Track* track = FindTrack(*movie_, track_id);
  const Mp4TrackExtends* trex = FindTrackExtends(*movie_, track_id);
  if (!track || !trex) {
    MEDIA_LOG(kError, log_) << "Fragment of track " << track_id
                            << (track ? " without track extends" : " not in the movie");
    return false;
  }
  const Mp4SampleTable& table = track->media.information.sample_table;
  const int32_t kind = track->media.handler.track_kind;
  // Zero in the fragment header means that it gives no index, and the track's default applies.
  const uint32_t description_number = traf.header.sample_description_index != 0
                                          ? traf.header.sample_description_index
                                          : trex->default_sample_description_index;
  if (description_number == 0) {
    MEDIA_LOG(kError, log_) << "Fragment of track " << track_id << " has no sample description";
    return false;
  }

  TrackRunRecord base_run;
  base_run.track_id = track_id;
  base_run.timescale = track->media.header.timescale;
  base_run.is_audio = kind == Mp4HandlerBox::kAudio;
  const Mp4ProtectionSchemeInfo* sinf = nullptr;
  // Subtracting 1 cannot wrap, as zero was refused above. The caller must check that the list is
  // not empty, since an index past the end yields the first entry.
  const auto pick = [description_number](const auto& entries) {
    const size_t index = description_number - 1;
    return index < entries.size() ? &entries[index] : &entries[0];
  };
  if (kind == Mp4HandlerBox::kAudio || kind == Mp4HandlerBox::kVideo) {
    const Mp4SampleDescription& stsd = table.description;
    if (kind == Mp4HandlerBox::kAudio) {
      if (stsd.audio_entries.empty()) return false;
      base_run.audio_description = pick(stsd.audio_entries);
      sinf = &base_run.audio_description->sinf;
    } else {
      if (stsd.video_entries.empty()) return false;
      base_run.video_description = pick(stsd.video_entries);
      sinf = &base_run.video_description->sinf;
    }
    // Times cannot be computed without a timescale. Tracks of other kinds may pass, as the parser
    // skips their runs.
    if (base_run.timescale == 0) {
      MEDIA_LOG(kError, log_) << "Track " << track_id << " has a zero timescale";
      return false;
    }
  }
  if (sinf && sinf->IsEncrypted()) {
    // In a run, 0 means no encryption, 2 means cbcs and 1 the other encrypted schemes.
    base_run.encryption_scheme = sinf->type.type == MakeFourCc("cbcs") ? 2 : 1;
    base_run.track_encryption = &sinf->info.track_encryption;
    base_run.encryption_pattern = {base_run.track_encryption->default_crypt_byte_block,
                                   base_run.track_encryption->default_skip_byte_block};
  }
  base_run.track_group_entries = &table.sample_group_description.entries;
  base_run.fragment_group_entries = traf.sample_group_description.entries;
  // Only a lone edit shifts the track's times; longer lists are not played.
  const std::vector<Mp4EditListEntry>& edits = track->edit.list.edits;
  // The shift is taken off both the decode and the composition time later on. A media_time of zero
  // or below shifts nothing.
  if (edits.size() == 1 && edits[0].media_time > 0) base_run.edit_shift = edits[0].media_time;

  // There are three possible bases, all relative to the moof: an absolute offset less the moof's
  // position (5000 with the moof at 4000 gives 1000), the moof itself (0), or the end of the
  // previous track fragment's data, which is 0 for the first one.
  int64_t base_offset = 0;
  if (traf.header.base_data_offset) {
    if (*traf.header.base_data_offset > static_cast<uint64_t>(kInt64Max)) return false;
    base_offset = static_cast<int64_t>(*traf.header.base_data_offset) - moof_offset;
  } else if (!traf.header.default_base_is_moof) {
    base_offset = *data_end;
  }

  // The sample group of every sample of the fragment.
  std::vector<uint32_t> groups;
  for (const Mp4SampleToGroupEntry& entry : traf.sample_to_group.entries) {
    // Tested before the list grows, so a huge count costs no memory. groups.size() never passes
    // the limit, so the subtraction cannot wrap.
    if (entry.sample_count > kMaxSamplesPerTrackFragment - groups.size()) return false;
    groups.insert(groups.end(), entry.sample_count, entry.group_description_index);
  }

  // The fragment's own decode time wins, then the end of this track's previous fragment, then
  // zero.
  int64_t decode_time = 0;
  if (traf.decode_time) {
    if (traf.decode_time->decode_time > static_cast<uint64_t>(kInt64Max)) return false;
    decode_time = static_cast<int64_t>(traf.decode_time->decode_time);
  } else if (auto it = next_decode_time_.find(track_id); it != next_decode_time_.end()) {
    decode_time = it->second;
  }

  const uint32_t default_duration =
      traf.header.default_sample_duration.value_or(trex->default_sample_duration);
  const uint32_t default_size = traf.header.default_sample_size.value_or(trex->default_sample_size);
  const uint32_t default_flags =
      traf.header.default_sample_flags.value_or(trex->default_sample_flags);

  uint64_t fragment_samples = 0;
  // Summed in 64 bits and tested before any run is sized, because a small box can claim billions
  // of samples.
  for (const Mp4TrackRunBox& trun : traf.runs) fragment_samples += trun.sample_count;
  if (fragment_samples > kMaxSamplesPerTrackFragment) {
    MEDIA_LOG(kError, log_) << "Fragment of track " << track_id << " with " << fragment_samples
                            << " samples";
    return false;
  }

  // runs_ may already hold runs of earlier track fragments; those from first_run on belong to this
  // one. sample_index counts across its runs, as the group list and the encryption boxes do.
  const size_t first_run = runs_.size();
  size_t sample_index = 0;
  int64_t run_end = base_offset;
  for (const Mp4TrackRunBox& trun : traf.runs) {
    TrackRunRecord run = base_run;
    // Without a data offset a run starts where the previous one ended. With base 0, a data offset
    // of 208 and samples of 100 and 50 bytes, the samples lie at 208 and 308, and the next run
    // would start at 358.
    if (trun.has_data_offset) {
      if (!CheckedAdd(base_offset, trun.data_offset, &run.sample_start_offset)) return false;
    } else {
      run.sample_start_offset = run_end;
    }
    int64_t offset = run.sample_start_offset;
    run.samples.resize(trun.sample_count);
    for (uint32_t i = 0; i < trun.sample_count; ++i, ++sample_index) {
      TrackRunSample& s = run.samples[i];
      s.size = trun.sample_sizes.empty() ? default_size : trun.sample_sizes[i];
      s.duration = trun.sample_durations.empty() ? default_duration : trun.sample_durations[i];
      // The list may be shorter than the run: with a single entry, the first sample takes it and
      // the others take the default.
      const uint32_t flags = i < trun.sample_flags.size() ? trun.sample_flags[i] : default_flags;
      // The offsets are signed in version 1 boxes; writers of version 0 use them so too.
      s.composition_offset = trun.sample_composition_time_offsets.empty()
                                 ? 0
                                 : static_cast<int32_t>(trun.sample_composition_time_offsets[i]);
      s.is_keyframe = !(flags & kSampleIsNonSyncSample);
      // Index 0 means no group, and samples past the end of the group list get it too.
      s.sample_group_description_index = sample_index < groups.size() ? groups[sample_index] : 0;
      // Since unknown indexes are refused here, a null from GroupEntry later on means that the
      // sample has no group and the track's defaults apply.
      if (s.sample_group_description_index != 0 &&
          !GroupEntry(run, s.sample_group_description_index)) {
        MEDIA_LOG(kError, log_) << "Sample group index " << s.sample_group_description_index
                                << " names no entry";
        return false;
      }
      s.offset = offset;
      s.decode_time = decode_time;
      if (!CheckedAdd(offset, s.size, &offset) || !CheckedAdd(decode_time, s.duration, &decode_time))
        return false;
    }
    run_end = offset;
    runs_.push_back(std::move(run));
  }
  *data_end = run_end;
  // Saved for this track's next fragment, in case that one has no decode time.
  next_decode_time_[track_id] = decode_time;
  const size_t sample_total = sample_index;
  if (base_run.encryption_scheme == 0) return true;

  // Per-sample encryption data: senc when present, else aux info located by saiz and saio.
  if (traf.sample_encryption) {
    const Mp4SampleEncryption& senc = *traf.sample_encryption;
    if (senc.sample_count != sample_total) {
      MEDIA_LOG(kError, log_) << "Sample encryption box count " << senc.sample_count
                              << " differs from the fragment's " << sample_total << " samples";
      return false;
    }
    // A single reader goes through all the runs, since the box lists the fragment's samples in
    // order with nothing to mark where a run ends.
    Mp4ByteReader reader(senc.sample_encryption_data.data(), senc.sample_encryption_data.size());
    for (size_t r = first_run; r < runs_.size(); ++r) {
      TrackRunRecord& run = runs_[r];
      // A filled list also tells AuxInfoNeedsToBeCached that this run wants no aux info.
      run.sample_encryption_entries.resize(run.samples.size());
      for (size_t i = 0; i < run.samples.size(); ++i) {
        if (!ParseEncryptionEntry(run, run.samples[i], &reader, senc.use_subsample_encryption,
                                  &run.sample_encryption_entries[i])) {
          MEDIA_LOG(kError, log_) << "Malformed sample encryption box";
          return false;
        }
      }
    }
    return true;
  }

  if (traf.aux_sizes.empty()) {
    // Without per-sample data, every sample must have a constant IV.
    for (size_t r = first_run; r < runs_.size(); ++r) {
      for (const TrackRunSample& s : runs_[r].samples) {
        // A nonzero size says that an IV should be stored for this sample, and there is no place
        // left to find it.
        if (IvSizeOf(runs_[r], s) != 0) {
          MEDIA_LOG(kError, log_) << "Encrypted fragment without sample encryption data";
          return false;
        }
      }
    }
    return true;
  }
  const Mp4SampleAuxiliaryInformationSize& saiz = traf.aux_sizes.front();
  if (traf.aux_offsets.empty() || saiz.sample_count != sample_total) {
    MEDIA_LOG(kError, log_) << "Aux info sizes for " << saiz.sample_count << " samples in a "
                            << "fragment of " << sample_total;
    return false;
  }
  const std::vector<uint64_t>& offsets = traf.aux_offsets.front().offsets;
  const size_t run_count = runs_.size() - first_run;
  // Either one offset serves the whole fragment, with the aux info of its runs back to back, or
  // each run has its own.
  if (offsets.size() != 1 && offsets.size() != run_count) {
    MEDIA_LOG(kError, log_) << "Aux info offsets do not match the fragment's runs";
    return false;
  }
  int64_t aux_offset = 0;
  size_t saiz_index = 0;
  for (size_t r = first_run; r < runs_.size(); ++r) {
    TrackRunRecord& run = runs_[r];
    const size_t k = r - first_run;
    // With base 0, a single offset of 300, 16 bytes per sample and runs of 10 and 5 samples, the
    // aux info starts at 300 and 460 and takes 160 and 80 bytes.
    if (k == 0 || offsets.size() > 1) {
      if (offsets[offsets.size() > 1 ? k : 0] > static_cast<uint64_t>(kInt64Max) ||
          !CheckedAdd(base_offset, static_cast<int64_t>(offsets[offsets.size() > 1 ? k : 0]),
                      &aux_offset))
        return false;
    }
    run.aux_info_start_offset = aux_offset;
    run.aux_info_default_size = saiz.default_sample_info_size;
    int64_t total = 0;
    for (size_t i = 0; i < run.samples.size(); ++i, ++saiz_index) {
      // A default of 0 means that sizes are listed per sample, and saiz_index runs on from one run
      // to the next.
      const uint8_t size = saiz.default_sample_info_size != 0
                               ? saiz.default_sample_info_size
                               : saiz.sample_info_sizes[saiz_index];
      // Kept with the run so that CacheAuxInfo can split the bytes into samples again.
      if (saiz.default_sample_info_size == 0) run.aux_info_sizes.push_back(size);
      total += size;
    }
    // The total is stored in 32 bits. Adding it to aux_offset gives the next run's start when one
    // offset serves them all.
    if (total > std::numeric_limits<int32_t>::max() || !CheckedAdd(aux_offset, total, &aux_offset))
      return false;
    run.aux_info_total_size = static_cast<int32_t>(total);
  }
  return true;
}

const Mp4CencSampleEncryptionInfoEntry* TrackRunIterator::GroupEntry(const TrackRunRecord& run,
                                                                     uint32_t index) const {
  if (index == 0) return nullptr;
  // Index 1 is the track's first entry and 0x10001 the fragment's first.
  if (index > kFragmentGroupBase) {
    const size_t i = index - kFragmentGroupBase - 1;
    return i < run.fragment_group_entries.size() ? &run.fragment_group_entries[i] : nullptr;
  }
  const size_t i = index - 1;
  return run.track_group_entries && i < run.track_group_entries->size()
             ? &(*run.track_group_entries)[i]
             : nullptr;
}

std::array<uint8_t, 16> TrackRunIterator::KeyIdOf(const TrackRunRecord& run,
                                                  const TrackRunSample& sample) const {
  if (const auto* entry = GroupEntry(run, sample.sample_group_description_index))
    return entry->key_id;
  return run.track_encryption ? run.track_encryption->default_kid : std::array<uint8_t, 16>{};
}

uint8_t TrackRunIterator::IvSizeOf(const TrackRunRecord& run, const TrackRunSample& sample) const {
  // A group entry replaces the track's default outright. Zero means that no IV is stored with the
  // sample, and ParseEncryptionEntry then looks for a constant one.
  if (const auto* entry = GroupEntry(run, sample.sample_group_description_index)) {
    return entry->iv_size;
  }
  return run.track_encryption ? run.track_encryption->default_iv_size : 0;
}

const std::vector<uint8_t>* TrackRunIterator::ConstantIvOf(const TrackRunRecord& run,
                                                           const TrackRunSample& sample) const {
  const std::vector<uint8_t>* iv = nullptr;
  // A group entry without a constant IV gives null; the track's IV is not tried in its place.
  if (const auto* entry = GroupEntry(run, sample.sample_group_description_index)) {
    iv = &entry->constant_iv;
  } else if (run.track_encryption) {
    iv = &run.track_encryption->default_constant_iv;
  }
  return iv && !iv->empty() ? iv : nullptr;
}

// Reads one sample's record: the IV if one is stored, then, with subsamples, a 16-bit count and
// pairs of 16-bit clear and 32-bit encrypted sizes. The sample encryption box and aux info share
// this layout, so both are read here.
bool TrackRunIterator::ParseEncryptionEntry(const TrackRunRecord& run,
                                            const TrackRunSample& sample, Mp4ByteReader* reader,
                                            bool has_subsamples,
                                            SampleEncryptionEntry* entry) const {
  const uint8_t iv_size = IvSizeOf(run, sample);
  if (iv_size != 0) {
    if (!reader->HasBytes(iv_size)) return false;
    entry->iv = PadIv(reader->data() + reader->pos(), iv_size);
    reader->SkipBytes(iv_size);
  } else if (const std::vector<uint8_t>* constant = ConstantIvOf(run, sample)) {
    entry->iv = PadIv(constant->data(), constant->size());
  }
  entry->subsamples.clear();
  if (!has_subsamples) return true;
  uint16_t count = 0;
  // Each pair takes 6 bytes, so 20 remaining bytes allow at most 3 pairs. Testing first keeps a
  // false count from sizing the list.
  if (!reader->ReadU16(&count) || count > reader->remaining() / 6) return false;
  entry->subsamples.resize(count);
  for (SubsampleEntry& subsample : entry->subsamples) {
    uint16_t clear = 0;
    if (!reader->ReadU16(&clear) || !reader->ReadU32(&subsample.cypher_bytes)) return false;
    subsample.clear_bytes = clear;
  }
  return true;
}

bool TrackRunIterator::AdvanceRun() {
  if (!IsRunValid()) return false;
  // Stepping off the last run is allowed and succeeds; a further call fails.
  ++run_;
  sample_ = 0;
  return true;
}

bool TrackRunIterator::AdvanceSample() {
  if (!IsSampleValid()) return false;
  // sample_ may come to rest one past the last sample. Moving to the next run is left to
  // AdvanceRun.
  ++sample_;
  return true;
}

// Gives the lowest offset still wanted. All remaining runs are looked at, because a later run's
// data may lie below the current sample: with that sample at 900 and a later run starting at 700,
// the result is 700. The largest value means that nothing is pending.
int64_t TrackRunIterator::GetMaxClearOffset() const {
  int64_t offset = kInt64Max;
  for (size_t r = run_; r < runs_.size(); ++r) {
    const TrackRunRecord& run = runs_[r];
    // Only the current run can be partly used. Offsets never fall within a run, so its first
    // pending sample is its lowest.
    const size_t first = r == run_ ? sample_ : 0;
    if (first < run.samples.size()) offset = std::min(offset, run.samples[first].offset);
    // The same test as in AuxInfoNeedsToBeCached. The two must agree, or aux info could be dropped
    // from the queue before it is cached.
    const bool aux_pending = run.aux_info_total_size != 0 && run.encryption_scheme != 0 &&
                             run.sample_encryption_entries.empty();
    if (aux_pending) offset = std::min(offset, run.aux_info_start_offset);
  }
  return offset;
}

bool TrackRunIterator::AuxInfoNeedsToBeCached() const {
  const TrackRunRecord& r = run();
  return r.encryption_scheme != 0 && r.aux_info_total_size > 0 &&
         r.sample_encryption_entries.empty();
}

bool TrackRunIterator::CacheAuxInfo(const uint8_t* data, size_t size) {
  TrackRunRecord& r = runs_[run_];
  // `data` may run on past the aux info; only aux_info_total_size bytes of it are read.
  if (size < static_cast<size_t>(r.aux_info_total_size)) return false;
  // Filled apart and moved in at the end, so a malformed record leaves the run unchanged.
  std::vector<SampleEncryptionEntry> entries(r.samples.size());
  size_t pos = 0;
  for (size_t i = 0; i < r.samples.size(); ++i) {
    const size_t entry_size = r.aux_info_default_size != 0 ? r.aux_info_default_size
                                                           : r.aux_info_sizes[i];
    // pos never passes the total, so the subtraction cannot wrap.
    if (entry_size > static_cast<size_t>(r.aux_info_total_size) - pos) return false;
    Mp4ByteReader reader(data + pos, entry_size);
    // Aux info has no flag for subsamples, so bytes beyond the IV are the sign of them. With an
    // 8-byte IV, a 16-byte record holds one pair (8 + 2 + 6) and an 8-byte record holds none.
    const bool has_subsamples = entry_size > IvSizeOf(r, r.samples[i]);
    // A record must be used up exactly; bytes left over count as malformed too.
    if (!ParseEncryptionEntry(r, r.samples[i], &reader, has_subsamples, &entries[i]) ||
        reader.remaining() != 0) {
      MEDIA_LOG(kError, log_) << "Malformed auxiliary encryption information";
      return false;
    }
    pos += entry_size;
  }
  r.sample_encryption_entries = std::move(entries);
  return true;
}

bool TrackRunIterator::is_encrypted() const {
  const TrackRunRecord& r = run();
  if (r.encryption_scheme == 0) return false;
  // A group can mark single samples as clear within an encrypted track, or as encrypted where the
  // track's default is clear.
  if (const auto* entry = GroupEntry(r, sample().sample_group_description_index))
    return entry->is_encrypted;
  return r.track_encryption && r.track_encryption->is_encrypted;
}

int32_t TrackRunIterator::sample_size() const {
  const uint32_t size = sample().size;
  // -1 stands for a size above 2147483647, and the caller must test for it before using the
  // result.
  return size > static_cast<uint32_t>(std::numeric_limits<int32_t>::max())
             ? -1
             : static_cast<int32_t>(size);
}

std::optional<MediaTime> TrackRunIterator::duration() const {
  return ToMediaTime(sample().duration, run().timescale);
}

std::optional<MediaTime> TrackRunIterator::composition_timestamp() const {
  int64_t time = 0;
  // At a timescale of 90000, a decode time of 9000 with a composition offset of 3000 and a shift
  // of 3000 gives 9000 ticks, or 100000 microseconds. decode_timestamp gives 6000 ticks for the
  // same sample, or 66666 microseconds.
  if (!CheckedAdd(sample().decode_time, sample().composition_offset, &time) ||
      !CheckedAdd(time, -run().edit_shift, &time))
    return std::nullopt;
  return ToMediaTime(time, run().timescale);
}

std::optional<MediaTime> TrackRunIterator::decode_timestamp() const {
  int64_t time = 0;
  // The result can be negative: decode time 0 with a shift of 3000 gives -3000 ticks.
  if (!CheckedAdd(sample().decode_time, -run().edit_shift, &time)) return std::nullopt;
  return ToMediaTime(time, run().timescale);
}

// Meant for samples that is_encrypted reports; the parser treats a null result as a fatal error.
std::unique_ptr<SampleDecryptConfig> TrackRunIterator::BuildSampleDecryptConfig() const {
  const TrackRunRecord& r = run();
  const TrackRunSample& s = sample();
  const std::array<uint8_t, 16> key_id_bytes = KeyIdOf(r, s);
  std::string key_id = BytesToString(key_id_bytes.data(), key_id_bytes.size());

  // Without per-sample entries the sample depends on a constant IV and has no subsamples, which
  // leaves it encrypted as a whole.
  if (r.sample_encryption_entries.empty()) {
    const std::vector<uint8_t>* constant = ConstantIvOf(r, s);
    if (!constant) {
      MEDIA_LOG(kError, log_) << kNoIvMessage;
      return nullptr;
    }
    const std::array<uint8_t, 16> iv_bytes = PadIv(constant->data(), constant->size());
    std::string iv = BytesToString(iv_bytes.data(), iv_bytes.size());
    switch (r.encryption_scheme) {
      case 2:
        return CreateCbcsDecryptRecord(std::move(key_id), std::move(iv), {}, r.encryption_pattern);
      case 1:
        return CreateCencDecryptRecord(std::move(key_id), std::move(iv), {});
      case 0:
        return nullptr;
      default:
        MEDIA_LOG(kError, log_) << kNoIvMessage;
        return nullptr;
    }
  }

  const SampleEncryptionEntry& entry = r.sample_encryption_entries[sample_];
  std::string iv = BytesToString(entry.iv.data(), entry.iv.size());
  if (!entry.subsamples.empty()) {
    // The ranges must match the stored sample exactly: pairs of 5 + 95 and 0 + 100 fit a sample of
    // 200 bytes and no other size. The parser allows for added header bytes only after this test.
    uint64_t total = 0;
    for (const SubsampleEntry& subsample : entry.subsamples)
      total += uint64_t{subsample.clear_bytes} + subsample.cypher_bytes;
    if (total != s.size) {
      MEDIA_LOG(kError, log_) << "Subsamples do not cover sample";
      return nullptr;
    }
  }
  // The scheme decides the cipher; a pattern comes from the sample's group or the track.
  if (r.encryption_scheme == 2) {
    std::optional<EncryptionPattern> pattern;
    const bool uses_pattern = r.track_encryption && (r.track_encryption->default_crypt_byte_block ||
                                                     r.track_encryption->default_skip_byte_block);
    // A group's pattern replaces the track's even when both its blocks are 0, and `pattern` then
    // stays unset.
    if (const auto* group = GroupEntry(r, s.sample_group_description_index)) {
      if (group->crypt_byte_block || group->skip_byte_block)
        pattern = EncryptionPattern{group->crypt_byte_block, group->skip_byte_block};
    } else if (uses_pattern) {
      pattern = r.encryption_pattern;
    }
    return CreateCbcsDecryptRecord(std::move(key_id), std::move(iv), entry.subsamples, pattern);
  }
  // This path takes no pattern, since only cbcs records carry one here.
  return CreateCencDecryptRecord(std::move(key_id), std::move(iv), entry.subsamples);
}

}  // namespace media::mp4
