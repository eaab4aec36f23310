// The archive-aware "file:" loader with real archives (made by the archive tests' writer) and
// real files: entries and byte ranges with and without integrity records, the loader's errors,
// plain files, and tampered entries, which end the process.
#include "runtime/browser/net/archive_loader.h"
#include "runtime/browser/net/archive_block_verifier.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "base/files/scoped_temp_dir.h"
#include "engine/common/testing/test_support.h"
#include "base/task/message_loop.h"
#include "base/threading/thread.h"
#include "base/threading/waitable_event.h"
#include "engine/browser/body_pipe.h"
#include "engine/browser/file_body.h"
#include "net/base/net_errors.h"
#include "runtime/browser/tests/recording_loader_client.h"
#include "runtime/common/archive/tests/archive_writer.h"

namespace runtime {
namespace {

using ::testing::ElementsAre;

// Bytes whose every position can be told apart.
std::string Pattern(size_t size, char salt = 0) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + (i * 7 + salt) % 26);
  return bytes;
}

constexpr size_t kPageSize = 5000;
// The bytes a load reads before it streams.
constexpr size_t kFirstReadSizeForTesting = 1024;

class ArchiveLoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine::testing::EnsureIpcCoreForTests();
    ASSERT_TRUE(dir_.CreateUniqueTempDir());
  }

  std::string Dir() const { return dir_.GetPath().value(); }

  // An archive of the test's entries, every one with integrity blocks of `block_size` (none for 0).
  std::string WriteArchive(const std::string& name, int block_size) {
    testing::ArchiveWriter writer;
    testing::FileOptions options;
    options.integrity = block_size > 0;
    options.block_size = block_size;
    writer.AddFile("index.html", "<html>" + Pattern(kPageSize - 6), options);
    writer.AddFile("small.txt", "just a few bytes", options);
    writer.AddFile("empty.js", "", options);
    writer.AddFile("dir/blob", std::string("\x01\x02\x03 binary", 10), options);
    testing::FileOptions unpacked = options;
    unpacked.unpacked = true;
    writer.AddFile("native.css", "body { color: red }", unpacked);
    const std::string path = Dir() + "/" + name;
    writer.Write(path);
    return path;
  }

  std::unique_ptr<testing::RecordingLoaderClient> Load(const std::string& url, const char* range = nullptr,
                                                       base::RefPtr<engine::HttpResponseHeaders> headers = nullptr) {
    auto client = std::make_unique<testing::RecordingLoaderClient>();
    engine::ResourceRequest request;
    if (std::optional<engine::PageUrl> parsed = engine::PageUrl::Parse(url)) request.url = *parsed;
    if (range) request.headers.SetHeader("Range", range);
    if (headers)
      PostArchiveLoad(std::move(request), client->Bind(), std::move(headers));
    else
      factory_->CreateLoader(std::move(request), client->Bind());
    client->Wait();
    return client;
  }

  base::MessageLoop loop_;
  base::ScopedTempDir dir_;
  base::RefPtr<engine::UrlLoaderFactory> factory_ = CreateArchiveLoaderFactory();
};

TEST_F(ArchiveLoaderTest, EntriesAndRangesAreServedFromTheArchiveWithOrWithoutIntegrity) {
  const std::string page = "<html>" + Pattern(kPageSize - 6);
  struct Case {
    const char* entry;
    const char* range;
    std::string body;
    const char* mime_type;
    bool sniffed;
  };
  const Case cases[] = {
      {"index.html", nullptr, page, "text/html", false},
      {"index.html", "bytes=0-0", page.substr(0, 1), "text/html", false},
      {"index.html", "bytes=10-20", page.substr(10, 11), "text/html", false},
      // Starts beyond the first read, inside and past the first block.
      {"index.html", "bytes=1500-1600", page.substr(1500, 101), "text/html", false},
      {"index.html", "bytes=3000-", page.substr(3000), "text/html", false},
      {"index.html", "bytes=-7", page.substr(kPageSize - 7), "text/html", false},
      // Ends exactly on a block boundary.
      {"index.html", "bytes=0-2047", page.substr(0, 2048), "text/html", false},
      {"small.txt", nullptr, "just a few bytes", "text/plain", false},
      {"empty.js", nullptr, "", "text/javascript", false},
      {"dir/blob", nullptr, std::string("\x01\x02\x03 binary", 10), "application/octet-stream", true},
      {"native.css", nullptr, "body { color: red }", "text/css", false},
  };
  // Blocks smaller than the first read, as large, larger, and larger than the entry.
  for (int block_size : {0, 300, 512, 1024, 2048, 8192}) {
    const std::string archive = WriteArchive("app" + std::to_string(block_size) + ".vult", block_size);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.entry) + " " + (c.range ? c.range : "") + " blocks " + std::to_string(block_size));
      auto client = Load("file://" + archive + "/" + c.entry, c.range);
      ASSERT_EQ(client->error(), net::kOk);
      ASSERT_TRUE(client->head);
      EXPECT_EQ(client->body, c.body);
      EXPECT_EQ(client->head->content_length, static_cast<int64_t>(c.body.size()));
      EXPECT_EQ(client->status->decoded_body_length, static_cast<int64_t>(c.body.size()));
      EXPECT_EQ(client->head->mime_type, c.mime_type);
      EXPECT_EQ(client->head->did_mime_sniff, c.sniffed);
      EXPECT_TRUE(client->head->charset.empty());
      // A range gets no partial-content status: the status line is the headers' own.
      EXPECT_EQ(client->head->headers->status_line(), "HTTP/1.1 200 OK");
      EXPECT_THAT(client->HeaderLines(), ElementsAre(std::string("Content-Type: ") + c.mime_type));
    }
  }
}

TEST_F(ArchiveLoaderTest, BadLoadsCompleteWithTheirErrorAndNoHead) {
  const std::string archive = WriteArchive("app.vult", 1024);
  struct Case {
    std::string url;
    const char* range;
    int32_t error;
  };
  const Case cases[] = {
      {"file://" + archive + "/missing.js", nullptr, net::kErrFileNotFound},
      {"file://" + archive + "/dir/missing", nullptr, net::kErrFileNotFound},
      {"file://" + archive + "/index.html", "bytes=0-1, 5-6", net::kErrRangeNotSatisfiable},
      {"file://" + archive + "/index.html", "bytes=9000-9001", net::kErrRangeNotSatisfiable},
      {"file://" + archive + "/index.html", "lines=1-2", net::kErrRangeNotSatisfiable},
      {"file://" + archive + "/empty.js", "bytes=0-0", net::kErrRangeNotSatisfiable},
      // Only local paths convert.
      {"file://elsewhere" + archive + "/index.html", nullptr, net::kErrFailed},
      {"file://" + Dir() + "/absent.vult/index.html", nullptr, net::kErrFileNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url + " " + (c.range ? c.range : ""));
    auto client = Load(c.url, c.range);
    EXPECT_EQ(client->error(), c.error);
    EXPECT_FALSE(client->head);
    EXPECT_TRUE(client->body.empty());
  }
}

TEST_F(ArchiveLoaderTest, PlainFilesGoToTheEnginesFileLoadWithTheCallersHeaders) {
  const std::string path = Dir() + "/notes.md";
  const std::string text = Pattern(200 * 1024, 3);
  std::ofstream(path, std::ios::binary) << text;

  // Streamed in several chunks, no copy of the whole file at once.
  auto whole = Load("file://" + path);
  ASSERT_EQ(whole->error(), net::kOk);
  EXPECT_EQ(whole->body, text);
  EXPECT_GT(whole->chunks, 1);
  EXPECT_EQ(whole->head->mime_type, "text/markdown");

  auto headers = base::MakeRefCounted<engine::HttpResponseHeaders>("HTTP/1.1 201 Created");
  headers->AddHeader("X-From", "caller");
  auto ranged = Load("file://" + path, "bytes=100000-100009", headers);
  ASSERT_EQ(ranged->error(), net::kOk);
  EXPECT_EQ(ranged->body, text.substr(100000, 10));
  EXPECT_EQ(ranged->head->headers.get(), headers.get());
  EXPECT_EQ(ranged->head->headers->status_line(), "HTTP/1.1 201 Created");
  EXPECT_THAT(ranged->HeaderLines(), ElementsAre("X-From: caller", "Content-Type: text/markdown"));

  EXPECT_EQ(Load("file://" + Dir() + "/none.txt")->error(), net::kErrFileNotFound);
  EXPECT_EQ(Load("file://" + Dir())->error(), net::kErrAccessDenied);
}

// What the loaders' ends report, on the test's thread.
class LoaderEnds {
 public:
  LoaderEnds() : runner_(base::GetCurrentSequencedTaskRunner()) {
    SetArchiveLoaderEndCallbackForTesting(base::BindRepeating(
        [](std::shared_ptr<base::SequencedTaskRunner> runner, base::WeakReference<LoaderEnds> ends,
           std::atomic<bool>* remote_dropped, uint64_t streamed, int32_t result) {
          const bool after_drop = remote_dropped->load();
          runner->PostTask(base::SourceLocation::Current(),
                           base::BindOnce(
                               [](base::WeakReference<LoaderEnds> ends, uint64_t streamed, int32_t result, bool after_drop) {
                                 if (ends) ends->ended.push_back({streamed, result, after_drop});
                               },
                               ends, streamed, result, after_drop));
        },
        runner_, weak_factory_.GetWeakReference(), &remote_dropped));
  }
  ~LoaderEnds() { SetArchiveLoaderEndCallbackForTesting({}); }

  struct End {
    uint64_t streamed;
    int32_t result;
    bool after_remote_dropped;
  };
  bool WaitFor(size_t count) { return engine::testing::RunUntil([&] { return ended.size() >= count; }); }

  std::vector<End> ended;
  std::atomic<bool> remote_dropped{false};

 private:
  std::shared_ptr<base::SequencedTaskRunner> runner_;
  base::WeakReferenceFactory<LoaderEnds> weak_factory_{this};
};

TEST_F(ArchiveLoaderTest, AClientThatGoesAwayStopsTheStream) {
  constexpr size_t kSize = 8 * 1024 * 1024;
  testing::ArchiveWriter writer;
  writer.AddFile("big.bin", Pattern(kSize), testing::FileOptions());
  const std::string archive = Dir() + "/big.vult";
  writer.Write(archive);
  LoaderEnds ends;
  // A body many times the pipe's capacity comes through whole to a client that stays. Its loader
  // may be deleted a little after the client heard the completion: its end is waited for, so that
  // it is not taken for the next load's.
  auto whole = Load("file://" + archive + "/big.bin");
  ASSERT_EQ(whole->error(), net::kOk);
  EXPECT_EQ(whole->body, Pattern(kSize));
  EXPECT_GT(whole->chunks, 1);
  ASSERT_TRUE(ends.WaitFor(1));
  EXPECT_EQ(ends.ended[0].result, net::kOk);

  auto client = std::make_unique<testing::RecordingLoaderClient>();
  engine::ResourceRequest request;
  request.url = *engine::PageUrl::Parse("file://" + archive + "/big.bin");
  factory_->CreateLoader(std::move(request), client->Bind());
  client.reset();
  ASSERT_TRUE(ends.WaitFor(2));
  EXPECT_EQ(ends.ended[1].result, net::kErrAborted);
  EXPECT_LT(ends.ended[1].streamed, kSize - kFirstReadSizeForTesting);
}

// A load ends when both its receiver and its client are let go, whichever goes last.
TEST_F(ArchiveLoaderTest, ALoadEndsWhenItsReceiverAndItsClientAreBothGone) {
  const std::string archive = WriteArchive("app.vult", 1024);
  const std::string page = "<html>" + Pattern(kPageSize - 6);
  LoaderEnds ends;
  auto start = [&](engine::PendingUrlLoaderReceiver loader, testing::RecordingLoaderClient* client) {
    engine::ResourceRequest request;
    request.url = *engine::PageUrl::Parse("file://" + archive + "/index.html");
    factory_->CreateLoader(std::move(loader), std::move(request), client->Bind());
  };

  // The consumer keeps its end past the completion: the loader stays until it lets go.
  {
    auto [remote, loader] = engine::CreateUrlLoaderPipe();
    testing::RecordingLoaderClient client;
    start(std::move(loader), &client);
    client.Wait();
    ASSERT_EQ(client.error(), net::kOk);
    EXPECT_EQ(client.body, page);
    remote.SetPriority(1, 0);
    ends.remote_dropped = true;
    remote.reset();
    ASSERT_TRUE(ends.WaitFor(1));
    EXPECT_TRUE(ends.ended[0].after_remote_dropped);
    EXPECT_EQ(ends.ended[0].result, net::kOk);
  }
  // The consumer drops its end first: the load goes on for its client and ends with it.
  {
    auto [remote, loader] = engine::CreateUrlLoaderPipe();
    remote.reset();
    testing::RecordingLoaderClient client;
    start(std::move(loader), &client);
    client.Wait();
    EXPECT_EQ(client.error(), net::kOk);
    EXPECT_EQ(client.body, page);
    ASSERT_TRUE(ends.WaitFor(2));
  }
  // A failed load with its receiver held: the error reaches the client, the loader waits for the
  // consumer.
  {
    auto [remote, loader] = engine::CreateUrlLoaderPipe();
    testing::RecordingLoaderClient client;
    engine::ResourceRequest request;
    request.url = *engine::PageUrl::Parse("file://" + archive + "/missing.js");
    factory_->CreateLoader(std::move(loader), std::move(request), client.Bind());
    client.Wait();
    EXPECT_EQ(client.error(), net::kErrFileNotFound);
    remote.reset();
    ASSERT_TRUE(ends.WaitFor(3));
  }
}

// A body the consumer pauses, with the load and its client on threads of their own, run a round at a
// time: while paused the load writes nothing more into the pipe, so the client gets what the pipe
// held and no more; the resume (or the consumer letting go of its control) brings the rest whole.
class PausedArchiveBodyTest : public ArchiveLoaderTest {
 protected:
  class CountingClient : public engine::UrlLoaderClient {
   public:
    void OnReceiveRedirect(const engine::RedirectInfo&, const engine::UrlResponseHead&) override {}
    void OnReceiveResponse(const engine::UrlResponseHead&) override {}
    void OnReceiveBodyChunk(std::string chunk) override {
      body += chunk;
      received = body.size();
    }
    void OnComplete(const engine::UrlLoaderCompletionStatus& status) override {
      result = status.error_code;
      completed.Signal();
    }
    std::string body;
    std::atomic<size_t> received{0};
    int32_t result = 1;
    base::WaitableEvent completed;
    base::WeakReferenceFactory<CountingClient> weak_factory{this};
  };

  void SetUp() override {
    ArchiveLoaderTest::SetUp();
    ASSERT_TRUE(client_thread_.Start());
    ASSERT_TRUE(load_thread_.Start());
    testing::ArchiveWriter writer;
    writer.AddFile("big.bin", Pattern(kSize), testing::FileOptions());
    archive_ = Dir() + "/big.vult";
    writer.Write(archive_);
  }
  void TearDown() override {
    control_.reset();
    Flush(2);
    engine::testing::RunOnThread(client_thread_, [&] { client_.weak_factory.InvalidateWeakReferences(); });
    client_thread_.Stop();
    load_thread_.Stop();
  }

  // Starts the load paused by its consumer.
  void StartPaused() {
    auto [control, pending] = engine::CreateUrlLoaderPipe();
    control_ = std::move(control);
    engine::UrlLoaderClientRemote remote;
    engine::testing::RunOnThread(client_thread_,
                         [&] { remote = engine::UrlLoaderClientRemote(client_.weak_factory.GetWeakReference()); });
    engine::ResourceRequest request;
    request.url = *engine::PageUrl::Parse("file://" + archive_ + "/big.bin");
    // The client's thread reads nothing until the load has the pause.
    base::WaitableEvent release;
    client_thread_.task_runner()->PostTask(base::SourceLocation::Current(),
                                           base::BindOnce([](base::WaitableEvent* e) { e->Wait(); }, &release));
    engine::testing::RunOnThread(load_thread_, [&] {
      StartArchiveLoad(std::move(request), std::move(pending), std::move(remote),
                       base::MakeRefCounted<engine::HttpResponseHeaders>());
    });
    control_.PauseReadingBodyFromNet();
    engine::testing::RunOnThread(load_thread_, [] {});
    release.Signal();
    Flush(40);
  }
  void Flush(int rounds) {
    for (int i = 0; i < rounds; ++i) {
      engine::testing::RunOnThread(load_thread_, [] {});
      engine::testing::RunOnThread(client_thread_, [] {});
    }
  }
  void ExpectHeld() {
    EXPECT_GT(client_.received.load(), 0u);
    EXPECT_LE(client_.received.load(),
              kFirstReadSizeForTesting + engine::kBodyPipeCapacity + engine::kFileBodyChunkSize);
    EXPECT_FALSE(client_.completed.IsSignaled());
  }
  void ExpectWhole() {
    client_.completed.Wait();
    EXPECT_EQ(client_.result, net::kOk);
    engine::testing::RunOnThread(client_thread_, [&] { EXPECT_TRUE(client_.body == Pattern(kSize)); });
  }

  static constexpr size_t kSize = 4 * 1024 * 1024;
  base::Thread client_thread_{"client"};
  base::Thread load_thread_{"load"};
  std::string archive_;
  CountingClient client_;
  engine::UrlLoaderRemote control_;
};

TEST_F(PausedArchiveBodyTest, APauseHoldsTheBodyUntilTheResume) {
  StartPaused();
  ExpectHeld();
  control_.ResumeReadingBodyFromNet();
  ExpectWhole();
}

TEST_F(PausedArchiveBodyTest, AConsumerThatLetsGoOfItsControlGetsTheRest) {
  StartPaused();
  ExpectHeld();
  control_.reset();
  ExpectWhole();
}

// Overwrites bytes of an archive file at `offset` (of the whole file).
void Tamper(const std::string& archive, uint64_t offset, const std::string& bytes) {
  std::fstream file(archive, std::ios::binary | std::ios::in | std::ios::out);
  file.seekp(static_cast<std::streamoff>(offset));
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

TEST_F(ArchiveLoaderTest, AlteredBlocksThatALoadTouchesFailTheLoad) {
  const std::string archive = WriteArchive("app.vult", 1024);
  std::shared_ptr<AppArchive> opened = GetOrOpenArchive(archive);
  ASSERT_TRUE(opened);
  ArchiveFileInfo info;
  ASSERT_TRUE(GetArchiveFileInfo(*opened, "index.html", &info));
  // One byte changed in block 2 (bytes 2048-3071) of the page.
  Tamper(archive, info.offset + 2500, "#");
  const std::string url = "file://" + archive + "/index.html";

  EXPECT_EQ(Load(url)->error(), net::kErrFailed);
  // A range ending inside block 2 reads the block's rest to compare it.
  EXPECT_EQ(Load(url, "bytes=2100-2200")->error(), net::kErrFailed);
  // A range ending on the boundary before block 2 still gets block 2 compared.
  EXPECT_EQ(Load(url, "bytes=1024-2047")->error(), net::kErrFailed);
  // A range that keeps away from block 2 and its neighbour is served.
  auto early = Load(url, "bytes=0-100");
  EXPECT_EQ(early->error(), net::kOk);
  auto late = Load(url, "bytes=4000-4100");
  EXPECT_EQ(late->error(), net::kOk);
}

// The verifier by itself, over records the archive reader would refuse.
TEST(ArchiveBlockVerifierTest, DigestsMustBeLowerCaseAndCoverEveryBlock) {
  const std::string bytes = Pattern(3000);
  ArchiveIntegrity integrity;
  integrity.block_size = 1024;
  for (size_t at = 0; at < bytes.size(); at += 1024)
    integrity.block_hashes.push_back(Sha256Hex(bytes.data() + at, std::min<size_t>(1024, bytes.size() - at)));

  {
    // The right digests pass, the short last block at the end.
    ArchiveBlockVerifier verifier(integrity, -1);
    verifier.SetVerifiedSpan(0, 0, bytes.size());
    EXPECT_TRUE(verifier.HashBytesRead(bytes));
    EXPECT_TRUE(verifier.FinishBlockChecks());
  }
  ArchiveIntegrity upper = integrity;
  for (char& c : upper.block_hashes[1]) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // A failed check fails every later read too.
  ArchiveBlockVerifier wrong(upper, -1);
  EXPECT_FALSE(wrong.HashBytesRead(bytes));
  EXPECT_FALSE(wrong.FinishBlockChecks());
  ArchiveIntegrity short_list = integrity;
  short_list.block_hashes.pop_back();
  EXPECT_FALSE(ArchiveBlockVerifier(short_list, -1).HashBytesRead(bytes));
  ArchiveIntegrity other = integrity;
  other.algorithm = ArchiveHashAlgorithm::kUnsupported;
  EXPECT_FALSE(ArchiveBlockVerifier(other, -1).HashBytesRead(bytes));
  ArchiveIntegrity no_blocks = integrity;
  no_blocks.block_size = 0;
  no_blocks.block_hashes.clear();
  EXPECT_FALSE(ArchiveBlockVerifier(no_blocks, -1).FinishBlockChecks());
}

}  // namespace
}  // namespace runtime
