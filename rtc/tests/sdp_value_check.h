// Runs one SDP text through every value reader of rtc/sdp, line by line, and checks what a reader
// accepts: a rid or simulcast value written back parses to the same record. Shared by the corpus
// test and the fuzzer; answers false on the first inconsistency.
#ifndef BRONTILE_RTC_TESTS_SDP_VALUE_CHECK_H_
#define BRONTILE_RTC_TESTS_SDP_VALUE_CHECK_H_

#include <string_view>

namespace rtc {

bool CheckSdpValueReaders(std::string_view text);

}  // namespace rtc

#endif  // BRONTILE_RTC_TESTS_SDP_VALUE_CHECK_H_
