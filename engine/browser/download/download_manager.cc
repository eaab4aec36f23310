/*
 * Runs the downloads of a browser context: a manager kept in the context's user data owns the
 * items, and an item that loads owns a job that receives its bytes and stores them. An item starts
 * from a URL the job loads itself, from a navigation's response handed over whole or as a stream,
 * or from a stored record with no load behind it. In a job the response head announces the item to
 * the manager's observers, then the target is chosen by the delegate or by default, and the bytes
 * go to a part file that is moved to the target at the end. File work runs on the job's own task
 * sequence. Observers may cancel or remove an item from inside a callback, which is why several
 * steps look it up again by its id.
 */
#include "engine/browser/download/download_manager.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <utility>

#include "base/files/file_util.h"
#include "base/task/thread_pool.h"
#include "engine/browser/http_url_loader.h"
#include "engine/browser/page_contents.h"
#include "engine/browser/url_loader_pipe.h"
#include "engine/main/engine_client.h"
#include "net/base/net_errors.h"
#include "net/http/content_disposition.h"
#include "platform/shell_folders.h"

namespace engine {
namespace {

// Only the address of this constant is used, as the key of the manager in its context's user data;
// its value is not read.
const char kDownloadManagerKey = 0;
// As many as a name gets " (n)" variants before the download gives up.
constexpr int kMaxNameVariants = 1000;
// As many redirects as the network layer follows.
constexpr int kMaxRedirects = 20;
constexpr char kPartSuffix[] = ".part";
// A folder entry's most bytes, and the longest name a download is stored under by default: with
// " (999)" and the part suffix added it still fits one.
constexpr size_t kMaxNameBytes = 255;
// 255 - 6 - 5 = 244 bytes. sizeof counts a literal's terminating null, hence each "- 1".
constexpr size_t kMaxStoredNameBytes = kMaxNameBytes - (sizeof(" (999)") - 1) - (sizeof(kPartSuffix) - 1);
constexpr char kDefaultFileName[] = "download";

// The part file a download is written to before it takes its name: the name with the part
// suffix, the name cut (on a character) where the two would not fit a folder entry.
base::FilePath PartPathFor(const base::FilePath& path) {
  const std::string name = path.BaseName().value();
  constexpr size_t kSuffixBytes = sizeof(kPartSuffix) - 1;
  // The longest name that takes the suffix whole has 250 bytes (250 + 5 = 255); from 251 on the
  // name is cut to 250 first.
  if (name.size() + kSuffixBytes <= kMaxNameBytes) return base::FilePath(path.value() + kPartSuffix);
  return path.DirName().Append(net::FitFileName(name, kMaxNameBytes - kSuffixBytes) + kPartSuffix);
}

// The open part file; touched only on the item's file sequence.
struct PartFile {
  FILE* file = nullptr;
  // Set when the open or a write fails. Later writes are then skipped, and the failure reaches the
  // item only when the file is finished.
  bool failed = false;
};

}  // namespace

// The load of one item and the writing of its bytes. The item owns it; destroying it stops the load
// (the loader sees its client gone) and deletes an unfinished part file.
class DownloadJob : public UrlLoaderClient {
 public:
  explicit DownloadJob(DownloadItem* item)
      : item_(item), file_runner_(base::ThreadPool::GetInstance()->CreateSequencedTaskRunner()) {}

  ~DownloadJob() override {
    // A file that was opened and neither finished nor aborted is still a part file, so it goes.
    // The item must still be alive here, as AbortFile reads its path.
    if (opened_ && !finished_) AbortFile();
    DropReader();
  }

  // Reads the body from a pipe, as a loader would hand it over: each chunk as it comes, then the
  // load's end.
  void StartReading(StreamedBody body) {
    reader_ = std::make_unique<BodyPipeReader>(std::move(body));
    // The item may have been paused before the reader existed, for instance by an observer when
    // the item was announced.
    if (paused_) reader_->Pause();
    reader_->Start(base::BindRepeating(&DownloadJob::OnPipeChunk, weak_finish_.GetWeakReference()),
                   base::BindOnce(&DownloadJob::OnPipeDone, weak_finish_.GetWeakReference()));
  }

  void Start(const PageUrl& url) {
    ResourceRequest request;
    request.url = url;
    request.headers = item_->request_headers_;
    // Sources are tried in order: a factory the embedder registers for the URL's scheme, asked for
    // only while the starting frame is alive; the manager's own factory; last the registry of
    // loaders.
    LoaderFactoryMap factories;
    if (FrameHost* frame = item_->initiator_.get()) {
      if (EngineClientBase* client = GetEngineClient(); client && client->browser)
        client->browser->RegisterNavigationLoaderFactories(frame, 0, &factories);
    }
    UrlLoaderFactory* factory = nullptr;
    if (auto found = factories.find(url.scheme()); found != factories.end()) factory = found->second.get();
    else if (item_->manager_->loader_factory_) factory = item_->manager_->loader_factory_.get();
    if (factory) {
      auto [control, pending] = CreateUrlLoaderPipe();
      control_ = std::move(control);
      factory->CreateLoader(std::move(pending), std::move(request), UrlLoaderClientRemote(weak_factory_.GetWeakReference()));
      return;
    }
    // The registry returns the whole body in one call, so the client steps a loader would trigger
    // are run here by hand: head, one chunk, completion.
    UrlLoadResult result = UrlLoaderRegistry::Get()->Load(url);
    if (result.error != net::kOk) return OnComplete(UrlLoaderCompletionStatus{result.error});
    UrlResponseHead head;
    head.content_length = static_cast<int64_t>(result.body.size());
    // The item's observers hear of it in the head's step, and may cancel or remove it there.
    base::WeakReference<UrlLoaderClient> alive = weak_factory_.GetWeakReference();
    // Both Stop and the destructor end the weak reference, so the check after this call covers a
    // cancelled item as well as a removed one, and no member is touched once the job may be gone.
    OnReceiveResponse(head);
    if (!alive) return;
    OnReceiveBodyChunk(std::move(result.body));
    OnComplete(UrlLoaderCompletionStatus{net::kOk});
  }

  void Pause() {
    paused_ = true;
    // The pipe fills and its writer holds back, rather than the bytes piling up here.
    if (reader_) reader_->Pause();
  }
  // Lets bytes flow again and catches up on what the pause held back: first the held chunks, then
  // the finish, if the load completed in the meantime.
  void Resume() {
    paused_ = false;
    if (reader_) reader_->Resume();
    // With no target yet there is no file to write to. The chunks stay in held_, and
    // OnTargetChosen writes them when the answer comes.
    if (!opened_) return;
    for (std::string& chunk : held_) WriteChunk(std::move(chunk));
    held_.clear();
    if (complete_while_paused_) FinishFile();
  }

  // UrlLoaderClient:
  void OnReceiveRedirect(const RedirectInfo& redirect, const UrlResponseHead& head) override {
    // The count goes up before the test, so the 20th redirect is still followed and the 21st
    // interrupts the item.
    if (++redirects_ > kMaxRedirects) return Interrupt(net::kErrTooManyRedirects);
    if (std::optional<PageUrl> from = PageUrl::Parse(item_->url_chain_.back());
        from && IsUnsafeRedirect(*from, redirect.new_url))
      return Interrupt(net::kErrUnsafeRedirect);
    // The newest URL goes last because url() returns the end of the chain; the next redirect is
    // checked against it, and the default file name is taken from its path.
    item_->url_chain_.push_back(redirect.new_url.spec());
    // The same load goes on to the new URL.
    control_.FollowRedirect();
  }

  // Copies what the head tells into the item before announcing it, so that observers find type,
  // length and validators in place. The file is asked for only after that, once the item has
  // survived its observers.
  void OnReceiveResponse(const UrlResponseHead& head) override {
    if (head.headers) {
      if (const std::string* value = head.headers->GetHeader("Content-Disposition"))
        item_->content_disposition_ = *value;
      if (const std::string* value = head.headers->GetHeader("Last-Modified")) item_->last_modified_ = *value;
      if (const std::string* value = head.headers->GetHeader("ETag")) item_->etag_ = *value;
    }
    // An empty type leaves the item's earlier one standing.
    if (!head.mime_type.empty()) item_->mime_type_ = head.mime_type;
    item_->total_bytes_ = head.content_length;
    // False means that the item was cancelled or removed, or that the manager shut down. The job
    // itself may be destroyed by then, so nothing of it is touched after this.
    if (!item_->manager_->AnnounceItem(item_)) return;
    // An error page is not stored: from status 400 on the item ends interrupted, already announced
    // but with no file opened.
    if (head.headers && head.headers->response_code() >= 400) return Interrupt(net::kErrFailed);
    OpenFile();
  }

  void OnReceiveBodyChunk(std::string chunk) override {
    if (item_->IsDone()) return;
    // Covers a body that comes without a head. While a choice is under way, OpenFile does nothing.
    if (!opened_) OpenFile();
    // Counts bytes as they arrive, held ones included, so the figure can run ahead of what is on
    // disk.
    item_->received_bytes_ += static_cast<int64_t>(chunk.size());
    // Until the target is known the bytes wait in memory, as they do while paused.
    if (paused_ || !opened_) held_.push_back(std::move(chunk));
    else WriteChunk(std::move(chunk));
    item_->NotifyUpdated();
  }

  // Ends the load, though not always the item: with the target undecided or the item paused, the
  // end is only noted, and OnTargetChosen or Resume finishes the file later.
  void OnComplete(const UrlLoaderCompletionStatus& status) override {
    if (item_->IsDone()) return;
    if (status.error_code != net::kOk) {
      // Failed before any response: the observers hear of the item as it fails.
      if (!item_->manager_->AnnounceItem(item_)) return;
      return Interrupt(status.error_code);
    }
    if (!opened_) OpenFile();
    if (!opened_) {
      complete_before_target_ = true;
      return;
    }
    if (paused_) {
      complete_while_paused_ = true;
      return;
    }
    FinishFile();
  }

  void OnLoaderGone() override {
    if (!item_->IsDone() && !finishing_) Interrupt(net::kErrAborted);
  }

  // The manager is shutting down: a load still under way ends interrupted.
  void InterruptForShutdown() {
    if (!item_->IsDone()) return Interrupt(net::kErrAborted);
    Stop();
  }

  // Stops the load and deletes the part file.
  void Stop() {
    // The client reference goes before the control, so that a loader that ends because its control
    // is dropped has no client left to report to.
    weak_factory_.InvalidateWeakReferences();
    control_.reset();
    DropReader();
    // Posted behind the open and the writes already queued on the file sequence, so the delete
    // comes after them and no late write brings the file back.
    if (opened_ && !finished_) AbortFile();
    // Keeps a second Stop and the destructor from aborting again. The item's state is left to the
    // caller, Cancel or Interrupt.
    finished_ = true;
  }

 private:
  void OnPipeChunk(std::string_view chunk) { OnReceiveBodyChunk(std::string(chunk)); }
  void OnPipeDone(int32_t error) {
    DropReader();
    // A head without a length (an application's scheme answering a buffer) has one once it is all in.
    if (error == net::kOk && item_->total_bytes_ < 0) item_->total_bytes_ = item_->received_bytes_;
    OnComplete(UrlLoaderCompletionStatus{error});
  }

  // The reader may be on the stack (its callback stopped the job): it goes once that call returned,
  // closing the pipe, which ends the load that writes it.
  void DropReader() {
    if (!reader_) return;
    // Moving the reader into the task empties reader_ at once, so a second call finds nothing to
    // drop.
    base::GetCurrentSequencedTaskRunner()->PostTask(
        base::SourceLocation::Current(),
        base::BindOnce([](std::unique_ptr<BodyPipeReader> gone) {}, std::move(reader_)));
  }

  // Asks for the target once; the file opens when the answer comes.
  void OpenFile() {
    // Called from the head, the chunk and the completion step, whichever comes first. choosing_
    // stays set until the answer, which keeps a delegate from being asked twice.
    if (opened_ || choosing_ || item_->IsDone()) return;
    choosing_ = true;
    DownloadManager* manager = item_->manager_;
    if (manager->AskDelegateForTarget(item_, base::BindOnce(&DownloadJob::OnTargetChosen,
                                                            weak_finish_.GetWeakReference())))
      return;
    // The delegate declined or there is none, so the default is applied within this call and
    // opened_ may already be true when OpenFile returns.
    OnTargetChosen(manager->DefaultTarget(item_));
  }

  // Takes the answer of the delegate or the default, opens the part file and brings the job up to
  // date with whatever arrived during the wait.
  void OnTargetChosen(DownloadTargetInfo target) {
    // An answer can come late, after the item was cancelled or interrupted, or a second time; both
    // are dropped here.
    if (!choosing_ || opened_ || item_->IsDone()) return;
    choosing_ = false;
    if (target.interrupt_reason == kDownloadInterruptUserCanceled) {
      held_.clear();
      return item_->Cancel(/*user_cancel=*/true);
    }
    // The default target is empty when there is no download folder or no free name, and the item
    // then fails instead of being written somewhere unexpected.
    if (target.target_path.empty()) return Interrupt(net::kErrFailed);
    item_->target_path_ = target.target_path;
    item_->target_disposition_ = target.disposition;
    item_->insecure_download_status_ = target.insecure_download_status;
    // Says that the open is queued, not that it worked. Writes may be posted from here on, since
    // they run after it on the same sequence.
    opened_ = true;
    const base::FilePath& intermediate = target.intermediate_path.empty() ? target.target_path : target.intermediate_path;
    // The part suffix is added to the intermediate path as well: "/d/a.zip" is written as
    // "/d/a.zip.part".
    item_->full_path_ = PartPathFor(intermediate);
    file_runner_->PostTask(base::SourceLocation::Current(),
                           base::BindOnce(
                               [](std::shared_ptr<PartFile> part, base::FilePath path) {
                                 base::CreateDirectory(path.DirName());
                                 part->file = std::fopen(path.value().c_str(), "wb");
                                 part->failed = part->file == nullptr;
                               },
                               part_, item_->full_path_));
    item_->NotifyUpdated();
    if (paused_) {
      // The load ended before the target was known and the item is now paused, so the end is
      // handed on for Resume to act on.
      complete_while_paused_ = complete_before_target_;
      return;
    }
    for (std::string& chunk : held_) WriteChunk(std::move(chunk));
    held_.clear();
    if (complete_before_target_) FinishFile();
  }

  void WriteChunk(std::string chunk) {
    file_runner_->PostTask(base::SourceLocation::Current(),
                           base::BindOnce(
                               [](std::shared_ptr<PartFile> part, std::string bytes) {
                                 // A file that did not open, or one already closed by an abort,
                                 // makes the write a no-op.
                                 if (!part->file || part->failed) return;
                                 if (std::fwrite(bytes.data(), 1, bytes.size(), part->file) != bytes.size())
                                   part->failed = true;
                               },
                               part_, std::move(chunk)));
  }

  // Queues the close and the move behind the writes; the result comes back to this thread in
  // OnFileFinished. The shared flag carries it between the two tasks and stays false unless each
  // step succeeds.
  void FinishFile() {
    finishing_ = true;
    auto done = std::make_shared<bool>(false);
    file_runner_->PostTaskAndReply(
        base::SourceLocation::Current(),
        base::BindOnce(
            [](std::shared_ptr<PartFile> part, base::FilePath from, base::FilePath to, std::shared_ptr<bool> ok) {
              if (!part->file) return;
              // fclose writes out what the stream still buffers, so a full disk may show only
              // here. Its result therefore counts as much as that of the writes.
              const bool closed = std::fclose(part->file) == 0;
              part->file = nullptr;
              *ok = closed && !part->failed && base::Move(from, to);
              if (!*ok) base::DeleteFile(from);
            },
            part_, item_->full_path_, item_->target_path_, done),
        base::BindOnce(&DownloadJob::OnFileFinished, weak_finish_.GetWeakReference(), done));
  }

  void OnFileFinished(std::shared_ptr<bool> ok) {
    // Set before full_path_ becomes the target: AbortFile deletes full_path_, and from here on
    // that would be the finished file.
    finished_ = true;
    if (!*ok) return Interrupt(net::kErrFailed);
    item_->full_path_ = item_->target_path_;
    item_->state_ = DownloadItem::kComplete;
    item_->NotifyUpdated();
  }

  // The task holds its own copies of the path and of the shared PartFile, so it runs correctly
  // even when posted from the destructor.
  void AbortFile() {
    file_runner_->PostTask(base::SourceLocation::Current(),
                           base::BindOnce(
                               [](std::shared_ptr<PartFile> part, base::FilePath path) {
                                 if (part->file) std::fclose(part->file);
                                 part->file = nullptr;
                                 base::DeleteFile(path);
                               },
                               part_, item_->full_path_));
  }

  // Ends the item with a network error. The load is stopped and the state set before observers are
  // told, so they see an item that is done.
  void Interrupt(int32_t error) {
    Stop();
    item_->error_ = error;
    item_->state_ = DownloadItem::kInterrupted;
    item_->NotifyUpdated();
  }

  DownloadItem* item_;
  // One sequence per job: open, writes, finish and abort run one after another in the order
  // posted, so PartFile needs no lock.
  std::shared_ptr<base::SequencedTaskRunner> file_runner_;
  std::shared_ptr<PartFile> part_ = std::make_shared<PartFile>();
  // Chunks in order of arrival that cannot be written yet, because the item is paused or has no
  // target.
  std::vector<std::string> held_;
  int redirects_ = 0;
  // The load's control (unbound for a load through the loaders by scheme).
  UrlLoaderRemote control_;
  // The body of a navigation's response, for a job that did not make its own load.
  std::unique_ptr<BodyPipeReader> reader_;
  bool choosing_ = false;
  bool complete_before_target_ = false;
  bool opened_ = false;
  bool paused_ = false;
  bool complete_while_paused_ = false;
  // From here on all bytes are in, and a loader that goes away no longer interrupts the item.
  bool finishing_ = false;
  bool finished_ = false;
  // The reference loaders hold as their client; Stop invalidates it. Target answers, pipe
  // callbacks and file replies use the other factory instead.
  base::WeakReferenceFactory<UrlLoaderClient> weak_factory_{this};
  base::WeakReferenceFactory<DownloadJob> weak_finish_{this};
};

DownloadItem::DownloadItem(DownloadManager* manager, int32_t id, std::string url)
    : manager_(manager), id_(id), url_chain_{std::move(url)}, start_time_(base::Time::Now()) {}

DownloadItem::~DownloadItem() {
  // The job goes first, while the path its destructor reads still exists, and observers hear of
  // the destruction with the load already stopped.
  job_.reset();
  const std::vector<Observer*> observers = observers_;
  for (Observer* observer : observers) {
    if (std::find(observers_.begin(), observers_.end(), observer) != observers_.end())
      observer->OnDownloadDestroyed(this);
  }
}

PageContents* DownloadItem::GetPage() const {
  FrameHost* frame = initiator_.get();
  return frame ? PageContents::FromFrameHost(frame) : nullptr;
}

void DownloadItem::Pause() {
  if (state_ != kInProgress || paused_) return;
  paused_ = true;
  if (job_) job_->Pause();
  NotifyUpdated();
}

// Does nothing unless the item is in progress and paused. Observers are told before the job
// catches up on held bytes.
void DownloadItem::Resume(bool user_initiated) {
  if (!CanResume()) return;
  paused_ = false;
  NotifyUpdated();
  if (job_) job_->Resume();
}

void DownloadItem::Cancel(bool user_cancel) {
  if (IsDone()) return;
  // The job is stopped but kept, since it may be the caller: OnTargetChosen cancels the item from
  // inside the job.
  if (job_) job_->Stop();
  paused_ = false;
  state_ = kCancelled;
  NotifyUpdated();
}

void DownloadItem::Remove() { manager_->RemoveDownload(this); }

void DownloadItem::AddObserver(Observer* observer) {
  if (std::find(observers_.begin(), observers_.end(), observer) == observers_.end()) observers_.push_back(observer);
}

void DownloadItem::RemoveObserver(Observer* observer) {
  observers_.erase(std::remove(observers_.begin(), observers_.end(), observer), observers_.end());
}

// Walks a copy, as observers may add or remove themselves meanwhile. One removed during the walk
// is skipped, and one added waits for the next update.
void DownloadItem::NotifyUpdated() {
  const std::vector<Observer*> observers = observers_;
  for (Observer* observer : observers) {
    if (std::find(observers_.begin(), observers_.end(), observer) != observers_.end())
      observer->OnDownloadUpdated(this);
  }
}

void AddDownloadHeader(DownloadParams* params, const std::string& name, const std::string& value) {
  params->request_headers.SetHeader(name, value);
}

DownloadManager::DownloadManager() { platform::GetUserFolderPath(platform::DIR_USER_DOWNLOADS, &download_directory_); }

DownloadManager::~DownloadManager() {
  // Set before the observers are called, so a URL download one of them begins now gets an item but
  // starts no load.
  shut_down_ = true;
  ForEachObserver([&](Observer* observer) { observer->OnManagerGoingDown(this); });
  observers_.clear();
  items_.clear();
}

// Makes the manager on first use and hands it to the context, which owns it from then on. The
// context must not be null here, whereas FromContext accepts null.
DownloadManager* DownloadManager::ForContext(BrowserContext* context) {
  if (DownloadManager* manager = FromContext(context)) return manager;
  auto* manager = new DownloadManager();
  context->SetUserData(&kDownloadManagerKey, std::unique_ptr<DownloadManager>(manager));
  return manager;
}

DownloadManager* DownloadManager::FromContext(BrowserContext* context) {
  return context ? static_cast<DownloadManager*>(context->GetUserData(&kDownloadManagerKey)) : nullptr;
}

std::string DownloadManager::SuggestFileName(const PageUrl& url) {
  return net::GenerateFileName(net::ContentDisposition(), url.path(), kDefaultFileName);
}

std::string DownloadManager::SuggestFileName(const std::string& url) {
  std::optional<PageUrl> parsed = PageUrl::Parse(url);
  return parsed ? SuggestFileName(*parsed) : std::string(kDefaultFileName);
}

// Returns the first free path for the name in the folder, or an empty path when all 1000
// candidates are in use. A name counts as used if it is in taken, exists on disk, or has a part
// file there.
base::FilePath DownloadManager::UniquePath(const base::FilePath& directory, const std::string& given,
                                           const std::set<std::string>& taken) {
  // A folder entry holds 255 bytes: room is left for the variant's number and the part suffix.
  const std::string name = net::FitFileName(given, kMaxStoredNameBytes);
  // The number goes before the last extension: "archive.tar.gz" becomes "archive.tar (1).gz". A
  // leading dot starts no extension, so ".profile" becomes ".profile (1)".
  const size_t dot = name.rfind('.');
  const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
  const std::string extension = dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot);
  for (int n = 0; n < kMaxNameVariants; ++n) {
    base::FilePath candidate = directory.Append(n == 0 ? name : stem + " (" + std::to_string(n) + ")" + extension);
    // A part file of a running download holds its name too.
    if (!taken.count(candidate.value()) && !base::PathExists(candidate) &&
        !base::PathExists(base::FilePath(candidate.value() + kPartSuffix)))
      return candidate;
  }
  return base::FilePath();
}

bool DownloadManager::AskDelegateForTarget(DownloadItem* item, DownloadTargetCallback reply) {
  return delegate_ && !shut_down_ && delegate_->ChooseDownloadTarget(item, std::move(reply));
}

DownloadTargetInfo DownloadManager::DefaultTarget(DownloadItem* item) {
  DownloadTargetInfo target;
  // A forced path skips both the naming and the search for a free name.
  if (!item->forced_file_path_.empty()) {
    target.target_path = target.intermediate_path = item->forced_file_path_;
    return target;
  }
  const base::FilePath& folder = download_directory_;
  if (folder.empty()) return target;
  std::string url_path;
  if (std::optional<PageUrl> parsed = PageUrl::Parse(item->url())) url_path = parsed->path();
  net::ContentDisposition disposition = net::ParseContentDisposition(item->content_disposition());
  // The response's own file name wins, then the one suggested at the start; the URL's path and the
  // default name are left to GenerateFileName.
  if (disposition.filename.empty()) disposition.filename = item->suggested_file_name_;
  const std::string name = net::GenerateFileName(disposition, url_path, kDefaultFileName);
  item->suggested_file_name_ = name;
  // The targets of running downloads are taken before their files exist.
  std::set<std::string> taken;
  for (const auto& other : items_) {
    // Done items do not reserve their names: a completed file is found on disk by UniquePath, and
    // a cancelled or interrupted item has given its name up.
    if (other.get() != item && !other->IsDone() && !other->target_path_.empty())
      taken.insert(other->target_path_.value());
  }
  target.target_path = target.intermediate_path = UniquePath(folder, name, taken);
  return target;
}

// Prefers an id from the delegate, but only if it arrives within the call and fits int32_t;
// otherwise the manager counts on its own.
int32_t DownloadManager::IssueItemId() {
  if (delegate_ && !shut_down_) {
    // Shared with the callback, so a reply that comes after this function returned still writes to
    // live memory and is simply ignored.
    auto issued = std::make_shared<std::optional<uint32_t>>();
    delegate_->IssueDownloadId(base::BindOnce([](std::shared_ptr<std::optional<uint32_t>> out, uint32_t id) { *out = id; },
                                              issued));
    if (*issued && **issued <= static_cast<uint32_t>(INT32_MAX)) {
      const int32_t id = static_cast<int32_t>(**issued);
      // Moves the manager's own counter past the issued id: with next_id_ at 5 and 41 issued, it
      // goes to 42, and a later fallback does not repeat 41.
      next_id_ = std::max(next_id_, id + 1);
      return id;
    }
  }
  return next_id_++;
}

DownloadItem* DownloadManager::AddItem(std::string url) {
  const int32_t id = IssueItemId();
  items_.push_back(std::unique_ptr<DownloadItem>(new DownloadItem(this, id, std::move(url))));
  return items_.back().get();
}

DownloadItem* DownloadManager::DownloadUrl(std::unique_ptr<DownloadParams> params) {
  DownloadItem* item = AddItem(params->url);
  const int32_t id = item->id();
  item->request_headers_ = params->request_headers;
  item->traffic_annotation_ = params->traffic_annotation;
  item->has_user_gesture_ = params->has_user_gesture;
  item->forced_file_path_ = params->file_path;
  item->suggested_file_name_ = params->suggested_file_name;
  item->initiator_ = params->initiator;
  item->job_ = std::make_unique<DownloadJob>(item);
  if (shut_down_) return item;
  // The observers hear of the item once its response head is in (or its load has failed).
  std::optional<PageUrl> url = PageUrl::Parse(params->url);
  if (!url) {
    item->job_->OnComplete(UrlLoaderCompletionStatus{net::kErrInvalidUrl});
    return item;
  }
  item->job_->Start(*url);
  // Looked up afresh: a load from the registry runs within Start, and observers may have removed
  // the item there. The caller then gets null.
  return GetDownload(id);
}

// Shared start of both navigation downloads: makes the item with its job and fills the head, but
// starts nothing. Without headers the head's type stays empty.
DownloadItem* DownloadManager::AddNavigationItem(const std::string& url, base::WeakReference<FrameHost> frame,
                                                 const base::RefPtr<HttpResponseHeaders>& headers,
                                                 int64_t content_length, UrlResponseHead* head) {
  DownloadItem* item = AddItem(url);
  item->initiator_ = std::move(frame);
  item->has_user_gesture_ = true;
  item->job_ = std::make_unique<DownloadJob>(item);
  head->headers = headers;
  head->content_length = content_length;
  if (headers) {
    std::string charset;
    headers->GetMimeTypeAndCharset(&head->mime_type, &charset);
  }
  return item;
}

DownloadItem* DownloadManager::DownloadNavigationResponse(const std::string& url,
                                                          base::WeakReference<FrameHost> frame,
                                                          const base::RefPtr<HttpResponseHeaders>& headers,
                                                          std::string body) {
  UrlResponseHead head;
  DownloadItem* item = AddNavigationItem(url, std::move(frame), headers, static_cast<int64_t>(body.size()), &head);
  const int32_t id = item->id();
  // Set ahead of AnnounceItem so that observers already see name, type and length.
  // OnReceiveResponse then finds the item announced and goes on to the file.
  if (headers)
    if (const std::string* value = headers->GetHeader("Content-Disposition")) item->content_disposition_ = *value;
  item->mime_type_ = head.mime_type;
  item->total_bytes_ = head.content_length;
  if (!AnnounceItem(item) || shut_down_) return GetDownload(id);
  item->job_->OnReceiveResponse(head);
  if (item->IsDone()) return item;
  item->job_->OnReceiveBodyChunk(std::move(body));
  item->job_->OnComplete(UrlLoaderCompletionStatus{net::kOk});
  return item;
}

DownloadItem* DownloadManager::DownloadNavigationResponse(const std::string& url,
                                                          base::WeakReference<FrameHost> frame,
                                                          const base::RefPtr<HttpResponseHeaders>& headers,
                                                          int64_t content_length, StreamedBody body) {
  UrlResponseHead head;
  DownloadItem* item = AddNavigationItem(url, std::move(frame), headers, content_length, &head);
  const int32_t id = item->id();
  // The head is what announces the item; its observers may cancel or remove it there.
  item->job_->OnReceiveResponse(head);
  // The item pointer may be dangling after the head's step, so only the id is used to find it
  // again.
  DownloadItem* live = GetDownload(id);
  if (!live || live->IsDone() || shut_down_) return live;
  live->job_->StartReading(std::move(body));
  return live;
}

// Restores an item from a record, without a job. It is marked interrupted before it is announced,
// so observers never see it as running.
DownloadItem* DownloadManager::CreateDownloadItem(const DownloadRecord& record) {
  // The chain must not be empty, as url() reads its last entry; a record without URLs gets one
  // empty string.
  DownloadItem* item = AddItem(record.url_chain.empty() ? std::string() : record.url_chain.front());
  const int32_t id = item->id();
  if (record.url_chain.size() > 1) item->url_chain_ = record.url_chain;
  item->target_path_ = record.path;
  item->full_path_ = record.path;
  item->mime_type_ = record.mime_type;
  item->received_bytes_ = record.received_bytes;
  item->total_bytes_ = record.total_bytes;
  item->last_modified_ = record.last_modified;
  item->etag_ = record.etag;
  if (!record.start_time.is_null()) item->start_time_ = record.start_time;
  item->state_ = DownloadItem::kInterrupted;
  item->error_ = net::kErrAborted;
  AnnounceItem(item);
  return GetDownload(id);
}

// Tells the manager's observers of the item on the first call only. Each call returns whether the
// item still exists, is in progress and may go on loading, and callers stop when it does not.
bool DownloadManager::AnnounceItem(DownloadItem* item) {
  const int32_t id = item->id();
  if (!item->announced_) {
    item->announced_ = true;
    ForEachObserver([&](Observer* observer) { observer->OnDownloadCreated(this, item); });
  }
  // The lookup goes first: the item is dereferenced only once the list has shown that it is still
  // owned.
  return GetDownload(id) == item && !item->IsDone() && !shut_down_;
}

DownloadItem* DownloadManager::GetDownload(int32_t id) const {
  for (const auto& item : items_) {
    if (item->id() == id) return item.get();
  }
  return nullptr;
}

// Cancelling first lets observers see the cancelled state before the destruction. A done item is
// only removed, and a completed file stays on disk.
void DownloadManager::CancelAndRemove(DownloadItem* item) {
  item->Cancel(/*user_cancel=*/true);
  RemoveDownload(item);
}

void DownloadManager::RemoveDownload(DownloadItem* item) {
  auto found = std::find_if(items_.begin(), items_.end(), [&](const auto& owned) { return owned.get() == item; });
  if (found == items_.end()) return;
  // Taken out of the list before it is destroyed, so observers told of the destruction no longer
  // find it through GetDownload, and removing it again does nothing.
  std::unique_ptr<DownloadItem> owned = std::move(*found);
  items_.erase(found);
  owned.reset();
}

void DownloadManager::AddObserver(Observer* observer) {
  if (std::find(observers_.begin(), observers_.end(), observer) == observers_.end()) observers_.push_back(observer);
}

void DownloadManager::RemoveObserver(Observer* observer) {
  observers_.erase(std::remove(observers_.begin(), observers_.end(), observer), observers_.end());
}

// Ends the loads but keeps the items. One in progress becomes interrupted with kErrAborted and its
// part file is deleted; a completed one keeps its file.
void DownloadManager::Shutdown() {
  // The delegate is told, then forgotten: it may go before the manager does.
  if (delegate_ && !shut_down_) delegate_->ShutdownDelegate();
  delegate_ = nullptr;
  shut_down_ = true;
  for (const auto& item : items_) {
    if (item->job_) item->job_->InterruptForShutdown();
  }
}

template <typename F>
void DownloadManager::ForEachObserver(F&& f) {
  // Same rule as for an item's observers: the copy keeps the loop valid while the list changes,
  // and the lookup skips those removed meanwhile.
  const std::vector<Observer*> observers = observers_;
  for (Observer* observer : observers) {
    if (std::find(observers_.begin(), observers_.end(), observer) != observers_.end()) f(observer);
  }
}

}  // namespace engine
