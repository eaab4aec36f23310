// The rendering engine's per-page settings that the browser process sends to a renderer: seven
// per-script font-family maps and the numbers, texts, ratios and switches of the engine, with
// their defaults and the reader and writer of their wire struct. Switches 044, 061, 102 and 105
// never travel: a read leaves them as they were.
#ifndef BRONTILE_RENDER_COMMON_PAGE_PREFERENCES_H_
#define BRONTILE_RENDER_COMMON_PAGE_PREFERENCES_H_

#include <cstdint>
#include <string>

#include "ipc/bindings/render/bindings.h"
#include "render_common/font_family_map.h"

namespace render_common {

// The script code of the common script, the key of each map's default entry.
inline constexpr char kCommonScript[] = "Zyyy";

// The default families of the seven maps, in map order. Each is a family fontconfig resolves on a
// Debian desktop (the first three through its metric-compatible aliases).
inline constexpr const char16_t* kDefaultFontFamilies[7] = {
    u"Times New Roman", u"Courier New", u"Times New Roman", u"Arial", u"Script", u"Impact",
    u"Latin Modern Math"};

// Whether this is a low-end device: asked once per process.
bool LowEndDeviceSwitch();

struct PagePreferencesRecord;
bool PagePreferencesRecordsEqual(const PagePreferencesRecord& a, const PagePreferencesRecord& b);

struct PagePreferencesRecord {
  // Script code to family name.
  using FontFamilyMap = render_common::FontFamilyMap;

  // One "Zyyy" entry in each map.
  PagePreferencesRecord();
  // Every map empty, for a reader that fills each one (ReadPagePreferencesRecord reads a null map
  // as empty): the defaults made only to be dropped cost a reader more than its maps.
  struct WithoutDefaultFamilies {};
  explicit PagePreferencesRecord(WithoutDefaultFamilies);

  bool operator==(const PagePreferencesRecord& other) const {
    return PagePreferencesRecordsEqual(*this, other);
  }

  FontFamilyMap standard_font_family_map;
  FontFamilyMap monospace_font_family_map;
  FontFamilyMap serif_font_family_map;
  FontFamilyMap sans_serif_font_family_map;
  FontFamilyMap cursive_font_family_map;
  FontFamilyMap fantasy_font_family_map;
  FontFamilyMap math_font_family_map;
  int32_t number_01 = 16;
  int32_t number_02 = 13;
  int32_t number_03 = 0;
  int32_t number_04 = 6;
  std::string text_01 = "ISO-8859-1";
  bool switch_001 = true;
  bool switch_002 = true;
  bool switch_003 = true;
  bool switch_004 = true;
  bool switch_005 = true;
  bool switch_006 = true;
  bool switch_007 = true;
  bool switch_008 = false;
  bool switch_009 = false;
  bool switch_010 = true;
  bool switch_011 = false;
  bool switch_012 = true;
  bool switch_013 = true;
  bool switch_014 = false;
  bool switch_015 = false;
  bool switch_016 = true;
  bool switch_017 = true;
  bool switch_018 = false;
  bool switch_019 = false;
  bool switch_020 = true;
  bool switch_021 = false;
  bool switch_022 = false;
  bool switch_023 = true;
  bool switch_024 = false;
  bool switch_025 = false;
  bool switch_026 = true;
  bool switch_027 = false;
  bool switch_028 = true;
  bool switch_029 = false;
  bool switch_030 = false;
  bool switch_031 = false;
  bool switch_032 = true;
  bool switch_033 = false;
  bool switch_034 = false;
  bool switch_035 = false;
  bool switch_036 = false;
  bool switch_037 = false;
  bool switch_038 = false;
  bool switch_039 = false;
  bool switch_040 = false;
  bool switch_041 = false;
  bool switch_042 = false;
  bool switch_043 = false;
  bool switch_044 = false;  // off the wire
  bool switch_045 = true;
  bool switch_046 = false;
  bool switch_047 = false;
  bool switch_048 = false;
  bool switch_049 = false;
  bool switch_050 = false;
  int32_t number_05 = 0;
  int32_t number_06 = 0;
  int32_t number_07 = 0;
  int32_t number_08 = 256;
  int32_t number_09 = 8;
  int32_t number_10 = 1;
  bool switch_051 = false;
  bool switch_052 = false;
  bool switch_053 = true;
  bool switch_054 = true;
  bool switch_055 = false;
  int32_t number_11 = 1;
  int32_t number_12 = 1;
  bool switch_056 = true;
  bool switch_057 = false;
  bool switch_058 = false;
  bool switch_059 = false;
  bool switch_060 = false;
  int32_t number_13 = 0;
  bool switch_061 = true;  // off the wire
  bool switch_062 = false;
  bool switch_063 = false;
  bool switch_064 = true;
  bool switch_065 = false;
  bool switch_066 = false;
  bool switch_067 = false;
  int32_t number_14 = 0;
  bool switch_068 = false;
  bool switch_069 = false;
  bool switch_070 = false;
  bool switch_071 = false;
  bool switch_072 = false;
  bool switch_073 = false;
  bool switch_074 = false;
  bool switch_075 = false;
  bool switch_076 = false;
  bool switch_077 = false;
  bool switch_078 = false;
  bool switch_079 = false;
  bool switch_080 = false;
  bool switch_081 = true;
  bool switch_082 = false;
  int32_t number_15 = 0;
  bool switch_083 = true;
  bool switch_084 = false;
  std::string text_02;
  std::string text_03;
  std::string text_04;
  std::string text_05;
  std::string text_06;
  std::string text_07;
  std::string text_08;
  std::string text_09;
  std::string text_10;
  float ratio_01 = 0.0f;
  bool switch_085 = false;
  bool switch_086 = false;
  bool switch_087 = true;
  bool switch_088 = false;
  std::string url_01;
  bool switch_089 = false;
  float ratio_02 = 1.0f;
  float ratio_03 = 1.0f;
  bool switch_090 = false;
  bool switch_091 = true;
  bool switch_092 = false;
  bool switch_093 = true;
  int32_t number_16 = 100;
  bool switch_094 = true;
  bool switch_095 = true;
  int32_t number_17 = 1;
  int32_t number_18 = 2;
  int32_t number_19 = 0;
  bool switch_096 = true;
  bool switch_097 = false;
  int32_t number_20 = 0;
  bool switch_098 = true;
  bool switch_099 = true;
  bool switch_100 = false;
  bool switch_101 = LowEndDeviceSwitch();
  bool switch_102 = false;  // off the wire
  bool switch_103 = true;
  bool switch_104 = false;
  bool switch_105 = true;  // off the wire
  bool switch_106 = true;
};

void InitPagePreferencesRecord(PagePreferencesRecord* record);
void CopyPagePreferencesRecord(PagePreferencesRecord* destination,
                               const PagePreferencesRecord& source);
void AssignPagePreferencesRecord(PagePreferencesRecord* destination,
                                 const PagePreferencesRecord& source);
void DestroyPagePreferencesRecord(PagePreferencesRecord* record);

// A null map clears `out`; otherwise the entries in wire order, the first of equal keys kept
// (their texts are moved out of `in`).
bool ReadFontFamilyMap(ipc::bindings::FontFamilyMapWire&& in, PagePreferencesRecord::FontFamilyMap* out);
// The 264-byte struct at `at` into a record the caller initialised; on false the caller discards
// it. A null URL pointer keeps `url_01`.
bool ReadPagePreferencesRecord(const ipc::bindings::PayloadReader& reader, uint64_t at,
                               PagePreferencesRecord* out);
// Returns the struct's offset (the fragment's).
uint32_t SerializePagePreferencesStruct(const PagePreferencesRecord& record,
                                        ipc::bindings::PayloadFragment* fragment);

}  // namespace render_common

#endif  // BRONTILE_RENDER_COMMON_PAGE_PREFERENCES_H_
