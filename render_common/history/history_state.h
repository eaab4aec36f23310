// The state a navigation-history entry keeps of its page: one record per frame (URL text, frame
// name, stored texts with the state of its forms, view values, request body, child frames) and the
// files that the page's forms referenced. Records are plain values: copies share the request body
// by reference count, children are owned by their parent.
#ifndef BRONTILE_RENDER_COMMON_HISTORY_HISTORY_STATE_H_
#define BRONTILE_RENDER_COMMON_HISTORY_HISTORY_STATE_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net/base/origin.h"

namespace render_common {

using OptionalText16 = std::optional<std::u16string>;

// A request body as history keeps it: an ordered list of elements and an identifier.
struct HistoryRequestBody {
  struct Element {
    // Data pipes cannot be stored: saved state carries bytes and file ranges only.
    enum Kind : int32_t { kBytes = 0, kFileRange = 1, kDataPipe = 2, kChunkedDataPipe = 3 };
    Kind kind = kBytes;
    std::vector<uint8_t> bytes;
    std::u16string path;
    uint64_t offset = 0;
    uint64_t length = 0;
    // Microseconds since 1601-01-01 UTC; 0 is the null time.
    int64_t modification_time = 0;
    bool operator==(const Element&) const = default;
  };

  void AppendBytes(std::vector<uint8_t> bytes) {
    Element e;
    e.bytes = std::move(bytes);
    elements.push_back(std::move(e));
  }
  void AppendFileRange(std::u16string path, uint64_t offset, uint64_t length, int64_t modification_time) {
    Element e;
    e.kind = Element::kFileRange;
    e.path = std::move(path);
    e.offset = offset;
    e.length = length;
    e.modification_time = modification_time;
    elements.push_back(std::move(e));
  }

  std::vector<Element> elements;
  int64_t identifier = 0;
  bool operator==(const HistoryRequestBody&) const = default;
};

struct HistoryFrameState {
  OptionalText16 url_text;
  OptionalText16 aux_text_1;
  std::optional<net::Origin> origin;
  OptionalText16 aux_text_2;
  OptionalText16 frame_name;
  OptionalText16 state_text;
  std::vector<OptionalText16> document_state;
  int32_t mode_code = 0;
  bool has_view_state = true;
  float view_point_f_x = 0;
  float view_point_f_y = 0;
  int32_t view_point_i_x = 0;
  int32_t view_point_i_y = 0;
  int64_t sequence_a = 0;
  int64_t sequence_b = 0;
  double view_factor = 0.0;
  int32_t policy_code = 1;
  OptionalText16 body_text;
  std::shared_ptr<HistoryRequestBody> body;
  bool body_flag = false;
  OptionalText16 view_text;
  float view_text_point_x = 0;
  float view_text_point_y = 0;
  uint64_t view_text_hash = 0;
  OptionalText16 aux_text_3;
  OptionalText16 aux_text_4;
  OptionalText16 aux_text_5;
  bool aux_flag = false;
  std::vector<HistoryFrameState> children;

  // Member by member; bodies compare by content, origins by their serialisation (an opaque origin
  // equals only its copies otherwise).
  bool operator==(const HistoryFrameState& other) const;
};

struct HistoryPageState {
  std::vector<OptionalText16> referenced_files;
  HistoryFrameState top_frame;
  bool operator==(const HistoryPageState&) const = default;
};

}  // namespace render_common

#endif  // BRONTILE_RENDER_COMMON_HISTORY_HISTORY_STATE_H_
