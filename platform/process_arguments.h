// The process's command line as the system gave it: one UTF-16 string per argument, program
// first. On Linux the arguments are main()'s, converted once from the UTF-8 (or other byte) text
// the process was started with.
#ifndef BRONTILE_PLATFORM_PROCESS_ARGUMENTS_H_
#define BRONTILE_PLATFORM_PROCESS_ARGUMENTS_H_

#include <memory>
#include <string>
#include <vector>

namespace platform {

// Stores main()'s arguments. Called once, first thing in main(); a second call is ignored.
void SetProcessMainArguments(int argc, const char* const* argv);

// The wide arguments. False when they cannot be had (main() stored none and /proc/self/cmdline is
// unreadable); `out` is untouched then.
bool GetProcessWideArguments(std::vector<std::u16string>* out);

// The arguments as zero-terminated UTF-8 strings laid end to end in one block, with a pointer
// array ending in null: the shape main() receives from the system. The event loop's process title
// is written over that block, from the first argument's start to the last one's end, so the strings
// must be one block. When the strings are exactly main()'s own (the usual case on Linux), the block
// is main()'s memory itself, so a new title shows in the process list as the system reports it;
// otherwise the block is one allocation of its own, freed with this object.
class ProcessArgumentBlock {
 public:
  explicit ProcessArgumentBlock(const std::vector<std::u16string>& wide);
  ProcessArgumentBlock(const ProcessArgumentBlock&) = delete;
  ProcessArgumentBlock& operator=(const ProcessArgumentBlock&) = delete;
  ~ProcessArgumentBlock();

  int argc() const { return static_cast<int>(pointers_.size()) - 1; }
  char** argv() { return pointers_.data(); }

 private:
  std::unique_ptr<char[]> owned_;
  std::vector<char*> pointers_;
};

}  // namespace platform

#endif  // BRONTILE_PLATFORM_PROCESS_ARGUMENTS_H_
