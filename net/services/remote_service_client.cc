/*
 * Carries each request from StartRequest to its callback along one of two paths. An answer arrives
 * through the client interface, is matched to its request by id, unpacked into a local record and
 * passed to Complete, which fills the caller's record, tells the observers and runs the callback.
 * If the service endpoint closes first, or was unbound or closed at the start, OnDisconnected
 * fills the record instead and the observers hear nothing. On the answer and close paths a request
 * leaves requests_ before its callback runs.
 */
#include "net/services/remote_service_client.h"

#include <algorithm>
#include <cstring>

#include "base/logging.h"
#include "base/task/task_runner.h"
#include "ipc/core/core.h"

namespace net {

namespace bindings = ipc::bindings;

// ---- requests -----------------------------------------------------------------------------------

RemoteRequest::RemoteRequest(RemoteServiceClient* owner, RemoteRequestResult* result,
                             base::RefPtr<RemoteSubject> subject, base::BoundCallback<void(int32_t)> done)
    : owner_(owner), result_(result), subject_(std::move(subject)), done_(std::move(done)) {}

void RemoteRequest::Complete(const RemoteRequestResult& answer, int32_t code) {
  // Skipped when the answer already is the caller's record. OnRequestResult passes a local one, so
  // from there the fields are copied.
  if (&answer != result_) {
    // The new subject is taken before the old one goes.
    base::RefPtr<RemoteSubject> subject = answer.subject;
    result_->subject = std::move(subject);
    result_->status_bits = answer.status_bits;
    result_->flag = answer.flag;
    result_->hashes = answer.hashes;
    result_->value64 = answer.value64;
    result_->value32 = answer.value32;
    result_->subjects = answer.subjects;
    result_->final_word = answer.final_word;
  }
  owner_->OnRequestComplete(*result_, code);
  // The callback comes last: the caller may let go of the record once it runs, and the observers
  // have been handed that same record just before.
  std::move(done_).Run(code);
}

void RemoteRequest::OnDisconnected() {
  *result_ = RemoteRequestResult();
  result_->subject = subject_;
  result_->status_bits = kRemoteStatusServiceGone;
  std::move(done_).Run(kRemoteResultAborted);
}

// ---- connector ----------------------------------------------------------------------------------

ServiceConnector::ServiceConnector(bindings::IpcHandle pipe, uint64_t value) : value_(value) {
  endpoint_ = bindings::Endpoint::Create(pipe, bindings::ServiceConnectorInterfaceInfo(),
                                        base::GetCurrentSequencedTaskRunner());
  endpoint_->Start(&stub_);
}

// Closed in the body, while stub_, which the endpoint was started with, still exists.
ServiceConnector::~ServiceConnector() { endpoint_->Close(); }

void ServiceConnector::QueryConnectorValue(QueryConnectorValueCallback callback) { std::move(callback).Run(value_); }

// ---- client -------------------------------------------------------------------------------------

RemoteServiceClient::RemoteServiceClient(bindings::InterfaceEndpoint service, bindings::InterfaceEndpoint client_receiver,
                                         bindings::InterfaceEndpoint further, uint64_t connector_value) {
  auto runner = base::GetCurrentSequencedTaskRunner();
  if (service.valid()) {
    service_endpoint_ = bindings::Endpoint::Create(service.release(), bindings::ThreeMethodServiceInterfaceInfo(), runner);
    // The handler holds only a weak reference, so a close reported after the client is destroyed
    // does nothing.
    service_endpoint_->set_close_handler(
        [weak = weak_factory_.GetWeakReference()] {
          if (RemoteServiceClient* self = weak.get()) self->OnServiceGone();
        });
    service_endpoint_->Start(nullptr);
  }
  if (client_receiver.valid()) {
    client_endpoint_ =
        bindings::Endpoint::Create(client_receiver.release(), bindings::RemoteServiceClientInterfaceInfo(), runner);
    client_endpoint_->Start(&client_stub_);
  }
  bindings::IpcHandle ours = 0, theirs = 0;
  // One end stays with the connector made here. The other goes to the service, or is closed below
  // when there is no service to send it to.
  CHECK_EQ(ipc::core::CreateMessagePipe(nullptr, &ours, &theirs), ipc::core::kOk);
  connector_ = std::make_unique<ServiceConnector>(ours, connector_value);
  if (service_endpoint_) SendServiceConnect(Proxy(), std::move(further), bindings::InterfaceEndpoint(theirs));
  else ipc::core::Close(theirs);
}

RemoteServiceClient::~RemoteServiceClient() {
  if (service_endpoint_) service_endpoint_->Close();
  if (client_endpoint_) client_endpoint_->Close();
}

RemoteServiceProxy& RemoteServiceClient::Proxy() {
  // Made on first use and kept. Callers check service_endpoint_ first, since the proxy is built
  // around it.
  if (!proxy_) MakeRemoteServiceProxy(&proxy_, service_endpoint_);
  return *proxy_;
}

void RemoteServiceClient::UpdateConfiguration(ServiceConfiguration configuration) {
  if (!service_endpoint_) return;
  SendServiceConfiguration(Proxy(), std::move(configuration));
}

void RemoteServiceClient::AddObserver(RemoteServiceObserver* observer) {
  if (std::find(observers_.begin(), observers_.end(), observer) != observers_.end()) {
    base::ReportNotReached();
    return;
  }
  observers_.push_back(observer);
}

uint64_t RemoteServiceClient::StartRequest(base::RefPtr<RemoteSubject> subject, RemoteRequestResult* result,
                                           base::BoundCallback<void(int32_t)> done) {
  const uint64_t id = next_request_id_++;
  auto request = std::make_unique<RemoteRequest>(this, result, std::move(subject), std::move(done));
  // With no live service, `done` runs before this method returns, so the callback cannot count on
  // the caller having the id yet. The id is used up all the same.
  if (!service_endpoint_ || service_endpoint_->closed()) {
    request->OnDisconnected();
    return id;
  }
  requests_.emplace(id, std::move(request));
  return id;
}

void RemoteServiceClient::OnRequestResult(uint64_t request_id, int32_t code,
                                          bindings::RemoteRequestResultRecord record) {
  auto it = requests_.find(request_id);
  // An id that is unknown or already answered is dropped, so a second answer cannot run a callback
  // twice.
  if (it == requests_.end()) return;
  // Taken out of the map before completing, so a callback that starts another request finds
  // requests_ in a settled state.
  std::unique_ptr<RemoteRequest> request = std::move(it->second);
  requests_.erase(it);
  RemoteRequestResult answer;
  answer.subject = base::MakeRefCounted<RemoteSubject>(record.subject);
  answer.status_bits = record.status;
  answer.flag = record.flag ? 1 : 0;
  // Each entry is 36 bytes: a 4-byte tag, highest byte first, then a 32-byte hash. A tag of 0, 0,
  // 1, 2 reads as 258. With 80 bytes the entries start at 0 and 36, and the last 8 bytes are
  // ignored.
  for (size_t at = 0; at + 36 <= record.hashes.size(); at += 36) {
    RemoteHashEntry entry;
    entry.tag = static_cast<uint32_t>(record.hashes[at]) << 24 | static_cast<uint32_t>(record.hashes[at + 1]) << 16 |
                static_cast<uint32_t>(record.hashes[at + 2]) << 8 | record.hashes[at + 3];
    std::memcpy(entry.hash.data(), record.hashes.data() + at + 4, 32);
    answer.hashes.push_back(entry);
  }
  answer.value64 = record.value64;
  answer.value32 = record.value32;
  // Null elements are skipped, so the answer may list fewer subjects than the record.
  for (const auto& subject : record.subjects)
    if (subject) answer.subjects.emplace_back(base::MakeRefCounted<RemoteSubject>(subject->subject), subject->status);
  answer.final_word = record.final_word;
  request->Complete(answer, code);
}

void RemoteServiceClient::OnRequestComplete(const RemoteRequestResult& result, int32_t code) {
  for (RemoteServiceObserver* observer : observers_) observer->OnRequestCompleted(result, code);
}

void RemoteServiceClient::OnServiceGone() {
  // The walk is over a local map, so a request started by one of the callbacks cannot disturb it.
  // Callbacks run in ascending id order, which is the order the requests were started in.
  std::map<uint64_t, std::unique_ptr<RemoteRequest>> outstanding = std::move(requests_);
  requests_.clear();
  for (auto& [id, request] : outstanding) request->OnDisconnected();
}

}  // namespace net
