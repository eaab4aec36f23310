// The clocks the decode-statistics stores read: the wall clock for the dates of stored records, the
// monotonic clock for how long database operations take. They are the network stack's clock
// interfaces; tests give their own.
#ifndef BRONTILE_MEDIA_DECODE_STATS_STORE_CLOCKS_H_
#define BRONTILE_MEDIA_DECODE_STATS_STORE_CLOCKS_H_

#include "net/base/clock.h"

namespace media {

using WallClock = net::WallClock;
using TickClock = net::TickClock;

// base::Time::Now() and base::TimeTicks::Now(); both live as long as the process.
const WallClock* DefaultWallClock();
const TickClock* DefaultTickClock();

}  // namespace media

#endif  // BRONTILE_MEDIA_DECODE_STATS_STORE_CLOCKS_H_
