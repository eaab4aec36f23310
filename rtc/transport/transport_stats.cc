/*
 * Joins the candidate's fields with colons and keeps no state, so equal fields give equal ids.
 */
#include "rtc/transport/transport_stats.h"

namespace rtc {

std::string CandidateStatsId(const IceCandidateRecord& candidate) {
  return candidate.type + ":" + candidate.protocol + ":" + candidate.address.HostText() + ":" +
         std::to_string(candidate.address.port);
}

}  // namespace rtc
