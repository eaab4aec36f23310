/*
 * Implements font values, font streams, the default font manager and the reading of table
 * directories. Lookups go through the free functions to a FontManager, whose base version finds
 * nothing; the default manager is made on first use and then shared by the process. The directory
 * reader needs only Read and Rewind from a stream, so it reaches each position by rewinding and
 * skipping forward.
 */
#include "graphics/text/fonts.h"

#include <atomic>
#include <cstring>
#include <thread>

#include "graphics/text/freetype_typeface.h"

namespace graphics {

// The default style (400, 5, 0) packs to 0x00050190. Values outside their field are cut to its low
// bits, so only weights up to 65535 and widths and slants up to 255 survive a round trip.
uint32_t PackFontStyle(const FontStyle& style) {
  return (static_cast<uint32_t>(style.weight) & 0xFFFF) | (static_cast<uint32_t>(style.width) & 0xFF) << 16 |
         (static_cast<uint32_t>(style.slant) & 0xFF) << 24;
}

FontStyle UnpackFontStyle(uint32_t packed) {
  return FontStyle{static_cast<int32_t>(packed & 0xFFFF), static_cast<int32_t>((packed >> 16) & 0xFF),
                   static_cast<int32_t>(packed >> 24)};
}

namespace {
std::atomic<uint32_t> g_next_typeface_id{1};
}  // namespace

// The atomic increment gives concurrent callers different ids, starting at 1.
uint32_t NewTypefaceId() { return g_next_typeface_id.fetch_add(1); }

Typeface::Typeface(const FontStyle& style, bool fixed_pitch)
    : unique_id_(NewTypefaceId()), style_(PackFontStyle(style)), fixed_pitch_(fixed_pitch) {}

void Typeface::CharsToGlyphs(const int32_t*, int32_t count, uint16_t* glyphs) const {
  for (int32_t i = 0; i < count; ++i) glyphs[i] = 0;
}

// Typefaces are compared by identity, so two separately made faces of the same style differ. A
// font whose size is NaN does not equal even itself.
bool TextFontEquals(const TextFont& a, const TextFont& b) {
  return a.typeface.get() == b.typeface.get() && a.size == b.size && a.horizontal_scale == b.horizontal_scale &&
         a.skew == b.skew && a.flags == b.flags && a.edging == b.edging && a.hinting == b.hinting;
}

// Clears the bit before setting it, leaving the others alone: flags 0x09 with false become 0x08.
void SetTextFontFlagBit0(TextFont* font, bool value) {
  font->flags = static_cast<uint8_t>((font->flags & ~1u) | (value ? 1u : 0u));
}

void SetTextFontFlagBit3(TextFont* font, bool value) {
  font->flags = static_cast<uint8_t>((font->flags & ~8u) | (value ? 8u : 0u));
}

void SetTextFontHinting(TextFont* font, uint8_t level) { font->hinting = level; }

// The flags come first and then the metrics in array order; ReadFontMetrics must follow the same
// sequence.
void WriteFontMetrics(EffectWriter& writer, const FontMetricsRecord& record) {
  writer.WriteU32(record.flags);
  for (float metric : record.metrics) writer.WriteF32(metric);
}

void ReadFontMetrics(EffectReader& reader, std::optional<FontMetricsRecord>* out) {
  FontMetricsRecord record;
  record.flags = reader.ReadU32();
  for (float& metric : record.metrics) metric = reader.ReadF32();
  // One check after all reads is enough, and `out` never receives a partly read record.
  if (reader.IsValid())
    *out = record;
  else
    out->reset();
}

// Streams.

std::unique_ptr<FileFontStream> FileFontStream::Open(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return nullptr;
  return std::unique_ptr<FileFontStream>(new FileFontStream(file));
}

// No null check is needed, as Open creates the object only for a file that opened.
FileFontStream::~FileFontStream() { std::fclose(file_); }

size_t FileFontStream::Read(void* buffer, size_t size) {
  if (buffer) return std::fread(buffer, 1, size, file_);
  // A skip: no further than the end of the file.
  const long here = std::ftell(file_);
  // A seek past the end of a file can succeed, so the remaining length is measured first. At
  // offset 90 of 100 bytes, skipping 50 moves to the end and answers 10.
  if (here < 0 || std::fseek(file_, 0, SEEK_END) != 0) return 0;
  const long end = std::ftell(file_);
  const size_t left = end > here ? static_cast<size_t>(end - here) : 0;
  const size_t skipped = size < left ? size : left;
  std::fseek(file_, here + static_cast<long>(skipped), SEEK_SET);
  return skipped;
}

bool FileFontStream::Rewind() { return std::fseek(file_, 0, SEEK_SET) == 0; }

size_t MemoryFontStream::Read(void* buffer, size_t size) {
  // offset_ never passes size_, because each read adds at most what is left, so this subtraction
  // cannot wrap.
  const size_t left = size_ - offset_;
  const size_t count = size < left ? size : left;
  if (buffer && count) std::memcpy(buffer, data_ + offset_, count);
  offset_ += count;
  return count;
}

// The font manager.

RefPtr<Typeface> FontManager::MatchFamilyStyle(const char*, const FontStyle&) const { return nullptr; }
RefPtr<Typeface> FontManager::MatchFamilyStyleCharacter(const char*, const FontStyle&, int32_t) const {
  return nullptr;
}
RefPtr<Typeface> FontManager::MakeFromData(RefPtr<SharedBytes>, int32_t) const { return nullptr; }
RefPtr<Typeface> FontManager::MakeFromStream(std::unique_ptr<FontStream>, int32_t) const { return nullptr; }
RefPtr<Typeface> FontManager::LegacyMakeTypeface(const char*, const FontStyle&) const { return nullptr; }

namespace {

std::atomic<FontManagerFactory> g_factory_hook{nullptr};

}  // namespace

void SetFontManagerFactoryHook(FontManagerFactory factory) { g_factory_hook.store(factory); }

FontManager* MakePlatformFontManager() { return new FreeTypeFontManager(); }

RefPtr<FontManager> GetDefaultFontManager() {
  // Released at process exit.
  static RefPtr<FontManager> instance;
  // 0 means not started, 1 being made and 2 ready. The thread that moves it from 0 to 1 makes the
  // manager and the others wait for 2; the release store paired with their acquire load makes
  // `instance` visible to them.
  static std::atomic<uint8_t> once{0};
  uint8_t state = 0;
  if (once.compare_exchange_strong(state, 1, std::memory_order_acq_rel)) {
    // The hook is read only here, so it must be installed before the first call. It must not ask
    // for the default manager itself, or it would wait for its own completion.
    FontManagerFactory hook = g_factory_hook.load();
    FontManager* made = hook ? hook() : MakePlatformFontManager();
    if (!made) made = new FontManager();
    instance.reset(made);
    once.store(2, std::memory_order_release);
  } else {
    while (once.load(std::memory_order_acquire) != 2) std::this_thread::yield();
  }
  return instance;
}

void MatchTypefaceOrEmpty(const FontManager& manager, RefPtr<Typeface>* out, const char* family,
                          const FontStyle& style) {
  *out = manager.MatchFamilyStyle(family, style);
  // Callers can use the result without a null check: a failed match gives the base typeface, which
  // maps every character to glyph 0.
  if (!*out) *out = MakeRef<Typeface>();
}

void MatchTypefaceStyleCharacter(const FontManager& manager, RefPtr<Typeface>* out, const char* family,
                                 const FontStyle& style, int32_t character) {
  *out = manager.MatchFamilyStyleCharacter(family, style, character);
}

void MakeTypefaceFromData(const FontManager& manager, RefPtr<Typeface>* out, RefPtr<SharedBytes> data,
                          int32_t face_index) {
  // Null data is answered here, without calling the manager.
  if (!data) {
    *out = nullptr;
    return;
  }
  *out = manager.MakeFromData(std::move(data), face_index);
}

void MakeTypefaceFromStream(const FontManager& manager, RefPtr<Typeface>* out, std::unique_ptr<FontStream>* stream,
                            int32_t face_index) {
  // The caller's stream pointer ends up null on both paths, because the other one moves it into
  // the manager's argument.
  if (!*stream) {
    stream->reset();
    *out = nullptr;
    return;
  }
  *out = manager.MakeFromStream(std::move(*stream), face_index);
}

void LegacyMakeTypeface(const FontManager& manager, RefPtr<Typeface>* out, const char* family,
                        const FontStyle& style) {
  *out = manager.LegacyMakeTypeface(family, style);
}

uint16_t CallWithTypefaceOrDefault(const RefPtr<Typeface>& holder, int32_t value) {
  if (holder) return holder->UnicharToGlyph(value);
  RefPtr<Typeface> fallback;
  // With no family name and the default style this yields at least the empty typeface, so
  // `fallback` can be used directly.
  MatchTypefaceOrEmpty(*GetDefaultFontManager(), &fallback, nullptr, FontStyle{});
  return fallback->UnicharToGlyph(value);
}

// The table directory.

namespace {

uint32_t BigEndian32(const uint8_t* p) {
  // Widening each byte before the shift keeps a high first byte from overflowing a signed int.
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// Skips `count` bytes, answering whether all were skipped.
bool SkipBytes(FontStream* stream, size_t count) { return stream->Read(nullptr, count) == count; }

}  // namespace

// The output is emptied first and filled only after everything has been read, so a failure leaves
// a count of 0 and no entries. The face index matters only for collections.
bool ReadFontTableDirectory(FontTableDirectory* out, FontStream* stream, int32_t face_index) {
  out->table_count = 0;
  out->entries.reset();
  uint8_t buffer[1024];
  // 16 bytes cover a collection's tag, version, font count and first face offset, or the 12-byte
  // header of a plain font with room to spare.
  if (!stream->Rewind() || stream->Read(buffer, 16) < 16) return false;
  uint8_t offset_subtable[12];
  size_t directory_start;
  if (std::memcmp(buffer, "ttcf", 4) == 0) {
    const uint32_t font_count = BigEndian32(buffer + 8);
    // A negative index turns into a huge unsigned number, which the range check rejects for any
    // ordinary font count.
    const uint32_t index = static_cast<uint32_t>(face_index);
    if (index >= font_count) return false;
    uint32_t face_offset = BigEndian32(buffer + 12);
    if (index > 0) {
      // Entry i lies at 12 + 4i: read up to it in pieces through the stack buffer, so that no
      // face index sizes an allocation.
      if (!stream->Rewind()) return false;
      // For face 2 this is 20 bytes, after which the next 4 are its offset. The 64-bit sum cannot
      // wrap for large indexes.
      uint64_t left = 12 + uint64_t{index} * 4;
      while (left > 0) {
        const size_t piece = left < sizeof(buffer) ? static_cast<size_t>(left) : sizeof(buffer);
        if (stream->Read(buffer, piece) != piece) return false;
        left -= piece;
      }
      if (stream->Read(buffer, 4) != 4) return false;
      face_offset = BigEndian32(buffer);
    }
    // Face offsets count from the start of the file, hence the rewind before skipping.
    if (!stream->Rewind() || !SkipBytes(stream, face_offset)) return false;
    if (stream->Read(offset_subtable, 12) != 12) return false;
    directory_start = size_t{face_offset} + 12;
  } else {
    std::memcpy(offset_subtable, buffer, 12);
    directory_start = 12;
  }
  const int32_t count = offset_subtable[4] << 8 | offset_subtable[5];
  if (count == 0) return false;
  // The plain path has already read 4 bytes of the first entry, so both paths go back and position
  // themselves afresh.
  if (!stream->Rewind() || !SkipBytes(stream, directory_start)) return false;
  // The count has 16 bits, so this is at most 65535 * 16 = 1048560 bytes.
  const size_t size = size_t(count) * 16;
  std::unique_ptr<uint8_t[]> entries(new uint8_t[size]);
  if (stream->Read(entries.get(), size) != size) return false;
  out->table_count = count;
  out->entries = std::move(entries);
  return true;
}

// `tags` needs room for every table, so a caller can pass null first to learn the count. The
// second call works because reading starts with a rewind.
int32_t GetFontTableTags(FontStream* stream, int32_t face_index, uint32_t* tags) {
  FontTableDirectory directory;
  if (!ReadFontTableDirectory(&directory, stream, face_index)) return 0;
  if (tags) {
    // The tag is the first 4 bytes of each 16-byte entry, converted here to a native integer.
    for (int32_t i = 0; i < directory.table_count; ++i) tags[i] = BigEndian32(directory.entries.get() + 16 * i);
  }
  return directory.table_count;
}

}  // namespace graphics
