// The pin-violation report sender of the network stack: each report is POSTed with its content
// type through an HTTP client of the caller's; the answer is read and dropped. Any thread that
// has a task runner; the client must outlive the sender.
#ifndef BRONTILE_NET_HTTP_TRANSPORT_SECURITY_REPORTER_H_
#define BRONTILE_NET_HTTP_TRANSPORT_SECURITY_REPORTER_H_

#include <memory>
#include <string>
#include <vector>

#include "net/http/http_client.h"
#include "net/http/transport_security_store.h"

namespace net {

class HttpPinReportSender : public TransportSecurityStore::ReportSender {
 public:
  explicit HttpPinReportSender(HttpClient* client);
  ~HttpPinReportSender() override;

  void Send(const std::string& report_uri, const std::string& content_type, const std::string& body,
            const std::string& network_isolation_key) override;
  // Reports still on their way.
  size_t pending() const { return uploads_.size(); }

 private:
  class Upload;
  void Finished(Upload* upload);

  HttpClient* client_;
  std::vector<std::unique_ptr<Upload>> uploads_;
};

}  // namespace net

#endif  // BRONTILE_NET_HTTP_TRANSPORT_SECURITY_REPORTER_H_
