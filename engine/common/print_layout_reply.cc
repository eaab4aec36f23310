/*
 * Packs a document laid out for print into one payload and unpacks it again under strict checks.
 * Writer and reader must keep the same field order, since nothing in the payload names a field.
 * The reader tests the small fields first and parses the display list last.
 */
#include "engine/common/print_layout_reply.h"

#include <cmath>
#include <cstdint>
#include <utility>

#include "engine/common/channel_message.h"

namespace engine {

std::string WritePrintLayoutReply(const PrintLayoutReply& layout) {
  std::string list = WriteDisplayList(layout.list);
  // The size is known only once the list is written, so an oversized one is written again with its
  // size and background alone.
  if (list.size() > kMaxDisplayListBytes) {
    PageDisplayList bare;
    bare.width = layout.list.width;
    bare.height = layout.list.height;
    bare.background = layout.list.background;
    list = WriteDisplayList(bare);
  }
  PayloadWriter reply;
  reply.String(list).F32(layout.height).U32(static_cast<uint32_t>(layout.page_tops.size()));
  for (float top : layout.page_tops) reply.F32(top);
  return reply.TakeBytes();
}

std::optional<PrintLayoutReply> ReadPrintLayoutReply(std::string_view bytes, std::string* error) {
  auto fail = [error](const char* why) -> std::optional<PrintLayoutReply> {
    if (error) *error = why;
    return std::nullopt;
  };
  if (bytes.empty()) return fail("nothing to print");
  PayloadReader reader(bytes);
  std::string_view list;
  PrintLayoutReply layout;
  uint32_t count = 0;
  if (!reader.StringView(&list) || !reader.F32(&layout.height) || !reader.U32(&count))
    return fail("the layout is cut short");
  if (!std::isfinite(layout.height) || layout.height < 0 || layout.height > float(kMaxDisplayExtent))
    return fail("the document's height is out of range");
  if (count < 1 || count > kMaxPrintedSheets) return fail("the number of sheets is out of range");
  // Counted against what is left before anything is kept for them.
  if (reader.Remaining().size() != size_t{count} * 4) return fail("the sheets' tops are not what the count says");
  layout.page_tops.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    float top = 0;
    // The result can go unchecked because the size test above already proved the bytes are there:
    // three sheets need exactly 12. With a height of 1500, tops 0, 700, 1400 pass, while 0, 700,
    // 700 fail on the repeat.
    reader.F32(&top);
    // Sheets start in order inside the document, the first at its top.
    if (!std::isfinite(top) || top < 0 || top > layout.height ||
        (i == 0 ? top != 0 : top <= layout.page_tops.back()))
      return fail("a sheet's top is out of order or out of the document");
    layout.page_tops.push_back(top);
  }
  std::string list_error;
  std::optional<PageDisplayList> read = ReadDisplayList(list, &list_error);
  if (!read) {
    if (error) *error = "the display list: " + list_error;
    return std::nullopt;
  }
  layout.list = std::move(*read);
  return layout;
}

}  // namespace engine
