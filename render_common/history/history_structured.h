// The structured form of a history state, carried by encodings of version 26 and later: records
// written in the message wire format (struct headers, relative pointers, arrays with headers).
//
//   page      {24, 0}: +8 array of files (pointers to 16-bit texts, 0 when absent), +16 top frame
//   frame     {144, 6}: +8 .. +32 texts T0 to T3, +40 document state array, +48 mode code,
//             +52 policy code, +56 view, +64 sequence a, +72 sequence b, +80 body wrapper,
//             +88 array of child frames, +96 origin text (byte array), +104 .. +120 texts T4 to
//             T6, +128 bit 0 aux flag, +136 text T7
//   view      {56, 1}: +8 float point {16, 0; +8 x, +12 y}, +16 int point {16, 0; +8 x, +12 y},
//             +24 factor, +32 text, +40 text point (a float point or 0), +48 hash
//   wrapper   {32, 0}: +8 text, +16 body, +24 bit 0 flag
//   body      {32, 0}: +8 array of 16-byte element unions {16, tag, pointer}, +16 identifier,
//             +24 bit 0 flag; tag 1 a byte array, tag 2 a file {40, 0; +8 path, +16 offset,
//             +24 length, +32 modification time}
//
// The reader checks every offset, size and header itself and refuses frames nested deeper than
// kMaxHistoryFrameDepth.
#ifndef BRONTILE_RENDER_COMMON_HISTORY_HISTORY_STRUCTURED_H_
#define BRONTILE_RENDER_COMMON_HISTORY_HISTORY_STRUCTURED_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "render_common/history/history_state.h"

namespace render_common {

// The deepest frame tree a stored state may hold (the top frame is depth 1).
inline constexpr int kMaxHistoryFrameDepth = 200;
// View texts this long or longer are not stored.
inline constexpr size_t kMaxStoredViewTextLength = 500;

struct StructuredViewRecord {
  float point_f_x = 0, point_f_y = 0;
  int32_t point_i_x = 0, point_i_y = 0;
  double factor = 0;
  OptionalText16 text;
  std::optional<std::pair<float, float>> text_point;
  uint64_t hash = 0;
};

struct StructuredBodyElement {
  struct File {
    std::u16string path;
    uint64_t offset = 0;
    uint64_t length = 0;
    int64_t modification_time = 0;
  };
  // Tag 1 bytes, tag 2 a file.
  std::variant<std::vector<uint8_t>, File> value;
};

struct StructuredBody {
  std::vector<StructuredBodyElement> elements;
  int64_t identifier = 0;
  bool flag = false;
};

struct StructuredBodyWrapper {
  OptionalText16 text;
  std::unique_ptr<StructuredBody> body;
  bool flag = false;
};

struct StructuredFrameRecord {
  OptionalText16 t0, t1, t2, t3;
  std::vector<OptionalText16> document_state;
  int32_t mode_code = 0;
  std::unique_ptr<StructuredViewRecord> view;
  int64_t sequence_a = 0;
  int64_t sequence_b = 0;
  int32_t policy_code = 0;
  std::unique_ptr<StructuredBodyWrapper> body_wrapper;
  std::vector<std::unique_ptr<StructuredFrameRecord>> children;
  std::optional<std::string> origin_text;
  OptionalText16 t4, t5, t6;
  bool aux_flag = false;
  OptionalText16 t7;
};

struct StructuredPageRecord {
  std::vector<OptionalText16> files;
  std::unique_ptr<StructuredFrameRecord> top;
};

// The page struct and everything it reaches, as bytes.
std::vector<uint8_t> WriteStructuredPageRecord(const StructuredPageRecord& record);
// False for an empty block and for one that is not a well-formed page struct.
bool ReadStructuredPageRecord(const uint8_t* bytes, size_t size, StructuredPageRecord* out);

void HistoryFrameToStructured(const HistoryFrameState& frame, StructuredFrameRecord* out);
void StructuredToHistoryFrame(const StructuredFrameRecord& record, HistoryFrameState* frame);

}  // namespace render_common

#endif  // BRONTILE_RENDER_COMMON_HISTORY_HISTORY_STRUCTURED_H_
