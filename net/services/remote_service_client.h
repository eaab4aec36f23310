// The network side's client of the storage-backed service in another process: it holds the
// connection to the service, serves the client interface the service answers on, hands the
// service the remote end of a connector it makes, and keeps a list of observers. Each request is
// a small request object that receives the service's answer, copies it into the caller's result
// record and completes the caller's callback; a service that goes away before answering turns
// every outstanding request into status 128 with the result code -3 (aborted). One sequence.
#ifndef BRONTILE_NET_SERVICES_REMOTE_SERVICE_CLIENT_H_
#define BRONTILE_NET_SERVICES_REMOTE_SERVICE_CLIENT_H_

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/functional/callback.h"
#include "base/memory/ref_counted.h"
#include "base/memory/weak_reference.h"
#include "ipc/bindings/runtime/endpoint.h"
#include "net/services/service_bindings.h"

namespace net {

// What a request is about, shared with other threads.
class RemoteSubject : public base::RefCountedThreadSafe<RemoteSubject> {
 public:
  explicit RemoteSubject(std::string name) : name_(std::move(name)) {}
  const std::string& name() const { return name_; }

 private:
  friend class base::RefCountedThreadSafe<RemoteSubject>;
  ~RemoteSubject() = default;
  std::string name_;
};

struct RemoteHashEntry {
  uint32_t tag = 0;
  std::array<uint8_t, 32> hash{};
  bool operator==(const RemoteHashEntry&) const = default;
};

// The caller's result record.
struct RemoteRequestResult {
  base::RefPtr<RemoteSubject> subject;
  uint32_t status_bits = 0;
  uint8_t flag = 0;
  std::vector<RemoteHashEntry> hashes;
  uint64_t value64 = 0;
  uint32_t value32 = 0;
  std::vector<std::pair<base::RefPtr<RemoteSubject>, uint32_t>> subjects;
  uint32_t final_word = 0;
};

// The status bits of a request whose service went away.
inline constexpr uint32_t kRemoteStatusServiceGone = 128;
inline constexpr int32_t kRemoteResultAborted = -3;

class RemoteServiceClient;

class RemoteRequest {
 public:
  RemoteRequest(RemoteServiceClient* owner, RemoteRequestResult* result, base::RefPtr<RemoteSubject> subject,
                base::BoundCallback<void(int32_t)> done);

  // Copies `answer` into the caller's record, tells the owner, then runs the callback with `code`.
  void Complete(const RemoteRequestResult& answer, int32_t code);
  // The service went away before answering.
  void OnDisconnected();

 private:
  RemoteServiceClient* owner_;
  RemoteRequestResult* result_;
  base::RefPtr<RemoteSubject> subject_;
  base::BoundCallback<void(int32_t)> done_;
};

class RemoteServiceObserver {
 public:
  virtual ~RemoteServiceObserver() = default;
  virtual void OnRequestCompleted(const RemoteRequestResult& result, int32_t code) = 0;
};

class ServiceConnector : public ipc::bindings::ServiceConnectorInterface {
 public:
  ServiceConnector(ipc::bindings::IpcHandle pipe, uint64_t value);
  ~ServiceConnector() override;
  void QueryConnectorValue(QueryConnectorValueCallback callback) override;
  uint64_t value() const { return value_; }

 private:
  uint64_t value_;
  ipc::bindings::ServiceConnectorInterfaceStub stub_{this};
  std::shared_ptr<ipc::bindings::Endpoint> endpoint_;
};

class RemoteServiceClient : public ipc::bindings::RemoteServiceClientInterface {
 public:
  // Binds the service (an invalid endpoint leaves it unbound) and the client interface, makes a
  // connector for `connector_value`, and sends the service `further` and the connector's remote.
  RemoteServiceClient(ipc::bindings::InterfaceEndpoint service, ipc::bindings::InterfaceEndpoint client_receiver,
                      ipc::bindings::InterfaceEndpoint further, uint64_t connector_value);
  ~RemoteServiceClient() override;

  void UpdateConfiguration(ServiceConfiguration configuration);
  // An observer registered already is reported (not fatally) and not added again.
  void AddObserver(RemoteServiceObserver* observer);
  size_t observer_count() const { return observers_.size(); }

  // Registers a request whose answer comes back through the client interface under the id
  // returned; `result` must stay until `done` runs.
  uint64_t StartRequest(base::RefPtr<RemoteSubject> subject, RemoteRequestResult* result,
                        base::BoundCallback<void(int32_t)> done);

  // The client interface.
  void OnRequestResult(uint64_t request_id, int32_t code, ipc::bindings::RemoteRequestResultRecord result) override;

  // The owner's step when a request completes.
  void OnRequestComplete(const RemoteRequestResult& result, int32_t code);

 private:
  RemoteServiceProxy& Proxy();
  void OnServiceGone();

  std::shared_ptr<ipc::bindings::Endpoint> service_endpoint_;
  std::optional<RemoteServiceProxy> proxy_;
  ipc::bindings::RemoteServiceClientInterfaceStub client_stub_{this};
  std::shared_ptr<ipc::bindings::Endpoint> client_endpoint_;
  std::unique_ptr<ServiceConnector> connector_;
  std::vector<RemoteServiceObserver*> observers_;
  std::map<uint64_t, std::unique_ptr<RemoteRequest>> requests_;
  uint64_t next_request_id_ = 1;
  base::WeakReferenceFactory<RemoteServiceClient> weak_factory_{this};
};

}  // namespace net

#endif  // BRONTILE_NET_SERVICES_REMOTE_SERVICE_CLIENT_H_
