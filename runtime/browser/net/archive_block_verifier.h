// The integrity check of an archive entry while it streams: a read filter that hashes the bytes
// block by block (SHA-256) and compares each finished block with the digest the archive records.
// A mismatch means the application's files were changed on disk: the read fails with a clear
// error, and every later one of this entry too. Lives on the load's sequence only.
#ifndef BRONTILE_RUNTIME_BROWSER_NET_ARCHIVE_BLOCK_VERIFIER_H_
#define BRONTILE_RUNTIME_BROWSER_NET_ARCHIVE_BLOCK_VERIFIER_H_

#include <cstdint>
#include <memory>
#include <string_view>

#include "engine/browser/file_body.h"
#include "runtime/common/archive/app_archive.h"

typedef struct evp_md_ctx_st EVP_MD_CTX;

namespace runtime {

class ArchiveBlockVerifier : public engine::FileReadFilter {
 public:
  // Owns `fd`, a handle of its own on the entry's source file, used only to read the tail of a
  // block the stream did not cover. A record of another algorithm than SHA-256, or without block
  // digests, fails every read.
  ArchiveBlockVerifier(ArchiveIntegrity integrity, int fd);
  ~ArchiveBlockVerifier() override;

  // The filter operations: HashBytesRead after every read, FinishBlockChecks at the end. Each
  // answers false once a check has failed.
  bool OnBytesRead(std::string_view bytes) override { return HashBytesRead(bytes); }
  bool OnEndOfData() override { return FinishBlockChecks(); }
  bool HashBytesRead(std::string_view bytes);
  bool FinishBlockChecks();

  // Where the streamed part begins in the file, how many bytes were hashed before it, and the
  // offset one past the entry's last byte.
  void SetVerifiedSpan(uint64_t stream_start, uint64_t hashed_before_streaming, uint64_t file_end);
  void SetCurrentBlock(int32_t index) { current_block_ = index; }

  uint64_t bytes_hashed() const { return bytes_hashed_; }
  int32_t block_size() const { return integrity_.block_size; }

 private:
  bool CheckCurrentBlock();
  void EnsureHasher();
  // Logs why the entry cannot be trusted (once) and answers false.
  bool Refuse(const std::string& reason);

  const int fd_;
  const ArchiveIntegrity integrity_;
  uint64_t stream_start_ = 0;
  uint64_t hashed_before_streaming_ = 0;
  uint64_t file_end_ = 0;
  bool done_ = false;
  bool refused_ = false;
  int32_t current_block_ = 0;
  const int32_t last_block_;
  uint64_t bytes_in_block_ = 0;
  uint64_t bytes_hashed_ = 0;
  EVP_MD_CTX* hasher_ = nullptr;
};

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_BROWSER_NET_ARCHIVE_BLOCK_VERIFIER_H_
