#include "render_common/page_preferences.h"

#include <utility>

#include "base/system/sys_info.h"

namespace render_common {
namespace {

namespace wire = ipc::bindings;

wire::FontFamilyMapWire ToWire(const PagePreferencesRecord::FontFamilyMap& map) {
  wire::FontFamilyMapWire out;
  out.emplace(map.begin(), map.end());
  return out;
}

}  // namespace

bool LowEndDeviceSwitch() {
  static const bool low_end = base::IsLowEndDevice();
  return low_end;
}

PagePreferencesRecord::PagePreferencesRecord() {
  standard_font_family_map.emplace(kCommonScript, kDefaultFontFamilies[0]);
  monospace_font_family_map.emplace(kCommonScript, kDefaultFontFamilies[1]);
  serif_font_family_map.emplace(kCommonScript, kDefaultFontFamilies[2]);
  sans_serif_font_family_map.emplace(kCommonScript, kDefaultFontFamilies[3]);
  cursive_font_family_map.emplace(kCommonScript, kDefaultFontFamilies[4]);
  fantasy_font_family_map.emplace(kCommonScript, kDefaultFontFamilies[5]);
  math_font_family_map.emplace(kCommonScript, kDefaultFontFamilies[6]);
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
    map->clear();
  }
}

bool ReadFontFamilyMap(wire::FontFamilyMapWire&& in, PagePreferencesRecord::FontFamilyMap* out) {
  out->clear();
  if (!in) return true;
  // try_emplace keeps the first of equal keys.
  for (auto& [script, family] : *in) out->try_emplace(std::move(script), std::move(family));
  return true;
}

bool ReadPagePreferencesRecord(const wire::PayloadReader& reader, uint64_t at,
                               PagePreferencesRecord* out) {
  wire::PagePreferencesWire in;
  if (!wire::ReadPagePreferencesWire(reader, at, &in)) return false;
  if (!ReadFontFamilyMap(std::move(in.standard_font_family_map), &out->standard_font_family_map)) return false;
  if (!ReadFontFamilyMap(std::move(in.monospace_font_family_map), &out->monospace_font_family_map)) return false;
  if (!ReadFontFamilyMap(std::move(in.serif_font_family_map), &out->serif_font_family_map)) return false;
  if (!ReadFontFamilyMap(std::move(in.sans_serif_font_family_map), &out->sans_serif_font_family_map)) return false;
  if (!ReadFontFamilyMap(std::move(in.cursive_font_family_map), &out->cursive_font_family_map)) return false;
  if (!ReadFontFamilyMap(std::move(in.fantasy_font_family_map), &out->fantasy_font_family_map)) return false;
  if (!ReadFontFamilyMap(std::move(in.math_font_family_map), &out->math_font_family_map)) return false;
  out->text_01 = std::move(in.text_01);
  out->text_02 = std::move(in.text_02);
  out->text_03 = std::move(in.text_03);
  out->text_04 = std::move(in.text_04);
  out->text_05 = std::move(in.text_05);
  out->text_06 = std::move(in.text_06);
  out->text_07 = std::move(in.text_07);
  out->text_08 = std::move(in.text_08);
  out->text_09 = std::move(in.text_09);
  out->text_10 = std::move(in.text_10);
  if (in.url_01) out->url_01 = std::move(*in.url_01);
  out->number_01 = in.number_01;
  out->number_02 = in.number_02;
  out->number_03 = in.number_03;
  out->number_04 = in.number_04;
  out->switch_001 = in.switch_001;
  out->switch_002 = in.switch_002;
  out->switch_003 = in.switch_003;
  out->switch_004 = in.switch_004;
  out->switch_005 = in.switch_005;
  out->switch_006 = in.switch_006;
  out->switch_007 = in.switch_007;
  out->switch_008 = in.switch_008;
  out->switch_009 = in.switch_009;
  out->switch_010 = in.switch_010;
  out->switch_011 = in.switch_011;
  out->switch_012 = in.switch_012;
  out->switch_013 = in.switch_013;
  out->switch_014 = in.switch_014;
  out->switch_015 = in.switch_015;
  out->switch_016 = in.switch_016;
  out->switch_017 = in.switch_017;
  out->switch_018 = in.switch_018;
  out->switch_019 = in.switch_019;
  out->switch_020 = in.switch_020;
  out->switch_021 = in.switch_021;
  out->switch_022 = in.switch_022;
  out->switch_023 = in.switch_023;
  out->switch_024 = in.switch_024;
  out->switch_025 = in.switch_025;
  out->switch_026 = in.switch_026;
  out->switch_027 = in.switch_027;
  out->switch_028 = in.switch_028;
  out->switch_029 = in.switch_029;
  out->switch_030 = in.switch_030;
  out->switch_031 = in.switch_031;
  out->switch_032 = in.switch_032;
  out->switch_033 = in.switch_033;
  out->switch_034 = in.switch_034;
  out->switch_035 = in.switch_035;
  out->switch_036 = in.switch_036;
  out->switch_037 = in.switch_037;
  out->switch_038 = in.switch_038;
  out->switch_039 = in.switch_039;
  out->switch_040 = in.switch_040;
  out->switch_041 = in.switch_041;
  out->switch_042 = in.switch_042;
  out->switch_043 = in.switch_043;
  out->switch_045 = in.switch_045;
  out->switch_046 = in.switch_046;
  out->switch_047 = in.switch_047;
  out->switch_048 = in.switch_048;
  out->switch_049 = in.switch_049;
  out->switch_050 = in.switch_050;
  out->number_05 = in.number_05;
  out->number_06 = in.number_06;
  out->number_07 = in.number_07;
  out->number_08 = in.number_08;
  out->number_09 = in.number_09;
  out->number_10 = in.number_10;
  out->switch_051 = in.switch_051;
  out->switch_052 = in.switch_052;
  out->switch_053 = in.switch_053;
  out->switch_054 = in.switch_054;
  out->switch_055 = in.switch_055;
  out->number_11 = in.number_11;
  out->number_12 = in.number_12;
  out->switch_056 = in.switch_056;
  out->switch_057 = in.switch_057;
  out->switch_058 = in.switch_058;
  out->switch_059 = in.switch_059;
  out->switch_060 = in.switch_060;
  out->number_13 = in.number_13;
  out->switch_062 = in.switch_062;
  out->switch_063 = in.switch_063;
  out->switch_064 = in.switch_064;
  out->switch_065 = in.switch_065;
  out->switch_066 = in.switch_066;
  out->switch_067 = in.switch_067;
  out->number_14 = in.number_14;
  out->switch_068 = in.switch_068;
  out->switch_069 = in.switch_069;
  out->switch_070 = in.switch_070;
  out->switch_071 = in.switch_071;
  out->switch_072 = in.switch_072;
  out->switch_073 = in.switch_073;
  out->switch_074 = in.switch_074;
  out->switch_075 = in.switch_075;
  out->switch_076 = in.switch_076;
  out->switch_077 = in.switch_077;
  out->switch_078 = in.switch_078;
  out->switch_079 = in.switch_079;
  out->switch_080 = in.switch_080;
  out->switch_081 = in.switch_081;
  out->switch_082 = in.switch_082;
  out->number_15 = in.number_15;
  out->switch_083 = in.switch_083;
  out->switch_084 = in.switch_084;
  out->ratio_01 = in.ratio_01;
  out->switch_085 = in.switch_085;
  out->switch_086 = in.switch_086;
  out->switch_087 = in.switch_087;
  out->switch_088 = in.switch_088;
  out->switch_089 = in.switch_089;
  out->ratio_02 = in.ratio_02;
  out->ratio_03 = in.ratio_03;
  out->switch_090 = in.switch_090;
  out->switch_091 = in.switch_091;
  out->switch_092 = in.switch_092;
  out->switch_093 = in.switch_093;
  out->number_16 = in.number_16;
  out->switch_094 = in.switch_094;
  out->switch_095 = in.switch_095;
  out->number_17 = in.number_17;
  out->number_18 = in.number_18;
  out->number_19 = in.number_19;
  out->switch_096 = in.switch_096;
  out->switch_097 = in.switch_097;
  out->number_20 = in.number_20;
  out->switch_098 = in.switch_098;
  out->switch_099 = in.switch_099;
  out->switch_100 = in.switch_100;
  out->switch_101 = in.switch_101;
  out->switch_103 = in.switch_103;
  out->switch_104 = in.switch_104;
  out->switch_106 = in.switch_106;
  return true;
}

void SerializePagePreferencesStruct(const PagePreferencesRecord& r,
                                    wire::PayloadFragment* fragment) {
  wire::PagePreferencesWire w;
  w.standard_font_family_map = ToWire(r.standard_font_family_map);
  w.monospace_font_family_map = ToWire(r.monospace_font_family_map);
  w.serif_font_family_map = ToWire(r.serif_font_family_map);
  w.sans_serif_font_family_map = ToWire(r.sans_serif_font_family_map);
  w.cursive_font_family_map = ToWire(r.cursive_font_family_map);
  w.fantasy_font_family_map = ToWire(r.fantasy_font_family_map);
  w.math_font_family_map = ToWire(r.math_font_family_map);
  w.text_01 = r.text_01;
  w.text_02 = r.text_02;
  w.text_03 = r.text_03;
  w.text_04 = r.text_04;
  w.text_05 = r.text_05;
  w.text_06 = r.text_06;
  w.text_07 = r.text_07;
  w.text_08 = r.text_08;
  w.text_09 = r.text_09;
  w.text_10 = r.text_10;
  w.url_01 = r.url_01;
  w.number_01 = r.number_01;
  w.number_02 = r.number_02;
  w.number_03 = r.number_03;
  w.number_04 = r.number_04;
  w.switch_001 = r.switch_001;
  w.switch_002 = r.switch_002;
  w.switch_003 = r.switch_003;
  w.switch_004 = r.switch_004;
  w.switch_005 = r.switch_005;
  w.switch_006 = r.switch_006;
  w.switch_007 = r.switch_007;
  w.switch_008 = r.switch_008;
  w.switch_009 = r.switch_009;
  w.switch_010 = r.switch_010;
  w.switch_011 = r.switch_011;
  w.switch_012 = r.switch_012;
  w.switch_013 = r.switch_013;
  w.switch_014 = r.switch_014;
  w.switch_015 = r.switch_015;
  w.switch_016 = r.switch_016;
  w.switch_017 = r.switch_017;
  w.switch_018 = r.switch_018;
  w.switch_019 = r.switch_019;
  w.switch_020 = r.switch_020;
  w.switch_021 = r.switch_021;
  w.switch_022 = r.switch_022;
  w.switch_023 = r.switch_023;
  w.switch_024 = r.switch_024;
  w.switch_025 = r.switch_025;
  w.switch_026 = r.switch_026;
  w.switch_027 = r.switch_027;
  w.switch_028 = r.switch_028;
  w.switch_029 = r.switch_029;
  w.switch_030 = r.switch_030;
  w.switch_031 = r.switch_031;
  w.switch_032 = r.switch_032;
  w.switch_033 = r.switch_033;
  w.switch_034 = r.switch_034;
  w.switch_035 = r.switch_035;
  w.switch_036 = r.switch_036;
  w.switch_037 = r.switch_037;
  w.switch_038 = r.switch_038;
  w.switch_039 = r.switch_039;
  w.switch_040 = r.switch_040;
  w.switch_041 = r.switch_041;
  w.switch_042 = r.switch_042;
  w.switch_043 = r.switch_043;
  w.switch_045 = r.switch_045;
  w.switch_046 = r.switch_046;
  w.switch_047 = r.switch_047;
  w.switch_048 = r.switch_048;
  w.switch_049 = r.switch_049;
  w.switch_050 = r.switch_050;
  w.number_05 = r.number_05;
  w.number_06 = r.number_06;
  w.number_07 = r.number_07;
  w.number_08 = r.number_08;
  w.number_09 = r.number_09;
  w.number_10 = r.number_10;
  w.switch_051 = r.switch_051;
  w.switch_052 = r.switch_052;
  w.switch_053 = r.switch_053;
  w.switch_054 = r.switch_054;
  w.switch_055 = r.switch_055;
  w.number_11 = r.number_11;
  w.number_12 = r.number_12;
  w.switch_056 = r.switch_056;
  w.switch_057 = r.switch_057;
  w.switch_058 = r.switch_058;
  w.switch_059 = r.switch_059;
  w.switch_060 = r.switch_060;
  w.number_13 = r.number_13;
  w.switch_062 = r.switch_062;
  w.switch_063 = r.switch_063;
  w.switch_064 = r.switch_064;
  w.switch_065 = r.switch_065;
  w.switch_066 = r.switch_066;
  w.switch_067 = r.switch_067;
  w.number_14 = r.number_14;
  w.switch_068 = r.switch_068;
  w.switch_069 = r.switch_069;
  w.switch_070 = r.switch_070;
  w.switch_071 = r.switch_071;
  w.switch_072 = r.switch_072;
  w.switch_073 = r.switch_073;
  w.switch_074 = r.switch_074;
  w.switch_075 = r.switch_075;
  w.switch_076 = r.switch_076;
  w.switch_077 = r.switch_077;
  w.switch_078 = r.switch_078;
  w.switch_079 = r.switch_079;
  w.switch_080 = r.switch_080;
  w.switch_081 = r.switch_081;
  w.switch_082 = r.switch_082;
  w.number_15 = r.number_15;
  w.switch_083 = r.switch_083;
  w.switch_084 = r.switch_084;
  w.ratio_01 = r.ratio_01;
  w.switch_085 = r.switch_085;
  w.switch_086 = r.switch_086;
  w.switch_087 = r.switch_087;
  w.switch_088 = r.switch_088;
  w.switch_089 = r.switch_089;
  w.ratio_02 = r.ratio_02;
  w.ratio_03 = r.ratio_03;
  w.switch_090 = r.switch_090;
  w.switch_091 = r.switch_091;
  w.switch_092 = r.switch_092;
  w.switch_093 = r.switch_093;
  w.number_16 = r.number_16;
  w.switch_094 = r.switch_094;
  w.switch_095 = r.switch_095;
  w.number_17 = r.number_17;
  w.number_18 = r.number_18;
  w.number_19 = r.number_19;
  w.switch_096 = r.switch_096;
  w.switch_097 = r.switch_097;
  w.number_20 = r.number_20;
  w.switch_098 = r.switch_098;
  w.switch_099 = r.switch_099;
  w.switch_100 = r.switch_100;
  w.switch_101 = r.switch_101;
  w.switch_103 = r.switch_103;
  w.switch_104 = r.switch_104;
  w.switch_106 = r.switch_106;
  wire::SerializePagePreferencesWire(w, fragment);
}

}  // namespace render_common
