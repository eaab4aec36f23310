/*
 * Checks the learning tasks that are set up for predicting playback smoothness, reading each
 * task's description back through its controller. Constructed without a factory there are three
 * tasks; passing a feature provider factory adds a fourth, which has extra features and is
 * registered with the provider the factory made. The last test goes below this set-up and checks
 * the engine's own rule that a task name can be registered once.
 */
#include "media/decode_stats/smoothness_learning_tasks.h"

#include <gtest/gtest.h>

namespace media {
namespace {

using learning::Ordering;

// Supplies names alone, which is enough for these tests: they check that a provider is registered,
// not what values it produces.
class NamedProvider : public learning::FeatureProvider {
 public:
  std::vector<std::string> ProvidedFeatureNames() const override { return {"NetworkType", "BatteryPower"}; }
};

TEST(SmoothnessLearningTasksTest, ThreeTasksWithoutAFactory) {
  SmoothnessLearningTasks tasks;
  EXPECT_EQ(tasks.engine()->task_names(),
            (std::vector<std::string>{"PlaybackSmoothTable", "PlaybackSmoothTree", "PlaybackBaggedTree200"}));
  // These are fatal checks because the table below dereferences the controllers.
  ASSERT_NE(tasks.table_controller(), nullptr);
  ASSERT_NE(tasks.tree_controller(), nullptr);
  ASSERT_NE(tasks.tree_200_controller(), nullptr);
  EXPECT_EQ(tasks.enhanced_controller(), nullptr);

  struct Expected {
    learning::LearningTaskController* controller;
    learning::ModelKind model;
    size_t max_data_set_size;
  } expected[] = {{tasks.table_controller(), learning::ModelKind::kLookupTable, 100},
                  {tasks.tree_controller(), learning::ModelKind::kTree, 100},
                  {tasks.tree_200_controller(), learning::ModelKind::kTree, 200}};
  // The three tasks differ in model and data set size but share target, features, threshold and
  // reporting, so one loop checks the common part. The task name is streamed into several checks
  // to tell which one failed.
  for (const Expected& e : expected) {
    const learning::LearningTask& task = e.controller->task();
    EXPECT_EQ(task.model, e.model) << task.name;
    EXPECT_EQ(task.max_data_set_size, e.max_data_set_size) << task.name;
    EXPECT_EQ(task.target_description.name, "dropped_ratio");
    EXPECT_EQ(task.target_description.ordering, Ordering::kNumeric);
    // Fatal, since the next lines index up to element 3.
    ASSERT_EQ(task.feature_descriptions.size(), 4u);
    EXPECT_EQ(task.feature_descriptions[0].name, "codec_profile");
    EXPECT_EQ(task.feature_descriptions[0].ordering, Ordering::kUnordered);
    // Only the codec profile is a category without order; features 1 to 3 are numbers.
    for (size_t i = 1; i < 4; ++i) EXPECT_EQ(task.feature_descriptions[i].ordering, Ordering::kNumeric);
    for (const auto& feature : task.feature_descriptions)
      EXPECT_EQ(static_cast<int>(feature.privacy_mode), 1) << feature.name;
    EXPECT_DOUBLE_EQ(task.smoothness_threshold, 0.1);
    EXPECT_TRUE(task.report_via_histograms);
    EXPECT_TRUE(task.report_via_aggregates);
    // No factory was given, so no task may have a provider.
    EXPECT_FALSE(tasks.engine()->HasFeatureProvider(task.name));
  }
}

TEST(SmoothnessLearningTasksTest, AFactoryAddsTheEnhancedTaskWithItsProvider) {
  int made = 0;
  // The factory receives the description of the task it is to serve. The name check inside it and
  // the count of one together show that the three basic tasks do not ask for a provider.
  SmoothnessLearningTasks tasks(base::BindRepeating(
      [](int* made, const learning::LearningTask& task) -> std::unique_ptr<learning::FeatureProvider> {
        ++*made;
        EXPECT_EQ(task.name, "EnhancedSmoothnessTree200");
        return std::make_unique<NamedProvider>();
      },
      &made));
  EXPECT_EQ(made, 1);
  ASSERT_NE(tasks.enhanced_controller(), nullptr);
  const learning::LearningTask& task = tasks.enhanced_controller()->task();
  EXPECT_EQ(task.model, learning::ModelKind::kTree);
  EXPECT_EQ(task.max_data_set_size, 200u);
  // The four common features come first, so the three additions sit at indexes 4 to 6.
  ASSERT_EQ(task.feature_descriptions.size(), 7u);
  EXPECT_EQ(task.feature_descriptions[4].name, "origin");
  EXPECT_EQ(task.feature_descriptions[4].ordering, Ordering::kUnordered);
  EXPECT_EQ(task.feature_descriptions[5], learning::FeatureLibrary::NetworkType());
  EXPECT_EQ(task.feature_descriptions[6], learning::FeatureLibrary::BatteryPower());
  EXPECT_TRUE(tasks.engine()->HasFeatureProvider(task.name));
  // The earlier tasks keep their four features.
  EXPECT_EQ(tasks.tree_200_controller()->task().feature_descriptions.size(), 4u);
}

TEST(LearningEngineTest, ASecondTaskOfOneNameIsRefused) {
  learning::LearningEngine engine(nullptr);
  learning::LearningTask task;
  task.name = "T";
  EXPECT_TRUE(engine.RegisterTask(task, nullptr));
  // The refusal is reported by the return value, and the name count of 1 below shows that the
  // second attempt left no duplicate behind.
  EXPECT_FALSE(engine.RegisterTask(task, nullptr));
  EXPECT_EQ(engine.GetController("unknown"), nullptr);
  EXPECT_EQ(engine.task_names().size(), 1u);
}

}  // namespace
}  // namespace media
