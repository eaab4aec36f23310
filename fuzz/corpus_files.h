// For a harness's corpus test: every regular file of a directory, whole, in turn.
#ifndef BRONTILE_FUZZ_CORPUS_FILES_H_
#define BRONTILE_FUZZ_CORPUS_FILES_H_

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace fuzz {

// Calls `feed(data, size)` with each file's bytes; answers how many files there were.
template <typename Feed>
size_t ForEachCorpusFile(const std::string& directory, Feed&& feed) {
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    ++files;
  }
  return files;
}

}  // namespace fuzz

#endif  // BRONTILE_FUZZ_CORPUS_FILES_H_
