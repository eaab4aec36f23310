// Collects this machine's GPU information (the adapters, then the GL context information) and
// prints the record: one "name: value" line per field, or with --json one JSON object keyed by the
// record's field names (devices, the support block and the capability records as nested values).
#include <json/value.h>
#include <json/writer.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "absl/strings/escaping.h"
#include "base/command_line.h"
#include "gpu/config/gl_context_info.h"
#include "gpu/config/gpu_info.h"
#include "gpu/config/gpu_info_collector.h"

namespace {

// Builds the tree in root while the record is visited. current_ is the object that fields go into;
// when it is null they go to root itself.
class JsonVisitor : public gpu::GpuInfoVisitor {
 public:
  Json::Value root{Json::objectValue};

  void AddInt(std::string_view name, uint32_t value) override { Slot(name) = Json::UInt(value); }
  void AddText(std::string_view name, std::string_view value) override { Slot(name) = std::string(value); }
  void AddBool(std::string_view name, bool value) override { Slot(name) = value; }
  void AddDuration(std::string_view name, base::TimeDelta value) override {
    // The number is in microseconds, and the key does not say so.
    Slot(name) = Json::Int64(value.InMicroseconds());
  }
  void AddBinary(std::string_view name, size_t size, const uint8_t* data) override {
    Slot(name) = absl::BytesToHexString(absl::string_view(reinterpret_cast<const char*>(data), size));
  }
  void BeginDevice() override { Begin("devices", true); }
  // Closing a section goes straight back to root, not to an enclosing section, so sections must
  // not be nested.
  void EndDevice() override { current_ = nullptr; }
  void BeginRecordA() override { Begin("records_a", true); }
  void EndRecordA() override { current_ = nullptr; }
  void BeginRecordB() override { Begin("records_b", true); }
  void EndRecordB() override { current_ = nullptr; }
  void BeginRecordC() override { Begin("records_c", true); }
  void EndRecordC() override { current_ = nullptr; }
  // No object is opened here, so the fields of this section land beside the others in root.
  void BeginExtraSection() override {}
  void EndExtraSection() override {}
  void BeginSupportBlock() override { Begin("support_block", false); }
  void EndSupportBlock() override { current_ = nullptr; }

 private:
  Json::Value& Slot(std::string_view name) {
    Json::Value& holder = current_ ? *current_ : root;
    // Indexing creates a missing member, and a name that comes twice in one object keeps the later
    // value.
    return holder[std::string(name)];
  }
  void Begin(const char* name, bool array) {
    if (array) {
      // The first append turns the missing member into an array; later ones add an element, so two
      // devices give two objects under "devices". current_ then points into root, so a copy of the
      // visitor made inside a section would still write into the first one's tree.
      current_ = &root[name].append(Json::Value(Json::objectValue));
    } else {
      // The member stays null until its first field turns it into an object, so a block without
      // fields prints as null.
      current_ = &root[name];
    }
  }
  Json::Value* current_ = nullptr;
};

// Prints as it is called and keeps no state, so the output order is the visiting order.
class LineVisitor : public gpu::GpuInfoVisitor {
 public:
  void AddInt(std::string_view name, uint32_t value) override { Line(name, std::to_string(value)); }
  void AddText(std::string_view name, std::string_view value) override { Line(name, std::string(value)); }
  void AddBool(std::string_view name, bool value) override { Line(name, value ? "true" : "false"); }
  void AddDuration(std::string_view name, base::TimeDelta value) override {
    Line(name, std::to_string(value.InMicroseconds()) + " us");
  }
  void AddBinary(std::string_view name, size_t size, const uint8_t* data) override {
    Line(name, absl::BytesToHexString(absl::string_view(reinterpret_cast<const char*>(data), size)));
  }
  // Devices alone get a heading; the fields of other sections follow on without a mark.
  void BeginDevice() override { std::cout << "device:\n"; }
  void EndDevice() override {}
  void BeginRecordA() override {}
  void EndRecordA() override {}
  void BeginRecordB() override {}
  void EndRecordB() override {}
  void BeginRecordC() override {}
  void EndRecordC() override {}
  void BeginExtraSection() override {}
  void EndExtraSection() override {}
  void BeginSupportBlock() override {}
  void EndSupportBlock() override {}

 private:
  static void Line(std::string_view name, const std::string& value) { std::cout << name << ": " << value << "\n"; }
};

}  // namespace

int main(int argc, char** argv) {
  base::CommandLine command_line(argc, argv);
  gpu::GpuInfoRecord record;
  // The record is initialised before the collectors fill it in.
  gpu::InitGpuInfoRecord(&record);
  gpu::CollectBasicGpuInfo(command_line, &record);
  // A failure here does not stop the run: what was collected is still printed, and the result
  // decides the exit status.
  const bool collected = gpu::CollectContextGpuInfo(&record);
  if (command_line.HasSwitch("json")) {
    JsonVisitor visitor;
    gpu::VisitGpuInfoRecord(record, &visitor);
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "  ";
    std::cout << Json::writeString(builder, visitor.root) << "\n";
  } else {
    LineVisitor visitor;
    gpu::VisitGpuInfoRecord(record, &visitor);
  }
  // Written to stderr, so that stdout holds nothing but the record and can still be parsed as
  // JSON.
  if (!collected) std::fprintf(stderr, "gpu_info: error: no GL context could be made; its fields are left empty\n");
  return collected ? 0 : 1;
}
