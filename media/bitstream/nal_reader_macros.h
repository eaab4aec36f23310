// Reading helpers shared by the H.264 and H.265 unit parsers: each returns `kInvalidResult`
// (which the including file defines for its result type) from the enclosing function when the
// member `reader_` fails or a value lies outside its range. Include only from .cc files.
#ifndef BRONTILE_MEDIA_BITSTREAM_NAL_READER_MACROS_H_
#define BRONTILE_MEDIA_BITSTREAM_NAL_READER_MACROS_H_

#define READ_BITS_OR_RETURN(count, out)                            \
  do {                                                             \
    if (!reader_.ReadBits((count), (out))) return kInvalidResult;  \
  } while (0)
#define READ_FLAG_OR_RETURN(out) READ_BITS_OR_RETURN(1, (out))
#define READ_UE_OR_RETURN(out)                                     \
  do {                                                             \
    if (!reader_.ReadUe((out))) return kInvalidResult;             \
  } while (0)
#define READ_SE_OR_RETURN(out)                                     \
  do {                                                             \
    if (!reader_.ReadSignedExpGolomb((out))) return kInvalidResult; \
  } while (0)
#define IN_RANGE_OR_RETURN(value, low, high)                       \
  do {                                                             \
    if ((value) < (low) || (value) > (high)) return kInvalidResult; \
  } while (0)
#define TRUE_OR_RETURN(condition)                                  \
  do {                                                             \
    if (!(condition)) return kInvalidResult;                       \
  } while (0)

namespace media::internal {

// Table E-1 of both standards: the sample aspect ratios of aspect_ratio_idc 0 to 16.
inline constexpr int kTableSarWidth[17] = {0,  1,  12, 10, 16, 40, 24, 20, 32,
                                           80, 18, 15, 64, 160, 4, 3, 2};
inline constexpr int kTableSarHeight[17] = {0,  1,  11, 11, 11, 33, 11, 11, 11,
                                            33, 11, 11, 33, 99, 3, 2, 1};

}  // namespace media::internal

#endif  // BRONTILE_MEDIA_BITSTREAM_NAL_READER_MACROS_H_
