#include "media/decode_stats/learning_service.h"

#include <utility>

#include "base/logging.h"

namespace media::learning {

LearningTask DefaultLearningTask() { return LearningTask(); }

ValueDescription FeatureLibrary::NetworkType() {
  return ValueDescription{"NetworkType", Ordering::kUnordered, PrivacyMode::kExcludeFromReports};
}

ValueDescription FeatureLibrary::BatteryPower() {
  return ValueDescription{"BatteryPower", Ordering::kUnordered, PrivacyMode::kExcludeFromReports};
}

LearningEngine::LearningEngine(std::shared_ptr<base::SequencedTaskRunner> background)
    : background_(std::move(background)) {}

bool LearningEngine::RegisterTask(const LearningTask& task, std::unique_ptr<FeatureProvider> feature_provider) {
  std::lock_guard<std::mutex> hold(lock_);
  if (tasks_.count(task.name)) {
    LOG(ERROR) << "The learning task " << task.name << " is registered already";
    return false;
  }
  tasks_.emplace(task.name, Registered{task, std::move(feature_provider)});
  order_.push_back(task.name);
  return true;
}

std::unique_ptr<LearningTaskController> LearningEngine::GetController(const std::string& task_name) const {
  std::lock_guard<std::mutex> hold(lock_);
  auto it = tasks_.find(task_name);
  if (it == tasks_.end()) return nullptr;
  return std::make_unique<LearningTaskController>(it->second.task);
}

std::vector<std::string> LearningEngine::task_names() const {
  std::lock_guard<std::mutex> hold(lock_);
  return order_;
}

bool LearningEngine::HasFeatureProvider(const std::string& task_name) const {
  std::lock_guard<std::mutex> hold(lock_);
  auto it = tasks_.find(task_name);
  return it != tasks_.end() && it->second.feature_provider != nullptr;
}

}  // namespace media::learning
