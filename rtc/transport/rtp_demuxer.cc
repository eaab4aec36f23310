#include "rtc/transport/rtp_demuxer.h"

#include <sstream>

namespace rtc {

bool RtpDemuxer::AddSink(const RtpDemuxerCriteria& criteria, RtpPacketSink* sink) {
  for (uint32_t ssrc : criteria.ssrcs) {
    auto found = by_ssrc_.find(ssrc);
    if (found != by_ssrc_.end() && found->second != sink) return false;
  }
  for (uint32_t ssrc : criteria.ssrcs) by_ssrc_[ssrc] = sink;
  for (uint8_t type : criteria.payload_types) {
    bool present = false;
    auto [begin, end] = by_payload_type_.equal_range(type);
    for (auto it = begin; it != end; ++it) present |= it->second == sink;
    if (!present) by_payload_type_.emplace(type, sink);
  }
  return true;
}

bool RtpDemuxer::RemoveSink(const RtpPacketSink* sink) {
  bool found = false;
  for (auto it = by_ssrc_.begin(); it != by_ssrc_.end();) {
    if (it->second == sink) {
      it = by_ssrc_.erase(it);
      found = true;
    } else {
      ++it;
    }
  }
  for (auto it = by_payload_type_.begin(); it != by_payload_type_.end();) {
    if (it->second == sink) {
      it = by_payload_type_.erase(it);
      found = true;
    } else {
      ++it;
    }
  }
  return found;
}

bool RtpDemuxer::OnRtpPacket(const RtpPacketReceived& packet) {
  auto by_ssrc = by_ssrc_.find(packet.ssrc());
  if (by_ssrc != by_ssrc_.end()) {
    by_ssrc->second->OnRtpPacket(packet);
    return true;
  }
  if (by_payload_type_.count(packet.payload_type()) != 1) return false;
  RtpPacketSink* sink = by_payload_type_.find(packet.payload_type())->second;
  by_ssrc_[packet.ssrc()] = sink;
  sink->OnRtpPacket(packet);
  return true;
}

std::string RtpDemuxer::Describe() const {
  std::ostringstream out;
  out << "ssrcs:";
  for (const auto& [ssrc, sink] : by_ssrc_) out << ' ' << ssrc;
  out << "; payload types:";
  for (const auto& [type, sink] : by_payload_type_) out << ' ' << int{type};
  return out.str();
}

}  // namespace rtc
