// Downloads of a browser context over a loader factory the test answers: bytes go to a part file
// on the thread pool and are renamed once complete, pausing holds them, cancelling deletes them,
// and the target comes from the delegate or from the response's name.
#include "engine/browser/download/download_manager.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "base/task/message_loop.h"
#include "engine/common/testing/test_support.h"
#include "net/base/net_errors.h"

namespace engine {
namespace {

// Keeps each load's client for the test to answer, and counts the redirects its loads follow.
class HeldFactory : public UrlLoaderFactory, public UrlLoaderControl {
 public:
  // The three vectors grow together, so one index means the same load in each, counted in the
  // order the loads arrive. The receiver is kept because it holds this load's control end, through
  // which FollowRedirect comes back here.
  void CreateLoader(PendingUrlLoaderReceiver loader, const UrlLoadStart&, ResourceRequest request,
                    UrlLoaderClientRemote client) override {
    urls.push_back(request.url.spec());
    clients.push_back(std::move(client));
    receivers.push_back(std::make_unique<UrlLoaderReceiver>(this));
    receivers.back()->Bind(std::move(loader));
  }
  void FollowRedirect(FollowRedirectArgs) override { ++follows; }
  std::vector<std::string> urls;
  std::vector<UrlLoaderClientRemote> clients;
  std::vector<std::unique_ptr<UrlLoaderReceiver>> receivers;
  int follows = 0;
};

// Manager and items write into one log, so the order between their events can be checked too.
// Items are watched from the moment they are created, and the observer never removes itself, so it
// has to outlive everything it watches.
class Recorder : public DownloadManager::Observer, public DownloadItem::Observer {
 public:
  void OnDownloadCreated(DownloadManager* manager, DownloadItem* item) override {
    log.push_back("created " + std::to_string(item->id()));
    item->AddObserver(this);
  }
  void OnManagerGoingDown(DownloadManager* manager) override { log.push_back("manager gone"); }
  void OnDownloadDestroyed(DownloadItem* item) override { log.push_back("destroyed " + std::to_string(item->id())); }
  std::vector<std::string> log;
};

// Returning false leaves the choice to the manager; returning true promises that the reply is run,
// here before the call returns. Ids start at 1, so with chosen_id left at 0 every download is
// declined.
class ChosenPath : public DownloadManagerDelegate {
 public:
  bool ChooseDownloadTarget(DownloadItem* item, DownloadTargetCallback reply) override {
    if (item->id() != chosen_id) return false;
    DownloadTargetInfo target;
    // The intermediate path is the same as the target, so this download asks for no ".part" name.
    target.target_path = target.intermediate_path = chosen;
    std::move(reply).Run(std::move(target));
    return true;
  }
  int32_t chosen_id = 0;
  base::FilePath chosen;
};

class DownloadManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.CreateUniqueTempDir());
    manager_ = DownloadManager::ForContext(&context_);
    manager_->set_download_directory(dir_.GetPath());
    manager_->set_loader_factory(factory_);
    manager_->set_delegate(&delegate_);
    manager_->AddObserver(&recorder_);
  }
  DownloadItem* Start(const std::string& url) {
    // The frame reference is empty: these downloads have no page behind them.
    return manager_->DownloadUrl(std::make_unique<DownloadParams>(url, base::WeakReference<FrameHost>(), 7));
  }
  // The stated length is always 6, which fits only the "abcdef" body. Downloads below that send
  // two bytes still complete, so the length serves as the reported total and is not enforced.
  static void Answer(UrlLoaderClientRemote& client, const std::string& status, const std::string& disposition) {
    UrlResponseHead head;
    head.headers = base::MakeRefCounted<HttpResponseHeaders>(status);
    if (!disposition.empty()) head.headers->AddHeader("Content-Disposition", disposition);
    head.headers->AddHeader("ETag", "\"v1\"");
    head.mime_type = "text/plain";
    head.content_length = 6;
    client.SendResponse(head);
  }
  // The file work finishes on the thread pool, so the loop has to run until the item hears of it.
  // An interrupted item is done as well, which is why callers look at the state afterwards.
  bool WaitDone(DownloadItem* item) {
    return testing::RunUntil([&] { return item->IsDone(); });
  }
  // A missing file reads as an empty text, so comparing the contents also proves that the file is
  // there.
  std::string Read(const base::FilePath& path) {
    std::string text;
    base::ReadFileToString(path, &text);
    return text;
  }

  // Members are destroyed from the last to the first, so the loop outlasts everything that may
  // still post to it, and the factory, delegate and recorder outlast the manager that points to
  // them.
  base::MessageLoop loop_;
  base::ScopedTempDir dir_;
  base::RefPtr<HeldFactory> factory_ = base::MakeRefCounted<HeldFactory>();
  ChosenPath delegate_;
  Recorder recorder_;
  // Goes first, with its manager.
  BrowserContext context_;
  // Owned by the context, never deleted here.
  DownloadManager* manager_ = nullptr;
};

TEST_F(DownloadManagerTest, BytesGoToAPartFileThatIsRenamedWhenComplete) {
  // Asking for the next id does not use it up: it is still 1 when the item takes it, and 2 after
  // that.
  EXPECT_EQ(manager_->GetNextId(), 1);
  DownloadItem* item = Start("https://host/files/plain.bin");
  ASSERT_TRUE(item);
  EXPECT_EQ(item->id(), 1);
  EXPECT_EQ(manager_->GetNextId(), 2);
  EXPECT_EQ(item->state(), DownloadItem::kInProgress);
  // Lets the load reach the factory; until then there is no client to answer.
  base::RunLoop().RunUntilIdle();
  ASSERT_EQ(factory_->clients.size(), 1u);
  // The name comes percent-encoded as UTF-8: %C3%A9 stands for the two bytes C3 A9 that the
  // expected path below spells out.
  Answer(factory_->clients[0], "HTTP/1.1 200 OK", "attachment; filename*=UTF-8''r%C3%A9sum%C3%A9.txt");
  factory_->clients[0].SendBodyChunk("abc");
  ASSERT_TRUE(testing::RunUntil([&] { return item->received_bytes() == 3; }));
  const base::FilePath target = dir_.GetPath().Append("r\xC3\xA9sum\xC3\xA9.txt");
  // The target is settled as soon as the head has arrived, while the bytes sit under the ".part"
  // name until the end.
  EXPECT_EQ(item->target_path(), target);
  EXPECT_EQ(item->full_path().value(), target.value() + ".part");
  EXPECT_EQ(item->etag(), "\"v1\"");
  EXPECT_EQ(item->total_bytes(), 6);
  EXPECT_EQ(item->mime_type(), "text/plain");

  // Paused, the rest waits in memory, even past the load's end.
  item->Pause();
  EXPECT_TRUE(item->IsPaused());
  EXPECT_TRUE(item->CanResume());
  factory_->clients[0].SendBodyChunk("def");
  // The load ends while the item is paused. The item must not count as complete yet, because "def"
  // is still to be written: the state stays in progress and no file has the final name.
  factory_->clients[0].Complete(net::kOk);
  base::RunLoop().RunUntilIdle();
  EXPECT_EQ(item->state(), DownloadItem::kInProgress);
  EXPECT_FALSE(base::PathExists(target));
  item->Resume(/*user_initiated=*/true);
  ASSERT_TRUE(WaitDone(item));
  EXPECT_EQ(item->state(), DownloadItem::kComplete);
  EXPECT_EQ(item->full_path(), target);
  EXPECT_EQ(Read(target), "abcdef");
  EXPECT_FALSE(base::PathExists(base::FilePath(target.value() + ".part")));

  // The same name again gets " (1)"; a path the delegate names is used as it is.
  DownloadItem* again = Start("https://host/files/plain.bin");
  // Ids 1 and 2 are taken, so the next download is number 3. Both fields are set before the loop
  // runs and the delegate can be asked.
  delegate_.chosen_id = 3;
  delegate_.chosen = dir_.GetPath().Append("chosen.out");
  DownloadItem* chosen = Start("https://host/other");
  base::RunLoop().RunUntilIdle();
  ASSERT_EQ(factory_->clients.size(), 3u);
  // Client 0 belongs to the finished download. Client 1 gets the same name as before, this time as
  // raw UTF-8 bytes in quotes, which must lead to the same file name and so to the clash; client 2
  // gets no name at all.
  for (size_t i = 1; i < 3; ++i) {
    Answer(factory_->clients[i], "HTTP/1.1 200 OK", i == 1 ? "attachment; filename=\"r\xC3\xA9sum\xC3\xA9.txt\"" : "");
    factory_->clients[i].SendBodyChunk("x" + std::to_string(i));
    factory_->clients[i].Complete(net::kOk);
  }
  ASSERT_TRUE(WaitDone(again) && WaitDone(chosen));
  EXPECT_EQ(Read(dir_.GetPath().Append("r\xC3\xA9sum\xC3\xA9 (1).txt")), "x1");
  EXPECT_EQ(Read(delegate_.chosen), "x2");
  // Nothing is logged as destroyed: completed items stay with the manager until they are removed.
  EXPECT_EQ(recorder_.log, (std::vector<std::string>{"created 1", "created 2", "created 3"}));
}

TEST_F(DownloadManagerTest, CancellingDeletesThePartFileAndRemovingDestroysTheItem) {
  DownloadItem* item = Start("https://host/big");
  base::RunLoop().RunUntilIdle();
  Answer(factory_->clients[0], "HTTP/1.1 200 OK", "");
  factory_->clients[0].SendBodyChunk("partial");
  ASSERT_TRUE(testing::RunUntil([&] { return item->received_bytes() == 7; }));
  const base::FilePath part = item->full_path();
  // Counting the bytes and writing them are separate steps, the second on the thread pool. The
  // file is awaited by itself, or its absence later would prove nothing.
  ASSERT_TRUE(testing::RunUntil([&] { return base::PathExists(part); }));
  item->Cancel(/*user_cancel=*/true);
  EXPECT_EQ(item->state(), DownloadItem::kCancelled);
  EXPECT_FALSE(item->CanResume());
  // The state changes within Cancel, but the file is deleted later, so the test waits for it to
  // vanish.
  ASSERT_TRUE(testing::RunUntil([&] { return !base::PathExists(part); }));
  // What still arrives for it is dropped.
  factory_->clients[0].SendBodyChunk("late");
  factory_->clients[0].Complete(net::kOk);
  base::RunLoop().RunUntilIdle();
  EXPECT_EQ(item->state(), DownloadItem::kCancelled);
  // Still 7 and not 11: the four bytes of "late" are not even counted.
  EXPECT_EQ(item->received_bytes(), 7);
  manager_->RemoveDownload(item);
  // The item is gone and its pointer must not be used again, so it is looked up by its id.
  EXPECT_EQ(manager_->GetDownload(1), nullptr);
  EXPECT_EQ(recorder_.log, (std::vector<std::string>{"created 1", "destroyed 1"}));
}

TEST_F(DownloadManagerTest, FailuresInterruptTheItem) {
  DownloadItem* refused = Start("https://host/missing");
  DownloadItem* broken = Start("https://host/broken");
  DownloadItem* redirected = Start("https://host/moved");
  // An address that does not parse still gives an item, interrupted before the loop runs. It never
  // reaches the factory, so four downloads make three clients.
  DownloadItem* not_a_url = Start("not a url");
  EXPECT_EQ(not_a_url->state(), DownloadItem::kInterrupted);
  EXPECT_EQ(not_a_url->error(), net::kErrInvalidUrl);
  base::RunLoop().RunUntilIdle();
  ASSERT_EQ(factory_->clients.size(), 3u);
  // An error status interrupts the download though the load itself has not failed; the next client
  // fails before any head has come.
  Answer(factory_->clients[0], "HTTP/1.1 404 Not Found", "");
  factory_->clients[1].Complete(net::kErrConnectionClosed);
  RedirectInfo redirect;
  redirect.status_code = 302;
  redirect.new_url = *PageUrl::Parse("https://host/new-place");
  factory_->clients[2].SendRedirect(redirect, UrlResponseHead());
  ASSERT_TRUE(WaitDone(refused) && WaitDone(broken));
  EXPECT_EQ(refused->state(), DownloadItem::kInterrupted);
  EXPECT_EQ(broken->error(), net::kErrConnectionClosed);
  // The same load follows the redirect.
  ASSERT_TRUE(testing::RunUntil([&] { return factory_->follows == 1; }));
  // Still three clients: a redirect is followed on the existing loader and does not start another
  // load. Each address visited is added to the chain.
  EXPECT_EQ(factory_->clients.size(), 3u);
  EXPECT_EQ(redirected->url_chain(), (std::vector<std::string>{"https://host/moved", "https://host/new-place"}));
  factory_->clients[2].reset();  // the loader lets go without an answer
  ASSERT_TRUE(WaitDone(redirected));
  // A dropped pipe brings no error code of its own, so the item reports the load as aborted.
  EXPECT_EQ(redirected->error(), net::kErrAborted);
  // Nothing was left in the folder.
  EXPECT_TRUE(std::filesystem::is_empty(dir_.GetPath().value()));
}

TEST_F(DownloadManagerTest, AnItemIsMadeAgainFromARecordAndTheManagerSaysWhenItGoes) {
  DownloadRecord record;
  record.path = dir_.GetPath().Append("old.bin");
  record.url_chain = {"https://host/a", "https://host/b"};
  record.mime_type = "application/zip";
  record.received_bytes = 10;
  record.total_bytes = 20;
  record.etag = "\"e\"";
  // An unfinished record, 10 of 20 bytes, comes back as an interrupted item with no load started.
  // Its URL is the last one of the chain, the address the redirects led to.
  DownloadItem* item = manager_->CreateDownloadItem(record);
  ASSERT_TRUE(item);
  EXPECT_EQ(item->state(), DownloadItem::kInterrupted);
  EXPECT_EQ(item->url(), "https://host/b");
  EXPECT_EQ(item->full_path(), record.path);
  EXPECT_EQ(item->received_bytes(), 10);
  EXPECT_EQ(item->total_bytes(), 20);
  EXPECT_EQ(item->etag(), "\"e\"");

  // A context that goes takes its manager and the manager's items with it.
  auto context = std::make_unique<BrowserContext>();
  DownloadManager* manager = DownloadManager::ForContext(context.get());
  EXPECT_EQ(DownloadManager::FromContext(context.get()), manager);
  Recorder recorder;
  manager->AddObserver(&recorder);
  manager->CreateDownloadItem(record);
  // Reset by hand because the recorder is declared after the context and would otherwise be
  // destroyed first, leaving the manager to notify a dead observer. The manager announces its end
  // before its items go.
  context.reset();
  EXPECT_EQ(recorder.log, (std::vector<std::string>{"created 1", "manager gone", "destroyed 1"}));
}

}  // namespace
}  // namespace engine
