// The main frame's answer to LayOutForPrint (frame_messages.h): its whole document's display list
// as laid out for printed sheets, how high the document is and where each sheet starts in it. The
// renderer writes it; the browser reads it as outside input and takes only what it can print
// without looking further: a list that reads, a finite height within kMaxDisplayExtent, and from 1
// to kMaxPrintedSheets tops, the first 0, each past the one before and none below the document.
#ifndef BRONTILE_ENGINE_COMMON_PRINT_LAYOUT_REPLY_H_
#define BRONTILE_ENGINE_COMMON_PRINT_LAYOUT_REPLY_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/common/page_display_list.h"

namespace engine {

// The most sheets one document is cut into.
inline constexpr size_t kMaxPrintedSheets = 10000;

struct PrintLayoutReply {
  PageDisplayList list;
  float height = 0;
  std::vector<float> page_tops;
};

// The reply's payload: string the list, f32 the height, u32 the number of sheets, f32 each top. A
// list past kMaxDisplayListBytes goes with no items (the document prints as nothing drawn).
std::string WritePrintLayoutReply(const PrintLayoutReply& layout);
// Empty, with what was wrong in `error`, for an empty reply (nothing to print), one cut short or
// with bytes past its end, a list that does not read, a height or a top out of the bounds above,
// tops out of order, or no sheet or more than kMaxPrintedSheets.
std::optional<PrintLayoutReply> ReadPrintLayoutReply(std::string_view reply, std::string* error = nullptr);

}  // namespace engine

#endif  // BRONTILE_ENGINE_COMMON_PRINT_LAYOUT_REPLY_H_
