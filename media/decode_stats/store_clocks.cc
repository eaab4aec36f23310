#include "media/decode_stats/store_clocks.h"

namespace media {

const WallClock* DefaultWallClock() {
  static const net::SystemWallClock* clock = new net::SystemWallClock();
  return clock;
}

const TickClock* DefaultTickClock() {
  static const net::SystemTickClock* clock = new net::SystemTickClock();
  return clock;
}

}  // namespace media
