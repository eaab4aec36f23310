#include "engine/common/system_call_thunks.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "base/process/process.h"

namespace engine {
namespace {

// A process's memory as one run of bytes at `base`, readable up to `readable`, with its protection.
class BufferMemory : public ProcessMemory {
 public:
  BufferMemory(uint64_t base, std::vector<uint8_t> bytes, uint32_t protection)
      : base_(base), bytes_(std::move(bytes)), readable_(bytes_.size()), protection_(protection) {}

  size_t Read(uint64_t address, void* out, size_t size) override {
    if (address < base_ || address - base_ >= readable_) return 0;
    const size_t count = std::min(size, readable_ - (address - base_));
    std::memcpy(out, bytes_.data() + (address - base_), count);
    return count;
  }
  size_t Write(uint64_t address, const void* data, size_t size) override {
    ++writes;
    if (!(protection_ & kProtectWrite) || address < base_ || address - base_ + size > bytes_.size()) return 0;
    std::memcpy(bytes_.data() + (address - base_), data, size);
    return size;
  }
  bool Protect(uint64_t, size_t, uint32_t protection, uint32_t* old) override {
    protections.push_back(protection);
    *old = protection_;
    protection_ = protection;
    return true;
  }
  bool IsWritable(uint64_t, size_t) override { return protection_ & kProtectWrite; }

  const uint8_t* at(uint64_t address) const { return bytes_.data() + (address - base_); }
  void set_readable(size_t readable) { readable_ = readable; }
  uint32_t protection() const { return protection_; }

  int writes = 0;
  std::vector<uint32_t> protections;

 private:
  uint64_t base_;
  std::vector<uint8_t> bytes_;
  size_t readable_;
  uint32_t protection_;
};

constexpr uint64_t kBase = 0x10000;
constexpr uint64_t kTarget = kBase;
constexpr uint64_t kStorage = kBase + 0x100;
constexpr uint64_t kInterceptor = 0x1122334455667788;

const std::vector<uint8_t> kPlainStub = {0x4C, 0x8B, 0xD1, 0xB8, 0x55, 0x00, 0x00, 0x00, 0x0F, 0x05, 0xC3};
const std::vector<uint8_t> kTestingStub = {0x4C, 0x8B, 0xD1, 0xB8, 0x55, 0x00, 0x00, 0x00, 0xF6, 0x04, 0x25, 0x08,
                                           0x03, 0xFE, 0x7F, 0x01, 0x75, 0x03, 0x0F, 0x05, 0xC3, 0xCD, 0x2E, 0xC3};

std::vector<uint8_t> Image(std::vector<uint8_t> code) {
  code.resize(0x200, 0x90);
  return code;
}

std::vector<uint8_t> WithArgumentStores(const std::vector<uint8_t>& stub) {
  std::vector<uint8_t> code = {0x48, 0x89, 0x4C, 0x24, 0x08, 0x48, 0x89, 0x54, 0x24, 0x10};
  code.insert(code.end(), stub.begin(), stub.end());
  return code;
}

TEST(SystemCallThunksTest, JumpThunkIsMovabsAndJumpThroughRax) {
  uint8_t buffer[kJumpBufferSize];
  std::memset(buffer, 0xAA, sizeof(buffer));
  EXPECT_FALSE(BuildJumpThunk(buffer, 11, kInterceptor));
  EXPECT_EQ(buffer[0], 0xAA);
  ASSERT_TRUE(BuildJumpThunk(buffer, 12, kInterceptor));
  EXPECT_EQ(buffer[12], 0xAA);  // exactly 12 bytes

  base::ScopedTempDir dir;
  ASSERT_TRUE(dir.CreateUniqueTempDir());
  const base::FilePath file = dir.GetPath().Append("thunk.bin");
  ASSERT_TRUE(base::WriteFile(file, std::string_view(reinterpret_cast<const char*>(buffer), 12)));
  std::string listing;
  int exit_code = -1;
  if (!base::GetAppOutput({"objdump", "-D", "-b", "binary", "-m", "i386:x86-64", "-M", "intel", file.value()},
                          &listing, &exit_code))
    GTEST_SKIP() << "objdump (binutils) is not installed";
  ASSERT_EQ(exit_code, 0) << listing;
  EXPECT_NE(listing.find("movabs rax,0x1122334455667788"), std::string::npos) << listing;
  EXPECT_NE(listing.find("jmp    rax"), std::string::npos) << listing;
}

TEST(SystemCallThunksTest, RecognisesTheStubForms) {
  struct Case {
    const char* name;
    std::vector<uint8_t> code;
    bool stub;
  } cases[] = {
      {"plain", kPlainStub, true},
      {"with the shared-data test", kTestingStub, true},
      {"after the argument stores", WithArgumentStores(kPlainStub), true},
      {"no syscall after the number", {0x4C, 0x8B, 0xD1, 0xB8, 0x55, 0, 0, 0, 0x90, 0x90, 0xC3}, false},
      {"ordinary function", {0x55, 0x48, 0x89, 0xE5, 0x0F, 0x05, 0xC3}, false},
      {"shared-data test without its jump", [] {
         std::vector<uint8_t> code = kTestingStub;
         code[16] = 0x90;
         return code;
       }(), false},
  };
  for (const Case& c : cases) {
    BufferMemory memory(kBase, Image(c.code), kProtectRead | kProtectExecute);
    uint8_t saved[kThunkSize] = {};
    EXPECT_EQ(IsSystemCallStub(&memory, kTarget, saved), c.stub) << c.name;
    if (c.stub) {
      EXPECT_EQ(std::memcmp(saved, memory.at(kTarget), kThunkSize), 0) << c.name;
    }
  }
  // A stub whose 32 bytes cannot all be read is not taken.
  BufferMemory short_read(kBase, Image(kPlainStub), kProtectRead);
  short_read.set_readable(31);
  uint8_t saved[kThunkSize];
  EXPECT_FALSE(IsSystemCallStub(&short_read, kTarget, saved));
}

TEST(SystemCallThunksTest, InterceptionStatuses) {
  BufferMemory memory(kBase, Image(kPlainStub), kProtectRead | kProtectExecute);
  uint64_t thunk = 0;
  EXPECT_EQ(SetUpInterception(nullptr, kTarget, kInterceptor, kStorage, 32, &thunk), kThunkInvalidParameter);
  EXPECT_EQ(SetUpInterception(&memory, 0, kInterceptor, kStorage, 32, &thunk), kThunkInvalidParameter);
  EXPECT_EQ(SetUpInterception(&memory, kTarget, 0, kStorage, 32, &thunk), kThunkInvalidParameter);
  EXPECT_EQ(SetUpInterception(&memory, kTarget, kInterceptor, 0, 32, &thunk), kThunkInvalidParameter);
  EXPECT_EQ(SetUpInterception(&memory, kTarget, kInterceptor, kStorage, 0, &thunk), kThunkInvalidParameter);
  EXPECT_EQ(SetUpInterception(&memory, kTarget, kInterceptor, kStorage, 31, &thunk), kThunkBufferTooSmall);
  EXPECT_EQ(memory.writes, 0);

  BufferMemory plain(kBase, Image({0x55, 0x48, 0x89, 0xE5}), kProtectRead | kProtectExecute);
  EXPECT_EQ(SetUpInterception(&plain, kTarget, kInterceptor, kStorage, 32, &thunk), kThunkNotAStub);
  EXPECT_EQ(plain.writes, 0);
  EXPECT_EQ(thunk, 0u);
}

// On a read-only image the storage write fails before the target is touched; on a writable one the
// stub moves to the storage and the jump takes its place.
TEST(SystemCallThunksTest, PatchSavesTheStubAndWritesTheJump) {
  BufferMemory read_only(kBase, Image(kPlainStub), kProtectRead | kProtectExecute);
  uint64_t thunk = 0;
  EXPECT_EQ(SetUpInterception(&read_only, kTarget, kInterceptor, kStorage, 32, &thunk), kThunkUnsuccessful);
  EXPECT_EQ(std::memcmp(read_only.at(kTarget), kPlainStub.data(), kPlainStub.size()), 0);

  BufferMemory memory(kBase, Image(kTestingStub), kProtectRead | kProtectWrite | kProtectExecute);
  ASSERT_EQ(SetUpInterception(&memory, kTarget, kInterceptor, kStorage, 64, &thunk), kThunkSuccess);
  EXPECT_EQ(thunk, kStorage);
  EXPECT_EQ(std::memcmp(memory.at(kStorage), kTestingStub.data(), kTestingStub.size()), 0);
  uint8_t jump[kJumpBufferSize] = {};
  BuildJumpThunk(jump, sizeof(jump), kInterceptor);
  EXPECT_EQ(std::memcmp(memory.at(kTarget), jump, sizeof(jump)), 0);
  EXPECT_TRUE(memory.protections.empty());
}

// A write over code that is not writable opens it for the write and restores its protection.
TEST(SystemCallThunksTest, ProtectedWriteRestoresTheProtection) {
  BufferMemory memory(kBase, Image(kPlainStub), kProtectRead | kProtectExecute);
  const uint8_t data[4] = {1, 2, 3, 4};
  ASSERT_TRUE(WriteProtectedMemory(&memory, kTarget, data, sizeof(data)));
  EXPECT_EQ(std::memcmp(memory.at(kTarget), data, sizeof(data)), 0);
  EXPECT_EQ(memory.protection(), kProtectRead | kProtectExecute);
  ASSERT_EQ(memory.protections.size(), 2u);
  EXPECT_TRUE(memory.protections[0] & kProtectWrite);
}

// The same interception over a real child's memory: the child's copy of a stub is patched.
TEST(SystemCallThunksTest, PatchesAnotherProcess) {
  static uint8_t image[0x200];
  std::memset(image, 0x90, sizeof(image));
  std::memcpy(image, kPlainStub.data(), kPlainStub.size());
  int to_child[2], to_parent[2];
  ASSERT_EQ(pipe(to_child), 0);
  ASSERT_EQ(pipe(to_parent), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    char go = 0;
    ssize_t ignored = write(to_parent[1], "r", 1);
    ignored = read(to_child[0], &go, 1);
    (void)ignored;
    uint8_t jump[kJumpBufferSize] = {};
    BuildJumpThunk(jump, sizeof(jump), kInterceptor);
    const bool patched = std::memcmp(image, jump, sizeof(jump)) == 0 &&
                         std::memcmp(image + 0x100, kPlainStub.data(), kPlainStub.size()) == 0;
    _exit(patched ? 0 : 3);
  }
  char ready = 0;
  ASSERT_EQ(read(to_parent[0], &ready, 1), 1);
  ProcessVmMemory memory(child);
  uint64_t thunk = 0;
  const uint64_t base = reinterpret_cast<uint64_t>(image);
  const uint32_t status = SetUpInterception(&memory, base, kInterceptor, base + 0x100, 32, &thunk);
  ASSERT_EQ(write(to_child[1], "g", 1), 1);
  int wait_status = 0;
  ASSERT_EQ(waitpid(child, &wait_status, 0), child);
  if (status == kThunkNotAStub) GTEST_SKIP() << "process_vm_readv is not allowed here";
  EXPECT_EQ(status, kThunkSuccess);
  EXPECT_EQ(WEXITSTATUS(wait_status), 0);
  // This process's own copy is untouched.
  EXPECT_EQ(std::memcmp(image, kPlainStub.data(), kPlainStub.size()), 0);
}

}  // namespace
}  // namespace engine
