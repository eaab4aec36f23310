// Crash records, report files, upload replies and addresses through their readers
// (fuzz/crash_report/crash_report_input.h).
#include <cstddef>
#include <cstdint>

#include "fuzz/crash_report/crash_report_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::FeedCrashHandlerInput(data, size);
  return 0;
}
