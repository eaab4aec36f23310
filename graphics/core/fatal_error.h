// The graphics library's fatal-error report: writes the message and ends the process.
#ifndef BRONTILE_GRAPHICS_CORE_FATAL_ERROR_H_
#define BRONTILE_GRAPHICS_CORE_FATAL_ERROR_H_

#include <source_location>
#include <string_view>

namespace graphics {

[[noreturn]] void ReportGraphicsFatalError(
    std::string_view message, std::source_location location = std::source_location::current());

}  // namespace graphics

#endif  // BRONTILE_GRAPHICS_CORE_FATAL_ERROR_H_
