/*
 * Moves response bodies into data pipes without blocking, in two ways. DataPipeFileWriter pulls
 * chunks from a file source and writes until the pipe is full, then waits on its watcher. BodyPump
 * is a loader's client: it checks redirects and the head, collects body chunks in pending_ and
 * lets Flush move them to the pipe, with the network read paused while too much is held. A pump
 * owns itself and is deleted when it ends, so code that calls something which may end it returns
 * at once or tests a weak reference. The free functions at the end create the pumps.
 */
#include "engine/browser/body_pipe.h"

#include <algorithm>
#include <utility>

#include "base/task/task_runner.h"
#include "engine/browser/http_url_loader.h"
#include "engine/browser/network_context.h"
#include "net/base/net_errors.h"
#include "net/http/content_disposition.h"

namespace engine {

bool CreateBodyPipe(ipc::core::IpcHandle* producer, ipc::core::IpcHandle* consumer) {
  *producer = *consumer = 0;
  const ipc::core::DataPipeOptions options{sizeof(ipc::core::DataPipeOptions), 0, 1, kBodyPipeCapacity};
  if (ipc::core::CreateDataPipe(&options, producer, consumer) == ipc::core::kOk) return true;
  // A failed call may have filled one handle; it is closed and both outputs end as 0, so the
  // caller has nothing to release.
  if (*producer) ipc::core::Close(*producer);
  if (*consumer) ipc::core::Close(*consumer);
  *producer = *consumer = 0;
  return false;
}

DataPipeFileWriter::DataPipeFileWriter(std::unique_ptr<FileBodySource> source, ipc::core::IpcHandle producer)
    : source_(std::move(source)),
      producer_(producer),
      watcher_(base::SourceLocation::Current(), HandleWatcher::ArmingPolicy::kManual,
               base::GetCurrentSequencedTaskRunner()) {}

DataPipeFileWriter::~DataPipeFileWriter() {
  // Destroying a writer before Finish closes the pipe but leaves the done callback unrun. The
  // watch is cancelled first, while its handle is still open.
  watcher_.Cancel();
  if (producer_) ipc::core::Close(producer_);
}

void DataPipeFileWriter::Start(DoneCallback done) {
  done_ = std::move(done);
  watcher_.Watch(producer_, ipc::core::kSignalWritable | ipc::core::kSignalPeerClosed,
                 HandleWatcher::kConditionSatisfied,
                 base::BindRepeating([](base::WeakReference<DataPipeFileWriter> writer,
                                        uint32_t) { if (writer) writer->WriteMore(); },
                                     weak_factory_.GetWeakReference()));
  WriteMore();
}

void DataPipeFileWriter::Resume() {
  if (!paused_) return;
  paused_ = false;
  // Not started, or finished: nothing to go on with.
  if (done_) WriteMore();
}

void DataPipeFileWriter::WriteMore() {
  const ipc::core::DataPipeCallOptions options{sizeof(ipc::core::DataPipeCallOptions), 0};
  while (true) {
    // Held: the watcher stays unarmed until the resume writes again.
    if (paused_) return;
    if (pending_offset_ == pending_.size()) {
      pending_.clear();
      pending_offset_ = 0;
      const int32_t error = source_->ReadNextChunk(kFileBodyChunkSize, &pending_);
      // Finish may run a callback that destroys the writer, so the loop returns right after it.
      if (error != net::kOk) return Finish(error);
      if (pending_.empty()) return Finish(net::kOk);
    }
    uint32_t count = static_cast<uint32_t>(pending_.size() - pending_offset_);
    const uint32_t result = ipc::core::WriteData(producer_, pending_.data() + pending_offset_, &count, &options);
    if (result == ipc::core::kShouldWait) {
      watcher_.ArmOrNotify();
      return;
    }
    if (result != ipc::core::kOk) return Finish(net::kErrAborted);
    // The pipe may take only part of the data: with 10 bytes pending and 4 taken, the offset
    // becomes 4 and the next pass offers 6.
    pending_offset_ += count;
  }
}

void DataPipeFileWriter::Finish(int32_t result) {
  watcher_.Cancel();
  // The consumer sees the end of the body as the producer's closing.
  if (producer_) ipc::core::Close(std::exchange(producer_, 0));
  if (!done_) return;
  // Moved to a local first: the callback may delete this writer, and an empty done_ keeps a later
  // Resume from writing.
  DoneCallback done = std::move(done_);
  std::move(done).Run(result);
}

}  // namespace engine

namespace engine {
namespace {

// A load's client that writes the body into a streamed body's pipe; it deletes itself at the end.
class BodyPump : public UrlLoaderClient, public BodyPumpControl {
 public:
  // Without a sender the pump makes its pipe when the head comes.
  BodyPump(StreamedBodySender sender, BodyPipeOptions options, BodyPipeResponseCallback on_response,
           BodyPipeDoneCallback on_done)
      : sender_(std::move(sender)),
        make_pipe_(!sender_.is_valid()),
        options_(std::move(options)),
        on_response_(std::move(on_response)),
        on_done_(std::move(on_done)),
        watcher_(base::SourceLocation::Current(), HandleWatcher::ArmingPolicy::kManual,
                 base::GetCurrentSequencedTaskRunner()) {
    if (sender_.is_valid()) WatchSender();
    AddInFlightLoad(this);
  }
  ~BodyPump() override { RemoveInFlightLoad(this); }

  base::WeakReference<BodyPumpControl> GetControl() { return control_weak_factory_.GetWeakReference(); }

  // BodyPumpControl:
  void Cancel() override {
    // Emptied before End, so a cancelled load runs neither callback.
    on_response_ = {};
    on_done_ = {};
    End(net::kErrAborted, {});
  }

  void Start(UrlLoaderFactory* factory, ResourceRequest request) {
    if (!sender_.is_valid() && !make_pipe_) return Fail(net::kErrInsufficientResources);
    url_ = request.url;
    auto [control, pending] = CreateUrlLoaderPipe();
    control_ = std::move(control);
    factory->CreateLoader(std::move(pending), std::move(request), UrlLoaderClientRemote(weak_factory_.GetWeakReference()));
  }

  // A body that is already whole: written as the pipe takes it, then finished with `error`.
  void WriteWhole(UrlLoadResult result) {
    if (!sender_.is_valid()) return Fail(net::kErrInsufficientResources);
    if (result.error != net::kOk) return Fail(result.error);
    if (result.body.size() > options_.limit.max_bytes) return Fail(net::kErrFileTooBig);
    // No head will come, so the flag that lets chunks through is set here. The chunk call ends the
    // pump if the reader has gone, hence the test before OnComplete; whatever the pipe has not
    // taken by then goes out in later Flush calls.
    responded_ = true;
    base::WeakReference<BodyPump> alive = weak_factory_.GetWeakReference();
    OnReceiveBodyChunk(std::move(result.body));
    if (!alive) return;
    OnComplete(UrlLoaderCompletionStatus{net::kOk});
  }

  void OnReceiveRedirect(const RedirectInfo& redirect, const UrlResponseHead& head) override {
    if (++redirects_ > kMaxFollowedRedirects) return Fail(net::kErrTooManyRedirects);
    // Whichever factory served the network URL, the load does not go on to a local one.
    if (IsUnsafeRedirect(url_, redirect.new_url)) return Fail(net::kErrUnsafeRedirect);
    // Each hop is compared with the one before it, so the URL moves on only after the check above.
    url_ = redirect.new_url;
    FollowRedirectArgs args;
    if (options_.on_redirect_with_head || options_.on_redirect) {
      base::WeakReference<BodyPump> alive = weak_factory_.GetWeakReference();
      const bool follow = options_.on_redirect_with_head ? options_.on_redirect_with_head.Run(redirect, head, &args)
                                                         : options_.on_redirect.Run(redirect);
      // The callback may have called Cancel, which deletes the pump.
      if (!alive) return;
      if (!follow) {
        // A refused redirect is reported as a response carrying the target, while on_done hears
        // kErrAborted.
        BodyPipeResponse response;
        response.redirect = redirect.new_url;
        return End(net::kErrAborted, std::move(response));
      }
    }
    control_.FollowRedirect(std::move(args));
  }

  void OnReceiveResponse(const UrlResponseHead& head) override {
    if (responded_) return;
    if (options_.limit.attachments_exempt && head.headers) {
      const std::string* disposition = head.headers->GetHeader("Content-Disposition");
      if (disposition && net::ParseContentDisposition(*disposition).is_attachment())
        options_.limit.max_bytes = UINT64_MAX;
    }
    // Only a positive length is compared: -1 cast to uint64_t would be 18446744073709551615 and
    // exceed any smaller limit.
    if (head.content_length > 0 && static_cast<uint64_t>(head.content_length) > options_.limit.max_bytes)
      return Fail(net::kErrFileTooBig);
    BodyPipeResponse response;
    if (make_pipe_) {
      if (!CreateStreamedBody(&sender_, &response.body)) return Fail(net::kErrInsufficientResources);
      WatchSender();
    }
    responded_ = true;
    if (!on_response_) return;
    response.head = head;
    base::WeakReference<BodyPump> alive = weak_factory_.GetWeakReference();
    std::move(on_response_).Run(std::move(response));
    if (alive) Flush();
  }

  bool OnReceiveWholeResponse(const UrlResponseHead& head, std::string& body,
                              const UrlLoaderCompletionStatus& status) override {
    // Anything but a small good body the usual course checks and answers.
    if (responded_ || !make_pipe_ || !on_response_ || status.error_code != net::kOk ||
        body.size() > options_.whole_bytes || body.size() > options_.limit.max_bytes ||
        (head.content_length > 0 && static_cast<uint64_t>(head.content_length) > options_.limit.max_bytes))
      return false;
    // From here on the body is taken; the refusal above leaves `body` untouched for the usual
    // calls. An attachment over the cap is refused there too, since its exemption is applied in
    // OnReceiveResponse.
    responded_ = true;
    received_ = body.size();
    std::optional<std::string> kept;
    if (options_.keep_bytes > 0 && body.size() <= options_.keep_bytes) kept = body;
    BodyPipeResponse response;
    response.head = head;
    response.whole_body = std::move(body);
    BodyPipeResponseCallback on_response = std::move(on_response_);
    BodyPipeDoneCallback on_done = std::move(on_done_);
    alive_ = false;
    control_.reset();
    // No pipe was made, so there is no sender to finish through End. The callbacks live in locals
    // and run after the deletion.
    delete this;
    std::move(on_response).Run(std::move(response));
    if (on_done) std::move(on_done).Run(net::kOk, std::move(kept));
    return true;
  }

  void OnReceiveBodyChunk(std::string chunk) override {
    if (!responded_ || chunk.empty()) return;
    // received_ never exceeds max_bytes, so the subtraction cannot wrap, where adding the sizes
    // could overflow. With a limit of 100 and 90 received, a chunk of 10 passes and one of 11
    // fails.
    if (chunk.size() > options_.limit.max_bytes - received_) return Fail(net::kErrFileTooBig);
    received_ += chunk.size();
    if (options_.keep_bytes > 0) {
      if (received_ <= options_.keep_bytes) {
        kept_ += chunk;
      } else {
        // The copy is whole or absent: with keep_bytes at 10, chunks of 6 and 5 make 11, and the
        // first 6 are thrown away too. The swap releases the memory.
        keeping_ = false;
        std::string().swap(kept_);
      }
    }
    if (pending_offset_ == pending_.size()) {
      pending_ = std::move(chunk);
      pending_offset_ = 0;
    } else {
      pending_ += chunk;
    }
    base::WeakReference<BodyPump> alive = weak_factory_.GetWeakReference();
    Flush();
    if (!alive) return;
    // Reading pauses above the mark and resumes in Flush below a quarter of it, so it does not
    // flip with each write. Were the mark 1000, it would pause at 1001 and resume at 249.
    if (!paused_ && held() > kBodyPumpHeldBytes && control_.is_bound()) {
      paused_ = true;
      control_.PauseReadingBodyFromNet();
    }
  }

  void OnComplete(const UrlLoaderCompletionStatus& status) override {
    // A success without a head is still a failure for the caller, so it becomes kErrFailed.
    if (!responded_) return Fail(status.error_code == net::kOk ? net::kErrFailed : status.error_code);
    completed_ = true;
    completion_ = status.error_code;
    // The status goes after the last byte; an error goes at once.
    if (completion_ != net::kOk || held() == 0) return End(completion_, {});
  }

  void OnLoaderGone() override { Fail(net::kErrAborted); }

 private:
  size_t held() const { return pending_.size() - pending_offset_; }

  // Writes go on as the pipe takes them; a reader that closed its ends ends the load at the next
  // write.
  void WatchSender() {
    watcher_.Watch(sender_.data(), ipc::core::kSignalWritable | ipc::core::kSignalPeerClosed,
                   HandleWatcher::kConditionSatisfied,
                   base::BindRepeating(
                       [](base::WeakReference<BodyPump> pump, uint32_t) {
                         if (pump) pump->Flush();
                       },
                       weak_factory_.GetWeakReference()));
  }

  void Flush() {
    if (!alive_ || !sender_.is_valid()) return;
    const ipc::core::DataPipeCallOptions options{sizeof(ipc::core::DataPipeCallOptions), 0};
    while (held() > 0) {
      // WriteData counts in 32 bits; a larger buffer goes out over several passes.
      uint32_t count = static_cast<uint32_t>(std::min<size_t>(held(), UINT32_MAX));
      const uint32_t result = ipc::core::WriteData(sender_.data(), pending_.data() + pending_offset_, &count, &options);
      if (result == ipc::core::kShouldWait) break;
      // The reader closed its end: nobody wants the rest.
      if (result != ipc::core::kOk) return Fail(net::kErrAborted);
      pending_offset_ += count;
    }
    if (held() == 0) {
      std::string().swap(pending_);
      pending_offset_ = 0;
      if (completed_) return End(completion_, {});
    } else if (pending_offset_ > pending_.size() / 2) {
      // Written bytes are cut off only when they are more than half the buffer, so a cut moves
      // fewer bytes than were written: at 51 of 100 it moves 49, at 50 it waits.
      pending_.erase(0, pending_offset_);
      pending_offset_ = 0;
    }
    if (paused_ && held() < kBodyPumpHeldBytes / 4 && control_.is_bound()) {
      paused_ = false;
      control_.ResumeReadingBodyFromNet();
    }
    if (held() > 0) watcher_.ArmOrNotify();
  }

  void Fail(int32_t error) {
    BodyPipeResponse response;
    response.error = error;
    End(error, std::move(response));
  }

  // `response` is what on_response hears when it has not run yet.
  void End(int32_t error, BodyPipeResponse response) {
    if (!alive_) return;
    alive_ = false;
    watcher_.Cancel();
    control_.reset();
    sender_.Finish(error);
    // The callbacks and the kept copy go to locals because the pump is gone before they are used;
    // a callback can then start another load or drop its owner without touching the pump.
    // on_response runs first, so its listener has an answer before on_done reports the end.
    BodyPipeResponseCallback on_response = std::move(on_response_);
    BodyPipeDoneCallback on_done = std::move(on_done_);
    std::optional<std::string> kept;
    // An empty body with keep_bytes set gives an empty string, not nullopt; an error or a body
    // longer than keep_bytes gives nullopt.
    if (error == net::kOk && keeping_ && options_.keep_bytes > 0) kept = std::move(kept_);
    delete this;
    if (on_response) std::move(on_response).Run(std::move(response));
    if (on_done) std::move(on_done).Run(error, std::move(kept));
  }

  // Has to stay declared before make_pipe_, whose initializer tests it.
  StreamedBodySender sender_;
  // Whether the pipe is made at the head.
  const bool make_pipe_;
  BodyPipeOptions options_;
  BodyPipeResponseCallback on_response_;
  BodyPipeDoneCallback on_done_;
  HandleWatcher watcher_;
  // Stays unbound for WriteWhole, which has no loader; pausing and resuming test for that.
  UrlLoaderRemote control_;
  PageUrl url_;
  int redirects_ = 0;
  bool alive_ = true;
  bool responded_ = false;
  bool paused_ = false;
  bool completed_ = false;
  bool keeping_ = true;
  int32_t completion_ = net::kOk;
  uint64_t received_ = 0;
  std::string kept_;
  std::string pending_;  // not yet taken by the pipe, from pending_offset_ on
  size_t pending_offset_ = 0;
  // The factories come last, so that references turn null before the other members are destroyed.
  base::WeakReferenceFactory<BodyPumpControl> control_weak_factory_{this};
  base::WeakReferenceFactory<BodyPump> weak_factory_{this};
};

}  // namespace

void PumpBodyIntoPipe(UrlLoaderFactory* factory, ResourceRequest request, StreamedBodySender sender,
                      BodyPipeOptions options, BodyPipeResponseCallback on_response, BodyPipeDoneCallback on_done) {
  (new BodyPump(std::move(sender), std::move(options), std::move(on_response), std::move(on_done)))
      ->Start(factory, std::move(request));
}

base::WeakReference<BodyPumpControl> PumpBodyIntoNewPipe(UrlLoaderFactory* factory, ResourceRequest request,
                                                         BodyPipeOptions options, BodyPipeResponseCallback on_response,
                                                         BodyPipeDoneCallback on_done) {
  auto* pump = new BodyPump(StreamedBodySender(), std::move(options), std::move(on_response), std::move(on_done));
  // Taken before Start, since a load that ends inside Start deletes the pump; the reference
  // returned is then null.
  base::WeakReference<BodyPumpControl> control = pump->GetControl();
  pump->Start(factory, std::move(request));
  return control;
}

void WriteWholeBodyIntoPipe(StreamedBodySender sender, UrlLoadResult result, uint64_t max_bytes) {
  // The pump gets no callbacks, so an error in `result` or a body over max_bytes is passed on only
  // through sender_.Finish.
  BodyPipeOptions options;
  options.limit.max_bytes = max_bytes;
  (new BodyPump(std::move(sender), std::move(options), {}, {}))->WriteWhole(std::move(result));
}

}  // namespace engine
