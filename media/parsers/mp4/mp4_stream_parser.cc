/*
 * Turns appended bytes of a fragmented MP4 stream into track configurations and timed sample
 * buffers, handed out through callbacks. Parse alternates between two modes: reading top-level
 * boxes, and stepping through the samples of the fragment just read until its runs are used up.
 * The movie box must come before the first fragment, which takes its codec, timescale and defaults
 * from it. Both modes share the byte queue and two absolute offsets into it: the start of the
 * current moof and the end of the boxes already walked over. Running out of bytes keeps the
 * position for the next call, while an error is final.
 */
#include "media/parsers/mp4/mp4_stream_parser.h"

#include <algorithm>
#include <limits>

#include "base/logging.h"
#include "media/base/audio_stream_config.h"
#include "media/base/media_time.h"
#include "media/base/track_list.h"

namespace media::mp4 {

namespace {

// Limits for LimitedMessage, counted over the parser's life: neither Flush nor a new movie box
// sets the counters back.
constexpr int kMaxZeroSizeMessages = 20;
constexpr int kMaxNonConformantMessages = 20;
constexpr int kMaxKeyFrameMismatchMessages = 10;
constexpr char kSuppressedNotice[] =
    " (further messages of this kind are suppressed for this parser)";

// The end of the fragment's sample and aux-info bytes, relative to the fragment.
int64_t FragmentDataEnd(const TrackRunIterator& runs) {
  int64_t end = 0;
  for (const TrackRunRecord& run : runs.runs()) {
    // Samples of a run lie back to back, so the last one marks the run's end: at offset 308 with
    // 50 bytes, the end is 358.
    if (!run.samples.empty())
      end = std::max(end, SaturatedAdd(run.samples.back().offset, run.samples.back().size));
    if (run.aux_info_total_size > 0)
      end = std::max(end, SaturatedAdd(run.aux_info_start_offset, run.aux_info_total_size));
  }
  return end;
}

std::optional<MediaTime> TicksToTime(uint64_t ticks, uint32_t timescale) {
  if (timescale == 0) return std::nullopt;
  // The product is taken in 128 bits, as ticks times 1000000 can pass 64 bits long before the
  // quotient does. 180000 ticks at a timescale of 90000 give 2000000 microseconds.
  const __int128 us = static_cast<__int128>(ticks) * 1000000 / timescale;
  if (us >= std::numeric_limits<int64_t>::max()) return std::nullopt;
  return MediaTime::Microseconds(static_cast<int64_t>(us));
}

SampleFormat SampleFormatForSize(uint16_t bits) {
  switch (bits) {
    case 8: return SampleFormat::kU8;
    case 16: return SampleFormat::kS16;
    case 24: return SampleFormat::kS24;
    case 32: return SampleFormat::kS32;
    default: return SampleFormat::kUnknown;
  }
}

// The first box of the type wins. The pointer refers into `entry` and must not outlive it.
const std::vector<uint8_t>* ExtraBox(const Mp4AudioSampleEntry& entry, FourCc type) {
  for (const auto& [box_type, bytes] : entry.extra_boxes) {
    if (box_type == type) return &bytes;
  }
  return nullptr;
}

// The scheme of an entry's protection information; false for a scheme that is not played.
bool SchemeOf(const Mp4ProtectionSchemeInfo& sinf, EncryptionScheme* scheme) {
  *scheme = EncryptionScheme::kUnencrypted;
  if (!sinf.IsEncrypted()) return true;
  if (!HasSupportedScheme(sinf)) return false;
  *scheme = sinf.type.type == MakeFourCc("cbcs") ? EncryptionScheme::kCbcs : EncryptionScheme::kCenc;
  return true;
}

}  // namespace

void Mp4StreamParser::SendInitData(const std::vector<Mp4ProtectionSystemHeader>& pssh) {
  // Init does not insist on this callback, so a caller that left it unset gets no init data.
  if (pssh.empty() || !callbacks_.encrypted_init_data) return;
  // The protection system boxes, whole and in order: the "cenc" init data form.
  std::vector<uint8_t> init_data;
  for (const auto& box : pssh) init_data.insert(init_data.end(), box.raw_box.begin(), box.raw_box.end());
  callbacks_.encrypted_init_data.Run(EncryptedInitDataKind::kCenc, init_data);
}

Mp4StreamParser::Mp4StreamParser(std::set<int> audio_object_types, bool has_sbr, bool has_flac)
    : audio_object_types_(std::move(audio_object_types)), has_sbr_(has_sbr), has_flac_(has_flac) {}

Mp4StreamParser::~Mp4StreamParser() = default;

void Mp4StreamParser::Init(StreamParserCallbacks callbacks, MediaEventLog* log) {
  CHECK(callbacks.init && callbacks.config && callbacks.new_buffers && callbacks.new_segment &&
        callbacks.end_of_segment);
  callbacks_ = std::move(callbacks);
  log_ = log;
  state_ = kParsingBoxes;
}

// Drops the queued bytes and the fragment in progress but keeps the movie, so the stream can go on
// with a moof and no new moov. The queue's offsets restart at zero, which is why both saved
// offsets are cleared with it. Dropping the iterator also drops the decode times it carries
// between fragments, so a later fragment without its own decode time starts from zero.
void Mp4StreamParser::Flush() {
  queue_.Reset();
  runs_.reset();
  moof_head_ = mdat_tail_ = 0;
  // An error outlives a flush, and a parser that was not initialised stays so.
  if (state_ != kError && state_ != kWaitingForInit) state_ = kParsingBoxes;
}

bool Mp4StreamParser::AppendToParseBuffer(const uint8_t* data, size_t size) {
  if (state_ == kError) return false;
  return queue_.Push(data, size);
}

// Loops until the bytes run out (kSuccess) or a step fails. Each break out of the outer loop leads
// to the error state at the end, after which further calls fail at once.
ParseStatus Mp4StreamParser::Parse(int max_pending_bytes) {
  if (state_ == kError || state_ == kWaitingForInit) return ParseStatus::kFailed;
  for (;;) {
    if (state_ == kParsingBoxes) {
      const Mp4ParseResult result = ParseBox();
      if (result == Mp4ParseResult::kError) break;
      if (result == Mp4ParseResult::kNeedMoreData) return ParseStatus::kSuccess;
      continue;
    }
    // Emitting the samples of a fragment.
    BufferQueueMap buffers;
    Mp4ParseResult result = Mp4ParseResult::kOk;
    // Gathers buffers for as many samples as the queue holds, so that new_buffers gets them in one
    // batch rather than one call per sample.
    while (state_ == kEmittingSamples && result == Mp4ParseResult::kOk) {
      result = EnqueueSample(&buffers);
      // Once the fragment has ended there is nothing left to release here, as EnqueueSample has
      // trimmed the queue itself.
      if (result != Mp4ParseResult::kOk || state_ != kEmittingSamples) break;
      // Below this offset no byte of the fragment is still needed.
      int64_t needed = runs_->GetMaxClearOffset();
      // No sample or aux info is pending any more, so the end of the fragment's data sets the
      // bound instead.
      if (needed == std::numeric_limits<int64_t>::max()) needed = FragmentDataEnd(*runs_);
      // Iterator offsets count from the moof, queue offsets from the start of the stream. With a
      // 200-byte moof at 1000 and the next sample at 208, the bound is 1208. That is past
      // mdat_tail_ (1200), so the mdat header at 1200 gets read and mdat_tail_ moves to the end of
      // that box.
      const int64_t bound = SaturatedAdd(moof_head_, needed);
      if (bound > mdat_tail_ && !DiscardMediaDataBoxesUntil(bound)) result = Mp4ParseResult::kError;
    }
    if (result == Mp4ParseResult::kError) break;
    // Reached on kNeedMoreData too, so finished samples are not held back until more bytes arrive.
    if (!buffers.empty() && !SendAndFlushSamples(&buffers)) break;
    if (result == Mp4ParseResult::kNeedMoreData) return ParseStatus::kSuccess;
  }
  state_ = kError;
  MEDIA_LOG(kError, log_) << "Failed to parse the MP4 stream";
  return ParseStatus::kFailed;
}

Mp4ParseResult Mp4StreamParser::ParseBox() {
  // Bytes of boxes already passed over but not yet all arrived.
  if (queue_.head() < mdat_tail_) {
    // mdat_tail_ may lie far beyond what has arrived, so the queue gives up what it has and later
    // calls drop the rest. With head 100, tail 400 and mdat_tail_ 900, the head moves to 400 and
    // 500 bytes are still awaited.
    queue_.Trim(std::min(mdat_tail_, queue_.tail()));
    if (queue_.head() < mdat_tail_) return Mp4ParseResult::kNeedMoreData;
  }
  const uint8_t* data = nullptr;
  int size = 0;
  queue_.Peek(&data, &size);
  if (size == 0) return Mp4ParseResult::kNeedMoreData;
  FourCc type = 0;
  uint64_t box_size = 0;
  const Mp4ParseResult start =
      Mp4BoxReader::StartTopLevelBox(data, size, log_, &type, &box_size);
  if (start != Mp4ParseResult::kOk) return start;

  if (type != MakeFourCc("moov") && type != MakeFourCc("moof")) {
    // Media data between fragments and boxes we do not read are passed over as they arrive.
    if (type != MakeFourCc("mdat"))
      MEDIA_LOG(kDebug, log_) << "Skipping top-level box " << FourCcToText(type);
    // The header alone is enough to pass over a box: when its body is not all queued, the test at
    // the top of ParseBox drops the remainder.
    mdat_tail_ = SaturatedAdd(queue_.head(), static_cast<int64_t>(box_size));
    queue_.Trim(std::min(mdat_tail_, queue_.tail()));
    return Mp4ParseResult::kOk;
  }
  // These two boxes are parsed only when whole. Nothing has been popped yet, so the next call
  // starts again at the same header.
  if (box_size > static_cast<uint64_t>(size)) return Mp4ParseResult::kNeedMoreData;
  Mp4ParseResult result = Mp4ParseResult::kOk;
  auto reader = Mp4BoxReader::ReadTopLevelBox(data, size, log_, &result);
  if (!reader) return result;
  const bool ok = type == MakeFourCc("moov") ? ParseMovieBox(reader.get())
                                             : ParseMovieFragment(reader.get());
  if (!ok) return Mp4ParseResult::kError;
  // A moov is finished with and popped. A moof stays queued for now: ParseMovieFragment has set
  // moof_head_ and mdat_tail_ from it, and its bytes go when the sample steps trim the queue.
  if (type == MakeFourCc("moov")) {
    queue_.Pop(static_cast<int>(box_size));
    mdat_tail_ = queue_.head();
  }
  return Mp4ParseResult::kOk;
}

bool Mp4StreamParser::ParseMovieFragment(Mp4BoxReader* reader) {
  if (!movie_) {
    MEDIA_LOG(kError, log_) << "Movie fragment before the movie box";
    return false;
  }
  Mp4MovieFragment moof;
  if (!moof.Parse(reader)) return false;
  // Kept from fragment to fragment because it remembers each track's next decode time, which a
  // fragment without one relies on.
  if (!runs_) runs_ = std::make_unique<TrackRunIterator>(movie_.get(), log_);
  moof_head_ = queue_.head();
  if (!runs_->Init(moof, moof_head_)) return false;
  SendInitData(moof.pssh);
  // Paired with the end_of_segment call that EnqueueSample makes once the runs are used up.
  callbacks_.new_segment.Run();
  // The fragment box itself is consumed; its media data follows.
  mdat_tail_ = moof_head_ + static_cast<int64_t>(reader->box_size());
  state_ = kEmittingSamples;
  return true;
}

bool Mp4StreamParser::ParseMovieBox(Mp4BoxReader* reader) {
  movie_ = std::make_unique<Mp4Movie>();
  if (!movie_->Parse(reader)) return false;
  // The old iterator points into the movie just replaced, so it must not survive into the next
  // fragment.
  runs_.reset();
  audio_track_ids_.clear();
  video_track_ids_.clear();
  aac_records_.clear();
  has_audio_ = has_video_ = false;
  auto tracks = std::make_unique<MediaTrackList>();
  int32_t detected_audio = 0, detected_video = 0;

  for (const Mp4Track& track : movie_->tracks) {
    const uint32_t id = track.header.track_id;
    const Mp4TrackExtends* trex = nullptr;
    for (const Mp4TrackExtends& t : movie_->extends.tracks) {
      if (t.track_id == id) trex = &t;
    }
    // A trex is required of each track, whatever its kind, with a description index that counts
    // from 1. One track without it fails the whole movie.
    if (!trex || trex->default_sample_description_index == 0) return false;
    const size_t index = trex->default_sample_description_index - 1;
    const Mp4SampleDescription& stsd = track.media.information.sample_table.description;
    const int32_t kind = track.media.handler.track_kind;
    const std::string label = track.media.handler.name;
    const std::string language = track.media.header.Language();

    if (kind == Mp4HandlerBox::kAudio) {
      if (stsd.audio_entries.empty()) return false;
      const Mp4AudioSampleEntry& entry =
          stsd.audio_entries[index < stsd.audio_entries.size() ? index : 0];
      FourCc format = entry.format;
      // An encrypted entry is labelled enca, and its real format is found in the protection info.
      if (format == MakeFourCc("enca")) format = entry.sinf.format.format;
      AudioCodec codec = AudioCodec::kUnknown;
      ChannelLayout layout = ChannelLayout::kUnsupported;
      int32_t rate = 0;
      std::vector<uint8_t> extra_data;
      MediaTime seek_preroll;
      int32_t codec_delay = 0;
      std::optional<AacRecord> aac;
      if (format == MakeFourCc("Opus")) {
        const std::vector<uint8_t>* dops = ExtraBox(entry, MakeFourCc("dOps"));
        // OpusSpecificBox: version, channel count, pre-skip, input rate, gain, mapping family.
        if (!dops || dops->size() < 11) return false;
        const std::vector<uint8_t>& d = *dops;
        const uint8_t channels = d[1];
        // The box stores numbers big-endian: bytes 0x01 0x38 give a pre-skip of 312 samples.
        codec_delay = (d[2] << 8) | d[3];
        rate = static_cast<int32_t>((uint32_t{d[4]} << 24) | (d[5] << 16) | (d[6] << 8) | d[7]);
        codec = AudioCodec::kOpus;
        layout = GuessChannelLayout(channels);
        seek_preroll = MediaTime::Milliseconds(80);
        // The codec's own header ("OpusHead") for the decoder.
        extra_data = {'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, channels, d[3], d[2],
                      d[7], d[6], d[5], d[4], d[9], d[8], d[10]};
        // The multi-byte fields above are swapped because OpusHead is little-endian. The mapping
        // table is made of single bytes and is copied as it stands.
        if (d[10] != 0) extra_data.insert(extra_data.end(), d.begin() + 11, d.end());
      } else if (format == MakeFourCc("fLaC")) {
        if (!has_flac_) {
          MEDIA_LOG(kError, log_)
              << "FLAC audio in MP4 is played only when the codecs parameter names it: \"flac\".";
          return false;
        }
        const std::vector<uint8_t>* dfla = ExtraBox(entry, MakeFourCc("dfLa"));
        if (!dfla || dfla->size() < 4) return false;
        codec = AudioCodec::kFlac;
        layout = GuessChannelLayout(entry.channel_count);
        rate = static_cast<int32_t>(entry.sample_rate);
        extra_data.assign(dfla->begin() + 4, dfla->end());  // after the full box header
      } else if (format == MakeFourCc("mp4a")) {
        const std::vector<uint8_t>* bytes = ExtraBox(entry, MakeFourCc("esds"));
        Mp4ElementaryStreamDescriptor esds;
        esds.sbr_in_mime_type = has_sbr_;
        // The first 4 bytes are the full box's version and flags, and the descriptor starts after
        // them.
        if (!bytes || bytes->size() < 4 ||
            !esds.ParseDescriptor(bytes->data() + 4, bytes->size() - 4, log_))
          return false;
        if (!audio_object_types_.count(esds.object_type)) {
          MEDIA_LOG(kError, log_) << "Audio object type 0x" << std::hex << int{esds.object_type}
                                  << " does not match what is specified in the mimetype.";
          return false;
        }
        // A type can be in the constructor's set and still not be AAC, the one kind of mp4a audio
        // handled here.
        if (!IsAacObjectType(esds.object_type)) {
          MEDIA_LOG(kError, log_) << "Unsupported audio object type 0x" << std::hex
                                  << int{esds.object_type} << " in esds.";
          return false;
        }
        codec = AudioCodec::kAac;
        layout = esds.aac.GetChannelLayout(has_sbr_);
        rate = esds.aac.GetOutputSamplesPerSecond(has_sbr_);
        aac = esds.aac;
      } else {
        MEDIA_LOG(kError, log_) << "Unsupported audio format 0x" << std::hex << format
                                << " in stsd box.";
        return false;
      }
      // Applies to each codec, so an Opus or FLAC entry with another sample size than 8, 16, 24 or
      // 32 bits is refused as well.
      const SampleFormat sample_format = SampleFormatForSize(entry.sample_size);
      if (sample_format == SampleFormat::kUnknown) {
        LOG(ERROR) << "Unsupported sample size.";
        return false;
      }
      if (audio_track_ids_.count(id)) {
        MEDIA_LOG(kError, log_) << "Audio track with track_id=" << id << " already present.";
        return false;
      }
      EncryptionScheme scheme = EncryptionScheme::kUnencrypted;
      if (!SchemeOf(entry.sinf, &scheme)) return false;
      AudioStreamConfig config;
      config.Set(codec, sample_format, layout, rate, extra_data, scheme, seek_preroll,
                 codec_delay);
      // The record is kept per track because EnqueueSample needs it to put ADTS headers on the
      // samples. The codec's own bytes go in through a separate setter, as extra_data is left
      // empty for AAC.
      if (aac) {
        config.disable_discard_decoder_delay();
        config.set_aac_extra_data(aac->codec_specific_data());
        aac_records_[id] = *aac;
      }
      if (!config.IsValid()) {
        MEDIA_LOG(kError, log_) << "Invalid audio decoder config: " << config.Describe();
        return false;
      }
      has_audio_ = true;
      audio_track_ids_.insert(id);
      ++detected_audio;
      // The id was inserted just above, so a set size of 1 marks the first audio track, which
      // becomes the main one.
      tracks->AddAudioTrack(config, static_cast<int32_t>(id),
                            audio_track_ids_.size() == 1 ? kMainTrackKind : "", label, language);
    } else if (kind == Mp4HandlerBox::kVideo) {
      if (stsd.video_entries.empty()) return false;
      const Mp4VisualSampleEntry& entry =
          stsd.video_entries[index < stsd.video_entries.size() ? index : 0];
      if (entry.video_codec == VideoCodec::kUnknown) {
        MEDIA_LOG(kError, log_) << "Unsupported video format 0x" << std::hex << entry.format
                                << " in stsd box.";
        return false;
      }
      const MediaSize coded{entry.width, entry.height};
      const MediaRect visible{0, 0, entry.width, entry.height};
      std::optional<AspectRatio> aspect;
      // A pixel aspect other than 1:1 wins. Failing that, the track header's size gives the
      // display ratio: 1024 by 576 gives about 1.78. With neither, the natural size is that of the
      // entry.
      if (entry.pixel_aspect.h_spacing != 1 || entry.pixel_aspect.v_spacing != 1) {
        aspect = AspectRatio{AspectRatio::kPixel,
                             entry.pixel_aspect.v_spacing
                                 ? double(entry.pixel_aspect.h_spacing) / entry.pixel_aspect.v_spacing
                                 : 0};
      } else if (track.header.width && track.header.height) {
        aspect = AspectRatio{AspectRatio::kDisplay,
                             double(track.header.width) / track.header.height};
      }
      const MediaSize natural =
          aspect ? NaturalSizeFromAspectRatio(*aspect, visible) : visible.size();
      if (video_track_ids_.count(id)) {
        MEDIA_LOG(kError, log_) << "Video track with track_id=" << id << " already present.";
        return false;
      }
      EncryptionScheme scheme = EncryptionScheme::kUnencrypted;
      if (!SchemeOf(entry.sinf, &scheme)) return false;
      VideoStreamConfig config;
      // BT.709 is the starting colour; the entry's own description replaces it below when it has
      // one.
      config.Set(entry.video_codec, entry.video_profile, entry.alpha_mode,
                 MakeBt709ColorDescription(),
                 TransformationFromMatrices(track.header.display_matrix,
                                            movie_->header.display_matrix),
                 coded, visible, natural, {}, scheme);
      config.set_level(entry.level);
      if (IsColorDescriptionSpecified(entry.color)) config.set_color(entry.color);
      if (entry.hdr_metadata && HasMeaningfulHdrMetadata(*entry.hdr_metadata))
        config.set_hdr_metadata(entry.hdr_metadata);
      if (!config.IsValid()) {
        MEDIA_LOG(kError, log_) << "Invalid video decoder config: " << config.Describe();
        return false;
      }
      has_video_ = true;
      video_track_ids_.insert(id);
      ++detected_video;
      tracks->AddVideoTrack(config, static_cast<int32_t>(id),
                            video_track_ids_.size() == 1 ? kMainTrackKind : "", label, language);
    }
  }

  // Init data goes out before the configurations and the init callback comes last, so a refused
  // configuration returns before init is run.
  SendInitData(movie_->pssh);
  if (!callbacks_.config.Run(std::move(tracks))) return false;

  ParsedStreamInfo info(MediaTime::Infinite());
  // A duration with all bits set means unknown, and the field is 64 bits wide in version 1 and 32
  // in version 0. Such a stream is reported as live with infinite duration, as is one with a
  // duration of 0.
  const uint64_t all_ones = movie_->header.version == 1 ? ~uint64_t{0} : 0xFFFFFFFFull;
  // When present, the fragment duration wins over the movie header's.
  if (movie_->extends.header.fragment_duration != 0) {
    const auto duration =
        TicksToTime(movie_->extends.header.fragment_duration, movie_->header.timescale);
    if (!duration) {
      MEDIA_LOG(kError, log_) << "Fragment duration does not fit in microseconds"
                              << " (mehd)";
      return false;
    }
    info.duration = *duration;
    info.liveness = StreamLiveness::kRecorded;
  } else if (movie_->header.version <= 1 && movie_->header.duration != 0 &&
             movie_->header.duration != all_ones) {
    const auto duration = TicksToTime(movie_->header.duration, movie_->header.timescale);
    if (!duration) {
      MEDIA_LOG(kError, log_) << "Movie duration does not fit in microseconds (mvhd)";
      return false;
    }
    info.duration = *duration;
    info.liveness = StreamLiveness::kRecorded;
  } else {
    info.liveness = StreamLiveness::kLive;
  }
  // Runs for the first accepted movie box only; later ones find the callback cleared.
  if (callbacks_.init) {
    info.detected_audio_track_count = detected_audio;
    info.detected_video_track_count = detected_video;
    std::move(callbacks_.init).Run(info);
    callbacks_.init = {};
  }
  return true;
}

void Mp4StreamParser::LimitedMessage(int* counter, int limit, const std::string& text) {
  if (*counter >= limit) return;
  ++*counter;
  // With a limit of 20, messages 1 to 19 go out plain, the 20th carries the notice and the 21st
  // returns above.
  MEDIA_LOG(kDebug, log_) << text << (*counter == limit ? kSuppressedNotice : "");
}

// Takes one step. kOk means progress, not necessarily a buffer: the step may move to the next run,
// cache aux info or close the fragment. kNeedMoreData leaves the iterator where it was, so the
// same step is tried again once bytes arrive.
Mp4ParseResult Mp4StreamParser::EnqueueSample(BufferQueueMap* buffers) {
  if (!runs_->IsRunValid()) {
    // Buffers must go out before end_of_segment, so that the receiver gets them inside their
    // segment.
    if (!SendAndFlushSamples(buffers)) return Mp4ParseResult::kError;
    // Drops the moof and the media boxes walked so far. If mdat_tail_ is past the tail, ParseBox
    // drops the rest as it arrives.
    if (!queue_.Trim(std::min(queue_.tail(), mdat_tail_))) return Mp4ParseResult::kNeedMoreData;
    state_ = kParsingBoxes;
    callbacks_.end_of_segment.Run();
    return Mp4ParseResult::kOk;
  }
  // Covers a run whose samples are used up as well as one that had none.
  if (!runs_->IsSampleValid())
    return runs_->AdvanceRun() ? Mp4ParseResult::kOk : Mp4ParseResult::kError;

  const uint8_t* head = nullptr;
  int head_size = 0;
  queue_.Peek(&head, &head_size);
  if (head_size == 0) return Mp4ParseResult::kNeedMoreData;

  const uint32_t track_id = runs_->track_id();
  const bool audio = audio_track_ids_.count(track_id) > 0;
  const bool video = video_track_ids_.count(track_id) > 0;
  // Runs of other tracks are skipped whole, without waiting for their bytes.
  if (!audio && !video) return runs_->AdvanceRun() ? Mp4ParseResult::kOk : Mp4ParseResult::kError;

  bool below_head = false;
  // Aux info holds the encryption data of the whole run, so it must be read before the run's first
  // sample. Caching it is a step of its own, and the next call goes on to the sample.
  if (runs_->AuxInfoNeedsToBeCached()) {
    const uint8_t* aux = nullptr;
    int aux_size = 0;
    queue_.PeekAt(SaturatedAdd(runs_->aux_info_offset(), moof_head_), &aux, &aux_size,
                  &below_head);
    if (below_head) {
      MEDIA_LOG(kError, log_) << "Aux info lies before the queued bytes";
      return Mp4ParseResult::kError;
    }
    if (aux_size < runs_->aux_info_size()) return Mp4ParseResult::kNeedMoreData;
    return runs_->CacheAuxInfo(aux, aux_size) ? Mp4ParseResult::kOk : Mp4ParseResult::kError;
  }

  const uint8_t* sample = nullptr;
  int available = 0;
  queue_.PeekAt(SaturatedAdd(runs_->sample_offset(), moof_head_), &sample, &available,
                &below_head);
  if (below_head) {
    // The parser would wait for bytes that were already dropped.
    MEDIA_LOG(kError, log_) << "Sample data lies before the queued bytes";
    return Mp4ParseResult::kError;
  }
  const int32_t size = runs_->sample_size();
  // sample_size reports -1 for a size that does not fit in an int32_t.
  if (size < 0) {
    MEDIA_LOG(kError, log_) << "Sample size is unusable.";
    return Mp4ParseResult::kError;
  }
  if (available < size) return Mp4ParseResult::kNeedMoreData;
  // No buffer is made for an empty sample, but skipping it counts as progress, so the loop in
  // Parse goes on.
  if (size == 0) {
    LimitedMessage(&zero_size_samples_, kMaxZeroSizeMessages,
                   "Skipping a sample of size 0 in the stream");
    return runs_->AdvanceSample() ? Mp4ParseResult::kOk : Mp4ParseResult::kError;
  }

  std::unique_ptr<SampleDecryptConfig> decrypt_config;
  std::vector<SubsampleEntry> subsamples;
  if (runs_->is_encrypted()) {
    decrypt_config = runs_->BuildSampleDecryptConfig();
    if (!decrypt_config) return Mp4ParseResult::kError;
    subsamples = decrypt_config->subsamples;
  }
  bool key_frame = runs_->is_keyframe();
  // A copy, because the conversions below change the frame's bytes and length, while the queue
  // must keep the stream as it came.
  std::vector<uint8_t> frame(sample, sample + size);

  if (video) {
    const Mp4VisualSampleEntry& entry = runs_->video_description();
    if (entry.frame_bitstream_converter &&
        (entry.video_codec == VideoCodec::kH264 || entry.video_codec == VideoCodec::kHevc ||
         entry.video_codec == VideoCodec::kDolbyVision)) {
      FrameAnalysis analysis;
      // `subsamples` goes in by pointer so that the clear and encrypted ranges can follow changes
      // to the frame. They are put back into the decrypt config further down.
      if (!entry.frame_bitstream_converter->ConvertAndAnalyzeFrame(&frame, key_frame, &subsamples,
                                                                   &analysis)) {
        MEDIA_LOG(kError, log_) << "Failed to prepare video sample for decode";
        return Mp4ParseResult::kError;
      }
      // Only logged: the frame is still sent.
      if (analysis.is_conformant == false) {
        LimitedMessage(&non_conformant_frames_, kMaxNonConformantMessages,
                       "Sample's unit order does not conform to its codec");
      }
      if (analysis.is_keyframe && *analysis.is_keyframe != key_frame) {
        LimitedMessage(&key_frame_mismatches_, kMaxKeyFrameMismatchMessages,
                       std::string("The sample's key-frame flag from the container says ") +
                           (key_frame ? "" : "not ") +
                           "key frame; the frame's own units decide it");
        key_frame = *analysis.is_keyframe;
      }
    }
  }
  if (audio) {
    auto it = aac_records_.find(track_id);
    if (it != aac_records_.end()) {
      int header_size = 0;
      if (!it->second.ConvertEsdsToAdts(&frame, &header_size)) {
        MEDIA_LOG(kError, log_) << "Failed to prepare AAC sample for decode";
        return Mp4ParseResult::kError;
      }
      // The ADTS header must stay clear. An encrypted sample without subsamples is encrypted from
      // end to end, so it becomes one pair: a 7-byte header before 300 bytes gives 7 clear and 300
      // encrypted.
      if (subsamples.empty()) {
        subsamples.push_back({static_cast<uint32_t>(header_size),
                              static_cast<uint32_t>(frame.size() - header_size)});
      } else {
        subsamples[0].clear_bytes += header_size;
      }
      // For an unencrypted sample the pair made above has no meaning and is removed.
      if (!decrypt_config) subsamples.clear();
    }
  }
  // The config was built for the stored sample, so it is made anew with ranges that match the
  // converted frame. Key, IV and pattern carry over.
  if (decrypt_config && !subsamples.empty()) {
    decrypt_config = std::make_unique<SampleDecryptConfig>(
        decrypt_config->scheme, decrypt_config->key_id, decrypt_config->iv, subsamples,
        decrypt_config->pattern);
  }

  ParsedBufferRef buffer =
      ParsedMediaBuffer::Create(frame.data(), frame.size(), key_frame,
                                audio ? StreamType::kAudio : StreamType::kVideo,
                                static_cast<int32_t>(track_id));
  if (decrypt_config) buffer->set_decrypt_config(std::move(decrypt_config));
  const auto duration = runs_->duration();
  const auto pts = runs_->composition_timestamp();
  const auto dts = runs_->decode_timestamp();
  // A time is missing when its sum overflows or its microseconds do not fit. This fails the stream
  // rather than sending a buffer without a time.
  if (!duration || !pts || !dts) {
    MEDIA_LOG(kError, log_) << "Sample timing is not representable";
    return Mp4ParseResult::kError;
  }
  buffer->set_duration(*duration);
  buffer->SetTimestamp(*pts);
  buffer->SetDecodeTimestamp(*dts);
  (*buffers)[static_cast<int32_t>(track_id)].push_back(std::move(buffer));
  return runs_->AdvanceSample() ? Mp4ParseResult::kOk : Mp4ParseResult::kError;
}

bool Mp4StreamParser::SendAndFlushSamples(BufferQueueMap* buffers) {
  if (buffers->empty()) return true;
  // The buffers are dropped even when the receiver refuses them, and the false result then ends
  // parsing.
  const bool ok = callbacks_.new_buffers.Run(*buffers);
  buffers->clear();
  return ok;
}

// Walks box headers from mdat_tail_ until the boxes reach `offset`, then frees the bytes below it.
// With mdat_tail_ at 1200, an mdat of 5000 bytes there and offset 1208, mdat_tail_ becomes 6200
// and the head moves to 1208.
bool Mp4StreamParser::DiscardMediaDataBoxesUntil(int64_t offset) {
  const int64_t bound = std::min(offset, queue_.tail());
  Mp4ParseResult result = Mp4ParseResult::kOk;
  while (mdat_tail_ < bound) {
    const uint8_t* data = nullptr;
    int size = 0;
    queue_.PeekAt(mdat_tail_, &data, &size);
    FourCc type = 0;
    uint64_t box_size = 0;
    result = Mp4BoxReader::StartTopLevelBox(data, size, log_, &type, &box_size);
    // An incomplete header is no failure: mdat_tail_ stays at that box, and the walk resumes there
    // on a later call.
    if (result != Mp4ParseResult::kOk) break;
    if (type != MakeFourCc("mdat"))
      MEDIA_LOG(kDebug, log_) << "Unexpected box type while parsing MDATs: " << FourCcToText(type);
    mdat_tail_ = SaturatedAdd(mdat_tail_, static_cast<int64_t>(box_size));
  }
  // Trimming stops at mdat_tail_ because the box header there may still have to be read.
  queue_.Trim(std::min(mdat_tail_, bound));
  return result != Mp4ParseResult::kError;
}

}  // namespace media::mp4
