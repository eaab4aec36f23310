// Tracing sessions driven from this process: a `TracingSessionHandle` is what callers hold; each
// of its calls posts to the muxer, where the session's `ConsumerConnection` talks to the backend's
// hub. Results come back through callbacks, which always run as tasks on the muxer's runner.
//
//   std::unique_ptr<TracingSessionHandle> session = CreateTracingSession(kBackendInProcess);
//   session->SetUp(config);
//   session->Start();
//   ...
//   session->StopBlocking();
//   std::vector<uint8_t> trace = session->ReadTraceBlocking();
#ifndef BRONTILE_TRACING_CLIENT_CONSUMER_CONNECTION_H_
#define BRONTILE_TRACING_CLIENT_CONSUMER_CONNECTION_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tracing/client/tracing_muxer.h"
#include "tracing/hub/consumer_link.h"
#include "tracing/hub/recording_config.h"

namespace tracing {

struct SessionError {
  uint32_t code = 0;  // kSessionErrorDisconnected or kSessionErrorStopped
  std::string message;
};
inline constexpr uint32_t kSessionErrorDisconnected = 1;  // the connection was lost or refused
inline constexpr uint32_t kSessionErrorStopped = 2;       // the hub stopped the session with an error
// The message of a lost or refused connection.
inline constexpr char kConnectionClosedMessage[] = "Connection closed";
static_assert(sizeof(kConnectionClosedMessage) - 1 == 17);

// The flags a flush asked through a session carries to the hub.
inline constexpr uint64_t kSessionFlushFlags = 0x34;

using SessionReadCallback = std::function<void(const uint8_t* data, size_t size, bool more_to_come)>;
using SessionErrorCallback = std::function<void(const SessionError&)>;

// One session's consumer on one consumer backend (muxer thread only).
class ConsumerConnection : public ConsumerCallbacks {
 public:
  ConsumerConnection(TracingMuxer* muxer, uint32_t backend_kind, uint64_t session_id);
  ~ConsumerConnection() override;

  // ConsumerCallbacks:
  void Connected() override;
  void Disconnected() override;
  void SessionStopped(const std::string& error) override;
  void PacketsReady(std::vector<OutgoingPacket> packets, bool more_to_come) override;
  void StatsReady(bool success, const SessionStats& stats) override;
  void EventsObserved(const ObservedEvents& events) override;

  void NotifyError(const SessionError& error);
  void NotifyStartComplete();
  void NotifyStopComplete();

  TracingMuxer* muxer;
  uint32_t backend_kind;
  uint64_t session_id;
  bool connected = false;
  bool start_pending = false;
  bool stop_pending = false;
  bool stats_pending = false;
  bool stopped = false;
  std::shared_ptr<RecordingConfig> config;
  int output_file = -1;
  Callable start_callback;
  Callable second_start_callback;
  SessionErrorCallback error_callback;
  Callable stop_callback;
  Callable second_stop_callback;
  SessionReadCallback read_callback;
  SerializedAnswerCallback stats_callback;
  SerializedAnswerCallback service_state_callback;
  std::map<std::pair<std::string, std::string>, bool> instance_states;
  std::unique_ptr<ConsumerEndpoint> link;
};

// Closes `*file` unless it is -1, and leaves -1.
void CloseSessionFile(int* file);

// The bytes a packet of a read-out is preceded by: the tag of field 1 and the packet's length.
size_t WritePacketPreamble(size_t packet_size, uint8_t* out);

// A session's statistics as bytes (the fields of the read-out's statistics packet).
std::vector<uint8_t> SerializeSessionStats(const SessionStats& stats);

class TracingSessionHandle {
 public:
  TracingSessionHandle(TracingMuxer* muxer, uint64_t session_id, uint32_t backend_kind);
  TracingSessionHandle(const TracingSessionHandle&) = delete;
  TracingSessionHandle& operator=(const TracingSessionHandle&) = delete;
  // Ends the session.
  virtual ~TracingSessionHandle();

  // `file` >= 0 is duplicated (the caller keeps its own) and the session writes into it; only
  // in-process sessions write into a file of the caller's (fatal otherwise).
  void SetUp(const RecordingConfig& config, int file = -1);
  void Start();
  void Stop();
  void Flush(std::function<void(bool)> callback, uint32_t timeout_ms = 0);
  void Read(SessionReadCallback callback);
  void SetOnStart(Callable callback);
  void SetOnError(SessionErrorCallback callback);
  void SetOnStop(Callable callback);
  void GetStats(SerializedAnswerCallback callback);
  void QueryServiceState(SerializedAnswerCallback callback);

  // Waiting forms (never from the muxer's thread).
  bool FlushBlocking(uint32_t timeout_ms = 0);
  void StopBlocking();
  // The session's packets as one trace stream.
  std::vector<uint8_t> ReadTraceBlocking();

  uint64_t session_id() const { return session_id_; }
  uint32_t backend_kind() const { return backend_kind_; }

 private:
  TracingMuxer* muxer_;
  uint64_t session_id_;
  uint32_t backend_kind_;
};

// A session on the process's muxer (which must exist).
std::unique_ptr<TracingSessionHandle> CreateTracingSession(uint32_t requested_kind,
                                                           std::function<ConsumerBackend*()> system_factory = {});

}  // namespace tracing

#endif  // BRONTILE_TRACING_CLIENT_CONSUMER_CONNECTION_H_
