// Layer frame planning of the scalability modes and the division of rates among layers.
#include <gtest/gtest.h>

#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "base/logging.h"
#include "rtc/svc/layer_rates.h"
#include "rtc/svc/layering_scheme.h"

namespace rtc::svc {
namespace {

// A frame that reads buffer b and leaves it as it is; U replaces the buffer without reading it,
// and RU does both.
BufferUse R(int32_t b) { return {b, true, false}; }
BufferUse U(int32_t b) { return {b, false, true}; }
BufferUse RU(int32_t b) { return {b, true, true}; }

// Builds one expected frame: `s` is its spatial and `t` its temporal layer. The uses keep the
// order given here.
LayerFramePlan Plan(FramePatternCode code, bool key, int32_t s, int32_t t,
                    std::vector<BufferUse> uses) {
  LayerFramePlan plan;
  plan.pattern_code = code;
  plan.key_frame = key;
  plan.spatial_id = s;
  plan.temporal_id = t;
  plan.buffer_uses.assign(uses.begin(), uses.end());
  return plan;
}

// The bit of a target is spatial * temporal_layers + temporal: with 3 temporal layers {1, 0} is
// bit 3, so the mask is 8. Callers must pass the mode's own temporal layer count or the bits mean
// other targets.
uint32_t Targets(int32_t temporal_layers, std::vector<std::pair<int, int>> active) {
  uint32_t bits = 0;
  for (auto [s, t] : active) bits |= 1u << (s * temporal_layers + t);
  return bits;
}

// Plans that many superframes without asking for a restart and takes the code of the first frame
// in each, or 0 for an empty plan. It moves the scheme on, so some tests call it just to reach a
// later point in the pattern.
std::vector<FramePatternCode> Codes(LayeringScheme& scheme, int superframes) {
  std::vector<FramePatternCode> codes;
  for (int i = 0; i < superframes; ++i) {
    LayerFramePlans plans = scheme.PlanNextFrames(false);
    codes.push_back(plans.empty() ? 0 : plans[0].pattern_code);
  }
  return codes;
}

// Counts warnings while it lives.
class WarningCounter {
 public:
  // The handler is global and holds `this`, so the destructor has to remove it. It puts in an
  // empty handler, not the one before, so only one counter may live at a time.
  WarningCounter() {
    base::SetLogMessageHandler([this](base::LogSeverity severity, const char*, int,
                                      std::string_view message) {
      if (severity == base::LOG_WARNING) {
        ++count;
        last = std::string(message);
      }
      return true;
    });
  }
  ~WarningCounter() { base::SetLogMessageHandler({}); }
  int count = 0;
  std::string last;
};

TEST(LayerFramePlanningTest, NoActiveDecodeTargetPlansNothing) {
  FullSvcScheme scheme(ScalabilityMode::kL2T2);
  ASSERT_FALSE(scheme.PlanNextFrames(false).empty());
  // The first superframe is a key one although no restart was asked for.
  EXPECT_EQ(scheme.last_pattern_code(), FullSvcScheme::kKey);
  scheme.SetActiveDecodeTargets(0);
  WarningCounter warnings;
  EXPECT_TRUE(scheme.PlanNextFrames(false).empty());
  // An empty plan for want of active targets sets the last pattern back to 0 and, unlike a plan
  // that can't find a reference, logs no warning.
  EXPECT_EQ(scheme.last_pattern_code(), 0);
  EXPECT_EQ(warnings.count, 0);
}

TEST(LayerFramePlanningTest, FullSvcSuperframes) {
  using F = FullSvcScheme;
  {
    SCOPED_TRACE("L3T3 key superframe after a restart");
    F scheme(ScalabilityMode::kL3T3);
    scheme.PlanNextFrames(false);
    // Only the lowest frame is marked as a key frame. Those above it read the layer just below in
    // the same superframe, so each layer must write its buffer before the next is coded.
    EXPECT_EQ(scheme.PlanNextFrames(true),
              (LayerFramePlans{Plan(F::kKey, true, 0, 0, {U(0)}),
                               Plan(F::kKey, false, 1, 0, {R(0), U(1)}),
                               Plan(F::kKey, false, 2, 0, {R(1), U(2)})}));
  }
  {
    SCOPED_TRACE("L3T3 delta T0 without layer 1's temporal layer 0");
    F scheme(ScalabilityMode::kL3T3);
    EXPECT_EQ(Codes(scheme, 4),
              (std::vector<FramePatternCode>{F::kKey, F::kDeltaT2FromT0, F::kDeltaT1,
                                             F::kDeltaT2FromT1}));
    // Clears bit 3 of the mask; layer 1's temporal layers 1 and 2 stay active, but its T0 frame is
    // no longer coded.
    scheme.SetActiveDecodeTargets(scheme.active_decode_targets() & ~Targets(3, {{1, 0}}));
    // With no frame of layer 1 in this superframe, layer 2 reads buffer 0 of layer 0 instead of
    // buffer 1, beside its own buffer 2.
    EXPECT_EQ(scheme.PlanNextFrames(false),
              (LayerFramePlans{Plan(F::kDeltaT0, false, 0, 0, {RU(0)}),
                               Plan(F::kDeltaT0, false, 2, 0, {R(0), RU(2)})}));
    // Layer 1 missed this T0, so its old T0 buffer may no longer be used as a reference.
    EXPECT_FALSE(scheme.can_reference_t0().Contains(1));
    EXPECT_TRUE(scheme.can_reference_t0().Contains(2));
  }
  {
    SCOPED_TRACE("L2T2 delta T1");
    F scheme(ScalabilityMode::kL2T2);
    scheme.PlanNextFrames(false);
    // Layer 0 writes buffer 2 so that layer 1 can read it in the same superframe. Layer 1 is the
    // top layer and writes nothing, as no later frame reads a T1 frame in two temporal layers.
    EXPECT_EQ(scheme.PlanNextFrames(false),
              (LayerFramePlans{Plan(F::kDeltaT1, false, 0, 1, {R(0), U(2)}),
                               Plan(F::kDeltaT1, false, 1, 1, {R(1), R(2)})}));
  }
  {
    SCOPED_TRACE("L3T3 delta T2 after T1 reads the T1 buffers");
    F scheme(ScalabilityMode::kL3T3);
    // Three superframes (key, T2, T1) leave the scheme just before the T2 that follows T1.
    Codes(scheme, 3);
    // Each layer reads its own T1 buffer, 3 to 5. Buffers 6 and 7 only carry the picture up to the
    // next spatial layer, so the top one writes none.
    EXPECT_EQ(scheme.PlanNextFrames(false),
              (LayerFramePlans{Plan(F::kDeltaT2FromT1, false, 0, 2, {R(3), U(6)}),
                               Plan(F::kDeltaT2FromT1, false, 1, 2, {R(4), R(6), U(7)}),
                               Plan(F::kDeltaT2FromT1, false, 2, 2, {R(5), R(7)})}));
  }
}

TEST(LayerFramePlanningTest, TemporalPatterns) {
  // The codes are each scheme's own numbers and can't be compared between rows: the first
  // superframe is 1 in L2T2 but 4 in S2T3.
  struct Case {
    ScalabilityMode mode;
    std::vector<std::pair<int, int>> inactive;
    std::vector<FramePatternCode> codes;
  };
  const Case cases[] = {
      {ScalabilityMode::kL1T3, {}, {1, 5, 3, 4, 2, 5, 3, 4, 2}},
      {ScalabilityMode::kL1T3, {{0, 2}}, {1, 3, 2, 3, 2}},  // no temporal layer 2: it is passed over
      {ScalabilityMode::kL2T2, {}, {1, 3, 2, 3}},
      {ScalabilityMode::kL3T1, {}, {1, 2, 2}},
      {ScalabilityMode::kS2T3, {}, {4, 1, 2, 3, 4, 1}},
      {ScalabilityMode::kS3T2, {}, {4, 2, 4}},
      {ScalabilityMode::kL2T3Key, {}, {1, 3, 4, 5, 2, 3}},
      {ScalabilityMode::kL3T2Key, {}, {1, 4, 2, 4}},
      {ScalabilityMode::kL1T1, {}, {1, 2, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ScalabilityModeName(c.mode));
    auto scheme = CreateLayeringScheme(c.mode);
    // The pairs in `inactive` are taken out of the set the scheme starts with, so an empty list
    // leaves it as it is.
    scheme->SetActiveDecodeTargets(scheme->active_decode_targets() &
                                   ~Targets(scheme->temporal_layers(), c.inactive));
    EXPECT_EQ(Codes(*scheme, static_cast<int>(c.codes.size())), c.codes);
  }
}

TEST(LayerFramePlanningTest, EmptyPlanRestartsOnceWithOneWarning) {
  using F = FullSvcScheme;
  F scheme(ScalabilityMode::kL2T2);
  scheme.SetActiveDecodeTargets(Targets(2, {{0, 0}, {0, 1}}));
  // Layer 1 is off, so the key superframe has the one frame.
  EXPECT_EQ(scheme.PlanNextFrames(false), (LayerFramePlans{Plan(F::kKey, true, 0, 0, {U(0)})}));
  // Layer 0 goes, layer 1 comes: the delta T1 superframe finds nothing layer 1 can reference.
  scheme.SetActiveDecodeTargets(Targets(2, {{1, 0}, {1, 1}}));
  WarningCounter warnings;
  // The caller asked for no restart, but gets a key superframe. With layer 0 off, layer 1's frame
  // is the key frame itself and reads nothing.
  EXPECT_EQ(scheme.PlanNextFrames(false), (LayerFramePlans{Plan(F::kKey, true, 1, 0, {U(1)})}));
  EXPECT_EQ(warnings.count, 1);
  EXPECT_NE(warnings.last.find("2 spatial and 2 temporal layers"), std::string::npos);
  EXPECT_NE(warnings.last.find("11--"), std::string::npos) << warnings.last;
  EXPECT_NE(warnings.last.find("last pattern key, chosen pattern delta T1"), std::string::npos)
      << warnings.last;
  // Nothing to plan even from a key superframe: the empty list, and no further warning.
  scheme.SetActiveDecodeTargets(Targets(2, {{1, 1}}));
  // A key superframe codes temporal layer 0, and only layer 1's temporal layer 1 is active, so not
  // even a restart finds a frame to plan.
  EXPECT_TRUE(scheme.PlanNextFrames(true).empty());
  EXPECT_EQ(warnings.count, 1);
}

TEST(LayerFramePlanningTest, SimulcastLayerJoinsWithItsOwnKeyFrame) {
  using Sim = SimulcastScheme;
  Sim scheme(ScalabilityMode::kS2T1);
  scheme.SetActiveDecodeTargets(Targets(1, {{0, 0}}));
  // The pattern is delta T0 although the frame is a key frame: here the key flag is set for each
  // layer by itself, not by the pattern.
  EXPECT_EQ(scheme.PlanNextFrames(false), (LayerFramePlans{Plan(Sim::kDeltaT0, true, 0, 0, {U(0)})}));
  scheme.SetActiveDecodeTargets(Targets(1, {{0, 0}, {1, 0}}));
  // Layer 0 goes on with a delta frame while layer 1 starts with its key frame in the same
  // superframe, as simulcast layers don't read each other.
  EXPECT_EQ(scheme.PlanNextFrames(false),
            (LayerFramePlans{Plan(Sim::kDeltaT0, false, 0, 0, {RU(0)}),
                             Plan(Sim::kDeltaT0, true, 1, 0, {U(1)})}));
  // A delta T2 of S2T3 reads the T1 buffer once a T1 frame was coded since the last T0.
  Sim three(ScalabilityMode::kS2T3);
  // The superframes are T0, T2 and T1; the next T2 is therefore the one that follows T1.
  Codes(three, 3);
  EXPECT_EQ(three.PlanNextFrames(false),
            (LayerFramePlans{Plan(Sim::kDeltaT2FromT1, false, 0, 2, {R(2)}),
                             Plan(Sim::kDeltaT2FromT1, false, 1, 2, {R(3)})}));
}

TEST(LayerFramePlanningTest, KeySvcBringsAJoiningLayerInWithAKeySuperframe) {
  using K = KeySvcScheme;
  K scheme(ScalabilityMode::kL2T2Key);
  scheme.SetActiveDecodeTargets(Targets(2, {{0, 0}, {0, 1}}));
  EXPECT_EQ(scheme.PlanNextFrames(false), (LayerFramePlans{Plan(K::kKey, true, 0, 0, {U(0)})}));
  EXPECT_EQ(scheme.PlanNextFrames(false), (LayerFramePlans{Plan(K::kDeltaT1, false, 0, 1, {R(0)})}));
  scheme.SetActiveDecodeTargets(Targets(2, {{0, 0}, {0, 1}, {1, 0}, {1, 1}}));
  // Layer 1 can read layer 0 only in a key superframe, so its joining makes layer 0 start anew
  // too, without a restart being asked for. In the superframes after it each layer reads just its
  // own buffer.
  EXPECT_EQ(scheme.PlanNextFrames(false),
            (LayerFramePlans{Plan(K::kKey, true, 0, 0, {U(0)}), Plan(K::kKey, false, 1, 0, {R(0), U(1)})}));
  EXPECT_EQ(scheme.PlanNextFrames(false),
            (LayerFramePlans{Plan(K::kDeltaT1, false, 0, 1, {R(0)}), Plan(K::kDeltaT1, false, 1, 1, {R(1)})}));
  EXPECT_EQ(scheme.PlanNextFrames(false),
            (LayerFramePlans{Plan(K::kDeltaT0, false, 0, 0, {RU(0)}), Plan(K::kDeltaT0, false, 1, 0, {RU(1)})}));
  EXPECT_EQ(scheme.PlanT2Superframe(7), (LayerFramePlans{}));  // no temporal layer 2 in L2T2_KEY
}

TEST(LayerFramePlanningTest, KeyShiftStates) {
  // This scheme's plans all have code 0, so the position in the pattern is followed through
  // next_state() instead.
  KeyShiftScheme scheme(ScalabilityMode::kL2T2KeyShift);
  EXPECT_EQ(scheme.PlanNextFrames(false),
            (LayerFramePlans{Plan(0, true, 0, 0, {U(0)}), Plan(0, false, 1, 0, {U(1), R(0)})}));
  EXPECT_EQ(scheme.next_state(), 1);
  // The temporal layers are shifted against each other: layer 0 codes its T0 while layer 1 codes a
  // T1, and the next superframe swaps them.
  EXPECT_EQ(scheme.PlanNextFrames(false),
            (LayerFramePlans{Plan(0, false, 0, 0, {RU(0)}), Plan(0, false, 1, 1, {R(1)})}));
  EXPECT_EQ(scheme.PlanNextFrames(false),
            (LayerFramePlans{Plan(0, false, 0, 1, {R(0)}), Plan(0, false, 1, 0, {RU(1)})}));
  // After the key superframe the states alternate between 1 and 2 and don't come back to the key
  // state on their own.
  EXPECT_EQ(scheme.next_state(), 1);
  // From state 1 with only layer 1's temporal layer 0 left.
  scheme.SetActiveDecodeTargets(Targets(2, {{1, 0}}));
  // In state 1 layer 1 would code a T1 frame, but that target is off, so it codes its T0 frame
  // here and the state still moves on to 2.
  EXPECT_EQ(scheme.PlanNextFrames(false), (LayerFramePlans{Plan(0, false, 1, 0, {RU(1)})}));
  EXPECT_EQ(scheme.next_state(), 2);
  // Only layer 1 in a key superframe: a key frame of its own.
  EXPECT_EQ(scheme.PlanNextFrames(true), (LayerFramePlans{Plan(0, true, 1, 0, {U(1)})}));
}

// A scheme copies a superframe it wrote before in the same state; the copies must be what writing
// them anew gives, through changes of the active targets (layers leaving and joining, warnings and
// restarts included) in every mode.
TEST(LayerFramePlanningTest, KeptPlansAreThePlansWrittenAnew) {
  for (int32_t m = 0; m < kModeRowCount; ++m) {
    const auto mode = static_cast<ScalabilityMode>(m);
    SCOPED_TRACE(ScalabilityModeName(mode));
    std::unique_ptr<LayeringScheme> kept = CreateLayeringScheme(mode);
    std::unique_ptr<LayeringScheme> written = CreateLayeringScheme(mode);
    // `written` has its kept plans turned off and works out each superframe again. For a mode
    // whose scheme is neither class both casts give null, and two schemes of the same kind are
    // compared.
    if (auto* full = dynamic_cast<FullSvcScheme*>(written.get()))
      full->memo_for_testing().DisableForTesting();
    if (auto* simulcast = dynamic_cast<SimulcastScheme*>(written.get()))
      simulcast->memo_for_testing().DisableForTesting();
    const int32_t targets = kept->spatial_layers() * kept->temporal_layers();
    // One bit for each target: 9 targets in L3T3 give 2^9 - 1 = 511.
    const uint32_t all = (1u << targets) - 1;
    // A fixed seed, so a failure comes back at the same mode and frame. Unsigned arithmetic wraps
    // on overflow, which the generator below relies on.
    uint32_t random = 12345;
    int kept_warnings = 0;
    int written_warnings = 0;
    for (int frame = 0; frame < 400; ++frame) {
      SCOPED_TRACE(frame);
      // Long stretches at one set of targets, so the kept plans are used; sometimes all of them.
      if (frame % 24 == 23) {
        random = random * 1103515245u + 12345u;
        // About one change in three turns all targets on. The others take arbitrary bits, which
        // may leave no target active, so empty plans are compared as well.
        const uint32_t active = (random >> 8) % 3 == 0 ? all : (random >> 12) & all;
        kept->SetActiveDecodeTargets(active);
        written->SetActiveDecodeTargets(active);
      }
      // 97 is 4 * 24 + 1, so the restarts at frames 96, 193, 290 and 387 come 1, 2, 3 and 4 frames
      // after a change of targets.
      const bool restart = frame % 97 == 96;
      LayerFramePlans from_kept;
      LayerFramePlans from_written;
      {
        // Each counter has a scope of its own, as the destructor of one removes the handler for
        // both.
        WarningCounter warnings;
        from_kept = kept->PlanNextFrames(restart);
        kept_warnings += warnings.count;
      }
      {
        WarningCounter warnings;
        from_written = written->PlanNextFrames(restart);
        written_warnings += warnings.count;
      }
      // Stops at the first difference; once the two schemes have parted, later frames would differ
      // as well.
      ASSERT_EQ(from_kept, from_written);
    }
    EXPECT_EQ(kept_warnings, written_warnings);
  }
}

// Planning into a reused list gives the plans a new list gets, whatever the list held before:
// more plans than any superframe has, with their buffer uses, or the superframe before.
TEST(LayerFramePlanningTest, PlansWrittenIntoAReusedListAreThePlansOfANewList) {
  enum Targets { kAll, kTopOff, kBottomOff, kNone };
  struct Step {
    Targets targets;
    bool restart;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"key superframes among deltas",
       {{kAll, false}, {kAll, false}, {kAll, true}, {kAll, true}, {kAll, false}, {kAll, false}}},
      {"top layer off and on",
       {{kAll, false}, {kAll, false}, {kTopOff, false}, {kTopOff, false}, {kTopOff, false},
        {kAll, false}, {kAll, false}, {kTopOff, true}, {kAll, false}}},
      {"lowest layer off and on",
       {{kAll, false}, {kBottomOff, false}, {kBottomOff, false}, {kAll, false}, {kAll, false},
        {kBottomOff, true}, {kAll, false}}},
      {"every target off and on",
       {{kAll, false}, {kNone, false}, {kNone, true}, {kAll, false}, {kAll, false}}},
  };
  // Eight buffer uses in each of the six plans, so anything left over from them would show in the
  // comparison.
  LayerFramePlan filler = Plan(9, true, 2, 2, {RU(0), RU(1), RU(2), RU(3), RU(4), RU(5), RU(6), RU(7)});
  for (const Case& c : cases) {
    for (int32_t m = 0; m < kModeRowCount; ++m) {
      const auto mode = static_cast<ScalabilityMode>(m);
      SCOPED_TRACE(std::string(c.name) + " in " + ScalabilityModeName(mode));
      std::unique_ptr<LayeringScheme> returning = CreateLayeringScheme(mode);
      std::unique_ptr<LayeringScheme> filling = CreateLayeringScheme(mode);
      const int32_t T = returning->temporal_layers();
      const uint32_t all = returning->active_decode_targets();
      // One layer's targets are T adjacent bits. For 3 spatial and 2 temporal layers `layer` is 3
      // and `top` is 3 << 4 = 48. With a single spatial layer the two are equal, and turning off
      // either leaves no target.
      const uint32_t layer = (1u << T) - 1;
      const uint32_t top = layer << ((returning->spatial_layers() - 1) * T);
      // Made once for each mode and case, so the first step meets the filler and each later one
      // the superframe before it.
      LayerFramePlans reused(6, filler);
      for (size_t i = 0; i < c.steps.size(); ++i) {
        SCOPED_TRACE(i);
        const Step& step = c.steps[i];
        const uint32_t active = step.targets == kAll       ? all
                                : step.targets == kTopOff  ? all & ~top
                                : step.targets == kBottomOff ? all & ~layer
                                                             : 0;
        returning->SetActiveDecodeTargets(active);
        filling->SetActiveDecodeTargets(active);
        WarningCounter warnings;
        const LayerFramePlans expected = returning->PlanNextFrames(step.restart);
        // Both schemes get the same targets and restarts in the same order, so their states stay
        // level and only the way the list is filled differs.
        filling->PlanNextFrames(step.restart, &reused);
        ASSERT_EQ(reused, expected);
      }
    }
  }
}

TEST(LayerRatesTest, GeometricSplitAddsUpToTheTotal) {
  // No layers give an empty list, not a list with a zero.
  EXPECT_TRUE(SplitRateGeometrically(0, 0).empty());
  EXPECT_EQ(SplitRateGeometrically(1, 1'234'567), (std::vector<BitsPerSecond>{1'234'567}));
  // The last total is above 2^31, so a split done in signed 32-bit numbers would fail.
  for (BitsPerSecond total : {BitsPerSecond{0}, BitsPerSecond{1}, BitsPerSecond{1'000'001},
                              BitsPerSecond{2'500'000'000}}) {
    for (uint32_t n : {2u, 3u, 5u}) {
      const auto rates = SplitRateGeometrically(n, total);
      ASSERT_EQ(rates.size(), n);
      // Holds for totals that don't divide evenly too, so what rounding leaves over has to be
      // given to some layer.
      EXPECT_EQ(std::accumulate(rates.begin(), rates.end(), BitsPerSecond{0}), total);
      // With a total of 0 or 1 the shares round to equal values, so the strict order is asked of
      // the large totals only.
      if (total >= 1'000'000) {
        for (uint32_t i = 1; i < n; ++i) EXPECT_GT(rates[i - 1], rates[i]);
      }
    }
  }
  const auto three = SplitRateGeometrically(3, 1'900'000);
  // Each layer gets 1.5 times the next: the weights 2.25, 1.5 and 1 add up to 4.75, and 1,900,000
  // / 4.75 = 400,000 is the last share.
  EXPECT_EQ(three, (std::vector<BitsPerSecond>{900'000, 600'000, 400'000}));
}

TEST(LayerRatesTest, InfiniteTotalSaturates) {
  // The weighted infinite total is out of the 64-bit range; it saturates instead of converting.
  const auto rates = SplitRateGeometrically(3, kPlusInfiniteRate);
  ASSERT_EQ(rates.size(), 3u);
  // Both weighted products saturate, so the two lower layers get the same share of it.
  EXPECT_EQ(rates[0], static_cast<BitsPerSecond>(9223372036854775807.0 / 4.75));
  EXPECT_EQ(rates[1], rates[0]);
  EXPECT_EQ(rates[2], kPlusInfiniteRate);
  // When both infinities meet in a sum, plus wins.
  EXPECT_EQ(AddRates(kPlusInfiniteRate, kMinusInfiniteRate), kPlusInfiniteRate);
  EXPECT_EQ(SubtractRates(5, kMinusInfiniteRate), kPlusInfiniteRate);
  EXPECT_EQ(SubtractRates(kMinusInfiniteRate, 5), kMinusInfiniteRate);
  // A finite sum past the limit ends at plus infinity and doesn't wrap to a negative rate.
  EXPECT_EQ(AddRates(kPlusInfiniteRate - 1, 10), kPlusInfiniteRate);
}

TEST(LayerRatesTest, DistributionCarriesWhatALayerCannotUse) {
  LayerRateSettings settings;
  settings.layers = {{300, 100}, {800, 200}, {2000, 500}};  // max, min in kbps
  struct Case {
    const char* what;
    // The index of the layer that the first requested rate belongs to, so with 1 the limits used
    // first are those of {800, 200}.
    size_t first;
    std::vector<BitsPerSecond> requested;
    std::vector<BitsPerSecond> expected;
  };
  const Case cases[] = {
      {"nothing requested", 0, {}, {}},
      {"within limits", 0, {250'000, 400'000}, {250'000, 400'000}},
      {"excess carried", 0, {350'000, 180'000}, {300'000, 230'000}},
      {"carry capped by the next maximum", 0, {900'000, 700'000, 0}, {300'000, 800'000, 500'000}},
      {"first below its minimum", 0, {90'000, 400'000}, {}},
      {"later below its minimum", 0, {200'000, 150'000, 900'000}, {200'000}},
      {"lone request below its minimum", 1, {50'000}, {50'000}},
      {"from a later layer", 1, {900'000, 400'000}, {800'000, 500'000}},
      {"infinite request", 0, {200'000, kPlusInfiniteRate, 1}, {200'000, 800'000, 2'000'000}},
      {"infinite first", 0, {kPlusInfiniteRate, 0, 0}, {300'000, 800'000, 2'000'000}},
      {"past the settings' layers", 2, {600'000, 100'000}, {600'000}},
  };
  // Each rate is capped at its layer's maximum and the rest is added to the next request: 900,000
  // gives 300,000 and carries 600,000; with 700,000 that is 1,300,000, giving 800,000 and carrying
  // 500,000 to the third. A layer that ends below its minimum stops the list there, dropping the
  // layers after it too. A request standing alone is the exception: 50,000 is kept under a minimum
  // of 200,000.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(DistributeLayerRates(settings, c.first, c.requested), c.expected);
  }
}

}  // namespace
}  // namespace rtc::svc
