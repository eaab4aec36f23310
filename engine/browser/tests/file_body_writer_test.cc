// A file body written to a client on another thread: the writer reads a chunk only once the client
// has taken the one before, so a client whose thread is busy leaves the load holding one chunk,
// not the file; a pause holds the reads until the resume, and the body still arrives whole.
#include <fcntl.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "base/threading/thread.h"
#include "base/threading/waitable_event.h"
#include "engine/browser/file_body.h"
#include "engine/common/testing/test_support.h"
#include "net/base/net_errors.h"

namespace engine {
namespace {

// Counts the bytes the source has read from the file.
class CountingFilter : public FileReadFilter {
 public:
  explicit CountingFilter(std::atomic<size_t>* read) : read_(read) {}
  bool OnBytesRead(std::string_view bytes) override {
    *read_ += bytes.size();
    return true;
  }
  bool OnEndOfData() override { return true; }

 private:
  std::atomic<size_t>* read_;
};

class BodyClient : public UrlLoaderClient {
 public:
  void OnReceiveRedirect(const RedirectInfo&, const UrlResponseHead&) override {}
  void OnReceiveResponse(const UrlResponseHead&) override {}
  void OnReceiveBodyChunk(std::string chunk) override { body += chunk; }
  void OnComplete(const UrlLoaderCompletionStatus&) override {}
  std::string body;
  base::WeakReferenceFactory<BodyClient> weak_factory{this};
};

class FileBodyWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(client_thread_.Start());
    ASSERT_TRUE(file_thread_.Start());
    char dir[] = "/tmp/brontile-file-body-XXXXXX";
    ASSERT_TRUE(::mkdtemp(dir));
    dir_ = dir;
    for (size_t i = 0; i < kSize; ++i) contents_ += static_cast<char>('a' + i % 23);
    std::ofstream(dir_ + "/body") << contents_;
    testing::RunOnThread(client_thread_, [&] { remote_ = UrlLoaderClientRemote(client_.weak_factory.GetWeakReference()); });
    testing::RunOnThread(file_thread_, [&] {
      auto source = std::make_unique<FileBodySource>(::open((dir_ + "/body").c_str(), O_RDONLY | O_CLOEXEC),
                                                     std::make_unique<CountingFilter>(&read_));
      source->SetStreamSpan(0, kSize);
      writer_ = std::make_unique<FileBodyWriter>(std::move(source), &remote_);
    });
  }
  void TearDown() override {
    testing::RunOnThread(file_thread_, [&] { writer_.reset(); });
    testing::RunOnThread(client_thread_, [&] { client_.weak_factory.InvalidateWeakReferences(); });
    std::filesystem::remove_all(dir_);
  }

  void Start() {
    testing::RunOnThread(file_thread_, [&] {
      writer_->Start(base::BindOnce([](FileBodyWriterTest* self, int32_t result) {
        self->result_ = result;
        self->done_.Signal();
      }, this));
    });
  }
  // Runs what both threads have queued, a round at a time.
  void Flush(int rounds) {
    for (int i = 0; i < rounds; ++i) {
      testing::RunOnThread(file_thread_, [] {});
      testing::RunOnThread(client_thread_, [] {});
    }
  }
  // Holds the client's thread until `release` is signalled.
  void HoldClientThread(base::WaitableEvent* release) {
    client_thread_.task_runner()->PostTask(base::SourceLocation::Current(),
                                           base::BindOnce([](base::WaitableEvent* e) { e->Wait(); }, release));
  }

  static constexpr size_t kSize = 16 * kFileBodyChunkSize + 100;
  base::Thread client_thread_{"client"};
  base::Thread file_thread_{"files"};
  std::string dir_, contents_;
  BodyClient client_;
  UrlLoaderClientRemote remote_;
  std::unique_ptr<FileBodyWriter> writer_;
  std::atomic<size_t> read_{0};
  int32_t result_ = 1;
  base::WaitableEvent done_;
};

TEST_F(FileBodyWriterTest, ABusyClientLeavesTheLoadHoldingOneChunk) {
  base::WaitableEvent release;
  HoldClientThread(&release);
  Start();
  for (int i = 0; i < 40; ++i) testing::RunOnThread(file_thread_, [] {});
  EXPECT_EQ(read_.load(), kFileBodyChunkSize);
  release.Signal();
  done_.Wait();
  EXPECT_EQ(result_, net::kOk);
  Flush(2);
  EXPECT_EQ(read_.load(), kSize);
  EXPECT_EQ(client_.body, contents_);
}

TEST_F(FileBodyWriterTest, APauseHoldsTheReadsUntilTheResume) {
  testing::RunOnThread(file_thread_, [&] { writer_->Pause(); });
  Start();
  Flush(20);
  EXPECT_EQ(read_.load(), 0u);
  // The resume reads one chunk, which waits for the busy client; the pause comes while it is in
  // flight, so the client's taking it starts no further read.
  base::WaitableEvent release;
  HoldClientThread(&release);
  testing::RunOnThread(file_thread_, [&] { writer_->Resume(); });
  for (int i = 0; i < 40; ++i) testing::RunOnThread(file_thread_, [] {});
  EXPECT_EQ(read_.load(), kFileBodyChunkSize);
  testing::RunOnThread(file_thread_, [&] { writer_->Pause(); });
  release.Signal();
  Flush(20);
  EXPECT_EQ(read_.load(), kFileBodyChunkSize);
  EXPECT_EQ(client_.body.size(), kFileBodyChunkSize);
  testing::RunOnThread(file_thread_, [&] { writer_->Resume(); });
  done_.Wait();
  EXPECT_EQ(result_, net::kOk);
  Flush(2);
  EXPECT_EQ(client_.body, contents_);
}

}  // namespace
}  // namespace engine
