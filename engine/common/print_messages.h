// What a frame's print host in the renderer asks the browser when its page prints
// (window.print()).
//
// "engine.PrintManagerHost", bound by the renderer on the frame's channel:
//   GetDefaultPrintSettings (synchronous): nothing -> reply: a settings record.
//   UpdatePrintSettings (synchronous): i32 document id, then the settings record the renderer
//     asks for -> reply: the settings record to print the document with.
//   DidPrintDocument: i32 document id, string the document's title, string its URL -> reply: bool
//     printed, string why not.
// A settings record is i32 document id (0: empty settings, nothing to print), string device name
// (UTF-8), i32 copies, bool collate, bool color, bool landscape, i32 duplex (0 one-sided, 1 long
// edge, 2 short edge), i32 resolution (dots per inch; 0: unknown).
#ifndef BRONTILE_ENGINE_COMMON_PRINT_MESSAGES_H_
#define BRONTILE_ENGINE_COMMON_PRINT_MESSAGES_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "engine/common/channel_message.h"

namespace engine {

inline constexpr char kPrintManagerHostInterface[] = "engine.PrintManagerHost";
inline constexpr uint32_t kGetDefaultPrintSettingsMethod = 1;
inline constexpr uint32_t kUpdatePrintSettingsMethod = 2;
inline constexpr uint32_t kDidPrintDocumentMethod = 3;

inline constexpr int32_t kMaxPrintCopies = 999;
inline constexpr int32_t kMaxPrintDpi = 10000;
inline constexpr size_t kMaxPrinterNameLength = 4096;
inline constexpr size_t kMaxPrintTitleLength = 64 * 1024;

struct PrintSettingsRecord {
  int32_t document_id = 0;
  std::string device_name;
  int32_t copies = 1;
  bool collate = true;
  bool color = true;
  bool landscape = false;
  int32_t duplex = 0;
  int32_t dpi = 0;

  bool empty() const { return document_id == 0; }
  bool operator==(const PrintSettingsRecord&) const = default;

  void Write(PayloadWriter* writer) const {
    writer->I32(document_id).String(device_name).I32(copies).Bool(collate).Bool(color).Bool(landscape).I32(duplex).I32(
        dpi);
  }
  // False for a record that does not read or holds a value out of range.
  static bool Read(PayloadReader* reader, PrintSettingsRecord* out) {
    PrintSettingsRecord record;
    if (!reader->I32(&record.document_id) || !reader->String(&record.device_name) || !reader->I32(&record.copies) ||
        !reader->Bool(&record.collate) || !reader->Bool(&record.color) || !reader->Bool(&record.landscape) ||
        !reader->I32(&record.duplex) || !reader->I32(&record.dpi))
      return false;
    if (record.document_id < 0 || record.device_name.size() > kMaxPrinterNameLength || record.copies < 1 ||
        record.copies > kMaxPrintCopies || record.duplex < 0 || record.duplex > 2 || record.dpi < 0 ||
        record.dpi > kMaxPrintDpi)
      return false;
    *out = std::move(record);
    return true;
  }
};

}  // namespace engine

#endif  // BRONTILE_ENGINE_COMMON_PRINT_MESSAGES_H_
