/*
 * Writes page, frame and view setup records into an IPC message and reads them back, at fixed byte
 * offsets that a writer and its reader must share. A writer allocates the outer struct, fills its
 * plain fields and links nested structs through pointer fields, while endpoints and handles move
 * out of the record. The page, frame and view readers create the record in the output first and
 * then fill it, stopping at the first failure with what was read so far still held there. Null
 * pointers mean absence or a default, except where the field is required or the reader claims.
 */
#include "render_common/frame_setup_records.h"

#include <cstring>
#include <initializer_list>
#include <string_view>
#include <utility>
#include <vector>

#include "base/logging.h"
#include "ipc/bindings/runtime/response_records.h"
#include "ipc/core/core.h"
#include "net/base/origin_text.h"
#include "render_common/wire_writing.h"

namespace render_common {

namespace wire = ipc::bindings;
using wire_writing::LinkString;
using wire_writing::LinkTextStruct;
using wire_writing::Put;
using wire_writing::WriteBox;

namespace {

constexpr uint32_t kNoIndex = 0xFFFFFFFFu;

// The token struct {24, 0; high, low}, written whole.
void LinkToken(wire::Message* m, uint32_t field, const SetupToken& token) {
  // The three words cover all 24 bytes of the unfilled block. The 64-bit 24 lands, on a
  // little-endian machine, as the 32-bit size 24 followed by 0.
  const uint32_t s = m->AllocateUnfilled(24);
  const uint64_t words[3] = {24, token.high, token.low};
  std::memcpy(m->data() + s, words, sizeof(words));
  wire::LinkOffset(m, field, s);
}

// A holder {16, 0; +8 token struct} and the token struct right after it, written whole.
uint32_t WriteTokenHolder(wire::Message* m, const SetupToken& token) {
  const uint32_t holder = m->AllocateUnfilled(40);
  // Pointers are relative to their own field: the 8 stored at holder + 8 leads to holder + 16,
  // where the token's size word 24 starts. One allocation of 40 bytes covers both structs.
  const uint64_t words[5] = {16, 8, 24, token.high, token.low};
  std::memcpy(m->data() + holder, words, sizeof(words));
  return holder;
}

void LinkWrappedToken(wire::Message* m, uint32_t field, const SetupToken& token) {
  wire::LinkOffset(m, field, WriteTokenHolder(m, token));
}

// take_id() moves the id out of the holder, and the field gets what AppendAssociated returns for
// it. An invalid holder is written without complaint as kNoIndex, but ReadRequiredAssociated
// refuses an endpoint that is not valid.
void WriteAssociatedReceiver(wire::Message* m, uint32_t field, wire::PendingAssociated* holder) {
  Put(m, field, holder->valid() ? m->AppendAssociated(holder->take_id()) : kNoIndex);
}

void WriteAssociatedRemote(wire::Message* m, uint32_t field, AssociatedRemote* remote) {
  // Validity is sampled first because the call below takes the id out of the holder, and the
  // version word must go by whether there was an endpoint.
  const bool valid = remote->holder.valid();
  WriteAssociatedReceiver(m, field, &remote->holder);
  Put(m, field + 4, valid ? remote->version : 0u);
}

// The origin's text struct {16, 0; +8 byte array} with its serialisation written straight into
// the message: the bytes SerializeTextStruct writes for origin.Serialize().
void LinkOriginText(wire::Message* m, uint32_t field, const net::Origin& origin) {
  const size_t n = net::SerializedOriginSize(origin);
  // The array's byte count is 8 + n in 32 bits: the largest n allowed, 0xFFFFFFF7, gives exactly
  // 0xFFFFFFFF, and one more would wrap to 0.
  CHECK_LE(n, size_t{0xFFFFFFF7}) << "string too long for a message";
  const uint32_t s = m->AllocateUnfilled(16);
  const uint64_t words[2] = {16, 8};
  std::memcpy(m->data() + s, words, 16);
  const uint32_t bytes = static_cast<uint32_t>(8 + n);
  const uint32_t text = m->AllocateUnfilled(bytes);
  uint8_t* p = m->data() + text;
  const uint64_t zero = 0;
  // Zeroes the last 8 bytes of the padded size, so the padding holds no stray bytes. For n = 5,
  // bytes is 13, the padded size 16, and bytes 8 to 15 are cleared before the text fills 8 to 12.
  // For n = 0 the cleared word is the header itself, so this must come before the header is
  // written.
  std::memcpy(p + ((uint64_t{bytes} + 7) & ~uint64_t{7}) - 8, &zero, 8);
  const uint32_t header[2] = {bytes, static_cast<uint32_t>(n)};
  std::memcpy(p, header, 8);
  net::WriteSerializedOrigin(origin, reinterpret_cast<char*>(p + 8));
  wire::LinkOffset(m, field, s);
}

void WriteFrameState(wire::Message* m, uint32_t field, const FrameStateRecord& state) {
  const uint32_t s = wire::AllocateBlock(m, 24);
  Put(m, s + 8, state.sequence);
  LinkString(m, s + 16, state.state);
  wire::LinkOffset(m, field, s);
}

void WriteOwnedHandles(wire::Message* m, uint32_t field, OwnedHandleRecord* record) {
  const uint32_t s = wire::AllocateBlock(m, 24);
  wire::WriteHandle(m, s + 8, &record->handle);
  Put(m, s + 16, record->size);
  wire::LinkOffset(m, field, s);
}

void WriteHandlePair(wire::Message* m, uint32_t field, HandlePairRecord* pair) {
  const uint32_t s = wire::AllocateBlock(m, 16);
  wire::WriteHandle(m, s + 8, &pair->first);
  wire::WriteHandle(m, s + 12, &pair->second);
  wire::LinkOffset(m, field, s);
}

// A reader that makes the validator's checks (a claiming reader) refuses a null pointer where the
// validator requires one; any other reader takes it as the member's absence or default.
bool Present(const wire::PayloadReader& r, uint64_t field) { return !r.claims() || r.Get<uint64_t>(field) != 0; }

// The token struct {24, 0; high, low} at the pointer field (the checks of wire::ReadOptionalToken,
// in its order); null and {0, 0} are no token.
bool ReadTokenStruct(const wire::PayloadReader& r, uint64_t field, SetupToken* out) {
  uint64_t at = 0;
  // Offset 0 from Target stands for a null pointer. Callers for which null is acceptable look at
  // the field themselves first, because a false here does not tell null from malformed.
  if (!r.Target(field, &at) || at == 0 || !r.Struct(at, 24)) return false;
  const uint64_t high = r.Get<uint64_t>(at + 8), low = r.Get<uint64_t>(at + 16);
  if (high == 0 && low == 0) return false;
  *out = {high, low};
  return true;
}

// A wrapped token; a null holder fails.
bool ReadWrappedToken(const wire::PayloadReader& r, uint64_t field, SetupToken* out) {
  uint64_t holder = 0;
  if (!r.Target(field, &holder) || holder == 0) return false;
  return r.Struct(holder, 16) && ReadTokenStruct(r, holder + 8, out);
}

// The origin's text struct {16, 0; +8 text} at `field`, parsed where it lies in the message: null
// is no origin; a text that is no origin's serialization fails the read, as does a null text under
// claims (a null one otherwise reads as an empty text).
bool ReadOptionalOrigin(const wire::PayloadReader& r, uint64_t field, std::optional<net::Origin>* out) {
  out->reset();
  uint64_t s = 0, text = 0;
  uint32_t n = 0;
  if (!r.Target(field, &s)) return false;
  if (s == 0) return true;
  if (!r.Struct(s, 16) || !r.Target(s + 8, &text)) return false;
  if (text == 0) {
    if (r.claims()) return false;
  } else if (!r.Array(text, 1, &n)) {
    return false;
  }
  const char* bytes = n ? reinterpret_cast<const char*>(r.message()->data() + text + 8) : "";
  *out = net::Origin::FromSerialized(std::string_view(bytes, n));
  return out->has_value();
}

// The records' endpoints are all required: an empty one fails the read as it fails validation.
bool ReadRequiredAssociated(const wire::PayloadReader& r, uint64_t field, wire::PendingAssociated* out) {
  return wire::ReadPendingAssociated(r, field, out) && out->valid();
}

bool ReadRequiredEndpoint(const wire::PayloadReader& r, uint64_t field, wire::InterfaceEndpoint* out) {
  return wire::ReadEndpoint(r, field, out) && out->valid();
}

bool ReadAssociatedRemote(const wire::PayloadReader& r, uint64_t field, AssociatedRemote* out) {
  if (!ReadRequiredAssociated(r, field, &out->holder)) return false;
  out->version = out->holder.valid() ? r.Get<uint32_t>(field + 4) : 0;
  return true;
}

// Shared handling of a nullable struct pointer: a malformed pointer fails, null clears the output
// and succeeds, and only a resolved offset reaches `read`. Whether null is acceptable at all is up
// to the caller, which tests Present first where it is not.
template <typename T, typename Read>
bool ReadOwned(const wire::PayloadReader& r, uint64_t field, std::unique_ptr<T>* out, Read read) {
  uint64_t s = 0;
  if (!r.Target(field, &s)) return false;
  if (s == 0) {
    out->reset();
    return true;
  }
  return read(s);
}

bool ReadFrameState(const wire::PayloadReader& r, uint64_t field, std::unique_ptr<FrameStateRecord>* out) {
  return ReadOwned(r, field, out, [&](uint64_t s) {
    *out = std::make_unique<FrameStateRecord>();
    (*out)->sequence = r.Has(s, 24) ? r.Get<int64_t>(s + 8) : 0;
    return r.Struct(s, 24) && Present(r, s + 16) && r.String(s + 16, &(*out)->state);
  });
}

bool ReadOwnedHandles(const wire::PayloadReader& r, uint64_t field, std::unique_ptr<OwnedHandleRecord>* out) {
  return ReadOwned(r, field, out, [&](uint64_t s) {
    *out = std::make_unique<OwnedHandleRecord>();
    // The handle is read straight into the installed record, whose destructor then closes it if
    // the caller drops a failed or unwanted read.
    if (!r.Struct(s, 24) || !r.Handle(s + 8, &(*out)->handle)) return false;
    (*out)->size = r.Get<uint64_t>(s + 16);
    return true;
  });
}

bool ReadHandlePair(const wire::PayloadReader& r, uint64_t field, std::unique_ptr<HandlePairRecord>* out) {
  return ReadOwned(r, field, out, [&](uint64_t s) {
    *out = std::make_unique<HandlePairRecord>();
    return r.Struct(s, 16) && r.Handle(s + 8, &(*out)->first) && r.Handle(s + 12, &(*out)->second);
  });
}

uint32_t WriteViewSetup(ViewSetupRecord& view, wire::Message* m) {
  const uint32_t at = m->Allocate(64);
  InitStructHeader64Zero56(m, at);
  Put(m, at + 8, view.number);
  // Remotes take two words, index and version, and receivers one, which gives the offsets 12, 20,
  // 24 and 32. Associated ids are appended in that order.
  WriteAssociatedRemote(m, at + 12, &view.remote_1);
  WriteAssociatedReceiver(m, at + 20, &view.receiver_1);
  WriteAssociatedRemote(m, at + 24, &view.remote_2);
  WriteAssociatedReceiver(m, at + 32, &view.receiver_2);
  wire::PayloadFragment geometry{m};
  wire::LinkOffset(m, at + 40, SerializeViewGeometryStruct(view.geometry, &geometry));
  SerializeTokenUnion16(view.kinded_token, m, at + 48);
  return at;
}

// Absent optional parts leave their pointer fields unwritten. A claiming reader accepts that for
// the owned handles but refuses a variant whose view or part is null.
uint32_t WriteVariant0(FrameSetupVariant0& v, wire::Message* m) {
  const uint32_t at = m->Allocate(96);
  InitStructHeader96Zero88(m, at);
  LinkWrappedToken(m, at + 8, v.frame_token);
  Put(m, at + 16, v.number);
  WriteAssociatedReceiver(m, at + 20, &v.receiver);
  wire::WriteEndpoint(m, at + 24, &v.remote);
  WriteAssociatedRemote(m, at + 32, &v.associated);
  m->data()[at + 40] = v.flag ? 1 : 0;
  LinkWrappedToken(m, at + 48, v.token_2);
  if (v.owned_handles) WriteOwnedHandles(m, at + 56, v.owned_handles.get());
  if (v.view) wire::LinkOffset(m, at + 64, WriteViewSetup(*v.view, m));
  if (v.part) {
    const uint32_t s = wire::AllocateBlock(m, 16);
    // Only the kind crosses; the reader builds a plain PolymorphicPart from it, whatever class the
    // object had here.
    Put(m, s + 8, v.part->kind());
    wire::LinkOffset(m, at + 72, s);
  }
  SerializeTokenUnion16(v.kinded_token, m, at + 80);
  return at;
}

uint32_t WriteVariant1(FrameSetupVariant1& v, wire::Message* m) {
  const uint32_t at = wire::AllocateBlock(m, 32);
  LinkWrappedToken(m, at + 8, v.frame_token);
  if (v.pair_a) WriteHandlePair(m, at + 16, v.pair_a.get());
  if (v.pair_b) WriteHandlePair(m, at + 24, v.pair_b.get());
  return at;
}

bool ReadVariant0(const wire::PayloadReader& r, uint64_t at, FrameSetupVariant0* v) {
  if (!r.Struct(at, 96) || !ReadWrappedToken(r, at + 8, &v->frame_token)) return false;
  v->number = r.Get<int32_t>(at + 16);
  if (!ReadRequiredAssociated(r, at + 20, &v->receiver) || !ReadRequiredEndpoint(r, at + 24, &v->remote) ||
      !ReadAssociatedRemote(r, at + 32, &v->associated)) {
    return false;
  }
  v->flag = (r.Get<uint8_t>(at + 40) & 1) != 0;
  // Without its second token the variant gets a fresh one.
  uint64_t holder = 0;
  // The pointer is resolved here first because ReadWrappedToken would treat null as a failure, and
  // null has to lead to a newly drawn token instead.
  if (!r.Target(at + 48, &holder)) return false;
  if (holder == 0) {
    v->token_2 = SetupToken::Create();
  } else if (!ReadWrappedToken(r, at + 48, &v->token_2)) {
    return false;
  }
  if (!ReadOwnedHandles(r, at + 56, &v->owned_handles)) return false;
  uint64_t view = 0;
  if (!Present(r, at + 64) || !r.Target(at + 64, &view)) return false;
  if (view == 0) {
    v->view.reset();
  } else if (!ReadViewSetupRecord(r, view, &v->view)) {
    return false;
  }
  uint64_t part = 0;
  if (!Present(r, at + 72) || !r.Target(at + 72, &part)) return false;
  v->part.reset();
  if (part != 0) {
    if (!r.Struct(part, 16)) return false;
    v->part = std::make_unique<PolymorphicPart>(r.Get<int32_t>(part + 8));
  }
  return ReadTwoKindToken(r, at + 80, &v->kinded_token);
}

bool ReadVariant1(const wire::PayloadReader& r, uint64_t at, FrameSetupVariant1* v) {
  return r.Struct(at, 32) && ReadWrappedToken(r, at + 8, &v->frame_token) && Present(r, at + 16) &&
         ReadHandlePair(r, at + 16, &v->pair_a) && Present(r, at + 24) && ReadHandlePair(r, at + 24, &v->pair_b);
}

void SerializePageFrameSetup(PageFrameSetup* setup, wire::Message* m, uint32_t at) {
  if (setup == nullptr) return;  // 16 zero bytes: absent
  // The tag is written even for a variant without a record; its data word then stays zero from the
  // struct header writer, which clears it at offset 72 of the page struct. variant_0() and
  // variant_1() return null for the tag not selected, so at most one struct is linked.
  wire::SetUnionHeader(m, at, static_cast<int32_t>(setup->tag()));
  if (FrameSetupVariant0* v = setup->variant_0()) wire::LinkOffset(m, at + 8, WriteVariant0(*v, m));
  if (FrameSetupVariant1* v = setup->variant_1()) wire::LinkOffset(m, at + 8, WriteVariant1(*v, m));
}

}  // namespace

OwnedHandleRecord::~OwnedHandleRecord() {
  if (handle != 0) ipc::core::Close(handle);
}

HandlePairRecord::~HandlePairRecord() {
  if (first != 0) ipc::core::Close(first);
  if (second != 0) ipc::core::Close(second);
}

void PageFrameSetup::Select(uint32_t tag) {
  // Selecting the current tag keeps its record, so the setters must still replace or reset it
  // themselves; a change of tag destroys whichever record was held.
  if (tag_ == tag) return;
  v0_.reset();
  v1_.reset();
  tag_ = tag;
}

void PageFrameSetup::SetFrameSetupVariant0(std::unique_ptr<FrameSetupVariant0> record) {
  Select(0);
  if (record) {
    v0_.emplace(std::move(*record));
  } else {
    v0_.reset();
  }
}

void PageFrameSetup::SetFrameSetupVariant1(std::unique_ptr<FrameSetupVariant1> record) {
  Select(1);
  if (record) {
    v1_.emplace(std::move(*record));
  } else {
    v1_.reset();
  }
}

FrameSetupVariant0& PageFrameSetup::EmplaceFrameSetupVariant0(ForReadingSetup) {
  Select(0);
  // This constructor draws no tokens, so the reader has to fill them. The returned reference is
  // dead once another Set or Emplace call replaces the record.
  return v0_.emplace(ForReadingSetup{});
}

FrameSetupVariant1& PageFrameSetup::EmplaceFrameSetupVariant1(ForReadingSetup) {
  Select(1);
  return v1_.emplace(ForReadingSetup{});
}

uint32_t WriteModeTwoEnum(int32_t mode) {
  if (mode == 0 || mode == 1) return static_cast<uint32_t>(mode);
  // A mode such as 2 or -1 is reported and sent as 0, so the value returned is one that
  // ReadModeTwoEnum accepts.
  base::ReportNotReached();
  return 0;
}

bool ReadModeTwoEnum(uint32_t wire_value, int32_t* out) {
  // The value is unsigned, so one comparison also catches what would be a negative mode, such as
  // 0xFFFFFFFF. The output is untouched on failure.
  if (wire_value > 1) return false;
  *out = static_cast<int32_t>(wire_value);
  return true;
}

void SerializeTokenUnion16(const std::optional<TwoKindToken>& token, wire::Message* m, uint32_t at) {
  // Writing nothing relies on the caller's struct having this union already zeroed.
  if (!token) return;
  wire::SetUnionHeader(m, at, static_cast<int32_t>(token->kind));
  wire::LinkOffset(m, at + 8, WriteTokenHolder(m, token->token));
}

bool ReadTwoKindToken(const wire::PayloadReader& r, uint64_t at, std::optional<TwoKindToken>* out) {
  uint32_t size = 0, tag = 0;
  if (!wire::UnionHeader(r, at, &size, &tag)) return false;
  if (size == 0) {
    out->reset();
    return true;
  }
  // The wrapped token is required: a read that succeeds fills it.
  *out = TwoKindToken{};
  // The output already holds a blank token, so after a false return has_value() says nothing about
  // success.
  if (tag > 1) return false;
  (*out)->kind = tag;
  return ReadWrappedToken(r, at + 8, &(*out)->token);
}

bool ReadTwoKindTokenArray(const wire::PayloadReader& r, uint64_t array, std::vector<TwoKindToken>* out) {
  uint32_t count = 0;
  if (!r.Array(array, 16, &count)) return false;
  // Growing adds blank tokens of kind 0 and shrinking drops the tail. Elements in place keep their
  // old value until overwritten, which is what a size word of 0 relies on.
  if (out->size() != count) out->resize(count);
  for (uint32_t i = 0; i < count; ++i) {
    // Elements start after the 8-byte array header: i = 2 is at array + 40. The index is widened
    // before multiplying so that a large count cannot wrap 32 bits.
    const uint64_t element = array + 8 + uint64_t{i} * 16;
    if (r.Get<uint32_t>(element) == 0) continue;
    std::optional<TwoKindToken> token;
    if (!ReadTwoKindToken(r, element, &token)) return false;
    if (token) (*out)[i] = *token;
  }
  return true;
}

namespace {

// The offsets listed are those of each union's second word, 8 bytes past its start: the page
// unions at 32 and 64 give 40 and 72. A union added to a struct needs its offset in that struct's
// list.
void InitSetupHeader(wire::Message* m, uint32_t at, uint32_t size, std::initializer_list<uint32_t> union_words) {
  const uint32_t header[2] = {size, 0};
  std::memcpy(m->data() + at, header, sizeof(header));
  for (uint32_t word : union_words) std::memset(m->data() + at + word, 0, 8);
}

}  // namespace

void InitStructHeader128Zero40_72(wire::Message* m, uint32_t at) { InitSetupHeader(m, at, 128, {40, 72}); }
void InitStructHeader96Zero88(wire::Message* m, uint32_t at) { InitSetupHeader(m, at, 96, {88}); }
void InitStructHeader64Zero56(wire::Message* m, uint32_t at) { InitSetupHeader(m, at, 64, {56}); }
void InitStructHeader160Zero32_48_64_80(wire::Message* m, uint32_t at) {
  InitSetupHeader(m, at, 160, {32, 48, 64, 80});
}

namespace {

// The most associated endpoints a page record carries (the page's receiver, the first frame's
// receiver and associated remote, and its view's two remotes and two receivers) and a frame record
// (its receiver and associated remote and its view's four).
constexpr uint32_t kPageAssociated = 7;
// Both limits are upper bounds for ReserveAssociated: an absent view or an invalid holder appends
// fewer. Endpoints written with WriteEndpoint are not associated and do not count.
constexpr uint32_t kFrameAssociated = 6;

}  // namespace

void SerializePageSetupRecord(PageSetupRecord& record, wire::PayloadFragment* fragment) {
  wire::Message* m = fragment->message;
  m->ReserveAssociated(kPageAssociated);
  const uint32_t at = m->Allocate(128);
  InitStructHeader128Zero40_72(m, at);
  fragment->offset = at;
  {
    wire::PayloadFragment f{m};
    wire::LinkOffset(m, at + 8, SerializeRendererSettingsStruct(record.settings, &f));
  }
  {
    wire::PayloadFragment f{m};
    wire::LinkOffset(m, at + 16, SerializePagePreferencesStruct(record.preferences, &f));
  }
  LinkString(m, at + 24, record.text_1);
  SerializeTokenUnion16(record.kinded_token, m, at + 32);
  if (record.frame_state) WriteFrameState(m, at + 48, *record.frame_state);
  // A token of {0, 0} is written like any other, but ReadTokenStruct refuses it, so token_1 must
  // be set if the record is to be read back.
  LinkToken(m, at + 56, record.token_1);
  // Passed as null when absent, which leaves the union unwritten; ReadPageFrameSetup then succeeds
  // only for a reader without claims.
  SerializePageFrameSetup(record.first_frame ? &*record.first_frame : nullptr, m, at + 64);
  // One bit per flag in a single byte: flags 1 and 3 alone give 1 + 4 = 5. The reader tests the
  // same bits and ignores the upper four.
  m->data()[at + 80] = (record.flag_1 ? 1 : 0) | (record.flag_2 ? 2 : 0) | (record.flag_3 ? 4 : 0) | (record.flag_4 ? 8 : 0);
  Put(m, at + 84, record.mode_1);
  Put(m, at + 88, WriteModeTwoEnum(record.mode_2));
  WriteAssociatedReceiver(m, at + 92, &record.receiver);
  if (record.origin) LinkOriginText(m, at + 96, *record.origin);
  if (record.number) {
    const uint32_t box = wire::AllocateBlock(m, 16);
    Put(m, box + 8, *record.number);
    wire::LinkOffset(m, at + 104, box);
  }
  {
    wire::PayloadFragment f{m};
    wire::LinkOffset(m, at + 112, SerializeTokenPairStruct(record.token_pair, &f));
  }
  Put(m, at + 120, record.mode_3);
}

void SerializeFrameSetupRecord(FrameSetupRecord& record, wire::PayloadFragment* fragment) {
  wire::Message* m = fragment->message;
  m->ReserveAssociated(kFrameAssociated);
  const uint32_t at = m->Allocate(160);
  InitStructHeader160Zero32_48_64_80(m, at);
  fragment->offset = at;
  LinkWrappedToken(m, at + 8, record.frame_token);
  Put(m, at + 16, record.number_1);
  Put(m, at + 20, record.mode);
  // The four unions lie back to back at 24, 40, 56 and 72, ending where the endpoint field starts
  // at 88.
  for (int i = 0; i < 4; ++i) SerializeTokenUnion16(record.kinded_tokens[i], m, at + 24 + 16 * i);
  wire::WriteEndpoint(m, at + 88, &record.remote);
  if (record.frame_state) WriteFrameState(m, at + 96, *record.frame_state);
  LinkToken(m, at + 104, record.token_2);
  {
    // This struct is written in either case: a null text_record goes out as an empty text, so it
    // reads back as an empty string rather than as null.
    const uint32_t s = wire::AllocateBlock(m, 16);
    LinkString(m, s + 8, record.text_record ? *record.text_record : std::string());
    wire::LinkOffset(m, at + 112, s);
  }
  if (record.view) wire::LinkOffset(m, at + 120, WriteViewSetup(*record.view, m));
  m->data()[at + 128] = record.flag ? 1 : 0;
  WriteAssociatedReceiver(m, at + 132, &record.receiver);
  LinkWrappedToken(m, at + 136, record.token_3);
  if (record.owned_handles) WriteOwnedHandles(m, at + 144, record.owned_handles.get());
  WriteAssociatedRemote(m, at + 152, &record.associated);
}

bool ReadViewSetupRecord(const wire::PayloadReader& r, uint64_t at, std::optional<ViewSetupRecord>* out) {
  // The record exists from here on even if the struct check fails, so the caller must go by the
  // return value, not by has_value().
  ViewSetupRecord* v = &out->emplace();
  if (!r.Struct(at, 64)) return false;
  v->number = r.Get<int32_t>(at + 8);
  if (!ReadAssociatedRemote(r, at + 12, &v->remote_1) || !ReadRequiredAssociated(r, at + 20, &v->receiver_1) ||
      !ReadAssociatedRemote(r, at + 24, &v->remote_2) || !ReadRequiredAssociated(r, at + 32, &v->receiver_2)) {
    return false;
  }
  uint64_t geometry = 0;
  if (!Present(r, at + 40) || !r.Target(at + 40, &geometry)) return false;
  if (geometry != 0 && !ReadViewGeometryRecord(r, geometry, &v->geometry)) return false;
  return ReadTwoKindToken(r, at + 48, &v->kinded_token);
}

bool ReadPageFrameSetup(const wire::PayloadReader& r, uint64_t at, std::optional<PageFrameSetup>* out) {
  uint32_t size = 0, tag = 0;
  if (!wire::UnionHeader(r, at, &size, &tag)) return false;
  if (size == 0) {
    out->reset();
    return !r.claims();
  }
  if (tag > 1) return false;
  PageFrameSetup& setup = out->emplace();
  uint64_t s = 0;
  if (!Present(r, at + 8) || !r.Target(at + 8, &s)) return false;
  // A variant without a struct is one without a record; a read variant stays, read or not.
  if (tag == 0) {
    if (s == 0) {
      setup.SetFrameSetupVariant0(nullptr);
      return true;
    }
    return ReadVariant0(r, s, &setup.EmplaceFrameSetupVariant0(ForReadingSetup{}));
  }
  if (s == 0) {
    setup.SetFrameSetupVariant1(nullptr);
    return true;
  }
  return ReadVariant1(r, s, &setup.EmplaceFrameSetupVariant1(ForReadingSetup{}));
}

bool ReadPageSetupRecord(const wire::PayloadReader& r, uint64_t at, std::unique_ptr<PageSetupRecord>* out) {
  *out = std::make_unique<PageSetupRecord>(PageSetupRecord::ForReading{});
  PageSetupRecord* p = out->get();
  if (!r.Struct(at, 128)) return false;
  uint64_t s = 0;
  // `s` is reused for each nested pointer in turn. Null settings, possible without claims, keep
  // the defaults the record was built with.
  if (!Present(r, at + 8) || !r.Target(at + 8, &s) || (s != 0 && !ReadRendererSettingsRecord(r, s, &p->settings))) {
    return false;
  }
  if (!Present(r, at + 16) || !r.Target(at + 16, &s)) return false;
  if (s == 0) {
    // The reading constructor left out the default font families, so null preferences need the
    // full defaults put in here.
    InitPagePreferencesRecord(&p->preferences);
  } else if (!ReadPagePreferencesRecord(r, s, &p->preferences)) {
    return false;
  }
  if (!Present(r, at + 24) || !r.String(at + 24, &p->text_1) || !ReadTwoKindToken(r, at + 32, &p->kinded_token) ||
      !Present(r, at + 48) || !ReadFrameState(r, at + 48, &p->frame_state)) {
    return false;
  }
  if (!Present(r, at + 56) || !r.Target(at + 56, &s) || (s != 0 && !ReadTokenStruct(r, at + 56, &p->token_1))) {
    return false;
  }
  if (!ReadPageFrameSetup(r, at + 64, &p->first_frame)) return false;
  const uint8_t flags = r.Get<uint8_t>(at + 80);
  p->flag_1 = flags & 1;
  p->flag_2 = flags & 2;
  p->flag_3 = flags & 4;
  p->flag_4 = flags & 8;
  p->mode_1 = r.Get<int32_t>(at + 84);
  if (p->mode_1 < 0 || p->mode_1 > 3 || !ReadModeTwoEnum(r.Get<uint32_t>(at + 88), &p->mode_2)) return false;
  // The origin comes before the receiver although its field lies after it: a text that does not
  // parse ends the read with the page's receiver still unread.
  if (!ReadOptionalOrigin(r, at + 96, &p->origin)) return false;
  if (!ReadRequiredAssociated(r, at + 92, &p->receiver)) return false;
  if (!r.Target(at + 104, &s)) return false;
  p->number.reset();
  if (s != 0) {
    if (!r.Struct(s, 16)) return false;
    p->number = r.Get<int32_t>(s + 8);
  }
  if (!Present(r, at + 112) || !r.Target(at + 112, &s) || (s != 0 && !ReadTwoNestedRecords(r, s, &p->token_pair))) {
    return false;
  }
  p->mode_3 = r.Get<int32_t>(at + 120);
  return p->mode_3 >= 0 && p->mode_3 <= 3;
}

bool ReadFrameSetupRecord(const wire::PayloadReader& r, uint64_t at, std::unique_ptr<FrameSetupRecord>* out) {
  *out = std::make_unique<FrameSetupRecord>(ForReadingSetup{});
  FrameSetupRecord* f = out->get();
  // Unlike the page reader, this function makes no Present test of its own: null frame state,
  // token_2, text, view and owned handles are accepted even under claims. The nested readers still
  // apply theirs.
  if (!r.Struct(at, 160) || !ReadWrappedToken(r, at + 8, &f->frame_token)) return false;
  f->number_1 = r.Get<int32_t>(at + 16);
  for (int i = 0; i < 4; ++i)
    if (!ReadTwoKindToken(r, at + 24 + 16 * i, &f->kinded_tokens[i])) return false;
  if (!ReadRequiredEndpoint(r, at + 88, &f->remote)) return false;
  f->mode = r.Get<int32_t>(at + 20);
  if (f->mode < 0 || f->mode > 1 || !ReadFrameState(r, at + 96, &f->frame_state)) return false;
  uint64_t s = 0;
  if (!r.Target(at + 104, &s) || (s != 0 && !ReadTokenStruct(r, at + 104, &f->token_2))) return false;
  if (!r.Target(at + 112, &s)) return false;
  f->text_record.reset();
  if (s != 0) {
    f->text_record = std::make_unique<std::string>();
    if (!r.Struct(s, 16) || !r.String(s + 8, f->text_record.get())) return false;
  }
  if (!r.Target(at + 120, &s)) return false;
  if (s == 0) {
    f->view.reset();
  } else if (!ReadViewSetupRecord(r, s, &f->view)) {
    return false;
  }
  f->flag = (r.Get<uint8_t>(at + 128) & 1) != 0;
  // The chain stops at the first failure, so endpoints after it are not read. Of these four
  // fields, only the owned handles may be null.
  return ReadWrappedToken(r, at + 136, &f->token_3) && ReadOwnedHandles(r, at + 144, &f->owned_handles) &&
         ReadRequiredAssociated(r, at + 132, &f->receiver) && ReadAssociatedRemote(r, at + 152, &f->associated);
}

void SerializeOwnedHandleRecord(OwnedHandleRecord& record, wire::PayloadFragment* fragment) {
  wire::Message* m = fragment->message;
  const uint32_t s = wire::AllocateBlock(m, 24);
  fragment->offset = s;
  wire::WriteHandle(m, s + 8, &record.handle);
  Put(m, s + 16, record.size);
}

bool ReadOwnedHandleRecord(const wire::PayloadReader& r, uint64_t at, std::unique_ptr<OwnedHandleRecord>* out) {
  *out = std::make_unique<OwnedHandleRecord>();
  if (!r.Struct(at, 24) || !r.Handle(at + 8, &(*out)->handle)) return false;
  (*out)->size = r.Get<uint64_t>(at + 16);
  return true;
}

void SerializePolymorphicPart(PolymorphicPart& part, wire::PayloadFragment* fragment) {
  const uint32_t s = wire::AllocateBlock(fragment->message, 16);
  fragment->offset = s;
  Put(fragment->message, s + 8, part.kind());
}

bool ReadPolymorphicPart(const wire::PayloadReader& r, uint64_t at, std::unique_ptr<PolymorphicPart>* out) {
  // Cleared before the check, so a failed read leaves the output null.
  out->reset();
  if (!r.Struct(at, 16)) return false;
  *out = std::make_unique<PolymorphicPart>(r.Get<int32_t>(at + 8));
  return true;
}

}  // namespace render_common
