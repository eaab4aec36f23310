/*
 * Sends and receives whole media frames as RTP and keeps the figures that statistics report. The
 * sending half cuts a frame into packets for the network interface and holds recent ones, so that
 * a lost packet can be sent again on the layer's RTX SSRC. The receiving half checks each packet,
 * folds repairs into the stream they repair, and joins packets until the marker bit ends a frame,
 * which then goes to the sink. Parameters and streams must be set before packets flow. The
 * receiver guards its state with lock_ and its sink with sink_lock_.
 */
#include "rtc/transport/media_engine.h"

#include <algorithm>
#include <bitset>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <random>
#include <utility>

#include "base/logging.h"

namespace rtc {
namespace {

// Writes the high byte first. The buffer must already reach at + 2 bytes, since nothing here grows
// it.
void PutBe16(std::vector<uint8_t>& out, size_t at, uint16_t v) {
  out[at] = static_cast<uint8_t>(v >> 8);
  out[at + 1] = static_cast<uint8_t>(v);
}

// The shifts are 24, 16, 8 and 0, so 0x11223344 is written as 11 22 33 44. The buffer must already
// reach at + 4 bytes.
void PutBe32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// The four-iterator form of std::equal also compares lengths, so "rtx" and "rtx2" differ. The
// casts matter because std::tolower is undefined for a negative char.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return std::tolower(static_cast<unsigned char>(x)) ==
                                                std::tolower(static_cast<unsigned char>(y)); });
}

// The second SSRC of each FID group of `source` is the RTX SSRC of the first.
std::map<uint32_t, uint32_t> RtxPairs(const MediaSourceDescription& source) {
  std::map<uint32_t, uint32_t> pairs;
  for (const SourceGroup& group : source.ssrc_groups) {
    if (group.semantics == "FID" && group.ssrcs.size() == 2) pairs[group.ssrcs[0]] = group.ssrcs[1];
  }
  return pairs;
}

// Keeps the order of the source, which AddSendStream relies on to pair layers with rids by index.
// With SSRCs 1, 2, 3, 4 and FID groups (1, 2) and (3, 4) the result is 1, 3.
std::vector<uint32_t> PrimarySsrcs(const MediaSourceDescription& source) {
  std::set<uint32_t> repairs;
  for (const auto& [primary, rtx] : RtxPairs(source)) repairs.insert(rtx);
  std::vector<uint32_t> primaries;
  for (uint32_t ssrc : source.ssrcs) {
    if (!repairs.count(ssrc)) primaries.push_back(ssrc);
  }
  return primaries;
}

// A monotonic clock, so a change of the wall clock cannot distort the gaps between frames.
int64_t SteadyNowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

constexpr int64_t kFrameRateWindowUs = 1'000'000;
// Sequence numbers remembered to tell a duplicate from a late packet.
constexpr int64_t kSequenceWindow = 4096;

// Adds a frame that became whole at `now_us` to the last second's list; the gap since the frame
// before it is returned in seconds (0 for the first).
double NoteFrameTime(std::deque<int64_t>& times, int64_t now_us) {
  // A time earlier than the last one counts as a gap of 0 and not as a negative one.
  const double gap = times.empty() ? 0 : static_cast<double>(std::max<int64_t>(0, now_us - times.back())) / 1e6;
  // The new time goes in before old ones are trimmed, and the last entry is always kept, so the
  // next call has a frame to measure from. With 0 and 500000 held, a frame at 1000000 drops the 0
  // and leaves two.
  times.push_back(now_us);
  while (times.size() > 1 && times.front() <= now_us - kFrameRateWindowUs) times.pop_front();
  return gap;
}

}  // namespace

// Payload types are left out of the comparison, as they are only numbers agreed per session. A
// channel count of 0 means unspecified and equals 1.
bool CodecsMatch(const SectionCodec& a, const SectionCodec& b) {
  return a.clock_rate == b.clock_rate && EqualsIgnoringCase(a.name, b.name) &&
         std::max<uint32_t>(a.channels, 1) == std::max<uint32_t>(b.channels, 1);
}

// Each payload type must fit RTP's seven bits and appear once, because a received packet finds its
// codec by that number alone. An empty codec list passes.
bool ParametersAcceptable(const MediaChannelParameters& parameters) {
  std::bitset<128> seen;
  for (const SectionCodec& codec : parameters.codecs) {
    // The range tests come first for a reason: bitset::test throws when the index is 128 or more,
    // and a negative number would turn into a huge index.
    if (codec.payload_type < 0 || codec.payload_type > 127 || seen.test(static_cast<size_t>(codec.payload_type))) {
      return false;
    }
    seen.set(static_cast<size_t>(codec.payload_type));
  }
  return true;
}

// The random device is read once here; AddSendStream draws a new generator seed from this state
// for each stream.
MediaEngineSender::MediaEngineSender(MediaType kind) : kind_(kind), random_state_(std::random_device{}()) {}

// Refused parameters leave the earlier ones in force.
bool MediaEngineSender::SetSendParameters(const SenderParametersRecord& parameters) {
  if (!ParametersAcceptable(parameters)) return false;
  parameters_ = parameters;
  return true;
}

// Adds one layer for each primary SSRC. It fails, changing nothing, when the source has no SSRC or
// shares one with a stream already added, since FindLayer needs an SSRC to name one layer.
bool MediaEngineSender::AddSendStream(const MediaSourceDescription& source) {
  if (source.ssrcs.empty()) return false;
  for (uint32_t ssrc : source.ssrcs) {
    for (const Stream& stream : streams_) {
      if (std::count(stream.source.ssrcs.begin(), stream.source.ssrcs.end(), ssrc)) return false;
    }
  }
  Stream stream;
  stream.source = source;
  const std::map<uint32_t, uint32_t> rtx = RtxPairs(source);
  const std::vector<uint32_t> primaries = PrimarySsrcs(source);
  // The state moves on by one per stream, so two streams do not start from the same seed. RTP
  // wants unpredictable starting values for sequence numbers and timestamps.
  std::mt19937 random(random_state_++);
  for (size_t i = 0; i < primaries.size(); ++i) {
    Layer layer;
    layer.ssrc = primaries[i];
    auto found = rtx.find(layer.ssrc);
    if (found != rtx.end()) layer.rtx_ssrc = found->second;
    // Rids go by position among the primary SSRCs, with RTX SSRCs skipped. Layers beyond the rid
    // list keep an empty rid, and BuildPacket then writes no rid extension for them.
    if (i < source.rids.size()) layer.rid = source.rids[i].rid;
    layer.sequence_number = static_cast<uint16_t>(random());
    layer.rtx_sequence_number = static_cast<uint16_t>(random());
    layer.timestamp = static_cast<uint32_t>(random());
    stream.layers.push_back(std::move(layer));
  }
  streams_.push_back(std::move(stream));
  return true;
}

// A stream is known by its first SSRC, so naming another of its SSRCs returns false. Calling
// front() is valid because AddSendStream refuses sources without SSRCs.
bool MediaEngineSender::RemoveSendStream(uint32_t ssrc) {
  auto it = std::find_if(streams_.begin(), streams_.end(),
                         [&](const Stream& s) { return s.source.ssrcs.front() == ssrc; });
  if (it == streams_.end()) return false;
  streams_.erase(it);
  return true;
}

void MediaEngineSender::OnNetworkRouteChanged(std::string_view transport_name, const NetworkRouteInfo& route) {
  transport_name_ = std::string(transport_name);
  route_ = route;
}

// Derives what the receiving side needs for its RTCP from the sender's state, so it has to be
// asked again after the streams or parameters change.
ReceiverFeedbackSettings MediaEngineSender::FeedbackSettings() const {
  ReceiverFeedbackSettings settings;
  if (!streams_.empty()) settings.local_ssrc = streams_.front().source.ssrcs.front();
  settings.rtcp_reduced_size = parameters_.rtcp_reduced_size != 0;
  settings.remote_estimate = parameters_.remote_estimate != 0;
  for (const SectionCodec& codec : parameters_.codecs) {
    for (const FeedbackParam& feedback : codec.feedback_params) {
      // Only the plain form turns NACK on. An entry such as "nack" with the parameter "pli" asks
      // for key frames and does not count.
      if (feedback.id == "nack" && feedback.param.empty()) settings.nack_enabled = true;
    }
  }
  return settings;
}

// Lists the primary SSRC of each layer; RTX SSRCs are left out.
std::vector<uint32_t> MediaEngineSender::send_ssrcs() const {
  std::vector<uint32_t> ssrcs;
  for (const Stream& stream : streams_) {
    for (const Layer& layer : stream.layers) ssrcs.push_back(layer.ssrc);
  }
  return ssrcs;
}

// Looks at primary SSRCs only. The pointer goes into the stream vectors, so it must not be kept
// across adding or removing a stream.
MediaEngineSender::Layer* MediaEngineSender::FindLayer(uint32_t ssrc) {
  for (Stream& stream : streams_) {
    for (Layer& layer : stream.layers) {
      if (layer.ssrc == ssrc) return &layer;
    }
  }
  return nullptr;
}

// Builds a complete RTP packet. The timestamp and rid come from the layer, while the SSRC,
// sequence number and payload type are passed in, so that SendFrame and ResendPacket can share the
// layout.
std::vector<uint8_t> MediaEngineSender::BuildPacket(const Layer& layer, uint8_t payload_type,
                                                    uint16_t sequence_number, bool marker, uint32_t ssrc,
                                                    bool repaired, std::span<const uint8_t> payload) const {
  // The header extensions the parameters negotiated: mid, and rid (repaired rid on RTX).
  std::vector<std::pair<int, std::string>> elements;
  for (const HeaderExtensionEntry& extension : parameters_.extensions) {
    if (extension.uri == kMidExtensionUri && !parameters_.mid.empty()) {
      elements.emplace_back(extension.id, parameters_.mid);
    } else if (!layer.rid.empty() && extension.uri == (repaired ? kRepairedRidExtensionUri : kRidExtensionUri)) {
      elements.emplace_back(extension.id, layer.rid);
    }
  }
  // The profile in the extension header covers the whole block, so a single element that does not
  // fit the one-byte form (ids 1 to 14, 1 to 16 bytes) moves all of them to the two-byte form.
  bool one_byte = true;
  for (const auto& [id, data] : elements) one_byte &= id >= 1 && id <= 14 && data.size() >= 1 && data.size() <= 16;
  std::vector<uint8_t> block;
  for (const auto& [id, data] : elements) {
    if (one_byte) {
      // The id takes the high four bits and the length minus one the low four: id 3 with five
      // bytes of data gives 0x34.
      block.push_back(static_cast<uint8_t>(id << 4 | (data.size() - 1)));
    } else {
      block.push_back(static_cast<uint8_t>(id));
      block.push_back(static_cast<uint8_t>(data.size()));
    }
    block.insert(block.end(), data.begin(), data.end());
  }
  while (block.size() % 4) block.push_back(0);

  // 12 bytes of fixed header, then 4 bytes of extension header and the padded block if there is
  // one. A one-character mid in one-byte form takes 2 bytes, padded to 4, so the headers come to
  // 20 bytes.
  std::vector<uint8_t> packet(12 + (block.empty() ? 0 : 4 + block.size()) + payload.size());
  // 0x80 is RTP version 2 and 0x10 the bit that announces an extension block.
  packet[0] = static_cast<uint8_t>(0x80 | (block.empty() ? 0 : 0x10));
  packet[1] = static_cast<uint8_t>((marker ? 0x80 : 0) | payload_type);
  PutBe16(packet, 2, sequence_number);
  PutBe32(packet, 4, layer.timestamp);
  PutBe32(packet, 8, ssrc);
  size_t at = 12;
  if (!block.empty()) {
    PutBe16(packet, at, one_byte ? RtpPacketReceived::kOneByteProfile : RtpPacketReceived::kTwoByteProfile);
    // RTP counts the extension length in 32-bit words, which is why the block was padded to a
    // multiple of four.
    PutBe16(packet, at + 2, static_cast<uint16_t>(block.size() / 4));
    std::copy(block.begin(), block.end(), packet.begin() + static_cast<ptrdiff_t>(at + 4));
    at += 4 + block.size();
  }
  std::copy(payload.begin(), payload.end(), packet.begin() + static_cast<ptrdiff_t>(at));
  return packet;
}

// Reads the frame as 16-bit little-endian samples and adds its level to running totals; sender and
// receiver both use it. An odd last byte is ignored, and a frame without samples or a codec
// without a clock rate changes nothing.
void AddAudioFrameLevel(std::span<const uint8_t> frame, const SectionCodec& codec, MediaStreamInfo& figures) {
  const size_t samples = frame.size() / 2;
  if (samples == 0 || codec.clock_rate <= 0) return;
  int32_t peak = 0;
  for (size_t i = 0; i < samples; ++i) {
    const int16_t sample = static_cast<int16_t>(frame[2 * i] | (frame[2 * i + 1] << 8));
    peak = std::max(peak, std::abs(static_cast<int32_t>(sample)));
  }
  const int32_t channels = std::max<int32_t>(static_cast<int32_t>(codec.channels), 1);
  // A sample of -32768 has a magnitude of 32768, which would give slightly more than 1 without the
  // limit.
  const double level = std::min(1.0, peak / 32767.0);
  // Samples of all channels are interleaved, hence the division: 3840 bytes are 1920 samples, and
  // with two channels at 48000 Hz they last 0.02 s.
  const double duration = static_cast<double>(samples) / channels / codec.clock_rate;
  figures.audio_level = level;
  // Squared level times duration, so a 0.02 s frame at level 0.5 adds 0.005.
  figures.total_audio_energy += level * level * duration;
  figures.total_samples_duration += duration;
}

// Returns the number of packets sent, or -1 when nothing could be tried: not sending, no network,
// unknown SSRC, no codec or an empty frame.
int MediaEngineSender::SendFrame(uint32_t ssrc, std::span<const uint8_t> frame) {
  Layer* layer = FindLayer(ssrc);
  if (!sending_ || !network_ || !layer || parameters_.codecs.empty() || frame.empty()) return -1;
  // The first codec is the one in use; GetStats and ResendPacket make the same choice.
  const SectionCodec& codec = parameters_.codecs.front();
  int sent = 0;
  uint32_t frame_packets = 0;
  for (size_t offset = 0; offset < frame.size(); offset += kMaxPayload) {
    const size_t size = std::min(kMaxPayload, frame.size() - offset);
    // The marker goes on the last packet only, which is how the receiver knows a frame is whole. A
    // frame of 2 * kMaxPayload + 10 bytes becomes three packets, with the marker on the third.
    const bool last = offset + size == frame.size();
    std::vector<uint8_t> packet = BuildPacket(*layer, static_cast<uint8_t>(codec.payload_type),
                                              layer->sequence_number++, last, layer->ssrc, false,
                                              frame.subspan(offset, size));
    // A refused packet ends the frame. Packets already sent stay counted, but the frame figures
    // and the timestamp below move only after a frame that went out completely.
    if (!network_->SendMediaPacket(false, packet, MediaPacketOptions{})) return sent;
    ++sent;
    ++frame_packets;
    ++layer->packets;
    layer->payload_bytes += size;
    layer->header_bytes += packet.size() - size;
    // Moved into the history last, since packet.size() is still read above. The history is what
    // ResendPacket searches.
    layer->history.push_back(std::move(packet));
    // At most 256 packets are held per layer, which bounds memory and also how far back a
    // retransmission can reach.
    if (layer->history.size() > 256) layer->history.pop_front();
  }
  if (kind_ == MediaType::kAudio) AddAudioFrameLevel(frame, codec, layer->audio);
  // 20 ms of audio, or a frame of 30 per second.
  const int32_t rate = codec.clock_rate > 0 ? codec.clock_rate : 90000;
  // Moves on by 960 for audio at 48000 Hz and by 3000 for video at 90000 Hz. Unsigned arithmetic
  // wraps as RTP timestamps do.
  layer->timestamp += static_cast<uint32_t>(kind_ == MediaType::kAudio ? rate / 50 : rate / 30);
  ++layer->frames;
  layer->frame_bytes += frame.size();
  layer->last_frame_bytes = static_cast<uint32_t>(std::min<size_t>(frame.size(), UINT32_MAX));
  layer->max_frame_bytes = std::max(layer->max_frame_bytes, layer->last_frame_bytes);
  layer->max_packets_per_frame = std::max(layer->max_packets_per_frame, frame_packets);
  layer->max_inter_frame_delay_seconds =
      std::max(layer->max_inter_frame_delay_seconds, NoteFrameTime(layer->frame_times_us, SteadyNowUs()));
  return sent;
}

// Appends one record per stream with its layers folded together: counts are added, while maxima
// take the largest layer value.
bool MediaEngineSender::GetStats(MediaEngineInfo* info) const {
  for (const Stream& stream : streams_) {
    MediaStreamInfo record;
    for (const Layer& layer : stream.layers) {
      record.local_ssrcs.push_back(layer.ssrc);
      record.packets += layer.packets;
      record.payload_bytes += layer.payload_bytes;
      record.header_bytes += layer.header_bytes;
      record.frames += layer.frames;
      record.frame_bytes += layer.frame_bytes;
      record.max_frame_bytes = std::max(record.max_frame_bytes, layer.max_frame_bytes);
      record.max_packets_per_frame = std::max(record.max_packets_per_frame, layer.max_packets_per_frame);
      record.max_inter_frame_delay_seconds =
          std::max(record.max_inter_frame_delay_seconds, layer.max_inter_frame_delay_seconds);
      // The list covers about one second of frames, so its length is a rate per second; the rates
      // of the layers add up.
      record.frame_rate += static_cast<double>(layer.frame_times_us.size());
      record.packets_retransmitted += layer.packets_retransmitted;
      record.bytes_retransmitted += layer.bytes_retransmitted;
      record.retransmission_requests += layer.retransmission_requests;
      record.retransmission_misses += layer.retransmission_misses;
      record.packets_held += static_cast<uint32_t>(layer.history.size());
      if (layer.rtx_ssrc) record.state_flags |= MediaStreamInfo::kRetransmissionFlag;
    }
    record.layer_count = static_cast<uint32_t>(stream.layers.size());
    if (sending_) record.state_flags |= MediaStreamInfo::kSendingFlag;
    if (record.frames > 0) record.average_frame_bytes = static_cast<double>(record.frame_bytes) / record.frames;
    // Values that make no sense as a sum, such as the last frame's size and the audio level, are
    // taken from the first layer.
    if (!stream.layers.empty()) {
      record.last_frame_bytes = stream.layers.front().last_frame_bytes;
      const MediaStreamInfo& audio = stream.layers.front().audio;
      record.audio_level = audio.audio_level;
      record.total_audio_energy = audio.total_audio_energy;
      record.total_samples_duration = audio.total_samples_duration;
    }
    record.remote_stats = stream.remote_stats;
    if (!parameters_.codecs.empty()) {
      record.codec_name = parameters_.codecs.front().name;
      record.payload_type = parameters_.codecs.front().payload_type;
    }
    info->senders.push_back(std::move(record));
  }
  for (const SectionCodec& codec : parameters_.codecs) info->send_codecs.emplace(codec.payload_type, codec);
  return true;
}

// Gives the sequence numbers that can still be resent, oldest first, read from bytes 2 and 3 where
// BuildPacket put them.
std::vector<uint16_t> MediaEngineSender::HeldSequenceNumbers(uint32_t ssrc) const {
  std::vector<uint16_t> numbers;
  for (const Stream& stream : streams_) {
    for (const Layer& layer : stream.layers) {
      if (layer.ssrc != ssrc) continue;
      for (const std::vector<uint8_t>& packet : layer.history) {
        if (packet.size() >= 4) numbers.push_back(static_cast<uint16_t>(packet[2] << 8 | packet[3]));
      }
    }
  }
  return numbers;
}

// Matches the SSRC of a stream's first layer only; a report for another layer or an RTX SSRC
// returns false.
bool MediaEngineSender::AddRemoteStats(uint32_t ssrc, const MediaRemoteStats& stats) {
  for (Stream& stream : streams_) {
    if (!stream.layers.empty() && stream.layers.front().ssrc == ssrc) {
      stream.remote_stats.push_back(stats);
      return true;
    }
  }
  return false;
}

// Answers a request for a lost packet by wrapping the held copy in an RTX packet (RFC 4588). Each
// request for a known layer is counted, and it is a miss when there is no RTX SSRC, network, RTX
// codec or held copy.
bool MediaEngineSender::ResendPacket(uint32_t ssrc, uint16_t sequence_number) {
  Layer* layer = FindLayer(ssrc);
  if (!layer) return false;
  ++layer->retransmission_requests;
  if (!layer->rtx_ssrc || !network_) {
    ++layer->retransmission_misses;
    return false;
  }
  const SectionCodec* rtx = nullptr;
  for (const SectionCodec& codec : parameters_.codecs) {
    auto apt = codec.params.find("apt");
    // The apt parameter of an RTX codec names the payload type it repairs. With 96 as the first
    // codec, the entry wanted is an rtx codec with apt=96.
    if (EqualsIgnoringCase(codec.name, "rtx") && apt != codec.params.end() && !parameters_.codecs.empty() &&
        apt->second == std::to_string(parameters_.codecs.front().payload_type)) {
      rtx = &codec;
    }
  }
  if (!rtx) {
    ++layer->retransmission_misses;
    return false;
  }
  for (const std::vector<uint8_t>& original : layer->history) {
    RtpPacketReceived parsed(nullptr, 0);
    if (!parsed.Parse(original) || parsed.sequence_number() != sequence_number) continue;
    // The original sequence number comes first, then the original payload, so packet 0x1234 starts
    // with the bytes 12 34. TakePacket undoes this on the other side.
    std::vector<uint8_t> payload(2 + parsed.payload().size());
    PutBe16(payload, 0, sequence_number);
    std::copy(parsed.payload().begin(), parsed.payload().end(), payload.begin() + 2);
    // The layer's own timestamp has moved on since the packet was sent. Working on a copy gives
    // BuildPacket the original timestamp without disturbing the next frame.
    Layer timed = *layer;
    timed.timestamp = parsed.timestamp();
    // RTX has its own SSRC and sequence numbers, so the counter is raised on the real layer and
    // not on the copy.
    std::vector<uint8_t> packet = BuildPacket(timed, static_cast<uint8_t>(rtx->payload_type),
                                              layer->rtx_sequence_number++, parsed.marker(), layer->rtx_ssrc,
                                              true, payload);
    if (!network_->SendMediaPacket(false, packet, MediaPacketOptions{})) return false;
    ++layer->packets_retransmitted;
    layer->bytes_retransmitted += packet.size();
    return true;
  }
  ++layer->retransmission_misses;
  return false;
}

void MediaEngineReceiver::SetNetworkInterface(MediaNetworkInterface* network) {
  std::lock_guard guard(lock_);
  network_ = network;
}

// The check reads only the argument and so runs before the lock. Refused parameters leave the
// earlier ones in place.
bool MediaEngineReceiver::SetReceiveParameters(const ReceiverParametersRecord& parameters) {
  if (!ParametersAcceptable(parameters)) return false;
  std::lock_guard guard(lock_);
  parameters_ = parameters;
  return true;
}

ReceiverParametersRecord MediaEngineReceiver::receive_parameters() const {
  std::lock_guard guard(lock_);
  return parameters_;
}

void MediaEngineReceiver::SetReceiving(bool receiving) {
  std::lock_guard guard(lock_);
  receiving_ = receiving;
}

bool MediaEngineReceiver::receiving() const {
  std::lock_guard guard(lock_);
  return receiving_;
}

void MediaEngineReceiver::SetFeedbackSettings(const ReceiverFeedbackSettings& settings) {
  std::lock_guard guard(lock_);
  feedback_ = settings;
}

ReceiverFeedbackSettings MediaEngineReceiver::feedback_settings() const {
  std::lock_guard guard(lock_);
  return feedback_;
}

// Announces that the routing of SSRCs is about to change. Until the matching completion,
// TakePacket binds no new SSRC to the unsignalled stream, as it may belong to a stream about to be
// added.
void MediaEngineReceiver::OnDemuxerCriteriaUpdatePending() {
  std::lock_guard guard(lock_);
  ++pending_criteria_updates_;
}

void MediaEngineReceiver::OnDemuxerCriteriaUpdateComplete() {
  std::lock_guard guard(lock_);
  // A completion without a pending update is ignored, so the count cannot drop below zero.
  if (pending_criteria_updates_ > 0) --pending_criteria_updates_;
}

// OnPacket calls the sink with sink_lock_ held, so this waits for a running call, and the old sink
// is not called after it returns. Calling it from inside the sink would take that lock a second
// time.
void MediaEngineReceiver::SetFrameSink(FrameSink sink) {
  FrameSink replaced;  // ends, with what it holds, after the lock is left
  std::lock_guard guard(sink_lock_);
  replaced = std::exchange(sink_, std::move(sink));
}

bool MediaEngineReceiver::has_unsignaled_stream() const {
  std::lock_guard guard(lock_);
  return unsignaled_.has_value();
}

uint64_t MediaEngineReceiver::packets_received() const {
  std::lock_guard guard(lock_);
  return packets_received_;
}

uint64_t MediaEngineReceiver::packets_dropped() const {
  std::lock_guard guard(lock_);
  return packets_dropped_;
}

void MediaEngineReceiver::set_underrun_count(int32_t count) {
  std::lock_guard guard(lock_);
  underrun_count_ = count;
}

// A source without SSRCs sets up the unsignalled stream, which takes in packets of SSRCs nobody
// announced. Otherwise it fails, changing nothing, if an SSRC already belongs to a stream.
bool MediaEngineReceiver::AddReceiveStream(const MediaSourceDescription& source) {
  std::lock_guard guard(lock_);
  if (source.ssrcs.empty()) {
    // Asked again, the unsignalled stream stays as it is, with the SSRCs bound to it.
    unsignaled_ = source;
    return true;
  }
  for (uint32_t ssrc : source.ssrcs) {
    for (const MediaSourceDescription& stream : streams_) {
      if (std::count(stream.ssrcs.begin(), stream.ssrcs.end(), ssrc)) return false;
    }
  }
  // Lets TakePacket book a repair under the SSRC it repairs. Done after the duplicate check, so a
  // refused source leaves no mapping behind.
  for (const auto& [primary, rtx] : RtxPairs(source)) rtx_to_primary_[rtx] = primary;
  streams_.push_back(source);
  return true;
}

// The SSRC must be the stream's first. Its RTX mappings and half-built frames go too, while this
// call leaves the collected figures alone.
bool MediaEngineReceiver::RemoveReceiveStream(uint32_t ssrc) {
  std::lock_guard guard(lock_);
  auto it = std::find_if(streams_.begin(), streams_.end(),
                         [&](const MediaSourceDescription& s) { return s.ssrcs.front() == ssrc; });
  if (it == streams_.end()) return false;
  for (uint32_t member : it->ssrcs) {
    rtx_to_primary_.erase(member);
    assemblies_.erase(member);
  }
  streams_.erase(it);
  return true;
}

// Also forgets which SSRCs were bound, along with their half-built frames, so that a later
// unsignalled stream starts with none.
void MediaEngineReceiver::ResetUnsignaledReceiveStream() {
  std::lock_guard guard(lock_);
  unsignaled_.reset();
  for (uint32_t ssrc : unsignaled_ssrcs_) assemblies_.erase(ssrc);
  unsignaled_ssrcs_.clear();
}

std::vector<uint32_t> MediaEngineReceiver::receive_ssrcs() const {
  std::lock_guard guard(lock_);
  std::vector<uint32_t> ssrcs;
  for (const MediaSourceDescription& stream : streams_) ssrcs.insert(ssrcs.end(), stream.ssrcs.begin(), stream.ssrcs.end());
  return ssrcs;
}

// Call with lock_ held: the pointer goes into parameters_ and is good only until
// SetReceiveParameters replaces them.
const SectionCodec* MediaEngineReceiver::CodecOf(uint8_t payload_type) const {
  for (const SectionCodec& codec : parameters_.codecs) {
    if (codec.payload_type == payload_type) return &codec;
  }
  return nullptr;
}

// Packet handling runs under lock_, but the sink is called without it, so a slow sink does not
// hold up the getters and may call them itself.
void MediaEngineReceiver::OnPacket(const RtpPacketReceived& packet) {
  std::optional<WholeFrame> whole;
  {
    std::lock_guard guard(lock_);
    whole = TakePacket(packet);
  }
  if (!whole) return;
  // lock_ has been left by now and is taken again inside sink_lock_. Other code must keep that
  // order, as taking sink_lock_ while holding lock_ could deadlock.
  std::lock_guard sink_guard(sink_lock_);
  if (!sink_) return;
  {
    std::lock_guard guard(lock_);
    // Counted only when there is a sink, so frames completed without one do not show as delivered.
    ++received_[whole->ssrc].frames_delivered;
  }
  sink_(whole->ssrc, std::move(whole->bytes));
}

// Call with lock_ held. A packet is first accepted or dropped, then counted, then added to its
// frame; the result is empty until the packet with the marker completes one.
std::optional<MediaEngineReceiver::WholeFrame> MediaEngineReceiver::TakePacket(const RtpPacketReceived& packet) {
  ++packets_received_;
  const SectionCodec* codec = CodecOf(packet.payload_type());
  if (!receiving_ || !codec) {
    ++packets_dropped_;
    return std::nullopt;
  }
  uint32_t ssrc = packet.ssrc();
  const bool repaired = rtx_to_primary_.count(ssrc) > 0;
  if (repaired) {
    // From here on the repair counts as part of the primary stream, for its figures and its frame
    // alike.
    ssrc = rtx_to_primary_[ssrc];
  } else if (!std::any_of(streams_.begin(), streams_.end(), [&](const MediaSourceDescription& s) {
               return std::count(s.ssrcs.begin(), s.ssrcs.end(), ssrc) > 0;
             })) {
    const bool bound = unsignaled_ssrcs_.count(ssrc) > 0;
    // An unknown SSRC needs an unsignalled stream. While routing changes are pending, only SSRCs
    // already bound to it get through.
    if (!unsignaled_ || (!bound && pending_criteria_updates_ > 0)) {
      ++packets_dropped_;
      return std::nullopt;
    }
    unsignaled_ssrcs_.insert(ssrc);
  }
  std::span<const uint8_t> payload = packet.payload();
  MediaStreamInfo& figures = received_[ssrc];
  if (repaired) {
    // An RTX payload starts with the sequence number of the packet it repairs (RFC 4588).
    if (payload.size() >= 2) {
      ++figures.packets_retransmitted;
      // Noting the original number fills the gap in the primary stream, so a repaired packet no
      // longer counts as lost.
      NoteSequence(ssrc, static_cast<uint16_t>(payload[0] << 8 | payload[1]), true, figures);
    }
  } else {
    NoteSequence(ssrc, packet.sequence_number(), false, figures);
  }
  ++figures.packets;
  figures.payload_bytes += payload.size();
  figures.header_bytes += packet.header_size();
  // A repair must not replace the name and payload type of the media codec in the statistics.
  if (!EqualsIgnoringCase(codec->name, "rtx")) {
    figures.codec_name = codec->name;
    figures.payload_type = codec->payload_type;
  }
  if (packet.marker()) ++figures.frames;
  // Repairs come late by nature, and their delay would inflate the jitter.
  if (!repaired) NoteArrival(ssrc, packet, *codec, figures);
  if (EqualsIgnoringCase(codec->name, "rtx")) {
    if (payload.size() < 2) {
      ++packets_dropped_;
      return std::nullopt;
    }
    // Removes the original sequence number, leaving the same bytes the lost packet carried.
    payload = payload.subspan(2);
  }
  const int64_t arrival_us = packet.arrival_time_us() > 0 ? packet.arrival_time_us() : SteadyNowUs();
  Assembly& assembly = assemblies_[ssrc];
  // All packets of a frame share one RTP timestamp, so a different one means another frame has
  // begun.
  const bool new_frame = !assembly.open || assembly.timestamp != packet.timestamp();
  // A frame still open when another one starts never gets its last packet.
  if (new_frame && assembly.open) ++figures.frames_incomplete;
  if (packet.marker() && new_frame) {
    // A frame of one packet: handed on as it is, with no assembly.
    assembly.open = false;
    // First and last arrival are the same packet, so the assembly delay is 0.
    NoteWholeFrame(ssrc, payload.size(), 1, arrival_us, arrival_us);
    WholeFrame whole{ssrc, std::vector<uint8_t>(payload.begin(), payload.end())};
    NoteFrameLevel(ssrc, *codec, whole.bytes);
    return whole;
  }
  if (new_frame) {
    assembly.bytes.clear();
    assembly.open = true;
    assembly.timestamp = packet.timestamp();
    assembly.first_arrival_us = arrival_us;
    assembly.packets = 0;
  }
  assembly.bytes.insert(assembly.bytes.end(), payload.begin(), payload.end());
  ++assembly.packets;
  if (packet.marker()) {
    assembly.open = false;
    NoteWholeFrame(ssrc, assembly.bytes.size(), assembly.packets, assembly.first_arrival_us, arrival_us);
    WholeFrame whole{ssrc, std::move(assembly.bytes)};
    // A moved-from vector has an unspecified value; clearing it makes the assembly known to be
    // empty.
    assembly.bytes.clear();
    NoteFrameLevel(ssrc, *codec, whole.bytes);
    return whole;
  }
  return std::nullopt;
}

// Tracks loss, duplicates and reordering for one SSRC. Returns false when the number was already
// seen.
bool MediaEngineReceiver::NoteSequence(uint32_t ssrc, uint16_t sequence_number, bool repair,
                                       MediaStreamInfo& figures) {
  SequenceState& state = sequences_[ssrc];
  int64_t extended = sequence_number;
  if (!state.started) {
    state.started = true;
    state.base = state.highest = extended;
  } else {
    // The extension of the 16-bit number nearest the highest one seen.
    extended = (state.highest & ~int64_t{0xffff}) | sequence_number;
    // After highest 65535, number 2 first extends to 2, which is 65533 behind, so it becomes
    // 65538. If 65535 then comes again, it extends to 131071 and is brought back to 65535.
    if (extended - state.highest > 0x8000) extended -= 0x10000;
    if (state.highest - extended > 0x8000) extended += 0x10000;
  }
  if (!state.recent.insert(extended).second) {
    // A repair of a packet that did arrive is not a duplicate sent by the network, so it is not
    // counted as one.
    if (!repair) ++figures.packets_duplicated;
    return false;
  }
  ++state.distinct;
  if (extended > state.highest) {
    state.highest = extended;
  } else if (!repair && state.distinct > 1) {
    ++figures.packets_reordered;
  }
  // A packet sent before the first one seen can still arrive, and it widens the expected range
  // downwards.
  state.base = std::min(state.base, extended);
  while (!state.recent.empty() && *state.recent.begin() < state.highest - kSequenceWindow) {
    state.recent.erase(state.recent.begin());
  }
  // With base 10, highest 14 and four distinct numbers, 5 were expected and 1 is lost. A repair of
  // the missing one brings the loss back to 0.
  figures.packets_expected = state.highest - state.base + 1;
  figures.packets_lost_by_sequence = std::max<int64_t>(0, figures.packets_expected - state.distinct);
  return true;
}

// The assembly delay runs from the first packet's arrival to the last one's, so 12000 microseconds
// add 0.012 s.
void MediaEngineReceiver::NoteWholeFrame(uint32_t ssrc, size_t bytes, uint32_t packets, int64_t first_arrival_us,
                                         int64_t arrival_us) {
  MediaStreamInfo& figures = received_[ssrc];
  figures.frame_bytes += bytes;
  figures.last_frame_bytes = static_cast<uint32_t>(std::min<size_t>(bytes, UINT32_MAX));
  figures.max_frame_bytes = std::max(figures.max_frame_bytes, figures.last_frame_bytes);
  figures.max_packets_per_frame = std::max(figures.max_packets_per_frame, packets);
  const double assembly = static_cast<double>(std::max<int64_t>(0, arrival_us - first_arrival_us)) / 1e6;
  figures.total_assembly_delay_seconds += assembly;
  figures.max_assembly_delay_seconds = std::max(figures.max_assembly_delay_seconds, assembly);
  figures.last_assembly_delay_seconds = assembly;
  FrameClock& clock = frame_clocks_[ssrc];
  figures.max_inter_frame_delay_seconds =
      std::max(figures.max_inter_frame_delay_seconds, NoteFrameTime(clock.times_us, arrival_us));
  figures.frame_rate = static_cast<double>(clock.times_us.size());
}

void MediaEngineReceiver::NoteArrival(uint32_t ssrc, const RtpPacketReceived& packet, const SectionCodec& codec,
                                      MediaStreamInfo& figures) {
  const int64_t arrival_us = packet.arrival_time_us();
  // Without an arrival time or a clock rate no transit time can be worked out, so the jitter stays
  // as it was.
  if (arrival_us <= 0 || codec.clock_rate <= 0) return;
  figures.last_packet_received_ms = arrival_us / 1000;
  // RFC 3550 section 6.4.1: the transit time in RTP units, its change smoothed by 1/16.
  const int64_t arrival = arrival_us * codec.clock_rate / 1'000'000;
  const int64_t transit = arrival - static_cast<int64_t>(packet.timestamp());
  Transit& state = transits_[ssrc];
  // The first packet only sets the reference. Later, a change of 160 units with a jitter of 0
  // raises it to 10.
  if (state.known) {
    const double change = static_cast<double>(std::llabs(transit - state.transit));
    state.jitter += (change - state.jitter) / 16.0;
  }
  state.known = true;
  state.transit = transit;
  // Kept in RTP units and reported in seconds: 90 units at 90000 Hz are 0.001 s.
  figures.jitter_seconds = state.jitter / codec.clock_rate;
}

void MediaEngineReceiver::NoteFrameLevel(uint32_t ssrc, const SectionCodec& codec, const std::vector<uint8_t>& frame) {
  if (kind_ == MediaType::kAudio) AddAudioFrameLevel(frame, codec, received_[ssrc]);
}

// Appends one record per signalled stream, then one for all unsignalled SSRCs together. The lock
// is held throughout, so the figures belong to one moment.
bool MediaEngineReceiver::GetStats(MediaEngineInfo* info, bool include_unsignaled) const {
  std::lock_guard guard(lock_);
  auto add = [&](std::vector<uint32_t> ssrcs) {
    MediaStreamInfo record;
    for (uint32_t ssrc : ssrcs) {
      auto it = received_.find(ssrc);
      // An SSRC without figures is skipped. That is usual for an RTX SSRC, whose packets are
      // booked under the primary.
      if (it == received_.end()) continue;
      record.packets += it->second.packets;
      record.payload_bytes += it->second.payload_bytes;
      record.header_bytes += it->second.header_bytes;
      record.frames += it->second.frames;
      record.total_audio_energy += it->second.total_audio_energy;
      record.total_samples_duration += it->second.total_samples_duration;
      record.last_packet_received_ms = std::max(record.last_packet_received_ms, it->second.last_packet_received_ms);
      const MediaStreamInfo& f = it->second;
      record.frames_delivered += f.frames_delivered;
      record.frames_incomplete += f.frames_incomplete;
      record.frame_bytes += f.frame_bytes;
      record.max_frame_bytes = std::max(record.max_frame_bytes, f.max_frame_bytes);
      record.max_packets_per_frame = std::max(record.max_packets_per_frame, f.max_packets_per_frame);
      record.frame_rate += f.frame_rate;
      record.max_inter_frame_delay_seconds = std::max(record.max_inter_frame_delay_seconds, f.max_inter_frame_delay_seconds);
      record.total_assembly_delay_seconds += f.total_assembly_delay_seconds;
      record.max_assembly_delay_seconds = std::max(record.max_assembly_delay_seconds, f.max_assembly_delay_seconds);
      record.packets_expected += f.packets_expected;
      record.packets_lost_by_sequence += f.packets_lost_by_sequence;
      record.packets_duplicated += f.packets_duplicated;
      record.packets_reordered += f.packets_reordered;
      record.packets_retransmitted += f.packets_retransmitted;
      // Values that cannot be added come from the first SSRC that has a codec name; setting the
      // name here closes the branch for the SSRCs after it.
      if (record.codec_name.empty()) {
        record.last_frame_bytes = f.last_frame_bytes;
        record.last_assembly_delay_seconds = f.last_assembly_delay_seconds;
        record.audio_level = it->second.audio_level;
        record.jitter_seconds = it->second.jitter_seconds;
        record.codec_name = it->second.codec_name;
        record.payload_type = it->second.payload_type;
      }
    }
    if (record.frames > 0) record.average_frame_bytes = static_cast<double>(record.frame_bytes) / record.frames;
    record.local_ssrcs = std::move(ssrcs);
    info->receivers.push_back(std::move(record));
  };
  for (const MediaSourceDescription& stream : streams_) add(stream.ssrcs);
  if (include_unsignaled && unsignaled_) add(std::vector<uint32_t>(unsignaled_ssrcs_.begin(), unsignaled_ssrcs_.end()));
  // Dropped packets are one count for the whole receiver, so it is put on a single record;
  // repeating it would inflate a sum over the records.
  if (!info->receivers.empty()) info->receivers.front().packets_dropped = packets_dropped_;
  for (const SectionCodec& codec : parameters_.codecs) info->receive_codecs.emplace(codec.payload_type, codec);
  if (kind_ == MediaType::kAudio) info->underrun_count = underrun_count_;
  return true;
}

}  // namespace rtc
