// The settings block the browser pushes to a renderer for a page, with its wire reader and writer.
#ifndef BRONTILE_RENDER_COMMON_RENDERER_SETTINGS_H_
#define BRONTILE_RENDER_COMMON_RENDERER_SETTINGS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ipc/bindings/render/bindings.h"
#include "render_common/user_agent_metadata.h"

namespace render_common {

// A UTF-16 text with a 32-bit number.
struct TextWithNumber {
  std::u16string text;
  int32_t number = 0;
  bool operator==(const TextWithNumber&) const = default;
};

// Colours 1 to 4 of a fresh record (ARGB) and colour 5.
inline constexpr uint32_t kDefaultRendererColours[4] = {0xff1a73e8, 0xffffffff, 0xffc6c6c6,
                                                        0xff000000};
inline constexpr uint32_t kDefaultRendererColour5 = 0xff323232;

// Mode A takes 0 to 3, mode B 0 to 4.
inline constexpr uint32_t kRendererModeACount = 4;
inline constexpr uint32_t kRendererModeBCount = 5;

struct RendererSettingsRecord {
  bool flag_1 = true;
  bool flag_2 = true;
  int32_t mode_a = 2;
  bool flag_3 = false;
  bool flag_4 = false;
  int32_t mode_b = 0;
  bool flag_5 = false;
  uint32_t colours[5] = {kDefaultRendererColours[0], kDefaultRendererColours[1],
                         kDefaultRendererColours[2], kDefaultRendererColours[3],
                         kDefaultRendererColour5};
  bool flag_6 = false;
  std::optional<int64_t> optional_value;
  bool flag_7 = true;
  bool flag_8 = true;
  bool flag_9 = false;
  bool flag_10 = false;
  bool flag_11 = true;
  std::string text_1;
  uint16_t number_1 = 0;
  uint16_t number_2 = 0;
  std::vector<std::string> text_list;
  bool flag_12 = false;
  UserAgentOverride user_agent_override;
  std::string text_2;
  bool flag_13 = false;
  TextWithNumber pair_1;
  TextWithNumber pair_2;
  TextWithNumber pair_3;
  TextWithNumber pair_4;
  TextWithNumber pair_5;
  int32_t number_3 = 0;
  int32_t number_4 = 0;
  int32_t number_5 = 0;
  int32_t number_6 = 0;
  bool flag_14 = true;
  bool flag_15 = false;
  std::vector<uint16_t> number_list;
};

// Field by field, the override's metadata by UserAgentOverridesEqual.
bool RendererSettingsRecordsEqual(const RendererSettingsRecord& a, const RendererSettingsRecord& b);

void InitRendererSettingsRecord(RendererSettingsRecord* record);
void CopyRendererSettingsRecord(RendererSettingsRecord* dst, const RendererSettingsRecord& src);
void AssignRendererSettingsRecord(RendererSettingsRecord* dst, const RendererSettingsRecord& src);
// Every string, list and the metadata are taken over; the source's are left empty.
void MoveAssignRendererSettingsRecord(RendererSettingsRecord* dst, RendererSettingsRecord* src);
void DestroyRendererSettingsRecord(RendererSettingsRecord* record);

// The 168-byte struct at `at` into a record the caller initialised. A mode A of 4 or more is
// reported (non-fatal) and fails; a mode B of 5 or more sets the field to 0 and fails. Null
// pointers keep the override and the UTF-16 texts, disengage the optional value and empty the
// two lists.
bool ReadRendererSettingsRecord(const ipc::bindings::PayloadReader& reader, uint64_t at,
                                RendererSettingsRecord* out);
// ReadRendererSettingsRecord is this run of the objects laid out as the writer lays them out
// (ipc/bindings/runtime/in_order_run.h; false: nothing decided, the record left to the next) and the
// reader that checks each object on its own.
bool ReadRendererSettingsRecordRun(const ipc::bindings::PayloadReader& reader, uint64_t at,
                                   RendererSettingsRecord* out);
bool ReadRendererSettingsRecordByObject(const ipc::bindings::PayloadReader& reader, uint64_t at,
                                        RendererSettingsRecord* out);
// The modes' wire values: a mode outside its range is reported as impossible and written as 0.
uint32_t RendererModeAToWire(int32_t mode);
uint32_t RendererModeBToWire(int32_t mode);
// Returns the struct's offset (the fragment's).
uint32_t SerializeRendererSettingsStruct(const RendererSettingsRecord& record,
                                         ipc::bindings::PayloadFragment* fragment);

// The metadata as its 88-byte wire record, and back (the wire record's texts and lists are taken).
ipc::bindings::UserAgentMetadataWire UserAgentMetadataToWire(const UserAgentMetadata& metadata);
void UserAgentMetadataFromWire(ipc::bindings::UserAgentMetadataWire* wire, UserAgentMetadata* metadata);

// The override struct {text at 8, metadata at 16}: a null metadata pointer disengages it.
bool ReadUserAgentOverride(const ipc::bindings::PayloadReader& reader, uint64_t at,
                           UserAgentOverride* out);
void SerializeUserAgentOverride(const UserAgentOverride& value,
                                ipc::bindings::PayloadFragment* fragment);

}  // namespace render_common

#endif  // BRONTILE_RENDER_COMMON_RENDERER_SETTINGS_H_
