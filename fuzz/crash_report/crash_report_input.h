// What a crash handler reads from outside: a record a connected process sent or a report file in
// the crash-dump folder, an upload server's reply (and an upload address), and the folder's upload
// record. A record that reads formats back to one that reads the same; a reply that reads has a
// status of three digits; an address that reads reads the same without its credentials; an upload
// record's entries each have an id of one line.
// Shared by the fuzzer and the corpus test.
#ifndef BRONTILE_FUZZ_CRASH_REPORT_CRASH_REPORT_INPUT_H_
#define BRONTILE_FUZZ_CRASH_REPORT_CRASH_REPORT_INPUT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_assert.h"
#include "runtime/startup/crash_report.h"
#include "runtime/startup/crash_upload.h"

namespace fuzz {

inline void FeedCrashHandlerInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  runtime::CrashReport report;
  if (runtime::ParseCrashReport(bytes, &report)) {
    const std::string again = runtime::FormatCrashReport(report);
    runtime::CrashReport reread;
    FUZZ_ASSERT(runtime::ParseCrashReport(again, &reread));
    FUZZ_ASSERT(reread == report);
  }
  runtime::HttpReply reply;
  if (runtime::ParseHttpReply(bytes, &reply)) FUZZ_ASSERT(reply.status >= 100 && reply.status <= 999);
  runtime::UploadAddress address;
  if (runtime::ParseUploadAddress(bytes, &address)) {
    FUZZ_ASSERT(!address.host.empty() && address.port > 0 && address.port <= 65535 && !address.target.empty() &&
                address.target[0] == '/');
    // Without its credentials, the same address.
    runtime::UploadAddress redacted;
    FUZZ_ASSERT(runtime::ParseUploadAddress(runtime::RedactUploadAddress(bytes), &redacted));
    FUZZ_ASSERT(redacted.user_info.empty() && redacted.host == address.host && redacted.port == address.port &&
                redacted.target == address.target && redacted.https == address.https);
  }
  for (const runtime::UploadedCrashReport& upload : runtime::ParseUploadRecord(bytes))
    FUZZ_ASSERT(!upload.id.empty() && upload.id.find('\n') == std::string::npos && upload.upload_time.ToTimeT() >= 0);
}

}  // namespace fuzz

#endif  // BRONTILE_FUZZ_CRASH_REPORT_CRASH_REPORT_INPUT_H_
