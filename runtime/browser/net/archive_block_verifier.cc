/*
 * Feeds the bytes of each read into a SHA-256 context and, whenever a block is full, compares its
 * digest with the recorded one. HashBytesRead does this during the stream; FinishBlockChecks
 * settles the block left open at the end, reading its missing tail from the file. SetVerifiedSpan
 * must be called before that, as the tail is found from its offsets. The first refusal is final.
 */
#include "runtime/browser/net/archive_block_verifier.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "base/logging.h"

namespace runtime {
namespace {

std::string HexDigest(const unsigned char* digest, unsigned int length) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    // High half first, in lower case: 0xaf gives "af". The comparison is exact, so recorded
    // digests must be lower case too.
    hex.push_back(kHex[digest[i] >> 4]);
    hex.push_back(kHex[digest[i] & 0xf]);
  }
  return hex;
}

}  // namespace

// The last block's index is taken from the member, as the parameter has been moved from: three
// digests give 2, and none gives -1, so that the first byte is refused.
ArchiveBlockVerifier::ArchiveBlockVerifier(ArchiveIntegrity integrity, int fd)
    : fd_(fd), integrity_(std::move(integrity)), last_block_(static_cast<int32_t>(integrity_.block_hashes.size()) - 1) {
  if (integrity_.algorithm != ArchiveHashAlgorithm::kSha256)
    Refuse("An archive entry's integrity record names a hash algorithm other than SHA-256");
  else if (integrity_.block_size <= 0)
    Refuse("An archive entry's integrity record has no block size");
}

bool ArchiveBlockVerifier::Refuse(const std::string& reason) {
  if (!refused_) LOG(ERROR) << reason << "; the entry is not read";
  refused_ = true;
  return false;
}

ArchiveBlockVerifier::~ArchiveBlockVerifier() {
  if (hasher_) EVP_MD_CTX_free(hasher_);
  if (fd_ >= 0) ::close(fd_);
}

void ArchiveBlockVerifier::EnsureHasher() {
  if (hasher_) return;
  hasher_ = EVP_MD_CTX_new();
  CHECK(hasher_ && EVP_DigestInit_ex(hasher_, EVP_sha256(), nullptr) == 1);
}

void ArchiveBlockVerifier::SetVerifiedSpan(uint64_t stream_start, uint64_t hashed_before_streaming, uint64_t file_end) {
  stream_start_ = stream_start;
  hashed_before_streaming_ = hashed_before_streaming;
  file_end_ = file_end;
}

bool ArchiveBlockVerifier::HashBytesRead(std::string_view bytes) {
  if (refused_) return false;
  // Positive here, since the constructor refused other sizes; with zero the loop below would not
  // advance.
  const uint64_t block_size = static_cast<uint64_t>(integrity_.block_size);
  size_t offset = 0;
  while (offset < bytes.size()) {
    if (current_block_ > last_block_)
      return Refuse("An archive entry holds more data than its integrity record covers (block " +
                    std::to_string(current_block_) + ")");
    if (!hasher_) {
      bytes_in_block_ = 0;
      EnsureHasher();
    }
    // Takes no more than the current block still lacks. With 4096-byte blocks, 5000 bytes read
    // from a block's start are split into 4096, which are checked, and 904 for the next block.
    const size_t take = static_cast<size_t>(std::min<uint64_t>(bytes.size() - offset, block_size - bytes_in_block_));
    CHECK(EVP_DigestUpdate(hasher_, bytes.data() + offset, take) == 1);
    bytes_in_block_ += take;
    bytes_hashed_ += take;
    if (bytes_in_block_ == block_size && !CheckCurrentBlock())
      return Refuse("An archive entry's block does not match its recorded digest (block " +
                    std::to_string(current_block_) + ")");
    offset += take;
  }
  return true;
}

bool ArchiveBlockVerifier::FinishBlockChecks() {
  if (refused_) return false;
  // Set first: CheckCurrentBlock completes a partial block from the file only when the stream is
  // done.
  done_ = true;
  if (!CheckCurrentBlock())
    return Refuse("An archive entry's last block read does not match its recorded digest (block " +
                  std::to_string(current_block_) + ")");
  return true;
}

bool ArchiveBlockVerifier::CheckCurrentBlock() {
  // A stream that stopped early at a block boundary still gets the following block compared.
  if (bytes_in_block_ == 0 && !(done_ && current_block_ <= last_block_)) return true;
  EnsureHasher();
  const uint64_t block_size = static_cast<uint64_t>(integrity_.block_size);
  const uint64_t streamed = bytes_hashed_ - hashed_before_streaming_;
  if (done_ && streamed != file_end_ - stream_start_) {
    // The rest of the block, read from our own handle.
    const uint64_t at = stream_start_ + streamed;
    const uint64_t left = file_end_ > at ? file_end_ - at : 0;
    // With 4096-byte blocks in a 10000-byte entry streamed from its start, a stop after 5000 bytes
    // leaves 904 in block 1 and reads 3192 more. A stop after 9000 reads only the 1000 bytes up to
    // the entry's end.
    std::string tail(static_cast<size_t>(std::min(block_size - bytes_in_block_, left)), '\0');
    size_t got = 0;
    while (got < tail.size()) {
      // pread leaves the file offset alone, which the archive loader's streaming handle, a
      // duplicate of this one, shares. Reaching the file's end early counts as a failure.
      const ssize_t n = ::pread(fd_, tail.data() + got, tail.size() - got, static_cast<off_t>(at + got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        LOG(ERROR) << "The rest of an archive entry's block could not be read for its integrity check (block "
                   << current_block_ << ")";
        return false;
      }
      got += static_cast<size_t>(n);
    }
    CHECK(EVP_DigestUpdate(hasher_, tail.data(), tail.size()) == 1);
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  CHECK(EVP_DigestFinal_ex(hasher_, digest, &length) == 1);
  EVP_MD_CTX_free(hasher_);
  hasher_ = nullptr;
  bytes_in_block_ = 0;
  if (current_block_ < 0 || current_block_ > last_block_) return false;
  if (HexDigest(digest, length) != integrity_.block_hashes[static_cast<size_t>(current_block_)]) return false;
  // Reached only on a match, so after a failure the index still names the bad block in the
  // message.
  ++current_block_;
  return true;
}

}  // namespace runtime
