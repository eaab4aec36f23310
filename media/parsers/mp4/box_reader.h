// Reading ISO base media file format boxes: a bounded big-endian byte reader, a reader positioned
// inside one box with an index of its children, the rendering of four-character codes for
// messages and the box types accepted at the top level of a stream.
#ifndef BRONTILE_MEDIA_PARSERS_MP4_BOX_READER_H_
#define BRONTILE_MEDIA_PARSERS_MP4_BOX_READER_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "media/base/media_log.h"

namespace media::mp4 {

using FourCc = uint32_t;

constexpr FourCc MakeFourCc(const char (&code)[5]) {
  return (static_cast<uint32_t>(static_cast<uint8_t>(code[0])) << 24) |
         (static_cast<uint32_t>(static_cast<uint8_t>(code[1])) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(code[2])) << 8) |
         static_cast<uint32_t>(static_cast<uint8_t>(code[3]));
}

// The four characters when each is printable ASCII, else "0x" and the value in lower-case hex.
std::string FourCcToText(FourCc fourcc);

// True for the box types a stream may hold at its top level; any other type gets a level-0
// message.
bool IsValidTopLevelBoxType(FourCc fourcc, MediaEventLog* log);

enum class Mp4ParseResult : int32_t { kOk = 0, kError = 1, kNeedMoreData = 2 };

class Mp4ByteReader {
 public:
  Mp4ByteReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  // Each returns false and leaves the position unchanged when too few bytes remain.
  bool ReadU8(uint8_t* out);
  bool ReadU16(uint16_t* out);
  bool ReadU24(uint32_t* out);
  bool ReadU32(uint32_t* out);
  bool ReadU64(uint64_t* out);
  bool ReadI16(int16_t* out);
  bool ReadI32(int32_t* out);
  bool ReadI64(int64_t* out);
  bool ReadFourCc(FourCc* out) { return ReadU32(out); }
  // A 64-bit field when `wide`, else a 32-bit one (the version-dependent fields of full boxes).
  bool ReadU32OrU64(bool wide, uint64_t* out);
  bool SkipBytes(size_t count);
  // Requires count < 2^31; replaces the vector's content.
  bool ReadBytes(size_t count, std::vector<uint8_t>* out);

  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  size_t pos() const { return pos_; }
  size_t remaining() const { return size_ - pos_; }
  bool HasBytes(size_t count) const { return count <= remaining(); }

 protected:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

class Mp4BoxReader;

// A box parser: each box type is a class that reads itself from a reader on its box.
struct Mp4Box {
  virtual ~Mp4Box() = default;
  virtual FourCc BoxType() const = 0;
  virtual bool Parse(Mp4BoxReader* reader) = 0;
};

class Mp4BoxReader : public Mp4ByteReader {
 public:
  // Reads the header of the box at the front of `data`. kNeedMoreData when the header or (with
  // `whole_box`) the box itself is not all there; kError for a malformed header or (with `log`) a
  // type not valid at the top level.
  static Mp4ParseResult StartTopLevelBox(const uint8_t* data, size_t size, MediaEventLog* log,
                                         FourCc* type, uint64_t* box_size);
  // A reader on the top-level box at the front of `data`, when it is complete and valid.
  static std::unique_ptr<Mp4BoxReader> ReadTopLevelBox(const uint8_t* data, size_t size,
                                                       MediaEventLog* log, Mp4ParseResult* result);
  // A reader on a box held whole by `data` (tests and nested records).
  static std::unique_ptr<Mp4BoxReader> ReadWholeBox(const uint8_t* data, size_t size,
                                                            MediaEventLog* log);

  Mp4BoxReader(const Mp4BoxReader&) = delete;
  Mp4BoxReader& operator=(const Mp4BoxReader&) = delete;

  FourCc type() const { return type_; }
  // The whole box, header included.
  uint64_t box_size() const { return size_; }
  size_t header_size() const { return header_size_; }
  uint8_t version() const { return version_; }
  uint32_t flags() const { return flags_; }
  MediaEventLog* log() const { return log_; }

  bool ReadFullBoxHeader();
  // Indexes the child boxes from the current position to the end of the box. A child that does
  // not fit in its parent fails the scan.
  bool ScanChildren();
  bool HasChild(const Mp4Box& box) const;
  // Parses the next indexed child of the box's type and takes it out of the index.
  bool ReadChild(Mp4Box* box);
  bool MaybeReadChild(Mp4Box* box) { return !HasChild(*box) || ReadChild(box); }
  // Replaces `out` by every indexed child of the element type; `required` fails when there is
  // none.
  template <typename T>
  bool ReadChildren(std::vector<T>* out, bool required) {
    out->clear();
    T probe;
    auto range = children_.equal_range(probe.BoxType());
    if (required && range.first == range.second) return false;
    for (auto it = range.first; it != range.second; ++it) {
      T child;
      if (!ParseChildAt(it->second, &child)) return false;
      out->push_back(std::move(child));
    }
    children_.erase(range.first, range.second);
    return true;
  }
  // Every child, each parsed by `make(type)` (null skips it), in box order.
  template <typename Make>
  bool ReadAllChildren(Make make) {
    std::vector<std::pair<size_t, FourCc>> order;
    for (const auto& [type, offset] : children_) order.emplace_back(offset, type);
    std::sort(order.begin(), order.end());
    for (const auto& [offset, type] : order) {
      Mp4Box* box = make(type);
      if (box && !ParseChildAt(offset, box)) return false;
    }
    children_.clear();
    return true;
  }

 private:
  Mp4BoxReader(const uint8_t* data, size_t size, MediaEventLog* log)
      : Mp4ByteReader(data, size), log_(log) {}
  // Reads the header at the front; kNeedMoreData when `data` ends first.
  Mp4ParseResult ReadHeader(size_t available);
  bool ParseChildAt(size_t offset, Mp4Box* box);

  MediaEventLog* log_;
  FourCc type_ = 0;
  size_t header_size_ = 0;
  uint8_t version_ = 0;
  uint32_t flags_ = 0;
  bool scanned_ = false;
  // type -> offset of the child within this box, in box order for each type.
  std::multimap<FourCc, size_t> children_;
};

}  // namespace media::mp4

#endif  // BRONTILE_MEDIA_PARSERS_MP4_BOX_READER_H_
