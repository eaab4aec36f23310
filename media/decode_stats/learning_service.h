// The learning service's side that the media stack uses: task descriptions (what to predict from
// which features, with which model), an engine that registers them on its own background sequence,
// the controllers through which playbacks would be fed to a task, and the feature library's
// descriptions. Training and prediction are not here; later work serves the registered tasks.
#ifndef BRONTILE_MEDIA_DECODE_STATS_LEARNING_SERVICE_H_
#define BRONTILE_MEDIA_DECODE_STATS_LEARNING_SERVICE_H_

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/functional/callback.h"
#include "base/task/task_runner.h"

namespace media::learning {

enum class Ordering : int32_t { kUnordered = 0, kNumeric = 1 };
// The second setting of a description: whether the value may be reported as it is.
enum class PrivacyMode : int32_t { kIncludeInReports = 0, kExcludeFromReports = 1 };

struct ValueDescription {
  std::string name;
  Ordering ordering = Ordering::kUnordered;
  PrivacyMode privacy_mode = PrivacyMode::kExcludeFromReports;
  bool operator==(const ValueDescription&) const = default;
};

enum class ModelKind : int32_t { kTree = 0, kLookupTable = 1 };

struct LearningTask {
  std::string name;
  ModelKind model = ModelKind::kTree;
  std::vector<ValueDescription> feature_descriptions;
  ValueDescription target_description;
  // Predictions count as "bad" above this target value (the dropped-frame ratio here).
  double smoothness_threshold = 0.1;
  bool report_via_histograms = false;
  bool report_via_aggregates = false;
  size_t max_data_set_size = 100;
  // The settings that start from the default description.
  double min_new_data_fraction = 0.1;
  int32_t rf_number_of_trees = 100;
  // 0: every feature in each tree.
  int32_t feature_subset_size = 0;
};
// The description every task starts from.
LearningTask DefaultLearningTask();

// Supplies the features of a task that come from outside the playback (the network, the power
// source); the engine adds them to each example.
class FeatureProvider {
 public:
  virtual ~FeatureProvider() = default;
  virtual std::vector<std::string> ProvidedFeatureNames() const = 0;
};
using FeatureProviderFactory =
    base::RepeatingCallback<std::unique_ptr<FeatureProvider>(const LearningTask& task)>;

// The feature library's descriptions of values the service finds itself.
struct FeatureLibrary {
  static ValueDescription NetworkType();
  static ValueDescription BatteryPower();
};

// The handle through which examples of one registered task would be added.
class LearningTaskController {
 public:
  explicit LearningTaskController(LearningTask task) : task_(std::move(task)) {}
  const LearningTask& task() const { return task_; }

 private:
  LearningTask task_;
};

class LearningEngine {
 public:
  // The engine works on `background`.
  explicit LearningEngine(std::shared_ptr<base::SequencedTaskRunner> background);
  LearningEngine(const LearningEngine&) = delete;
  LearningEngine& operator=(const LearningEngine&) = delete;

  // A second task of an existing name is refused (false).
  bool RegisterTask(const LearningTask& task, std::unique_ptr<FeatureProvider> feature_provider);
  // Null for a name never registered.
  std::unique_ptr<LearningTaskController> GetController(const std::string& task_name) const;

  std::vector<std::string> task_names() const;
  // Whether the task was registered with a feature provider.
  bool HasFeatureProvider(const std::string& task_name) const;
  const std::shared_ptr<base::SequencedTaskRunner>& background() const { return background_; }

 private:
  struct Registered {
    LearningTask task;
    std::unique_ptr<FeatureProvider> feature_provider;
  };
  std::shared_ptr<base::SequencedTaskRunner> background_;
  mutable std::mutex lock_;
  std::map<std::string, Registered> tasks_;
  std::vector<std::string> order_;
};

}  // namespace media::learning

#endif  // BRONTILE_MEDIA_DECODE_STATS_LEARNING_SERVICE_H_
