// The clocks the decode-statistics stores read: the wall clock for the dates of stored records, the
// monotonic clock for how long database operations take. Tests give their own.
#ifndef BRONTILE_MEDIA_DECODE_STATS_STORE_CLOCKS_H_
#define BRONTILE_MEDIA_DECODE_STATS_STORE_CLOCKS_H_

#include "base/time/time.h"

namespace media {

class WallClock {
 public:
  virtual ~WallClock() = default;
  virtual base::Time Now() const = 0;
};

class TickClock {
 public:
  virtual ~TickClock() = default;
  virtual base::TimeTicks NowTicks() const = 0;
};

// base::Time::Now() and base::TimeTicks::Now(); both live as long as the process.
const WallClock* DefaultWallClock();
const TickClock* DefaultTickClock();

}  // namespace media

#endif  // BRONTILE_MEDIA_DECODE_STATS_STORE_CLOCKS_H_
