// URL loads across two real processes: the child serves a factory of "file:" loads behind
// BindUrlLoaderFactory, the parent loads through a remote factory: a 1 MiB file arrives whole, a
// missing file completes with its error, a redirect brings its record and head, a header client
// is refused, and closing the client's pipe mid-body ends the child's load (the child exits 0
// only then).
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/files/file_path.h"
#include "base/process/process.h"
#include "base/threading/thread.h"
#include "base/threading/waitable_event.h"
#include "engine/browser/file_body.h"
#include "engine/browser/tests/child_pipe.h"
#include "engine/browser/url_loader_factory_pipe.h"
#include "engine/browser/url_loader_pipe.h"
#include "engine/common/testing/test_support.h"
#include "ipc/bindings/records.h"
#include "ipc/core/core.h"
#include "net/base/net_errors.h"

namespace engine {
namespace {

using testing::EnsureIpcCoreForTests;

// What one load told its client; `ended` is signalled by a completion, a redirect or the loader's
// going. With `cancel_on_body`, the first body chunk drops the load's control (and so its pipes).
class CollectingClient : public UrlLoaderClient {
 public:
  void OnReceiveRedirect(const RedirectInfo& info, const UrlResponseHead& head) override {
    redirect = info;
    this->head = head;
    ended.Signal();
  }
  void OnReceiveResponse(const UrlResponseHead& head) override { this->head = head; }
  void OnReceiveBodyChunk(std::string chunk) override {
    body += chunk;
    if (cancel_on_body && control.is_bound()) {
      control.reset();
      ended.Signal();
    }
  }
  void OnComplete(const UrlLoaderCompletionStatus& status) override {
    this->status = status;
    ended.Signal();
  }
  void OnLoaderGone() override {
    gone = true;
    ended.Signal();
  }

  std::optional<UrlResponseHead> head;
  std::optional<RedirectInfo> redirect;
  std::optional<UrlLoaderCompletionStatus> status;
  std::string body;
  bool gone = false;
  bool cancel_on_body = false;
  UrlLoaderRemote control;
  base::WaitableEvent ended;
  base::WeakReferenceFactory<CollectingClient> weak_factory{this};
};

class UrlLoaderFactoryPipeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureIpcCoreForTests();
    ASSERT_TRUE(thread_.Start());
    const ipc::core::IpcHandle pipe = testing::LaunchChildWithPipe({URL_LOADER_FACTORY_PIPE_CHILD_PATH}, &child_);
    ASSERT_TRUE(child_.IsValid());
    testing::RunOnThread(thread_, [&] { factory_ = CreateRemoteUrlLoaderFactory(pipe); });
    char dir[] = "/tmp/brontile-loads-XXXXXX";
    ASSERT_TRUE(::mkdtemp(dir));
    dir_ = dir;
  }
  void TearDown() override {
    testing::RunOnThread(thread_, [&] { factory_ = nullptr; });
    if (child_.IsValid()) child_.Terminate(true, true);
    std::filesystem::remove_all(dir_);
  }

  // Starts a load of `url` on the browser thread and waits for its end.
  void Load(const std::string& url, CollectingClient* client, uint32_t options = 0) {
    testing::RunOnThread(thread_, [&] {
      ResourceRequest request;
      request.url = *PageUrl::Parse(url);
      auto [remote, pending] = CreateUrlLoaderPipe();
      client->control = std::move(remote);
      UrlLoadStart start;
      start.options = options;
      factory_->CreateLoader(std::move(pending), start, std::move(request),
                             UrlLoaderClientRemote(client->weak_factory.GetWeakReference()));
    });
    client->ended.Wait();
    // The client is read and destroyed off the browser thread only once nothing more reaches it.
    testing::RunOnThread(thread_, [&] { client->weak_factory.InvalidateWeakReferences(); });
  }

  base::Thread thread_{"browser"};
  base::Process child_;
  base::RefPtr<UrlLoaderFactory> factory_;
  std::string dir_;
};

TEST_F(UrlLoaderFactoryPipeTest, FileMissingFileRedirectAndCancelAcrossProcesses) {
  // A 1 MiB file arrives whole.
  std::string contents(1 << 20, '\0');
  for (size_t i = 0; i < contents.size(); ++i) contents[i] = static_cast<char>((i * 131) ^ (i >> 9));
  const std::string path = dir_ + "/page.bin";
  std::ofstream(path, std::ios::binary).write(contents.data(), static_cast<std::streamsize>(contents.size()));
  CollectingClient file;
  Load(FilePathToFileUrl(path).spec(), &file);
  ASSERT_TRUE(file.status);
  EXPECT_EQ(file.status->error_code, net::kOk);
  ASSERT_TRUE(file.head && file.head->headers);
  EXPECT_EQ(file.head->headers->response_code(), 200);
  EXPECT_EQ(file.head->content_length, static_cast<int64_t>(contents.size()));
  EXPECT_EQ(file.body.size(), contents.size());
  EXPECT_TRUE(file.body == contents);

  // A missing file completes with its error and no head.
  CollectingClient missing;
  Load(FilePathToFileUrl(dir_ + "/absent.html").spec(), &missing);
  ASSERT_TRUE(missing.status);
  EXPECT_EQ(missing.status->error_code, net::kErrFileNotFound);
  EXPECT_FALSE(missing.head);

  // A redirect brings its record and its head.
  CollectingClient redirect;
  Load(FilePathToFileUrl(dir_ + "/redirect").spec(), &redirect);
  ASSERT_TRUE(redirect.redirect);
  EXPECT_EQ(redirect.redirect->status_code, 302);
  EXPECT_EQ(redirect.redirect->new_method, "GET");
  EXPECT_EQ(redirect.redirect->new_url.spec(), FilePathToFileUrl(dir_ + "/target").spec());
  ASSERT_TRUE(redirect.head && redirect.head->headers);
  EXPECT_EQ(redirect.head->headers->response_code(), 302);
  ASSERT_TRUE(redirect.head->headers->GetHeader("location"));
  EXPECT_EQ(*redirect.head->headers->GetHeader("location"), "target");
  EXPECT_FALSE(redirect.status);

  // A header client does not cross the pipe: such a load is refused before it is sent, and the
  // remote factory offers none.
  CollectingClient header_client;
  Load(FilePathToFileUrl(path).spec(), &header_client, kUrlLoadOptionHeaderClient);
  ASSERT_TRUE(header_client.status);
  EXPECT_EQ(header_client.status->error_code, net::kErrNotImplemented);
  EXPECT_FALSE(header_client.head);
  testing::RunOnThread(thread_, [&] { EXPECT_FALSE(factory_->CloneWithHeaderClient({})); });

  // An endless body: dropping the load at its first chunk ends the child's load, and only that
  // makes the child exit 0.
  CollectingClient endless;
  endless.cancel_on_body = true;
  Load("file:///dev/zero", &endless);
  EXPECT_FALSE(endless.body.empty());
  EXPECT_FALSE(endless.status);
  int code = -1;
  ASSERT_TRUE(child_.WaitForExit(&code));
  EXPECT_EQ(code, 0);
  child_ = base::Process();
}

// A record's process and trust never come from the record: the pipe's holder grants them and
// the record may only lower them.
TEST(LoaderFactoryParamsFromRecordTest, ProcessAndTrustComeFromThePipesHolder) {
  const struct {
    bool holder_trusted;
    bool b0, b1, b2;
    bool trusted, skips_read_checks, no_web_security;
  } cases[] = {
      {false, true, true, true, false, false, false},   // a fresh record (B0, B1 set) on an untrusted pipe
      {true, true, true, false, true, true, false},     // the same on a trusted pipe
      {true, false, true, true, false, true, true},     // the record lowers its own trust
      {true, false, false, false, false, false, false},
  };
  for (const auto& c : cases) {
    ipc::bindings::LoaderFactoryParams record;
    record.first_value = 0;  // claims to be the browser
    record.b0 = c.b0;
    record.b1 = c.b1;
    record.b2 = c.b2;
    const LoaderFactoryParams params = LoaderFactoryParamsFromRecord(record, {7, c.holder_trusted});
    EXPECT_EQ(params.process_id, 7);
    EXPECT_EQ(params.is_trusted, c.trusted);
    EXPECT_EQ(params.skip_cross_origin_read_blocking, c.skips_read_checks);
    EXPECT_EQ(params.disable_web_security, c.no_web_security);
    EXPECT_FALSE(params.has_header_client);
  }
}

}  // namespace
}  // namespace engine
