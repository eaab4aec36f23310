// The processor-specific row and fill routines of the graphics library: process-wide tables that
// start with portable versions and are chosen once from the processor feature word.
//
// Row routines: (destination, source, pixel count). Entries 0 to 2 work on 32-bit pixels (RGBA or
// BGRA bytes); 3 to 9 turn the rows image decoders produce into 32-bit pixels.
// Fill routines: runs and rects of repeated 8-, 16-, 32- and 64-bit values.
#ifndef BRONTILE_GRAPHICS_CORE_ROW_ROUTINES_H_
#define BRONTILE_GRAPHICS_CORE_ROW_ROUTINES_H_

#include <cstdint>

namespace graphics {

using RowRoutine = void (*)(void* destination, const void* source, int32_t count);

enum RowRoutineIndex : int32_t {
  kRowSwapRedBlue = 0,            // 32-bit pixels, red and blue exchanged
  kRowPremultiply = 1,            // 32-bit pixels, colour times alpha
  kRowPremultiplySwapRedBlue = 2, // both of the above
  kRowRgbToRgbx = 3,              // 3 bytes r, g, b -> r, g, b, 255
  kRowRgbToBgrx = 4,              // 3 bytes r, g, b -> b, g, r, 255
  kRowGrayToRgbx = 5,             // 1 byte -> v, v, v, 255
  kRowGrayAlphaToPremultiplied = 6,  // 2 bytes v, a -> premultiplied v, v, v, a
  kRowGrayAlphaToRgba = 7,        // 2 bytes v, a -> v, v, v, a
  kRowInvertedCmykToRgbx = 8,     // 4 bytes of inverted CMYK (as JPEG decoders give them) -> RGB, 255
  kRowInvertedCmykToBgrx = 9,     // the same into BGR order
  kRowRoutineCount = 10,
};

struct RowRoutineTable {
  RowRoutine routines[kRowRoutineCount];
};

// The three sets, each complete.
const RowRoutineTable& PortableRowRoutines();
const RowRoutineTable& Ssse3RowRoutines();
const RowRoutineTable& Avx2RowRoutines();

// Store the SSSE3 set in all ten entries; the AVX2 set in entries 0 to 2 and 5 to 9.
void InstallSsse3RowRoutines(RowRoutineTable* table);
void InstallAvx2RowRoutines(RowRoutineTable* table);
// The table the feature word chooses: portable; all SSSE3 ones with SSSE3; then, with the whole
// AVX2 set (bits 7 to 11), the AVX2 ones over entries 0 to 2 and 5 to 9 (3 and 4 stay SSSE3).
RowRoutineTable SelectRowRoutines(uint32_t features);
// The process-wide table (portable until InitGraphicsLibraryGlobals).
const RowRoutineTable& GetRowRoutines();

using Fill16Routine = void (*)(uint16_t* destination, uint16_t value, int32_t count);
using Fill32Routine = void (*)(uint32_t* destination, uint32_t value, int32_t count);
using Fill64Routine = void (*)(uint64_t* destination, uint64_t value, int32_t count);
using Fill8Routine = void (*)(uint8_t* destination, uint8_t value, int32_t count);
using FillRect32Routine = void (*)(uint32_t* first, uint32_t value, int32_t width, uint64_t row_bytes,
                                   int32_t height);
using FillRect16Routine = void (*)(uint16_t* first, uint16_t value, int32_t width, uint64_t row_bytes,
                                   int32_t height);

// In entry order 0 to 5.
struct FillRoutineTable {
  Fill16Routine fill16;
  Fill32Routine fill32;
  Fill64Routine fill64;
  Fill8Routine fill8;
  FillRect32Routine fill_rect32;
  FillRect16Routine fill_rect16;
};

const FillRoutineTable& PortableFillRoutines();
const FillRoutineTable& AvxFillRoutines();
// Repeated-store-string routines for long runs; short runs go to the fallback table.
const FillRoutineTable& ErmsFillRoutines();

struct FillRoutineSelection {
  FillRoutineTable table;
  // What was installed before the ERMS set (kept for its short runs).
  FillRoutineTable fallback;
};
// Portable; the AVX set with bit 6; then with bit 20 the ERMS set, its fallback the table before it.
FillRoutineSelection SelectFillRoutines(uint32_t features);
// The process-wide tables (portable until InitGraphicsLibraryGlobals).
const FillRoutineTable& GetFillRoutines();
const FillRoutineTable& GetFallbackFillRoutines();

namespace internal {
// Called once by InitGraphicsLibraryGlobals.
void InstallRowRoutines(const RowRoutineTable& table);
void InstallFillRoutines(const FillRoutineSelection& selection);
}  // namespace internal

}  // namespace graphics

#endif  // BRONTILE_GRAPHICS_CORE_ROW_ROUTINES_H_
