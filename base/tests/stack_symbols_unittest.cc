/*
 * Turns code addresses into symbol names and dump lines, and checks both against a function local
 * to this program, one exported by libc and addresses that belong to no object. The dump is
 * written to a file descriptor, so a pipe carries it back as text.
 */
#include "base/stack_symbols.h"

#include <dlfcn.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace {

// Local to this file, so no dynamic symbol table lists it: only the object's full table names it.
[[gnu::noinline]] int FrameOnlyTheFullTableNames(int value) {
  // The empty asm statement counts as a side effect, which keeps calls to this function from being
  // optimised away.
  asm volatile("" ::: "memory");
  return value * 3 + 1;
}

std::string Dump(void* const* frames, int count) {
  int ends[2];
  EXPECT_EQ(pipe(ends), 0);
  // Nothing reads until the writing is done, so the dump must fit in the pipe's buffer. The write
  // end is closed next, or the read loop would never see the end.
  base::WriteStackSymbols(frames, count, ends[1]);
  close(ends[1]);
  std::string text;
  char chunk[512];
  for (ssize_t n; (n = read(ends[0], chunk, sizeof(chunk))) > 0;) text.append(chunk, n);
  close(ends[0]);
  return text;
}

TEST(StackSymbolsTest, NamesFramesFromTheFullTableAndTheDynamicOne) {
  // One byte past the entry point, which is why the dump below must show +0x1.
  void* local = reinterpret_cast<char*>(&FrameOnlyTheFullTableNames) + 1;
  Dl_info info;
  ASSERT_TRUE(dladdr(local, &info));
  EXPECT_EQ(info.dli_sname, nullptr) << "the loader itself names the local function";
  EXPECT_NE(base::SymbolNameForAddress(local).find("FrameOnlyTheFullTableNames"), std::string::npos);

  void* exported = dlsym(RTLD_DEFAULT, "getpid");
  ASSERT_NE(exported, nullptr);
  // libc may give this address under either of two names, so both are accepted.
  EXPECT_TRUE(std::regex_match(base::SymbolNameForAddress(exported), std::regex("(__)?getpid")));

  int unmapped_storage = 0;
  void* unmapped = reinterpret_cast<void*>(0x10);
  EXPECT_EQ(base::SymbolNameForAddress(unmapped), "");
  EXPECT_EQ(base::SymbolNameForAddress(&unmapped_storage), "") << "a stack address is in no object";

  void* frames[] = {local, exported, unmapped};
  std::string dump = Dump(frames, 3);
  EXPECT_TRUE(std::regex_match(
      dump, std::regex("[^\n(]+\\([^\n]*FrameOnlyTheFullTableNames[^\n]*\\+0x1\\) \\[0x[0-9a-f]+\\]\n"
                       "[^\n(]*libc[^\n(]*\\((__)?getpid\\+0x0\\) \\[0x[0-9a-f]+\\]\n"
                       "\\[0x10\\]\n")))
      << dump;
  EXPECT_EQ(FrameOnlyTheFullTableNames(1), 4);
}

}  // namespace
