// Crash records: what a crashing process hands its crash handler, and the report the handler keeps
// in the crash-dump folder and uploads. One text form for both, a line a field:
//
//   brontile-crash-report 1
//   time 1767312000                 seconds since 1970 (the handler's, when it wrote the report)
//   process-type renderer
//   process-id 4242
//   signal 11                       the fatal signal's number
//   address 0x0                     the faulting address (0x0 for a signal another process sent)
//   thread 4250                     the crashing thread's id
//   frame brontile+0x1a2b3c         innermost first: the module's file name and the offset in it,
//   frame 0x7f0011223344            or the bare address where no mapped file holds it
//   annotation <name> <value>       the crash keys
//   parameter <name> <value>        the global parameters, with "prod" and "ver"
//   upload-enabled 1                (the browser's settings records only)
//   end
//
// A value is the rest of its line; a name ends at the first space. In both, a backslash, a byte below
// 0x20 and 0x7f are written as \xHH ("\n" as \n and "\\" as \\), and so is a space in a name. A record
// without "end" is incomplete; an unknown field, a repeated single field or a number that does not
// read makes the record invalid.
#ifndef BRONTILE_RUNTIME_STARTUP_CRASH_REPORT_H_
#define BRONTILE_RUNTIME_STARTUP_CRASH_REPORT_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace runtime {

inline constexpr char kCrashRecordHeader[] = "brontile-crash-report 1";
// What a handler takes from one record; larger ones are refused.
inline constexpr size_t kMaxCrashRecordSize = 4 << 20;

struct CrashReport {
  int64_t time = 0;
  std::string process_type;
  int64_t process_id = 0;
  int signal_number = 0;
  uint64_t address = 0;
  int64_t thread_id = 0;
  std::vector<std::string> frames;
  std::map<std::string, std::string> annotations;
  std::map<std::string, std::string> parameters;
  std::optional<bool> upload_enabled;

  bool operator==(const CrashReport&) const = default;
};

// Writes a record's lines to a sink through a fixed buffer: allocates nothing, so that a
// fatal-signal handler can write its record with it (when the sink is signal-safe).
class CrashRecordWriter {
 public:
  // False ends the writing: later output is dropped and Finish answers false.
  using Sink = bool (*)(const char* data, size_t size, void* context);
  CrashRecordWriter(Sink sink, void* context) : sink_(sink), context_(context) {}
  CrashRecordWriter(const CrashRecordWriter&) = delete;
  CrashRecordWriter& operator=(const CrashRecordWriter&) = delete;

  void Header();
  void Number(const char* field, int64_t value);
  void Hex(const char* field, uint64_t value);
  void Text(const char* field, std::string_view value);
  void Named(const char* field, std::string_view name, std::string_view value);
  // Writes "end" and hands over what is buffered; false when the sink refused any of it.
  bool Finish();

 private:
  void Put(std::string_view bytes);
  void PutEscaped(std::string_view bytes, bool escape_space);
  void Flush();

  Sink sink_;
  void* context_;
  bool ok_ = true;
  size_t used_ = 0;
  char buffer_[2048];
};

std::string FormatCrashReport(const CrashReport& report);
// The record `text` holds, whole (through "end", nothing after it); false with `error` saying why.
bool ParseCrashReport(std::string_view text, CrashReport* out, std::string* error = nullptr);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_STARTUP_CRASH_REPORT_H_
