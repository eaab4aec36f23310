// A visitor that writes each call as one line: Begin/End calls by name ("BeginDevice"), the others
// as key, space, value (numbers decimal, bools 0/1, durations in microseconds, bytes in hex).
#ifndef BRONTILE_GPU_TESTS_RECORDING_VISITOR_H_
#define BRONTILE_GPU_TESTS_RECORDING_VISITOR_H_

#include <string>
#include <vector>

#include "absl/strings/escaping.h"
#include "absl/strings/str_cat.h"
#include "gpu/config/gpu_info.h"

namespace gpu::testing {

// Lets a test run a record through the visitor interface and then compare plain text. Sections are
// not indented or nested; a field belongs to a section by standing between its Begin and End
// lines.
class RecordingVisitor : public GpuInfoVisitor {
 public:
  // Kept in call order, so a test can check the order of fields as well as their values.
  std::vector<std::string> lines;

  void AddInt(std::string_view name, uint32_t value) override { Add(name, absl::StrCat(value)); }
  // The view is copied into a string, so the recorded line does not depend on the caller's buffer.
  void AddText(std::string_view name, std::string_view value) override { Add(name, std::string(value)); }
  void AddBool(std::string_view name, bool value) override { Add(name, value ? "1" : "0"); }
  void AddDuration(std::string_view name, base::TimeDelta value) override {
    Add(name, absl::StrCat(value.InMicroseconds()));
  }
  void AddBinary(std::string_view name, size_t size, const uint8_t* data) override {
    // Two hex digits per byte: the bytes 1 and 171 give "01ab". A size of 0 leaves the key and its
    // trailing space.
    Add(name, absl::BytesToHexString(absl::string_view(reinterpret_cast<const char*>(data), size)));
  }
  void BeginDevice() override { lines.push_back("BeginDevice"); }
  void EndDevice() override { lines.push_back("EndDevice"); }
  void BeginRecordA() override { lines.push_back("BeginRecordA"); }
  void EndRecordA() override { lines.push_back("EndRecordA"); }
  void BeginRecordB() override { lines.push_back("BeginRecordB"); }
  void EndRecordB() override { lines.push_back("EndRecordB"); }
  void BeginRecordC() override { lines.push_back("BeginRecordC"); }
  void EndRecordC() override { lines.push_back("EndRecordC"); }
  void BeginExtraSection() override { lines.push_back("BeginExtraSection"); }
  void EndExtraSection() override { lines.push_back("EndExtraSection"); }
  void BeginSupportBlock() override { lines.push_back("BeginSupportBlock"); }
  void EndSupportBlock() override { lines.push_back("EndSupportBlock"); }

  // Matches whole lines, so the value must be part of the argument.
  size_t Count(std::string_view line) const {
    size_t n = 0;
    for (const std::string& l : lines) n += l == line;
    return n;
  }
  // Index of the first line starting with `prefix`; lines.size() when none.
  size_t Find(std::string_view prefix) const {
    for (size_t i = 0; i < lines.size(); ++i) {
      // A key that begins another key matches both; ending the prefix with the space avoids that.
      if (lines[i].starts_with(prefix)) return i;
    }
    return lines.size();
  }

 private:
  void Add(std::string_view name, std::string value) { lines.push_back(std::string(name) + " " + value); }
};

}  // namespace gpu::testing

#endif  // BRONTILE_GPU_TESTS_RECORDING_VISITOR_H_
