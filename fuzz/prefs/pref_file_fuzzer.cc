// Preference files as the local state reads them.
#include "fuzz/prefs/pref_file_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::FeedPrefFile(data, size);
  return 0;
}
