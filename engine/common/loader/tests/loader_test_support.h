// What the loader tests share: their Python server, a network context whose HTTP loads reach it,
// and a client that writes down what it is told.
#ifndef BRONTILE_ENGINE_COMMON_LOADER_TESTS_LOADER_TEST_SUPPORT_H_
#define BRONTILE_ENGINE_COMMON_LOADER_TESTS_LOADER_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/task/message_loop.h"
#include "engine/browser/network_context.h"
#include "engine/browser/url_loader_client.h"
#include "net/tests/http_test_server.h"

namespace engine::testing {

// Lines: "redirect <status> <url>", "response <code> <mime type>[ sniffed]", "body <bytes>",
// "complete <error>", "gone". `Wait` runs the loop until the load completes or goes.
class RecordingClient : public UrlLoaderClient {
 public:
  void OnReceiveRedirect(const RedirectInfo& redirect, const UrlResponseHead& head) override {
    log.push_back("redirect " + std::to_string(redirect.status_code) + " " + redirect.new_url.spec());
    redirect_head = head;
    if (on_redirect) on_redirect(redirect);
  }
  void OnReceiveResponse(const UrlResponseHead& head) override {
    log.push_back("response " + std::to_string(head.headers ? head.headers->response_code() : 0) + " " +
                  head.mime_type + (head.did_mime_sniff ? " sniffed" : ""));
    response_head = head;
  }
  void OnReceiveBodyChunk(std::string chunk) override { body += chunk; }
  void OnComplete(const UrlLoaderCompletionStatus& status) override {
    if (!body.empty()) log.push_back("body " + std::to_string(body.size()));
    log.push_back("complete " + std::to_string(status.error_code));
    error = status.error_code;
    Finish();
    if (on_complete) on_complete();
  }
  void OnLoaderGone() override {
    log.push_back("gone");
    Finish();
  }
  void Wait() {
    if (!done_) loop_.Run();
  }
  bool done() const { return done_; }
  bool HasResponseHeader(const char* name) const {
    return response_head.headers && response_head.headers->GetHeader(name);
  }
  UrlLoaderClientRemote Bind() { return UrlLoaderClientRemote(weak_factory_.GetWeakReference()); }

  std::vector<std::string> log;
  std::string body;
  // The completion's error code; 1 until the load completes.
  int32_t error = 1;
  UrlResponseHead redirect_head, response_head;
  std::function<void(const RedirectInfo&)> on_redirect;
  std::function<void()> on_complete;

 private:
  void Finish() {
    done_ = true;
    loop_.Quit();
  }
  bool done_ = false;
  base::RunLoop loop_;
  base::WeakReferenceFactory<UrlLoaderClient> weak_factory_{this};
};

class LoaderServerTest : public ::testing::Test {
 protected:
  LoaderServerTest() : server_({"python3", LOADER_TEST_SERVER}) {}
  void SetUp() override {
    ASSERT_GT(server_.port(), 0) << "the loader test server did not start";
    factory_ = context_.CreateUrlLoaderFactory();
  }
  PageUrl Url(const std::string& path) const { return *PageUrl::Parse(server_.Url(path)); }
  ResourceRequest Request(const std::string& path) const {
    ResourceRequest request;
    request.url = Url(path);
    return request;
  }
  // The paths the server answered so far, in order.
  std::vector<std::string> Seen() {
    RecordingClient client;
    factory_->CreateLoader(Request("/seen"), client.Bind());
    client.Wait();
    std::vector<std::string> paths;
    for (size_t at = 0; at < client.body.size();) {
      const size_t end = client.body.find('\n', at);
      paths.push_back(client.body.substr(at, end - at));
      at = end + 1;
    }
    return paths;
  }

  base::MessageLoop message_loop_;
  net::testing::ChildServer server_;
  NetworkContext context_{{}};
  base::RefPtr<UrlLoaderFactory> factory_;
};

}  // namespace engine::testing

#endif  // BRONTILE_ENGINE_COMMON_LOADER_TESTS_LOADER_TEST_SUPPORT_H_
