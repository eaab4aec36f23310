// Runs decoder output of random sizes through the discard state with random discard amounts,
// decoder delays and resets; no input may stop the process.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "media/audio/audio_discard.h"

namespace {

// The input is a script: four bytes set the rate, delay and flag, then each op byte either resets
// the state or applies one buffer's times. Everything is drawn through one Reader, whose shrinking
// size ends the loop.
struct Reader {
  const uint8_t* data;
  size_t size;
  template <typename T>
  T Take() {
    T value{};
    // A short tail fills only the value's first bytes; the rest stay zero.
    const size_t n = size < sizeof(T) ? size : sizeof(T);
    if (n == 0) return value;
    std::memcpy(&value, data, n);
    data += n;
    size -= n;
    return value;
  }
};

media::MediaTime AnyTime(Reader& in) {
  switch (in.Take<uint8_t>() % 6) {
    case 0:
      return media::MediaTime::Infinite();
    case 1:
      return media::MediaTime::NoTime();
    case 2:
      return media::MediaTime::Microseconds(in.Take<int64_t>());
    default:
      // Four picks in six land here, within about 3.3 seconds of zero.
      return media::MediaTime::Microseconds(in.Take<int16_t>() * 100);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader in{data, size};
  const int rate = 1 + in.Take<uint16_t>() % 96000;
  const int64_t delay = in.Take<uint8_t>() % 40;
  media::AudioDiscardState state(rate, delay, in.Take<uint8_t>() & 1);
  while (in.size > 0) {
    const uint8_t op = in.Take<uint8_t>();
    if (op % 16 == 0) {
      state.Reset(in.Take<int16_t>());
      continue;
    }
    // Braced initializers evaluate left to right, so the same input always yields the same times.
    media::EncodedTimeInfo info{AnyTime(in), AnyTime(in), {AnyTime(in), AnyTime(in)}};
    // Op 5 passes no buffer; op 80 has already reset above.
    if (op % 5 == 0) {
      state.Apply(info, nullptr);
      continue;
    }
    auto buffer = media::DecodedAudioBuffer::CreateZeroed(media::SampleFormat::kF32, 2, rate,
                                                          in.Take<uint8_t>(), media::MediaTime());
    state.Apply(info, buffer.get());
  }
  return 0;
}
