// Feeds arbitrary bytes to the archive header reader as a whole archive file, then walks what it
// accepted: lookups, listings, links and extraction. Shared by the fuzzer and the corpus test.
#ifndef BRONTILE_FUZZ_RUNTIME_ARCHIVE_ARCHIVE_HEADER_INPUT_H_
#define BRONTILE_FUZZ_RUNTIME_ARCHIVE_ARCHIVE_HEADER_INPUT_H_

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "runtime/common/archive/app_archive.h"

namespace fuzz {

inline void FeedArchiveFile(const uint8_t* data, size_t size) {
  int fd = memfd_create("archive", MFD_CLOEXEC);
  if (fd < 0)
    return;
  if (size > 0 && write(fd, data, size) != static_cast<ssize_t>(size)) {
    close(fd);
    return;
  }
  std::string path = "/proc/self/fd/" + std::to_string(fd);
  {
    runtime::AppArchive archive(path);
    if (runtime::ReadArchiveHeader(archive)) {
      std::vector<std::filesystem::path> names;
      runtime::ListArchiveDirectory(archive, "", &names);
      for (size_t i = 0; i < names.size() && i < 8; ++i) {
        const std::filesystem::path& name = names[i];
        runtime::ArchiveEntryStats stats;
        runtime::StatArchiveEntry(archive, name, &stats);
        runtime::ArchiveFileInfo info;
        runtime::GetArchiveFileInfo(archive, name, &info);
        std::filesystem::path target, out;
        runtime::ResolveArchiveLink(archive, name, &target);
        std::vector<std::filesystem::path> children;
        runtime::ListArchiveDirectory(archive, name, &children);
        // Integrity records are not checked here: a mismatch ends the process by design.
        if (!info.integrity)
          runtime::CopyArchiveFileOut(archive, name, &out);
      }
    }
  }
  close(fd);
}

}  // namespace fuzz

#endif  // BRONTILE_FUZZ_RUNTIME_ARCHIVE_ARCHIVE_HEADER_INPUT_H_
