// Reads arbitrary bytes as a file-descriptor set into a pool that holds the built-in schemas, then
// flattens the same bytes as a message of every type the pool knows. Nothing may crash. Seeds:
// pool_corpus/*.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "trace_processor/importers/proto_args_parser.h"
#include "trace_processor/importers/trace_import_front_end.h"

namespace {

class NullSink : public trace_processor::ArgsParseDelegate {
 public:
  void AddInteger(const trace_processor::ArgKey&, int64_t) override {}
  void AddUnsignedInteger(const trace_processor::ArgKey&, uint64_t) override {}
  void AddDouble(const trace_processor::ArgKey&, double) override {}
  void AddBoolean(const trace_processor::ArgKey&, bool) override {}
  void AddString(const trace_processor::ArgKey&, std::string_view) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace trace_processor;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  MessageSchemaPool pool;
  pool.AddFromFileDescriptorSet(BuiltinDescriptorSet(0));
  pool.AddFromFileDescriptorSet(BuiltinDescriptorSet(1));
  pool.AddFromFileDescriptorSet(bytes, {}, size % 2 == 1);
  ProtoArgsParser parser(&pool);
  NullSink sink;
  for (const MessageSchema& descriptor : pool.descriptors()) {
    if (descriptor.kind == kSchemaMessage) {
      int unknown = 0;
      parser.ParseMessage(descriptor.full_name, bytes, nullptr, sink, &unknown);
    }
  }
  return 0;
}
