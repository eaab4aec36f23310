#include "render_common/written_page_setup.h"

#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

#include "ipc/bindings/runtime/message.h"
#include "net/base/origin.h"
#include "render_common/renderer_settings.h"
#include "render_common/view_geometry.h"

namespace render_common {

namespace wire = ipc::bindings;

namespace {

// The bytes of an object's last word past its end, by the end's offset in the word (none when it
// ends on a word).
constexpr uint64_t kPadding[8] = {0, ~uint64_t{0} << 8, ~uint64_t{0} << 16, ~uint64_t{0} << 24,
                                  ~uint64_t{0} << 32, ~uint64_t{0} << 40, ~uint64_t{0} << 48, ~uint64_t{0} << 56};

#if defined(__x86_64__)
// Whether the `count` words at `a` all hold `x` and the `count` words at `b` all hold `y`, two
// words at a time.
template <uint32_t count>
[[gnu::noinline]] bool SameWords(const uint8_t* a, uint64_t x, const uint8_t* b, uint64_t y) {
  const __m128i xs = _mm_set1_epi64x(static_cast<int64_t>(x));
  const __m128i ys = _mm_set1_epi64x(static_cast<int64_t>(y));
  const auto pair = [&](size_t i) {
    const __m128i as = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 16 * i));
    const __m128i bs = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 16 * i));
    return _mm_and_si128(_mm_cmpeq_epi32(as, xs), _mm_cmpeq_epi32(bs, ys));
  };
  const __m128i same = [&]<size_t... i>(std::index_sequence<i...>) {
    return (_mm_set1_epi32(-1) & ... & pair(i));
  }(std::make_index_sequence<count / 2>());
  uint64_t differ = static_cast<uint32_t>(_mm_movemask_epi8(same)) ^ 0xffff;
  if constexpr (count % 2 == 1) {
    uint64_t last_a, last_b;
    std::memcpy(&last_a, a + 8 * (count - 1), 8);
    std::memcpy(&last_b, b + 8 * (count - 1), 8);
    differ |= (last_a ^ x) | (last_b ^ y);
  }
  return differ == 0;
}
#endif

// The bytes every object but the record's last ones has after it: the record goes on, so the walk
// may ask for them at once. They hold a text's struct and array header, read before the text's
// length is known.
constexpr uint64_t kRoom = 24;

// The objects of a record in the order the writer allocates them. `next` is where the next object
// must begin. Up to the record's last objects it stays `kRoom` bytes short of the message's end
// (`limit_`): whatever follows must hold at least that much, so a record that does not leave it
// is one that would be refused further on anyway, and each object's headers are read without
// asking first whether they fit. An object of up to 2^32 bytes fits when `next + its size` does
// not pass the limit (a message being far shorter than 2^63 bytes). The last objects (`kLast`)
// are bounded by the end itself.
class WrittenWalk {
 public:
  // `next + kRoom` inside the message.
  WrittenWalk(const uint8_t* data, uint64_t size, uint64_t next)
      : d_(data), size_(size), limit_(size - kRoom), next_(next) {}

  template <typename T>
  [[gnu::always_inline]] T Get(uint64_t at) const {
    T v;
    std::memcpy(&v, d_ + at, sizeof(T));
    return v;
  }
  [[gnu::always_inline]] uint64_t Word(uint64_t at) const { return Get<uint64_t>(at); }
  [[gnu::always_inline]] bool Null(uint64_t field) const { return Word(field) == 0; }
  uint64_t next() const { return next_; }
  uint64_t size() const { return size_; }
  // Whether objects up to `end` may be walked without asking again.
  [[gnu::always_inline]] bool Fits(uint64_t end) const { return end <= limit_; }
  // Goes on at `next`, what a stage out of line found, or false when it found 0.
  [[gnu::always_inline]] bool Skip(uint64_t next) {
    next_ = next;
    return next != 0;
  }
  const uint8_t* data() const { return d_; }

  // The struct of `size` bytes (a multiple of 8) with the header {size, 0} that the pointer field
  // at `field` names, beginning where the walk is.
  template <bool kLast = false>
  [[gnu::always_inline]] bool Struct(uint64_t field, uint32_t size, uint64_t* at) {
    // The object is read where the pointer names it, so that its loads need not wait for the
    // sizes of the objects before it; that this is where the walk is, is only compared.
    const uint64_t target = field + Word(field);
    if (target != next_ || next_ + size > (kLast ? size_ : limit_) || Word(target) != size) return false;
    *at = target;
    next_ = target + size;
    return true;
  }
  // The array {8 + width * n, n} the pointer field at `field` names, beginning where the walk is,
  // the bytes after its last element to the next multiple of 8 zero.
  template <uint32_t width>
  [[gnu::always_inline]] bool Array(uint64_t field, uint64_t* at, uint32_t* count) {
    const uint64_t target = field + Word(field);
    if (target != next_) return false;
    const uint32_t bytes = Get<uint32_t>(target);
    const uint32_t n = Get<uint32_t>(target + 4);
    if (bytes != 8 + uint64_t{n} * width) return false;
    if constexpr (width % 8 == 0) {
      if (next_ + bytes > limit_) return false;
      *at = target;
      next_ = target + bytes;
    } else {
      const uint64_t rounded = (uint64_t{bytes} + 7) & ~uint64_t{7};
      if (next_ + rounded > limit_) return false;
      if ((Word(target + rounded - 8) & kPadding[bytes & 7]) != 0) return false;
      *at = target;
      next_ = target + rounded;
    }
    *count = n;
    return true;
  }
  // The `count` consecutive pointer fields from `field` each naming an empty byte array {8, 0},
  // the arrays one after another where the walk is: every pointer the same distance, compared at
  // once. False (and nothing passed over) for any other run, which is then walked a field at a time.
  template <uint32_t count>
  [[gnu::always_inline]] bool EmptyBytesRun(uint64_t field) {
    if (next_ + 8 * count > limit_) return false;
    const uint64_t distance = next_ - field;
#if defined(__x86_64__)
    uint64_t differ = SameWords<count>(d_ + field, distance, d_ + next_, 8) ? 0 : 1;
#else
    uint64_t differ = 0;
    for (uint32_t i = 0; i < count; ++i) differ |= (Word(field + 8 * i) ^ distance) | (Word(next_ + 8 * i) ^ 8);
#endif
    if (differ != 0) return false;
    next_ += 8 * count;
    return true;
  }
  [[gnu::always_inline]] bool Bytes(uint64_t field) {
    uint64_t at = 0;
    uint32_t n = 0;
    return Array<1>(field, &at, &n);
  }
  // A text struct {16, 0; +8 the array right after it} of `width`-byte units.
  template <uint32_t width>
  [[gnu::always_inline]] bool Text(uint64_t field, uint64_t* array, uint32_t* n) {
    // The struct's two words {16, 8} and the array's header lie within the room.
    const uint64_t target = field + Word(field);
    if (target != next_ || Word(target) != 16 || Word(target + 8) != 8) return false;
    const uint64_t at = target + 16;
    const uint32_t bytes = Get<uint32_t>(at);
    const uint32_t count = Get<uint32_t>(at + 4);
    const uint64_t rounded = (uint64_t{bytes} + 7) & ~uint64_t{7};
    if (bytes != 8 + uint64_t{count} * width || at + rounded > limit_) return false;
    if ((Word(at + rounded - 8) & kPadding[bytes & 7]) != 0) return false;
    *array = at;
    *n = count;
    next_ = at + rounded;
    return true;
  }
  // The token struct {24, 0; high, low}, not both zero.
  template <bool kLast = false>
  [[gnu::always_inline]] bool Token(uint64_t field) {
    uint64_t s = 0;
    return Struct<kLast>(field, 24, &s) && (Word(s + 8) | Word(s + 16)) != 0;
  }
  // A holder {16, 0; +8 the token struct right after it}: the five words {16, 8, 24, high, low}.
  [[gnu::always_inline]] bool WrappedToken(uint64_t field) {
    const uint64_t target = field + Word(field);
    if (target != next_ || next_ + 40 > limit_ || Word(target) != 16 || Word(target + 8) != 8 ||
        Word(target + 16) != 24 || (Word(target + 24) | Word(target + 32)) == 0) {
      return false;
    }
    next_ = target + 40;
    return true;
  }
  // The kinded token's inline union: 16 zero bytes, or {16, kind 0 or 1; +8 its wrapped token}.
  [[gnu::always_inline]] bool KindedToken(uint64_t at) {
    const uint64_t header = Word(at);
    if (header == 0) return Null(at + 8);
    return (header == 16 || header == (uint64_t{1} << 32 | 16)) && WrappedToken(at + 8);
  }

  // Whether the `a_size` bytes at `a` sort strictly before the `b_size` bytes at `b`, two scripts
  // of a map. A script is short: one of up to 8 bytes is one big-endian word (the bytes after it
  // to its word's end are zero, as its array was checked), its length breaking a tie.
  [[gnu::always_inline]] bool Before(uint64_t a, uint32_t a_size, uint64_t b, uint32_t b_size) const {
    if (a_size <= 8 && b_size <= 8) {
      const uint64_t x = a_size == 0 ? 0 : __builtin_bswap64(Word(a));
      const uint64_t y = b_size == 0 ? 0 : __builtin_bswap64(Word(b));
      return x < y || (x == y && a_size < b_size);
    }
    const std::string_view first(reinterpret_cast<const char*>(d_ + a), a_size);
    return first.compare(std::string_view(reinterpret_cast<const char*>(d_ + b), b_size)) < 0;
  }

  // The script-to-family map at `field` laid out as the map's block writer lays it: the struct
  // {24, 0; +8 the script array right after it, +16 the family array}, the script array
  // {8 + 8n, n} with each script's bytes after it, strictly in order, then the family array
  // {8 + 8n, n} with each family's text struct and its 16-bit units after it.
  [[gnu::always_inline]] bool FontFamilyMap(uint64_t field) {
    if (OneShortEntry(field)) return true;
    uint64_t map = 0, families = 0, text = 0;
    uint32_t n = 0, m = 0, bytes = 0;
    if (!ShortScripts(field, &map, &n) && !Scripts(field, &map, &n)) return false;
    if (!Array<8>(map + 16, &families, &m) || m != n) return false;
    for (uint32_t i = 0; i < n; ++i) {
      if (!Text<2>(families + 8 + uint64_t{i} * 8, &text, &bytes)) return false;
    }
    return true;
  }

  // A map of one entry whose script is of 1 to 8 bytes, as a map holds by default: then all but
  // its family's units lie at places the count implies, and what is there is known but for the
  // script's length and bytes. The words from the map's struct: its header and pointers {24, 16,
  // 40}, the script array {16, 1; 8}, the script {size + 8, size; its bytes}, the family array
  // {16, 1; 8}, the family's text struct {16, 8}, then its units as a text's. False, with nothing
  // passed over, for any other map, which is then walked as any map.
  [[gnu::always_inline]] bool OneShortEntry(uint64_t field) {
    constexpr uint64_t kOne = uint64_t{1} << 32 | 16;
    const uint64_t at = next_;
    // (A map of several entries is told by its script array's header before anything else is read.)
    if (Word(field) != at - field || at + 96 > limit_ || Word(at + 24) != kOne) return false;
    const uint64_t size = Get<uint32_t>(at + 44);
    const uint64_t differ = (Word(at) ^ 24) | (Word(at + 8) ^ 16) | (Word(at + 16) ^ 40) | (Word(at + 32) ^ 8) |
                            (Get<uint32_t>(at + 40) ^ (size + 8)) |
                            (Word(at + 48) & kPadding[size & 7]) | (Word(at + 56) ^ kOne) | (Word(at + 64) ^ 8) |
                            (Word(at + 72) ^ 16) | (Word(at + 80) ^ 8);
    if (differ != 0 || size - 1 > 7) return false;
    const uint32_t bytes = Get<uint32_t>(at + 88);
    const uint32_t count = Get<uint32_t>(at + 92);
    const uint64_t rounded = (uint64_t{bytes} + 7) & ~uint64_t{7};
    if (bytes != 8 + uint64_t{count} * 2 || at + 88 + rounded > limit_) return false;
    if ((Word(at + 80 + rounded) & kPadding[bytes & 7]) != 0) return false;
    next_ = at + 88 + rounded;
    return true;
  }

  // A map's struct and scripts when every script is of 1 to 8 bytes, as they mostly are: then
  // each script's array is two words, so the whole run has one shape made from the count alone
  // (the i-th pointer 8n + 8i, the arrays 16 bytes apart) and is bounded at once; a script's
  // padding is zero, so its word read big-endian orders it, its length breaking a tie. False,
  // with nothing passed over, for any other run, which is then walked an object at a time.
  [[gnu::always_inline]] bool ShortScripts(uint64_t field, uint64_t* map, uint32_t* count) {
    const uint64_t at = next_;
    if (Word(field) != at - field || at + 32 > limit_) return false;
    const uint64_t n = Get<uint32_t>(at + 28);
    const uint64_t scripts = at + 32 + 8 * n;
    const uint64_t end = scripts + 16 * n;
    if (end > limit_ || Word(at) != 24 || Word(at + 8) != 16 || Word(at + 24) != (n << 32 | (8 + 8 * n))) return false;
    // (The first script has nothing before it: no key and length sort below any of length 1.)
    uint64_t before = 0, before_size = 0, distance = 8 * n;
    for (uint64_t pointer = at + 32, script = scripts; pointer != scripts; pointer += 8, script += 16, distance += 8) {
      const uint64_t size = Get<uint32_t>(script + 4);
      if (Word(pointer) != distance || size - 1 > 7 || Get<uint32_t>(script) != size + 8) return false;
      const uint64_t word = Word(script + 8);
      const uint64_t key = __builtin_bswap64(word);
      if ((word & kPadding[size & 7]) != 0 || key < before || (key == before && size <= before_size)) return false;
      before = key;
      before_size = size;
    }
    *map = at;
    *count = static_cast<uint32_t>(n);
    next_ = end;
    return true;
  }

  // The map's struct and scripts an object at a time.
  [[gnu::always_inline]] bool Scripts(uint64_t field, uint64_t* map, uint32_t* count) {
    uint64_t scripts = 0, text = 0;
    uint32_t n = 0, bytes = 0;
    if (!Struct(field, 24, map) || !Array<8>(*map + 8, &scripts, &n)) return false;
    uint64_t before = 0;
    uint32_t before_size = 0;
    for (uint32_t i = 0; i < n; ++i) {
      if (!Array<1>(scripts + 8 + uint64_t{i} * 8, &text, &bytes)) return false;
      if (i > 0 && !Before(before, before_size, text + 8, bytes)) return false;
      before = text + 8;
      before_size = bytes;
    }
    *count = n;
    return true;
  }

 private:
  const uint8_t* d_;
  uint64_t size_;
  uint64_t limit_;
  uint64_t next_;
};

// The endpoints met, checked against the message's lists once the walk is done.
struct EndpointsMet {
  uint32_t associated = 0;
  uint32_t fields[kWrittenPageAssociated];
  uint32_t endpoint_field = 0;
  bool Associated(uint64_t field, uint64_t begin) {
    if (associated == kWrittenPageAssociated) return false;
    fields[associated++] = static_cast<uint32_t>(field - begin);
    return true;
  }
};

[[gnu::always_inline]] inline bool Settings(WrittenWalk& w, uint64_t at) {
  if (w.Get<uint32_t>(at + 12) >= kRendererModeACount || w.Get<uint32_t>(at + 16) >= kRendererModeBCount) return false;
  uint64_t s = 0, array = 0;
  uint32_t n = 0;
  if (!w.Null(at + 40) && !w.Struct(at + 40, 16, &s)) return false;
  if (!w.Bytes(at + 48) || !w.Array<8>(at + 64, &array, &n)) return false;
  for (uint32_t i = 0; i < n; ++i)
    if (!w.Bytes(array + 8 + uint64_t{i} * 8)) return false;
  // An override with metadata is left to the reader.
  if (!w.Struct(at + 72, 24, &s) || !w.Bytes(s + 8) || !w.Null(s + 16) || !w.Bytes(at + 80)) return false;
  for (uint32_t field : {88u, 96u, 112u, 120u, 136u})
    if (!w.Text<2>(at + field, &array, &n)) return false;
  return w.Array<2>(at + 160, &array, &n);
}

// The preferences' seven font maps, out of line: the maps' walk holds few values live (the data,
// the limit, where the walk is and its map's own), where inlined in the record's one function it
// keeps the rest of the record's on the stack. Where the walk is after them, or 0 when they do
// not lie as written (no object begins at 0).
[[gnu::noinline]] uint64_t FontFamilyMaps(const uint8_t* d, uint64_t size, uint64_t next, uint64_t at) {
  WrittenWalk w(d, size, next);
  for (uint32_t field = 8; field <= 56; field += 8)
    if (!w.FontFamilyMap(at + field)) return 0;
  return w.next();
}

[[gnu::always_inline]] inline bool Preferences(WrittenWalk& w, uint64_t at) {
  // The struct's last word holds its last six switches (bits 0-4 and 6 of its first byte); the
  // writer leaves the rest zero.
  if ((w.Word(at + 256) & ~uint64_t{0x5F}) != 0) return false;
  if (!w.Skip(FontFamilyMaps(w.data(), w.size(), w.next(), at))) return false;
  if (!w.Bytes(at + 80)) return false;
  if (!w.EmptyBytesRun<9>(at + 144)) {
    for (uint32_t field = 144; field <= 208; field += 8)
      if (!w.Bytes(at + field)) return false;
  }
  uint64_t array = 0;
  uint32_t n = 0;
  return w.Null(at + 224) || w.Text<1>(at + 224, &array, &n);
}

// A size {16, 0; width, height} of no negative extent.
[[gnu::always_inline]] inline bool Size(WrittenWalk& w, uint64_t field) {
  uint64_t s = 0;
  return w.Struct(field, 16, &s) && w.Get<int32_t>(s + 8) >= 0 && w.Get<int32_t>(s + 12) >= 0;
}

// A rect {24, 0; x, y, width, height} of no negative extent whose far edges stay within 32 bits
// (what the reader stores is what is there).
[[gnu::always_inline]] inline bool RectValues(const WrittenWalk& w, uint64_t s) {
  const int64_t x = w.Get<int32_t>(s + 8), y = w.Get<int32_t>(s + 12);
  const int64_t width = w.Get<int32_t>(s + 16), height = w.Get<int32_t>(s + 20);
  return width >= 0 && height >= 0 && x + width <= INT32_MAX && y + height <= INT32_MAX;
}

[[gnu::always_inline]] inline bool Rect(WrittenWalk& w, uint64_t field) {
  uint64_t s = 0;
  return w.Struct(field, 24, &s) && RectValues(w, s);
}

// The geometry's objects of fixed size at `at` + 128, right after its struct, as the writer lays
// them: its first struct {24}, its four sizes {16}, its first rect {24} and the pickled record
// {16; +8 the array {28, 20}}, 160 bytes whose pointers and headers are known, compared at once.
// False, with nothing passed over, when they lie otherwise, which the walk then finds an object
// at a time.
[[gnu::always_inline]] inline bool GeometryHead(WrittenWalk& w, uint64_t at) {
  const uint64_t head = at + 128;
  if (w.next() != head || !w.Fits(head + 160)) return false;
  const uint64_t differ =
      (w.Word(at + 8) ^ 120) | (w.Word(at + 24) ^ 128) | (w.Word(at + 32) ^ 136) | (w.Word(at + 40) ^ 144) |
      (w.Word(at + 48) ^ 152) | (w.Word(at + 56) ^ 160) | (w.Word(at + 64) ^ 176) | (w.Word(head) ^ 24) |
      (w.Word(head + 24) ^ 16) | (w.Word(head + 40) ^ 16) | (w.Word(head + 56) ^ 16) | (w.Word(head + 72) ^ 16) |
      (w.Word(head + 88) ^ 24) | (w.Word(head + 112) ^ 16) | (w.Word(head + 120) ^ 8) |
      (w.Word(head + 128) ^ (uint64_t{20} << 32 | 28)) | (w.Word(head + 152) & kPadding[4]);
  // The sizes' extents, none negative.
  const uint64_t signs = w.Word(head + 32) | w.Word(head + 48) | w.Word(head + 64) | w.Word(head + 80);
  if (differ != 0 || (signs & 0x8000000080000000) != 0 || !RectValues(w, head + 88)) return false;
  return w.Skip(head + 160);
}

[[gnu::always_inline]] inline bool Geometry(WrittenWalk& w, uint64_t at) {
  const float scale_01 = w.Get<float>(at + 96), scale_02 = w.Get<float>(at + 100), scale_03 = w.Get<float>(at + 104);
  // A mode the reader would map to 0 is left to it, so that what is found reads as it lies.
  if (!(scale_01 > 0.0f) || !(scale_02 > 0.0f) || !(scale_03 >= 1.0f) ||
      w.Get<uint32_t>(at + 80) >= kViewGeometryModeCount || (w.Get<uint8_t>(at + 16) & 0xE0) != 0) {
    return false;
  }
  uint64_t s = 0, array = 0;
  uint32_t n = 0;
  if (!GeometryHead(w, at)) {
    if (!w.Struct(at + 8, 24, &s)) return false;
    for (uint32_t field : {24u, 32u, 40u, 48u})
      if (!Size(w, at + field)) return false;
    // The pickled record: {16, 0; +8 its five values as the array {28, 20}}.
    if (!Rect(w, at + 56) || !w.Struct(at + 64, 16, &s) || !w.Array<1>(s + 8, &array, &n) || n != 20) return false;
  }
  if (!w.Null(at + 72)) {
    if (!w.Struct(at + 72, 24, &s) || w.Get<int32_t>(s + 8) == 0 || w.Get<int32_t>(s + 12) == 0 || !w.Token(s + 16)) {
      return false;
    }
  }
  if (!w.Array<8>(at + 112, &array, &n)) return false;
  for (uint32_t i = 0; i < n; ++i)
    if (!w.Struct(array + 8 + uint64_t{i} * 8, 24, &s)) return false;
  return Rect(w, at + 120);
}

[[gnu::always_inline]] inline bool View(WrittenWalk& w, uint64_t at, uint64_t begin, EndpointsMet* e) {
  uint64_t geometry = 0;
  return e->Associated(at + 12, begin) && e->Associated(at + 20, begin) && e->Associated(at + 24, begin) &&
         e->Associated(at + 32, begin) && w.Struct(at + 40, 128, &geometry) && Geometry(w, geometry) &&
         w.KindedToken(at + 48);
}

// The first variant of the first frame, without owned handles (a variant with them is left to the
// reader).
[[gnu::always_inline]] inline bool FirstFrame(WrittenWalk& w, uint64_t at, uint64_t begin, EndpointsMet* e) {
  if ((w.Get<uint8_t>(at + 40) & 0xFE) != 0 || !w.WrappedToken(at + 8) || !e->Associated(at + 20, begin)) return false;
  e->endpoint_field = static_cast<uint32_t>(at + 24 - begin);
  uint64_t view = 0, part = 0;
  return e->Associated(at + 32, begin) && w.WrappedToken(at + 48) && w.Null(at + 56) && w.Struct(at + 64, 64, &view) &&
         View(w, view, begin, e) && w.Struct(at + 72, 16, &part) && w.KindedToken(at + 80);
}

}  // namespace

bool FindWrittenPageSetup(const wire::PayloadReader& r, uint64_t at, WrittenPageSetup* out) {
  const wire::Message* m = r.message();
  const uint64_t size = m->size();
  // (Any record holds far more than its page struct and the room after it.)
  if (at % 8 != 0 || at > size || size - at < 128 + kRoom || !r.Claim(at, 0)) return false;
  WrittenWalk w(m->data(), size, at + 128);
  if (w.Word(at) != 128) return false;
  const uint32_t mode_1 = w.Get<uint32_t>(at + 84), mode_2 = w.Get<uint32_t>(at + 88);
  const uint32_t mode_3 = w.Get<uint32_t>(at + 120);
  // (Here and in the frame and geometry, a switch byte with a bit the writer never sets is another
  // layout.)
  if (mode_1 > 3 || mode_2 > 1 || mode_3 > 3 || (w.Get<uint8_t>(at + 80) & 0xF0) != 0) return false;
  EndpointsMet e;
  uint64_t s = 0, array = 0;
  uint32_t n = 0;
  if (!w.Struct(at + 8, 168, &s) || !Settings(w, s) || !w.Struct(at + 16, 264, &s) || !Preferences(w, s) ||
      !w.Bytes(at + 24) || !w.KindedToken(at + 32) || !w.Struct(at + 48, 24, &s) || !w.Bytes(s + 16) ||
      !w.Token(at + 56)) {
    return false;
  }
  // The first frame: its first variant (a second one is left to the reader).
  if (w.Word(at + 64) != 16 || !w.Struct(at + 72, 96, &s) || !FirstFrame(w, s, at, &e)) return false;
  if (!e.Associated(at + 92, at)) return false;
  if (!w.Null(at + 96)) {
    if (!w.Text<1>(at + 96, &array, &n)) return false;
    const std::string_view text(reinterpret_cast<const char*>(w.data() + array + 8), n);
    if (!net::Origin::IsSerialization(text)) return false;
  }
  if (!w.Null(at + 104) && !w.Struct(at + 104, 16, &s)) return false;
  // The record's last objects: what follows them may be the message's end.
  if (!w.Struct<true>(at + 112, 24, &s) || (!w.Null(s + 8) && !w.Token<true>(s + 8)) ||
      (!w.Null(s + 16) && !w.Token<true>(s + 16))) {
    return false;
  }
  // The endpoints: the associated ones consecutive in the message's list, none taken, and the
  // interface endpoint's index inside the message's handles (whoever takes it finds whether it
  // was taken before).
  if (e.associated != kWrittenPageAssociated) return false;
  const uint32_t first = w.Get<uint32_t>(at + e.fields[0]);
  const std::vector<uint32_t>& ids = m->associated();
  if (first >= ids.size() || ids.size() - first < kWrittenPageAssociated) return false;
  for (uint32_t k = 0; k < kWrittenPageAssociated; ++k) {
    if (w.Get<uint32_t>(at + e.fields[k]) != first + k || ids[first + k] == 0) return false;
  }
  const uint32_t handle = w.Get<uint32_t>(at + e.endpoint_field);
  if (handle >= m->handle_count()) return false;
  out->begin = at;
  out->end = w.next();
  std::memcpy(out->associated_fields, e.fields, sizeof(e.fields));
  out->endpoint_field = e.endpoint_field;
  out->first_associated = first;
  out->endpoint_handle = handle;
  r.Claim(at, w.next() - at);
  return true;
}

}  // namespace render_common
