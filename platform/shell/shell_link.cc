/*
 * Encodes shortcut properties front to back into one growing buffer, and decodes them by moving an
 * offset through the same parts. The layout is a fixed header, the link information, the counted
 * strings and the extra data blocks, so both directions must keep the same order. Header flags
 * tell which parts before the blocks are present; on the record's side the `options` bits do that,
 * which the encoder turns into flags and the decoder sets under the caller's mask. The file
 * functions wrap this codec, and replace and update read the old link before they write.
 */
#include "platform/shell/shell_link.h"

#include <cstring>

#include "base/files/file_util.h"
#include "base/strings/utf.h"

namespace platform {
namespace {

constexpr uint32_t kHeaderSize = 0x4C;
// The class id every link's header carries.
constexpr Guid kLinkClassId{0x00021401, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// The property set of application model properties: 5 the model id, 26 the activation class id.
constexpr Guid kAppModelPropertySet{0x9F4C2855, 0x9F79, 0x4B39, {0xA8, 0xD0, 0xE1, 0xD4, 0x2D, 0xE1, 0xD5, 0xF3}};
constexpr uint32_t kAppIdProperty = 5;
constexpr uint32_t kClassIdProperty = 26;
constexpr uint32_t kDualModeProperty = 11;

// Header flags.
constexpr uint32_t kHasTargetIdList = 0x01;
// These bits are the only sign of which optional parts follow the header. The encoder here never
// sets the target id list or relative path bits, but the decoder must still step over those parts
// in links that have them.
constexpr uint32_t kHasLinkInfo = 0x02;
constexpr uint32_t kHasName = 0x04;
constexpr uint32_t kHasRelativePath = 0x08;
constexpr uint32_t kHasWorkingDir = 0x10;
constexpr uint32_t kHasArguments = 0x20;
constexpr uint32_t kHasIconLocation = 0x40;
constexpr uint32_t kIsUnicode = 0x80;

constexpr uint32_t kPropertyStoreSignature = 0xA0000009;
constexpr uint32_t kPropertyStorageVersion = 0x53505331;
constexpr uint16_t kTypeBool = 0x000B;
constexpr uint16_t kTypeWideString = 0x001F;
constexpr uint16_t kTypeClassId = 0x0048;
constexpr uint32_t kVolumeAndLocalPath = 0x01;
constexpr uint32_t kDriveFixed = 3;
constexpr uint32_t kFileAttributeNormal = 0x80;
constexpr uint32_t kShowNormal = 1;

// Grows the link in memory, each integer lowest byte first whatever the host's own order:
// U32(0x4C) appends 4C 00 00 00.
class Writer {
 public:
  void U8(uint8_t v) { bytes_.push_back(v); }
  void U16(uint16_t v) {
    for (int i = 0; i < 2; ++i) U8(static_cast<uint8_t>(v >> (8 * i)));
  }
  void U32(uint32_t v) {
    for (int i = 0; i < 4; ++i) U8(static_cast<uint8_t>(v >> (8 * i)));
  }
  void Zeros(size_t n) { bytes_.insert(bytes_.end(), n, 0); }
  void GuidBytes(const Guid& guid) {
    uint8_t raw[16];
    WriteGuidBytes(guid, raw);
    bytes_.insert(bytes_.end(), raw, raw + 16);
  }
  void Wide(std::u16string_view text) {
    for (char16_t c : text) U16(c);
  }
  // Gives exactly one byte per UTF-16 unit, so a surrogate pair becomes two question marks.
  // WriteLinkInfo relies on this when it computes the offsets behind the ANSI path from
  // target.size().
  void Ansi(std::u16string_view text) {
    // The code page's form; what it cannot hold is in the UTF-16 copy beside it.
    for (char16_t c : text) U8(c < 0x80 ? static_cast<uint8_t>(c) : '?');
  }
  // Fills in a size that was unknown when its place was written. The four bytes must already
  // exist, so `at` is a size() taken just before a placeholder U32.
  void PatchU32(size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes_[at + i] = static_cast<uint8_t>(v >> (8 * i));
  }
  size_t size() const { return bytes_.size(); }
  std::vector<uint8_t>& bytes() { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

// A view of bytes it does not own, which must outlive it. U16, U32 and GuidAt do not test the
// range, so callers establish it first; Ansi, WideZ and Wide keep to the limits themselves.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  // Subtracts instead of adding, since at + n could wrap around for a huge `n` taken from the
  // file. With 100 bytes, `at` 96 allows up to 4 more and `at` 100 allows none.
  bool Has(size_t at, size_t n) const { return at <= size_ && n <= size_ - at; }
  uint16_t U16(size_t at) const { return static_cast<uint16_t>(data_[at] | data_[at + 1] << 8); }
  uint32_t U32(size_t at) const {
    return static_cast<uint32_t>(data_[at]) | static_cast<uint32_t>(data_[at + 1]) << 8 |
           static_cast<uint32_t>(data_[at + 2]) << 16 | static_cast<uint32_t>(data_[at + 3]) << 24;
  }
  Guid GuidAt(size_t at) const { return ReadGuidBytes(data_ + at); }
  // A NUL-terminated byte string starting at `at`, within [at, end).
  bool Ansi(size_t at, size_t end, std::u16string* out) const {
    out->clear();
    for (size_t i = at; i < end && i < size_; ++i) {
      if (data_[i] == 0) return true;
      // No code page is applied: each byte becomes the code unit of the same value.
      out->push_back(static_cast<char16_t>(data_[i]));
    }
    return false;
  }
  bool WideZ(size_t at, size_t end, std::u16string* out) const {
    out->clear();
    for (size_t i = at; i + 1 < end && i + 1 < size_; i += 2) {
      const char16_t c = U16(i);
      if (c == 0) return true;
      out->push_back(c);
    }
    return false;
  }
  // The range test comes before the resize, so a count from the file cannot size the string beyond
  // what the data holds.
  bool Wide(size_t at, size_t count, std::u16string* out) const {
    if (!Has(at, count * 2)) return false;
    out->resize(count);
    for (size_t i = 0; i < count; ++i) (*out)[i] = U16(at + 2 * i);
    return true;
  }
  size_t size() const { return size_; }

 private:
  const uint8_t* data_;
  size_t size_;
};

std::u16string PathText(const base::FilePath& path) { return base::Utf8ToUtf16(path.value()); }
base::FilePath TextPath(const std::u16string& text) { return base::FilePath(base::Utf16ToUtf8(text)); }

void WriteLinkInfo(Writer& w, std::u16string_view target) {
  // Header of 0x24 bytes (with the UTF-16 offsets), the volume, the ANSI path, the empty suffix,
  // then the UTF-16 path and suffix.
  constexpr uint32_t kInfoHeader = 0x24;
  constexpr uint32_t kVolumeSize = 0x10 + 1;  // no label: one NUL
  // Offsets count from the start of this structure and are fixed before anything is written, so
  // the writes below must keep this order and these lengths. For the target "/a/b": ansi_at 36 +
  // 17 = 53, suffix_at 53 + 4 + 1 = 58, wide_at 59 rounded up to 60, wide_suffix_at 60 + 10 = 70,
  // total 72.
  const uint32_t volume_at = kInfoHeader;
  const uint32_t ansi_at = volume_at + kVolumeSize;
  const uint32_t suffix_at = ansi_at + static_cast<uint32_t>(target.size()) + 1;
  uint32_t wide_at = suffix_at + 1;
  wide_at += wide_at & 1;  // UTF-16 text starts on an even offset
  const uint32_t wide_suffix_at = wide_at + static_cast<uint32_t>(target.size() + 1) * 2;
  const uint32_t total = wide_suffix_at + 2;

  const size_t start = w.size();
  w.U32(total);
  w.U32(kInfoHeader);
  w.U32(kVolumeAndLocalPath);
  w.U32(volume_at);
  w.U32(ansi_at);
  w.U32(0);  // no network location
  w.U32(suffix_at);
  w.U32(wide_at);
  w.U32(wide_suffix_at);
  // Volume: size, drive type, serial number, label offset, the empty label.
  w.U32(kVolumeSize);
  w.U32(kDriveFixed);
  w.U32(0);
  w.U32(0x10);
  w.U8(0);
  w.Ansi(target);
  w.U8(0);
  w.U8(0);  // the empty common path suffix
  while (w.size() - start < wide_at) w.U8(0);
  w.Wide(target);
  w.U16(0);
  w.U16(0);
}

// The count is a 16-bit number of UTF-16 units, so longer text is cut at 65535 to keep count and
// contents in step. No terminator follows, and empty text still writes its zero count because its
// header flag promises a string.
void WriteCountedString(Writer& w, std::u16string_view text) {
  const size_t count = text.size() > 0xFFFF ? 0xFFFF : text.size();
  w.U16(static_cast<uint16_t>(count));
  w.Wide(text.substr(0, count));
}

// Nests a block, one storage and its values, each opening with a size that is patched once its end
// is known. With none of the three options set it writes nothing.
void WritePropertyStore(Writer& w, const ShortcutLinkProperties& p) {
  const bool app_id = p.options & ShortcutLinkProperties::kAppId;
  const bool class_id = p.options & ShortcutLinkProperties::kClassId;
  const bool dual_mode = p.options & ShortcutLinkProperties::kDualMode;
  if (!app_id && !class_id && !dual_mode) return;
  const size_t block = w.size();
  w.U32(0);
  w.U32(kPropertyStoreSignature);
  const size_t storage = w.size();
  w.U32(0);
  w.U32(kPropertyStorageVersion);
  w.GuidBytes(kAppModelPropertySet);
  // Frames one value. The head takes 4 + 4 + 1 + 2 + 2 = 13 bytes, which is where
  // ReadPropertyValues expects the payload; a class id therefore has a size of 13 + 16 = 29.
  auto value = [&](uint32_t id, uint16_t type, auto&& payload) {
    const size_t at = w.size();
    w.U32(0);
    w.U32(id);
    w.U8(0);
    w.U16(type);
    w.U16(0);
    payload();
    w.PatchU32(at, static_cast<uint32_t>(w.size() - at));
  };
  if (app_id)
    value(kAppIdProperty, kTypeWideString, [&] {
      // The count includes the NUL, and zeros fill the text up to a multiple of four bytes. An id
      // of 4 units takes 10 bytes and gets 2 zeros; one of 5 units takes 12 and gets none, thanks
      // to the outer remainder.
      const size_t bytes = (p.app_id.size() + 1) * 2;
      w.U32(static_cast<uint32_t>(p.app_id.size() + 1));
      w.Wide(p.app_id);
      w.U16(0);
      w.Zeros((4 - bytes % 4) % 4);
    });
  if (dual_mode)
    value(kDualModeProperty, kTypeBool, [&] {
      w.U16(p.dual_mode ? 0xFFFF : 0);
      w.U16(0);
    });
  if (class_id) value(kClassIdProperty, kTypeClassId, [&] { w.GuidBytes(p.class_id); });
  w.U32(0);  // end of the values
  // Patched after the zero that ends the values, so the size covers it. The block's size likewise
  // covers the zero that ends the storages, and DecodeShellLink steps over the whole block by it.
  w.PatchU32(storage, static_cast<uint32_t>(w.size() - storage));
  w.U32(0);  // end of the storages
  w.PatchU32(block, static_cast<uint32_t>(w.size() - block));
}

// One storage's values, within [at, end).
void ReadPropertyValues(const Reader& r, size_t at, size_t end, uint32_t mask, ShortcutLinkProperties* out) {
  while (r.Has(at, 4) && at + 4 <= end) {
    const uint32_t value_size = r.U32(at);
    // Fewer than 13 bytes cannot hold the head read below, and the zero that ends the list falls
    // under this too. The minimum also makes every pass advance. Values read before the stop are
    // kept.
    if (value_size == 0 || value_size < 13 || value_size > end - at) return;
    const uint32_t id = r.U32(at + 4);
    const uint16_t type = r.U16(at + 9);
    const size_t payload = at + 13;
    const size_t payload_end = at + value_size;
    if (id == kAppIdProperty && type == kTypeWideString && (mask & ShortcutLinkProperties::kAppId) &&
        payload + 4 <= payload_end) {
      const uint32_t count = r.U32(payload);
      std::u16string text;
      // The 4 is the count field itself. A value of 27 bytes has a payload of 14, leaving room for
      // (14 - 4) / 2 = 5 units.
      if (count > 0 && count <= (payload_end - payload - 4) / 2 && r.Wide(payload + 4, count, &text)) {
        // Drops the terminator that the count includes, and whatever follows it.
        text.resize(text.find(u'\0') == std::u16string::npos ? text.size() : text.find(u'\0'));
        out->app_id = std::move(text);
        out->options |= ShortcutLinkProperties::kAppId;
      }
    } else if (id == kClassIdProperty && type == kTypeClassId && (mask & ShortcutLinkProperties::kClassId) &&
               payload + 16 <= payload_end) {
      out->class_id = r.GuidAt(payload);
      out->options |= ShortcutLinkProperties::kClassId;
    } else if (id == kDualModeProperty && type == kTypeBool && (mask & ShortcutLinkProperties::kDualMode) &&
               payload + 2 <= payload_end) {
      out->dual_mode = r.U16(payload) != 0;
      out->options |= ShortcutLinkProperties::kDualMode;
    }
    at = payload_end;
  }
}

// Walks the storages of one block. The 24 bytes are the size, the version and the set id that
// precede the first value; storages of another version or set are skipped by their size, and the
// closing zero ends the walk.
void ReadPropertyStore(const Reader& r, size_t at, size_t end, uint32_t mask, ShortcutLinkProperties* out) {
  while (r.Has(at, 4) && at + 4 <= end) {
    const uint32_t storage_size = r.U32(at);
    if (storage_size < 24 || storage_size > end - at) return;
    if (r.U32(at + 4) == kPropertyStorageVersion && r.GuidAt(at + 8) == kAppModelPropertySet)
      ReadPropertyValues(r, at + 24, at + storage_size, mask, out);
    at += storage_size;
  }
}

// Prefers the UTF-16 path and falls back to the byte string when the header is too short for the
// wide offsets or the wide path is absent or unterminated. The caller must have shown that [at,
// end) lies within the data. On false, DecodeShellLink goes on without a target instead of
// failing.
bool ReadLinkInfo(const Reader& r, size_t at, size_t end, std::u16string* target) {
  if (end - at < 0x1C) return false;
  const uint32_t header = r.U32(at + 4);
  const uint32_t flags = r.U32(at + 8);
  if (!(flags & kVolumeAndLocalPath)) return false;
  const size_t size = end - at;
  const uint32_t base_at = r.U32(at + 16);
  const uint32_t suffix_at = r.U32(at + 24);
  std::u16string base, suffix;
  if (header >= 0x24 && size >= 0x24) {
    const uint32_t wide_base_at = r.U32(at + 28);
    const uint32_t wide_suffix_at = r.U32(at + 32);
    if (wide_base_at > 0 && wide_base_at < size && r.WideZ(at + wide_base_at, end, &base)) {
      if (wide_suffix_at > 0 && wide_suffix_at < size) r.WideZ(at + wide_suffix_at, end, &suffix);
      *target = base + suffix;
      return true;
    }
  }
  if (base_at == 0 || base_at >= size || !r.Ansi(at + base_at, end, &base)) return false;
  if (suffix_at > 0 && suffix_at < size) r.Ansi(at + suffix_at, end, &suffix);
  *target = base + suffix;
  return true;
}

}  // namespace

void SetShortcutDescription(ShortcutLinkProperties* properties, std::u16string description) {
  properties->description = std::move(description);
  properties->options |= ShortcutLinkProperties::kDescription;
}

std::vector<uint8_t> EncodeShellLink(const ShortcutLinkProperties& p) {
  using P = ShortcutLinkProperties;
  // An empty target counts as absent. The other strings go by their bit alone, so an empty
  // description with its bit set is still written.
  const bool target = (p.options & P::kTarget) && !p.target.empty();
  const bool description = p.options & P::kDescription;
  const bool working_dir = p.options & P::kWorkingDirectory;
  const bool arguments = p.options & P::kArguments;
  const bool icon = p.options & P::kIcon;
  uint32_t flags = kIsUnicode;
  if (target) flags |= kHasLinkInfo;
  if (description) flags |= kHasName;
  if (working_dir) flags |= kHasWorkingDir;
  if (arguments) flags |= kHasArguments;
  if (icon) flags |= kHasIconLocation;

  Writer w;
  w.U32(kHeaderSize);
  w.GuidBytes(kLinkClassId);
  w.U32(flags);
  w.U32(target ? kFileAttributeNormal : 0);
  w.Zeros(24);  // creation, access and write times
  w.U32(0);     // file size
  // Lands at offset 4 + 16 + 4 + 4 + 24 + 4 = 56, where DecodeShellLink reads it. An index of -1
  // goes out as FFFFFFFF and is cast back there.
  w.U32(static_cast<uint32_t>(icon ? p.icon_index : 0));
  w.U32(kShowNormal);
  w.U16(0);  // hot key
  w.Zeros(10);
  // The strings carry no tag of their own, so the decoder tells them apart only by the flags and
  // this order.
  if (target) WriteLinkInfo(w, PathText(p.target));
  if (description) WriteCountedString(w, p.description);
  if (working_dir) WriteCountedString(w, PathText(p.working_directory));
  if (arguments) WriteCountedString(w, p.arguments);
  if (icon) WriteCountedString(w, PathText(p.icon));
  WritePropertyStore(w, p);
  w.U32(0);  // end of the extra data
  return std::move(w.bytes());
}

// Parts outside the mask are still parsed, because the length of one gives the start of the next.
// Presence bits are added to those `out` already has, so a caller passes a fresh record, as
// ReadShortcutLink does.
bool DecodeShellLink(const uint8_t* data, size_t size, uint32_t mask, ShortcutLinkProperties* out) {
  using P = ShortcutLinkProperties;
  Reader r(data, size);
  if (!r.Has(0, kHeaderSize) || r.U32(0) != kHeaderSize || r.GuidAt(4) != kLinkClassId) return false;
  const uint32_t flags = r.U32(20);
  const int32_t icon_index = static_cast<int32_t>(r.U32(56));
  size_t at = kHeaderSize;
  if (flags & kHasTargetIdList) {
    if (!r.Has(at, 2)) return false;
    // The list's size does not count its own two bytes: a size of 20 moves from 76 to 98.
    at += 2 + r.U16(at);
    if (at > size) return false;
  }
  if (flags & kHasLinkInfo) {
    if (!r.Has(at, 4)) return false;
    const uint32_t info_size = r.U32(at);
    if (info_size < 4 || !r.Has(at, info_size)) return false;
    std::u16string target;
    if ((mask & P::kTarget) && ReadLinkInfo(r, at, at + info_size, &target)) {
      out->target = TextPath(target);
      out->options |= P::kTarget;
    }
    at += info_size;
  }
  const bool unicode = flags & kIsUnicode;
  // Reads the string at `at` and moves past it. A count of 3 advances by 2 + 6 bytes in a Unicode
  // link and by 2 + 3 otherwise.
  auto counted = [&](std::u16string* text) {
    if (!r.Has(at, 2)) return false;
    const size_t count = r.U16(at);
    at += 2;
    if (unicode) {
      if (!r.Wide(at, count, text)) return false;
      at += count * 2;
      return true;
    }
    if (!r.Has(at, count)) return false;
    text->clear();
    for (size_t i = 0; i < count; ++i) text->push_back(static_cast<char16_t>(data[at + i]));
    at += count;
    return true;
  };
  std::u16string text;
  if (flags & kHasName) {
    if (!counted(&text)) return false;
    if (mask & P::kDescription) SetShortcutDescription(out, text);
  }
  // Read only to get past it; the record has no field for a relative path.
  if ((flags & kHasRelativePath) && !counted(&text)) return false;
  if (flags & kHasWorkingDir) {
    if (!counted(&text)) return false;
    if (mask & P::kWorkingDirectory) {
      out->working_directory = TextPath(text);
      out->options |= P::kWorkingDirectory;
    }
  }
  if (flags & kHasArguments) {
    if (!counted(&text)) return false;
    if (mask & P::kArguments) {
      out->arguments = text;
      out->options |= P::kArguments;
    }
  }
  if (flags & kHasIconLocation) {
    if (!counted(&text)) return false;
    if (mask & P::kIcon) {
      out->icon = TextPath(text);
      out->icon_index = icon_index;
      out->options |= P::kIcon;
    }
  }
  // Extra data blocks, up to the terminal one (a size below 4) or the end.
  while (r.Has(at, 4)) {
    const uint32_t block_size = r.U32(at);
    if (block_size < 4) break;
    // A block needs 8 bytes for its size and signature. A size of 4 to 7, or one that runs past
    // the end, fails the whole decode, while an unknown signature is just stepped over.
    if (block_size < 8 || !r.Has(at, block_size)) return false;
    if (r.U32(at + 4) == kPropertyStoreSignature) ReadPropertyStore(r, at + 8, at + block_size, mask, out);
    at += block_size;
  }
  return true;
}

// Settles the complete record first, then encodes it. Replace and update need an existing link
// that decodes, so they fail on a missing or malformed file before anything is written. No
// operation writes a link without a target.
bool WriteShortcutLink(const base::FilePath& link, const ShortcutLinkProperties& properties,
                       ShortcutOperation operation) {
  using P = ShortcutLinkProperties;
  ShortcutLinkProperties written = properties;
  if (operation != ShortcutOperation::kCreate) {
    ShortcutLinkProperties existing;
    if (!ReadShortcutLink(link, P::kAll, &existing)) return false;
    if (operation == ShortcutOperation::kUpdate) {
      // The given fields over the link's own.
      written = existing;
      // The bits decide, not the values: empty arguments with their bit set clear the old ones,
      // and a value without its bit is ignored.
      const uint32_t given = properties.options;
      if (given & P::kTarget) written.target = properties.target;
      if (given & P::kWorkingDirectory) written.working_directory = properties.working_directory;
      if (given & P::kArguments) written.arguments = properties.arguments;
      if (given & P::kDescription) written.description = properties.description;
      if (given & P::kIcon) {
        written.icon = properties.icon;
        written.icon_index = properties.icon_index;
      }
      if (given & P::kAppId) written.app_id = properties.app_id;
      if (given & P::kDualMode) written.dual_mode = properties.dual_mode;
      if (given & P::kClassId) written.class_id = properties.class_id;
      written.options |= given;
    } else if (!(written.options & P::kTarget) && (existing.options & P::kTarget)) {
      written.target = existing.target;
      written.options |= P::kTarget;
    }
  }
  if (!(written.options & P::kTarget) || written.target.empty()) return false;
  const std::vector<uint8_t> bytes = EncodeShellLink(written);
  return base::WriteFileAtomically(link, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Decodes into a local record, so `out` stays as it was on failure. On success it is replaced
// whole: fields outside the mask or absent from the link come back as defaults.
bool ReadShortcutLink(const base::FilePath& link, uint32_t mask, ShortcutLinkProperties* out) {
  std::optional<std::string> bytes = base::ReadFileToString(link);
  if (!bytes) return false;
  ShortcutLinkProperties read;
  if (!DecodeShellLink(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size(), mask, &read)) return false;
  *out = std::move(read);
  return true;
}

}  // namespace platform
