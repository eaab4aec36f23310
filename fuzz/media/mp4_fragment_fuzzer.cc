// Feeds an initialisation segment and fragments to the MP4 boxes and the track-run iterator: the
// input is read as top-level boxes; each movie is parsed and each fragment walked sample by
// sample, with aux info cached from the input and decryption records built.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "media/parsers/mp4/boxes.h"
#include "media/parsers/mp4/track_run_iterator.h"

using namespace media::mp4;

// Keeps the latest movie and an iterator built on it while walking the boxes in order, so a
// fragment is used only after a movie has parsed. Run and sample offsets are added to the start of
// their fragment's box to find bytes in the input. A fragment that fails to parse is passed over,
// but an unreadable box or a movie that fails ends the walk.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto movie = std::make_unique<Mp4Movie>();
  std::unique_ptr<TrackRunIterator> iterator;
  size_t pos = 0;
  while (pos < size) {
    Mp4ParseResult result;
    auto reader = Mp4BoxReader::ReadTopLevelBox(data + pos, size - pos, nullptr, &result);
    if (!reader) break;
    if (reader->type() == MakeFourCc("moov")) {
      // The iterator was given a raw pointer to the old movie, so it goes before that movie is
      // replaced.
      iterator.reset();
      movie = std::make_unique<Mp4Movie>();
      if (!movie->Parse(reader.get())) break;
      iterator = std::make_unique<TrackRunIterator>(movie.get(), nullptr);
    } else if (reader->type() == MakeFourCc("moof") && iterator) {
      Mp4MovieFragment moof;
      if (moof.Parse(reader.get()) && iterator->Init(moof, static_cast<int64_t>(pos))) {
        for (; iterator->IsRunValid(); iterator->AdvanceRun()) {
          if (iterator->AuxInfoNeedsToBeCached()) {
            const int64_t at = static_cast<int64_t>(pos) + iterator->aux_info_offset();
            // The order matters: a negative position must fail before the cast, and one past the
            // end before the subtraction, which is unsigned and would wrap. With 100 bytes and a
            // position of 90, a size of 10 passes and 11 does not.
            if (at >= 0 && static_cast<uint64_t>(at) <= size &&
                static_cast<uint64_t>(iterator->aux_info_size()) <= size - at) {
              iterator->CacheAuxInfo(data + at, iterator->aux_info_size());
            }
          }
          for (; iterator->IsSampleValid(); iterator->AdvanceSample()) {
            iterator->duration();
            iterator->composition_timestamp();
            iterator->decode_timestamp();
            iterator->GetMaxClearOffset();
            std::vector<media::SubsampleEntry> subsamples;
            // Aux info that did not fit in the input was not cached above, so its samples get no
            // decrypt config and keep an empty subsample list.
            if (iterator->is_encrypted() && !iterator->AuxInfoNeedsToBeCached()) {
              if (auto config = iterator->BuildSampleDecryptConfig())
                subsamples = config->subsamples;
            }
            const int64_t at = static_cast<int64_t>(pos) + iterator->sample_offset();
            const int32_t sample_size = iterator->sample_size();
            if (iterator->is_video() &&
                iterator->video_description().frame_bitstream_converter && at >= 0 &&
                sample_size > 0 && static_cast<uint64_t>(at) <= size &&
                static_cast<uint64_t>(sample_size) <= size - at) {
              // The converter takes a mutable vector and the input is const, so it works on a
              // copy.
              std::vector<uint8_t> frame(data + at, data + at + sample_size);
              FrameAnalysis analysis;
              iterator->video_description().frame_bitstream_converter->ConvertAndAnalyzeFrame(
                  &frame, iterator->is_keyframe(), &subsamples, &analysis);
            }
          }
        }
      }
    }
    pos += reader->box_size();
  }
  return 0;
}
