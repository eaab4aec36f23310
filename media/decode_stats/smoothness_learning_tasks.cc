#include "media/decode_stats/smoothness_learning_tasks.h"

#include "base/task/thread_pool.h"

namespace media {

static_assert(sizeof(kSmoothnessTableTaskName) - 1 == 19);
static_assert(sizeof(kSmoothnessTreeTaskName) - 1 == 18);
static_assert(sizeof(kSmoothnessTree200TaskName) - 1 == 21);
static_assert(sizeof(kSmoothnessEnhancedTaskName) - 1 == 25);

using learning::LearningTask;
using learning::ModelKind;
using learning::Ordering;
using learning::PrivacyMode;
using learning::ValueDescription;

namespace {

ValueDescription Feature(const char* name, Ordering ordering) {
  return ValueDescription{name, ordering, PrivacyMode::kExcludeFromReports};
}

}  // namespace

SmoothnessLearningTasks::SmoothnessLearningTasks(learning::FeatureProviderFactory feature_provider_factory)
    : engine_(std::make_unique<learning::LearningEngine>(base::ThreadPool::GetInstance()->CreateSequencedTaskRunner())) {
  LearningTask task = learning::DefaultLearningTask();
  task.target_description = Feature(kDroppedRatioTarget, Ordering::kNumeric);
  task.feature_descriptions = {Feature(kCodecProfileFeature, Ordering::kUnordered),
                               Feature(kWidthFeature, Ordering::kNumeric), Feature(kHeightFeature, Ordering::kNumeric),
                               Feature(kFrameRateFeature, Ordering::kNumeric)};
  task.name = "no name";
  task.model = ModelKind::kLookupTable;
  task.smoothness_threshold = 0.1;
  task.report_via_histograms = true;
  task.report_via_aggregates = true;

  task.name = kSmoothnessTableTaskName;
  task.model = ModelKind::kLookupTable;
  task.max_data_set_size = 100;
  engine_->RegisterTask(task, nullptr);
  table_controller_ = engine_->GetController(task.name);

  task.name = kSmoothnessTreeTaskName;
  task.model = ModelKind::kTree;
  task.max_data_set_size = 100;
  engine_->RegisterTask(task, nullptr);
  tree_controller_ = engine_->GetController(task.name);

  task.name = kSmoothnessTree200TaskName;
  task.model = ModelKind::kTree;
  task.max_data_set_size = 200;
  engine_->RegisterTask(task, nullptr);
  tree_200_controller_ = engine_->GetController(task.name);

  if (feature_provider_factory) {
    task.name = kSmoothnessEnhancedTaskName;
    task.model = ModelKind::kTree;
    task.max_data_set_size = 200;
    task.feature_descriptions.push_back(Feature(kOriginFeature, Ordering::kUnordered));
    task.feature_descriptions.push_back(learning::FeatureLibrary::NetworkType());
    task.feature_descriptions.push_back(learning::FeatureLibrary::BatteryPower());
    std::unique_ptr<learning::FeatureProvider> provider = feature_provider_factory.Run(task);
    engine_->RegisterTask(task, std::move(provider));
    enhanced_controller_ = engine_->GetController(task.name);
  }
}

}  // namespace media
