// A decode-statistics store: appends playback statistics under a video description and answers what
// it holds. Every answer comes later, on the calling sequence, never inside the call; answers due to
// a store that has gone are dropped.
#ifndef BRONTILE_MEDIA_DECODE_STATS_DECODE_STATS_STORE_H_
#define BRONTILE_MEDIA_DECODE_STATS_DECODE_STATS_STORE_H_

#include <memory>

#include "base/functional/callback.h"
#include "media/decode_stats/decode_stats_key.h"

namespace media {

class DecodeStatsStore {
 public:
  using InitializeCallback = base::BoundCallback<void(bool success)>;
  using AppendCallback = base::BoundCallback<void(bool success)>;
  using ClearCallback = base::OnceClosure;
  // A null entry: nothing known for the key.
  using GetCallback = base::BoundCallback<void(bool success, std::unique_ptr<DecodeStatsEntry> entry)>;

  virtual ~DecodeStatsStore() = default;

  virtual void Initialize(InitializeCallback done) = 0;
  virtual void AppendDecodeStats(const VideoDescriptionKey& key, const DecodeStatsEntry& entry,
                                 AppendCallback done) = 0;
  // Forgets everything.
  virtual void ClearStats(ClearCallback done) = 0;
  virtual void GetDecodeStats(const VideoDescriptionKey& key, GetCallback done) = 0;
};

}  // namespace media

#endif  // BRONTILE_MEDIA_DECODE_STATS_DECODE_STATS_STORE_H_
