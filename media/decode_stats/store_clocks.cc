#include "media/decode_stats/store_clocks.h"

namespace media {
namespace {

class SystemWallClock : public WallClock {
 public:
  base::Time Now() const override { return base::Time::Now(); }
};

class SystemTickClock : public TickClock {
 public:
  base::TimeTicks NowTicks() const override { return base::TimeTicks::Now(); }
};

}  // namespace

const WallClock* DefaultWallClock() {
  static const SystemWallClock* clock = new SystemWallClock();
  return clock;
}

const TickClock* DefaultTickClock() {
  static const SystemTickClock* clock = new SystemTickClock();
  return clock;
}

}  // namespace media
