#include "render_common/page_preferences.h"

#include <utility>

#include "base/system/sys_info.h"


namespace render_common {
namespace {

namespace wire = ipc::bindings;

}  // namespace

bool LowEndDeviceSwitch() {
  static const bool low_end = base::IsLowEndDevice();
  return low_end;
}

PagePreferencesRecord::PagePreferencesRecord(WithoutDefaultFamilies) {}

PagePreferencesRecord::PagePreferencesRecord() {
  standard_font_family_map.Add(kCommonScript, kDefaultFontFamilies[0]);
  monospace_font_family_map.Add(kCommonScript, kDefaultFontFamilies[1]);
  serif_font_family_map.Add(kCommonScript, kDefaultFontFamilies[2]);
  sans_serif_font_family_map.Add(kCommonScript, kDefaultFontFamilies[3]);
  cursive_font_family_map.Add(kCommonScript, kDefaultFontFamilies[4]);
  fantasy_font_family_map.Add(kCommonScript, kDefaultFontFamilies[5]);
  math_font_family_map.Add(kCommonScript, kDefaultFontFamilies[6]);
}

bool PagePreferencesRecordsEqual(const PagePreferencesRecord& a, const PagePreferencesRecord& b) {
  return
         a.standard_font_family_map == b.standard_font_family_map &&
         a.monospace_font_family_map == b.monospace_font_family_map &&
         a.serif_font_family_map == b.serif_font_family_map &&
         a.sans_serif_font_family_map == b.sans_serif_font_family_map &&
         a.cursive_font_family_map == b.cursive_font_family_map &&
         a.fantasy_font_family_map == b.fantasy_font_family_map &&
         a.math_font_family_map == b.math_font_family_map &&
         a.number_01 == b.number_01 &&
         a.number_02 == b.number_02 &&
         a.number_03 == b.number_03 &&
         a.number_04 == b.number_04 &&
         a.text_01 == b.text_01 &&
         a.switch_001 == b.switch_001 &&
         a.switch_002 == b.switch_002 &&
         a.switch_003 == b.switch_003 &&
         a.switch_004 == b.switch_004 &&
         a.switch_005 == b.switch_005 &&
         a.switch_006 == b.switch_006 &&
         a.switch_007 == b.switch_007 &&
         a.switch_008 == b.switch_008 &&
         a.switch_009 == b.switch_009 &&
         a.switch_010 == b.switch_010 &&
         a.switch_011 == b.switch_011 &&
         a.switch_012 == b.switch_012 &&
         a.switch_013 == b.switch_013 &&
         a.switch_014 == b.switch_014 &&
         a.switch_015 == b.switch_015 &&
         a.switch_016 == b.switch_016 &&
         a.switch_017 == b.switch_017 &&
         a.switch_018 == b.switch_018 &&
         a.switch_019 == b.switch_019 &&
         a.switch_020 == b.switch_020 &&
         a.switch_021 == b.switch_021 &&
         a.switch_022 == b.switch_022 &&
         a.switch_023 == b.switch_023 &&
         a.switch_024 == b.switch_024 &&
         a.switch_025 == b.switch_025 &&
         a.switch_026 == b.switch_026 &&
         a.switch_027 == b.switch_027 &&
         a.switch_028 == b.switch_028 &&
         a.switch_029 == b.switch_029 &&
         a.switch_030 == b.switch_030 &&
         a.switch_031 == b.switch_031 &&
         a.switch_032 == b.switch_032 &&
         a.switch_033 == b.switch_033 &&
         a.switch_034 == b.switch_034 &&
         a.switch_035 == b.switch_035 &&
         a.switch_036 == b.switch_036 &&
         a.switch_037 == b.switch_037 &&
         a.switch_038 == b.switch_038 &&
         a.switch_039 == b.switch_039 &&
         a.switch_040 == b.switch_040 &&
         a.switch_041 == b.switch_041 &&
         a.switch_042 == b.switch_042 &&
         a.switch_043 == b.switch_043 &&
         a.switch_044 == b.switch_044 &&
         a.switch_045 == b.switch_045 &&
         a.switch_046 == b.switch_046 &&
         a.switch_047 == b.switch_047 &&
         a.switch_048 == b.switch_048 &&
         a.switch_049 == b.switch_049 &&
         a.switch_050 == b.switch_050 &&
         a.number_05 == b.number_05 &&
         a.number_06 == b.number_06 &&
         a.number_07 == b.number_07 &&
         a.number_08 == b.number_08 &&
         a.number_09 == b.number_09 &&
         a.number_10 == b.number_10 &&
         a.switch_051 == b.switch_051 &&
         a.switch_052 == b.switch_052 &&
         a.switch_053 == b.switch_053 &&
         a.switch_054 == b.switch_054 &&
         a.switch_055 == b.switch_055 &&
         a.number_11 == b.number_11 &&
         a.number_12 == b.number_12 &&
         a.switch_056 == b.switch_056 &&
         a.switch_057 == b.switch_057 &&
         a.switch_058 == b.switch_058 &&
         a.switch_059 == b.switch_059 &&
         a.switch_060 == b.switch_060 &&
         a.number_13 == b.number_13 &&
         a.switch_061 == b.switch_061 &&
         a.switch_062 == b.switch_062 &&
         a.switch_063 == b.switch_063 &&
         a.switch_064 == b.switch_064 &&
         a.switch_065 == b.switch_065 &&
         a.switch_066 == b.switch_066 &&
         a.switch_067 == b.switch_067 &&
         a.number_14 == b.number_14 &&
         a.switch_068 == b.switch_068 &&
         a.switch_069 == b.switch_069 &&
         a.switch_070 == b.switch_070 &&
         a.switch_071 == b.switch_071 &&
         a.switch_072 == b.switch_072 &&
         a.switch_073 == b.switch_073 &&
         a.switch_074 == b.switch_074 &&
         a.switch_075 == b.switch_075 &&
         a.switch_076 == b.switch_076 &&
         a.switch_077 == b.switch_077 &&
         a.switch_078 == b.switch_078 &&
         a.switch_079 == b.switch_079 &&
         a.switch_080 == b.switch_080 &&
         a.switch_081 == b.switch_081 &&
         a.switch_082 == b.switch_082 &&
         a.number_15 == b.number_15 &&
         a.switch_083 == b.switch_083 &&
         a.switch_084 == b.switch_084 &&
         a.text_02 == b.text_02 &&
         a.text_03 == b.text_03 &&
         a.text_04 == b.text_04 &&
         a.text_05 == b.text_05 &&
         a.text_06 == b.text_06 &&
         a.text_07 == b.text_07 &&
         a.text_08 == b.text_08 &&
         a.text_09 == b.text_09 &&
         a.text_10 == b.text_10 &&
         a.ratio_01 == b.ratio_01 &&
         a.switch_085 == b.switch_085 &&
         a.switch_086 == b.switch_086 &&
         a.switch_087 == b.switch_087 &&
         a.switch_088 == b.switch_088 &&
         a.url_01 == b.url_01 &&
         a.switch_089 == b.switch_089 &&
         a.ratio_02 == b.ratio_02 &&
         a.ratio_03 == b.ratio_03 &&
         a.switch_090 == b.switch_090 &&
         a.switch_091 == b.switch_091 &&
         a.switch_092 == b.switch_092 &&
         a.switch_093 == b.switch_093 &&
         a.number_16 == b.number_16 &&
         a.switch_094 == b.switch_094 &&
         a.switch_095 == b.switch_095 &&
         a.number_17 == b.number_17 &&
         a.number_18 == b.number_18 &&
         a.number_19 == b.number_19 &&
         a.switch_096 == b.switch_096 &&
         a.switch_097 == b.switch_097 &&
         a.number_20 == b.number_20 &&
         a.switch_098 == b.switch_098 &&
         a.switch_099 == b.switch_099 &&
         a.switch_100 == b.switch_100 &&
         a.switch_101 == b.switch_101 &&
         a.switch_102 == b.switch_102 &&
         a.switch_103 == b.switch_103 &&
         a.switch_104 == b.switch_104 &&
         a.switch_105 == b.switch_105 &&
         a.switch_106 == b.switch_106;
}

void InitPagePreferencesRecord(PagePreferencesRecord* record) { *record = PagePreferencesRecord(); }

void CopyPagePreferencesRecord(PagePreferencesRecord* destination,
                               const PagePreferencesRecord& source) {
  *destination = source;
}

void AssignPagePreferencesRecord(PagePreferencesRecord* destination,
                                 const PagePreferencesRecord& source) {
  if (destination != &source) *destination = source;
}

void DestroyPagePreferencesRecord(PagePreferencesRecord* record) {
  std::string().swap(record->url_01);
  for (std::string* text : {&record->text_10, &record->text_09, &record->text_08, &record->text_07,
                            &record->text_06, &record->text_05, &record->text_04, &record->text_03,
                            &record->text_02, &record->text_01}) {
    std::string().swap(*text);
  }
  for (PagePreferencesRecord::FontFamilyMap* map :
       {&record->math_font_family_map, &record->fantasy_font_family_map,
        &record->cursive_font_family_map, &record->sans_serif_font_family_map,
        &record->serif_font_family_map, &record->monospace_font_family_map,
        &record->standard_font_family_map}) {
    *map = PagePreferencesRecord::FontFamilyMap();
  }
}

bool ReadFontFamilyMap(wire::FontFamilyMapWire&& in, PagePreferencesRecord::FontFamilyMap* out) {
  out->clear();
  if (!in) return true;
  // Add keeps the first of equal keys.
  for (const auto& [script, family] : *in) out->Add(script, family);
  return true;
}

bool ReadPagePreferencesRecord(const wire::PayloadReader& reader, uint64_t at,
                               PagePreferencesRecord* out) {
  return wire::ReadPagePreferencesWireInto(reader, at, out);
}

uint32_t SerializePagePreferencesStruct(const PagePreferencesRecord& r,
                                        wire::PayloadFragment* fragment) {
  return wire::SerializePagePreferencesWireFrom(r, fragment);
}

}  // namespace render_common
