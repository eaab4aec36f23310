/*
 * Runs each report as its own small delegate object that the sender owns from `Send` until its
 * completion has been handled. `Send` stores the upload, starts the transaction and ties the two
 * together. Completion doesn't free anything directly but posts a task that makes the sender erase
 * the upload, and with it the upload's share of the transaction.
 */
#include "net/http/transport_security_reporter.h"

#include <algorithm>

#include "base/memory/weak_reference.h"
#include "base/task/task_runner.h"

namespace net {

class HttpPinReportSender::Upload : public HttpTransactionDelegate {
 public:
  explicit Upload(HttpPinReportSender* owner) : owner_(owner) {}
  base::WeakReference<HttpTransactionDelegate> GetWeakReference() { return weak_factory_.GetWeakReference(); }
  void set_transaction(std::shared_ptr<HttpTransaction> transaction) { transaction_ = std::move(transaction); }

  void OnResponseStarted(HttpResponseHead) override {}
  void OnData(std::string) override {}
  void OnComplete(int32_t) override {
    // Let go after the call: the transaction may still be inside it.
    HttpPinReportSender* owner = owner_;
    Upload* self = this;
    if (std::shared_ptr<base::SequencedTaskRunner> runner = base::GetCurrentSequencedTaskRunner())
      runner->PostTask(base::SourceLocation::Current(), base::BindOnce(
                                                            [](base::WeakReference<HttpTransactionDelegate> alive,
                                                               HttpPinReportSender* owner, Upload* upload) {
                                                              // Destroying the sender destroys its uploads and so
                                                              // ends this weak reference. Testing it first keeps a
                                                              // late task from using a dangling `owner` or
                                                              // `upload`.
                                                              if (alive) owner->Finished(upload);
                                                            },
                                                            GetWeakReference(), owner, self));
  }

 private:
  HttpPinReportSender* owner_;
  std::shared_ptr<HttpTransaction> transaction_;
  // Declared last so that it is destroyed first, before `transaction_` is released.
  base::WeakReferenceFactory<HttpTransactionDelegate> weak_factory_{this};
};

HttpPinReportSender::HttpPinReportSender(HttpClient* client) : client_(client) {}

HttpPinReportSender::~HttpPinReportSender() = default;

void HttpPinReportSender::Send(const std::string& report_uri, const std::string& content_type, const std::string& body,
                               const std::string& network_isolation_key) {
  HttpRequestInfo request;
  request.method = "POST";
  request.url = report_uri;
  request.headers.emplace_back("Content-Type", content_type);
  request.body = MakeBytesUploadBody(body);
  request.partition_key = network_isolation_key;
  auto upload = std::make_unique<Upload>(this);
  Upload* raw = upload.get();
  // The upload is owned before the client starts, and moving the `unique_ptr` leaves `raw` valid.
  // A completion during `Start` would only post a task, so `raw` still exists for
  // `set_transaction`.
  uploads_.push_back(std::move(upload));
  raw->set_transaction(client_->Start(std::move(request), raw->GetWeakReference()));
}

void HttpPinReportSender::Finished(Upload* upload) {
  std::erase_if(uploads_, [upload](const std::unique_ptr<Upload>& held) { return held.get() == upload; });
}

}  // namespace net
