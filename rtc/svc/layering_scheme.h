// Layering schemes of the scalability modes: each describes its mode's frame dependency
// structure once and plans, superframe by superframe, the layer frames to code and the reference
// buffers each one reads and overwrites. Used by one encoder at a time, on its thread.
#ifndef BRONTILE_RTC_SVC_LAYERING_SCHEME_H_
#define BRONTILE_RTC_SVC_LAYERING_SCHEME_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/container/inlined_vector.h"
#include "rtc/svc/frame_dependency_structure.h"
#include "rtc/svc/scalability_mode_table.h"

namespace rtc::svc {

// The kind of superframe a plan belongs to; its values depend on the scheme (see each scheme's
// constants). 0 means none.
using FramePatternCode = int32_t;

struct BufferUse {
  constexpr BufferUse() = default;
  constexpr BufferUse(int32_t buffer, bool reference, bool update)
      : buffer_id(buffer), referenced(reference), updated(update) {}

  int32_t buffer_id = 0;
  bool referenced = false;  // the frame predicts from the buffer
  bool updated = false;     // the frame is stored into the buffer after coding
  bool operator==(const BufferUse& other) const = default;
};

// One layer frame of a superframe. With S spatial layers, layer s keeps its temporal-layer-0
// frame in buffer s, its temporal-layer-1 frame in S + s and its temporal-layer-2 frame in 2S + s.
struct LayerFramePlan {
  // User-provided, so that a plan added to a list is not zero-filled before being set up.
  LayerFramePlan() {}

  FramePatternCode pattern_code = 0;
  bool key_frame = false;
  int32_t spatial_id = 0;
  int32_t temporal_id = 0;
  absl::InlinedVector<BufferUse, 8> buffer_uses;

  LayerFramePlan& Reference(int32_t buffer) { return Use(buffer, true, false); }
  LayerFramePlan& Update(int32_t buffer) { return Use(buffer, false, true); }
  LayerFramePlan& ReferenceAndUpdate(int32_t buffer) { return Use(buffer, true, true); }
  LayerFramePlan& Use(int32_t buffer, bool referenced, bool updated) {
    // Built in place: a use built aside and copied in is read back in one piece before its
    // narrower stores have landed, which stalls.
    buffer_uses.emplace_back(buffer, referenced, updated);
    return *this;
  }
  bool operator==(const LayerFramePlan& other) const = default;
};

using LayerFramePlans = std::vector<LayerFramePlan>;

// Bit s x T + t set: the decode target of spatial layer s and temporal layer t is produced.
using ActiveDecodeTargets = uint32_t;

std::optional<ScalabilityMode> ScalabilityModeFromName(std::string_view name);
const char* ScalabilityModeName(ScalabilityMode mode);
const ModeRow& ScalabilityModeRow(ScalabilityMode mode);

// Which spatial layers hold a frame that later frames may reference (three layers at most).
// A layer index of 3 or more is a broken invariant: the process ends.
class LayerSet {
 public:
  bool Contains(int32_t layer) const { return flags_[Checked(layer)]; }
  void Add(int32_t layer) { flags_[Checked(layer)] = true; }
  void Remove(int32_t layer) { flags_[Checked(layer)] = false; }
  void Clear() { flags_[0] = flags_[1] = flags_[2] = false; }
  // Bit s set: layer s is in the set.
  uint32_t Bits() const {
    return uint32_t{flags_[0]} | uint32_t{flags_[1]} << 1 | uint32_t{flags_[2]} << 2;
  }
  void SetBits(uint32_t bits) {
    flags_[0] = bits & 1u;
    flags_[1] = (bits >> 1) & 1u;
    flags_[2] = (bits >> 2) & 1u;
  }

 private:
  static int32_t Checked(int32_t layer) {
    if (static_cast<uint32_t>(layer) >= 3) [[unlikely]]
      OutOfRange(layer);
    return layer;
  }
  [[noreturn]] static void OutOfRange(int32_t layer);

  bool flags_[3] = {false, false, false};
};

// The plans a scheme wrote for each pattern code, with the state it wrote them in (the active
// decode targets and the layers that can reference their temporal-layer-0 and -1 frames) and the
// reference sets they left. Planning is a function of that state: while the active targets stay
// put, a superframe of a code is the one before it of that code, and is copied from here instead
// of being written again. Plans are kept the second time running their code is written in one
// state: a state met once (a key superframe, a layer switched off for a moment) costs no copy, and
// the plans kept for the state before it stay for its return.
class PlanMemo {
 public:
  struct Entry {
    uint64_t state = kNone;
    uint64_t seen = kNone;  // the state of the code's last writing, kept or not
    uint32_t t0_after = 0;
    uint32_t t1_after = 0;
    LayerFramePlans plans;
    // The kept plans into `out`, with the reference sets set as writing them left them.
    void Replay(LayerSet& t0, LayerSet& t1, LayerFramePlans* out) const {
      t0.SetBits(t0_after);
      t1.SetBits(t1_after);
      *out = plans;
    }
  };
  static uint64_t State(uint32_t active, const LayerSet& t0, const LayerSet& t1) {
    return uint64_t{active} | uint64_t{t0.Bits()} << 32 | uint64_t{t1.Bits()} << 35 |
           uint64_t{1} << 63;
  }
  // The entry of `code` when it was written in `state`, else null.
  const Entry* Find(FramePatternCode code, uint64_t state) const {
    const Entry* entry = Slot(code);
    return entry && entry->state == state ? entry : nullptr;
  }
  void Store(FramePatternCode code, uint64_t state, const LayerFramePlans& plans,
             const LayerSet& t0, const LayerSet& t1) {
    if (Entry* entry = Slot(code)) {
      if (entry->seen != state) {
        entry->seen = state;
        return;
      }
      entry->state = state;
      entry->plans = plans;
      entry->t0_after = t0.Bits();
      entry->t1_after = t1.Bits();
    }
  }
  // Plans written anew from here on (what the tests compare the copies with).
  void DisableForTesting() { disabled_ = true; }

 private:
  static constexpr uint64_t kNone = 0;
  static constexpr int kCodes = 6;
  const Entry* Slot(FramePatternCode code) const {
    return disabled_ || code <= 0 || code >= kCodes ? nullptr : &entries_[code];
  }
  Entry* Slot(FramePatternCode code) { return const_cast<Entry*>(std::as_const(*this).Slot(code)); }

  Entry entries_[kCodes];
  bool disabled_ = false;
};

class LayeringScheme {
 public:
  explicit LayeringScheme(ScalabilityMode mode);
  virtual ~LayeringScheme();
  LayeringScheme(const LayeringScheme&) = delete;
  LayeringScheme& operator=(const LayeringScheme&) = delete;

  ScalabilityMode mode() const { return mode_; }
  SchemeKind kind() const;
  int32_t spatial_layers() const { return spatial_layers_; }
  int32_t temporal_layers() const { return temporal_layers_; }

  // The mode's structure: the same value on every call.
  virtual FrameDependencyStructure BuildDependencyStructure() const;

  // The layer frames of the next superframe, in increasing spatial id (possibly none), written
  // into `plans` (not null), which is emptied first and keeps its capacity: a list reused from one
  // superframe to the next is not allocated again. `restart` starts over from a key superframe. The
  // plans written are taken to be coded: the scheme's state moves on as if they were.
  virtual void PlanNextFrames(bool restart, LayerFramePlans* plans) = 0;
  // The same plans in a new list.
  LayerFramePlans PlanNextFrames(bool restart) {
    LayerFramePlans plans;
    PlanNextFrames(restart, &plans);
    return plans;
  }

  // Every decode target starts active.
  void SetActiveDecodeTargets(ActiveDecodeTargets targets) { active_ = targets; }
  ActiveDecodeTargets active_decode_targets() const { return active_; }

 protected:
  bool DecodeTargetActive(int32_t spatial, int32_t temporal) const {
    if (static_cast<uint32_t>(spatial) >= static_cast<uint32_t>(spatial_layers_) ||
        static_cast<uint32_t>(temporal) >= static_cast<uint32_t>(temporal_layers_))
      return false;
    return (active_ >> (spatial * temporal_layers_ + temporal)) & 1u;
  }
  // Whether some spatial layer produces the decode target of `temporal`.
  bool TemporalLayerActive(int32_t temporal) const;
  // "1" for an active and "-" for an inactive decode target, the highest index first.
  std::string ActiveTargetsText() const;

  ScalabilityMode mode_;
  int32_t spatial_layers_;
  int32_t temporal_layers_;
  ActiveDecodeTargets active_;
};

// Full inter-layer prediction: every upper-layer frame references the layer below.
class FullSvcScheme : public LayeringScheme {
 public:
  static constexpr FramePatternCode kKey = 1;
  static constexpr FramePatternCode kDeltaT0 = 2;
  static constexpr FramePatternCode kDeltaT1 = 3;
  static constexpr FramePatternCode kDeltaT2FromT1 = 4;  // may reference the T1 buffer
  static constexpr FramePatternCode kDeltaT2FromT0 = 5;  // references the T0 buffer

  explicit FullSvcScheme(ScalabilityMode mode);
  using LayeringScheme::PlanNextFrames;
  void PlanNextFrames(bool restart, LayerFramePlans* plans) override;
  FramePatternCode ChooseNextPattern() const;

  FramePatternCode last_pattern_code() const { return last_pattern_code_; }
  const LayerSet& can_reference_t0() const { return can_reference_t0_; }
  const LayerSet& can_reference_t1() const { return can_reference_t1_; }
  PlanMemo& memo_for_testing() { return memo_; }

 private:
  void WritePlans(FramePatternCode code, LayerFramePlans& plans);

  FramePatternCode last_pattern_code_ = 0;
  LayerSet can_reference_t0_;
  LayerSet can_reference_t1_;
  PlanMemo memo_;
};

// Independent spatial layers; a layer's key frames come inside delta-T0 superframes.
class SimulcastScheme : public LayeringScheme {
 public:
  static constexpr FramePatternCode kDeltaT0 = 4;
  static constexpr FramePatternCode kDeltaT1 = 2;
  static constexpr FramePatternCode kDeltaT2FromT0 = 1;
  static constexpr FramePatternCode kDeltaT2FromT1 = 3;

  explicit SimulcastScheme(ScalabilityMode mode);
  using LayeringScheme::PlanNextFrames;
  void PlanNextFrames(bool restart, LayerFramePlans* plans) override;
  FramePatternCode ChooseNextPattern() const;

  FramePatternCode last_pattern_code() const { return last_pattern_code_; }
  PlanMemo& memo_for_testing() { return memo_; }

 private:
  void WritePlans(FramePatternCode code, LayerFramePlans& plans);

  FramePatternCode last_pattern_code_ = 0;
  LayerSet can_reference_t0_;
  LayerSet can_reference_t1_;
  PlanMemo memo_;
};

// Inter-layer prediction only in key superframes.
class KeySvcScheme : public LayeringScheme {
 public:
  static constexpr FramePatternCode kKey = 1;
  static constexpr FramePatternCode kDeltaT0 = 2;
  static constexpr FramePatternCode kDeltaT1 = 4;
  static constexpr FramePatternCode kDeltaT2FromT0 = 3;
  static constexpr FramePatternCode kDeltaT2FromT1 = 5;

  explicit KeySvcScheme(ScalabilityMode mode);
  // Chooses the planner: a key superframe after a restart or when an active layer has nothing to
  // reference, otherwise the next of the temporal pattern.
  using LayeringScheme::PlanNextFrames;
  void PlanNextFrames(bool restart, LayerFramePlans* plans) override;

  // Each writes its superframe into an empty `plans`; the returning forms give a new list.
  void PlanKeySuperframe(LayerFramePlans& plans);
  void PlanDeltaT0Superframe(LayerFramePlans& plans);
  void PlanT1Superframe(LayerFramePlans& plans);
  void PlanT2Superframe(FramePatternCode code, LayerFramePlans& plans);
  LayerFramePlans PlanKeySuperframe();
  LayerFramePlans PlanDeltaT0Superframe();
  LayerFramePlans PlanT1Superframe();
  LayerFramePlans PlanT2Superframe(FramePatternCode code);

 private:
  FramePatternCode NextPattern() const;

  FramePatternCode last_pattern_code_ = 0;
  LayerSet can_reference_t0_;
  LayerSet can_reference_t1_;
};

// Two spatial layers, inter-layer prediction in key superframes; afterwards the layers alternate
// their temporal layers.
class KeyShiftScheme : public LayeringScheme {
 public:
  explicit KeyShiftScheme(ScalabilityMode mode);
  using LayeringScheme::PlanNextFrames;
  void PlanNextFrames(bool restart, LayerFramePlans* plans) override;
  int32_t next_state() const { return next_state_; }

 private:
  int32_t next_state_ = 0;
};

// One layer: a key frame, then frames that reference the previous one.
class SingleLayerScheme : public LayeringScheme {
 public:
  static constexpr FramePatternCode kKey = 1;
  static constexpr FramePatternCode kDelta = 2;

  explicit SingleLayerScheme(ScalabilityMode mode);
  FrameDependencyStructure BuildDependencyStructure() const override;
  using LayeringScheme::PlanNextFrames;
  void PlanNextFrames(bool restart, LayerFramePlans* plans) override;

 private:
  bool coded_key_ = false;
};

std::unique_ptr<LayeringScheme> CreateLayeringScheme(ScalabilityMode mode);

}  // namespace rtc::svc

#endif  // BRONTILE_RTC_SVC_LAYERING_SCHEME_H_
