/*
 * Both crash functions send their message in pieces through WriteAll and then abort, even if the
 * output fails.
 */
#include "base/allocator/check.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace base::allocator {
namespace {

void WriteAll(const char* text, size_t length) {
  // A write can be partial, so the loop resumes where it stopped.
  while (length > 0) {
    ssize_t written = write(STDERR_FILENO, text, length);
    if (written <= 0) return;
    text += written;
    length -= static_cast<size_t>(written);
  }
}

void WriteText(const char* text) { WriteAll(text, strlen(text)); }

}  // namespace

void AllocatorCrash(const char* message) {
  WriteText("allocator: ");
  WriteText(message);
  WriteText("\n");
  abort();
}

void AllocatorCrashWithValue(const char* message, uint64_t value) {
  char digits[19] = {' ', '0', 'x'};
  for (int i = 0; i < 16; ++i) {
    // Prints a fixed 16 digits, highest first: 255 becomes 0x00000000000000ff.
    digits[3 + i] = "0123456789abcdef"[(value >> (60 - 4 * i)) & 0xf];
  }
  WriteText("allocator: ");
  WriteText(message);
  WriteAll(digits, sizeof(digits));
  WriteText("\n");
  abort();
}

}  // namespace base::allocator
