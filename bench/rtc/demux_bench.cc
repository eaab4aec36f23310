// 1200-byte RTP packets through the RTP transport's demultiplexer to the receiver of one of 20
// media section channels registered on it, against a memcpy of the same bytes.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "bench/memcpy_baseline.h"
#include "rtc/base/simulated_task_queue.h"
#include "rtc/transport/media_section_channel.h"

namespace {

constexpr size_t kPacketSize = 1200;
constexpr int kChannels = 20;
// All the channels share this payload type, so only the SSRC tells their packets apart.
constexpr uint8_t kPayloadType = 96;

// Writes a minimal RTP header: 0x80 is version 2 with no padding, extension or CSRCs, and the
// second byte becomes 0xE0, the marker bit plus type 96. The SSRC goes big-endian into bytes 8 to
// 11, so 1010 is stored as 00 00 03 F2. Sequence number and timestamp keep the filler value.
std::vector<uint8_t> Packet(uint32_t ssrc) {
  std::vector<uint8_t> packet(kPacketSize, 0x5A);
  packet[0] = 0x80;
  packet[1] = 0x80 | kPayloadType;
  for (int i = 0; i < 4; ++i) packet[8 + i] = static_cast<uint8_t>(ssrc >> (24 - 8 * i));
  return packet;
}

void BM_DemuxIncomingRtpToChannel(benchmark::State& state) {
  rtc::SimulatedTaskQueue worker(0), network(0);
  rtc::SsrcGenerator ssrcs;
  rtc::RtpMediaTransport transport;
  std::vector<std::unique_ptr<rtc::VideoSectionChannel>> channels;
  for (int i = 0; i < kChannels; ++i) {
    auto channel = std::make_unique<rtc::VideoSectionChannel>(std::to_string(i), false, &worker, &network, &ssrcs);
    channel->AttachRtpTransport(&transport);
    channel->EnableMediaOnWorker();
    rtc::VideoSectionDescription local, remote;
    rtc::SectionCodec vp8;
    vp8.payload_type = kPayloadType;
    vp8.name = "VP8";
    vp8.clock_rate = 90000;
    local.codecs = remote.codecs = {vp8};
    local.direction = rtc::MediaDirection::kRecvOnly;
    remote.direction = rtc::MediaDirection::kSendOnly;
    rtc::MediaSourceDescription source;
    // Channel i expects SSRC 1000 + i, so the 20 channels cover 1000 to 1019 without overlap.
    source.ssrcs = {1000u + static_cast<uint32_t>(i)};
    remote.streams = {source};
    std::string error;
    // With one payload type on every channel, it could not select a receiver, so routing is left
    // to the SSRCs.
    channel->set_payload_type_demuxing_enabled(false);
    if (!channel->ApplyLocalContent(local, rtc::SdpType::kOffer, &error) ||
        !channel->ApplyRemoteContent(remote, rtc::SdpType::kAnswer, &error)) {
      state.SkipWithError(error.c_str());
      return;
    }
    channels.push_back(std::move(channel));
  }
  // SSRC 1010 belongs to channel 10, in the middle of those registered.
  const std::vector<uint8_t> packet = Packet(1000 + kChannels / 2);
  const uint64_t before = channels[kChannels / 2]->receiver().packets_received();
  for (auto _ : state) {
    transport.DemuxIncomingRtp(packet, 0);
    benchmark::ClobberMemory();
  }
  // The receiver must have gained exactly one packet per iteration; a dropped or misrouted packet
  // would make the timing meaningless.
  if (channels[kChannels / 2]->receiver().packets_received() - before != static_cast<uint64_t>(state.iterations())) {
    state.SkipWithError("packets went elsewhere");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPacketSize));
  // Detaches the channels while the transport is still alive.
  for (auto& channel : channels) channel->AttachRtpTransport(nullptr);
}
BENCHMARK(BM_DemuxIncomingRtpToChannel);

void BM_MemcpyBaseline(benchmark::State& state) { RunMemcpyBaseline(state, kPacketSize); }
BENCHMARK(BM_MemcpyBaseline);

}  // namespace
