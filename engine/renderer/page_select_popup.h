// An open select's list as a frame sends it for the browser's popup window (kShowSelectPopupMethod,
// read by the browser's ReadSelectPopupParams): the select's box in the view, its font size and
// colours, the selected item and the items in order, each an option or an option group's label.
#ifndef BRONTILE_ENGINE_RENDERER_PAGE_SELECT_POPUP_H_
#define BRONTILE_ENGINE_RENDERER_PAGE_SELECT_POPUP_H_

#include <cstdint>
#include <string>
#include <vector>

namespace engine {

class PayloadWriter;

struct SelectPopupList {
  struct Item {
    bool group = false;  // an option group's label
    bool disabled = false;
    std::string label;
  };
  float x = 0, y = 0, width = 0, height = 0;
  float font_size = 13;
  uint32_t color = 0xFF000000u;
  uint32_t background = 0xFFFFFFFFu;
  int32_t selected = -1;
  std::vector<Item> items;
};

// The message's fields after the request's number, always in the form the browser takes: the box
// within kMaxPopupAnchorCoordinate (a coordinate that is no number as 0, a negative size as 0), the
// font size within 1 to 1000, no more than kMaxSelectPopupItems items, each label UTF-8 (a byte
// that begins no character as U+FFFD) cut at a character's end to kMaxSelectPopupLabelBytes, and a
// selected item that is an option of the list, else -1.
void WriteSelectPopupList(const SelectPopupList& list, PayloadWriter* out);

}  // namespace engine

#endif  // BRONTILE_ENGINE_RENDERER_PAGE_SELECT_POPUP_H_
