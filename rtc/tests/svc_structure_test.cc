// The frame dependency structures of the scalability modes, checked against the frames their own
// layering schemes plan.
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rtc/svc/frame_dependency_structure.h"
#include "rtc/svc/layering_scheme.h"

namespace rtc::svc {
namespace {

// Checks the lists and indication texts of a dependency structure, then the structures the
// layering schemes build for the modes. The mode tests loop over AllModes, which counts on enum
// values running without gaps from 0. The last test plans superframes, follows the buffers to
// learn which frame references which, and closes those references into one frame set per decode
// target. From these sets it derives the template a frame needs and looks it up, so planner and
// structure have to change together.
std::vector<ScalabilityMode> AllModes() {
  std::vector<ScalabilityMode> modes;
  for (int32_t i = 0; i < kScalabilityModeCount; ++i) modes.push_back(static_cast<ScalabilityMode>(i));
  return modes;
}

TEST(FrameDependencyStructureTest, ResizedTemplatesStartAsDefaults) {
  FrameDependencyStructure structure;
  structure.templates.resize(5);
  ASSERT_EQ(structure.templates.size(), 5u);
  for (size_t i = 0; i < 5; ++i) {
    const FrameDependencyTemplate& t = structure.TemplateAt(i);
    EXPECT_EQ(t.spatial_id, 0);
    EXPECT_EQ(t.temporal_id, 0);
    EXPECT_TRUE(t.decode_target_indications.empty());
    EXPECT_TRUE(t.frame_diffs.empty());
    EXPECT_TRUE(t.chain_diffs.empty());
  }
  structure.templates.resize(2);
  EXPECT_EQ(structure.templates.size(), 2u);
  // After the shrink, index 2 is the first one out of range. The message gives the index and the
  // present size, so the check goes by the two templates left, not by the five held before.
  EXPECT_DEATH(structure.TemplateAt(2), "template 2 of 2");
}

TEST(FrameDependencyStructureTest, CopiesOfSpilledListsAreIndependent) {
  FrameDependencyStructure original;
  original.decode_target_protected_by_chain.assign(12, 1);  // past the 10 held inline
  FrameDependencyTemplate& t = original.templates.emplace_back();
  t.decode_target_indications = ParseIndicationText("SSSRRRRRRDDD-");
  t.frame_diffs = {1, 2, 3, 4, 5, 6};
  t.chain_diffs = {7, 8, 9, 10, 11};
  FrameDependencyStructure copy = original;
  ASSERT_EQ(copy, original);
  copy.templates[0].frame_diffs[0] = 99;
  copy.templates[0].chain_diffs.push_back(12);
  copy.templates[0].decode_target_indications[0] = DecodeTargetIndication::kNotPresent;
  copy.decode_target_protected_by_chain[11] = 0;
  EXPECT_EQ(original.templates[0].frame_diffs[0], 1);
  EXPECT_EQ(original.templates[0].chain_diffs.size(), 5u);
  EXPECT_EQ(IndicationText(original.templates[0].decode_target_indications), "SSSRRRRRRDDD-");
  EXPECT_EQ(original.decode_target_protected_by_chain[11], 1);
}

TEST(FrameDependencyStructureTest, IndicationTexts) {
  EXPECT_EQ(ParseIndicationText("-DSR"),
            (DecodeTargetIndications{DecodeTargetIndication::kNotPresent,
                                     DecodeTargetIndication::kDiscardable,
                                     DecodeTargetIndication::kSwitch,
                                     DecodeTargetIndication::kRequired}));
  // An unknown character is taken as required: nothing is dropped on its account.
  EXPECT_EQ(IndicationText(ParseIndicationText("x-")), "R-");
  EXPECT_TRUE(ParseIndicationText("").empty());
}

TEST(ScalabilityModeTest, NamesRoundTrip) {
  EXPECT_EQ(kScalabilityModeCount, 22);
  for (ScalabilityMode mode : AllModes())
    EXPECT_EQ(ScalabilityModeFromName(ScalabilityModeName(mode)), mode);
  EXPECT_EQ(ScalabilityModeFromName("L2T2_KEY_SHIFT"), ScalabilityMode::kL2T2KeyShift);
  EXPECT_FALSE(ScalabilityModeFromName("L4T1").has_value());
  EXPECT_FALSE(ScalabilityModeFromName("l1t1").has_value());
}

TEST(ScalabilityModeTest, StructuresHaveTheirModesShape) {
  for (ScalabilityMode mode : AllModes()) {
    SCOPED_TRACE(ScalabilityModeName(mode));
    auto scheme = CreateLayeringScheme(mode);
    const FrameDependencyStructure structure = scheme->BuildDependencyStructure();
    EXPECT_EQ(structure, scheme->BuildDependencyStructure());
    const int32_t S = scheme->spatial_layers(), T = scheme->temporal_layers();
    EXPECT_EQ(structure.structure_id, 0);
    EXPECT_EQ(structure.decode_target_count, S * T);
    EXPECT_EQ(structure.chain_count, S >= 2 ? S : 1);
    EXPECT_TRUE(structure.render_resolutions.empty());
    ASSERT_EQ(structure.decode_target_protected_by_chain.size(), static_cast<size_t>(S * T));
    // Targets are numbered by spatial layer first, then temporal layer, so d / T is the spatial
    // layer and also its chain. With S = 2 and T = 3, targets 0 to 2 use chain 0 and targets 3 to
    // 5 chain 1 (4 / 3 = 1).
    for (int32_t d = 0; d < S * T; ++d)
      EXPECT_EQ(structure.decode_target_protected_by_chain[d], S >= 2 ? d / T : 0);
    int keys = 0;
    for (const FrameDependencyTemplate& t : structure.templates) {
      EXPECT_EQ(t.decode_target_indications.size(), static_cast<size_t>(S * T));
      EXPECT_EQ(t.chain_diffs.size(), static_cast<size_t>(structure.chain_count));
      EXPECT_LE(t.frame_diffs.size(), 2u);
      EXPECT_LT(t.spatial_id, S);
      EXPECT_LT(t.temporal_id, T);
      if (t.frame_diffs.empty()) ++keys;
    }
    // Simulcast layers do not depend on one another, so each needs a template for a frame that
    // references nothing. In the other schemes a single template may lack frame diffs.
    EXPECT_EQ(keys, scheme->kind() == SchemeKind::kSimulcast ? S : 1);
  }
}

TEST(ScalabilityModeTest, KeyShiftHasDoubledTemporalLayerZeroTemplates) {
  auto scheme = CreateLayeringScheme(ScalabilityMode::kL2T2KeyShift);
  const FrameDependencyStructure structure = scheme->BuildDependencyStructure();
  ASSERT_EQ(structure.templates.size(), 7u);
  EXPECT_TRUE(structure.templates[0].frame_diffs.empty());
  // The targets run (0,0), (0,1), (1,0), (1,1) as spatial and temporal layer, so SS-- means a
  // switch point for both targets of layer 0 and absence from those of layer 1. The two templates
  // must still differ in their diffs, or the last test would find one unused.
  for (size_t i : {1u, 2u}) {
    EXPECT_EQ(structure.templates[i].spatial_id, 0);
    EXPECT_EQ(structure.templates[i].temporal_id, 0);
    EXPECT_EQ(structure.templates[i].frame_diffs.size(), 1u);
    EXPECT_EQ(IndicationText(structure.templates[i].decode_target_indications), "SS--");
  }
  for (size_t i : {4u, 5u}) {
    EXPECT_EQ(structure.templates[i].spatial_id, 1);
    EXPECT_EQ(structure.templates[i].temporal_id, 0);
    EXPECT_EQ(structure.templates[i].frame_diffs.size(), 1u);
    EXPECT_EQ(IndicationText(structure.templates[i].decode_target_indications), "--SS");
  }
  for (size_t i = 1; i < 7; ++i) EXPECT_FALSE(structure.templates[i].frame_diffs.empty());
}

// Codes a stretch of superframes with every decode target active and derives, for each frame, the
// template the dependency descriptor would need: its frame diffs from the buffers it references,
// its chain diffs from the frames of each chain, and its indications from which later frames of
// each decode target reference it. Every frame must find its template and every template a frame.
struct CodedFrame {
  int32_t number;
  int32_t spatial;
  int32_t temporal;
  std::vector<int32_t> references;
};

// The by-value seeds serve as both visited set and result: a reference is pushed only when its
// insertion is new, so shared ones are expanded once. Frame numbers index frames directly. If
// frame 2 references 1 and 1 references 0, the seeds {2} grow to {0, 1, 2}.
std::set<int32_t> Closure(const std::vector<CodedFrame>& frames, std::set<int32_t> seeds) {
  std::vector<int32_t> stack(seeds.begin(), seeds.end());
  while (!stack.empty()) {
    const int32_t f = stack.back();
    stack.pop_back();
    for (int32_t r : frames[f].references)
      if (seeds.insert(r).second) stack.push_back(r);
  }
  return seeds;
}

TEST(ScalabilityModeTest, TemplatesDescribeThePlannedFrames) {
  for (ScalabilityMode mode : AllModes()) {
    SCOPED_TRACE(ScalabilityModeName(mode));
    auto scheme = CreateLayeringScheme(mode);
    const FrameDependencyStructure structure = scheme->BuildDependencyStructure();
    const int32_t S = scheme->spatial_layers(), T = scheme->temporal_layers();
    std::vector<CodedFrame> frames;
    std::map<int32_t, int32_t> buffers;  // buffer id -> frame number
    for (int superframe = 0; superframe < 48; ++superframe) {
      const LayerFramePlans plans = scheme->PlanNextFrames(false);
      ASSERT_FALSE(plans.empty());
      for (const LayerFramePlan& plan : plans) {
        CodedFrame frame{static_cast<int32_t>(frames.size()), plan.spatial_id, plan.temporal_id, {}};
        for (const BufferUse& use : plan.buffer_uses) {
          if (!use.referenced) continue;
          // Checked first because operator[] would add a missing buffer with frame number 0 and so
          // invent a reference to frame 0.
          ASSERT_TRUE(buffers.count(use.buffer_id)) << "buffer " << use.buffer_id << " is empty";
          frame.references.push_back(buffers[use.buffer_id]);
        }
        EXPECT_EQ(plan.key_frame, frame.references.empty());
        // Updates wait until all references are resolved: a buffer both read and written must
        // yield the earlier frame, not this one with a diff of 0. They come before the next plan,
        // which may reference this frame within the same superframe.
        for (const BufferUse& use : plan.buffer_uses)
          if (use.updated) buffers[use.buffer_id] = frame.number;
        frames.push_back(frame);
      }
    }
    // A decode target holds what its own layer's frames need.
    std::vector<std::set<int32_t>> targets;
    // Spatial layer s and temporal layer t land at index s * T + t, the order of the structure's
    // indications. The chain look-up below relies on it too.
    for (int32_t s = 0; s < S; ++s) {
      for (int32_t t = 0; t < T; ++t) {
        std::set<int32_t> own;
        for (const CodedFrame& f : frames)
          if (f.spatial == s && f.temporal <= t) own.insert(f.number);
        targets.push_back(Closure(frames, own));
      }
    }
    std::vector<bool> used(structure.templates.size(), false);
    // Only the first half is compared. Indications depend on later frames, and the last frames
    // planned have none, so they would wrongly look discardable.
    for (size_t n = 0; n < frames.size() / 2; ++n) {
      const CodedFrame& f = frames[n];
      FrameDependencyTemplate derived;
      derived.spatial_id = f.spatial;
      derived.temporal_id = f.temporal;
      for (int32_t r : f.references) derived.frame_diffs.push_back(f.number - r);
      for (int32_t c = 0; c < structure.chain_count; ++c) {
        // The chain of layer c is that layer's target at temporal layer 0. lower_bound stops at
        // the frame itself or the next one, so the element before it is the last strictly earlier
        // chain frame: for chain {0, 2, 6} and frame 6 that is 2, and the diff is 4. With no
        // earlier chain frame the diff is 0.
        const std::set<int32_t>& chain = targets[c * T];
        auto previous = chain.lower_bound(f.number);
        derived.chain_diffs.push_back(previous == chain.begin() ? 0 : f.number - *std::prev(previous));
      }
      const std::set<int32_t> closure = Closure(frames, {f.number});
      for (const std::set<int32_t>& target : targets) {
        if (!target.count(f.number)) {
          derived.decode_target_indications.push_back(DecodeTargetIndication::kNotPresent);
          continue;
        }
        bool referenced = false, switchable = true;
        // A decoder that switches at f can count only on f's closure. Each later reference in the
        // target must lie in that closure or come after f; with f = 4 and closure {0, 4}, a later
        // frame that references 2 clears switchable.
        for (auto it = target.upper_bound(f.number); it != target.end(); ++it) {
          for (int32_t r : frames[*it].references) {
            referenced |= r == f.number;
            switchable &= closure.count(r) || (r > f.number && target.count(r));
          }
        }
        derived.decode_target_indications.push_back(
            !referenced ? DecodeTargetIndication::kDiscardable
                        : (switchable ? DecodeTargetIndication::kSwitch
                                      : DecodeTargetIndication::kRequired));
      }
      // find returns the first equal template, so a duplicate would leave its twin unmarked and
      // fail the check for unused templates.
      auto match = std::find(structure.templates.begin(), structure.templates.end(), derived);
      ASSERT_NE(match, structure.templates.end())
          << "frame " << n << " (" << f.spatial << "/" << f.temporal << ", "
          << IndicationText(derived.decode_target_indications) << ") has no template";
      used[match - structure.templates.begin()] = true;
    }
    for (size_t i = 0; i < used.size(); ++i) EXPECT_TRUE(used[i]) << "template " << i << " unused";
  }
}

}  // namespace
}  // namespace rtc::svc
