// Producers in other processes: a child process's trace events reach the browser's tracing hub
// through a local socket (a sequenced-packet socket, one message a packet) and a shared-memory
// region the child makes and hands over with its first message. The chunks travel through the
// region; the socket carries the requests around them (writers, commits, patches, sources and
// their instances' states one way; set-up, start, stop, flush and clear requests and the end of a
// source's set-ups the other, those messages generated from protocol/hub_messages.toml).
#ifndef BRONTILE_TRACING_CLIENT_SOCKET_PRODUCER_H_
#define BRONTILE_TRACING_CLIENT_SOCKET_PRODUCER_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tracing/client/tracing_muxer.h"
#include "tracing/core/commit_request.h"
#include "tracing/hub/recording_config.h"

namespace tracing {

class InProcessTracingBackend;

// The producer backend of a child process: its one producer goes over `socket` (taken over).
class SocketProducerBackend : public ProducerBackend {
 public:
  explicit SocketProducerBackend(int socket);
  ~SocketProducerBackend() override;
  std::unique_ptr<ProducerLink> ConnectProducer(const ProducerConnectArgs& args) override;

 private:
  int socket_;
};

// Starts the process's tracing client with `socket` (taken over) as its only producer backend
// and registers the trace events; false when the client had been started already (the socket is
// closed then).
bool StartSocketProducer(int socket);

// Serves the producer at the other end of `socket` (taken over) on `backend`'s hub until the
// socket closes; `pid` is the process the hub records for it.
void ServeProducerSocket(InProcessTracingBackend* backend, int socket, int32_t pid);

// What a child sends; each message is its kind's byte and then its fields.
enum ProducerMessageKind : uint8_t {
  kProducerHello = 1,  // 1 name, 2 page size, 3 region size; the region's descriptor rides along
  kProducerRegisterSource = 2,
  kProducerRegisterWriter = 3,
  kProducerUnregisterWriter = 4,
  kProducerCommit = 5,
  kProducerInstanceStarted = 6,
  kProducerInstanceStopped = 7,
  kProducerTriggers = 8,
};

// A child's message as the hub reads it: the fields its kind has.
struct ProducerMessage {
  uint8_t kind = 0;
  std::string name;               // hello
  uint64_t page_size = 0;         // hello
  uint64_t region_size = 0;       // hello
  SourceDescriptor descriptor;    // register source
  uint16_t writer_id = 0;         // writers
  uint32_t target_buffer = 0;     // register writer
  CommitRequest commit;           // commit
  uint64_t instance_id = 0;       // instance started or stopped
  std::vector<std::string> triggers;
};

// Nothing when the bytes are no message: no kind, an unknown one, fields that do not decode, a
// writer id outside 1-65535.
std::optional<ProducerMessage> ParseProducerMessage(const uint8_t* data, size_t size);

// The source configuration as the socket carries it.
std::string SerializeSourceConfig(const SourceConfig& config);
std::optional<SourceConfig> ParseSourceConfig(const uint8_t* data, size_t size);

}  // namespace tracing

#endif  // BRONTILE_TRACING_CLIENT_SOCKET_PRODUCER_H_
