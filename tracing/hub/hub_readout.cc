// The hub's read-out: batches of a session's packets with the hub's own packets, the packet filter
// on the way out, output files, statistics, the service description and the consumers' side.
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "base/logging.h"
#include "tracing/base/time.h"
#include "tracing/hub/tracing_hub.h"
#include "tracing/proto/heap_buffered.h"

namespace tracing {
namespace {

using proto::HeapBufferedMessage;
using proto::ProtoMessageWriter;

// Packet fields the hub writes.
constexpr uint32_t kPacketTrustedUid = 3;
constexpr uint32_t kPacketClockSnapshot = 6;
constexpr uint32_t kPacketTimestamp = 8;
constexpr uint32_t kPacketSequenceId = 10;
constexpr uint32_t kPacketConfig = 33;
constexpr uint32_t kPacketStats = 35;
constexpr uint32_t kPacketSyncMarker = 36;
constexpr uint32_t kPacketSystemInfo = 45;
constexpr uint32_t kPacketTrigger = 46;
constexpr uint32_t kPacketLifecycleEvent = 69;
constexpr uint32_t kPacketSessionUuid = 89;
constexpr uint32_t kHubSequenceId = 1;

// Gives a packet of the hub the same two fields that ReadBuffers appends to producers' packets,
// with the fixed sequence id 1. Both places pass the uid through int32_t, so uid 4294967295
// becomes -1 in either.
void AppendHubFields(ProtoMessageWriter* packet, uint32_t own_uid) {
  packet->AppendSignedVarIntField(kPacketTrustedUid, static_cast<int32_t>(own_uid));
  packet->AppendVarIntField(kPacketSequenceId, kHubSequenceId);
}

void WriteBufferStats(const BufferStats& stats, ProtoMessageWriter* m) {
  // A counter's place in this array is its field number less one, so the order is part of the
  // output format: bytes_read at index 3 is written as field 4. A new counter belongs at the end,
  // since one put in the middle would renumber all that follow.
  const BufferCounter* counters[] = {
      &stats.buffer_size,        &stats.bytes_written,     &stats.bytes_overwritten,
      &stats.bytes_read,         &stats.padding_bytes_written, &stats.padding_bytes_cleared,
      &stats.chunks_written,     &stats.chunks_rewritten,  &stats.chunks_overwritten,
      &stats.chunks_discarded,   &stats.chunks_read,       &stats.write_wrap_count,
      &stats.patches_succeeded,  &stats.patches_failed,    &stats.abi_violations,
      &stats.trace_writer_packet_loss};
  for (uint32_t i = 0; i < std::size(counters); ++i) {
    // A counter that is not present leaves its field out instead of writing 0, so the two cases
    // stay distinct in the output.
    if (counters[i]->present)
      m->AppendVarIntField(i + 1, counters[i]->value);
  }
}

}  // namespace

const uint8_t kSyncMarker[16] = {'B', 'r', 'o', 'n', 't', 'i', 'l', 'e', '-', 's', 'y', 'n', 'c', '-', '0', '1'};

// The text is built on the first call and kept for the life of the process, so callers may hold on
// to the reference.
const std::string& HubVersionText() {
  static const std::string text = [] {
    char buffer[257];
    std::snprintf(buffer, sizeof(buffer), "%s %s", "brontile-tracing-hub", "1.0");
    return std::string(buffer);
  }();
  return text;
}

// The caller owns the returned link while consumers_ keeps a bare pointer to it, so the entry has
// to leave the set before the link is destroyed.
std::unique_ptr<ConsumerLink> TracingHub::AcceptConsumer(ConsumerCallbacks* consumer, uint32_t uid) {
  auto link = std::make_unique<ConsumerLink>(task_runner_, this, consumer, uid);
  consumers_.insert(link.get());
  link->PostConnected();
  return link;
}

// Hands one batch to the consumer per call and posts a task for the next one while data remains.
// False means that PacketsReady was not called, because the session is unknown, writes into a file
// or may not be read yet; the caller then has to tell the consumer itself, as the posted task
// does.
bool TracingHub::DeliverBuffers(uint64_t session_id, ConsumerLink* consumer) {
  RecordingSession* session = session_id ? GetSession(session_id) : nullptr;
  if (!session)
    return false;
  if (session->output_file.is_valid()) {
    LOG(ERROR) << "session " << session_id << " writes into a file and cannot be read";
    return false;
  }
  // A frozen copy skips these checks and can be read at once. Any other session with trigger rules
  // gives nothing until a trigger was recorded, and one in snapshot mode gives nothing at all
  // here: its data is read through a copy made by CopySession.
  if (session->state != kSessionFrozenCopy) {
    const TriggerSpec& trigger = session->config.trigger;
    if (!trigger.rules.empty() && session->triggers_seen.empty())
      return false;
    if (trigger.snapshot_if_available || trigger.mode == 4)
      return false;
  }
  std::vector<OutgoingPacket> packets;
  packets.reserve(64);
  // The packets may hold views into session->trailers, which the next ReadBuffers call for this
  // session clears. They must be used up before that.
  const bool more = ReadBuffers(session, kReadBatchBytes, &packets);
  FilterOutgoingPackets(session, &packets);
  if (more) {
    // The next batch runs as a task of its own, so other work gets a turn between batches. Hub,
    // consumer and session may each be gone by then, hence the weak references and an id that is
    // looked up again.
    task_runner_->PostTask([weak = weak_factory_.GetWeakReference(), link = consumer->GetWeakReference(), session_id] {
      TracingHub* hub = weak.get();
      ConsumerLink* consumer = link.get();
      // The previous batch promised more. If the session can no longer be read, an empty last
      // batch keeps the consumer from waiting for ever.
      if (hub && consumer && !hub->DeliverBuffers(session_id, consumer))
        consumer->consumer()->PacketsReady({}, false);
    });
  }
  // The callback comes last: neither session nor consumer is touched after it, whatever it does to
  // them.
  consumer->consumer()->PacketsReady(std::move(packets), more);
  return true;
}

// Produces one batch of a read pass. A pass may span several calls, with its position kept in the
// session: the first call adds the hub's own packets, then the buffers are drained in the order of
// buffer_ids. True means that the threshold was reached and the pass goes on with the next call,
// which may still find nothing left. False means that the pass is complete.
bool TracingHub::ReadBuffers(RecordingSession* session, uint64_t threshold, std::vector<OutgoingPacket>* packets) {
  if (!session->read_pass_active) {
    session->read_pass_active = true;
    session->read_buffer_index = 0;
    for (uint16_t buffer_id : session->buffer_ids) {
      if (CentralTraceBuffer* buffer = GetBuffer(buffer_id))
        buffer->BeginRead();
    }
    // This has to run before AppendSessionIdentityPackets, which sets identity_written. A copy is
    // passed because AppendClockSnapshotPacket clears what it is given, and the start clocks are
    // still needed by DescribeService and CopySession.
    if (!session->identity_written && !session->start_clocks.empty()) {
      ClockSnapshot start = session->start_clocks;
      AppendClockSnapshotPacket(session, &start, packets);
    }
    AppendSessionIdentityPackets(session, packets);
    while (!session->clock_snapshots.empty()) {
      AppendClockSnapshotPacket(session, &session->clock_snapshots.front(), packets);
      session->clock_snapshots.DropFront(1);
    }
    AppendSystemInfoPacket(session, packets);
    // One marker per request: the flag is cleared here, and CopySession sets it so that a frozen
    // copy begins its read-out with one.
    if (session->sync_marker_due) {
      session->sync_marker_due = false;
      AppendSyncPacket(packets);
    }
    AppendTriggerPackets(session, packets);
    AppendLifecycleEventPackets(session, packets);
    if (session->stats_due) {
      session->stats_due = false;
      AppendStatsPacket(session, packets);
    }
  }
  // The bytes counted are those of buffer packets with their trailers; the hub's own packets above
  // are left out. The threshold is tested after a packet is added, so a batch can exceed it by
  // part of one packet: with a threshold of 100, two packets of 60 give a batch of 120.
  uint64_t bytes = 0;
  // From here on the views handed out with the previous batch are dead.
  session->trailers.clear();
  // Packets in a row from one writer carry the same trusted fields: they share one copy.
  const uint8_t* last_trailer = nullptr;
  size_t last_trailer_size = 0;
  PacketOrigin last_origin;
  CentralTraceBuffer* buffer = nullptr;
  // Starts at a value that no valid index has, so the first round looks its buffer up. After that
  // GetBuffer runs once per buffer and not once per packet.
  size_t buffer_index = session->buffer_ids.size();
  while (session->read_buffer_index < session->buffer_ids.size()) {
    if (buffer_index != session->read_buffer_index) {
      buffer_index = session->read_buffer_index;
      buffer = GetBuffer(session->buffer_ids[buffer_index]);
    }
    // The slot is taken before it is known whether a packet exists and is given back when there is
    // none. The reference stays good because nothing else is appended to the list within a round.
    OutgoingPacket& packet = packets->emplace_back();  // read in place
    PacketOrigin origin;
    // A buffer that no longer exists is treated like a drained one, and reading goes on with the
    // next.
    if (!buffer || !buffer->ReadNextPacket(&packet, &origin)) {
      packets->pop_back();
      ++session->read_buffer_index;
      continue;
    }
    // The sequence id follows from producer and writer, but the trailer holds the uid too, so all
    // three must agree before it can be shared.
    if (last_trailer && origin.producer_id == last_origin.producer_id &&
        origin.writer_id == last_origin.writer_id && origin.producer_uid == last_origin.producer_uid) {
      packet.AddSliceView(last_trailer, last_trailer_size);
      bytes += packet.total_size;
      if (bytes >= threshold)
        return true;
      continue;
    }
    // The trusted fields come last, so that they win over any the producer wrote itself.
    uint8_t trailer[16];
    // The array is large enough for the longest case: field 3 has the one-byte tag 0x18 and a
    // negative uid takes ten bytes, 11 in all. Uid 1000 gives 18 E8 07.
    uint8_t* end = proto::WriteVarInt(proto::MakeTag(kPacketTrustedUid, proto::WireType::kVarInt), trailer);
    // The uid is sign-extended to 64 bits, the form in which a protobuf int32 field holds a
    // negative number.
    end = proto::WriteVarInt(static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(origin.producer_uid))), end);
    uint8_t sequence[8];
    uint8_t* sequence_end =
        proto::WriteVarInt(proto::MakeTag(kPacketSequenceId, proto::WireType::kVarInt), sequence);
    // Field 10 has the one-byte tag 0x50 and a 32-bit id needs at most five bytes, so 6 of the 8
    // are used. Both parts together take at most 17 of the 32 bytes stored below.
    sequence_end = proto::WriteVarInt(SequenceIdFor(session, origin.producer_id, origin.writer_id), sequence_end);
    const size_t trailer_size = static_cast<size_t>(end - trailer) + static_cast<size_t>(sequence_end - sequence);
    // Hub-owned like the ring the packet's other slices point into, and valid as long.
    std::array<uint8_t, 32>& stored = session->trailers.emplace_back();
    std::memcpy(stored.data(), trailer, static_cast<size_t>(end - trailer));
    std::memcpy(stored.data() + (end - trailer), sequence, static_cast<size_t>(sequence_end - sequence));
    // The packet keeps a pointer into session->trailers, and so does last_trailer. The container
    // must therefore leave its elements in place as it grows.
    packet.AddSliceView(stored.data(), trailer_size);
    last_trailer = stored.data();
    last_trailer_size = trailer_size;
    last_origin = origin;
    bytes += packet.total_size;
    if (bytes >= threshold)
      return true;
  }
  // Reached when every buffer is drained. The early returns above leave the flag set, so that the
  // next call resumes at read_buffer_index without repeating the hub's packets.
  session->read_pass_active = false;
  return false;
}

// Writes the readings as one packet and empties the snapshot, so a caller that still needs it must
// pass a copy.
void TracingHub::AppendClockSnapshotPacket(RecordingSession* session, ClockSnapshot* snapshot,
                                           std::vector<OutgoingPacket>* list) {
  HeapBufferedMessage packet;
  ProtoMessageWriter* clocks = packet->BeginNestedMessage(kPacketClockSnapshot);
  // A primary clock of 0 in the config means that none was chosen, and clock 6 is named instead.
  const uint32_t primary = session->config.builtin.primary_clock ? session->config.builtin.primary_clock : 6;
  clocks->AppendVarIntField(2, primary);
  for (const ClockReading& reading : *snapshot) {
    ProtoMessageWriter* clock = clocks->BeginNestedMessage(1);
    clock->AppendVarIntField(1, reading.clock_id);
    clock->AppendVarIntField(2, static_cast<uint64_t>(reading.timestamp));
  }
  AppendHubFields(packet.get(), own_uid_);
  AppendSerializedPacket(list, packet.SerializeAsArray());
  snapshot->clear();
}

// The packet is serialized on first use and then kept in sync_packet_, where empty means not built
// yet. Each list entry is a view of those bytes, so they must not change while packets are under
// way.
void TracingHub::AppendSyncPacket(std::vector<OutgoingPacket>* list) {
  if (sync_packet_.empty()) {
    HeapBufferedMessage packet;
    AppendHubFields(packet.get(), own_uid_);
    packet->AppendProtoBytes(kPacketSyncMarker, kSyncMarker, sizeof(kSyncMarker));
    sync_packet_ = packet.SerializeAsArray();
  }
  OutgoingPacket packet;
  packet.AddSliceView(sync_packet_.data(), sync_packet_.size());
  list->push_back(std::move(packet));
}

// Writes the session's id and then its config, once per session: later passes return at the flag.
void TracingHub::AppendSessionIdentityPackets(RecordingSession* session, std::vector<OutgoingPacket>* list) {
  if (session->identity_written)
    return;
  session->identity_written = true;
  HeapBufferedMessage uuid;
  AppendHubFields(uuid.get(), own_uid_);
  ProtoMessageWriter* value = uuid->BeginNestedMessage(kPacketSessionUuid);
  value->AppendVarIntField(2, session->identity.low);
  value->AppendVarIntField(1, session->identity.high);
  AppendSerializedPacket(list, uuid.SerializeAsArray());
  HeapBufferedMessage config;
  AppendHubFields(config.get(), own_uid_);
  WriteRecordingConfig(session->config, config->BeginNestedMessage(kPacketConfig));
  AppendSerializedPacket(list, config.SerializeAsArray());
}

void TracingHub::AppendTriggerPackets(RecordingSession* session, std::vector<OutgoingPacket>* list) {
  // triggers_written is a cursor into triggers_seen that outlasts the pass, so a trigger is
  // written once: with three seen and two written, one packet is added. Code that empties the list
  // must also reset the cursor, as CopySession does.
  for (; session->triggers_written < session->triggers_seen.size(); ++session->triggers_written) {
    const TriggerRecord& trigger = session->triggers_seen[session->triggers_written];
    HeapBufferedMessage packet;
    ProtoMessageWriter* value = packet->BeginNestedMessage(kPacketTrigger);
    value->AppendStringField(1, trigger.trigger_name);
    value->AppendStringField(2, trigger.producer_name);
    value->AppendVarIntField(3, trigger.producer_uid);
    packet->AppendVarIntField(kPacketTimestamp, static_cast<uint64_t>(trigger.time_ns));
    AppendHubFields(packet.get(), own_uid_);
    AppendSerializedPacket(list, packet.SerializeAsArray());
  }
}

void TracingHub::AppendSystemInfoPacket(RecordingSession* session, std::vector<OutgoingPacket>* list) {
  if (session->system_info_written)
    return;
  session->system_info_written = true;
  HeapBufferedMessage packet;
  ProtoMessageWriter* info = packet->BeginNestedMessage(kPacketSystemInfo);
  info->AppendStringField(4, HubVersionText());
  // If the offset cannot be found the field is left out, so that a reader does not take it for
  // UTC.
  if (std::optional<int32_t> offset = GetTimezoneOffsetMinutes())
    info->AppendSignedVarIntField(7, *offset);
  AppendHubFields(packet.get(), own_uid_);
  AppendSerializedPacket(list, packet.SerializeAsArray());
}

// Each history holds the times of one kind of event. They are gathered into one list, ordered by
// time and then appended, so times 10 and 30 of one event and 20 of another come out as 10, 20,
// 30.
void TracingHub::AppendLifecycleEventPackets(RecordingSession* session, std::vector<OutgoingPacket>* list) {
  std::vector<std::pair<int64_t, std::vector<uint8_t>>> events;
  for (LifecycleEventHistory& history : session->event_histories) {
    for (int64_t time : history.times) {
      HeapBufferedMessage packet;
      packet->AppendVarIntField(kPacketTimestamp, static_cast<uint64_t>(time));
      AppendHubFields(packet.get(), own_uid_);
      // The event id serves as the field number inside the message, and the value 1 just says that
      // it happened.
      packet->BeginNestedMessage(kPacketLifecycleEvent)->AppendVarIntField(history.event_id, 1);
      events.emplace_back(time, packet.SerializeAsArray());
    }
    // Written times are dropped, so the next pass reports new events and not these again.
    history.times.DropAll();
  }
  // The sort is stable: events with equal times keep the order of their histories.
  std::stable_sort(events.begin(), events.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [time, bytes] : events)
    AppendSerializedPacket(list, std::move(bytes));
}

// Mixes two scopes: buffers, filter and flush numbers belong to this session, while producers,
// sources, sessions, total buffers and discarded chunks and patches are counted over the whole
// hub. Buffers that no longer exist are skipped, so a position in stats.buffers need not match one
// in buffer_ids.
SessionStats TracingHub::GetSessionStats(RecordingSession* session) {
  SessionStats stats;
  for (uint16_t buffer_id : session->buffer_ids) {
    if (CentralTraceBuffer* buffer = GetBuffer(buffer_id))
      stats.buffers.push_back(buffer->stats());
  }
  stats.producers_connected = static_cast<uint32_t>(producers_.size());
  stats.producers_seen = producers_seen_;
  stats.data_sources_registered = static_cast<uint32_t>(registry_.size());
  stats.data_sources_seen = sources_seen_;
  stats.sessions = static_cast<uint32_t>(sessions_.size());
  stats.total_buffers = static_cast<uint32_t>(buffers_.size());
  stats.chunks_discarded = chunks_discarded_;
  stats.patches_discarded = patches_discarded_;
  stats.filter_input_packets = session->filtered_packets;
  stats.filter_input_bytes = session->filtered_bytes_in;
  stats.filter_output_bytes = session->filtered_bytes_out;
  stats.filter_errors = session->filter_failures;
  stats.filter_time_ns = session->filter_ns;
  stats.flushes_requested = session->flush_count;
  stats.flushes_succeeded = session->flush_ok_count;
  stats.flushes_failed = session->flush_fail_count;
  return stats;
}

// Statistics message: 1 per buffer {the counters of BufferStats as fields 1-16, when present},
// 2 producers connected, 3 producers seen, 4 sources registered, 5 sources seen, 6 sessions,
// 7 buffers, 8 chunks discarded, 9 patches discarded, 10 filter {1 packets, 2 bytes in, 3 bytes
// out, 4 errors, 5 ns}, 11 flushes requested, 12 succeeded, 13 failed.
void TracingHub::AppendStatsPacket(RecordingSession* session, std::vector<OutgoingPacket>* list) {
  // Within a read-out the filter runs after ReadBuffers, so the filter numbers written here do not
  // yet include the batch that carries this packet.
  const SessionStats stats = GetSessionStats(session);
  HeapBufferedMessage packet;
  AppendHubFields(packet.get(), own_uid_);
  ProtoMessageWriter* m = packet->BeginNestedMessage(kPacketStats);
  for (const BufferStats& buffer : stats.buffers) {
    WriteBufferStats(buffer, m->BeginNestedMessage(1));
    m->FinishNestedMessage();
  }
  m->AppendVarIntField(2, stats.producers_connected);
  m->AppendVarIntField(3, stats.producers_seen);
  m->AppendVarIntField(4, stats.data_sources_registered);
  m->AppendVarIntField(5, stats.data_sources_seen);
  m->AppendVarIntField(6, stats.sessions);
  m->AppendVarIntField(7, stats.total_buffers);
  m->AppendVarIntField(8, stats.chunks_discarded);
  m->AppendVarIntField(9, stats.patches_discarded);
  ProtoMessageWriter* filter = m->BeginNestedMessage(10);
  filter->AppendVarIntField(1, stats.filter_input_packets);
  filter->AppendVarIntField(2, stats.filter_input_bytes);
  filter->AppendVarIntField(3, stats.filter_output_bytes);
  filter->AppendVarIntField(4, stats.filter_errors);
  filter->AppendVarIntField(5, stats.filter_time_ns);
  m->AppendVarIntField(11, stats.flushes_requested);
  m->AppendVarIntField(12, stats.flushes_succeeded);
  m->AppendVarIntField(13, stats.flushes_failed);
  AppendSerializedPacket(list, packet.SerializeAsArray());
}

// Copies the bytes into a block that the packet owns, so unlike the sync packet and the trailers
// it depends on no other storage.
void TracingHub::AppendSerializedPacket(std::vector<OutgoingPacket>* list, std::vector<uint8_t> bytes) {
  OutgoingPacket packet;
  auto owned = std::make_unique_for_overwrite<uint8_t[]>(bytes.size() ? bytes.size() : 1);
  std::memcpy(owned.get(), bytes.data(), bytes.size());
  packet.AddSlice(std::move(owned), bytes.size());
  list->push_back(std::move(packet));
}

// Replaces the content of each packet, the hub's own included, by the filter's output. The list
// keeps its length and order. Without a filter it is left as it is.
void TracingHub::FilterOutgoingPackets(RecordingSession* session, std::vector<OutgoingPacket>* list) {
  PacketFilter* filter = session->packet_filter.get();
  if (!filter)
    return;
  const uint64_t started = GetMonotonicTimeNs();
  std::vector<PacketFragment> fragments;
  for (OutgoingPacket& packet : *list) {
    ++session->filtered_packets;
    session->filtered_bytes_in += packet.total_size;
    fragments.clear();
    for (const PacketSlice& slice : packet.slices)
      fragments.push_back({slice.start, slice.size});
    // The filter reads through pointers into the packet's slices, so it must run before the packet
    // is reset below. Its result has its own memory and no longer needs them.
    FilteredBytes result = filter->FilterFragments(fragments.data(), fragments.size());
    packet = OutgoingPacket();
    // The packet was already emptied, so a failure leaves an empty entry and the unfiltered bytes
    // do not go out. In an output file such an entry is a header with length 0.
    if (result.error) {
      ++session->filter_failures;
      continue;
    }
    session->filtered_bytes_out += result.size;
    if (result.size <= kMaxSliceBytes) {
      packet.AddSlice(std::move(result.bytes), result.size);
      continue;
    }
    // A result over the slice limit is copied into several slices: one of two and a half times the
    // limit gives two full slices and a half one.
    for (uint64_t at = 0; at < result.size; at += kMaxSliceBytes) {
      const uint64_t size = std::min<uint64_t>(kMaxSliceBytes, result.size - at);
      auto slice = std::make_unique_for_overwrite<uint8_t[]>(size);
      std::memcpy(slice.get(), result.bytes.get() + at, size);
      packet.AddSlice(std::move(slice), size);
    }
  }
  session->filter_ns += GetMonotonicTimeNs() - started;
}

// Gives each pair of producer and writer the next free number when it is first seen and the same
// one from then on. The numbers belong to the session, so one writer can have different ids in two
// sessions.
uint32_t TracingHub::SequenceIdFor(RecordingSession* session, uint16_t producer_id, uint16_t writer_id) {
  auto [it, inserted] = session->sequence_ids.try_emplace({producer_id, writer_id}, 0);
  if (inserted)
    it->second = ++session->last_sequence_id;
  return it->second;
}

// Writes a whole read pass into the session's file, batch by batch, and posts itself again if an
// interval is set. The chain of tasks ends when the session or its file is gone, the size limit is
// reached or a write fails.
void TracingHub::WriteIntoFile(uint64_t session_id) {
  RecordingSession* session = GetSession(session_id);
  if (!session || !session->output_file.is_valid())
    return;
  bool full = false;
  bool more = true;
  while (more && !full) {
    std::vector<OutgoingPacket> packets;
    more = ReadBuffers(session, kReadBatchBytes, &packets);
    FilterOutgoingPackets(session, &packets);
    for (const OutgoingPacket& packet : packets) {
      // A trace stream: each packet is field 1 of the trace message.
      uint8_t header[12];
      // The tag takes one byte and a 64-bit length at most ten, so 12 bytes suffice. A packet of
      // 300 bytes gets 0A AC 02 and counts as 303.
      uint8_t* end = proto::WriteVarInt(proto::MakeTag(1, proto::WireType::kLengthDelimited), header);
      end = proto::WriteVarInt(packet.total_size, end);
      const uint64_t size = static_cast<uint64_t>(end - header) + packet.total_size;
      // The limit is tested before the first byte of a packet is written, so reaching it does not
      // leave a torn packet. With a limit of 1000 and 900 bytes out, a total of 100 still fits and
      // 101 does not. A limit of 0 means none.
      if (session->file_size_limit && session->file_bytes_out + size > session->file_size_limit) {
        full = true;
        break;
      }
      std::vector<iovec> parts = {{header, static_cast<size_t>(end - header)}};
      for (const PacketSlice& slice : packet.slices)
        parts.push_back({const_cast<uint8_t*>(slice.start), slice.size});
      for (const iovec& part : parts) {
        const auto* data = static_cast<const uint8_t*>(part.iov_base);
        size_t left = part.iov_len;
        while (left > 0) {
          // A write may take fewer bytes than asked, so the loop goes on from where it stopped,
          // and a call broken off by a signal is simply repeated.
          const ssize_t written = ::write(session->output_file.get(), data, left);
          if (written < 0 && errno == EINTR)
            continue;
          if (written <= 0) {
            LOG(ERROR) << "writing session " << session_id << " into its file failed: " << std::strerror(errno);
            // A failed write takes the same way out as a reached limit: the flag leaves all the
            // loops and the session is ended below.
            full = true;
            break;
          }
          data += written;
          left -= static_cast<size_t>(written);
        }
        if (full)
          break;
      }
      if (full)
        break;
      // Counted once all parts of the packet are written.
      session->file_bytes_out += size;
    }
  }
  if (full) {
    // The file holds what it may: the session ends here.
    session->read_pass_active = false;
    // A session in another state is not ended from here. Either way the return skips the posting
    // below, so this call schedules no further write.
    if (session->state == kSessionStarted)
      EndSession(session_id, false);
    return;
  }
  if (session->file_write_interval_ms) {
    task_runner_->PostDelayedTask(
        [weak = weak_factory_.GetWeakReference(), session_id] {
          if (TracingHub* hub = weak.get())
            hub->WriteIntoFile(session_id);
        },
        session->file_write_interval_ms);
  }
}

// The counts cover all sessions, but the entries are limited to those the consumer owns, unless
// its uid is 0. With three sessions of which one is its own, a consumer sees a session_count of 3
// and one entry. The callback runs before this returns and gets a reference to a local, so it must
// copy what it keeps.
void TracingHub::DescribeService(SessionConsumer* consumer,
                                 const std::function<void(bool, const ServiceDescription&)>& callback) {
  ServiceDescription description;
  description.version = HubVersionText();
  description.session_count = static_cast<uint32_t>(sessions_.size());
  for (const auto& [id, producer] : producers_)
    description.producers.push_back({id, producer->name(), producer->version_label(), producer->uid(), producer->pid()});
  for (const auto& [name, registration] : registry_)
    description.sources.push_back({registration.descriptor, registration.producer_id});
  for (const auto& [id, session] : sessions_) {
    // Counted before the owner check, so started sessions of other uids are included.
    description.started_session_count += session->state == kSessionStarted;
    if (consumer->uid() != 0 && session->owner_uid != consumer->uid())
      continue;
    ServiceDescription::Session entry;
    entry.id = id;
    entry.consumer_uid = session->owner_uid;
    entry.duration_ms = session->config.duration_ms;
    entry.instance_count = static_cast<uint32_t>(session->instances.size());
    entry.unique_name = session->config.unique_session_name;
    // Stays 0 when there is no reading of clock 6, as before the session has start clocks.
    entry.start_time_ns = 0;
    // The hub samples clocks 6 and 3: the start time is clock 6's reading.
    for (const ClockReading& reading : session->start_clocks) {
      if (reading.clock_id == 6)
        entry.start_time_ns = reading.timestamp;
    }
    for (const BufferSpec& buffer : session->config.buffers)
      entry.buffer_sizes_kb.push_back(buffer.size_kb);
    entry.state = session->state == kSessionFrozenCopy ? "FROZEN_COPY_DONE" : SessionStateName(session->state);
    description.sessions.push_back(std::move(entry));
  }
  callback(true, description);
}

void TracingHub::DescribeCapabilities(const std::function<void(const ServiceCapabilities&)>& callback) {
  callback(ServiceCapabilities());
}

// Uid and key must both match, so different uids can use the same key without meeting each other's
// sessions.
RecordingSession* TracingHub::FindDetachedSession(uint32_t uid, const std::string& key) {
  for (const auto& [id, session] : sessions_) {
    if (session->owner_uid == uid && session->parking_key == key)
      return session.get();
  }
  return nullptr;
}

// Parts consumer and session while the session lives on under the key. Both directions of the link
// are cut, so the consumer can go away or take another session. A null session->consumer also
// makes FlushAndStopForTrigger drop the session instead of just ending it.
bool TracingHub::DetachConsumer(ConsumerLink* consumer, const std::string& key) {
  RecordingSession* session = consumer->session_id() ? GetSession(consumer->session_id()) : nullptr;
  if (!session || key.empty()) {
    LOG(ERROR) << "a consumer without a session, or an empty key, cannot detach";
    return false;
  }
  session->consumer = nullptr;
  session->parking_key = key;
  consumer->set_session_id(0);
  return true;
}

// The reverse of DetachConsumer: it restores both directions of the link and clears the key, so
// the same key no longer finds this session. A consumer that already has a session is refused,
// since its link to that one would be overwritten.
bool TracingHub::ReattachConsumer(ConsumerLink* consumer, const std::string& key) {
  if (consumer->session_id() != 0) {
    LOG(ERROR) << "reattaching " << key << " to a consumer that has session " << consumer->session_id();
    return false;
  }
  RecordingSession* session = FindDetachedSession(consumer->uid(), key);
  if (!session) {
    LOG(ERROR) << "no detached session " << key << " of uid " << consumer->uid();
    return false;
  }
  consumer->set_session_id(session->id);
  session->consumer = consumer;
  session->parking_key.clear();
  return true;
}

// The mask is stored even when the consumer has no session yet. With one, the present states are
// reported at once, so that a consumer that subscribes late also learns of what happened before.
void TracingHub::WatchEvents(ConsumerLink* consumer, uint32_t mask) {
  consumer->set_event_mask(mask);
  RecordingSession* session = consumer->session_id() ? GetSession(consumer->session_id()) : nullptr;
  if (!session)
    return;
  if (mask & kObserveInstanceStates) {
    for (auto& [producer_id, instance] : session->instances)
      NoteInstanceStateChange(consumer, GetProducer(producer_id), &instance);
  }
  if (mask & kObserveAllSourcesStarted)
    AnnounceAllStarted(session);
}

}  // namespace tracing
