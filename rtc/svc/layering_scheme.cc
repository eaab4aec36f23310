/*
 * Plans, one superframe per call, which layer frames to encode and which buffer slots each one
 * references or updates. A mode name leads to a table row, whose kind picks the scheme class and
 * whose templates fill the dependency structure. PlanNextFrames empties the caller's list, moves
 * the scheme's pattern on, writes plans for the active decode targets and records what later
 * superframes build on. With S spatial layers, slots s, S + s and 2 * S + s serve layer s at
 * temporal layers 0, 1 and 2. Calls must follow coding order, since each plan depends on the state
 * the last one left.
 */
#include "rtc/svc/layering_scheme.h"

#include <cstring>
#include <string>

#include "base/logging.h"

namespace rtc::svc {
namespace {

const char* FullSvcPatternName(FramePatternCode code) {
  switch (code) {
    case 0: return "none";
    case FullSvcScheme::kKey: return "key";
    case FullSvcScheme::kDeltaT0: return "delta T0";
    case FullSvcScheme::kDeltaT1: return "delta T1";
    case FullSvcScheme::kDeltaT2FromT1: return "delta T2 after T1";
    case FullSvcScheme::kDeltaT2FromT0: return "delta T2 after T0";
  }
  return "unknown";
}

// Expects a default-constructed out: a zero id in the row is not written, so an out that already
// held spatial_id 1 would keep it for a layer 0 row. The three lists are replaced whole.
void FillTemplate(const ModeTemplateRow& row, FrameDependencyTemplate& out) {
  if (row.spatial_id != 0) out.spatial_id = row.spatial_id;
  if (row.temporal_id != 0) out.temporal_id = row.temporal_id;
  out.decode_target_indications = ParseIndicationText(row.indications);
  out.chain_diffs.assign(row.chain_diffs, row.chain_diffs + row.chain_diff_count);
  out.frame_diffs.assign(row.frame_diffs, row.frame_diffs + row.frame_diff_count);
}

FrameDependencyStructure EmptyStructure(const ModeRow& row) {
  FrameDependencyStructure structure;
  structure.structure_id = 0;
  structure.decode_target_count = row.spatial_layers * row.temporal_layers;
  structure.chain_count = row.chain_count;
  // The row has to name a chain for each decode target: with 2 spatial and 3 temporal layers, six
  // entries are read.
  structure.decode_target_protected_by_chain.assign(
      row.protected_by_chain, row.protected_by_chain + structure.decode_target_count);
  return structure;
}

}  // namespace

// A row's position is the enum value, so the table and ScalabilityMode must stay in the same
// order. The match is exact, and an unknown name gives nullopt.
std::optional<ScalabilityMode> ScalabilityModeFromName(std::string_view name) {
  for (int32_t i = 0; i < kModeRowCount; ++i) {
    if (name == kModeRows[i].name) return static_cast<ScalabilityMode>(i);
  }
  return std::nullopt;
}

const ModeRow& ScalabilityModeRow(ScalabilityMode mode) {
  const auto index = static_cast<int32_t>(mode);
  CHECK(index >= 0 && index < kModeRowCount) << "scalability mode " << index;
  return kModeRows[index];
}

const char* ScalabilityModeName(ScalabilityMode mode) { return ScalabilityModeRow(mode).name; }

void LayerSet::OutOfRange(int32_t layer) {
  LOG(FATAL) << "spatial layer " << layer << " is past the three a scheme can have";
  __builtin_unreachable();
}

// All decode targets start active: 2 spatial and 3 temporal layers give (1 << 6) - 1 = 63, six set
// bits. The mask is computed from the two layer counts, so the class must declare them before
// active_.
LayeringScheme::LayeringScheme(ScalabilityMode mode)
    : mode_(mode),
      spatial_layers_(ScalabilityModeRow(mode).spatial_layers),
      temporal_layers_(ScalabilityModeRow(mode).temporal_layers),
      active_((1u << (spatial_layers_ * temporal_layers_)) - 1) {}

LayeringScheme::~LayeringScheme() = default;

SchemeKind LayeringScheme::kind() const { return ScalabilityModeRow(mode_).kind; }

FrameDependencyStructure LayeringScheme::BuildDependencyStructure() const {
  const ModeRow& row = ScalabilityModeRow(mode_);
  FrameDependencyStructure structure = EmptyStructure(row);
  structure.templates.resize(row.template_count);
  for (size_t i = 0; i < row.template_count; ++i)
    FillTemplate(row.templates[i], structure.TemplateAt(i));
  return structure;
}

bool LayeringScheme::TemporalLayerActive(int32_t temporal) const {
  for (int32_t s = 0; s < spatial_layers_; ++s) {
    if (DecodeTargetActive(s, temporal)) return true;
  }
  return false;
}

// The highest target comes first: with four targets and active_ equal to 3, the text is "--11".
std::string LayeringScheme::ActiveTargetsText() const {
  std::string text;
  for (int32_t i = spatial_layers_ * temporal_layers_ - 1; i >= 0; --i)
    text += (active_ >> i) & 1u ? '1' : '-';
  return text;
}

// --- Full inter-layer prediction ---------------------------------------------------------------

FullSvcScheme::FullSvcScheme(ScalabilityMode mode) : LayeringScheme(mode) {}

// Works out the pattern after last_pattern_code_ without storing it; PlanNextFrames commits it
// once there are plans. With three temporal layers the cycle is T0, T2 after T0, T1, T2 after T1
// and back to T0, a key superframe taking the place of the first T0.
FramePatternCode FullSvcScheme::ChooseNextPattern() const {
  if (last_pattern_code_ == 0) return kKey;
  FramePatternCode code = last_pattern_code_;
  // Walk the temporal pattern, passing over superframes of a temporal layer nobody produces.
  for (int step = 0; step < 4; ++step) {
    switch (temporal_layers_) {
      case 1: return kDeltaT0;
      case 2: code = (code == kKey || code == kDeltaT0) ? kDeltaT1 : kDeltaT0; break;
      default:
        switch (code) {
          case kKey:
          case kDeltaT0: code = kDeltaT2FromT0; break;
          case kDeltaT2FromT0: code = kDeltaT1; break;
          case kDeltaT1: code = kDeltaT2FromT1; break;
          default: code = kDeltaT0; break;
        }
    }
    const int32_t temporal = code == kDeltaT1 ? 1 : (code == kDeltaT0 ? 0 : 2);
    // Temporal layer 0 is returned even when no target there is active, which bounds the walk: the
    // longest cycle gets back to it within four steps.
    if (temporal == 0 || TemporalLayerActive(temporal)) return code;
  }
  return kDeltaT0;
}

void FullSvcScheme::PlanNextFrames(bool restart, LayerFramePlans* plans) {
  plans->clear();
  // Forgetting the pattern makes the first superframe after targets come back a key one.
  if (active_ == 0) {
    last_pattern_code_ = 0;
    return;
  }
  if (last_pattern_code_ == 0 || restart) {
    can_reference_t0_.Clear();
    last_pattern_code_ = 0;
  }
  const FramePatternCode code = ChooseNextPattern();
  // Taken before WritePlans, which changes the sets: the memo key has to describe the state the
  // plan started from.
  const uint64_t state = PlanMemo::State(active_, can_reference_t0_, can_reference_t1_);
  if (const PlanMemo::Entry* kept = memo_.Find(code, state)) {
    last_pattern_code_ = code;
    kept->Replay(can_reference_t0_, can_reference_t1_, plans);
    return;
  }
  WritePlans(code, *plans);
  if (plans->empty()) {
    // Stops the recursion below after one round. last_pattern_code_ is already 0 here, so the next
    // call tries a key superframe again.
    if (restart) return;
    LOG(WARNING) << "No layer frame to plan for " << spatial_layers_ << " spatial and "
                 << temporal_layers_ << " temporal layers with active decode targets "
                 << ActiveTargetsText() << " (last pattern "
                 << FullSvcPatternName(last_pattern_code_) << ", chosen pattern "
                 << FullSvcPatternName(code) << "); starting over from a key superframe";
    PlanNextFrames(true, plans);
    return;
  }
  last_pattern_code_ = code;
  for (const LayerFramePlan& plan : *plans) {
    if (plan.temporal_id == 0) can_reference_t0_.Add(plan.spatial_id);
    if (plan.temporal_id == 1) can_reference_t1_.Add(plan.spatial_id);
  }
  memo_.Store(code, state, *plans, can_reference_t0_, can_reference_t1_);
}

// The plans of a superframe of `code` into the empty `plans`, the layer by layer form; clears and
// removes what the code takes from the reference sets, and adds nothing.
void FullSvcScheme::WritePlans(FramePatternCode code, LayerFramePlans& plans) {
  const int32_t S = spatial_layers_;
  const int32_t T = temporal_layers_;
  plans.reserve(S);
  switch (code) {
    case kKey:
    case kDeltaT0:
      // A T1 frame from before this superframe must not be referenced past it; T2 frames use the
      // T0 slot until a new T1 frame is coded.
      can_reference_t1_.Clear();
      for (int32_t s = 0; s < S; ++s) {
        if (!DecodeTargetActive(s, 0)) {
          // The slot of a layer that sits out falls behind. Removing the layer holds back its T1
          // and T2 frames, and keeps its next T0 frame from referencing the old content.
          can_reference_t0_.Remove(s);
          continue;
        }
        // Read before emplace_back, which makes the new plan the last one. Inactive layers are
        // passed over: with layers 0 and 2 active, layer 2 references slot 0.
        const int32_t lower_layer = plans.empty() ? -1 : plans.back().spatial_id;
        LayerFramePlan& plan = plans.emplace_back();
        plan.pattern_code = code;
        plan.spatial_id = s;
        if (lower_layer >= 0)
          plan.Reference(lower_layer);
        else if (code == kKey)
          plan.key_frame = true;
        // Never true in a key superframe, because PlanNextFrames has cleared the set by then; key
        // superframes therefore reference nothing coded earlier.
        if (can_reference_t0_.Contains(s))
          plan.ReferenceAndUpdate(s);
        else
          plan.Update(s);
      }
      break;
    case kDeltaT1:
      for (int32_t s = 0; s < S; ++s) {
        if (!DecodeTargetActive(s, 1) || !can_reference_t0_.Contains(s)) continue;
        const int32_t lower_layer = plans.empty() ? -1 : plans.back().spatial_id;
        LayerFramePlan& plan = plans.emplace_back();
        plan.pattern_code = kDeltaT1;
        plan.spatial_id = s;
        plan.temporal_id = 1;
        plan.Reference(s);
        if (lower_layer >= 0) plan.Reference(S + lower_layer);
        // A T1 frame is stored only if something can read it: a later T2 frame or the next spatial
        // layer. With two temporal layers the top spatial layer's frame is not stored.
        if (T > 2 || s < S - 1) plan.Update(S + s);
      }
      break;
    case kDeltaT2FromT1:
    case kDeltaT2FromT0:
      for (int32_t s = 0; s < S; ++s) {
        if (!DecodeTargetActive(s, 2) || !can_reference_t0_.Contains(s)) continue;
        const int32_t lower_layer = plans.empty() ? -1 : plans.back().spatial_id;
        LayerFramePlan& plan = plans.emplace_back();
        plan.pattern_code = code;
        plan.spatial_id = s;
        plan.temporal_id = 2;
        // If this layer had no T1 frame since the last T0, its T0 frame in slot s is the one to
        // use.
        if (code == kDeltaT2FromT1 && can_reference_t1_.Contains(s))
          plan.Reference(S + s);
        else
          plan.Reference(s);
        if (lower_layer >= 0) plan.Reference(2 * S + lower_layer);
        // T2 frames are read only by the layer above in the same superframe, so the top layer's is
        // not stored. With three spatial layers the highest slot written is 7.
        if (s < S - 1) plan.Update(2 * S + s);
      }
      break;
    default:
      break;
  }
}

// --- Simulcast ---------------------------------------------------------------------------------

SimulcastScheme::SimulcastScheme(ScalabilityMode mode) : LayeringScheme(mode) {}

// There is no key pattern in this scheme: it starts with a delta T0 superframe, in which layers
// missing from the T0 set become key frames.
FramePatternCode SimulcastScheme::ChooseNextPattern() const {
  if (last_pattern_code_ == 0) return kDeltaT0;
  FramePatternCode code = last_pattern_code_;
  for (int step = 0; step < 4; ++step) {
    switch (temporal_layers_) {
      case 1: return kDeltaT0;
      case 2: code = code == kDeltaT0 ? kDeltaT1 : kDeltaT0; break;
      default:
        switch (code) {
          case kDeltaT0: code = kDeltaT2FromT0; break;
          case kDeltaT2FromT0: code = kDeltaT1; break;
          case kDeltaT1: code = kDeltaT2FromT1; break;
          default: code = kDeltaT0; break;
        }
    }
    const int32_t temporal = code == kDeltaT0 ? 0 : (code == kDeltaT1 ? 1 : 2);
    if (temporal == 0 || TemporalLayerActive(temporal)) return code;
  }
  return kDeltaT0;
}

void SimulcastScheme::PlanNextFrames(bool restart, LayerFramePlans* plans) {
  plans->clear();
  if (active_ == 0) {
    last_pattern_code_ = 0;
    return;
  }
  if (last_pattern_code_ == 0 || restart) {
    // Emptying the set is what makes each layer planned in the coming T0 superframe a key frame.
    can_reference_t0_.Clear();
    last_pattern_code_ = 0;
  }
  const FramePatternCode code = ChooseNextPattern();
  const uint64_t state = PlanMemo::State(active_, can_reference_t0_, can_reference_t1_);
  if (const PlanMemo::Entry* kept = memo_.Find(code, state)) {
    last_pattern_code_ = code;
    kept->Replay(can_reference_t0_, can_reference_t1_, plans);
    return;
  }
  WritePlans(code, *plans);
  if (plans->empty()) return;
  last_pattern_code_ = code;
  for (const LayerFramePlan& plan : *plans) {
    if (plan.temporal_id == 1) can_reference_t1_.Add(plan.spatial_id);
  }
  memo_.Store(code, state, *plans, can_reference_t0_, can_reference_t1_);
}

// The plans of a superframe of `code` into the empty `plans`, layer by layer, with the changes a
// delta T0 superframe makes to the temporal-layer-0 set.
void SimulcastScheme::WritePlans(FramePatternCode code, LayerFramePlans& plans) {
  const int32_t S = spatial_layers_;
  const int32_t T = temporal_layers_;
  plans.reserve(S);
  switch (code) {
    case kDeltaT0:
      can_reference_t1_.Clear();
      for (int32_t s = 0; s < S; ++s) {
        if (!DecodeTargetActive(s, 0)) {
          can_reference_t0_.Remove(s);
          continue;
        }
        LayerFramePlan& plan = plans.emplace_back();
        plan.pattern_code = kDeltaT0;
        plan.spatial_id = s;
        // Layers do not depend on each other, so one that joins late gets its own key frame here
        // while the others go on with delta frames.
        if (can_reference_t0_.Contains(s)) {
          plan.ReferenceAndUpdate(s);
        } else {
          plan.key_frame = true;
          plan.Update(s);
        }
        can_reference_t0_.Add(s);
      }
      break;
    case kDeltaT1:
      for (int32_t s = 0; s < S; ++s) {
        if (!DecodeTargetActive(s, 1) || !can_reference_t0_.Contains(s)) continue;
        LayerFramePlan& plan = plans.emplace_back();
        plan.pattern_code = kDeltaT1;
        plan.spatial_id = s;
        plan.temporal_id = 1;
        plan.Reference(s);
        // Only T2 frames read the T1 slots, so with two temporal layers nothing is stored.
        if (T >= 3) plan.Update(S + s);
      }
      break;
    case kDeltaT2FromT0:
    case kDeltaT2FromT1:
      for (int32_t s = 0; s < S; ++s) {
        if (!DecodeTargetActive(s, 2) || !can_reference_t0_.Contains(s)) continue;
        LayerFramePlan& plan = plans.emplace_back();
        plan.pattern_code = code;
        plan.spatial_id = s;
        plan.temporal_id = 2;
        plan.Reference(can_reference_t1_.Contains(s) ? S + s : s);
      }
      break;
    default:
      break;
  }
}

// --- Inter-layer prediction in key superframes -------------------------------------------------

KeySvcScheme::KeySvcScheme(ScalabilityMode mode) : LayeringScheme(mode) {}

LayerFramePlans KeySvcScheme::PlanKeySuperframe() {
  LayerFramePlans plans;
  PlanKeySuperframe(plans);
  return plans;
}

// The list must come in empty, since the first plan added is the one marked as key frame. Only
// here does this scheme predict a layer from a lower one; its delta frames stay within their own
// spatial layer.
void KeySvcScheme::PlanKeySuperframe(LayerFramePlans& plans) {
  plans.reserve(spatial_layers_);
  can_reference_t0_.Clear();
  can_reference_t1_.Clear();
  for (int32_t s = 0; s < spatial_layers_; ++s) {
    if (!DecodeTargetActive(s, 0)) continue;
    const int32_t lower_layer = plans.empty() ? -1 : plans.back().spatial_id;
    LayerFramePlan& plan = plans.emplace_back();
    plan.pattern_code = kKey;
    plan.spatial_id = s;
    if (lower_layer >= 0)
      plan.Reference(lower_layer);
    else
      plan.key_frame = true;
    plan.Update(s);
    can_reference_t0_.Add(s);
  }
}

LayerFramePlans KeySvcScheme::PlanDeltaT0Superframe() {
  LayerFramePlans plans;
  PlanDeltaT0Superframe(plans);
  return plans;
}

void KeySvcScheme::PlanDeltaT0Superframe(LayerFramePlans& plans) {
  plans.reserve(spatial_layers_);
  can_reference_t1_.Clear();
  for (int32_t s = 0; s < spatial_layers_; ++s) {
    if (!DecodeTargetActive(s, 0)) {
      can_reference_t0_.Remove(s);
      continue;
    }
    LayerFramePlan& plan = plans.emplace_back();
    plan.pattern_code = kDeltaT0;
    plan.spatial_id = s;
    // No test of the T0 set is needed: PlanNextFrames chooses a key superframe as soon as a layer
    // active at T0 is missing from it, so slot s holds a frame of this layer.
    plan.ReferenceAndUpdate(s);
  }
}

LayerFramePlans KeySvcScheme::PlanT1Superframe() {
  LayerFramePlans plans;
  PlanT1Superframe(plans);
  return plans;
}

void KeySvcScheme::PlanT1Superframe(LayerFramePlans& plans) {
  plans.reserve(spatial_layers_);
  for (int32_t s = 0; s < spatial_layers_; ++s) {
    if (!DecodeTargetActive(s, 1)) continue;
    LayerFramePlan& plan = plans.emplace_back();
    plan.pattern_code = kDeltaT1;
    plan.spatial_id = s;
    plan.temporal_id = 1;
    plan.Reference(s);
    if (temporal_layers_ >= 3) plan.Update(spatial_layers_ + s);
  }
}

LayerFramePlans KeySvcScheme::PlanT2Superframe(FramePatternCode code) {
  LayerFramePlans plans;
  PlanT2Superframe(code, plans);
  return plans;
}

void KeySvcScheme::PlanT2Superframe(FramePatternCode code, LayerFramePlans& plans) {
  plans.reserve(spatial_layers_);
  for (int32_t s = 0; s < spatial_layers_; ++s) {
    if (!DecodeTargetActive(s, 2)) continue;
    LayerFramePlan& plan = plans.emplace_back();
    plan.pattern_code = code;
    plan.spatial_id = s;
    plan.temporal_id = 2;
    // Serves both T2 codes: the T1 set is empty after a key or T0 superframe, so slot s is used
    // until the layer has a T1 frame.
    plan.Reference(can_reference_t1_.Contains(s) ? spatial_layers_ + s : s);
  }
}

FramePatternCode KeySvcScheme::NextPattern() const {
  FramePatternCode code = last_pattern_code_;
  for (int step = 0; step < 4; ++step) {
    switch (temporal_layers_) {
      case 1: return kDeltaT0;
      case 2: code = (code == kKey || code == kDeltaT0) ? kDeltaT1 : kDeltaT0; break;
      default:
        switch (code) {
          case kKey:
          case kDeltaT0: code = kDeltaT2FromT0; break;
          case kDeltaT2FromT0: code = kDeltaT1; break;
          case kDeltaT1: code = kDeltaT2FromT1; break;
          default: code = kDeltaT0; break;
        }
    }
    const int32_t temporal = code == kDeltaT0 ? 0 : (code == kDeltaT1 ? 1 : 2);
    if (temporal == 0 || TemporalLayerActive(temporal)) return code;
  }
  return kDeltaT0;
}

void KeySvcScheme::PlanNextFrames(bool restart, LayerFramePlans* plans) {
  plans->clear();
  if (active_ == 0) {
    last_pattern_code_ = 0;
    return;
  }
  bool key = restart || last_pattern_code_ == 0;
  // A layer that joins has nothing of its own to reference: only a key superframe brings it in.
  for (int32_t s = 0; s < spatial_layers_ && !key; ++s)
    key = DecodeTargetActive(s, 0) && !can_reference_t0_.Contains(s);
  const FramePatternCode code = key ? kKey : NextPattern();
  switch (code) {
    case kKey: PlanKeySuperframe(*plans); break;
    case kDeltaT0: PlanDeltaT0Superframe(*plans); break;
    case kDeltaT1: PlanT1Superframe(*plans); break;
    default: PlanT2Superframe(code, *plans); break;
  }
  // An empty delta superframe is retried once as a key superframe. The retry passes restart, so it
  // cannot recurse again, and the zeroed code makes the next call start from a key if that is
  // empty too.
  if (plans->empty()) {
    last_pattern_code_ = 0;
    if (restart || code == kKey) return;
    PlanNextFrames(true, plans);
    return;
  }
  last_pattern_code_ = code;
  for (const LayerFramePlan& plan : *plans) {
    if (plan.temporal_id == 1) can_reference_t1_.Add(plan.spatial_id);
  }
}

// --- Key superframes, then alternating temporal layers -----------------------------------------

KeyShiftScheme::KeyShiftScheme(ScalabilityMode mode) : LayeringScheme(mode) {
  // The states below name spatial and temporal layers 0 and 1 outright, so they fit no other
  // shape.
  CHECK(spatial_layers_ == 2 && temporal_layers_ == 2);
}

// State 0 is the key superframe; after it states 1 and 2 alternate until a restart. In state 1
// layer 0 codes its T0 frame and layer 1 a T1 frame, and in state 2 they swap, so the T0 frames of
// the two layers do not coincide after the key.
void KeyShiftScheme::PlanNextFrames(bool restart, LayerFramePlans* out) {
  LayerFramePlans& plans = *out;
  plans.clear();
  plans.reserve(2);
  auto plan = [&plans](int32_t spatial, int32_t temporal) -> LayerFramePlan& {
    LayerFramePlan& p = plans.emplace_back();
    p.spatial_id = spatial;
    p.temporal_id = temporal;
    return p;
  };
  if (restart) next_state_ = 0;
  switch (next_state_) {
    case 0:
      if (DecodeTargetActive(0, 0)) {
        LayerFramePlan& p = plan(0, 0);
        p.Update(0);
        p.key_frame = true;
      }
      if (DecodeTargetActive(1, 0)) {
        LayerFramePlan& p = plan(1, 0);
        p.Update(1);
        if (DecodeTargetActive(0, 0))
          p.Reference(0);
        else
          p.key_frame = true;
      }
      next_state_ = 1;
      break;
    case 1:
      if (DecodeTargetActive(0, 0)) plan(0, 0).ReferenceAndUpdate(0);
      // T1 frames update no slot, because no later frame references them.
      if (DecodeTargetActive(1, 1)) plan(1, 1).Reference(1);
      // With only target (1, 0) active, neither line above plans anything; this keeps layer 1
      // coded in each superframe instead of every second one. State 2 does the same for layer 0.
      if (plans.empty() && DecodeTargetActive(1, 0)) plan(1, 0).ReferenceAndUpdate(1);
      next_state_ = 2;
      break;
    case 2:
      if (DecodeTargetActive(0, 1)) plan(0, 1).Reference(0);
      if (DecodeTargetActive(1, 0)) plan(1, 0).ReferenceAndUpdate(1);
      if (plans.empty() && DecodeTargetActive(0, 0)) plan(0, 0).ReferenceAndUpdate(0);
      next_state_ = 1;
      break;
    default:
      break;
  }
}

// --- One layer ---------------------------------------------------------------------------------

SingleLayerScheme::SingleLayerScheme(ScalabilityMode mode) : LayeringScheme(mode) {}

FrameDependencyStructure SingleLayerScheme::BuildDependencyStructure() const {
  const ModeRow& row = ScalabilityModeRow(mode_);
  FrameDependencyStructure structure = EmptyStructure(row);
  for (size_t i = 0; i < row.template_count; ++i) {
    const ModeTemplateRow& source = row.templates[i];
    FrameDependencyTemplate local;
    // Keeps one indication however long the row's text is, so the text needs at least one
    // character. The template's ids stay 0.
    local.decode_target_indications.assign(
        {ParseIndicationText(std::string_view(source.indications, 1))[0]});
    local.chain_diffs.assign(source.chain_diffs, source.chain_diffs + source.chain_diff_count);
    local.frame_diffs.assign(source.frame_diffs, source.frame_diffs + source.frame_diff_count);
    structure.templates.push_back(local);
  }
  return structure;
}

void SingleLayerScheme::PlanNextFrames(bool restart, LayerFramePlans* plans) {
  plans->clear();
  // An inactive target gives an empty list and leaves coded_key_ as it was, so coding resumes with
  // a delta frame on slot 0 unless a restart is asked for.
  if (!DecodeTargetActive(0, 0)) return;
  plans->reserve(1);
  LayerFramePlan& plan = plans->emplace_back();
  if (restart || !coded_key_) {
    plan.pattern_code = kKey;
    plan.key_frame = true;
    plan.Update(0);
    coded_key_ = true;
  } else {
    plan.pattern_code = kDelta;
    plan.ReferenceAndUpdate(0);
  }
}

// A mode outside the table ends the process in ScalabilityModeRow before the switch; null is left
// for a kind that no case lists. The caller owns the scheme.
std::unique_ptr<LayeringScheme> CreateLayeringScheme(ScalabilityMode mode) {
  switch (ScalabilityModeRow(mode).kind) {
    case SchemeKind::kFullSvc: return std::make_unique<FullSvcScheme>(mode);
    case SchemeKind::kKeySvc: return std::make_unique<KeySvcScheme>(mode);
    case SchemeKind::kKeyShift: return std::make_unique<KeyShiftScheme>(mode);
    case SchemeKind::kSimulcast: return std::make_unique<SimulcastScheme>(mode);
    case SchemeKind::kSingleLayer: return std::make_unique<SingleLayerScheme>(mode);
  }
  return nullptr;
}

}  // namespace rtc::svc
