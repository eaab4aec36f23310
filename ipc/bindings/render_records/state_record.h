// The state record that arrives owned through a pointer, the painted value whose kind 45 carries
// an image, and four small helpers: a code-name test, a URL test by kind, the locale as text with
// underscores and a limit derived from the machine's memory.
//
// State record wire struct (88 bytes): +8 i32 id, +12, +16, +20 modes A (0 to 3), B (0 to 2) and
// C (0 to 5), +24 u32 word, +28 bits 0 to 3 the four flags, +32 name (may be null), +40 pair A
// {16, 0; +8 i32, +12 i32} (may be null), +48 pair B (may be null), +56, +64 rects {24, 0; four
// i32} (may be null), +72, +76 i32 words, +80 children: pointers to state records (may be null).
//
// Painted value wire struct (32 bytes): +8 u32 kind, +12 f32 scale, +16 id {16, 0; +8 u32 low,
// +12 u32 high} (may be null), +24 the image of kind 45 {24, 0; +8 i32 width, +12 i32 height, +16
// RGBA bytes, premultiplied} (may be null).
#ifndef BRONTILE_IPC_BINDINGS_RENDER_RECORDS_STATE_RECORD_H_
#define BRONTILE_IPC_BINDINGS_RENDER_RECORDS_STATE_RECORD_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "graphics/canvas/image.h"
#include "ipc/bindings/render/record_values.h"
#include "ipc/bindings/runtime/values.h"
#include "net/base/url.h"

namespace ipc::bindings::render {

// The three closed mode enumerations; their readers refuse values outside them.
bool ReadStateModeA(uint32_t wire, int32_t* out);  // 0 to 3
bool ReadStateModeB(uint32_t wire, int32_t* out);  // 0 to 2
bool ReadStateModeC(uint32_t wire, int32_t* out);  // 0 to 5

struct OwnedStateRecord {
  OwnedStateRecord();
  int32_t id = 0;
  int32_t mode_a = 0, mode_b = 0, mode_c = 0;
  uint32_t word = 0;
  std::optional<std::string> name;
  std::pair<int32_t, int32_t> pair_a = {0, 0};
  std::optional<std::pair<int32_t, int32_t>> pair_b;
  bool flags[4] = {true, false, false, false};
  std::optional<RectValue> rect_a;
  std::optional<RectValue> rect_b;
  int32_t word_1 = 0, word_2 = 0;
  std::vector<std::unique_ptr<OwnedStateRecord>> children;
};

// Sets id 0 and the three modes to their defaults.
void InitOwnedStateRecordHeader(OwnedStateRecord* out);
// Destroys the children (a deep tree without recursion), then the other members.
void DestroyOwnedStateRecord(OwnedStateRecord* record);
// Reads a new record from the struct at `at`; it replaces `*slot` whether or not the read
// succeeded (what was read before a failure is kept). Children nest at most 200 deep.
bool ReadOwnedStateRecord(const PayloadReader& r, uint64_t at, std::unique_ptr<OwnedStateRecord>* slot);
void SerializeOwnedStateRecord(const OwnedStateRecord& record, PayloadFragment* fragment);

inline constexpr uint32_t kPaintedImageKind = 45;
inline constexpr float kDefaultPaintedScale = 1.0f;

struct PaintedValue {
  uint32_t kind = 0;
  graphics::RefPtr<graphics::ImmutableImage> image;  // kind 45 only
  uint64_t image_id = 0;
  float scale = kDefaultPaintedScale;
};
// Kind 45: the image the value holds; otherwise none (the default image object).
graphics::RefPtr<graphics::ImmutableImage> MakePaintedValueImage(const PaintedValue& value);
uint64_t PaintedValueImageId(const PaintedValue& value);
float PaintedValueScale(const PaintedValue& value);
// False only when kind 45's image cannot be read.
bool ReadPaintedValue(const PayloadReader& r, uint64_t at, PaintedValue* out);

// Code names: "ext-" followed by letters (any version level), "lab-" followed by letters from
// version level 3; otherwise one of the known names of the list the switch chooses.
bool IsCodeNameAccepted(std::string_view text, int32_t version_level, bool* prefixed);
// Chooses the second name list (the feature "CodeNameSecondList" chooses it at start-up too).
void SetCodeNameSecondListForTesting(std::optional<bool> second);

// Kind 0: web URLs (http, https); 1: files; 2: data URLs; 3: the application's archive, or any
// scheme registered as a text of the engine.
bool IsUrlAllowedForKind(const net::Url& url, int32_t kind);

// The platform's locale (LC_ALL, LC_MESSAGES or LANG, without its encoding; "en-US" when none)
// with every "-" replaced by "_".
std::string LocaleTextWithUnderscores();
std::string ReplaceHyphensWithUnderscores(std::string text);

// Physical memory in MiB rounded to the nearer power of two around it (ties to the lower one;
// values below 2 stay), times 0.25, at most 2048.
inline constexpr float kMemoryLimitFactor = 0.25f;
inline constexpr float kMemoryLimitMaximum = 2048.0f;
uint64_t RoundToNearerPowerOfTwo(uint64_t mib);
// Fills the process-wide limit once (later calls keep it).
void ComputeMemoryDerivedLimit();
float MemoryDerivedLimit();
uint64_t PhysicalMemoryMiB();  // what the last computation found

}  // namespace ipc::bindings::render

#endif  // BRONTILE_IPC_BINDINGS_RENDER_RECORDS_STATE_RECORD_H_
