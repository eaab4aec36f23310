/*
 * Writes GPU image and command-stream requests into messages and reads them back from received
 * payloads. A list points to queued requests, and each of these holds a union of a stream or an
 * image request plus an array of fence tokens. Writers allocate a block, fill fixed byte offsets
 * and link child blocks; readers check a block's size and pointers before using its fields. Queued
 * requests can also be written from a full or compact form through faster routines that must give
 * the same bytes as the plain ones, so a layout change has to be made in both.
 */
#include "gpu/ipc/gpu_requests.h"

#include <unistd.h>

#include <cstring>
#include <type_traits>
#include <utility>

#include "base/logging.h"
#include "base/strings/string_util.h"
#include "ipc/bindings/records.h"
#include "ipc/bindings/runtime/response_records.h"
#include "media/ipc/color_space_payload.h"

namespace gpu::ipc {
namespace {

using ::ipc::bindings::AllocateBlock;
using ::ipc::bindings::LinkPointer;
using ::ipc::bindings::SharedRegion;

// T decides how many bytes are written, so callers spell it out where a literal or wider variable
// could pick another width. The address is worked out anew on each call from an offset, which
// stays valid even if an allocation moves the message buffer.
template <typename T>
void Put(Message* m, uint64_t at, T value) {
  std::memcpy(m->data() + at, &value, sizeof(T));
}

// Native usage -> wire usage; 7 stays 7.
constexpr uint32_t kUsageToWire[kGpuBufferUsageCount] = {1, 0, 3, 2, 5, 4, 8, 7, 6, 10, 9};
// Native image mode B -> wire.
constexpr uint32_t kImageModeBToWire[4] = {0, 2, 1, 3};

// Four bytes of size, four of tag and eight of data. The data word holds either a small value or a
// pointer to the alternative's block.
constexpr uint32_t kUnionSize = 16;
constexpr uint32_t kFormatTripleSize = 24;
constexpr uint32_t kTextureNameSize = 16;
constexpr uint32_t kCreateSize = 72;
constexpr uint32_t kCreateWithDataSize = 88;
constexpr uint32_t kCreateWithBufferSize = 80;
constexpr uint32_t kUpdateSize = 32;
constexpr uint32_t kNameValueSize = 24;
constexpr uint32_t kHandleStructSize = 16;
constexpr uint32_t kWritePositionSize = 24;
constexpr uint32_t kValuePairSize = 16;
constexpr uint32_t kCommandStreamRequestSize = 32;
constexpr uint32_t kGpuImageRequestBoxSize = 24;
constexpr uint32_t kQueuedRequestSize = 32;
// The largest count whose array size still fits 32 bits: 8 + 8 * 0x1ffffffe = 0xfffffff8, while
// one more element would give 0x100000000.
constexpr uint64_t kMaxPointerArrayCount = 0x1ffffffe;

// The pointer field's target (0 for null) when it and its target lie in the message.
bool Target(const PayloadReader& r, uint64_t field, uint64_t* target) {
  return r.Target(field, target);
}

// A required pointer to a struct of at least `size` bytes.
bool RequiredStruct(const PayloadReader& r, uint64_t field, uint32_t size, uint64_t* target) {
  return Target(r, field, target) && *target != 0 && r.Struct(*target, size);
}

// A required string: a null pointer is refused.
bool RequiredString(const PayloadReader& r, uint64_t field, std::string* out) {
  uint64_t t = 0;
  return Target(r, field, &t) && t != 0 && r.String(field, out);
}

// Writes the union's size and tag at `at` and returns the data word's offset.
uint64_t UnionHeader(Message* m, uint64_t at, uint32_t tag) {
  Put<uint32_t>(m, at, kUnionSize);
  Put<uint32_t>(m, at + 4, tag);
  return at + 8;
}

// Allocates a zeroed union block unless the union is inline at `fragment->offset`.
uint32_t UnionAt(PayloadFragment* fragment, bool inlined) {
  if (!inlined) fragment->offset = fragment->message->Allocate(kUnionSize);
  return static_cast<uint32_t>(fragment->offset);
}

// The child is written first and linked afterwards, since its offset is known only once it is
// allocated. The qualified call inside reaches the bindings function rather than this helper of
// the same name.
void SerializeSize(const ::ipc::bindings::Size& size, Message* m, uint32_t field) {
  PayloadFragment f{m};
  ::ipc::bindings::SerializeSize(size, &f);
  LinkPointer(m, field, f);
}

// Zero stands for a null pointer here, and a null size is refused rather than read as an empty
// one.
bool ReadRequiredSize(const PayloadReader& r, uint64_t field, ::ipc::bindings::Size* out) {
  uint64_t t = 0;
  return Target(r, field, &t) && t != 0 && ::ipc::bindings::ReadSize(r, t, out);
}

void SerializeColorSpaceAt(const media::VideoColorSpace& color_space, Message* m, uint32_t field) {
  PayloadFragment f{m};
  media::SerializeColorSpace(color_space, &f);
  LinkPointer(m, field, f);
}

bool ReadRequiredColorSpace(const PayloadReader& r, uint64_t field, media::VideoColorSpace* out) {
  uint64_t t = 0;
  return Target(r, field, &t) && t != 0 && media::ReadColorSpacePayload(r, t, out);
}

void SerializeNameAt(const SharedTextureName& name, Message* m, uint32_t field) {
  PayloadFragment f{m};
  SerializeSharedTextureName(name, &f);
  LinkPointer(m, field, f);
}

void SerializeStringAt(const std::string& text, Message* m, uint32_t field) {
  PayloadFragment f{m};
  ::ipc::bindings::SerializeStringAsByteArray(text, &f);
  LinkPointer(m, field, f);
}

// A mode above 1 ends the process, unlike mode B, whose converter reports a bad value and sends 0.
uint32_t ImageModeAToWire(uint32_t mode) {
  if (mode > 1) {
    base::ReportNotReached();
    LOG(FATAL) << "image mode A " << mode << " has no wire form";
  }
  return mode;
}

// Mode A must be 0 or 1; a wire mode B above 3 is taken as 0 before its conversion.
bool ReadImageModes(const PayloadReader& r, uint64_t at, uint32_t* mode_a, uint32_t* mode_b) {
  const uint32_t a = r.Get<uint32_t>(at);
  if (a > 1) {
    base::ReportNotReached();
    return false;
  }
  *mode_a = a;
  uint32_t b = r.Get<uint32_t>(at + 4);
  // After this the conversion finds an entry for whatever arrived: wire 9 becomes 0 and native 0,
  // and wire 2 becomes native 1.
  if (b > 3) b = 0;
  return ImageModeBFromWire(b, mode_b);
}

// The common head of the create records: name at 8, format at 16, size at 32, colour space at
// 40, image word at 48, sequence at 52, label at 56.
template <typename Record>
void SerializeCreateHead(const Record& record, Message* m, uint32_t at) {
  // The caller must already have allocated a block that reaches past offset 64. Each child block
  // is allocated in the order of these calls, so reordering them changes where the blocks lie in
  // the message.
  SerializeNameAt(record.name, m, at + 8);
  SerializeImageFormat(record.format, m, at + 16);
  SerializeSize(record.size, m, at + 32);
  SerializeColorSpaceAt(record.color_space, m, at + 40);
  Put<int32_t>(m, at + 48, record.image_word);
  Put<int32_t>(m, at + 52, record.sequence);
  SerializeStringAt(record.label, m, at + 56);
}

template <typename Record>
bool ReadCreateHead(const PayloadReader& r, uint64_t at, Record* out) {
  // The fields are read at fixed offsets without a size test, so the caller has to check the
  // struct first, as both create readers do. An unset format is legal for the format reader but
  // refused here.
  if (!ReadSharedTextureNameField(r, at + 8, &out->name) ||
      !ReadImageFormatField(r, at + 16, &out->format) ||
      std::holds_alternative<std::monostate>(out->format) ||
      !ReadRequiredSize(r, at + 32, &out->size) ||
      !ReadRequiredColorSpace(r, at + 40, &out->color_space)) {
    return false;
  }
  out->image_word = r.Get<int32_t>(at + 48);
  // The label is read before the sequence is stored, so a bad label leaves the sequence as it was
  // while the earlier fields have already changed.
  if (!RequiredString(r, at + 56, &out->label)) return false;
  out->sequence = r.Get<int32_t>(at + 52);
  return true;
}

void SerializeNameValue(const GpuImageNameValue& record, PayloadFragment* fragment) {
  Message* m = fragment->message;
  const uint32_t at = AllocateBlock(m, kNameValueSize);
  // The caller links the block through this offset after the call returns.
  fragment->offset = at;
  SerializeNameAt(record.name, m, at + 8);
  Put<uint32_t>(m, at + 16, record.value);
}

bool ReadNameValue(const PayloadReader& r, uint64_t at, GpuImageNameValue* out) {
  if (!r.Struct(at, kNameValueSize) || !ReadSharedTextureNameField(r, at + 8, &out->name)) {
    return false;
  }
  out->value = r.Get<uint32_t>(at + 16);
  return true;
}

// A 16-byte struct holding the region's handle; nothing for a region without one.
void SerializeRegionStruct(SharedRegion& region, PayloadFragment* fragment) {
  media::SerializeSharedMemoryRegion(region, fragment);
}

// The alternative is chosen by index because several kinds carry the same GpuImageNameValue type;
// choosing by type would be ambiguous for them.
template <size_t I>
void SetGpuImageAlternative(GpuImageRequestKind* out,
                            std::variant_alternative_t<I, GpuImageRequestKind> value) {
  out->template emplace<I>(std::move(value));
}

// Reads the record of alternative I behind the data word at `data`.
template <size_t I, typename Reader>
bool ReadGpuImageAlternative(const PayloadReader& r, uint64_t data, GpuImageRequestKind* out,
                             Reader reader) {
  uint64_t t = 0;
  // Kinds stored behind a pointer need their record, so a null pointer fails and leaves the
  // output's current alternative in place.
  if (!Target(r, data, &t) || t == 0) return false;
  std::variant_alternative_t<I, GpuImageRequestKind> record{};
  const bool ok = reader(r, t, &record);
  // A partly read record stays with its owner, as the records' readers promise.
  SetGpuImageAlternative<I>(out, std::move(record));
  return ok;
}

}  // namespace

// ---- usage and format ----

uint32_t GpuBufferUsageToWire(int32_t native) {
  if (native < 0 || native >= kGpuBufferUsageCount) {
    base::ReportNotReached();
    return 0;
  }
  return kUsageToWire[native];
}

bool GpuBufferUsageFromWire(uint32_t wire, int32_t* native) {
  // Searches the writing table for the wire value, so one table serves both directions: wire 8 is
  // found at native 6. An unknown value is reported and leaves the output alone.
  for (int32_t value = 0; value < kGpuBufferUsageCount; ++value) {
    if (kUsageToWire[value] == wire) {
      *native = value;
      return true;
    }
  }
  base::ReportNotReached();
  return false;
}

// Codes 0 to 3 pass unchanged. Anything else is reported and replaced by 2, while the other two
// parts fall back to 0.
uint32_t FormatPartAToWire(uint8_t code) {
  if (code <= 3) return code;
  base::ReportNotReached();
  return 2;
}

// Zero is the one accepted code for this part, and the reader refuses a triple whose second word
// is anything else.
uint32_t FormatPartBToWire(uint8_t code) {
  if (code == 0) return 0;
  base::ReportNotReached();
  return 0;
}

uint32_t FormatPartCToWire(uint8_t code) {
  if (code <= 3) return code;
  base::ReportNotReached();
  return 0;
}

void SerializeFormatTriple(const FormatTriple& triple, PayloadFragment* fragment) {
  Message* m = fragment->message;
  const uint32_t at = AllocateBlock(m, kFormatTripleSize);
  Put<uint32_t>(m, at + 8, FormatPartAToWire(triple.part_a));
  Put<uint32_t>(m, at + 12, FormatPartBToWire(triple.part_b));
  Put<uint32_t>(m, at + 16, FormatPartCToWire(triple.part_c));
  fragment->offset = at;
}

// The union lies inside its owner at the given offset, so only the triple needs a block of its
// own. An unset format ends the process, as it has no form for sending.
void SerializeImageFormat(const ImageFormat& format, Message* m, uint32_t field) {
  Put<uint32_t>(m, field, kUnionSize);
  CHECK(!std::holds_alternative<std::monostate>(format)) << "an image format must be set";
  if (const uint32_t* value = std::get_if<uint32_t>(&format)) {
    Put<uint32_t>(m, field + 4, kImageFormatValueTag);
    // The 32-bit value is widened so that the whole data word is written; the reader keeps its low
    // 32 bits.
    Put<uint64_t>(m, field + 8, *value);
    return;
  }
  Put<uint32_t>(m, field + 4, kImageFormatTripleTag);
  PayloadFragment f{m};
  SerializeFormatTriple(std::get<FormatTriple>(format), &f);
  LinkPointer(m, field + 8, f);
}

bool ReadImageFormatField(const PayloadReader& r, uint64_t field, ImageFormat* out) {
  // The union's own alignment and 16 bytes are tested here, so the reads below do not depend on
  // what the caller has checked.
  if (field % 8 != 0 || !r.Has(field, kUnionSize)) return false;
  // A size of 0 marks an unset union. That is a successful read, and callers that need a format
  // must test for the empty alternative themselves.
  if (r.Get<uint32_t>(field) == 0) {
    *out = std::monostate{};
    return true;
  }
  switch (r.Get<uint32_t>(field + 4)) {
    case kImageFormatValueTag:
      *out = static_cast<uint32_t>(r.Get<uint64_t>(field + 8));
      return true;
    case kImageFormatTripleTag: {
      uint64_t t = 0;
      if (!RequiredStruct(r, field + 8, kFormatTripleSize, &t)) return false;
      const uint32_t a = r.Get<uint32_t>(t + 8), b = r.Get<uint32_t>(t + 12),
                     c = r.Get<uint32_t>(t + 16);
      // Range checking before the casts matters: a wire word of 256 would otherwise be cut to 0
      // and pass as a valid part.
      if (a > 3 || b != 0 || c > 3) return false;
      *out = FormatTriple{static_cast<uint8_t>(a), 0, static_cast<uint8_t>(c)};
      return true;
    }
    default:
      return false;
  }
}

// ---- texture names and image modes ----

void SerializeSharedTextureName(const SharedTextureName& name, PayloadFragment* fragment) {
  Message* m = fragment->message;
  const uint32_t at = AllocateBlock(m, kTextureNameSize);
  fragment->offset = at;
  // The bytes sit in an array block of their own: an 8-byte header with total size 24 and count
  // 16, then the name.
  const uint32_t bytes = m->Allocate(8 + 16);
  Put<uint32_t>(m, bytes, 24);
  Put<uint32_t>(m, bytes + 4, 16);
  std::memcpy(m->data() + bytes + 8, name.data(), name.size());
  LinkPointer(m, at + 8, {m, bytes});
}

bool ReadSharedTextureName(const PayloadReader& r, uint64_t at, SharedTextureName* out) {
  uint64_t t = 0;
  uint32_t count = 0;
  // The count must match the name's length exactly, which keeps the copy below inside the checked
  // array.
  if (!r.Struct(at, kTextureNameSize) || !Target(r, at + 8, &t) || t == 0 ||
      !r.Array(t, 1, &count) || count != out->size()) {
    return false;
  }
  std::memcpy(out->data(), r.message()->data() + t + 8, out->size());
  return true;
}

bool ReadSharedTextureNameField(const PayloadReader& r, uint64_t field, SharedTextureName* out) {
  uint64_t t = 0;
  return Target(r, field, &t) && t != 0 && ReadSharedTextureName(r, t, out);
}

SharedTextureName MakeSharedTextureName() {
  SharedTextureName name;
  base::RandomBytes(std::span<uint8_t>(name.data(), name.size()));
  // Setting the lowest bit of the last byte means a generated name cannot consist of zeros alone:
  // a last byte of 0x40 becomes 0x41.
  name.back() |= 1;
  return name;
}

uint32_t ImageModeBToWire(uint32_t native) {
  // The table has four entries, so the test also keeps the index in range.
  if (native > 3) {
    base::ReportNotReached();
    return 0;
  }
  return kImageModeBToWire[native];
}

// Looks the value up in the writing table. A miss returns false without a report; ReadImageModes
// avoids one by replacing values above 3 beforehand.
bool ImageModeBFromWire(uint32_t wire, uint32_t* native) {
  for (uint32_t value = 0; value < 4; ++value) {
    if (kImageModeBToWire[value] == wire) {
      *native = value;
      return true;
    }
  }
  return false;
}

// ---- GPU image records ----

void SerializeGpuImageCreate(const GpuImageCreate& record, PayloadFragment* fragment) {
  Message* m = fragment->message;
  const uint32_t at = AllocateBlock(m, kCreateSize);
  fragment->offset = at;
  SerializeCreateHead(record, m, at);
  // The two modes are written side by side because ReadImageModes takes mode A at the given offset
  // and mode B four bytes later.
  Put<uint32_t>(m, at + 64, ImageModeAToWire(record.image_mode_a));
  Put<uint32_t>(m, at + 68, ImageModeBToWire(record.image_mode_b));
}

void SerializeGpuImageCreateWithData(const GpuImageCreateWithData& record,
                                     PayloadFragment* fragment) {
  Message* m = fragment->message;
  const uint32_t at = AllocateBlock(m, kCreateWithDataSize);
  fragment->offset = at;
  SerializeCreateHead(record, m, at);
  Put<int32_t>(m, at + 64, record.data_word_a);
  Put<int32_t>(m, at + 68, record.data_word_b);
  // The flag takes one byte, and the next 32-bit word starts at the following multiple of four,
  // 76.
  Put<uint8_t>(m, at + 72, record.data_flag ? 1 : 0);
  Put<uint32_t>(m, at + 76, ImageModeAToWire(record.image_mode_a));
  Put<uint32_t>(m, at + 80, ImageModeBToWire(record.image_mode_b));
}

// The buffer pointer at 16 pushes the format, size, colour space and the rest eight bytes further
// than in the other create records, so the shared head writer cannot be used here.
void SerializeGpuImageCreateWithBuffer(GpuImageCreateWithBuffer& record,
                                       PayloadFragment* fragment) {
  Message* m = fragment->message;
  const uint32_t at = AllocateBlock(m, kCreateWithBufferSize);
  fragment->offset = at;
  SerializeNameAt(record.name, m, at + 8);
  {
    PayloadFragment f{m};
    media::SerializeBufferHandle(record.buffer, &f);
    LinkPointer(m, at + 16, f);
  }
  SerializeImageFormat(record.format, m, at + 24);
  SerializeSize(record.size, m, at + 40);
  SerializeColorSpaceAt(record.color_space, m, at + 48);
  Put<int32_t>(m, at + 56, record.image_word);
  Put<int32_t>(m, at + 60, record.sequence);
  SerializeStringAt(record.label, m, at + 64);
  Put<uint32_t>(m, at + 72, ImageModeAToWire(record.image_mode_a));
  Put<uint32_t>(m, at + 76, ImageModeBToWire(record.image_mode_b));
}

void SerializeGpuImageUpdate(const GpuImageUpdate& record, PayloadFragment* fragment) {
  Message* m = fragment->message;
  const uint32_t at = AllocateBlock(m, kUpdateSize);
  fragment->offset = at;
  SerializeNameAt(record.name, m, at + 8);
  Put<uint32_t>(m, at + 16, record.update_value);
  // An update without a handle leaves the pointer at 24 unlinked, which the reader accepts as no
  // handle.
  if (!record.handle.valid()) return;
  ::ipc::bindings::PlatformFile duplicate(::dup(record.handle.get()));
  if (!duplicate.valid()) return;
  const uint32_t handle = AllocateBlock(m, kHandleStructSize);
  ::ipc::bindings::SerializePlatformHandle(&duplicate, m, handle + 8);
  LinkPointer(m, at + 24, {m, handle});
}

bool ReadGpuImageCreate(const PayloadReader& r, uint64_t at, GpuImageCreate* out) {
  return r.Struct(at, kCreateSize) && ReadCreateHead(r, at, out) &&
         ReadImageModes(r, at + 64, &out->image_mode_a, &out->image_mode_b);
}

bool ReadGpuImageCreateWithData(const PayloadReader& r, uint64_t at, GpuImageCreateWithData* out) {
  if (!r.Struct(at, kCreateWithDataSize) || !ReadCreateHead(r, at, out)) return false;
  // Read only after the head has passed, so a failure there leaves these words as they were.
  out->data_word_a = r.Get<int32_t>(at + 64);
  out->data_word_b = r.Get<int32_t>(at + 68);
  // Only the lowest bit counts, so a byte of 3 reads as true and 2 as false.
  out->data_flag = (r.Get<uint8_t>(at + 72) & 1) != 0;
  return ReadImageModes(r, at + 76, &out->image_mode_a, &out->image_mode_b);
}

bool ReadGpuImageCreateWithBuffer(const PayloadReader& r, uint64_t at,
                                  GpuImageCreateWithBuffer* out) {
  uint64_t buffer = 0;
  // Checks run in offset order, and the buffer pointer is tested for null before its block is
  // read. Fields that were read before a failure stay in the record.
  if (!r.Struct(at, kCreateWithBufferSize) || !ReadSharedTextureNameField(r, at + 8, &out->name) ||
      !Target(r, at + 16, &buffer) || buffer == 0 ||
      !media::ReadBufferHandlePayload(r, buffer, &out->buffer) ||
      !ReadImageFormatField(r, at + 24, &out->format) ||
      std::holds_alternative<std::monostate>(out->format) ||
      !ReadRequiredSize(r, at + 40, &out->size) ||
      !ReadRequiredColorSpace(r, at + 48, &out->color_space)) {
    return false;
  }
  out->image_word = r.Get<int32_t>(at + 56);
  if (!RequiredString(r, at + 64, &out->label)) return false;
  out->sequence = r.Get<int32_t>(at + 60);
  return ReadImageModes(r, at + 72, &out->image_mode_a, &out->image_mode_b);
}

bool ReadGpuImageUpdate(const PayloadReader& r, uint64_t at, GpuImageUpdate* out) {
  if (!r.Struct(at, kUpdateSize) || !ReadSharedTextureNameField(r, at + 8, &out->name)) {
    return false;
  }
  out->update_value = r.Get<uint32_t>(at + 16);
  uint64_t handle = 0;
  if (!Target(r, at + 24, &handle)) return false;
  // Cleared before the null test, so a reused record does not keep an older handle when the
  // message carries none.
  out->handle.reset();
  if (handle == 0) return true;
  // Once the pointer is set, the struct must yield a valid handle; absence can be expressed only
  // by the null pointer.
  return r.Struct(handle, kHandleStructSize) &&
         ::ipc::bindings::ReadPlatformHandle(r, handle + 8, &out->handle) && out->handle.valid();
}

void SerializeGpuImageRequestKind(GpuImageRequestKind& kind, PayloadFragment* fragment,
                                  bool inlined) {
  Message* m = fragment->message;
  const uint32_t at = UnionAt(fragment, inlined);
  // The tag is the variant's index, so the order of the alternatives is part of the wire format
  // and must match the kind constants.
  const uint32_t tag = static_cast<uint32_t>(kind.index());
  const uint64_t data = UnionHeader(m, at, tag);
  PayloadFragment block{m};
  switch (tag) {
    case kGpuImageFlag:
      Put<uint8_t>(m, data, std::get<kGpuImageFlag>(kind) ? 1 : 0);
      // The flag is stored in the data word itself, so it returns before the pointer link below,
      // which would overwrite it.
      return;
    case kGpuImageCreate:
      SerializeGpuImageCreate(std::get<kGpuImageCreate>(kind), &block);
      break;
    case kGpuImageCreateWithData:
      SerializeGpuImageCreateWithData(std::get<kGpuImageCreateWithData>(kind), &block);
      break;
    case kGpuImageCreateWithBuffer:
      SerializeGpuImageCreateWithBuffer(std::get<kGpuImageCreateWithBuffer>(kind), &block);
      break;
    case kGpuImageFourthKind:
      SerializeNameValue(std::get<kGpuImageFourthKind>(kind), &block);
      break;
    case kGpuImageRegion:
      SerializeRegionStruct(std::get<kGpuImageRegion>(kind), &block);
      break;
    case kGpuImageUpdate:
      SerializeGpuImageUpdate(std::get<kGpuImageUpdate>(kind), &block);
      break;
    case kGpuImageSeventhKind:
      SerializeNameValue(std::get<kGpuImageSeventhKind>(kind), &block);
      break;
    case kGpuImageDestroy:
      SerializeSharedTextureName(std::get<kGpuImageDestroy>(kind), &block);
      break;
    case kGpuImageNinthKind:
      SerializeNameValue(std::get<kGpuImageNinthKind>(kind), &block);
      break;
    case kGpuImageTenthKind:
      SerializeNameValue(std::get<kGpuImageTenthKind>(kind), &block);
      break;
    case kGpuImageEleventhKind:
      SerializeNameValue(std::get<kGpuImageEleventhKind>(kind), &block);
      break;
  }
  // One link serves the kinds that are written as separate blocks: each case leaves its block's
  // offset in the local fragment.
  LinkPointer(m, static_cast<uint32_t>(data), block);
}

bool ReadGpuImageRequestKind(const PayloadReader& r, uint64_t at, GpuImageRequestKind* out) {
  // A size of 0 means no request, which is refused here, whereas the image format reader accepts
  // it as unset.
  if (at % 8 != 0 || !r.Has(at, kUnionSize) || r.Get<uint32_t>(at) == 0) return false;
  const uint64_t data = at + 8;
  switch (r.Get<uint32_t>(at + 4)) {
    case kGpuImageFlag:
      out->emplace<kGpuImageFlag>((r.Get<uint8_t>(data) & 1) != 0);
      return true;
    case kGpuImageCreate:
      return ReadGpuImageAlternative<kGpuImageCreate>(r, data, out, ReadGpuImageCreate);
    case kGpuImageCreateWithData:
      return ReadGpuImageAlternative<kGpuImageCreateWithData>(r, data, out,
                                                              ReadGpuImageCreateWithData);
    case kGpuImageCreateWithBuffer:
      return ReadGpuImageAlternative<kGpuImageCreateWithBuffer>(r, data, out,
                                                                ReadGpuImageCreateWithBuffer);
    case kGpuImageFourthKind:
      return ReadGpuImageAlternative<kGpuImageFourthKind>(r, data, out, ReadNameValue);
    // The region reader works from the data field and follows the pointer itself. The result goes
    // into the union only on success, while the generic path also stores a partly read record.
    case kGpuImageRegion: {
      SharedRegion region;
      if (!media::ReadSharedMemoryRegionValueField(r, data, &region)) return false;
      out->emplace<kGpuImageRegion>(std::move(region));
      return true;
    }
    case kGpuImageUpdate:
      return ReadGpuImageAlternative<kGpuImageUpdate>(r, data, out, ReadGpuImageUpdate);
    case kGpuImageSeventhKind:
      return ReadGpuImageAlternative<kGpuImageSeventhKind>(r, data, out, ReadNameValue);
    case kGpuImageDestroy:
      return ReadGpuImageAlternative<kGpuImageDestroy>(r, data, out, ReadSharedTextureName);
    case kGpuImageNinthKind:
      return ReadGpuImageAlternative<kGpuImageNinthKind>(r, data, out, ReadNameValue);
    case kGpuImageTenthKind:
      return ReadGpuImageAlternative<kGpuImageTenthKind>(r, data, out, ReadNameValue);
    case kGpuImageEleventhKind:
      return ReadGpuImageAlternative<kGpuImageEleventhKind>(r, data, out, ReadNameValue);
    // An unknown tag fails without touching the output.
    default:
      return false;
  }
}

// ---- command-stream requests ----

void SerializeFenceTokenArray(const std::vector<FenceToken>& tokens, PayloadFragment* fragment) {
  // Must come before the narrowing below; it guarantees that neither the count nor 8 + 8 * count
  // wraps in 32 bits.
  CHECK(tokens.size() <= kMaxPointerArrayCount) << "too many fence tokens for one array";
  Message* m = fragment->message;
  const auto count = static_cast<uint32_t>(tokens.size());
  // An 8-byte header plus one 8-byte pointer per token: three tokens take 32 bytes. The tokens'
  // own blocks follow and are linked one by one.
  const uint32_t at = m->Allocate(8 + 8 * count);
  Put<uint32_t>(m, at, 8 + 8 * count);
  Put<uint32_t>(m, at + 4, count);
  fragment->offset = at;
  for (uint32_t i = 0; i < count; ++i) {
    PayloadFragment f{m};
    ::ipc::bindings::SerializeFenceToken(tokens[i], &f);
    LinkPointer(m, at + 8 + 8 * i, f);
  }
}

bool ReadFenceTokenArray(const PayloadReader& r, uint64_t at, std::vector<FenceToken>* out) {
  uint32_t count = 0;
  if (!r.Array(at, 8, &count)) return false;
  if (out->size() != count) *out = std::vector<FenceToken>(count);
  for (uint32_t i = 0; i < count; ++i) {
    uint64_t t = 0;
    if (!Target(r, at + 8 + uint64_t{8} * i, &t)) return false;
    // A null element is accepted and leaves its slot as it was, which is a default token when the
    // vector has just been replaced.
    if (t == 0) continue;
    if (!::ipc::bindings::ReadFenceToken(r, t, &(*out)[i])) return false;
  }
  return true;
}

bool ReadWritePositionRequest(const PayloadReader& r, uint64_t at,
                              std::optional<WritePositionRequest>* out) {
  if (!r.Struct(at, kWritePositionSize)) return false;
  // The record is created before its fields are read, so after a bad token array the caller still
  // holds the position and request id.
  WritePositionRequest& record = out->emplace();
  record.write_position = r.Get<int32_t>(at + 8);
  record.request_id = r.Get<int32_t>(at + 12);
  uint64_t t = 0;
  if (!Target(r, at + 16, &t)) return false;
  // A null token pointer stands for an empty list, which the newly created record already has.
  return t == 0 || ReadFenceTokenArray(r, t, &record.tokens);
}

void SerializeCommandStreamRequestKind(const std::optional<CommandStreamRequestKind>& kind,
                                       PayloadFragment* fragment, bool inlined) {
  Message* m = fragment->message;
  // With no kind an inline union is cleared, and its size of 0 tells ReadCommandStreamRequest that
  // nothing was set. A union that is not inline is simply not allocated, and the fragment stays
  // unchanged.
  if (!kind) {
    if (inlined) std::memset(m->data() + fragment->offset, 0, kUnionSize);
    return;
  }
  const uint32_t at = UnionAt(fragment, inlined);
  const uint64_t data = UnionHeader(m, at, static_cast<uint32_t>(kind->index()));
  if (const auto* position = std::get_if<0>(&*kind)) {
    // The header with tag 0 has already been written, so an empty position record remains distinct
    // from a request without a kind.
    if (!*position) return;  // no record: a null pointer
    const uint32_t s = AllocateBlock(m, kWritePositionSize);
    Put<int32_t>(m, s + 8, (*position)->write_position);
    Put<int32_t>(m, s + 12, (*position)->request_id);
    PayloadFragment tokens{m};
    SerializeFenceTokenArray((*position)->tokens, &tokens);
    LinkPointer(m, s + 16, tokens);
    LinkPointer(m, static_cast<uint32_t>(data), {m, s});
  } else if (const auto* id = std::get_if<1>(&*kind)) {
    Put<uint64_t>(m, data, *id);
  } else {
    const ValuePairRequest& pair = std::get<2>(*kind);
    const uint32_t s = AllocateBlock(m, kValuePairSize);
    Put<int32_t>(m, s + 8, pair.first);
    Put<int32_t>(m, s + 12, pair.second);
    LinkPointer(m, static_cast<uint32_t>(data), {m, s});
  }
}

bool ReadCommandStreamRequestKind(const PayloadReader& r, uint64_t at,
                                  std::optional<CommandStreamRequestKind>* out) {
  // This tests alignment and extent but not the size word, so a caller has to rule out a size of 0
  // first, as ReadCommandStreamRequest does. Otherwise a zeroed union would read as kind 0 without
  // a record.
  if (at % 8 != 0 || !r.Has(at, kUnionSize)) return false;
  const uint64_t data = at + 8;
  switch (r.Get<uint32_t>(at + 4)) {
    case 0: {
      uint64_t t = 0;
      if (!Target(r, data, &t)) return false;
      std::optional<WritePositionRequest> record;
      // A null pointer succeeds and gives kind 0 with an empty record, matching what the writer
      // sends for one.
      const bool ok = t == 0 || ReadWritePositionRequest(r, t, &record);
      out->emplace(std::in_place_index<0>, std::move(record));
      return ok;
    }
    case 1:
      // The writer widened the id to fill the data word; the low 32 bits bring it back.
      out->emplace(std::in_place_index<1>, static_cast<uint32_t>(r.Get<uint64_t>(data)));
      return true;
    case 2: {
      uint64_t t = 0;
      if (!RequiredStruct(r, data, kValuePairSize, &t)) return false;
      out->emplace(std::in_place_index<2>,
                   ValuePairRequest{r.Get<int32_t>(t + 8), r.Get<int32_t>(t + 12)});
      return true;
    }
    default:
      return false;
  }
}

void SerializeCommandStreamRequest(const CommandStreamRequest& request, PayloadFragment* fragment) {
  Message* m = fragment->message;
  const uint32_t at = AllocateBlock(m, kCommandStreamRequestSize);
  fragment->offset = at;
  Put<int32_t>(m, at + 8, request.route_id);
  // The union fills the last 16 bytes of the 32-byte block, after the header, the route id and
  // four unused bytes.
  PayloadFragment kind{m, at + 16};
  SerializeCommandStreamRequestKind(request.kind, &kind, /*inlined=*/true);
}

bool ReadCommandStreamRequest(const PayloadReader& r, uint64_t at, CommandStreamRequest* out) {
  if (!r.Struct(at, kCommandStreamRequestSize)) return false;
  // Read into a fresh record that then replaces the output whatever the result, so nothing from an
  // earlier request survives. After a bad kind the new route id is there, and the kind may be
  // partly filled.
  CommandStreamRequest request;
  request.route_id = r.Get<int32_t>(at + 8);
  const bool ok =
      r.Get<uint32_t>(at + 16) == 0 || ReadCommandStreamRequestKind(r, at + 16, &request.kind);
  *out = std::move(request);
  return ok;
}

// ---- queued requests ----

namespace {

void SerializeQueuedRequest(QueuedRequest& request, PayloadFragment* fragment) {
  Message* m = fragment->message;
  const uint32_t at = AllocateBlock(m, kQueuedRequestSize);
  fragment->offset = at;
  // The params union starts at 8, so its data word is at 16, and the token pointer follows at 24.
  const uint64_t data = UnionHeader(m, at + 8, static_cast<uint32_t>(request.params.index()));
  PayloadFragment params{m};
  if (auto* stream = std::get_if<CommandStreamRequest>(&request.params)) {
    SerializeCommandStreamRequest(*stream, &params);
  } else {
    // An image request's union cannot be pointed to directly; it sits in a struct of its own, 8
    // bytes of header and 16 of union.
    params.offset = AllocateBlock(m, kGpuImageRequestBoxSize);
    PayloadFragment kind{m, params.offset + 8};
    SerializeGpuImageRequestKind(std::get<GpuImageRequestKind>(request.params), &kind,
                                 /*inlined=*/true);
  }
  LinkPointer(m, static_cast<uint32_t>(data), params);
  PayloadFragment tokens{m};
  // The array is written even when there are no dependencies, so the pointer at 24 is set in
  // requests written here, though the reader also accepts null.
  SerializeFenceTokenArray(request.dependencies, &tokens);
  LinkPointer(m, at + 24, tokens);
}

bool ReadQueuedRequest(const PayloadReader& r, uint64_t at, QueuedRequest* out) {
  if (!r.Struct(at, kQueuedRequestSize) || r.Get<uint32_t>(at + 8) == 0) return false;
  uint64_t t = 0;
  if (!Target(r, at + 16, &t) || t == 0) return false;
  switch (r.Get<uint32_t>(at + 12)) {
    case 0:
      // The alternative is put in place before it is read, so the output already has the new kind
      // if the read fails.
      if (!ReadCommandStreamRequest(r, t, &out->params.emplace<CommandStreamRequest>())) {
        return false;
      }
      break;
    case 1:
      if (!r.Struct(t, kGpuImageRequestBoxSize) ||
          !ReadGpuImageRequestKind(r, t + 8, &out->params.emplace<GpuImageRequestKind>())) {
        return false;
      }
      break;
    default:
      return false;
  }
  uint64_t tokens = 0;
  if (!Target(r, at + 24, &tokens)) return false;
  // Emptied first so that a null pointer gives no dependencies and a reused request cannot keep
  // old ones.
  out->dependencies.clear();
  return tokens == 0 || ReadFenceTokenArray(r, tokens, &out->dependencies);
}

}  // namespace

void SerializeQueuedRequestList(QueuedRequestList& requests, PayloadFragment* fragment) {
  CHECK(requests.size() <= kMaxPointerArrayCount) << "too many queued requests for one array";
  Message* m = fragment->message;
  const auto count = static_cast<uint32_t>(requests.size());
  const uint32_t at = m->Allocate(8 + 8 * count);
  Put<uint32_t>(m, at, 8 + 8 * count);
  Put<uint32_t>(m, at + 4, count);
  fragment->offset = at;
  for (uint32_t i = 0; i < count; ++i) {
    // An absent request keeps its place in the array with its pointer left unlinked, so later
    // requests keep their index.
    if (!requests[i]) continue;
    PayloadFragment f{m};
    SerializeQueuedRequest(*requests[i], &f);
    LinkPointer(m, at + 8 + 8 * i, f);
  }
}

namespace {

// Stores into a block allocated without zeros.
void Store32(uint8_t* at, uint32_t value) { std::memcpy(at, &value, 4); }
// Storing a small number this way on a little-endian machine also zeroes the four bytes above it.
// That is how one call writes a size and a zero version, or a size and a zero count.
void Store64(uint8_t* at, uint64_t value) { std::memcpy(at, &value, 8); }

// One request's blocks in SerializeQueuedRequest's order and bytes; returns the request's offset.
uint32_t WriteQueuedRequest(QueuedRequest& request, Message* m) {
  // The request block is allocated before its children so that the blocks lie in the same order as
  // in SerializeQueuedRequest. Its memory is not cleared, so all 32 bytes have to be stored below.
  const uint32_t at = m->AllocateUnfilled(kQueuedRequestSize);
  uint32_t params = 0;
  if (auto* stream = std::get_if<CommandStreamRequest>(&request.params)) {
    PayloadFragment f{m};
    SerializeCommandStreamRequest(*stream, &f);
    params = static_cast<uint32_t>(f.offset);
  } else {
    GpuImageRequestKind& kind = std::get<GpuImageRequestKind>(request.params);
    params = m->AllocateUnfilled(kGpuImageRequestBoxSize);
    // This pointer is used only up to the next allocation; later code goes back to offsets.
    uint8_t* box = m->data() + params;
    Store64(box, kGpuImageRequestBoxSize);  // {size, version 0}
    if (const bool* flag = std::get_if<kGpuImageFlag>(&kind)) {
      Store32(box + 8, kUnionSize);
      Store32(box + 12, kGpuImageFlag);
      // The whole word is stored, because the seven bytes after the flag would otherwise keep
      // whatever the memory held.
      Store64(box + 16, *flag ? 1 : 0);
    } else {
      Store64(box + 16, 0);  // the union's data word, which the kind's writer links
      PayloadFragment f{m, params + 8};
      SerializeGpuImageRequestKind(kind, &f, /*inlined=*/true);
    }
  }
  uint32_t tokens = 0;
  if (request.dependencies.empty()) {
    // Equals what SerializeFenceTokenArray writes for no tokens, a bare header of size 8 and count
    // 0.
    tokens = m->AllocateUnfilled(8);
    Store64(m->data() + tokens, 8);  // {size 8, count 0}
  } else {
    PayloadFragment f{m};
    SerializeFenceTokenArray(request.dependencies, &f);
    tokens = static_cast<uint32_t>(f.offset);
  }
  // Taken only now, after the last allocation for this request, so it stays correct even if
  // allocating moves the buffer.
  uint8_t* block = m->data() + at;
  Store64(block, kQueuedRequestSize);  // {size, version 0}
  Store32(block + 8, kUnionSize);
  Store32(block + 12, static_cast<uint32_t>(request.params.index()));
  // Pointers are stored as the distance from their own field to the target. With the request at 64
  // and the params at 96, the field is at 80 and the stored value is 16.
  Store64(block + 16, params - (at + 16));
  Store64(block + 24, tokens - (at + 24));
  return at;
}

// A compact request's blocks, the bytes WriteQueuedRequest writes for the request it stands for.
uint32_t WriteCompactQueuedRequest(const CompactQueuedRequest& compact, Message* m) {
  // The flag form has a fixed size, so one allocation of 32 + 24 + 8 = 64 bytes covers the three
  // blocks. The other forms are expanded and take the general route.
  if (compact.form == CompactQueuedRequest::kImageFlag) {
    // The request block, the image request's box and the empty token array, one after another.
    const uint32_t at = m->AllocateUnfilled(kQueuedRequestSize + kGpuImageRequestBoxSize + 8);
    uint8_t* block = m->data() + at;
    Store64(block, kQueuedRequestSize);
    Store32(block + 8, kUnionSize);
    Store32(block + 12, 1);  // the GPU image alternative
    // The distances are constant in this layout: the box at 32 is 16 bytes past the field at 16,
    // and the token array at 56 is 32 bytes past the field at 24.
    Store64(block + 16, kQueuedRequestSize - 16);
    Store64(block + 24, kQueuedRequestSize + kGpuImageRequestBoxSize - 24);
    uint8_t* box = block + kQueuedRequestSize;
    Store64(box, kGpuImageRequestBoxSize);
    Store32(box + 8, kUnionSize);
    Store32(box + 12, kGpuImageFlag);
    Store64(box + 16, compact.flag ? 1 : 0);
    Store64(box + kGpuImageRequestBoxSize, 8);  // {size 8, count 0}
    return at;
  }
  QueuedRequest request = ExpandCompactQueuedRequest(compact);
  return WriteQueuedRequest(request, m);
}

}  // namespace

// Tries to fit a request into the small fixed form and returns false when something in it has no
// place there. The caller then has to keep the full request.
bool MakeCompactQueuedRequest(const std::variant<CommandStreamRequest, GpuImageRequestKind>& params,
                              const std::vector<FenceToken>& dependencies,
                              CompactQueuedRequest* out) {
  // The compact form has no room for fence tokens. Returning here leaves the output untouched, as
  // does an image kind that does not fit.
  if (!dependencies.empty()) return false;
  if (const auto* image = std::get_if<GpuImageRequestKind>(&params)) {
    const auto tag = static_cast<uint8_t>(image->index());
    switch (tag) {
      case kGpuImageFlag:
        out->form = CompactQueuedRequest::kImageFlag;
        out->flag = std::get<kGpuImageFlag>(*image) ? 1 : 0;
        break;
      case kGpuImageDestroy:
        out->form = CompactQueuedRequest::kImageName;
        out->name = std::get<kGpuImageDestroy>(*image);
        break;
      case kGpuImageFourthKind:
      case kGpuImageSeventhKind:
      case kGpuImageNinthKind:
      case kGpuImageTenthKind:
      case kGpuImageEleventhKind: {
        const GpuImageNameValue* named = nullptr;
        // The five kinds share one record type, so the visitor finds it without naming the index.
        // The cases above admit only kinds holding that type, so the pointer is set before it is
        // used.
        std::visit(
            [&named](const auto& alternative) {
              if constexpr (std::is_same_v<std::decay_t<decltype(alternative)>, GpuImageNameValue>) {
                named = &alternative;
              }
            },
            *image);
        out->form = CompactQueuedRequest::kImageNameValue;
        out->name = named->name;
        out->value = named->value;
        break;
      }
      default:
        return false;
    }
    // The five name-and-value kinds share one form, so this tag is what tells them apart when the
    // request is expanded.
    out->tag = tag;
    return true;
  }
  const CommandStreamRequest& stream = std::get<CommandStreamRequest>(params);
  out->form = CompactQueuedRequest::kStream;
  // The signed id is kept as an unsigned bit pattern and cast back on expansion: -2 is stored as
  // 0xfffffffe and returns as -2.
  out->value = static_cast<uint32_t>(stream.route_id);
  out->tag = 0;
  out->flag = 0;
  out->words = {0, 0};
  if (!stream.kind) return true;
  // Shifted by one so that 0 can mean no kind; the variant's index 0 is stored as 1.
  out->tag = static_cast<uint8_t>(stream.kind->index() + 1);
  if (const auto* position = std::get_if<0>(&*stream.kind)) {
    if (*position) {
      if (!(*position)->tokens.empty()) {
        // The form was already set to a stream above, so it is marked again here; otherwise the
        // output would pass for a valid request that has lost its tokens.
        out->form = CompactQueuedRequest::kNotCompact;
        return false;
      }
      // The flag tells a position record that is present from an empty one. Both have tag 1, and
      // zeros in the words could be real values.
      out->flag = 1;
      out->words = {(*position)->write_position, (*position)->request_id};
    }
  } else if (const auto* buffer = std::get_if<1>(&*stream.kind)) {
    // The unsigned id goes through a signed word without losing bits: 0xffffffff becomes -1 and is
    // cast back on expansion.
    out->words.first = static_cast<int32_t>(*buffer);
  } else {
    const ValuePairRequest& pair = std::get<2>(*stream.kind);
    out->words = {pair.first, pair.second};
  }
  return true;
}

// Rebuilds the full request that MakeCompactQueuedRequest took apart, with an empty dependency
// list. The two must change together, as must the direct writer of the flag form.
QueuedRequest ExpandCompactQueuedRequest(const CompactQueuedRequest& compact) {
  QueuedRequest request;
  switch (compact.form) {
    case CompactQueuedRequest::kImageFlag:
      request.params.emplace<GpuImageRequestKind>(std::in_place_index<kGpuImageFlag>,
                                                  compact.flag != 0);
      break;
    case CompactQueuedRequest::kImageName:
      request.params.emplace<GpuImageRequestKind>(std::in_place_index<kGpuImageDestroy>,
                                                  compact.name);
      break;
    case CompactQueuedRequest::kImageNameValue: {
      const GpuImageNameValue named{compact.name, compact.value};
      // Emplaced with its first alternative and then switched to the kind named by the tag.
      auto& image = request.params.emplace<GpuImageRequestKind>();
      switch (compact.tag) {
        case kGpuImageFourthKind: image.emplace<kGpuImageFourthKind>(named); break;
        case kGpuImageSeventhKind: image.emplace<kGpuImageSeventhKind>(named); break;
        case kGpuImageNinthKind: image.emplace<kGpuImageNinthKind>(named); break;
        case kGpuImageTenthKind: image.emplace<kGpuImageTenthKind>(named); break;
        // MakeCompactQueuedRequest produces five tags for this form, so what remains here is the
        // eleventh kind.
        default: image.emplace<kGpuImageEleventhKind>(named); break;
      }
      break;
    }
    // Gives a default request, since this form holds nothing to rebuild.
    case CompactQueuedRequest::kNotCompact:
      break;
    case CompactQueuedRequest::kStream: {
      CommandStreamRequest stream{static_cast<int32_t>(compact.value), std::nullopt};
      // Tags are the kind's index plus one. Tag 0 matches no branch and leaves the kind unset.
      if (compact.tag == 1) {
        std::optional<WritePositionRequest> position;
        if (compact.flag) position = WritePositionRequest{compact.words.first, compact.words.second, {}};
        stream.kind.emplace(std::in_place_index<0>, std::move(position));
      } else if (compact.tag == 2) {
        stream.kind.emplace(std::in_place_index<1>, static_cast<uint32_t>(compact.words.first));
      } else if (compact.tag == 3) {
        stream.kind.emplace(std::in_place_index<2>,
                            ValuePairRequest{compact.words.first, compact.words.second});
      }
      request.params = std::move(stream);
      break;
    }
  }
  return request;
}

namespace {

// The array of `count` pointers, each element written by `write(i, message)` (its offset in the
// message; the field's own offset writes an absent element).
template <typename WriteElement>
void SerializeRequestArray(uint32_t count, PayloadFragment* fragment, WriteElement write) {
  Message* m = fragment->message;
  // The pointer slots are not cleared here. The loop below stores each of them, including those of
  // absent elements.
  const uint32_t at = m->AllocateUnfilled(8 + 8 * count);
  Store32(m->data() + at, 8 + 8 * count);
  Store32(m->data() + at + 4, count);
  fragment->offset = at;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t field = at + 8 + 8 * i;
    // Runs before the address for the store is taken, because writing an element allocates. The
    // element lies behind the array, so the difference is positive.
    const uint32_t request = write(i, m, field);
    Store64(m->data() + field, uint64_t{request} - field);  // 0 for an absent element
  }
}

}  // namespace

void SerializeQueuedRequests(std::span<const QueuedRequestRef> requests,
                             PayloadFragment* fragment) {
  CHECK(requests.size() <= kMaxPointerArrayCount) << "too many queued requests for one array";
  SerializeRequestArray(static_cast<uint32_t>(requests.size()), fragment, [&](uint32_t i, Message* m, uint32_t field) {
    const QueuedRequestRef& ref = requests[i];
    // The compact form wins when both are set. With neither, the field's own offset is returned,
    // and the stored distance of 0 is a null pointer.
    return ref.compact ? WriteCompactQueuedRequest(*ref.compact, m) : ref.full ? WriteQueuedRequest(*ref.full, m) : field;
  });
}

void SerializeQueuedRequests(std::span<QueuedRequest* const> requests, PayloadFragment* fragment) {
  CHECK(requests.size() <= kMaxPointerArrayCount) << "too many queued requests for one array";
  SerializeRequestArray(static_cast<uint32_t>(requests.size()), fragment, [&](uint32_t i, Message* m, uint32_t field) {
    // A null entry becomes a null pointer in the array, so positions in the span and in the
    // message stay equal.
    return requests[i] ? WriteQueuedRequest(*requests[i], m) : field;
  });
}

bool ReadQueuedRequestListField(const PayloadReader& r, uint64_t field, QueuedRequestList* out) {
  uint64_t at = 0;
  uint32_t count = 0;
  if (!Target(r, field, &at)) return false;
  // A null list is a valid empty one, so the output is emptied rather than left with earlier
  // requests.
  if (at == 0) {
    out->clear();
    return true;
  }
  if (!r.Array(at, 8, &count)) return false;
  // Allocation follows the array check, so the count has already been accepted by the payload
  // reader. A list of the same length is reused.
  if (out->size() != count) *out = QueuedRequestList(count);
  for (uint32_t i = 0; i < count; ++i) {
    uint64_t t = 0;
    if (!Target(r, at + 8 + uint64_t{8} * i, &t)) return false;
    // The slot is reset explicitly because a reused list may still hold a request from an earlier
    // read.
    if (t == 0) {
      (*out)[i].reset();
      continue;
    }
    // A new request replaces the slot's old one before reading. On failure the requests before it
    // stay converted, and this slot keeps what was read.
    if (!ReadQueuedRequest(r, t, &(*out)[i].emplace())) return false;
  }
  return true;
}

}  // namespace gpu::ipc

namespace ipc::bindings {

// Results 0 to 3 keep their number. Any other is reported as impossible and sent as 2, so the
// receiver's range test still passes.
uint32_t CommandStreamResultToWire(int32_t native) {
  if (native >= 0 && native <= 3) return static_cast<uint32_t>(native);
  base::ReportNotReached();
  return 2;
}

bool CommandStreamResultFromWire(uint32_t wire, int32_t* native) {
  // Refused without a report and with the output unchanged; the writer does not send values above
  // 3.
  if (wire > 3) return false;
  *native = static_cast<int32_t>(wire);
  return true;
}

}  // namespace ipc::bindings
