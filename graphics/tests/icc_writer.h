// A small writer of ICC profiles for the parser's tests and the fuzzer's seeds: a header, the tag
// table and the tags in the order added, each padded to four bytes.
#ifndef BRONTILE_GRAPHICS_TESTS_ICC_WRITER_H_
#define BRONTILE_GRAPHICS_TESTS_ICC_WRITER_H_

#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace graphics::testing {

using Bytes = std::vector<uint8_t>;

inline void PutU16(Bytes& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}
inline void PutU32(Bytes& out, uint32_t v) {
  PutU16(out, v >> 16);
  PutU16(out, v & 0xFFFF);
}
inline void PutSig(Bytes& out, const char* sig) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(sig[i]));
}
inline void PutS15(Bytes& out, double v) { PutU32(out, static_cast<uint32_t>(static_cast<int32_t>(std::lround(v * 65536)))); }
inline void SetU32(Bytes& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
inline void Pad4(Bytes& out) {
  while (out.size() % 4) out.push_back(0);
}

// "curv" with 16-bit samples (none: identity; one: a u8Fixed8 gamma).
inline Bytes Curv(const std::vector<uint16_t>& samples) {
  Bytes out;
  PutSig(out, "curv");
  PutU32(out, 0);
  PutU32(out, static_cast<uint32_t>(samples.size()));
  for (uint16_t s : samples) PutU16(out, s);
  return out;
}
inline Bytes Para(uint16_t function_type, const std::vector<double>& params) {
  Bytes out;
  PutSig(out, "para");
  PutU32(out, 0);
  PutU16(out, function_type);
  PutU16(out, 0);
  for (double p : params) PutS15(out, p);
  return out;
}
inline Bytes Xyz(double x, double y, double z) {
  Bytes out;
  PutSig(out, "XYZ ");
  PutU32(out, 0);
  PutS15(out, x);
  PutS15(out, y);
  PutS15(out, z);
  return out;
}
inline Bytes Cicp(uint8_t primaries, uint8_t transfer, uint8_t matrix, uint8_t full_range) {
  Bytes out;
  PutSig(out, "cicp");
  PutU32(out, 0);
  out.insert(out.end(), {primaries, transfer, matrix, full_range});
  return out;
}

// "mft2" with `grid` points per input and `entries` identity entries per table.
inline Bytes Mft2(int inputs, int outputs, int grid, int entries, const double matrix[9] = nullptr) {
  Bytes out;
  PutSig(out, "mft2");
  PutU32(out, 0);
  out.insert(out.end(), {static_cast<uint8_t>(inputs), static_cast<uint8_t>(outputs), static_cast<uint8_t>(grid), 0});
  for (int i = 0; i < 9; ++i) PutS15(out, matrix ? matrix[i] : (i % 4 == 0 ? 1.0 : 0.0));
  PutU16(out, entries);
  PutU16(out, entries);
  for (int c = 0; c < inputs; ++c)
    for (int i = 0; i < entries; ++i) PutU16(out, 65535 * i / (entries - 1));
  size_t samples = outputs;
  for (int c = 0; c < inputs; ++c) samples *= grid;
  for (size_t i = 0; i < samples; ++i) PutU16(out, static_cast<uint32_t>(i * 997 % 65536));
  for (int c = 0; c < outputs; ++c)
    for (int i = 0; i < entries; ++i) PutU16(out, 65535 * i / (entries - 1));
  return out;
}

// "mAB " or "mBA " from curves and optional stages; an empty vector leaves a stage out.
struct ModernLut {
  const char* type = "mAB ";
  int inputs = 3, outputs = 3;
  std::vector<Bytes> b_curves, m_curves, a_curves;
  bool matrix = false;
  std::vector<uint8_t> grid_points;  // empty: no grid
  int precision = 2;
};
inline Bytes Modern(const ModernLut& lut) {
  Bytes out;
  PutSig(out, lut.type);
  PutU32(out, 0);
  out.insert(out.end(), {static_cast<uint8_t>(lut.inputs), static_cast<uint8_t>(lut.outputs), 0, 0});
  out.resize(32, 0);
  auto curves = [&](const std::vector<Bytes>& list, size_t offset_at) {
    if (list.empty()) return;
    SetU32(out, offset_at, static_cast<uint32_t>(out.size()));
    for (const Bytes& c : list) {
      out.insert(out.end(), c.begin(), c.end());
      Pad4(out);
    }
  };
  const bool a2b = std::string(lut.type) == "mAB ";
  // File order: B, matrix, M, grid, A (any order is allowed; this one is the common one).
  curves(lut.b_curves, 12);
  if (lut.matrix) {
    SetU32(out, 16, static_cast<uint32_t>(out.size()));
    for (int i = 0; i < 12; ++i) PutS15(out, i < 9 ? (i % 4 == 0 ? 0.5 : 0.1 * i) : 0.01 * i);
  }
  curves(lut.m_curves, 20);
  if (!lut.grid_points.empty()) {
    SetU32(out, 24, static_cast<uint32_t>(out.size()));
    uint8_t points[16] = {};
    for (size_t i = 0; i < lut.grid_points.size(); ++i) points[i] = lut.grid_points[i];
    out.insert(out.end(), points, points + 16);
    out.insert(out.end(), {static_cast<uint8_t>(lut.precision), 0, 0, 0});
    size_t samples = a2b ? 3 : lut.outputs;
    for (uint8_t p : lut.grid_points) samples *= p;
    for (size_t i = 0; i < samples * lut.precision; ++i) out.push_back(static_cast<uint8_t>(i));
    Pad4(out);
  }
  curves(lut.a_curves, 28);
  return out;
}

struct IccWriter {
  uint8_t version = 4;
  const char* data_space = "RGB ";
  const char* connection_space = "XYZ ";
  double white[3] = {0.9642, 1.0, 0.8249};
  std::vector<std::pair<std::string, Bytes>> tags;

  IccWriter& Add(const char* signature, Bytes data) {
    tags.emplace_back(signature, std::move(data));
    return *this;
  }

  // The profile; the size field is the whole length. Each tag's size is its data's own length.
  Bytes Build() const {
    Bytes out(128, 0);
    out[8] = version;
    std::copy(data_space, data_space + 4, out.begin() + 16);
    std::copy(connection_space, connection_space + 4, out.begin() + 20);
    std::copy("acsp", "acsp" + 4, out.begin() + 36);
    Bytes white_bytes;
    for (double w : white) PutS15(white_bytes, w);
    std::copy(white_bytes.begin(), white_bytes.end(), out.begin() + 68);
    PutU32(out, static_cast<uint32_t>(tags.size()));
    const size_t table = out.size();
    out.resize(table + 12 * tags.size(), 0);
    for (size_t i = 0; i < tags.size(); ++i) {
      Pad4(out);
      std::copy(tags[i].first.begin(), tags[i].first.begin() + 4, out.begin() + table + 12 * i);
      SetU32(out, table + 12 * i + 4, static_cast<uint32_t>(out.size()));
      SetU32(out, table + 12 * i + 8, static_cast<uint32_t>(tags[i].second.size()));
      out.insert(out.end(), tags[i].second.begin(), tags[i].second.end());
    }
    SetU32(out, 0, static_cast<uint32_t>(out.size()));
    return out;
  }
};

// A matrix/curve RGB profile: the given red curve, a 2.2 power on green and blue.
inline IccWriter MatrixCurveProfile(Bytes red_curve = Para(0, {2.2})) {
  IccWriter writer;
  writer.Add("rXYZ", Xyz(0.4361, 0.2225, 0.0139))
      .Add("gXYZ", Xyz(0.3851, 0.7169, 0.0971))
      .Add("bXYZ", Xyz(0.1431, 0.0606, 0.7141))
      .Add("rTRC", std::move(red_curve))
      .Add("gTRC", Curv({563}))
      .Add("bTRC", Curv({563}));
  return writer;
}

}  // namespace graphics::testing

#endif  // BRONTILE_GRAPHICS_TESTS_ICC_WRITER_H_
