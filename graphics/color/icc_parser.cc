/*
 * Decodes big-endian ICC data into records whose tables point into the caller's bytes.
 * ParseIccProfile checks the header and then the bounds of every tag entry before it looks up any
 * tag, and TagTable::Find and the tag readers rely on that order. Each reader then checks its own
 * contents against the tag's size before keeping a pointer. The older and newer lookup-table
 * layouts end up in the same IccLutTransform, with stages that are not present left as the reset
 * record has them. The first malformed tag that is read ends the parse with false.
 */
#include "graphics/color/icc_parser.h"

#include <cmath>
#include <cstring>

namespace graphics {
namespace {

// The header is followed by a four-byte tag count and then the entries, each holding signature,
// offset and size as four-byte numbers.
constexpr size_t kHeaderSize = 128;
constexpr size_t kTagEntrySize = 12;
constexpr float kD50[3] = {0.9642f, 1.0f, 0.8249f};

// Packs four characters with the first in the highest byte, to match ReadU32: "acsp" becomes
// 0x61637370. The array reference accepts only literals of exactly four characters, and the
// uint8_t casts stop a signed char from spreading its sign bit.
constexpr uint32_t Signature(const char (&text)[5]) {
  return (static_cast<uint32_t>(static_cast<uint8_t>(text[0])) << 24) |
         (static_cast<uint32_t>(static_cast<uint8_t>(text[1])) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(text[2])) << 8) | static_cast<uint32_t>(static_cast<uint8_t>(text[3]));
}

constexpr uint32_t kAcsp = Signature("acsp");
constexpr uint32_t kCurv = Signature("curv");
constexpr uint32_t kPara = Signature("para");
constexpr uint32_t kXyzType = Signature("XYZ ");
constexpr uint32_t kCicp = Signature("cicp");
constexpr uint32_t kMft1 = Signature("mft1");
constexpr uint32_t kMft2 = Signature("mft2");
constexpr uint32_t kMab = Signature("mAB ");
constexpr uint32_t kMba = Signature("mBA ");
constexpr uint32_t kKTrc = Signature("kTRC");
constexpr uint32_t kRTrc = Signature("rTRC");
constexpr uint32_t kGTrc = Signature("gTRC");
constexpr uint32_t kBTrc = Signature("bTRC");
constexpr uint32_t kRXyz = Signature("rXYZ");
constexpr uint32_t kGXyz = Signature("gXYZ");
constexpr uint32_t kBXyz = Signature("bXYZ");
constexpr uint32_t kA2b0 = Signature("A2B0");
constexpr uint32_t kB2a0 = Signature("B2A0");

uint16_t ReadU16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint32_t ReadU32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}
// s15Fixed16Number.
float ReadS15Fixed16(const uint8_t* p) { return static_cast<float>(static_cast<int32_t>(ReadU32(p))) * (1.0f / 65536); }

// A view over the entries that does no bounds checks of its own; the count and every offset and
// size must have been verified against the profile first.
struct TagTable {
  const uint8_t* profile;
  uint32_t count;

  // The first entry with the signature, in file order.
  bool Find(uint32_t signature, IccTagView* out) const {
    for (uint32_t i = 0; i < count; ++i) {
      const uint8_t* entry = profile + kHeaderSize + 4 + kTagEntrySize * i;
      if (ReadU32(entry) != signature) continue;
      out->signature = signature;
      out->size = ReadU32(entry + 8);
      out->data = profile + ReadU32(entry + 4);
      out->type = ReadU32(out->data);  // every tag holds at least 4 bytes (checked up front)
      return true;
    }
    return false;
  }
};

bool ReadXyzColumn(const IccTagView& tag, Matrix3x3* matrix, int column) {
  // Eight bytes of type and reserved data, then three four-byte numbers, make 20. Each colorant
  // fills one column, so the matrix times (r, g, b) sums the weighted colorants.
  if (tag.size < 20 || tag.type != kXyzType) return false;
  for (int row = 0; row < 3; ++row) matrix->m[row][column] = ReadS15Fixed16(tag.data + 8 + 4 * row);
  return true;
}

// Reads `count` curves packed one after another (each padded to four bytes) from `offset` of a
// tag of `size` bytes.
bool ReadPackedCurves(const uint8_t* tag, uint64_t size, uint64_t offset, uint32_t count, IccCurve* out) {
  for (uint32_t i = 0; i < count; ++i) {
    // Must come before the subtraction below, which would wrap to a huge size if the offset had
    // passed the end.
    if (offset >= size) return false;
    uint32_t used = 0;
    if (!ReadIccCurve(tag + offset, size - offset, &out[i], &used)) return false;
    // Rounds up to a multiple of four: a curve of 14 bytes advances the offset by (14 + 3) & ~3 =
    // 16. Padding after the last curve may be absent, since the offset is not checked again.
    offset += (static_cast<uint64_t>(used) + 3) & ~uint64_t{3};
  }
  return true;
}

// The number of grid samples of `inputs` channels with the given points each, times `outputs`
// times `sample_bytes`; 0 when a channel has fewer than two points.
uint64_t GridBytes(const uint8_t* points, uint32_t inputs, uint32_t outputs, uint32_t sample_bytes) {
  // Needs 64 bits: four channels of 255 points with four 16-bit outputs take over 33 billion
  // bytes. A usual case, 17 points on three channels with three 16-bit outputs, takes 4913·6 =
  // 29478.
  uint64_t bytes = static_cast<uint64_t>(outputs) * sample_bytes;
  for (uint32_t i = 0; i < inputs; ++i) {
    if (points[i] < 2) return 0;
    bytes *= points[i];
  }
  return bytes;
}

// The 12 s15Fixed16Numbers of an "mAB "/"mBA " matrix: 3x3 row-major, then the translation.
void ReadLutMatrix(const uint8_t* p, float matrix[3][4]) {
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 3; ++col) matrix[row][col] = ReadS15Fixed16(p + 4 * (3 * row + col));
    matrix[row][3] = ReadS15Fixed16(p + 36 + 4 * row);
  }
}

// An "mAB "/"mBA " colour lookup table at `offset`: grid points per input channel, precision, the
// samples from byte 20.
bool ReadModernGrid(const IccTagView& tag, uint64_t offset, uint32_t inputs, uint32_t outputs, IccLutTransform* out) {
  // The offset is 64 bits wide, so adding to it cannot wrap past the size check. The 20 bytes are
  // 16 point counts, the precision at byte 16 and three of padding.
  if (offset + 20 > tag.size) return false;
  const uint8_t* grid = tag.data + offset;
  const uint8_t precision = grid[16];
  if (precision != 1 && precision != 2) return false;
  for (uint32_t i = 0; i < inputs; ++i) out->grid_points[i] = grid[i];
  // The precision is also the number of bytes per sample, 1 or 2, and selects which grid pointer
  // is set.
  const uint64_t bytes = GridBytes(grid, inputs, outputs, precision);
  if (bytes == 0 || offset + 20 + bytes > tag.size) return false;
  (precision == 1 ? out->grid_8 : out->grid_16) = grid + 20;
  return true;
}

// The "mft1"/"mft2" types: matrix (used only on a connection-space XYZ input), input tables, grid,
// output tables. `connection_input` says that the inputs are the connection space.
bool ReadLegacyLut(const IccTagView& tag, IccLutTransform* out, bool connection_input, bool connection_is_xyz) {
  const bool wide = tag.type == kMft2;
  // The 16-bit form has four more header bytes, which hold the two table lengths; the 8-bit form
  // has a fixed 256 entries per table.
  const uint64_t header = wide ? 52 : 48;
  if (tag.size < header) return false;
  const uint8_t* p = tag.data;
  const uint32_t inputs = p[8], outputs = p[9];
  // The connection space has three channels on whichever side it stands; the device side may have
  // one to four.
  if (connection_input ? (inputs != 3 || outputs < 1 || outputs > 4) : (inputs < 1 || inputs > 4 || outputs != 3))
    return false;
  const uint32_t input_entries = wide ? ReadU16(p + 48) : 256;
  const uint32_t output_entries = wide ? ReadU16(p + 50) : 256;
  if (input_entries < 2 || input_entries > 4096 || output_entries < 2 || output_entries > 4096) return false;
  const uint32_t sample_bytes = wide ? 2 : 1;
  // This format stores a single point count that serves every input channel.
  uint8_t points[4] = {p[10], p[10], p[10], p[10]};
  const uint64_t grid_bytes = GridBytes(points, inputs, outputs, sample_bytes);
  const uint64_t input_bytes = static_cast<uint64_t>(input_entries) * inputs * sample_bytes;
  const uint64_t output_bytes = static_cast<uint64_t>(output_entries) * outputs * sample_bytes;
  // One check covers all three blocks before any pointer into them is formed. An 8-bit table with
  // 3 inputs, 3 outputs and 17 points needs 48 + 768 + 14739 + 768 = 16323 bytes.
  if (grid_bytes == 0 || header + input_bytes + grid_bytes + output_bytes > tag.size) return false;

  // Wraps a table in the tag as a curve without copying, so the curve lives only as long as the
  // profile bytes.
  auto sampled = [&](const uint8_t* table, uint32_t entries) {
    IccCurve curve;
    curve.table_entries = entries;
    (wide ? curve.table_16 : curve.table_8) = table;
    return curve;
  };
  const uint8_t* tables = p + header;
  IccCurve input_curves[4];
  for (uint32_t i = 0; i < inputs; ++i) input_curves[i] = sampled(tables + i * input_entries * sample_bytes, input_entries);
  const uint8_t* grid = tables + input_bytes;
  const uint8_t* output_tables = grid + grid_bytes;

  out->input_channels = inputs;
  for (uint32_t i = 0; i < inputs; ++i) out->grid_points[i] = points[i];
  (wide ? out->grid_16 : out->grid_8) = grid;
  out->output_channels = outputs;
  for (uint32_t i = 0; i < outputs; ++i)
    out->output_curves[i] = sampled(output_tables + i * output_entries * sample_bytes, output_entries);

  // The matrix comes before the input tables and applies only to XYZ input; the record's B2A order
  // (input curves, matrix, matrix curves, grid) holds it with identity input curves and the tables
  // as the matrix curves. An identity matrix is left out.
  bool identity = true;
  float matrix[3][3];
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 3; ++col) {
      matrix[row][col] = ReadS15Fixed16(p + 12 + 4 * (3 * row + col));
      // Exact comparison works because 1.0 is stored as 65536 and scales back to exactly 1.
      identity = identity && matrix[row][col] == (row == col ? 1.0f : 0.0f);
    }
  // In the device-to-connection direction the matrix is ignored even when it is not the identity.
  if (connection_input && connection_is_xyz && !identity) {
    out->matrix_channels = 3;
    for (int row = 0; row < 3; ++row) {
      for (int col = 0; col < 3; ++col) out->matrix[row][col] = matrix[row][col];
      out->matrix[row][3] = 0;
    }
    // The input count is 3 whenever this branch runs, so all three curves moved here have been
    // filled.
    for (int i = 0; i < 3; ++i) {
      out->input_curves[i] = IdentityIccCurve();
      out->matrix_curves[i] = input_curves[i];
    }
  } else {
    for (uint32_t i = 0; i < inputs; ++i) out->input_curves[i] = input_curves[i];
  }
  return true;
}

// The offsets of an "mAB "/"mBA " tag, in the order of the file.
struct ModernOffsets {
  // Byte offsets from the start of the tag; 0 means that the stage is absent.
  uint32_t b_curves, matrix, m_curves, grid, a_curves;
};

bool ReadModernOffsets(const IccTagView& tag, ModernOffsets* offsets) {
  // The last of the five offsets ends at byte 32. This also covers the channel counts at bytes 8
  // and 9, which the callers read only after this function succeeds.
  if (tag.size < 32) return false;
  const uint8_t* p = tag.data;
  *offsets = {ReadU32(p + 12), ReadU32(p + 16), ReadU32(p + 20), ReadU32(p + 24), ReadU32(p + 28)};
  // The B curves are always there; the matrix comes with its M curves; a grid needs A curves and
  // A curves need a grid.
  if (offsets->b_curves == 0 || (offsets->matrix == 0) != (offsets->m_curves == 0) ||
      (offsets->grid == 0) != (offsets->a_curves == 0))
    return false;
  // Twelve four-byte numbers take 48 bytes. Only the matrix is bounded here, as ReadLutMatrix has
  // no check; the curve and grid readers test their own offsets.
  return offsets->matrix == 0 || static_cast<uint64_t>(offsets->matrix) + 48 <= tag.size;
}

bool ReadMatrixStage(const IccTagView& tag, const ModernOffsets& offsets, IccLutTransform* out) {
  // An absent matrix is no error: the record keeps its reset state and the caller goes on with the
  // next stage.
  if (offsets.matrix == 0) return true;
  out->matrix_channels = 3;
  ReadLutMatrix(tag.data + offsets.matrix, out->matrix);
  return ReadPackedCurves(tag.data, tag.size, offsets.m_curves, 3, out->matrix_curves);
}

}  // namespace

bool ReadIccCurve(const uint8_t* bytes, uint64_t size, IccCurve* out, uint32_t* bytes_used) {
  if (!bytes || !out || size < 4) return false;
  const uint32_t type = ReadU32(bytes);
  if (type == kCurv) {
    if (size < 12) return false;
    const uint32_t n = ReadU32(bytes + 8);
    // The count comes straight from the file, so doubling it in 32 bits could wrap and pass the
    // size check.
    const uint64_t length = 12 + 2 * static_cast<uint64_t>(n);
    if (length > size) return false;
    // No entries: the identity; one: a pure power.
    *out = IdentityIccCurve();
    if (n == 1) {
      // A single entry is an exponent with eight fraction bits: 0x0233 is 563/256, about 2.2.
      out->parametric.g = static_cast<float>(ReadU16(bytes + 12)) * (1.0f / 256);
    } else if (n >= 2) {
      out->table_entries = n;
      out->table_16 = bytes + 12;
    }
    if (bytes_used) *bytes_used = static_cast<uint32_t>(length);
    return true;
  }
  if (type == kPara) {
    // Parameters per function type. Type 3 has five, so its tag takes 12 + 4·5 = 32 bytes. The
    // type must be checked before it indexes this array.
    static constexpr uint32_t kParameterCounts[5] = {1, 3, 4, 5, 7};
    if (size < 12) return false;
    const uint16_t function_type = ReadU16(bytes + 8);
    if (function_type > 4) return false;
    const uint32_t length = 12 + 4 * kParameterCounts[function_type];
    if (length > size) return false;
    float p[7];
    for (uint32_t i = 0; i < kParameterCounts[function_type]; ++i) p[i] = ReadS15Fixed16(bytes + 12 + 4 * i);
    TransferFunction tf;
    tf.g = p[0];
    switch (function_type) {
      case 0:
        break;
      case 1:
        // The threshold below divides by this value.
        if (p[1] == 0) return false;
        tf.a = p[1];
        tf.b = p[2];
        // The point where a·x + b reaches zero, so the power piece never sees a negative base when
        // a is positive: a = 1.25 and b = -0.25 give d = 0.2.
        tf.d = -tf.b / tf.a;
        break;
      case 2:
        if (p[1] == 0) return false;
        tf.a = p[1];
        tf.b = p[2];
        // The same constant goes to both pieces, since it applies below the threshold as well as
        // above it.
        tf.e = tf.f = p[3];
        tf.d = -tf.b / tf.a;
        break;
      case 3:
        tf.a = p[1];
        tf.b = p[2];
        tf.c = p[3];
        tf.d = p[4];
        break;
      case 4:
        tf = {p[0], p[1], p[2], p[3], p[4], p[5], p[6]};
        break;
    }
    // Every function type passes through this test, so `out` is written only for an ordinary
    // curve.
    if (ClassifyTransferFunction(tf) != TransferFunctionKind::kOrdinary) return false;
    *out = IccCurve{};
    out->parametric = tf;
    if (bytes_used) *bytes_used = length;
    return true;
  }
  return false;
}

bool ReadA2bTag(const IccTagView& tag, IccLutTransform* out, bool connection_is_xyz) {
  if (!tag.data || !out || tag.size < 4) return false;
  *out = IccLutTransform{};
  // The first flag is false because the inputs are device channels, which also means the legacy
  // matrix is not used.
  if (tag.type == kMft1 || tag.type == kMft2) return ReadLegacyLut(tag, out, false, connection_is_xyz);
  if (tag.type != kMab) return false;
  ModernOffsets offsets;
  if (!ReadModernOffsets(tag, &offsets)) return false;
  const uint32_t inputs = tag.data[8], outputs = tag.data[9];
  if (inputs < 1 || inputs > 4 || outputs != 3) return false;
  // Device side: A curves and grid, or nothing when the device has the connection's three channels.
  if (offsets.a_curves != 0) {
    out->input_channels = inputs;
    // The A curves shape the device channels before the grid, so they become the input curves; the
    // B curves come last and become the output curves.
    if (!ReadPackedCurves(tag.data, tag.size, offsets.a_curves, inputs, out->input_curves) ||
        !ReadModernGrid(tag, offsets.grid, inputs, outputs, out))
      return false;
  } else if (inputs != outputs) {
    return false;
  }
  // Without a grid nothing can change the number of channels, which is why the branch above
  // demands three on both sides.
  if (!ReadMatrixStage(tag, offsets, out)) return false;
  out->output_channels = 3;
  return ReadPackedCurves(tag.data, tag.size, offsets.b_curves, 3, out->output_curves);
}

bool ReadB2aTag(const IccTagView& tag, IccLutTransform* out, bool connection_is_xyz) {
  if (!tag.data || !out || tag.size < 4) return false;
  *out = IccLutTransform{};
  if (tag.type == kMft1 || tag.type == kMft2) return ReadLegacyLut(tag, out, true, connection_is_xyz);
  if (tag.type != kMba) return false;
  ModernOffsets offsets;
  if (!ReadModernOffsets(tag, &offsets)) return false;
  const uint32_t inputs = tag.data[8], outputs = tag.data[9];
  if (inputs != 3 || outputs < 1 || outputs > 4) return false;
  out->input_channels = 3;
  // Mirrors the other direction: the B curves receive the connection space and become the input
  // curves, then matrix, grid and finally the A curves as output.
  if (!ReadPackedCurves(tag.data, tag.size, offsets.b_curves, 3, out->input_curves) ||
      !ReadMatrixStage(tag, offsets, out))
    return false;
  if (offsets.a_curves != 0) {
    out->output_channels = outputs;
    return ReadModernGrid(tag, offsets.grid, 3, outputs, out) &&
           ReadPackedCurves(tag.data, tag.size, offsets.a_curves, outputs, out->output_curves);
  }
  // With no grid the three channels pass straight through, so the device must have three as well.
  return inputs == outputs;
}

bool ParseIccProfile(const uint8_t* bytes, size_t length, const uint8_t* priorities, int priority_count,
                     IccProfile* out) {
  if (!out) return false;
  *out = IccProfile{};
  // Covers the header and the tag count, so the fixed-position reads below stay inside the bytes.
  if (!bytes || length < kHeaderSize + 4) return false;
  out->buffer = bytes;
  out->size = ReadU32(bytes);
  out->data_color_space = ReadU32(bytes + 16);
  out->connection_space = ReadU32(bytes + 20);
  out->tag_count = ReadU32(bytes + kHeaderSize);
  if (ReadU32(bytes + 36) != kAcsp) return false;
  if (bytes[8] > 4) return false;
  // The declared size may be smaller than the bytes given but not larger, and from here on it is
  // the limit. Computed in 64 bits, a table of 10 tags needs 132 + 120 = 252 bytes.
  if (out->size > length ||
      kHeaderSize + 4 + kTagEntrySize * static_cast<uint64_t>(out->tag_count) > out->size)
    return false;

  float white[3];
  for (int i = 0; i < 3; ++i) {
    white[i] = ReadS15Fixed16(bytes + 68 + 4 * i);
    if (!(std::fabs(white[i] - kD50[i]) <= kIccHeaderWhiteTolerance)) return false;
  }

  // Checks every entry, including tags that are never used, so one bad entry refuses the profile.
  // The minimum of four bytes lets Find read the type, and the 64-bit sum cannot wrap.
  for (uint32_t i = 0; i < out->tag_count; ++i) {
    const uint8_t* entry = bytes + kHeaderSize + 4 + kTagEntrySize * i;
    const uint64_t offset = ReadU32(entry + 4), size = ReadU32(entry + 8);
    if (size < 4 || offset + size > out->size) return false;
  }
  if (out->connection_space != kIccXyzSignature && out->connection_space != kIccLabSignature) return false;
  const bool connection_is_xyz = out->connection_space == kIccXyzSignature;

  const TagTable tags{bytes, out->tag_count};
  IccTagView tag;
  // A gray profile without this curve falls through to the three-channel tags and can still
  // succeed through a lookup table.
  if (out->data_color_space == kIccGraySignature && tags.Find(kKTrc, &tag)) {
    if (!ReadIccCurve(tag.data, tag.size, &out->curves[0], nullptr)) return false;
    out->curves[1] = out->curves[2] = out->curves[0];
    out->has_curves = true;
    if (connection_is_xyz) {
      // Gray has the same value v in all three channels, so this diagonal maps it to v times the
      // white point. It makes no sense for a Lab connection space, where a lookup table is needed
      // instead.
      out->to_xyz_d50 = Matrix3x3{{{white[0], 0, 0}, {0, white[1], 0}, {0, 0, white[2]}}};
      out->has_matrix = true;
    }
  } else {
    IccTagView r, g, b;
    // An incomplete set of three is passed over, but once all are found an unreadable one refuses
    // the profile.
    if (tags.Find(kRTrc, &r) && tags.Find(kGTrc, &g) && tags.Find(kBTrc, &b)) {
      if (!ReadIccCurve(r.data, r.size, &out->curves[0], nullptr) ||
          !ReadIccCurve(g.data, g.size, &out->curves[1], nullptr) ||
          !ReadIccCurve(b.data, b.size, &out->curves[2], nullptr))
        return false;
      out->has_curves = true;
    }
    if (tags.Find(kRXyz, &r) && tags.Find(kGXyz, &g) && tags.Find(kBXyz, &b)) {
      if (!ReadXyzColumn(r, &out->to_xyz_d50, 0) || !ReadXyzColumn(g, &out->to_xyz_d50, 1) ||
          !ReadXyzColumn(b, &out->to_xyz_d50, 2))
        return false;
      out->has_matrix = true;
    }
  }

  // The lookup tables of the first listed rendering intent that has one, for each direction.
  auto read_table = [&](uint32_t first_signature, bool (*reader)(const IccTagView&, IccLutTransform*, bool),
                        IccLutTransform* table, bool* has_table) {
    for (int i = 0; i < priority_count; ++i) {
      if (!priorities || priorities[i] > 2) return false;
      // The variant digit is the lowest byte of the signature, so adding 1 to "A2B0" gives "A2B1".
      if (!tags.Find(first_signature + priorities[i], &tag)) continue;
      // The first variant found decides: if it cannot be read the profile is refused, and later
      // priorities are not tried.
      if (!reader(tag, table, connection_is_xyz)) return false;
      *has_table = true;
      break;
    }
    return true;
  };
  if (!read_table(kA2b0, ReadA2bTag, &out->device_to_connection, &out->has_device_to_connection) ||
      !read_table(kB2a0, ReadB2aTag, &out->connection_to_device, &out->has_connection_to_device))
    return false;

  if (tags.Find(kCicp, &tag)) {
    if (tag.size < 12 || tag.type != kCicp) return false;
    // The four code points are copied into the record, unlike tables, which stay in the profile
    // bytes.
    std::memcpy(out->code_points, tag.data + 8, 4);
    out->has_code_points = true;
  }
  return out->has_device_to_connection || (out->has_curves && out->has_matrix);
}

namespace {

// The encoding curve of sRGB, then the identity curve, in one block of constant data.
const TransferFunction* ConstantCurves() {
  // The initializer runs once, on first use, and C++ makes concurrent first calls wait for it. The
  // block is static, so the pointers handed out stay valid and every call returns the same ones.
  static const TransferFunction* curves = [] {
    static TransferFunction block[2];
    InvertTransferFunction(kSrgbTransferFunction, &block[0]);
    block[1] = TransferFunction{1, 1, 0, 0, 0, 0, 0};
    return block;
  }();
  return curves;
}

}  // namespace

const TransferFunction* GetSrgbEncodingTransferFunction() { return &ConstantCurves()[0]; }
const TransferFunction* GetConstantTransferFunction() { return &ConstantCurves()[1]; }

}  // namespace graphics
