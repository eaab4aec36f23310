// The system's printers through libcups: their list, the default one, whether a name is a printer,
// a printer's default resolution, and jobs of PDF documents. A printer is a destination of the
// print server (`name` or `name/instance`) or an IPP printer named by its URI (ipp://host:port/...,
// ipps://...). Every call may block on the server: call from a sequence that may block.
//
//   platform::PrintBackend backend;
//   std::vector<platform::PrinterInfo> printers;
//   if (backend.EnumeratePrinters(&printers) != platform::PrintResult::kSuccess) ...
#ifndef BRONTILE_PLATFORM_PRINT_PRINT_BACKEND_H_
#define BRONTILE_PLATFORM_PRINT_PRINT_BACKEND_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace base {
class SequencedTaskRunner;
}

namespace platform {

// The process's sequence for the calls below: on the pool, one at a time, so that they may block.
std::shared_ptr<base::SequencedTaskRunner> GetPrintTaskRunner();

struct PrinterInfo {
  std::string name;
  std::string display_name;
  std::string description;
  // The IPP printer state: 3 idle, 4 processing, 5 stopped; 0 when the server did not say.
  int32_t status = 0;
  bool is_default = false;
  std::map<std::string, std::string> options;
};

enum class PrintResult { kSuccess, kFailed };

struct PrinterResolution {
  int32_t horizontal = 0;
  int32_t vertical = 0;
};
// What a printer does when a job does not say: its defaults.
struct PrinterDefaults {
  int32_t copies = 1;
  bool color = true;
  // 0 one-sided, 1 long edge, 2 short edge.
  int32_t duplex = 0;
  PrinterResolution resolution;
};

// What a printer that cannot be asked is taken to print at.
inline constexpr PrinterResolution kFallbackPrinterResolution{300, 300};

// One PDF document to print.
struct PdfJob {
  std::string printer;
  std::string title;
  std::string pdf;
  int32_t copies = 1;
  bool collate = true;
  bool color = true;
  bool landscape = false;
  // 0 one-sided, 1 long edge, 2 short edge.
  int32_t duplex = 0;
  // {first, last} pages, counted from 1.
  std::vector<std::pair<int32_t, int32_t>> page_ranges;
};

class PrintBackend {
 public:
  // Whether `name` names a printer by its URI rather than as a destination of the server.
  static bool IsPrinterUri(std::string_view name);

  // Appends the server's destinations in its order. kFailed when the server cannot be asked (none
  // runs): nothing is appended then.
  PrintResult EnumeratePrinters(std::vector<PrinterInfo>* out);
  // The default destination's name. Without one on the server (or without a server) the user's
  // default (LPDEST, else PRINTER) when it is a printer's URI. kFailed when there is none.
  PrintResult GetDefaultPrinterName(std::string* out);
  // Whether `name` is a destination of the server, or a URI whose printer answers.
  bool IsValidPrinter(const std::string& name);
  // The printer's default resolution; kFallbackPrinterResolution when it cannot be asked or does
  // not say.
  PrinterResolution GetPrinterResolution(const std::string& name);
  // The printer's defaults (copies, colour, sides, resolution); those of PrinterDefaults (and
  // kFallbackPrinterResolution) where it cannot be asked or does not say.
  PrinterDefaults GetPrinterDefaults(const std::string& name);
  // Sends the document; false with `error` set when the printer refused it or could not be reached.
  bool SubmitPdfJob(const PdfJob& job, std::string* error);
};

}  // namespace platform

#endif  // BRONTILE_PLATFORM_PRINT_PRINT_BACKEND_H_
