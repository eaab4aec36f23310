// A loader client that records what a load answers, and a wait for the load's end (completion,
// redirect or the loader letting go), driving the current thread's message loop meanwhile. A
// redirect the client's control follows leads to a second wait.
#ifndef BRONTILE_RUNTIME_BROWSER_TESTS_RECORDING_LOADER_CLIENT_H_
#define BRONTILE_RUNTIME_BROWSER_TESTS_RECORDING_LOADER_CLIENT_H_

#include <optional>
#include <string>
#include <vector>

#include "base/memory/weak_reference.h"
#include "base/task/message_loop.h"
#include "engine/browser/url_loader_client.h"

namespace runtime::testing {

class RecordingLoaderClient : public engine::UrlLoaderClient {
 public:
  engine::UrlLoaderClientRemote Bind() { return engine::UrlLoaderClientRemote(weak_factory_.GetWeakReference()); }

  void OnReceiveRedirect(const engine::RedirectInfo& info, const engine::UrlResponseHead& response) override {
    redirect = info;
    head = response;
    Finish();
  }
  void OnReceiveResponse(const engine::UrlResponseHead& response) override {
    EXPECT_FALSE(head) << "a second head";
    EXPECT_FALSE(status) << "a head after the completion";
    head = response;
  }
  void OnReceiveBodyChunk(std::string chunk) override {
    EXPECT_TRUE(head) << "body before the head";
    body += chunk;
    ++chunks;
  }
  void OnComplete(const engine::UrlLoaderCompletionStatus& completion) override {
    EXPECT_FALSE(status) << "a second completion";
    status = completion;
    Finish();
  }
  void OnLoaderGone() override {
    loader_gone = true;
    Finish();
  }

  // After a redirect: waits for what the followed load answers next.
  void WaitAfterRedirect() {
    finished_ = false;
    redirect.reset();
    head.reset();
    Wait();
  }
  // Until the load ends.
  void Wait() {
    if (finished_) return;
    base::RunLoop loop;
    quit_ = loop.QuitClosure();
    loop.Run();
  }
  int32_t error() const { return status ? status->error_code : 1; }
  // The head's header lines as "Name: value".
  std::vector<std::string> HeaderLines() const {
    std::vector<std::string> lines;
    if (head && head->headers)
      for (const auto& [name, value] : head->headers->lines()) lines.push_back(name + ": " + value);
    return lines;
  }

  std::optional<engine::UrlResponseHead> head;
  std::optional<engine::RedirectInfo> redirect;
  std::optional<engine::UrlLoaderCompletionStatus> status;
  std::string body;
  int chunks = 0;
  bool loader_gone = false;

 private:
  void Finish() {
    finished_ = true;
    if (quit_) quit_.Run();
  }
  bool finished_ = false;
  base::RepeatingClosure quit_;
  base::WeakReferenceFactory<RecordingLoaderClient> weak_factory_{this};
};

}  // namespace runtime::testing

#endif  // BRONTILE_RUNTIME_BROWSER_TESTS_RECORDING_LOADER_CLIENT_H_
