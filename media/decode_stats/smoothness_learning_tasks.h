// The playback-smoothness prediction tasks: the learning engine (on a background sequence of its
// own) and four tasks that predict the ratio of dropped frames from the stream's description — a
// lookup table, a tree, a tree over a larger data set and, when feature providers can be made, a
// tree over the description plus what the service finds about the device.
#ifndef BRONTILE_MEDIA_DECODE_STATS_SMOOTHNESS_LEARNING_TASKS_H_
#define BRONTILE_MEDIA_DECODE_STATS_SMOOTHNESS_LEARNING_TASKS_H_

#include <memory>

#include "media/decode_stats/learning_service.h"

namespace media {

inline constexpr char kSmoothnessTableTaskName[] = "PlaybackSmoothTable";               // 19 characters
inline constexpr char kSmoothnessTreeTaskName[] = "PlaybackSmoothTree";                 // 18 characters
inline constexpr char kSmoothnessTree200TaskName[] = "PlaybackBaggedTree200";           // 21 characters
inline constexpr char kSmoothnessEnhancedTaskName[] = "EnhancedSmoothnessTree200";      // 25 characters
inline constexpr char kDroppedRatioTarget[] = "dropped_ratio";
inline constexpr char kCodecProfileFeature[] = "codec_profile";
inline constexpr char kWidthFeature[] = "width";             // 5 characters
inline constexpr char kHeightFeature[] = "height";           // 6 characters
inline constexpr char kFrameRateFeature[] = "frame_rate";    // 10 characters
inline constexpr char kOriginFeature[] = "origin";           // 6 characters

class SmoothnessLearningTasks {
 public:
  // `feature_provider_factory` may be null: the fourth task is then left out.
  explicit SmoothnessLearningTasks(learning::FeatureProviderFactory feature_provider_factory = {});
  SmoothnessLearningTasks(const SmoothnessLearningTasks&) = delete;
  SmoothnessLearningTasks& operator=(const SmoothnessLearningTasks&) = delete;

  learning::LearningEngine* engine() const { return engine_.get(); }
  learning::LearningTaskController* table_controller() const { return table_controller_.get(); }
  learning::LearningTaskController* tree_controller() const { return tree_controller_.get(); }
  learning::LearningTaskController* tree_200_controller() const { return tree_200_controller_.get(); }
  learning::LearningTaskController* enhanced_controller() const { return enhanced_controller_.get(); }

 private:
  std::unique_ptr<learning::LearningEngine> engine_;
  std::unique_ptr<learning::LearningTaskController> table_controller_;
  std::unique_ptr<learning::LearningTaskController> tree_controller_;
  std::unique_ptr<learning::LearningTaskController> tree_200_controller_;
  std::unique_ptr<learning::LearningTaskController> enhanced_controller_;
};

}  // namespace media

#endif  // BRONTILE_MEDIA_DECODE_STATS_SMOOTHNESS_LEARNING_TASKS_H_
