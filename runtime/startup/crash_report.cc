/*
 * Writes and reads the text form of a crash record: a header line, one "field value" line per item
 * and a closing "end" line. The writer escapes values so that none can break a line, gathers
 * output in a fixed buffer and hands it to a caller's sink. Formatting a report drives that writer
 * with a sink that appends to a string. Parsing undoes the escapes and refuses the whole record at
 * the first line it cannot read, so a field added to the writer must be added to the parser too.
 */
#include "runtime/startup/crash_report.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace runtime {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

bool AppendToString(const char* data, size_t size, void* context) {
  static_cast<std::string*>(context)->append(data, size);
  return true;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reverses PutEscaped. A backslash must be followed by n, another backslash, or x with two hex
// digits; anything else, including a lone backslash at the end, fails. For x20 the result is 2 *
// 16 + 0 = 32, a space. On failure the output may hold a partial result.
bool Unescape(std::string_view text, std::string* out) {
  out->clear();
  out->reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '\\') {
      out->push_back(c);
      continue;
    }
    if (i + 1 >= text.size()) return false;
    const char kind = text[++i];
    if (kind == 'n') {
      out->push_back('\n');
    } else if (kind == '\\') {
      out->push_back('\\');
    } else if (kind == 'x' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
      out->push_back(static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
      i += 2;
    } else {
      return false;
    }
  }
  return true;
}

template <typename Number>
bool ReadNumber(std::string_view text, Number* out, int base = 10) {
  // Hex input needs the 0x prefix and at least one digit, hence the minimum of three characters;
  // from_chars does not accept the prefix itself.
  if (base == 16) {
    if (text.size() < 3 || text.substr(0, 2) != "0x") return false;
    text.remove_prefix(2);
  }
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *out, base);
  // The whole text must be consumed, so "12a" fails, as does a number too large for its type.
  return error == std::errc() && end == text.data() + text.size();
}

bool Fail(std::string* error, std::string message) {
  if (error) *error = std::move(message);
  return false;
}

}  // namespace

void CrashRecordWriter::Flush() {
  // After the sink has failed once it is not called again, and later output is dropped; Finish
  // reports the failure.
  if (ok_ && used_ && !sink_(buffer_, used_, context_)) ok_ = false;
  // The buffer is emptied even after a failure, because Put would otherwise find no room and loop
  // forever.
  used_ = 0;
}

// Splits input of any length over as many buffer fills as it needs. A full buffer is flushed only
// when more bytes arrive, so the last part waits for Finish.
void CrashRecordWriter::Put(std::string_view bytes) {
  while (!bytes.empty()) {
    if (used_ == sizeof(buffer_)) Flush();
    const size_t take = std::min(bytes.size(), sizeof(buffer_) - used_);
    std::memcpy(buffer_ + used_, bytes.data(), take);
    used_ += take;
    bytes.remove_prefix(take);
  }
}

void CrashRecordWriter::PutEscaped(std::string_view bytes, bool escape_space) {
  for (char c : bytes) {
    // Where char is signed, bytes from 0x80 up would be negative and pass for control characters;
    // as unsigned they go out unchanged, which keeps UTF-8 text readable.
    const unsigned char byte = static_cast<unsigned char>(c);
    if (c == '\\') {
      Put("\\\\");
    } else if (c == '\n') {
      Put("\\n");
    } else if (byte < 0x20 || byte == 0x7f || (escape_space && c == ' ')) {
      const char escaped[4] = {'\\', 'x', kHexDigits[byte >> 4], kHexDigits[byte & 15]};
      Put(std::string_view(escaped, 4));
    } else {
      Put(std::string_view(&c, 1));
    }
  }
}

void CrashRecordWriter::Header() {
  Put(kCrashRecordHeader);
  Put("\n");
}

void CrashRecordWriter::Number(const char* field, int64_t value) {
  // Enough for the longest 64-bit value, 20 characters with its sign.
  char digits[24];
  auto [end, error] = std::to_chars(digits, digits + sizeof(digits), value);
  Put(field);
  Put(" ");
  Put(std::string_view(digits, error == std::errc() ? end - digits : 0));
  Put("\n");
}

void CrashRecordWriter::Hex(const char* field, uint64_t value) {
  char digits[24];
  auto [end, error] = std::to_chars(digits, digits + sizeof(digits), value, 16);
  Put(field);
  Put(" 0x");
  Put(std::string_view(digits, error == std::errc() ? end - digits : 0));
  Put("\n");
}

void CrashRecordWriter::Text(const char* field, std::string_view value) {
  Put(field);
  Put(" ");
  PutEscaped(value, /*escape_space=*/false);
  Put("\n");
}

void CrashRecordWriter::Named(const char* field, std::string_view name, std::string_view value) {
  Put(field);
  Put(" ");
  PutEscaped(name, /*escape_space=*/true);
  Put(" ");
  PutEscaped(value, /*escape_space=*/false);
  Put("\n");
}

// Must be the last call: it writes the end line the parser insists on and sends out what is still
// buffered. The result covers every sink call since the start.
bool CrashRecordWriter::Finish() {
  Put("end\n");
  Flush();
  return ok_;
}

std::string FormatCrashReport(const CrashReport& report) {
  std::string text;
  CrashRecordWriter writer(&AppendToString, &text);
  writer.Header();
  // Zero or empty stands for unknown here, and such fields are left out.
  if (report.time) writer.Number("time", report.time);
  if (!report.process_type.empty()) writer.Text("process-type", report.process_type);
  if (report.process_id) writer.Number("process-id", report.process_id);
  // Signal and address are written together, because the parser refuses one without the other. The
  // address may be zero, as with a null pointer access.
  if (report.signal_number) {
    writer.Number("signal", report.signal_number);
    writer.Hex("address", report.address);
  }
  if (report.thread_id) writer.Number("thread", report.thread_id);
  for (const std::string& frame : report.frames) writer.Text("frame", frame);
  for (const auto& [name, value] : report.annotations) writer.Named("annotation", name, value);
  for (const auto& [name, value] : report.parameters) writer.Named("parameter", name, value);
  // The field has three states, so an explicit "off" is written as 0 and differs from a missing
  // line.
  if (report.upload_enabled) writer.Number("upload-enabled", *report.upload_enabled ? 1 : 0);
  writer.Finish();
  return text;
}

bool ParseCrashReport(std::string_view text, CrashReport* out, std::string* error) {
  // Filled locally and moved out only at the end, so a failed parse leaves the caller's report
  // untouched.
  CrashReport report;
  if (text.size() > kMaxCrashRecordSize) return Fail(error, "the record is too large");
  const std::string_view header = std::string_view(kCrashRecordHeader);
  // The newline is part of the comparison, so a longer first line that merely begins with the
  // header is refused. A match also proves there are enough bytes to remove.
  if (text.substr(0, header.size() + 1) != std::string(header) + "\n")
    return Fail(error, "the record does not start with its header");
  text.remove_prefix(header.size() + 1);
  bool ended = false, seen_time = false, seen_type = false, seen_pid = false, seen_signal = false,
       seen_address = false, seen_thread = false;
  while (!text.empty()) {
    const size_t newline = text.find('\n');
    if (newline == std::string_view::npos) return Fail(error, "the record's last line is cut off");
    const std::string_view line = text.substr(0, newline);
    text.remove_prefix(newline + 1);
    // Only a line that is exactly "end" closes the record. Escaped values contain no raw newline,
    // so they cannot produce such a line.
    if (line == "end") {
      ended = true;
      break;
    }
    const size_t space = line.find(' ');
    if (space == std::string_view::npos) return Fail(error, "a line without a value: " + std::string(line.substr(0, 40)));
    // Split at the first space only; later spaces belong to the value, which may be empty.
    const std::string_view field = line.substr(0, space), value = line.substr(space + 1);
    // Lets a field through once; a repeat makes the record unreadable instead of overwriting the
    // first value.
    const auto single = [&](bool* seen) {
      if (*seen) return false;
      *seen = true;
      return true;
    };
    bool good = true;
    if (field == "time") {
      good = single(&seen_time) && ReadNumber(value, &report.time) && report.time >= 0;
    } else if (field == "process-type") {
      good = single(&seen_type) && Unescape(value, &report.process_type);
    } else if (field == "process-id") {
      good = single(&seen_pid) && ReadNumber(value, &report.process_id) && report.process_id > 0;
    } else if (field == "signal") {
      // Accepts signals 1 to 64.
      good = single(&seen_signal) && ReadNumber(value, &report.signal_number) && report.signal_number > 0 &&
             report.signal_number < 65;
    } else if (field == "address") {
      good = single(&seen_address) && ReadNumber(value, &report.address, 16);
    } else if (field == "thread") {
      good = single(&seen_thread) && ReadNumber(value, &report.thread_id) && report.thread_id > 0;
    } else if (field == "frame") {
      std::string frame;
      good = Unescape(value, &frame) && !frame.empty();
      if (good) report.frames.push_back(std::move(frame));
    } else if (field == "annotation" || field == "parameter") {
      const size_t name_end = value.find(' ');
      std::string name, content;
      // The name runs to the first raw space and must not be empty. From "my\x20key a b" come the
      // name "my key" and the value "a b".
      good = name_end != std::string_view::npos && name_end > 0 && Unescape(value.substr(0, name_end), &name) &&
             Unescape(value.substr(name_end + 1), &content);
      // A repeated name is allowed, and the later value replaces the earlier one.
      if (good) (field == "annotation" ? report.annotations : report.parameters)[name] = std::move(content);
    } else if (field == "upload-enabled") {
      // The optional itself shows whether the field was seen, so no separate flag is needed.
      good = !report.upload_enabled && (value == "0" || value == "1");
      if (good) report.upload_enabled = value == "1";
    } else {
      return Fail(error, "an unknown field: " + std::string(field.substr(0, 40)));
    }
    if (!good) return Fail(error, "the field \"" + std::string(field) + "\" does not read");
  }
  // Catches a record cut off cleanly between two lines, which the newline check above cannot
  // notice.
  if (!ended) return Fail(error, "the record has no end");
  if (!text.empty()) return Fail(error, "bytes after the record's end");
  if (seen_signal != seen_address) return Fail(error, "a signal without its address, or an address alone");
  *out = std::move(report);
  return true;
}

}  // namespace runtime
