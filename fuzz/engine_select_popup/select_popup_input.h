// An open select's list read from any bytes, as the browser reads a frame's ShowSelectPopup after
// its request's number: a list that reads holds no more than kMaxSelectPopupItems items, each label
// UTF-8 within kMaxSelectPopupLabelBytes, a box within kMaxPopupAnchorCoordinate of no negative size,
// a font size from 1 to 1000 and a selected item that is -1 or an option of the list, so the popup
// window may use it as it stands. Shared by the fuzzer and the corpus test.
#ifndef BRONTILE_FUZZ_ENGINE_SELECT_POPUP_SELECT_POPUP_INPUT_H_
#define BRONTILE_FUZZ_ENGINE_SELECT_POPUP_SELECT_POPUP_INPUT_H_

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/strings/utf.h"
#include "engine/browser/page_widget_view.h"
#include "engine/common/channel_message.h"
#include "engine/common/frame_messages.h"
#include "fuzz/fuzz_assert.h"

namespace fuzz {

inline void FeedSelectPopup(const uint8_t* data, size_t size) {
  engine::PayloadReader reader(std::string_view(reinterpret_cast<const char*>(data), size));
  engine::SelectPopupParams params;
  if (!engine::ReadSelectPopupParams(&reader, &params)) return;
  // Nothing left over.
  FUZZ_ASSERT(reader.AtEnd());
  constexpr int32_t kReach = int32_t(engine::kMaxPopupAnchorCoordinate);
  FUZZ_ASSERT(params.anchor.x > -kReach && params.anchor.x < kReach);
  FUZZ_ASSERT(params.anchor.y > -kReach && params.anchor.y < kReach);
  FUZZ_ASSERT(params.anchor.width >= 0 && params.anchor.width < kReach);
  FUZZ_ASSERT(params.anchor.height >= 0 && params.anchor.height < kReach);
  FUZZ_ASSERT(std::isfinite(params.font_size) && params.font_size >= 1 && params.font_size <= 1000);
  FUZZ_ASSERT(params.items.size() <= engine::kMaxSelectPopupItems);
  for (const engine::SelectPopupItem& item : params.items) {
    FUZZ_ASSERT(item.label.size() <= engine::kMaxSelectPopupLabelBytes);
    FUZZ_ASSERT(base::IsValidUtf8(item.label));
  }
  FUZZ_ASSERT(params.selected >= -1 && params.selected < int32_t(params.items.size()));
  if (params.selected >= 0) FUZZ_ASSERT(!params.items[size_t(params.selected)].group);
}

}  // namespace fuzz

#endif  // BRONTILE_FUZZ_ENGINE_SELECT_POPUP_SELECT_POPUP_INPUT_H_
