// Writes application archives for tests: packed, unpacked and linked entries, with or without
// integrity records, and raw headers for the malformed cases.
#ifndef BRONTILE_RUNTIME_COMMON_ARCHIVE_TESTS_ARCHIVE_WRITER_H_
#define BRONTILE_RUNTIME_COMMON_ARCHIVE_TESTS_ARCHIVE_WRITER_H_

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <json/value.h>
#include <json/writer.h>

#include "runtime/common/archive/app_archive.h"

namespace runtime::testing {

// Made for designated initializers at the call, such as {.unpacked = true}; what is not named
// keeps its default. block_size has no effect without integrity.
struct FileOptions {
  bool executable = false;
  bool unpacked = false;
  bool integrity = false;
  int block_size = 0;  // with integrity: also write block hashes
};

// Collects a header tree, the packed bytes and the unpacked files in memory; nothing reaches the
// disk before Write(), which changes none of them.
class ArchiveWriter {
 public:

  // The root gets its children table at once, so a writer without entries still describes an empty
  // directory.
  ArchiveWriter() : root_(Json::objectValue) { root_[kArchiveChildrenKey] = Json::objectValue; }

  void AddFile(const std::string& path, const std::string& bytes, FileOptions options = {}) {
    Json::Value node(Json::objectValue);
    node[kArchiveSizeKey] = static_cast<int>(bytes.size());
    if (options.unpacked) {
      node[kArchiveUnpackedKey] = true;
      unpacked_.push_back({path, bytes});
    } else {
      // The offset is relative to the start of the data and is taken before the bytes are
      // appended. It is stored as a string, the form the reader demands.
      node[kArchiveOffsetKey] = std::to_string(data_.size());
      data_ += bytes;
    }
    if (options.executable)
      node[kArchiveExecutableKey] = true;
    if (options.integrity) {
      Json::Value integrity(Json::objectValue);
      integrity["algorithm"] = "SHA256";
      integrity["hash"] = Sha256Hex(bytes.data(), bytes.size());
      if (options.block_size > 0) {
        integrity["blockSize"] = options.block_size;
        Json::Value blocks(Json::arrayValue);
        size_t step = static_cast<size_t>(options.block_size);
        // The test for start == 0 gives an empty file one block hash, that of no bytes. With 10000
        // bytes and a step of 4096 the starts are 0, 4096 and 8192, and min cuts the last block to
        // 1808.
        for (size_t start = 0; start == 0 || start < bytes.size(); start += step)
          blocks.append(Sha256Hex(bytes.data() + start, std::min(step, bytes.size() - start)));
        integrity["blocks"] = blocks;
      }
      node[kArchiveIntegrityKey] = integrity;
    }
    // Assigning replaces an earlier node at the same path along with its children.
    Node(path) = node;
  }

  // The target is stored as given and need not exist, which lets tests build cycles.
  void AddLink(const std::string& path, const std::string& target) {
    Json::Value node(Json::objectValue);
    node[kArchiveLinkKey] = target;
    Node(path) = node;
  }

  // Direct access for hand-made nodes.
  Json::Value& Node(const std::string& path) {
    // Walks down from the root and creates what is absent: for lib/util.js it makes lib, gives it
    // a children table and answers the new null node util.js. The reference points into the tree,
    // so replacing a parent node ends its use.
    Json::Value* current = &root_;
    size_t start = 0;
    for (;;) {
      size_t slash = path.find('/', start);
      std::string name = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
      Json::Value& children = (*current)[kArchiveChildrenKey];
      if (slash == std::string::npos)
        return children[name];
      Json::Value& next = children[name];
      if (!next.isMember(kArchiveChildrenKey))
        next[kArchiveChildrenKey] = Json::objectValue;
      current = &next;
      start = slash + 1;
    }
  }

  std::string HeaderJson() const {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, root_);
  }

  // Writes the archive and the unpacked files beside it. Answers H, the header block's size.
  uint32_t Write(const std::filesystem::path& path) const {
    uint32_t header_size = WriteWithHeader(path, HeaderJson(), data_);
    for (const auto& [inner, bytes] : unpacked_) {
      // += extends the file name itself while /= adds a component, so app.vult leads to
      // app.vult.unpacked/native/addon.node.
      std::filesystem::path real = path;
      real += ".unpacked";
      real /= inner;
      std::filesystem::create_directories(real.parent_path());
      std::ofstream(real, std::ios::binary) << bytes;
    }
    return header_size;
  }

  // The layout with any JSON text and data.
  static uint32_t WriteWithHeader(const std::filesystem::path& path, const std::string& json,
                                  const std::string& data) {
    // The length is that of the JSON before padding, so the reader can tell text from filler. With
    // 13 bytes of JSON the payload is 17, padded to 20; the header is then 24 bytes and the data
    // starts at 32.
    std::string header_payload = U32(static_cast<uint32_t>(json.size())) + json;
    header_payload.resize((header_payload.size() + 3) / 4 * 4, '\0');
    std::string header = U32(static_cast<uint32_t>(header_payload.size())) + header_payload;
    std::string bytes = U32(4) + U32(static_cast<uint32_t>(header.size())) + header + data;
    WriteBytes(path, bytes);
    return static_cast<uint32_t>(header.size());
  }

  static void WriteBytes(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  }

  // Copies the number in the machine's own byte order; the explicit length keeps zero bytes in the
  // string.
  static std::string U32(uint32_t value) {
    return std::string(reinterpret_cast<const char*>(&value), 4);
  }

 private:
  Json::Value root_;
  std::string data_;
  std::vector<std::pair<std::string, std::string>> unpacked_;
};

}  // namespace runtime::testing

#endif  // BRONTILE_RUNTIME_COMMON_ARCHIVE_TESTS_ARCHIVE_WRITER_H_
