// The row interpreter against straight-line validators of the same shapes, written out by hand
// here (the only hand-written copy), and a byte array's check against copying it.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "ipc/bindings/tests/loader_records.h"
#include "ipc/bindings/tests/payload_builder.h"
#include "ipc/bindings/validation/generic_validators.h"
#include "ipc/bindings/validation/rows.h"
#include "ipc/bindings/validation/validation_context.h"
#include "ipc/bindings/validators.h"

namespace ipc::bindings {
namespace {

using testing::PayloadBuilder;

// The row names its element check by string. Each element is a pointer to a struct that
// ValidateBoxedString checks, the shape StraightBoxedStringArray covers by hand.
const ArrayRow kBenchArrays[] = {
    {"BenchBoxedStringArray", ElementKind::kStructPointer, {"ValidateBoxedString"}},
};
// The 1 is the length of kBenchArrays and must grow with it; the two empty lists mean that this
// table brings no other rows.
const RowTable kBenchTable = {"validation_bench.cc", {}, {}, {kBenchArrays, 1}};

// The static's initializer registers the table once, however often the benchmark function is
// entered, and before the lookup that depends on it. The looked-up name must match the one in
// kBenchArrays, since the result is used without a test.
const ArrayRow& BoxedStringArrayRow() {
  static const bool registered = [] {
    RegisterRowTable(&kBenchTable);
    return true;
  }();
  (void)registered;
  return *static_cast<const ArrayRow*>(FindRow("BenchBoxedStringArray")->row);
}

// This row is not registered here; it has to be in the tables already. The cast holds only as long
// as the name belongs to an array row.
const ArrayRow& StringArrayRow() {
  return *static_cast<const ArrayRow*>(FindRow("ValidateStringArray")->row);
}

// --- straight-line validators ------------------------------------------------------------------

inline uint32_t U32(uint64_t at) { return ReadPayload<uint32_t>(at); }
inline uint64_t U64(uint64_t at) { return ReadPayload<uint64_t>(at); }

// Header check of an array of `width`-byte elements; returns the count or -1 after a report.
inline int64_t ArrayHeader(uint64_t at, uint32_t width, ValidationContext* c) {
  // The comma expression reports the error first and then yields the return value. The same form,
  // ending in false, serves the validators below.
  if (at % 8 != 0) return ReportValidationError(c, kErrorMisaligned, nullptr), -1;
  // Starting below claimed_end would overlap or precede an object already accepted. The second
  // test makes sure the 8 header bytes can be read before they are.
  if (at < c->claimed_end || at + 8 > c->data_end) {
    return ReportValidationError(c, kErrorIllegalRange, nullptr), -1;
  }
  // The header is the total size in bytes, itself included, followed by the element count.
  const uint32_t size = U32(at), count = U32(at + 4);
  // The size may exceed what the elements need but not fall short: three 8-byte elements require
  // at least 8 + 3 * 8 = 32. Widening the count to 64 bits keeps the product from wrapping.
  if (count > ArrayCountLimit(width) || size < 8 + uint64_t{count} * width) {
    return ReportValidationError(c, kErrorArrayHeader, nullptr), -1;
  }
  if (at + size > c->data_end) return ReportValidationError(c, kErrorIllegalRange, nullptr), -1;
  // Claims the whole array, so that later objects must start behind it. An array at 64 with size
  // 32 moves the mark to 96, and an object at 88 is then refused.
  c->claimed_end = at + size;
  return count;
}

// Turns a relative pointer into an address: a field at 1000 holding 24 gives 1024, and a stored 0
// gives a null target. Only the depth and the offset's width are tested here; whether the target
// lies inside the data is left to the header check of the object found there.
inline bool Offset(uint64_t field, uint64_t* target, ValidationContext* c) {
  // A depth equal to the limit still passes. The function only tests the depth; raising and
  // lowering it is up to the callers.
  if (c->depth > kMaxValidationDepth) {
    return ReportValidationError(c, kErrorMaxRecursion, nullptr), false;
  }
  const uint64_t offset = U64(field);
  // An offset must fit in 32 bits, and being unsigned it can only lead forward from its field.
  if ((offset >> 32) != 0) return ReportValidationError(c, kErrorIllegalPointer, nullptr), false;
  *target = offset ? field + offset : 0;
  return true;
}

// Null passes, and otherwise the header alone decides. The bytes themselves are not read, so the
// cost does not grow with the length.
bool StraightBytes(uint64_t at, ValidationContext* c) {
  return at == 0 || ArrayHeader(at, 1, c) >= 0;
}

bool StraightBoxedString(uint64_t at, ValidationContext* c) {
  if (at == 0) return true;
  // Must succeed before the member at +8 is read. The 16 bytes are an 8-byte header and that one
  // pointer.
  if (!ValidateStructHeader(PointerAt(at), 16, c)) return false;
  // Null is refused before the offset is decoded, because Offset accepts a zero and StraightBytes
  // would then pass it.
  if (U64(at + 8) == 0) return ReportNullMemberError(c, kErrorUnexpectedNull, 1), false;
  uint64_t target;
  return Offset(at + 8, &target, c) && StraightBytes(target, c);
}

bool StraightBoxedStringArray(uint64_t at, ValidationContext* c) {
  if (at == 0) return true;
  const int64_t count = ArrayHeader(at, 8, c);
  if (count < 0) return false;
  for (int64_t i = 0; i < count; ++i) {
    const uint64_t field = at + 8 + uint64_t(i) * 8;
    if (U64(field) == 0) return ReportValidationError(c, kErrorUnexpectedNull, "null"), false;
    // The element is a struct, so it counts as one level. The depth is lowered before the result
    // is looked at, which restores it on success and failure alike.
    ++c->depth;
    uint64_t target;
    const bool ok = Offset(field, &target, c) && StraightBoxedString(target, c);
    --c->depth;
    if (!ok) return false;
  }
  return true;
}

// Same walk as the boxed version, but the elements are byte arrays, so the depth stays untouched
// and there is no struct header between slot and text.
bool StraightStringArray(uint64_t at, ValidationContext* c) {
  if (at == 0) return true;
  const int64_t count = ArrayHeader(at, 8, c);
  if (count < 0) return false;
  for (int64_t i = 0; i < count; ++i) {
    const uint64_t field = at + 8 + uint64_t(i) * 8;
    if (U64(field) == 0) return ReportValidationError(c, kErrorUnexpectedNull, "null"), false;
    uint64_t target;
    if (!Offset(field, &target, c) || !StraightBytes(target, c)) return false;
  }
  return true;
}

// The response head written out by hand, record by record, in the order of its definition.
namespace head {

// Returns false after the report, so that it can end a condition or serve as a return value.
bool Null(ValidationContext* c, int32_t field) {
  ReportNullMemberError(c, kErrorUnexpectedNull, field);
  return false;
}
// Accepts 0 up to limit - 1, so a limit of 4 allows 0 to 3. The unsigned read turns a negative
// value into a large one, which is refused. The caller must have checked the enclosing struct's
// header first.
bool Enum(uint64_t at, uint32_t limit, ValidationContext* c) {
  return U32(at) < limit || (ReportValidationError(c, kErrorUnknownEnumValue, nullptr), false);
}
bool Header(uint64_t at, uint32_t size, ValidationContext* c) {
  return ValidateStructHeader(PointerAt(at), size, c);
}
// A pointer to a struct checked by `check`: null test, depth raised, offset, check, depth lowered.
template <typename Check>
inline bool Struct(uint64_t field, int32_t number, ValidationContext* c, Check check) {
  // A number of 0 or more marks a required member and is the one reported when it is null. A
  // negative number marks an optional one, whose null passes as target 0 without calling check.
  if (U64(field) == 0 && number >= 0) return Null(c, number);
  ++c->depth;
  uint64_t target;
  const bool ok = Offset(field, &target, c) && (target == 0 || check(target));
  --c->depth;
  return ok;
}
// A pointer to an array: null test, depth checked, offset, the array's own check.
template <typename Check>
inline bool Array(uint64_t field, int32_t number, ValidationContext* c, Check check) {
  // Arrays add no level of their own, so the depth is left alone, though Offset still tests it.
  if (U64(field) == 0 && number >= 0) return Null(c, number);
  uint64_t target;
  return Offset(field, &target, c) && (target == 0 || check(target));
}
inline bool Str(uint64_t field, int32_t number, ValidationContext* c) {
  return Array(field, number, c, [&](uint64_t a) { return ArrayHeader(a, 1, c) >= 0; });
}
// For structs whose 8 bytes behind the header need no check, such as those reached through Time.
inline bool Header16(uint64_t at, ValidationContext* c) { return Header(at, 16, c); }
inline bool Time(uint64_t field, int32_t number, ValidationContext* c) {
  return Struct(field, number, c, [&](uint64_t s) { return Header16(s, c); });
}
inline bool Url(uint64_t field, int32_t number, ValidationContext* c) {
  return Struct(field, number, c, [&](uint64_t s) { return Header16(s, c) && Str(s + 8, 1, c); });
}
// An array of pointers, each element checked by `element` (given the element's slot).
template <typename Element>
inline bool Pointers(uint64_t at, ValidationContext* c, Element element) {
  const int64_t n = ArrayHeader(at, 8, c);
  if (n < 0) return false;
  for (int64_t i = 0; i < n; ++i) {
    const uint64_t slot = at + 8 + uint64_t(i) * 8;
    // Null elements end the walk here, so the 0 that callers pass on as a member number is never
    // reported for one.
    if (U64(slot) == 0) return ReportValidationError(c, kErrorUnexpectedNull, "null"), false;
    if (!element(slot)) return false;
  }
  return true;
}
inline bool Strings(uint64_t field, int32_t number, ValidationContext* c) {
  return Array(field, number, c, [&](uint64_t a) {
    return Pointers(a, c, [&](uint64_t slot) { return Str(slot, 0, c); });
  });
}

// Seventeen required pointers, numbered 3 to 19, fill the struct from +16 to its end: number 3
// sits at 16, number 19 at 16 + 16 * 8 = 144, and 144 + 8 = 152. The 8 bytes at +8 are not
// examined.
bool Timing152(uint64_t s, ValidationContext* c) {
  if (!Header(s, 152, c)) return false;
  for (int n = 3; n <= 19; ++n) {
    const uint64_t field = s + 16 + uint64_t(n - 3) * 8;
    // Number 7, at +48, is the one that is not a plain time. It leads to a struct of six required
    // times at +8 to +48, which makes up its 56 bytes.
    if (n == 7) {
      if (!Struct(field, 7, c, [&](uint64_t six) {
            if (!Header(six, 56, c)) return false;
            for (int k = 1; k <= 6; ++k) {
              if (!Time(six + 8 * k, k, c)) return false;
            }
            return true;
          })) {
        return false;
      }
    } else if (!Time(field, n, c)) {
      return false;
    }
  }
  return true;
}

// The chain stops at the first failure, so its order decides which error is reported. The string
// at +32 may be null; the URL at +8 may not.
bool Struct40JG(uint64_t s, ValidationContext* c) {
  return Header(s, 40, c) && Url(s + 8, 1, c) && Enum(s + 16, 4, c) && Enum(s + 20, 6, c) &&
         Enum(s + 24, 3, c) && Enum(s + 28, 3, c) && Str(s + 32, -1, c);
}

// Inline union at `at`: size 0 passes; else the tag's alternative.
template <typename Alternative>
inline bool Union(uint64_t at, uint32_t tags, ValidationContext* c, Alternative alternative) {
  // An inline union has no pointer of its own to pass through Offset, so the depth is tested here.
  if (c->depth > kMaxValidationDepth) {
    return ReportValidationError(c, kErrorMaxRecursion, nullptr), false;
  }
  // The union takes 16 bytes in its parent: size, tag, then 8 bytes of data. With size 0 the tag
  // and data are not looked at.
  if (U32(at) == 0) return true;
  const uint32_t tag = U32(at + 4);
  // Alternatives therefore see only tags from 0 to tags - 1 and can treat their last case as a
  // plain else.
  if (tag >= tags) return ReportValidationError(c, kErrorUnknownUnionTag, "tag"), false;
  return alternative(tag, at + 8);
}

bool OutsideRef(uint64_t slot, int32_t number, ValidationContext* c) {
  return Struct(slot, number, c, [&](uint64_t s) { return Header16(s, c); });
}

// Members are visited in definition order, and each pointer is followed to the end before the next
// one is read. That order matters: every accepted array moves claimed_end forward, so visiting two
// pointers the other way round would refuse a payload laid out in this order.
bool Struct152JA(uint64_t s, ValidationContext* c) {
  if (!Header(s, 152, c)) return false;
  if (!Array(s + 8, 1, c, [&](uint64_t a) {
        return Pointers(a, c, [&](uint64_t slot) {
          // Elements of the benchmark's heads are never reached: the array is empty.
          return Struct(slot, 0, c, [&](uint64_t e) { return Header(e, 80, c); });
        });
      })) {
    return false;
  }
  // Tag 0 has nothing to check, tag 1 needs a non-null struct pointer and tag 2 a non-null string.
  if (!Union(s + 16, 3, c, [&](uint32_t tag, uint64_t data) {
        if (tag == 0) return true;
        if (tag == 1) return U64(data) != 0 ? OutsideRef(data, 2, c) : Null(c, 2);
        return Str(data, 3, c);
      })) {
    return false;
  }
  if (!Struct(s + 32, 3, c, [&](uint64_t ji) {
        // The enum at +12 comes after the string at +16, because the checks follow the definition
        // and not the offsets.
        return Header(ji, 32, c) && Enum(ji + 8, 3, c) && Str(ji + 16, -1, c) &&
               Enum(ji + 12, 3, c) && Str(ji + 24, -1, c);
      })) {
    return false;
  }
  if (!Struct(s + 40, 4, c, [&](uint64_t jf) {
        return Header(jf, 40, c) && Enum(jf + 8, 6, c) && Str(jf + 16, -1, c) &&
               Enum(jf + 12, 6, c) && Str(jf + 24, -1, c) && Enum(jf + 32, 6, c);
      })) {
    return false;
  }
  // Only the header of a 4-byte-element array is checked; any integer value is accepted.
  auto ints = [&](uint64_t a) { return ArrayHeader(a, 4, c) >= 0; };
  if (!Enum(s + 48, 3, c) || !Array(s + 56, -1, c, ints) || !Array(s + 64, -1, c, ints) ||
      !Enum(s + 72, 6, c)) {
    return false;
  }
  if (!Array(s + 80, 10, c, [&](uint64_t a) {
        return Pointers(a, c, [&](uint64_t slot) {
          return Struct(slot, 0, c, [&](uint64_t e) { return Struct40JG(e, c); });
        });
      })) {
    return false;
  }
  if (!Union(s + 88, 2, c, [&](uint32_t tag, uint64_t data) {
        // Tag 1 passes unexamined, while tag 0 needs a non-null array of strings.
        return tag == 1 || (U64(data) != 0 ? Strings(data, 1, c) : Null(c, 1));
      })) {
    return false;
  }
  if (!Array(s + 104, 12, c, ints)) return false;
  if (!Array(s + 112, -1, c, [&](uint64_t map) {
        // The map goes through the library's own validator, so this part is not straight-line
        // code.
        return ValidateStringToStringMap(PointerAt(map), c, &DefaultArrayParams);
      })) {
    return false;
  }
  if (!Array(s + 120, -1, c, [&](uint64_t a) {
        return Pointers(a, c, [&](uint64_t slot) { return OutsideRef(slot, 0, c); });
      })) {
    return false;
  }
  if (!Strings(s + 128, -1, c)) return false;
  // This union ends the struct, 136 + 16 = 152. Tag 1 keeps an enum directly in the data bytes;
  // tag 0 keeps a pointer that must not be null.
  return Union(s + 136, 2, c, [&](uint32_t tag, uint64_t data) {
    if (tag == 1) return Enum(data, 8, c);
    return U64(data) != 0 ? OutsideRef(data, 1, c) : Null(c, 1);
  });
}

// The nested struct and the four strings behind it are all required. The 8 bytes at +8 are not
// examined.
bool Struct56JB(uint64_t s, ValidationContext* c) {
  if (!Header(s, 56, c)) return false;
  if (!Struct(s + 16, 2, c, [&](uint64_t jg) {
        return Header(jg, 32, c) && Str(jg + 8, 1, c) && Str(jg + 16, 2, c);
      })) {
    return false;
  }
  return Str(s + 24, 3, c) && Str(s + 32, 4, c) && Str(s + 40, 5, c) && Str(s + 48, 6, c);
}

// A null head passes. Otherwise the members are taken in definition order, with the first failure
// ending the walk, and the numbers handed to the helpers are the ones reported for null members. A
// new member has to be added at its place in that order, with -1 if it may be null.
bool UrlResponseHead(uint64_t h, ValidationContext* c) {
  if (h == 0) return true;
  // Every fixed offset read below, up to the enum at +256, relies on this check of the 264 bytes.
  if (!Header(h, 264, c)) return false;
  if (!Time(h + 8, 1, c) || !Time(h + 16, 2, c) || !Time(h + 24, 3, c)) return false;
  if (!Array(h + 32, 4, c, [&](uint64_t a) {
        return Pointers(a, c, [&](uint64_t slot) {
          return Struct(slot, 0, c, [&](uint64_t jl) {
            return Header(jl, 24, c) && Str(jl + 8, 1, c) && Str(jl + 16, 2, c);
          });
        });
      })) {
    return false;
  }
  if (!Str(h + 40, 5, c) || !Str(h + 48, 6, c)) return false;
  if (!Time(h + 80, -1, c)) return false;
  if (!Struct(h + 88, 12, c, [&](uint64_t t) { return Timing152(t, c); })) return false;
  // The string at +104 precedes the enum at +100 in the definition. An enum claims no bytes, so
  // swapping the two would change only which error comes first.
  if (!Str(h + 104, 18, c) || !Enum(h + 100, 8, c)) return false;
  // Three levels lie behind this pointer: a 24-byte struct, a 16-byte struct and a byte array,
  // none of which may be null.
  if (!Struct(h + 112, 20, c, [&](uint64_t jg) {
        return Header(jg, 24, c) && Struct(jg + 8, 1, c, [&](uint64_t boxed) {
                 return Header16(boxed, c) &&
                        Array(boxed + 8, 1, c, [&](uint64_t a) { return ArrayHeader(a, 1, c) >= 0; });
               });
      })) {
    return false;
  }
  if (!Enum(h + 120, 4, c) || !Enum(h + 124, 4, c) || !Enum(h + 128, 2, c)) return false;
  if (!Struct(h + 136, 26, c, [&](uint64_t jh) {
        // The inner struct may be missing, but if it is there its string is required.
        return Header(jh, 24, c) && Enum(jh + 8, 7, c) &&
               Struct(jh + 16, -1, c, [&](uint64_t jm) {
                 return Header(jm, 24, c) && Str(jm + 8, 1, c);
               });
      })) {
    return false;
  }
  if (!Enum(h + 132, 4, c)) return false;
  if (!Array(h + 144, 29, c, [&](uint64_t a) {
        return Pointers(a, c, [&](uint64_t slot) { return Url(slot, 0, c); });
      })) {
    return false;
  }
  if (!Enum(h + 152, 6, c) || !Str(h + 168, 32, c) || !Time(h + 176, -1, c)) return false;
  if (!Strings(h + 184, 35, c)) return false;
  if (!Struct(h + 192, -1, c, [&](uint64_t s) { return Struct56JB(s, c); })) return false;
  if (!Time(h + 200, 46, c) || !Time(h + 208, 47, c)) return false;
  if (!Struct(h + 216, -1, c, [&](uint64_t s) { return Struct152JA(s, c); })) return false;
  // Just the header of this 24-byte struct is checked; its 16 bytes of members are accepted as
  // they are.
  if (!Struct(h + 224, -1, c, [&](uint64_t s) { return Header(s, 24, c); })) return false;
  if (!Strings(h + 232, 50, c) || !Url(h + 240, 51, c)) return false;
  if (!Array(h + 248, 55, c, [&](uint64_t a) {
        return Pointers(a, c, [&](uint64_t slot) { return OutsideRef(slot, 0, c); });
      })) {
    return false;
  }
  return Enum(h + 256, 4, c);
}

}  // namespace head

// --- payloads ------------------------------------------------------------------------------------

PayloadBuilder BoxedStrings(uint32_t n) {
  // Each struct is followed by its own string before the next struct is added. The validators
  // claim objects in that same order, so adding all structs first and the strings afterwards would
  // get the payload refused.
  PayloadBuilder p;
  const size_t array = p.Array(n, 8);
  for (uint32_t i = 0; i < n; ++i) {
    const size_t boxed = p.Struct(16);
    p.Link(array + 8 + i * 8, boxed);
    p.Link(boxed + 8, p.String("boxed text"));
  }
  return p;
}

PayloadBuilder Strings(uint32_t n) {
  PayloadBuilder p;
  const size_t array = p.Array(n, 8);
  for (uint32_t i = 0; i < n; ++i) p.Link(array + 8 + i * 8, p.String("entry"));
  return p;
}

template <typename Check>
void RunValidation(benchmark::State& state, const PayloadBuilder& p, Check check) {
  for (auto _ : state) {
    // A context serves one run only. Validation moves claimed_end past the payload, so a second
    // run with the same context would find its first object below the mark.
    ValidationContext context(p.data(), p.size());
    const bool ok = check(p.data(), &context);
    if (!ok) state.SkipWithError("payload refused");
    benchmark::DoNotOptimize(ok);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(p.size()));
}

// The payload and the row lookup are prepared ahead of the loop, so only the validation itself is
// timed.
void BM_InterpreterBoxedStringArray(benchmark::State& state) {
  const PayloadBuilder p = BoxedStrings(10000);
  const ArrayRow& row = BoxedStringArrayRow();
  RunValidation(state, p, [&](const void* d, ValidationContext* c) {
    return RunArrayRow(row, d, c, &DefaultArrayParams);
  });
}
BENCHMARK(BM_InterpreterBoxedStringArray);

void BM_StraightBoxedStringArray(benchmark::State& state) {
  // Must stay the same payload as in the interpreter's benchmark, or the two times cannot be
  // compared.
  const PayloadBuilder p = BoxedStrings(10000);
  RunValidation(state, p, [](const void* d, ValidationContext* c) {
    return StraightBoxedStringArray(AddressOf(d), c);
  });
}
BENCHMARK(BM_StraightBoxedStringArray);

void BM_InterpreterStringArray(benchmark::State& state) {
  const PayloadBuilder p = Strings(65536);
  const ArrayRow& row = StringArrayRow();
  RunValidation(state, p, [&](const void* d, ValidationContext* c) {
    return RunArrayRow(row, d, c, &StringArrayParams);
  });
}
BENCHMARK(BM_InterpreterStringArray);

void BM_StraightStringArray(benchmark::State& state) {
  const PayloadBuilder p = Strings(65536);
  RunValidation(state, p, [](const void* d, ValidationContext* c) {
    return StraightStringArray(AddressOf(d), c);
  });
}
BENCHMARK(BM_StraightStringArray);

// Shared by the interpreter, the straight-line code and the copy, so that their throughputs refer
// to the same bytes.
PayloadBuilder FullHead() {
  PayloadBuilder p;
  testing::Records(p).Head();
  return p;
}

void BM_InterpreterUrlResponseHead(benchmark::State& state) {
  // The temporary payload lives until the whole call has returned, so the reference inside
  // RunValidation stays valid for the entire loop.
  RunValidation(state, FullHead(), [](const void* d, ValidationContext* c) {
    return ValidateUrlResponseHead(d, c);
  });
}
BENCHMARK(BM_InterpreterUrlResponseHead);

void BM_StraightUrlResponseHead(benchmark::State& state) {
  RunValidation(state, FullHead(), [](const void* d, ValidationContext* c) {
    return head::UrlResponseHead(AddressOf(d), c);
  });
}
BENCHMARK(BM_StraightUrlResponseHead);

// The interpreter and the straight-line validator timed back to back in every iteration, so that
// a slow moment of a shared machine weighs on both; "ratio" is the median of the per-iteration
// ratios.
void BM_InterpreterVsStraightUrlResponseHead(benchmark::State& state) {
  // One timing covers 64 validations, so that reading the clock weighs little against the work.
  constexpr int kRounds = 64;
  const PayloadBuilder p = FullHead();
  // The generic parameter gives each check its own instantiation, leaving the compiler free to
  // inline the call. The result is the total in nanoseconds for all rounds.
  auto time = [&](auto check) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kRounds; ++i) {
      ValidationContext context(p.data(), p.size());
      benchmark::DoNotOptimize(check(p.data(), &context));
    }
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start)
        .count();
  };
  std::vector<double> ratios;
  double ours = 0, straight = 0;
  for (auto _ : state) {
    const double a = time([](const void* d, ValidationContext* c) {
      return ValidateUrlResponseHead(d, c);
    });
    const double b = time([](const void* d, ValidationContext* c) {
      return head::UrlResponseHead(AddressOf(d), c);
    });
    ours += a;
    straight += b;
    ratios.push_back(a / b);
  }
  std::sort(ratios.begin(), ratios.end());
  // With an even count this takes the upper of the two middle values: of four ratios, index 2, the
  // third smallest. No iterations give 0.
  state.counters["ratio"] = ratios.empty() ? 0 : ratios[ratios.size() / 2];
  // Dividing by iterations times rounds gives the mean time of a single validation. Since these
  // are means and "ratio" is a median, their quotient need not equal it.
  const double runs = static_cast<double>(state.iterations()) * kRounds;
  state.counters["interpreter_ns"] = ours / runs;
  state.counters["straight_ns"] = straight / runs;
}
BENCHMARK(BM_InterpreterVsStraightUrlResponseHead);

// The baseline of a payload: copying its bytes.
void RunCopy(benchmark::State& state, const PayloadBuilder& p) {
  // Allocated once ahead of the loop, so the time is that of the copying alone.
  std::vector<uint8_t> copy(p.size());
  for (auto _ : state) {
    std::memcpy(copy.data(), p.data(), p.size());
    benchmark::DoNotOptimize(copy.data());
    // Makes the compiler treat the copied bytes as read, so it cannot drop the memcpy as having no
    // effect.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(p.size()));
}

void BM_CopyUrlResponseHead(benchmark::State& state) { RunCopy(state, FullHead()); }
BENCHMARK(BM_CopyUrlResponseHead);

void BM_ValidateMegabyteByteArray(benchmark::State& state) {
  PayloadBuilder p;
  // 1 << 20 is 1,048,576 one-byte elements. The throughput counts all of them, whether or not the
  // check reads them.
  p.Array(1 << 20, 1);
  RunValidation(state, p, [](const void* d, ValidationContext* c) {
    return ValidateUint8Array(d, c, &DefaultArrayParams);
  });
}
BENCHMARK(BM_ValidateMegabyteByteArray);

void BM_CopyMegabyteByteArray(benchmark::State& state) {
  PayloadBuilder p;
  // The same array as in the validation benchmark, so the two rates can be set side by side.
  p.Array(1 << 20, 1);
  RunCopy(state, p);
}
BENCHMARK(BM_CopyMegabyteByteArray);

}  // namespace
}  // namespace ipc::bindings
