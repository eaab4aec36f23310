/*
 * Runs a tracing session inside the test's own process and turns its packets back into events. The
 * muxer and the track event source are set up once per process; each session then starts, waits
 * until an instance is enabled, and is later stopped and read out. The parser keeps interned names
 * by sequence while it walks the packets, so they must come in the order they were written.
 */
#include "tracing/testing/trace_session.h"

#include <cstdlib>

#include "base/logging.h"
#include "tracing/client/trace_event.h"
#include "tracing/client/tracing_muxer.h"
#include "tracing/proto/field_decoder.h"

namespace tracing::testing {
namespace {

// Runs what is queued on the hub and then on the muxer, a few rounds.
void Settle() {
  // Several rounds, since a task run on either side may queue more work on the other.
  for (int i = 0; i < 4; ++i) {
    GetInProcessTracingBackend()->RunOnHubThreadAndWait([](TracingHub*) {});
    TracingMuxer::Get()->WaitForIdle();
  }
}

bool AnyInstanceStarted() {
  // The slots are not matched to a session: an enabled instance of any session counts.
  for (const InstanceSlotState& slot : TrackEventTypeState()->instances)
    if (slot.tracing_enabled.load())
      return true;
  return false;
}

}  // namespace

void StartInProcessTracing() {
  // A function-local static: its initializer runs once, and a thread that calls meanwhile waits
  // for it to finish.
  static const bool started = [] {
    TracingStartOptions options;
    options.backends = kBackendInProcess;
    options.in_process_backend_factory = [] { return GetInProcessTracingBackend(); };
    InitializeTracingMuxer(options);
    TracingMuxer::Get()->WaitForIdle();
    InitializeTrackEvent();
    Settle();
    return true;
  }();
  (void)started;
}

RecordingTraceSession::RecordingTraceSession(const std::vector<std::string>& categories) {
  StartInProcessTracing();
  session_ = std::make_unique<InProcessTracingSession>(GetInProcessTracingBackend());
  RecordingConfig config;
  config.buffers.push_back({4096, 1, false, false});
  SourceSpec source;
  source.config.name = kTrackEventSourceName;
  source.config.payload = MakeTrackEventConfigPayload(categories);
  config.sources.push_back(source);
  CHECK(session_->Start(config).ok) << "the test session did not start";
  // A successful Start() does not yet mean that events are recorded. This waits for at most 50
  // calls of Settle(), 200 hub and muxer rounds, before the check below fails.
  for (int i = 0; i < 50 && !AnyInstanceStarted(); ++i)
    Settle();
  CHECK(AnyInstanceStarted()) << "the test session's track events did not start";
  // The start's task turns the instance on before its categories: let it finish.
  TracingMuxer::Get()->WaitForIdle();
}

RecordingTraceSession::~RecordingTraceSession() = default;

std::vector<std::vector<uint8_t>> RecordingTraceSession::StopAndReadPackets() {
  // Must come before Stop(), while the session can still take what the writers hold. It covers the
  // calling thread only; another thread that wrote events has to flush its own writers first.
  FlushTrackEventWritersOnThisThread();
  session_->Stop();
  return session_->ReadAll();
}

std::vector<RecordedEvent> RecordingTraceSession::StopAndRead() { return ParseEvents(StopAndReadPackets()); }

std::vector<RecordedEvent> ParseEvents(const std::vector<std::vector<uint8_t>>& packets) {
  // Kept across packets, because an event may use a name interned by an earlier packet. Ids are
  // looked up within their sequence, so id 1 may mean different names in two sequences.
  std::map<uint64_t, std::map<uint64_t, std::string>> event_names, arg_names;  // per sequence
  std::vector<RecordedEvent> events;
  for (const std::vector<uint8_t>& packet : packets) {
    uint64_t sequence = 0;
    std::vector<std::string_view> interned, event_bytes;
    proto::ProtoDecoder decoder(packet.data(), packet.size());
    // The fields are gathered before they are decoded: the sequence (field 10) may follow the
    // names and events that need it.
    for (auto f = proto::ReadNextProtoField(decoder); f; f = proto::ReadNextProtoField(decoder)) {
      if (f.id() == 10)
        sequence = f.as_uint64();
      else if (f.id() == 12)
        interned.push_back(f.as_string_view());
      else if (f.id() == 11)
        event_bytes.push_back(f.as_string_view());
    }
    // Names go before events, so that an event finds a name interned in its own packet.
    for (std::string_view bytes : interned) {
      proto::ProtoDecoder d(bytes);
      for (auto g = proto::ReadNextProtoField(d); g; g = proto::ReadNextProtoField(d)) {
        if (g.id() != 2 && g.id() != 3)
          continue;
        uint64_t id = 0;
        std::string name;
        proto::ProtoDecoder e(g.as_string_view());
        for (auto h = proto::ReadNextProtoField(e); h; h = proto::ReadNextProtoField(e)) {
          if (h.id() == 1) id = h.as_uint64();
          if (h.id() == 2) name = h.as_std_string();
        }
        (g.id() == 2 ? event_names : arg_names)[sequence][id] = name;
      }
    }
    for (std::string_view bytes : event_bytes) {
      RecordedEvent event;
      event.sequence = sequence;
      proto::ProtoDecoder d(bytes);
      for (auto g = proto::ReadNextProtoField(d); g; g = proto::ReadNextProtoField(d)) {
        if (g.id() == 9) event.type = g.as_uint64();
        // An id without an interned name gives an empty string, which operator[] inserts.
        if (g.id() == 10) event.name = event_names[sequence][g.as_uint64()];
        if (g.id() == 22) event.categories.push_back(g.as_std_string());
        if (g.id() == 4) {
          proto::ProtoDecoder a(g.as_string_view());
          for (auto h = proto::ReadNextProtoField(a); h; h = proto::ReadNextProtoField(a)) {
            // Names and string values are appended independently: an argument without a string
            // value adds only a name, so equal indexes in the two lists need not belong together.
            if (h.id() == 1) event.arg_names.push_back(arg_names[sequence][h.as_uint64()]);
            if (h.id() == 6) event.string_args.push_back(h.as_std_string());
          }
        }
      }
      events.push_back(std::move(event));
    }
  }
  return events;
}

}  // namespace tracing::testing
