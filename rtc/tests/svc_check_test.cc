// Codes every scalability mode with libaom, from the layer frame plans, and decodes each
// decode target's frames with dav1d: nothing a target keeps may fail or differ from the whole
// stream's pictures.
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing/command_output.h"
#include "rtc/svc/layering_scheme.h"

namespace rtc::svc {
namespace {

std::string RunCheck(const std::string& arguments, int* status) {
  return base::testing::CommandOutput(std::string(BRONTILE_SVC_CHECK) + " " + arguments, status);
}

TEST(SvcCheckTest, EveryDecodeTargetDecodesWhatItKeeps) {
  int status = -1;
  std::istringstream list(RunCheck("--list", &status));
  ASSERT_EQ(status, 0);
  std::vector<std::string> modes;
  for (std::string mode; list >> mode;) modes.push_back(mode);
  EXPECT_EQ(modes.size(), static_cast<size_t>(kScalabilityModeCount));
  for (const std::string& name : modes) {
    SCOPED_TRACE(name);
    const auto mode = ScalabilityModeFromName(name);
    ASSERT_TRUE(mode.has_value());
    const ModeRow& row = ScalabilityModeRow(*mode);
    std::istringstream lines(RunCheck(name, &status));
    EXPECT_EQ(status, 0);
    int targets = 0, previous_kept = 0;
    std::string line_mode;
    int target, kept, decoded, errors;
    while (lines >> line_mode >> target >> kept >> decoded >> errors) {
      EXPECT_EQ(line_mode, name);
      EXPECT_EQ(target, targets);
      EXPECT_GT(kept, 0);
      EXPECT_EQ(decoded, kept) << "target " << target;
      EXPECT_EQ(errors, 0) << "target " << target;
      // A higher temporal layer of one spatial layer keeps more frames.
      if (target % row.temporal_layers != 0) {
        EXPECT_GT(kept, previous_kept);
      }
      previous_kept = kept;
      ++targets;
    }
    EXPECT_EQ(targets, row.spatial_layers * row.temporal_layers);
  }
  RunCheck("L9T9", &status);
  EXPECT_NE(status, 0);
}

}  // namespace
}  // namespace rtc::svc
