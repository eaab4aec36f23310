#include "graphics/core/fatal_error.h"

#include <cstdlib>

#include "base/logging.h"

namespace graphics {

void ReportGraphicsFatalError(std::string_view message, std::source_location location) {
  { ::base::LogMessage(location.file_name(), static_cast<int>(location.line()), ::base::LOG_FATAL).stream()
        << "graphics: " << message; }
  std::abort();  // LOG_FATAL has ended the process already; this tells the compiler so.
}

}  // namespace graphics
