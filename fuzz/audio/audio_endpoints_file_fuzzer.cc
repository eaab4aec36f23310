// The endpoints file and the WAV files it names come from outside: the readers must refuse what
// they cannot take and leave their outputs alone then.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_assert.h"
#include "platform/audio/platform_audio.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<platform::AudioEndpointInfo> endpoints;
  if (platform::ParseAudioEndpointsJson(text, &endpoints)) {
    std::set<std::string> ids;
    for (const platform::AudioEndpointInfo& info : endpoints) {
      FUZZ_ASSERT(!info.id.empty() && ids.insert(info.id).second);
      FUZZ_ASSERT(info.mix_format.channels > 0 && info.mix_format.block_align > 0);
    }
  } else {
    FUZZ_ASSERT(endpoints.empty());
  }
  std::vector<float> samples;
  int channels = 0, rate = 0;
  if (platform::ParseWav(text, &samples, &channels, &rate)) {
    FUZZ_ASSERT(channels > 0 && samples.size() % static_cast<size_t>(channels) == 0);
  } else {
    FUZZ_ASSERT(samples.empty() && channels == 0);
  }
  return 0;
}
