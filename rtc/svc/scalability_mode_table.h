// The rows of the scalability mode table, generated from scalability_modes.def.
#ifndef BRONTILE_RTC_SVC_SCALABILITY_MODE_TABLE_H_
#define BRONTILE_RTC_SVC_SCALABILITY_MODE_TABLE_H_

#include <cstdint>

#include "rtc/svc/scalability_modes.h"  // generated: enum ScalabilityMode

namespace rtc::svc {

// How the spatial layers of a mode predict from one another.
enum class SchemeKind : uint8_t {
  kFullSvc,      // every upper-layer frame references the layer below
  kKeySvc,       // only in key superframes
  kKeyShift,     // only in key superframes; the layers alternate their temporal layers
  kSimulcast,    // independent streams
  kSingleLayer,  // one layer, one temporal layer
};

struct ModeTemplateRow {
  int8_t spatial_id;
  int8_t temporal_id;
  uint8_t frame_diff_count;
  int8_t frame_diffs[4];
  uint8_t chain_diff_count;
  int8_t chain_diffs[4];
  const char* indications;  // one character per decode target
  bool indication_by_value;
};

struct ModeRow {
  const char* name;
  SchemeKind kind;
  uint8_t spatial_layers;
  uint8_t temporal_layers;
  uint8_t chain_count;
  int8_t protected_by_chain[9];
  const ModeTemplateRow* templates;
  uint8_t template_count;
};

extern const ModeRow kModeRows[];
extern const int32_t kModeRowCount;

}  // namespace rtc::svc

#endif  // BRONTILE_RTC_SVC_SCALABILITY_MODE_TABLE_H_
