/*
 * Translates one-byte colour code points into colour-layer ids, and prints colour and HDR data as
 * text. The acceptance functions narrow wider integers to bytes and replace the codes they reject.
 * Three lookup tables then give each byte an id and a family bit. The strict conversion gives up
 * when one component is unknown, while the guessing one combines the family bits and fills gaps
 * from the winning family's defaults. Nothing here keeps state between calls, so the functions can
 * run in any order.
 */
#include "media/base/video_color.h"

#include <sstream>

namespace media {

namespace {

// Families of standards, one bit each; the highest bit of the components' mask picks the family
// whose defaults fill unknown components.
enum Family : uint32_t {
  // The bit order is a ranking: when components disagree, the family with the higher bit wins, so
  // renumbering these changes the guessed colours.
  kFamilySmpte240M = 1 << 0,
  kFamilyBt470M = 1 << 1,
  kFamilyBt470BG = 1 << 2,
  kFamilySmpte170M = 1 << 3,
  kFamilyBt709 = 1 << 4,
  kFamilyBt2020 = 1 << 5,
  kFamilyDci = 1 << 6,
};

// Result of one table lookup. A known entry may still have family 0, which means that its code
// gives no hint for filling in the other components.
template <typename Id>
struct Entry {
  bool known;
  Id id;
  uint32_t family;
};

// Code 2 (unspecified) falls to the default branch just like a reserved code, so both conversions
// treat it as unknown.
Entry<ColorPrimaryId> LookUpPrimaries(uint8_t code) {
  using P = ColorPrimaryId;
  switch (code) {
    case 1: return {true, P::kBt709, kFamilyBt709};
    case 4: return {true, P::kBt470M, kFamilyBt470M};
    case 5: return {true, P::kBt470BG, kFamilyBt470BG};
    case 6: return {true, P::kSmpte170M, kFamilySmpte170M};
    case 7: return {true, P::kSmpte240M, kFamilySmpte240M};
    // Film has no family of its own; it counts towards BT.709 when the other components are
    // guessed.
    case 8: return {true, P::kFilm, kFamilyBt709};
    case 9: return {true, P::kBt2020, kFamilyBt2020};
    case 10: return {true, P::kSmpteSt428_1, kFamilyDci};
    case 11: return {true, P::kSmpteSt431_2, kFamilyDci};
    case 12: return {true, P::kSmpteSt432_1, kFamilyDci};
    case 22: return {true, P::kEbu3213E, kFamilyBt470BG};
    default: return {false, P::kInvalid, 0};
  }
}

Entry<ColorTransferId> LookUpTransfer(uint8_t code) {
  using T = ColorTransferId;
  switch (code) {
    case 1: return {true, T::kBt709, kFamilyBt709};
    case 4: return {true, T::kGamma22, kFamilyBt470M};
    case 5: return {true, T::kGamma28, kFamilyBt470BG};
    case 6: return {true, T::kSmpte170M, kFamilySmpte170M};
    case 7: return {true, T::kSmpte240M, kFamilySmpte240M};
    case 8: return {true, T::kLinear, kFamilyBt709};
    case 9: return {true, T::kLog, kFamilyBt709};
    case 10: return {true, T::kLogSqrt, kFamilyBt709};
    case 11: return {true, T::kIec61966_2_4, kFamilyBt709};
    case 12: return {true, T::kBt1361Ecg, kFamilyBt709};
    case 13: return {true, T::kSrgb, kFamilyBt709};
    case 14: return {true, T::kBt2020_10, kFamilyBt2020};
    case 15: return {true, T::kBt2020_12, kFamilyBt2020};
    // PQ and HLG count as evidence for BT.2020: transfer 16 with unknown primaries and matrix
    // yields kBt2020 and kBt2020Ncl.
    case 16: return {true, T::kPq, kFamilyBt2020};
    case 17: return {true, T::kSmpteSt428_1, kFamilyDci};
    case 18: return {true, T::kHlg, kFamilyBt2020};
    default: return {false, T::kInvalid, 0};
  }
}

Entry<ColorMatrixId> LookUpMatrix(uint8_t code) {
  using M = ColorMatrixId;
  switch (code) {
    // Known but neutral: with primaries and transfer both unknown the mask stays 0, so those two
    // become BT.709 while the matrix remains RGB.
    case 0: return {true, M::kRgb, 0};
    case 1: return {true, M::kBt709, kFamilyBt709};
    case 4: return {true, M::kFcc, kFamilyBt470M};
    case 5: return {true, M::kBt470BG, kFamilyBt470BG};
    case 6: return {true, M::kSmpte170M, kFamilySmpte170M};
    case 7: return {true, M::kSmpte240M, kFamilySmpte240M};
    case 8: return {true, M::kYCoCg, 0};
    case 9: return {true, M::kBt2020Ncl, kFamilyBt2020};
    case 10: return {true, M::kBt2020Cl, kFamilyBt2020};
    case 11: return {true, M::kYDzDx, 0};
    default: return {false, M::kInvalid, 0};
  }
}

struct FamilyDefaults {
  ColorPrimaryId primaries;
  ColorTransferId transfer;
  ColorMatrixId matrix;
};

FamilyDefaults DefaultsOf(uint32_t mask) {
  uint32_t family = kFamilyBt709;
  // Isolates the highest set bit. Primaries 9 and transfer 1 give mask 0x30, which has 26 leading
  // zeros, so the shift is 5 and BT.2020 wins over BT.709. The test for zero is needed because
  // __builtin_clz(0) is undefined; an empty mask keeps BT.709.
  if (mask) family = 1u << (31 - __builtin_clz(mask));
  switch (family) {
    case kFamilySmpte240M:
      return {ColorPrimaryId::kSmpte240M, ColorTransferId::kSmpte240M, ColorMatrixId::kSmpte240M};
    case kFamilyBt470M:
      return {ColorPrimaryId::kBt470M, ColorTransferId::kGamma22, ColorMatrixId::kFcc};
    case kFamilyBt470BG:
      return {ColorPrimaryId::kBt470BG, ColorTransferId::kGamma28, ColorMatrixId::kBt470BG};
    case kFamilySmpte170M:
      return {ColorPrimaryId::kSmpte170M, ColorTransferId::kSmpte170M, ColorMatrixId::kSmpte170M};
    case kFamilyBt2020:
      // An unknown transfer is filled with kBt2020_10 here; PQ and HLG result only from their own
      // codes, 16 and 18.
      return {ColorPrimaryId::kBt2020, ColorTransferId::kBt2020_10, ColorMatrixId::kBt2020Ncl};
    case kFamilyDci:
      return {ColorPrimaryId::kSmpteSt432_1, ColorTransferId::kSmpteSt428_1, ColorMatrixId::kRgb};
    default:
      return {ColorPrimaryId::kBt709, ColorTransferId::kBt709, ColorMatrixId::kBt709};
  }
}

const char* PrimariesText(ColorPrimaryId id) {
  // Indexed by the enum's numeric value, so names must keep the order of ColorPrimaryId. A value
  // beyond the table prints as UNKNOWN; the transfer and matrix tables work the same way.
  static constexpr const char* kNames[] = {"INVALID", "BT709", "BT470M", "BT470BG", "SMPTE170M",
                                           "SMPTE240M", "FILM", "BT2020", "SMPTEST428_1",
                                           "SMPTEST431_2", "SMPTEST432_1", "EBU_3213_E"};
  auto i = static_cast<size_t>(id);
  return i < std::size(kNames) ? kNames[i] : "UNKNOWN";
}

const char* TransferText(ColorTransferId id) {
  static constexpr const char* kNames[] = {
      "INVALID", "BT709", "GAMMA22", "GAMMA28", "SMPTE170M", "SMPTE240M", "LINEAR", "LOG",
      "LOG_SQRT", "IEC61966_2_4", "BT1361_ECG", "SRGB", "BT2020_10", "BT2020_12", "PQ",
      "SMPTEST428_1", "HLG"};
  auto i = static_cast<size_t>(id);
  return i < std::size(kNames) ? kNames[i] : "UNKNOWN";
}

const char* MatrixText(ColorMatrixId id) {
  static constexpr const char* kNames[] = {"INVALID", "RGB", "BT709", "FCC", "BT470BG",
                                           "SMPTE170M", "SMPTE240M", "YCOCG", "BT2020_NCL",
                                           "BT2020_CL", "YDZDX"};
  auto i = static_cast<size_t>(id);
  return i < std::size(kNames) ? kNames[i] : "UNKNOWN";
}

const char* RangeText(ColorRangeId id) {
  switch (id) {
    case ColorRangeId::kInvalid: return "INVALID";
    case ColorRangeId::kLimited: return "LIMITED";
    case ColorRangeId::kFull: return "FULL";
    case ColorRangeId::kDerived: return "DERIVED";
  }
  // Reached for values above 3, which can occur because the conversions cast the range byte
  // without checking it.
  return "UNKNOWN";
}

}  // namespace

VideoColorDescription MakeInvalidColorDescription() { return {0, 0, 255, 0}; }
VideoColorDescription MakeBt709ColorDescription() { return {1, 1, 1, 1}; }
VideoColorDescription MakeRec601ColorDescription() { return {6, 6, 6, 1}; }

uint8_t AcceptPrimariesCode(int64_t code) {
  // The test runs on the wide value before the cast; narrowing first would turn 257 into the valid
  // code 1. Code 2 is accepted here although the lookup has no id for it, so "unspecified" stays
  // distinct from "invalid".
  if (code == 1 || code == 2 || (code >= 4 && code <= 12) || code == 22)
    return static_cast<uint8_t>(code);
  return kInvalidPrimaries;
}

uint8_t AcceptTransferCode(int64_t code) {
  if (code == 1 || code == 2 || (code >= 4 && code <= 18)) return static_cast<uint8_t>(code);
  return kInvalidTransfer;
}

uint8_t AcceptMatrixCode(int64_t code) {
  if (code == 0 || code == 1 || code == 2 || (code >= 4 && code <= 11))
    return static_cast<uint8_t>(code);
  // Rejection cannot be 0 as for the other two components, because 0 is the valid identity (RGB)
  // matrix.
  return kInvalidMatrix;
}

VideoColorDescription MakeColorDescriptionFromCodes(int32_t primaries, int32_t transfer,
                                                    int32_t matrix, uint8_t range) {
  return {AcceptPrimariesCode(primaries), AcceptTransferCode(transfer), AcceptMatrixCode(matrix),
          range};
}

// True only if all four components carry information. Matrix 0 passes, so {1, 1, 0, 1} is
// specified, while {1, 1, 2, 1} is not.
bool IsColorDescriptionSpecified(const VideoColorDescription& d) {
  return d.primaries != 0 && d.primaries != 2 && d.transfer != 0 && d.transfer != 2 &&
         d.matrix != 2 && d.matrix != 255 && d.range != 0;
}

std::string DescribeColorDescription(const VideoColorDescription& d) {
  std::ostringstream out;
  // The int conversions matter: a stream would print a uint8_t as a character instead of a number.
  out << "{primaries:" << int{d.primaries} << ", transfer:" << int{d.transfer}
      << ", matrix:" << int{d.matrix} << ", range:" << int{d.range} << "}";
  return out.str();
}

bool VideoColorSpace::IsValid() const {
  return primaries != ColorPrimaryId::kInvalid && transfer != ColorTransferId::kInvalid &&
         matrix != ColorMatrixId::kInvalid && range != ColorRangeId::kInvalid;
}

std::string VideoColorSpace::ToString() const {
  std::ostringstream out;
  out << "{primaries:" << PrimariesText(primaries) << ", transfer:" << TransferText(transfer)
      << ", matrix:" << MatrixText(matrix) << ", range:" << RangeText(range) << "}";
  return out.str();
}

VideoColorSpace ColorDescriptionToColorSpace(const VideoColorDescription& d) {
  const auto p = LookUpPrimaries(d.primaries);
  const auto t = LookUpTransfer(d.transfer);
  const auto m = LookUpMatrix(d.matrix);
  VideoColorSpace space;
  // All or nothing: one unknown component returns the default space, whose four fields are all
  // kInvalid, rather than a partly filled one.
  if (!p.known || !t.known || !m.known || d.range == 0) return space;
  space.primaries = p.id;
  space.transfer = t.id;
  space.matrix = m.id;
  space.range = static_cast<ColorRangeId>(d.range);
  return space;
}

VideoColorSpace ColorDescriptionToColorSpaceOpt(const VideoColorDescription& d) {
  const auto p = LookUpPrimaries(d.primaries);
  const auto t = LookUpTransfer(d.transfer);
  const auto m = LookUpMatrix(d.matrix);
  // Only known components contribute bits. For {9, 2, 2, 0} the mask holds just BT.2020, so the
  // result is kBt2020, kBt2020_10, kBt2020Ncl and a derived range. The result always passes
  // IsValid, since neither known ids nor defaults are kInvalid.
  const FamilyDefaults defaults = DefaultsOf(p.family | t.family | m.family);
  VideoColorSpace space;
  space.primaries = p.known ? p.id : defaults.primaries;
  space.transfer = t.known ? t.id : defaults.transfer;
  space.matrix = m.known ? m.id : defaults.matrix;
  if (d.range != 0) {
    space.range = static_cast<ColorRangeId>(d.range);
  } else {
    // A missing range becomes limited only when nothing else is known either; a single known
    // component makes it derived.
    const bool none_known = !p.known && !t.known && !m.known;
    space.range = none_known ? ColorRangeId::kLimited : ColorRangeId::kDerived;
  }
  return space;
}

std::string HdrMetadata::ToString() const {
  std::ostringstream out;
  out << "{";
  // Both parts are optional and print independently, so metadata with neither gives "{}".
  if (mastering_display) {
    const HdrMasteringDisplay& m = *mastering_display;
    out << "mastering: red(" << m.red.x << "," << m.red.y << ") green(" << m.green.x << ","
        << m.green.y << ") blue(" << m.blue.x << "," << m.blue.y << ") white(" << m.white.x << ","
        << m.white.y << ") luminance(" << m.luminance_min << "-" << m.luminance_max << ")";
  }
  if (content_light_level) {
    // The separator is needed only when the mastering part was written before this one.
    if (mastering_display) out << ", ";
    out << "max_cll:" << content_light_level->max_content_light_level
        << ", max_fall:" << content_light_level->max_frame_average_light_level;
  }
  out << "}";
  return out.str();
}

}  // namespace media
