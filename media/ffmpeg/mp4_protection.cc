#include "media/ffmpeg/mp4_protection.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "media/parsers/mp4/aac.h"
#include "media/parsers/mp4/box_reader.h"
#include "media/parsers/mp4/boxes.h"

namespace media {
namespace {

using mp4::FourCc;
using mp4::MakeFourCc;

// Limits on what is read: the top-level boxes looked through for the movie box, the children of
// one box, and the size of a box read whole (a sample description or a protection system box;
// track headers are far smaller).
constexpr int kMaxTopLevelBoxes = 1024;
constexpr int kMaxChildren = 4096;
constexpr uint64_t kMaxWholeBox = 1 << 20;

struct BoxHeader {
  FourCc type = 0;
  int64_t offset = 0;
  int64_t size = 0;  // header included
  int64_t header_size = 0;
  int64_t end() const { return offset + size; }
};

class BoxWalker {
 public:
  explicit BoxWalker(FfmpegByteSource* source) : source_(source) {}

  bool ReadAt(int64_t position, uint8_t* data, int size) {
    if (!source_->SetPosition(position)) return false;
    for (int done = 0; done < size;) {
      const int n = source_->Read(size - done, data + done);
      if (n <= 0) return false;
      done += n;
    }
    return true;
  }

  // The header of the box at `offset`, which must end by `end`. A size of 0 runs to `end`.
  bool ReadHeader(int64_t offset, int64_t end, BoxHeader* header) {
    if (offset < 0 || end - offset < 8) return false;
    uint8_t bytes[16];
    if (!ReadAt(offset, bytes, 8)) return false;
    mp4::Mp4ByteReader reader(bytes, 8);
    uint32_t size32 = 0;
    reader.ReadU32(&size32);
    reader.ReadFourCc(&header->type);
    header->offset = offset;
    header->header_size = 8;
    uint64_t size = size32;
    if (size32 == 1) {
      if (end - offset < 16 || !ReadAt(offset + 8, bytes + 8, 8)) return false;
      mp4::Mp4ByteReader wide(bytes + 8, 8);
      wide.ReadU64(&size);
      header->header_size = 16;
    } else if (size32 == 0) {
      size = static_cast<uint64_t>(end - offset);
    }
    if (size < static_cast<uint64_t>(header->header_size) || size > static_cast<uint64_t>(end - offset)) return false;
    header->size = static_cast<int64_t>(size);
    return true;
  }

  // Calls `visit` with each child of `parent` until it returns false; false when a child header is
  // malformed.
  template <typename Visit>
  bool ForEachChild(const BoxHeader& parent, Visit visit) {
    int64_t offset = parent.offset + parent.header_size;
    for (int count = 0; offset < parent.end() && count < kMaxChildren; ++count) {
      // Fewer bytes than a header at the end are a terminator some writers leave.
      if (parent.end() - offset < 8) return true;
      BoxHeader child;
      if (!ReadHeader(offset, parent.end(), &child)) return false;
      if (!visit(child)) return true;
      offset = child.end();
    }
    return true;
  }

  // The first child of `parent` of `type`.
  std::optional<BoxHeader> FindChild(const BoxHeader& parent, FourCc type) {
    std::optional<BoxHeader> found;
    if (!ForEachChild(parent, [&](const BoxHeader& child) {
          if (child.type != type) return true;
          found = child;
          return false;
        }))
      return std::nullopt;
    return found;
  }

  // The whole box, header included.
  bool ReadWhole(const BoxHeader& box, std::vector<uint8_t>* bytes) {
    if (static_cast<uint64_t>(box.size) > kMaxWholeBox) return false;
    bytes->resize(static_cast<size_t>(box.size));
    return ReadAt(box.offset, bytes->data(), static_cast<int>(box.size));
  }

 private:
  FfmpegByteSource* source_;
};

// The protection scheme boxes of a visual entry; the entry's own fields are not needed.
struct ProtectedVisualEntry : mp4::Mp4Box {
  FourCc BoxType() const override { return MakeFourCc("encv"); }
  bool Parse(mp4::Mp4BoxReader* reader) override {
    // Reserved and data reference index, then the fixed fields of a visual sample entry.
    if (!reader->SkipBytes(8 + 70) || !reader->ScanChildren()) return false;
    std::vector<mp4::Mp4ProtectionSchemeInfo> schemes;
    if (!reader->ReadChildren(&schemes, /*required=*/true)) return false;
    for (mp4::Mp4ProtectionSchemeInfo& candidate : schemes) {
      if (mp4::HasSupportedScheme(candidate)) {
        sinf = std::move(candidate);
        return true;
      }
    }
    return false;
  }
  mp4::Mp4ProtectionSchemeInfo sinf;
};

const std::vector<uint8_t>* ExtraBox(const mp4::Mp4AudioSampleEntry& entry, FourCc type) {
  for (const auto& [box_type, bytes] : entry.extra_boxes)
    if (box_type == type) return &bytes;
  return nullptr;
}

void TakeSchemeInfo(const mp4::Mp4ProtectionSchemeInfo& sinf, Mp4TrackProtection* track) {
  track->playable = true;
  if (!sinf.IsEncrypted()) return;
  track->scheme = sinf.type.type == MakeFourCc("cbcs") ? EncryptionScheme::kCbcs : EncryptionScheme::kCenc;
}

// What the decoder of a protected audio entry will output, as the entry states it.
void TakeAudioParameters(const mp4::Mp4AudioSampleEntry& entry, MediaEventLog* log, Mp4TrackProtection* track) {
  const FourCc format = entry.sinf.format.format;
  track->channels = entry.channel_count;
  track->sample_rate = static_cast<int>(entry.sample_rate);
  if (format == MakeFourCc("mp4a")) {
    // Writers fill the entry's channel count with 2 whatever the stream: the AAC configuration
    // is what the decoder follows.
    const std::vector<uint8_t>* esds_bytes = ExtraBox(entry, MakeFourCc("esds"));
    mp4::Mp4ElementaryStreamDescriptor esds;
    if (esds_bytes && esds_bytes->size() >= 4 &&
        esds.ParseDescriptor(esds_bytes->data() + 4, esds_bytes->size() - 4, log) &&
        mp4::IsAacObjectType(esds.object_type)) {
      track->channel_layout = esds.aac.GetChannelLayout(false);
      track->channels = ChannelLayoutChannelCount(track->channel_layout);
      track->sample_rate = esds.aac.GetOutputSamplesPerSecond(false);
      return;
    }
  } else if (format == MakeFourCc("Opus")) {
    // The Opus box gives the channel count; the decoder always runs at 48 kHz.
    const std::vector<uint8_t>* dops = ExtraBox(entry, MakeFourCc("dOps"));
    if (dops && dops->size() >= 2) track->channels = (*dops)[1];
    track->sample_rate = 48000;
  }
  track->channel_layout = GuessChannelLayout(track->channels);
}

// The first sample entry of a track's sample description; nothing for a clear one.
std::optional<Mp4TrackProtection> ReadEntryProtection(const std::vector<uint8_t>& stsd, MediaEventLog* log) {
  std::unique_ptr<mp4::Mp4BoxReader> reader = mp4::Mp4BoxReader::ReadWholeBox(stsd.data(), stsd.size(), log);
  uint32_t count = 0;
  if (!reader || !reader->ReadFullBoxHeader() || !reader->ReadU32(&count) || count == 0) return std::nullopt;
  const uint8_t* entry_data = reader->data() + reader->pos();
  const size_t entry_size = reader->remaining();
  std::unique_ptr<mp4::Mp4BoxReader> entry_reader = mp4::Mp4BoxReader::ReadWholeBox(entry_data, entry_size, log);
  if (!entry_reader) return std::nullopt;
  Mp4TrackProtection track;
  if (entry_reader->type() == MakeFourCc("enca")) {
    track.audio = true;
    mp4::Mp4AudioSampleEntry entry;
    // An entry whose scheme is not one we decrypt fails to parse: it stays unplayable.
    if (entry.Parse(entry_reader.get())) {
      TakeSchemeInfo(entry.sinf, &track);
      TakeAudioParameters(entry, log, &track);
    }
    return track;
  }
  if (entry_reader->type() == MakeFourCc("encv")) {
    ProtectedVisualEntry entry;
    if (entry.Parse(entry_reader.get())) TakeSchemeInfo(entry.sinf, &track);
    return track;
  }
  return std::nullopt;
}

std::optional<Mp4TrackProtection> ReadTrackProtection(BoxWalker& walker, const BoxHeader& trak, MediaEventLog* log) {
  std::optional<BoxHeader> tkhd = walker.FindChild(trak, MakeFourCc("tkhd"));
  std::optional<BoxHeader> box = walker.FindChild(trak, MakeFourCc("mdia"));
  if (box) box = walker.FindChild(*box, MakeFourCc("minf"));
  if (box) box = walker.FindChild(*box, MakeFourCc("stbl"));
  if (box) box = walker.FindChild(*box, MakeFourCc("stsd"));
  if (!tkhd || !box) return std::nullopt;
  std::vector<uint8_t> bytes;
  if (!walker.ReadWhole(*tkhd, &bytes)) return std::nullopt;
  std::unique_ptr<mp4::Mp4BoxReader> reader = mp4::Mp4BoxReader::ReadWholeBox(bytes.data(), bytes.size(), log);
  mp4::Mp4TrackHeader header;
  if (!reader || !header.Parse(reader.get())) return std::nullopt;
  std::optional<Mp4TrackProtection> track;
  if (walker.ReadWhole(*box, &bytes)) {
    track = ReadEntryProtection(bytes, log);
  } else {
    // A sample description too large to read whole: only its first entry's type is looked at, and
    // a protected one stays unplayable.
    uint8_t type[4];
    if (box->size >= box->header_size + 16 && walker.ReadAt(box->offset + box->header_size + 12, type, 4)) {
      const FourCc entry_type = (FourCc{type[0]} << 24) | (FourCc{type[1]} << 16) | (FourCc{type[2]} << 8) | type[3];
      if (entry_type == MakeFourCc("enca") || entry_type == MakeFourCc("encv")) {
        track = Mp4TrackProtection();
        track->audio = entry_type == MakeFourCc("enca");
      }
    }
  }
  if (track) track->track_id = header.track_id;
  return track;
}

}  // namespace

const Mp4TrackProtection* Mp4ProtectionRecord::FindTrack(uint32_t track_id) const {
  for (const Mp4TrackProtection& track : tracks)
    if (track.track_id == track_id) return &track;
  return nullptr;
}

Mp4ProtectionRecord ReadMp4Protection(FfmpegByteSource* source, MediaEventLog* log) {
  Mp4ProtectionRecord record;
  int64_t position = 0;
  if (!source || !source->GetPosition(&position)) return record;
  int64_t size = 0;
  if (!source->GetSize(&size) || size <= 0) size = INT64_MAX;

  BoxWalker walker(source);
  std::optional<BoxHeader> moov;
  int64_t offset = 0;
  for (int count = 0; count < kMaxTopLevelBoxes && offset < size; ++count) {
    BoxHeader header;
    if (!walker.ReadHeader(offset, size, &header)) break;
    if (header.type == MakeFourCc("moov")) {
      moov = header;
      break;
    }
    offset = header.end();
  }
  if (moov) {
    walker.ForEachChild(*moov, [&](const BoxHeader& child) {
      if (child.type == MakeFourCc("trak")) {
        std::optional<Mp4TrackProtection> track = ReadTrackProtection(walker, child, log);
        if (track) record.tracks.push_back(*track);
      } else if (child.type == MakeFourCc("pssh")) {
        std::vector<uint8_t> bytes;
        std::unique_ptr<mp4::Mp4BoxReader> reader;
        mp4::Mp4ProtectionSystemHeader pssh;
        if (walker.ReadWhole(child, &bytes) &&
            (reader = mp4::Mp4BoxReader::ReadWholeBox(bytes.data(), bytes.size(), log)) && pssh.Parse(reader.get())) {
          record.pssh.insert(record.pssh.end(), bytes.begin(), bytes.end());
        }
      }
      return true;
    });
  }
  source->SetPosition(position);
  return record;
}

}  // namespace media
