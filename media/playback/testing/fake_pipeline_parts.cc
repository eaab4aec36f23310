/*
 * Test doubles that answer inside the call itself, except for a renderer set to kNever. The
 * demuxer keeps what it was given in plain fields, while the renderer turns its control calls into
 * text lines in one list guarded by a mutex, so a test can compare both the calls and their order.
 */
#include "media/playback/testing/fake_pipeline_parts.h"

#include "absl/strings/str_cat.h"
#include "media/base/media_helpers.h"

namespace media {

void FakeDemuxer::Initialize(MediaDemuxerHost* host, StatusCallback done) {
  host_ = host;
  // The status is copied, not moved, so a second call gets the same answer.
  std::move(done).Run(MediaStatus(initialize_status_));
}

void FakeDemuxer::Seek(int64_t time_us, StatusCallback done) {
  seeks_.push_back(time_us);
  std::move(done).Run(MediaStatus(seek_status_));
}

void FakeDemuxer::ChangeVideoTrack(const std::vector<std::string>& track_ids, int64_t current_time_us,
                                   base::OnceClosure done) {
  selected_tracks_ = track_ids;
  track_change_time_us_ = current_time_us;
  std::move(done).Run();
}

FakeRenderer::~FakeRenderer() {
  // The flag belongs to whoever set it and must outlive the renderer, since it is written here.
  if (destroyed_) destroyed_->store(true);
}

void FakeRenderer::Record(std::string call) {
  std::lock_guard<std::mutex> lock(calls_lock_);
  calls_.push_back(std::move(call));
}

std::vector<std::string> FakeRenderer::calls() const {
  std::lock_guard<std::mutex> lock(calls_lock_);
  // The copy is made under the lock, so the caller can walk it while more calls are recorded.
  return calls_;
}

void FakeRenderer::Initialize(MediaDemuxer*, MediaRendererClient* client, StatusCallback done) {
  Record("initialize");
  client_ = client;
  // Set for every answer: true means that the call arrived, not that it succeeded.
  initialized_ = true;
  switch (answer_) {
    case InitializeAnswer::kOk:
      std::move(done).Run(MediaStatus());
      break;
    case InitializeAnswer::kFail:
      std::move(done).Run(MakePipelineStatus(3, "renderer failed"));
      break;
    case InitializeAnswer::kNever:
      // Held but not run, which leaves the caller waiting for its answer.
      held_completion_ = std::move(done);
      break;
  }
}

void FakeRenderer::AttachDecryptionModuleContext(DecryptionModuleContext*, base::BoundCallback<void(bool)> done) {
  Record("attach context");
  std::move(done).Run(true);
}

void FakeRenderer::SetTimeHint(std::optional<int64_t> hint_us) {
  Record(hint_us ? absl::StrCat("time hint ", *hint_us) : "time hint none");
}
void FakeRenderer::SetRendererFlagA(bool flag) { Record(absl::StrCat("flag a ", flag)); }
void FakeRenderer::SetRendererFlagB(bool flag) { Record(absl::StrCat("flag b ", flag)); }
void FakeRenderer::StartPlayingFrom(int64_t time_us) { Record(absl::StrCat("start playing ", time_us)); }
void FakeRenderer::Flush(base::OnceClosure done) {
  Record("flush");
  std::move(done).Run();
}
void FakeRenderer::SetPlaybackRate(double rate) { Record(absl::StrCat("rate ", rate)); }
void FakeRenderer::SetVolume(float volume) { Record(absl::StrCat("volume ", volume)); }

}  // namespace media
