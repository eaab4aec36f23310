/*
 * Captures the calling sequence's task runner and binds the callback to it; a caller with no
 * current sequenced runner stops at the CHECK.
 */
#include "media/playback/demuxed_stream.h"

#include <memory>
#include <utility>

#include "base/logging.h"
#include "base/task/task_runner.h"

namespace media {

DemuxedReadCallback PostingReadCallback(DemuxedReadCallback callback) {
  std::shared_ptr<base::SequencedTaskRunner> runner = base::GetCurrentSequencedTaskRunner();
  CHECK(runner);
  return base::BindPostTaskToRunner<DemuxedReadStatus, std::vector<EncodedBufferRef>>(
      std::move(runner), std::move(callback));
}

}  // namespace media
