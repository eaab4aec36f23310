// The frame dependency structure that a scalably coded video stream's dependency descriptor
// carries: frame templates, decode targets and the chains protecting them.
#ifndef BRONTILE_RTC_SVC_FRAME_DEPENDENCY_STRUCTURE_H_
#define BRONTILE_RTC_SVC_FRAME_DEPENDENCY_STRUCTURE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "absl/container/inlined_vector.h"

namespace rtc::svc {

// The dependency descriptor's codes.
enum class DecodeTargetIndication : int32_t {
  kNotPresent = 0,
  kDiscardable = 1,
  kSwitch = 2,
  kRequired = 3,
};

using DecodeTargetIndications = absl::InlinedVector<DecodeTargetIndication, 10>;

struct FrameDependencyTemplate {
  int32_t spatial_id = 0;
  int32_t temporal_id = 0;
  DecodeTargetIndications decode_target_indications;
  absl::InlinedVector<int32_t, 4> frame_diffs;
  absl::InlinedVector<int32_t, 4> chain_diffs;

  bool operator==(const FrameDependencyTemplate& other) const = default;
};

struct RenderResolution {
  int32_t width = 0;
  int32_t height = 0;
  bool operator==(const RenderResolution& other) const = default;
};

struct FrameDependencyStructure {
  int32_t structure_id = 0;
  int32_t decode_target_count = 0;
  int32_t chain_count = 0;
  absl::InlinedVector<int32_t, 10> decode_target_protected_by_chain;
  std::vector<RenderResolution> render_resolutions;
  // A template's position is the index the descriptor numbers it by.
  std::vector<FrameDependencyTemplate> templates;

  // Bounds-checked: an index past the end ends the process.
  FrameDependencyTemplate& TemplateAt(size_t index);
  const FrameDependencyTemplate& TemplateAt(size_t index) const;

  bool operator==(const FrameDependencyStructure& other) const = default;
};

// One character per decode target: '-' not present, 'D' discardable, 'S' switch, 'R' required.
// Any other character reads as required, the indication that lets a receiver drop nothing.
DecodeTargetIndications ParseIndicationText(std::string_view text);
char IndicationCharacter(DecodeTargetIndication indication);
std::string IndicationText(const DecodeTargetIndications& indications);

}  // namespace rtc::svc

#endif  // BRONTILE_RTC_SVC_FRAME_DEPENDENCY_STRUCTURE_H_
