// Test traces written as protobuf text and encoded by protoc with the built-in trace schema
// (trace_processor/protos/trace.proto).
#ifndef BRONTILE_TRACE_PROCESSOR_TESTS_PROTO_ENCODE_H_
#define BRONTILE_TRACE_PROCESSOR_TESTS_PROTO_ENCODE_H_

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "tracing/proto/field_decoder.h"

namespace trace_processor::testing {

// `text` in protobuf text format as an encoded `type` of the test schema; empty with `ok` false
// when protoc refuses it.
inline std::string EncodeProto(const std::string& type, const std::string& text, bool* ok) {
  char in_path[] = "/tmp/brontile_proto_XXXXXX";
  const int fd = mkstemp(in_path);
  if (fd < 0) {
    *ok = false;
    return {};
  }
  close(fd);
  std::ofstream(in_path) << text;
  const std::string out_path = std::string(in_path) + ".bin";
  const std::string command = std::string(BRONTILE_PROTOC) + " --encode=brontile.trace." + type +
                              " --proto_path=" BRONTILE_TEST_PROTOS_DIR " " BRONTILE_TEST_PROTOS_DIR
                              "/trace.proto < " + in_path + " > " + out_path;
  *ok = std::system(command.c_str()) == 0;
  std::ifstream in(out_path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  std::remove(in_path);
  std::remove(out_path.c_str());
  return bytes.str();
}

// `value` as a base-128 varint.
inline std::string Varint(uint64_t value) {
  std::string out;
  while (value >= 0x80) {
    out.push_back(static_cast<char>(value | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
  return out;
}

// The file-descriptor set protoc makes of `files` ({file name, schema text}), compiled in order; empty
// with `ok` false when protoc refuses them.
inline std::string DescriptorSetOf(const std::vector<std::pair<std::string, std::string>>& files, bool* ok) {
  char dir[] = "/tmp/brontile_schema_XXXXXX";
  if (!mkdtemp(dir)) {
    *ok = false;
    return {};
  }
  std::string names;
  for (const auto& [name, text] : files) {
    std::ofstream(std::string(dir) + "/" + name) << text;
    names += " " + name;
  }
  const std::string out_path = std::string(dir) + "/set.pb";
  const std::string command = "cd " + std::string(dir) + " && " + BRONTILE_PROTOC +
                              " --descriptor_set_out=set.pb --proto_path=." + names;
  *ok = std::system(command.c_str()) == 0;
  std::ifstream in(out_path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  std::system(("rm -rf " + std::string(dir)).c_str());
  return bytes.str();
}

// The field-1 packets of an encoded trace, in order.
inline std::vector<std::string> SplitTrace(const std::string& trace) {
  std::vector<std::string> packets;
  tracing::proto::ProtoDecoder decoder(trace);
  for (auto field = ReadNextProtoField(decoder); field.valid(); field = ReadNextProtoField(decoder)) {
    if (field.id() == 1)
      packets.push_back(field.as_std_string());
  }
  return packets;
}

}  // namespace trace_processor::testing

#endif  // BRONTILE_TRACE_PROCESSOR_TESTS_PROTO_ENCODE_H_
