/*
 * Writes and reads the wire forms of the small values that records are built from. A writer
 * allocates the outer block, notes its offset in the fragment, then allocates the inner blocks and
 * links them into their slots; blocks are named by their offset from the message's data, not by
 * address. A reader follows the pointer fields through the same nesting, checks the blocks on the
 * way and returns false at the first one that does not fit. The output may be partly filled by
 * then, so a caller must not use it after false.
 */
#include "ipc/bindings/runtime/records_support.h"

#include <cstring>

#include "base/logging.h"
#include "ipc/bindings/validation/initializers.h"
#include "ipc/bindings/validation/validation_context.h"

namespace ipc::bindings {

namespace {

// The most elements whose array size still fits 32 bits: (0xFFFFFFFF - 8) divided by the element
// width, 8 for a pointer and 16 for a union, rounded down.
constexpr uint64_t kMaxPointerElements = 0x1FFFFFFE;
constexpr uint64_t kMaxUnionElements = 0x0FFFFFFF;

uint32_t NewStruct(Message* m, uint32_t size) {
  const uint32_t at = m->Allocate(size);
  InitStructHeader(m->data() + at, size);
  return at;
}

// Writes only the {bytes, count} header and leaves the elements to the caller. Three elements of
// width 16 give {56, 3}.
uint32_t NewArray(Message* m, uint64_t count, uint32_t width) {
  const uint64_t bytes = 8 + count * width;
  CHECK_LE(bytes, uint64_t{0xFFFFFFFF}) << "array too long for a message";
  const uint32_t at = m->Allocate(static_cast<uint32_t>(bytes));
  const uint32_t header[2] = {static_cast<uint32_t>(bytes), static_cast<uint32_t>(count)};
  std::memcpy(m->data() + at, header, 8);
  return at;
}

// The struct the pointer field at `field` names, of at least `size` bytes; 0 for null. Always
// inlined, so that the offset stays in a register rather than coming back through the caller's
// stack (see UnionHeader).
[[gnu::always_inline]] inline bool StructAt(const PayloadReader& r, uint64_t field, uint32_t size, uint64_t* at) {
  if (!r.Target(field, at)) return false;
  // Null passes with `*at` 0 and the struct check skipped, so a caller that requires the struct
  // must test for 0 itself.
  return *at == 0 || r.Struct(*at, size);
}

}  // namespace

void InterfaceEndpoint::reset() {
  // This goes straight to core::Close, so a closer installed for the pending holders is not called
  // for these endpoints.
  if (handle_ != 0) core::Close(handle_);
  handle_ = 0;
  version_ = 0;
}

void WriteEndpoint(Message* m, uint32_t field, InterfaceEndpoint* endpoint) {
  uint32_t words[2] = {kInvalidHandleIndex, 0};
  if (endpoint->valid()) {
    // Read before release(), which clears the version along with the handle.
    words[1] = endpoint->version();
    words[0] = m->AppendHandle(endpoint->release());
  }
  std::memcpy(m->data() + field, words, 8);
}

void WriteHandle(Message* m, uint32_t field, IpcHandle* handle) {
  // The caller's variable becomes 0 as the handle moves, so the message is left as the owner.
  const uint32_t index = *handle != 0 ? m->AppendHandle(std::exchange(*handle, 0))
                                      : kInvalidHandleIndex;
  std::memcpy(m->data() + field, &index, 4);
}

bool ReadEndpoint(const PayloadReader& r, uint64_t field, InterfaceEndpoint* out) {
  IpcHandle handle = 0;
  // An empty field succeeds and gives an empty endpoint with version 0; a caller that needs one
  // must test valid(), as ReadBodyElements does.
  if (!r.Has(field, 8) || !r.Handle(field, &handle)) return false;
  *out = InterfaceEndpoint(handle, handle != 0 ? r.Get<uint32_t>(field + 4) : 0);
  return true;
}

bool ReadPendingAssociated(const PayloadReader& r, uint64_t field, PendingAssociated* out) {
  // `out` is assigned once: the end read, or an empty one.
  if (!r.Has(field, 4)) {
    *out = PendingAssociated();
    return false;
  }
  const uint32_t index = r.Get<uint32_t>(field);
  // An id of 0 stands for two cases, an empty field and an index that yields nothing; the return
  // below tells them apart.
  const uint32_t id = index == kInvalidHandleIndex ? 0 : r.message()->TakeAssociated(index);
  if (id == 0) {
    *out = PendingAssociated();
    return index == kInvalidHandleIndex;  // an index outside the list or taken before fails
  }
  *out = PendingAssociated(r.message()->router(), id);
  return true;
}

uint32_t SerializeTextStruct(const std::string& text, PayloadFragment* fragment) {
  // Both blocks in order, the struct's every byte written: {16, 0}, then the text 8 bytes on.
  Message* m = fragment->message;
  const uint32_t at = m->AllocateUnfilled(16);
  // The second word is the text pointer, relative to its own field. With the struct at 64, the
  // field is at 72 and 72 + 8 gives 80, the first byte after the struct. The string must therefore
  // be the very next allocation; anything allocated in between would leave the pointer on the
  // wrong block.
  const uint64_t words[2] = {16, 8};
  std::memcpy(m->data() + at, words, 16);
  fragment->offset = at;
  PayloadFragment bytes{m};
  SerializeStringAsByteArray(text, &bytes);
  return at;
}

void SerializeTextStructArray(const std::vector<std::string>& texts, PayloadFragment* fragment) {
  CHECK_LE(texts.size(), kMaxPointerElements) << "array of pointers too long for a message";
  Message* m = fragment->message;
  const uint32_t array = NewArray(m, texts.size(), 8);
  fragment->offset = array;
  for (size_t i = 0; i < texts.size(); ++i) {
    PayloadFragment element{m};
    // The slots lie together in the array while each text struct, followed by its bytes, is
    // appended behind it. Slot 2 is at array + 24.
    LinkOffset(m, static_cast<uint32_t>(array + 8 + i * 8), SerializeTextStruct(texts[i], &element));
  }
}

uint32_t SerializeToken(const Token& token, PayloadFragment* fragment) {
  Message* m = fragment->message;
  const uint32_t at = NewStruct(m, 24);
  fragment->offset = at;
  // With the 8-byte header the two halves fill all 24 bytes of the struct.
  std::memcpy(m->data() + at + 8, &token.high, 8);
  std::memcpy(m->data() + at + 16, &token.low, 8);
  return at;
}

void SerializeHeaderPairList(const std::vector<HeaderPair>& pairs, PayloadFragment* fragment) {
  CHECK_LE(pairs.size(), kMaxPointerElements) << "header list too long for a message";
  Message* m = fragment->message;
  const uint32_t list = NewStruct(m, 16);
  fragment->offset = list;
  // Written even for no pairs, because ReadHeaderPairList refuses a null array but accepts one
  // with count 0.
  const uint32_t array = NewArray(m, pairs.size(), 8);
  LinkOffset(m, list + 8, array);
  for (size_t i = 0; i < pairs.size(); ++i) {
    // Each pair is laid out as its struct, then the name, then the value, before the next pair
    // begins.
    const uint32_t pair = NewStruct(m, 24);
    LinkOffset(m, static_cast<uint32_t>(array + 8 + i * 8), pair);
    PayloadFragment name{m};
    SerializeStringAsByteArray(pairs[i].name, &name);
    LinkPointer(m, pair + 8, name);
    PayloadFragment value{m};
    SerializeStringAsByteArray(pairs[i].value, &value);
    LinkPointer(m, pair + 16, value);
  }
}

void SerializeSiteStruct(const std::string& origin, PayloadFragment* fragment) {
  Message* m = fragment->message;
  const uint32_t at = NewStruct(m, 16);
  fragment->offset = at;
  PayloadFragment text{m};
  // The origin is not put in the site directly: the site points to a text struct, which in turn
  // points to the bytes.
  SerializeTextStruct(origin, &text);
  LinkPointer(m, at + 8, text);
}

void SerializeSiteSet(const std::set<std::string>& sites, PayloadFragment* fragment) {
  CHECK_LE(sites.size(), kMaxPointerElements) << "site set too long for a message";
  Message* m = fragment->message;
  // An empty set still gets an array with count 0. ReadSiteSet reads that as a present, empty set,
  // and a null pointer as an absent one.
  const uint32_t array = NewArray(m, sites.size(), 8);
  fragment->offset = array;
  size_t i = 0;
  for (const std::string& site : sites) {
    PayloadFragment element{m};
    SerializeSiteStruct(site, &element);
    LinkPointer(m, static_cast<uint32_t>(array + 8 + i++ * 8), element);
  }
}

void SerializeBodyElements(const BodyElements& elements, PayloadFragment* fragment) {
  CHECK_LE(elements.size(), kMaxUnionElements) << "request body has too many elements";
  Message* m = fragment->message;
  const uint32_t array = NewArray(m, elements.size(), 16);
  fragment->offset = array;
  for (size_t i = 0; i < elements.size(); ++i) {
    const BodyElement& e = elements[i];
    // Unions sit inline in the array, 16 bytes apart, after the 8-byte header: element 2 is at
    // array + 40. Each one's target struct is allocated behind the array.
    const uint32_t u = static_cast<uint32_t>(array + 8 + i * 16);
    uint32_t tag = 0;
    uint32_t target = 0;
    // The wire tag is not the Kind value: kBytes (1) travels as tag 0 and kFile (4) as tag 1,
    // while kEndpoint and kRecordA keep 2 and 3. ReadBodyElements holds the reverse mapping, and
    // the two must change together.
    switch (e.kind) {
      case BodyElement::kBytes: {
        // {24, 0; +8 the inline bytes union {16, 0, pointer to the bytes}}.
        tag = 0;
        target = NewStruct(m, 24);
        const uint32_t words[2] = {16, 0};
        std::memcpy(m->data() + target + 8, words, 8);
        PayloadFragment bytes{m};
        SerializeByteArray(e.bytes, &bytes);
        LinkPointer(m, target + 16, bytes);
        break;
      }
      case BodyElement::kEndpoint: {
        // An element filled by ReadBodyElements has `received` set but no clone, so it cannot be
        // written again until it is given one.
        CHECK(e.clone) << "body endpoint element without a clone operation";
        tag = 2;
        target = NewStruct(m, 16);
        // The clone's handle moves into the message and the element itself is untouched. An empty
        // clone would be written as an empty field, which the reader refuses.
        InterfaceEndpoint clone = e.clone();
        WriteEndpoint(m, target + 8, &clone);
        break;
      }
      case BodyElement::kRecordA:
        tag = 3;
        target = NewStruct(m, 16);
        break;
      case BodyElement::kFile: {
        tag = 1;
        target = NewStruct(m, 40);
        PayloadFragment path{m};
        SerializeStringAsByteArray(e.path, &path);
        LinkPointer(m, target + 8, path);
        std::memcpy(m->data() + target + 16, &e.offset, 8);
        std::memcpy(m->data() + target + 24, &e.length, 8);
        std::memcpy(m->data() + target + 32, &e.modification_time, 8);
        break;
      }
      // Kind values start at 1, so a zeroed kind ends here and stops the process rather than
      // sending a union without a target.
      default:
        LOG(FATAL) << "request body element holds no value";
    }
    // The union is completed last, once the switch has settled the tag and the target.
    const uint32_t words[2] = {16, tag};
    std::memcpy(m->data() + u, words, 8);
    LinkOffset(m, u + 8, target);
  }
}

bool ReadRequiredString(const PayloadReader& r, uint64_t field, std::string* out) {
  uint64_t at = 0;
  uint32_t n = 0;
  // A null pointer fails but a zero-length array passes, giving an empty string. `out` is assigned
  // only after the bounds are checked.
  if (!r.Target(field, &at) || at == 0 || !r.Array(at, 1, &n)) return false;
  out->assign(reinterpret_cast<const char*>(r.message()->data() + at + 8), n);
  return true;
}

bool ReadTextStruct(const PayloadReader& r, uint64_t field, std::string* out) {
  uint64_t at = 0;
  if (!StructAt(r, field, 16, &at) || at == 0) return false;
  return ReadRequiredString(r, at + 8, out);
}

bool ReadOptionalTextStruct(const PayloadReader& r, uint64_t field,
                            std::optional<std::string>* out) {
  uint64_t at = 0;
  // How `out` is left depends on where the read stops: a bad struct leaves no value, while a bad
  // text leaves a present but empty string. Both return false; only a null struct gives no value
  // with true.
  if (!StructAt(r, field, 16, &at)) {
    out->reset();
    return false;
  }
  if (at == 0) {
    out->reset();
    return true;
  }
  // A claiming reader holds the text to its validator, which requires it.
  uint64_t text = 0;
  if (r.claims() && (!r.Target(at + 8, &text) || text == 0)) {
    out->emplace();
    return false;
  }
  // A text already there is overwritten in place (its buffer kept); a failed read leaves an
  // empty one.
  if (!out->has_value()) out->emplace();
  if (r.String(at + 8, &**out)) return true;
  out->emplace();
  return false;
}

bool ReadTextStructArray(const PayloadReader& r, uint64_t field, std::vector<std::string>* out) {
  uint64_t array = 0;
  uint32_t count = 0;
  out->clear();
  if (!r.Target(field, &array)) return false;
  if (array == 0) return true;
  if (!r.Array(array, 8, &count)) return false;
  // The count is used only after Array has checked it against the message, so an oversized one
  // fails before the vector grows.
  out->resize(count);
  for (uint32_t i = 0; i < count; ++i) {
    if (!ReadTextStruct(r, array + 8 + uint64_t{i} * 8, &(*out)[i])) return false;
  }
  return true;
}

bool ReadOptionalToken(const PayloadReader& r, uint64_t field, std::optional<Token>* out) {
  uint64_t at = 0;
  out->reset();
  if (!StructAt(r, field, 24, &at)) return false;
  // A null pointer succeeds and leaves `out` without a value.
  if (at != 0) *out = Token{r.Get<uint64_t>(at + 8), r.Get<uint64_t>(at + 16)};
  return true;
}

bool ReadHeaderPairList(const PayloadReader& r, uint64_t field, std::vector<HeaderPair>* out) {
  uint64_t list = 0, array = 0;
  uint32_t count = 0;
  out->clear();
  // The list struct, its array and every pair pointer must be non-null; only the number of pairs
  // may be zero.
  if (!StructAt(r, field, 16, &list) || list == 0) return false;
  if (!r.Target(list + 8, &array) || array == 0 || !r.Array(array, 8, &count)) return false;
  out->resize(count);
  for (uint32_t i = 0; i < count; ++i) {
    uint64_t pair = 0;
    if (!StructAt(r, array + 8 + uint64_t{i} * 8, 24, &pair) || pair == 0) return false;
    if (!r.String(pair + 8, &(*out)[i].name) || !r.String(pair + 16, &(*out)[i].value)) {
      return false;
    }
  }
  return true;
}

bool ReadSiteStruct(const PayloadReader& r, uint64_t field, std::string* out) {
  uint64_t at = 0;
  // Two pointers are followed, to the site and then to its text struct, and a null at either one
  // fails the read.
  if (!StructAt(r, field, 16, &at) || at == 0) return false;
  return ReadTextStruct(r, at + 8, out);
}

void TraceValueText(tracing::TraceArgWriter* writer, const std::string& value) {
  const std::string text = value;
  tracing::WriteTraceArgString(writer, text);
}

void TraceOptionalValueText(tracing::TraceArgWriter* writer, const std::optional<std::string>& value) {
  if (value) {
    TraceValueText(writer, *value);
  } else {
    tracing::WriteTraceArgPointer(writer, 0);
  }
}

bool ReadSiteSet(const PayloadReader& r, uint64_t field, std::optional<std::set<std::string>>* out) {
  uint64_t array = 0;
  uint32_t count = 0;
  out->reset();
  if (!r.Target(field, &array)) return false;
  if (array == 0) return true;
  if (!r.Array(array, 8, &count)) return false;
  // The set is created before the loop so that an array with count 0 still reads as present.
  std::set<std::string>& sites = out->emplace();
  for (uint32_t i = 0; i < count; ++i) {
    std::string site;
    if (!ReadSiteStruct(r, array + 8 + uint64_t{i} * 8, &site)) return false;
    // Wire order does not matter and duplicates merge, so the set can hold fewer sites than the
    // count: a, b, a gives two.
    sites.insert(std::move(site));
  }
  return true;
}

bool ReadBodyElements(const PayloadReader& r, uint64_t field, BodyElements* out) {
  uint64_t array = 0;
  uint32_t count = 0;
  out->clear();
  // Unlike the site set, a null array is refused here; a body without elements must come as an
  // array with count 0.
  if (!r.Target(field, &array) || array == 0 || !r.Array(array, 16, &count)) return false;
  out->resize(count);
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t u = array + 8 + uint64_t{i} * 16;
    // The array check has covered all the 16-byte slots, so the size and tag are read without
    // another bounds check.
    if (r.Get<uint32_t>(u) != 16) return false;
    const uint32_t tag = r.Get<uint32_t>(u + 4);
    BodyElement& e = (*out)[i];
    uint64_t target = 0;
    switch (tag) {
      case 0: {
        if (!StructAt(r, u + 8, 24, &target) || target == 0) return false;
        // The bytes struct holds a second union inline at +8, which must again have size 16 and
        // tag 0 before its pointer at +16 is followed.
        if (r.Get<uint32_t>(target + 8) != 16 || r.Get<uint32_t>(target + 12) != 0) return false;
        e.kind = BodyElement::kBytes;
        if (!DeserializeByteArray(r, target + 16, &e.bytes)) return false;
        break;
      }
      case 2: {
        if (!StructAt(r, u + 8, 16, &target) || target == 0) return false;
        e.kind = BodyElement::kEndpoint;
        // InterfaceEndpoint is move-only; holding it by shared pointer keeps BodyElement copyable,
        // and the handle closes when the last copy goes unless it was released.
        auto endpoint = std::make_shared<InterfaceEndpoint>();
        if (!ReadEndpoint(r, target + 8, endpoint.get()) || !endpoint->valid()) return false;
        e.received = std::move(endpoint);
        break;
      }
      case 1:
        if (!StructAt(r, u + 8, 40, &target) || target == 0) return false;
        e.kind = BodyElement::kFile;
        if (!ReadRequiredString(r, target + 8, &e.path)) return false;
        // These reads need no check of their own, since StructAt has verified all 40 bytes.
        e.offset = r.Get<uint64_t>(target + 16);
        e.length = r.Get<uint64_t>(target + 24);
        e.modification_time = r.Get<int64_t>(target + 32);
        break;
      case 3:
        // The struct must be present, but nothing in it is read: the kind is all that is kept.
        if (!StructAt(r, u + 8, 16, &target) || target == 0) return false;
        e.kind = BodyElement::kRecordA;
        break;
      // One unknown tag refuses the whole body, not just its element.
      default:
        return false;
    }
  }
  return true;
}

}  // namespace ipc::bindings
