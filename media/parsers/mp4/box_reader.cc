/*
 * Reads big-endian fields with bounds checks and walks the MP4 box tree on top of them. A box
 * reader first takes its header through ReadHeader, which narrows its size to that one box, so
 * later reads cannot run into a sibling. For a container box, ScanChildren then indexes the
 * children by type and offset, and ReadChild parses them on demand, removing each from the index.
 * Results tell a header or box that is still incomplete, which more input may cure, from one that
 * is malformed.
 */
#include "media/parsers/mp4/box_reader.h"

#include <cstring>
#include <limits>

#include "absl/strings/str_format.h"

namespace media::mp4 {

// 0x6D703461 gives "mp4a". One byte outside printable ASCII turns the whole code into hex, so log
// lines stay readable.
std::string FourCcToText(FourCc fourcc) {
  std::string text;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const char c = static_cast<char>((fourcc >> shift) & 0xFF);
    if (c < 0x20 || c > 0x7E) return absl::StrFormat("0x%x", fourcc);
    text.push_back(c);
  }
  return text;
}

// The list covers the outermost level only; child boxes are not checked against it.
bool IsValidTopLevelBoxType(FourCc fourcc, MediaEventLog* log) {
  switch (fourcc) {
    case MakeFourCc("bloc"): case MakeFourCc("emsg"): case MakeFourCc("free"):
    case MakeFourCc("ftyp"): case MakeFourCc("mdat"): case MakeFourCc("meco"):
    case MakeFourCc("meta"): case MakeFourCc("mfra"): case MakeFourCc("moof"):
    case MakeFourCc("moov"): case MakeFourCc("pdin"): case MakeFourCc("prft"):
    case MakeFourCc("sidx"): case MakeFourCc("skip"): case MakeFourCc("ssix"):
    case MakeFourCc("styp"): case MakeFourCc("uuid"):
      return true;
    default:
      MEDIA_LOG(kError, log) << "Unexpected box at the stream's top level: "
                             << FourCcToText(fourcc);
      return false;
  }
}

bool Mp4ByteReader::ReadU8(uint8_t* out) {
  if (!HasBytes(1)) return false;
  *out = data_[pos_++];
  return true;
}

namespace {
template <typename T>
bool ReadBigEndian(const uint8_t* data, size_t size, size_t* pos, int bytes, T* out) {
  // Relies on the position never passing the size, or the subtraction would wrap. A failed read
  // changes neither the position nor `out`.
  if (size - *pos < static_cast<size_t>(bytes)) return false;
  uint64_t value = 0;
  for (int i = 0; i < bytes; ++i) value = (value << 8) | data[*pos + i];
  *pos += bytes;
  *out = static_cast<T>(value);
  return true;
}
}  // namespace

bool Mp4ByteReader::ReadU16(uint16_t* out) { return ReadBigEndian(data_, size_, &pos_, 2, out); }
bool Mp4ByteReader::ReadU24(uint32_t* out) { return ReadBigEndian(data_, size_, &pos_, 3, out); }
bool Mp4ByteReader::ReadU32(uint32_t* out) { return ReadBigEndian(data_, size_, &pos_, 4, out); }
bool Mp4ByteReader::ReadU64(uint64_t* out) { return ReadBigEndian(data_, size_, &pos_, 8, out); }
// The signed reads assemble the same unsigned value and then narrow it to the signed type, so the
// bytes FF FE come out as -2.
bool Mp4ByteReader::ReadI16(int16_t* out) { return ReadBigEndian(data_, size_, &pos_, 2, out); }
bool Mp4ByteReader::ReadI32(int32_t* out) { return ReadBigEndian(data_, size_, &pos_, 4, out); }
bool Mp4ByteReader::ReadI64(int64_t* out) { return ReadBigEndian(data_, size_, &pos_, 8, out); }

// For fields whose width depends on the box, such as times that are 64 bits wide in newer box
// versions. `out` is not written when the narrow read fails.
bool Mp4ByteReader::ReadU32OrU64(bool wide, uint64_t* out) {
  if (wide) return ReadU64(out);
  uint32_t narrow = 0;
  if (!ReadU32(&narrow)) return false;
  *out = narrow;
  return true;
}

bool Mp4ByteReader::SkipBytes(size_t count) {
  if (!HasBytes(count)) return false;
  pos_ += count;
  return true;
}

bool Mp4ByteReader::ReadBytes(size_t count, std::vector<uint8_t>* out) {
  // The bounds check comes before the copy, so a made-up length cannot cause a large allocation;
  // counts from 2^31 up are refused even if the bytes are there.
  if (count >= (size_t{1} << 31) || !HasBytes(count)) return false;
  out->assign(data_ + pos_, data_ + pos_ + count);
  pos_ += count;
  return true;
}

namespace {

// The header at the front of `reader`: kNeedMoreData when it is not all there.
Mp4ParseResult ReadBoxHeader(Mp4ByteReader& reader, MediaEventLog* log, FourCc* type,
                             uint64_t* box_size) {
  // `reader` must stand at the box's first byte, because its position after these reads is taken
  // as the header's length below.
  uint32_t size32 = 0;
  if (!reader.ReadU32(&size32) || !reader.ReadFourCc(type)) return Mp4ParseResult::kNeedMoreData;
  *box_size = size32;
  // A 32-bit size of 1 announces a 64-bit size after the type, which makes the header 16 bytes
  // instead of 8.
  if (size32 == 1) {
    if (!reader.ReadU64(box_size)) return Mp4ParseResult::kNeedMoreData;
  } else if (size32 == 0) {
    // "Up to the end of the file", which a stream of appends cannot know.
    MEDIA_LOG(kError, log) << "Box of unbounded size: " << FourCcToText(*type);
    return Mp4ParseResult::kError;
  }
  // The size includes the header: 5 is refused for a plain header, and 12 for one with a 64-bit
  // size. This also guarantees that a scan over sibling boxes moves forward by at least 8 bytes
  // each time.
  if (*box_size < reader.pos()) {
    MEDIA_LOG(kError, log) << "Box " << FourCcToText(*type) << " smaller than its header";
    return Mp4ParseResult::kError;
  }
  // With both bounds kept, ReadHeader's cast to size_t loses nothing and callers can hold the size
  // in a signed 64-bit value.
  if (*box_size > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ||
      *box_size > std::numeric_limits<size_t>::max()) {
    MEDIA_LOG(kError, log) << "Box " << FourCcToText(*type) << " too large";
    return Mp4ParseResult::kError;
  }
  return Mp4ParseResult::kOk;
}

}  // namespace

// On success the reader stands just after the header and ends where the box ends. On any other
// result `size_` and `header_size_` keep their values, though the position and type may have
// changed.
Mp4ParseResult Mp4BoxReader::ReadHeader(size_t available) {
  uint64_t box_size = 0;
  const Mp4ParseResult result = ReadBoxHeader(*this, log_, &type_, &box_size);
  if (result != Mp4ParseResult::kOk) return result;
  // The box must be present in full, not just its header.
  if (box_size > available) return Mp4ParseResult::kNeedMoreData;
  header_size_ = pos_;
  size_ = static_cast<size_t>(box_size);
  return Mp4ParseResult::kOk;
}

Mp4ParseResult Mp4BoxReader::StartTopLevelBox(const uint8_t* data, size_t size,
                                              MediaEventLog* log, FourCc* type,
                                              uint64_t* box_size) {
  Mp4ByteReader reader(data, size);
  uint32_t size32 = 0;
  if (!reader.ReadU32(&size32) || !reader.ReadFourCc(type)) return Mp4ParseResult::kNeedMoreData;
  // The type is judged as soon as 8 bytes are there, so an unexpected box is an error even while
  // its 64-bit size is still to arrive.
  if (!IsValidTopLevelBoxType(*type, log)) return Mp4ParseResult::kError;
  // A second reader is needed because the first has already moved past the size and type.
  Mp4ByteReader header(data, size);
  return ReadBoxHeader(header, log, type, box_size);
}

std::unique_ptr<Mp4BoxReader> Mp4BoxReader::ReadTopLevelBox(const uint8_t* data, size_t size,
                                                            MediaEventLog* log,
                                                            Mp4ParseResult* result) {
  FourCc type = 0;
  uint64_t box_size = 0;
  *result = StartTopLevelBox(data, size, log, &type, &box_size);
  if (*result != Mp4ParseResult::kOk) return nullptr;
  // StartTopLevelBox succeeds on the header alone, so the payload's presence is checked here.
  if (box_size > size) {
    *result = Mp4ParseResult::kNeedMoreData;
    return nullptr;
  }
  auto reader = std::unique_ptr<Mp4BoxReader>(new Mp4BoxReader(data, size, log));
  *result = reader->ReadHeader(size);
  if (*result != Mp4ParseResult::kOk) return nullptr;
  return reader;
}

// Does not check the type against the top-level list, and returns null alike for an incomplete and
// a malformed box.
std::unique_ptr<Mp4BoxReader> Mp4BoxReader::ReadWholeBox(const uint8_t* data, size_t size,
                                                         MediaEventLog* log) {
  auto reader = std::unique_ptr<Mp4BoxReader>(new Mp4BoxReader(data, size, log));
  if (reader->ReadHeader(size) != Mp4ParseResult::kOk) return nullptr;
  return reader;
}

// Call this right after the box header and before reading fields or scanning children, as it
// consumes the next four bytes. The word 0x01000005 gives version 1 and flags 5.
bool Mp4BoxReader::ReadFullBoxHeader() {
  uint32_t word = 0;
  if (!ReadU32(&word)) return false;
  version_ = static_cast<uint8_t>(word >> 24);
  flags_ = word & 0xFFFFFF;
  return true;
}

// Starts at the current position, so the box's own fields must be read first. It works once per
// reader; a second call returns false. After a failure the children found before the bad one
// remain in the index.
bool Mp4BoxReader::ScanChildren() {
  if (scanned_) return false;
  scanned_ = true;
  size_t offset = pos_;
  while (offset < size_) {
    // Fewer bytes than a header at the end are a terminator that some writers leave.
    if (size_ - offset < 8) break;
    Mp4BoxReader child(data_ + offset, size_ - offset, log_);
    const Mp4ParseResult result = child.ReadHeader(size_ - offset);
    if (result != Mp4ParseResult::kOk) {
      if (result == Mp4ParseResult::kNeedMoreData)
        MEDIA_LOG(kError, log_) << "Child box of " << FourCcToText(type_)
                                << " extends past its parent";
      return false;
    }
    children_.emplace(child.type_, offset);
    offset += child.size_;
  }
  // The children count as consumed, so nothing is left to read sequentially; they are reached
  // through their offsets instead.
  pos_ = size_;
  return true;
}

// Sees only children not yet taken by ReadChild, and needs ScanChildren to have run.
bool Mp4BoxReader::HasChild(const Mp4Box& box) const {
  return children_.count(box.BoxType()) > 0;
}

// The offset counts from the start of this box, header included. The child is first given all the
// bytes up to the parent's end, and ReadHeader then cuts it down to its own size.
bool Mp4BoxReader::ParseChildAt(size_t offset, Mp4Box* box) {
  Mp4BoxReader child(data_ + offset, size_ - offset, log_);
  if (child.ReadHeader(size_ - offset) != Mp4ParseResult::kOk) return false;
  return box->Parse(&child);
}

// Calling this again with the same type yields the next such sibling. False means either that none
// is left or that parsing failed; HasChild, called beforehand, tells the two apart.
bool Mp4BoxReader::ReadChild(Mp4Box* box) {
  // The first of its type in box order: equal keys keep their insertion order.
  auto it = children_.lower_bound(box->BoxType());
  if (it == children_.end() || it->first != box->BoxType()) return false;
  const size_t offset = it->second;
  // Removed before parsing, so a child that fails to parse is not offered again. The offset is
  // copied first because erasing invalidates the iterator.
  children_.erase(it);
  return ParseChildAt(offset, box);
}

}  // namespace media::mp4
