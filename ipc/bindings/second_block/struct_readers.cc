/*
 * Moves the block's records and lists between native objects and message payloads, and holds small
 * helpers that swap, empty or edit them. Readers that take a unique_ptr owner fill a new object
 * and install it even when the read fails, so the return value, not the owner, tells success;
 * several others decode straight into the caller's object. Writers create their struct through the
 * local NewStruct, which also sets the fragment's offset, then append strings and arrays through
 * the Link helpers. The rest edits sorted maps and source lists, traces a record and handles a
 * tagged union of tokens and numbers.
 */
#include "ipc/bindings/second_block/struct_readers.h"

#include <algorithm>
#include <cstring>

#include "base/logging.h"
#include "ipc/bindings/second_block/wire_values.h"
#include "ipc/bindings/validation/initializers.h"

namespace ipc::bindings {

namespace {

// Allocating, writing the header and publishing the offset happen together, so the writers below
// need not set the fragment at their end. Nested values need fragments of their own, or they would
// overwrite this offset.
uint32_t NewStruct(PayloadFragment* fragment, uint32_t size) {
  Message* m = fragment->message;
  const uint32_t at = m->Allocate(size);
  InitStructHeader(m->data() + at, size);
  fragment->offset = at;
  return at;
}

// Copying bytes avoids any alignment or aliasing demand on the payload address. T decides how many
// bytes are written, so the argument's type must match the field's width: 4 for an int32_t, 8 for
// an int64_t.
template <typename T>
void Put(Message* m, uint32_t at, T value) {
  std::memcpy(m->data() + at, &value, sizeof(T));
}

// An empty text is serialized and linked like any other; a caller that wants a null field must
// skip the call, as SerializeWideTextValueRecord does for its note.
void LinkString(Message* m, uint32_t field, const std::string& text) {
  PayloadFragment f{m};
  SerializeStringAsByteArray(text, &f);
  LinkPointer(m, field, f);
}

void LinkStrings(Message* m, uint32_t field, const std::vector<std::string>& texts) {
  PayloadFragment f{m};
  SerializeStringArray(texts, &f);
  LinkPointer(m, field, f);
}

// An array {byte size, count} of `count` elements of `width` bytes, linked from the pointer field at
// `field`; returns the offset of its first element.
uint32_t NewArray(Message* m, uint32_t field, size_t count, uint32_t width) {
  // Both callers pass a width of 8, for which the largest count gives 8 + 8 * 0x1ffffffe =
  // 0xfffffff8, still within 32 bits. A wider element would need a lower limit.
  CHECK_LE(count, size_t{0x1ffffffe}) << "too many elements for one array";
  const uint32_t n = static_cast<uint32_t>(count);
  const uint32_t array = m->Allocate(8 + n * width);
  Put(m, array, 8 + n * width);
  Put(m, array + 4, n);
  // The field is linked while the elements are still unwritten, so the caller must fill all of
  // them at the returned offset. An array at 200 returns 208.
  LinkPointer(m, field, PayloadFragment{m, array});
  return array + 8;
}

}  // namespace

bool ReadStringArrayToVector(const PayloadReader& r, uint64_t field, std::vector<std::string>* out) {
  // For one-byte elements the count n is the text's length, and the bytes start past the array
  // header at +8. Because the length is passed along, zero bytes inside a text survive. A null
  // element becomes an empty string and does not fail the read.
  return ReadPointerArrayInto(
      r, field, out,
      [](const PayloadReader& reader, uint64_t at, std::string* text) {
        uint32_t n = 0;
        if (!reader.Array(at, 1, &n)) return false;
        text->assign(reinterpret_cast<const char*>(reader.message()->data() + at + 8), n);
        return true;
      },
      [](std::string* text) { text->clear(); });
}

bool ReadStringListArray(const PayloadReader& r, uint64_t field, std::vector<std::vector<std::string>>* out) {
  // ReadStringArrayToVector takes the offset of a pointer field, which is what a slot of the outer
  // array is, so it serves unchanged as the element reader.
  return ReadArraySlots(r, field, out, ReadStringArrayToVector);
}

// --- TextFlagValueRecord -----------------------------------------------------------------------

void SwapTextFlagValueRecords(TextFlagValueRecord* a, TextFlagValueRecord* b) {
  a->text.swap(b->text);
  std::swap(a->flag, b->flag);
  std::swap(a->first, b->first);
  std::swap(a->second, b->second);
  std::swap(a->state, b->state);
}

bool ReadTextFlagValueRecord(const PayloadReader& r, uint64_t at, TextFlagValueRecord* out) {
  *out = TextFlagValueRecord();
  // Decoding goes into a local that is swapped in at the end, so `out` receives either a full
  // record or one with default values and an empty text, not a half-read one. The swap runs on
  // both paths, so state is 1 even after a failure.
  TextFlagValueRecord fresh;
  fresh.state = 1;
  bool ok = r.Struct(at, 32) && r.String(at + 8, &fresh.text);
  if (ok) {
    // Only bit 0 of the byte counts; the other seven are ignored.
    fresh.flag = (r.Get<uint8_t>(at + 16) & 1) != 0;
    fresh.first = r.Get<int32_t>(at + 20);
    fresh.second = r.Get<int32_t>(at + 24);
  } else {
    // Drops whatever a failed string read may have left in the text.
    fresh.text.clear();
  }
  SwapTextFlagValueRecords(out, &fresh);
  return ok;
}

bool ReadTextFlagValueRecordArray(const PayloadReader& r, uint64_t field, std::vector<TextFlagValueRecord>* out) {
  return ReadPointerArrayInto(r, field, out, ReadTextFlagValueRecord,
                              [](TextFlagValueRecord* record) { *record = TextFlagValueRecord(); });
}

void SerializeTextFlagValueRecord(const TextFlagValueRecord& record, PayloadFragment* fragment) {
  Message* m = fragment->message;
  const uint32_t at = NewStruct(fragment, 32);
  m->data()[at + 16] = record.flag ? 1 : 0;
  Put(m, at + 20, record.first);
  Put(m, at + 24, record.second);
  // The text is appended behind the struct, while the fixed fields are addressed by offset from
  // `at` and so are unaffected by the message growing.
  LinkString(m, at + 8, record.text);
}

// --- StringPairTextRecord ----------------------------------------------------------------------

void SwapStringPairTextRecords(StringPairTextRecord* a, StringPairTextRecord* b) {
  a->first.swap(b->first);
  std::swap(a->value, b->value);
  a->second.swap(b->second);
}

bool ReadStringPairTextRecord(const PayloadReader& r, uint64_t at, StringPairTextRecord* out) {
  // Decodes directly into `out`, so a failure can leave it partly replaced: when the second text
  // fails, the first text and the number are already the new ones.
  if (!r.Struct(at, 32) || !r.String(at + 8, &out->first)) return false;
  out->value = r.Get<int32_t>(at + 16);
  return r.String(at + 24, &out->second);
}

// --- WideTextValueRecord and its lists ---------------------------------------------------------

void InitWideTextValueRecord(WideTextValueRecord* record, const std::string& text, const std::u16string& first_wide,
                             const std::u16string& second_wide, int64_t first_value, int64_t second_value,
                             const std::optional<std::string>& note) {
  record->text = text;
  record->first_wide = first_wide;
  record->second_wide = second_wide;
  record->first_value = first_value;
  record->second_value = second_value;
  record->note = note;
}

// Swapping with an empty temporary gives up the string's buffer at once, which clear() need not
// do. The object stays alive and can be refilled; its two numbers keep their values.
void DestroyWideTextValueRecord(WideTextValueRecord* record) {
  record->note.reset();
  std::u16string().swap(record->second_wide);
  std::u16string().swap(record->first_wide);
  std::string().swap(record->text);
}

bool ReadWideTextValueRecord(const PayloadReader& r, uint64_t at, WideTextValueRecord* out) {
  if (!r.Struct(at, 56) || !r.String(at + 8, &out->text)) return false;
  // The numbers are taken before the wide texts are read, so they are already set when one of
  // those or the note fails.
  out->first_value = r.Get<int64_t>(at + 32);
  out->second_value = r.Get<int64_t>(at + 40);
  return r.String16(at + 16, &out->first_wide) && r.String16(at + 24, &out->second_wide) &&
         r.OptionalString(at + 48, &out->note);
}

void SerializeWideTextValueRecord(const WideTextValueRecord& record, PayloadFragment* fragment) {
  Message* m = fragment->message;
  const uint32_t at = NewStruct(fragment, 56);
  Put(m, at + 32, record.first_value);
  Put(m, at + 40, record.second_value);
  LinkString(m, at + 8, record.text);
  // The wide texts differ only in their field offset, +16 and +24, so one loop writes both.
  for (auto [field, text] : {std::pair{16u, &record.first_wide}, std::pair{24u, &record.second_wide}}) {
    PayloadFragment f{m};
    SerializeString16(*text, &f);
    LinkPointer(m, at + field, f);
  }
  // A disengaged note is not linked, while an engaged empty one is, which keeps the two apart for
  // the reader's OptionalString.
  if (record.note) LinkString(m, at + 48, *record.note);
}

std::unique_ptr<WideTextValueLists> MoveWideTextValueLists(std::vector<std::unique_ptr<WideTextValueRecord>>* first,
                                                           std::vector<std::unique_ptr<WideTextValueRecord>>* second) {
  auto lists = std::make_unique<WideTextValueLists>();
  lists->first = std::move(*first);
  lists->second = std::move(*second);
  // The swaps leave both sources empty and without storage whatever the moves left behind, so the
  // caller can go on using them.
  std::vector<std::unique_ptr<WideTextValueRecord>>().swap(*first);
  std::vector<std::unique_ptr<WideTextValueRecord>>().swap(*second);
  return lists;
}

bool ReadWideTextValueLists(const PayloadReader& r, uint64_t at, std::unique_ptr<WideTextValueLists>* owner) {
  auto lists = std::make_unique<WideTextValueLists>();
  // The chain stops at the first failure: when the first list cannot be read, the installed object
  // has an empty second list.
  const bool ok = r.Struct(at, 24) && ReadOwnedRecordArray(r, at + 8, &lists->first, ReadWideTextValueRecord) &&
                  ReadOwnedRecordArray(r, at + 16, &lists->second, ReadWideTextValueRecord);
  *owner = std::move(lists);
  return ok;
}

// --- FiveFlagRecord, SevenByteValue ------------------------------------------------------------

void InitFiveFlagRecord(FiveFlagRecord* record, bool a, bool b, bool c, bool d, bool e) { record->flags = {a, b, c, d, e}; }

bool ReadFiveFlagRecord(const PayloadReader& r, uint64_t at, std::unique_ptr<FiveFlagRecord>* owner) {
  auto record = std::make_unique<FiveFlagRecord>();
  const bool ok = r.Struct(at, 16);
  if (ok) {
    const uint8_t bits = r.Get<uint8_t>(at + 8);
    // Flag i is bit i: a byte of 19 (binary 10011) sets flags 0, 1 and 4. Bits 5 to 7 are ignored.
    for (int i = 0; i < 5; ++i) record->flags[i] = ((bits >> i) & 1) != 0;
  }
  *owner = std::move(record);
  return ok;
}

void ZeroSevenBytes(SevenByteValue* value) { value->bytes.fill(0); }

// --- three-text records ------------------------------------------------------------------------

void DestroyThreeAdjacentStrings(ThreeAdjacentStrings* record) {
  std::string().swap(record->third);
  std::string().swap(record->second);
  std::string().swap(record->first);
}

bool ReadThreeAdjacentStrings(const PayloadReader& r, uint64_t at, ThreeAdjacentStrings* out) {
  return r.Struct(at, 32) && r.String(at + 8, &out->first) && r.String(at + 16, &out->second) &&
         r.String(at + 24, &out->third);
}

bool MakeThreeAdjacentStringsVector(size_t count, std::vector<ThreeAdjacentStrings>* out) {
  std::vector<ThreeAdjacentStrings> made;
  // resize would throw for a count above max_size, so it is refused first and `*out` stays as it
  // was. This bounds the count, not the memory available, so an allocation can still fail by
  // throwing.
  if (count > made.max_size()) return false;
  made.resize(count);
  *out = std::move(made);
  return true;
}

bool ReadThreeAdjacentStringsLists(const PayloadReader& r, uint64_t field,
                                   std::vector<std::vector<ThreeAdjacentStrings>>* out) {
  // There are two array levels: each outer slot is itself a pointer field, read as an array of
  // record pointers. A null record pointer gives a record of three empty strings.
  return ReadArraySlots(r, field, out,
                           [](const PayloadReader& reader, uint64_t slot, std::vector<ThreeAdjacentStrings>* inner) {
                             return ReadPointerArrayInto(reader, slot, inner, ReadThreeAdjacentStrings,
                                                         [](ThreeAdjacentStrings* record) {
                                                           DestroyThreeAdjacentStrings(record);
                                                         });
                           });
}

void DestroyThreeStringListRecord(ThreeStringListRecord* record) {
  std::vector<int64_t>().swap(record->values);
  std::vector<std::string>().swap(record->labels);
}

bool ReadThreeStringListRecord(const PayloadReader& r, uint64_t at, std::unique_ptr<ThreeStringListRecord>* owner) {
  auto record = std::make_unique<ThreeStringListRecord>();
  bool ok = r.Struct(at, 56) && r.String(at + 8, &record->first) && r.String(at + 16, &record->second) &&
            r.String(at + 24, &record->third) && ReadStringArrayToVector(r, at + 32, &record->labels);
  if (ok) {
    uint64_t values = 0;
    uint32_t n = 0;
    // A null pointer passes with n still 0 and gives an empty list; a non-null one must lead to an
    // array of 8-byte elements.
    ok = r.Target(at + 40, &values) && (values == 0 || r.Array(values, 8, &n));
    if (ok) {
      record->values.resize(n);
      // Skipped for n = 0, where the vector's data pointer may be null. The byte count is computed
      // in 64 bits, so a large n cannot wrap it.
      if (n != 0) std::memcpy(record->values.data(), r.message()->data() + values + 8, uint64_t{n} * 8);
    }
  }
  ok = ok && r.String(at + 48, &record->last);
  *owner = std::move(record);
  return ok;
}

void SerializeThreeStringListRecord(const ThreeStringListRecord& record, PayloadFragment* fragment) {
  Message* m = fragment->message;
  const uint32_t at = NewStruct(fragment, 56);
  LinkString(m, at + 8, record.first);
  LinkString(m, at + 16, record.second);
  LinkString(m, at + 24, record.third);
  LinkStrings(m, at + 32, record.labels);
  // NewArray has already linked the field and returns the offset of the first element, so the
  // numbers are copied there as one block.
  const uint32_t values = NewArray(m, at + 40, record.values.size(), 8);
  if (!record.values.empty()) std::memcpy(m->data() + values, record.values.data(), record.values.size() * 8);
  LinkString(m, at + 48, record.last);
}

// --- StringListBundle --------------------------------------------------------------------------

void DestroyStringListBundle(StringListBundle* bundle) {
  std::vector<std::vector<std::string>>().swap(bundle->groups);
  std::vector<std::string>().swap(bundle->values);
  std::string().swap(bundle->kind);
  std::string().swap(bundle->name);
}

bool ReadStringListBundle(const PayloadReader& r, uint64_t at, std::unique_ptr<StringListBundle>* owner) {
  auto bundle = std::make_unique<StringListBundle>();
  // Members are read in field order and the chain stops at the first failure, so the installed
  // bundle keeps empty members from the one after the failure on.
  const bool ok = r.Struct(at, 40) && r.String(at + 8, &bundle->name) && r.String(at + 16, &bundle->kind) &&
                  ReadStringArrayToVector(r, at + 24, &bundle->values) &&
                  ReadStringListArray(r, at + 32, &bundle->groups);
  *owner = std::move(bundle);
  return ok;
}

bool ReadStringListBundleArray(const PayloadReader& r, uint64_t field, std::vector<std::unique_ptr<StringListBundle>>* out) {
  return ReadPointerArrayInto(r, field, out, ReadStringListBundle, [](std::unique_ptr<StringListBundle>* slot) { slot->reset(); });
}

void SerializeStringListBundle(const StringListBundle& bundle, PayloadFragment* fragment) {
  Message* m = fragment->message;
  const uint32_t at = NewStruct(fragment, 40);
  LinkString(m, at + 8, bundle.name);
  LinkString(m, at + 16, bundle.kind);
  LinkStrings(m, at + 24, bundle.values);
  // One 8-byte pointer per group is reserved before any group is written, so the strings land
  // behind the complete pointer array. The pointer of group 2 is at groups + 16.
  const uint32_t groups = NewArray(m, at + 32, bundle.groups.size(), 8);
  for (size_t i = 0; i < bundle.groups.size(); ++i) LinkStrings(m, groups + static_cast<uint32_t>(i) * 8, bundle.groups[i]);
}

// --- owner-replacing readers -------------------------------------------------------------------

bool ReadOptionalUrlRecord(const PayloadReader& r, uint64_t at, std::unique_ptr<std::optional<net::Url>>* owner) {
  auto url = std::make_unique<std::optional<net::Url>>();
  uint64_t target = 0;
  bool ok = r.Struct(at, 16) && r.Target(at + 8, &target);
  // emplace engages the optional before the URL is read, so a URL that fails leaves it engaged
  // with a false result. A null pointer leaves it disengaged and succeeds.
  if (ok && target != 0) ok = ReadUrlStruct(r, target, &url->emplace());
  *owner = std::move(url);
  return ok;
}

bool ReadOwnedStringList(const PayloadReader& r, uint64_t at, std::unique_ptr<std::vector<std::string>>* owner) {
  auto strings = std::make_unique<std::vector<std::string>>();
  const bool ok = r.Struct(at, 16) && DeserializeStringArray(r, at + 8, strings.get());
  *owner = std::move(strings);
  return ok;
}

// Frees the strings and the vector's buffer but not the vector object, which stays valid and
// empty. The pointer must not be null.
void DestroyStringVectorByPointer(std::vector<std::string>* strings) { std::vector<std::string>().swap(*strings); }

void DestroyTwoStringValueRecord(TwoStringValueRecord* record) {
  record->value = 0;
  std::string().swap(record->second);
  std::string().swap(record->first);
}

void DestroyTextUrlRecord(TextUrlRecord* record) {
  record->note.reset();
  record->url = net::Url();
  std::string().swap(record->second);
  std::string().swap(record->first);
}

// Returns the members to empty values in place and does not end the record's lifetime, so the
// record can be refilled or destroyed normally afterwards.
void DestroyUrlPairRemoteRecord(UrlPairRemoteRecord* record) {
  record->remote.reset();
  std::string().swap(record->second_text);
  record->record.reset();
  record->note.reset();
  record->count = 0;
  record->kind = 0;
  std::string().swap(record->text);
  record->second_url = net::Url();
  record->first_url = net::Url();
}

void DestroyReceiverRemotePairRecord(ReceiverRemotePairRecord* record) {
  record->value = 0;
  std::string().swap(record->name);
  record->remote.reset();
  record->receiver.reset();
}

// --- maps and helpers --------------------------------------------------------------------------

size_t InsertStringListPair(StringListPairMap* map, std::pair<std::string, std::vector<std::string>> entry) {
  // The binary search requires the map to be sorted by key. It lands on an equal key or on the
  // insertion point: with keys {"a", "c"}, "b" goes to index 1 and "c" moves to 2.
  auto it = std::lower_bound(map->begin(), map->end(), entry.first,
                             [](const auto& e, const std::string& key) { return e.first < key; });
  // An existing key keeps its slot and takes the new list in place of the old one, so keys stay
  // unique.
  if (it != map->end() && it->first == entry.first) {
    it->second = std::move(entry.second);
    return static_cast<size_t>(it - map->begin());
  }
  const auto inserted = map->insert(it, std::move(entry));
  return static_cast<size_t>(inserted - map->begin());
}

size_t InsertStringListPairAt(StringListPairMap* map, size_t position,
                              std::pair<std::string, std::vector<std::string>> entry) {
  // A position past the end is clamped to an append: 9 in a map of 3 becomes 3. Neither order nor
  // uniqueness is checked here, so the caller must pick a position that keeps the map sorted, or
  // the search in InsertStringListPair stops working.
  position = std::min(position, map->size());
  const auto inserted = map->insert(map->begin() + static_cast<ptrdiff_t>(position), std::move(entry));
  return static_cast<size_t>(inserted - map->begin());
}

size_t AppendSourceExpression(render_common::PolicyDeclaration* declaration,
                              render_common::PolicySourceExpression expression) {
  declaration->sources.push_back(std::move(expression));
  // The index stays valid across later appends, whereas a reference could be lost when the vector
  // reallocates.
  return declaration->sources.size() - 1;
}

size_t InsertSourceExpressionAt(render_common::PolicyDeclaration* declaration, size_t position,
                                render_common::PolicySourceExpression expression) {
  auto& sources = declaration->sources;
  // Clamped like the map insertion above. Expressions from this position on move up by one, so
  // indices handed out for them earlier no longer fit.
  position = std::min(position, sources.size());
  const auto inserted = sources.insert(sources.begin() + static_cast<ptrdiff_t>(position), std::move(expression));
  return static_cast<size_t>(inserted - sources.begin());
}

void MoveAssignStringListPairMap(StringListPairMap* target, StringListPairMap* source) {
  // Without this test a self-move would reach the clear() below and lose all entries.
  if (target == source) return;
  *target = std::move(*source);
  // A moved-from container is only guaranteed to be in a valid state, so this makes the source
  // definitely empty.
  source->clear();
}

void WriteRecordToTrace(const TraceableRecord& record, tracing::TraceArgWriter* writer) {
  // Declared before the entry writers, so it is destroyed after them when the function returns.
  tracing::TraceArgDictionaryWriter dictionary;
  tracing::BeginTraceArgDictionary(writer, &dictionary);
  tracing::TraceArgWriter first = tracing::AddTraceArgDictionaryEntry(&dictionary, "first");
  tracing::WriteTraceArgInt(&first, record.first);
  tracing::TraceArgWriter second = tracing::AddTraceArgDictionaryEntry(&dictionary, "second");
  tracing::WriteTraceArgInt(&second, record.second);
  tracing::TraceArgWriter third = tracing::AddTraceArgDictionaryEntry(&dictionary, "third");
  tracing::WriteTraceArgInt(&third, record.third);
  tracing::TraceArgWriter flag = tracing::AddTraceArgDictionaryEntry(&dictionary, "flag");
  tracing::WriteTraceArgBool(&flag, record.flag);
}

void SerializeTokenOrValueUnion(const TokenOrValue& value, PayloadFragment* fragment, bool inlined) {
  Message* m = fragment->message;
  // When inlined, the caller must have set the offset to a 16-byte slot it has already reserved;
  // otherwise the slot is allocated here and its offset handed back.
  if (!inlined) fragment->offset = m->Allocate(16);
  const uint32_t at = static_cast<uint32_t>(fragment->offset);
  // The first word is the union's size, where ReadTokenOrValueUnion takes 0 as a null union; the
  // second is the tag, equal to the variant's index.
  Put<uint32_t>(m, at, 16);
  Put<uint32_t>(m, at + 4, static_cast<uint32_t>(value.index()));
  PayloadFragment box{m};
  // The payload sits one level down in its own 16-byte struct, which holds at +8 either a pointer
  // to the token or the number itself.
  const uint32_t holder = NewStruct(&box, 16);
  if (value.index() < 2) {
    // Alternatives 0 and 1 are both Token, so they are fetched by index; std::get by type does not
    // compile when the type is repeated.
    const Token& token = value.index() == 0 ? std::get<0>(value) : std::get<1>(value);
    PayloadFragment f{m};
    SerializeToken(token, &f);
    LinkPointer(m, holder + 8, f);
  } else {
    // The visitor must compile for the Token alternatives as well, which is what the branch
    // returning 0 allows; their indices have already taken the branch above.
    const int64_t number = std::visit(
        [](const auto& v) -> int64_t {
          if constexpr (std::is_same_v<std::decay_t<decltype(v)>, int64_t>) {
            return v;
          } else {
            return 0;
          }
        },
        value);
    Put(m, holder + 8, number);
  }
  LinkPointer(m, at + 8, box);
}

namespace {

// Turns the run-time tag into the compile-time index that in_place_index needs by trying one index
// after another: starting at 2, tag 4 passes through 2 and 3 and is emplaced at 4. The constexpr
// test ends the recursion at 10, and a tag that matches nothing leaves `out` as it was.
template <size_t I>
void EmplaceValue(std::optional<TokenOrValue>* out, uint32_t tag, int64_t number) {
  if constexpr (I < 10) {
    if (tag == I) {
      out->emplace(std::in_place_index<I>, number);
    } else {
      EmplaceValue<I + 1>(out, tag, number);
    }
  }
}

}  // namespace

bool ReadTokenOrValueUnion(const PayloadReader& r, uint64_t at, std::optional<TokenOrValue>* out) {
  // Reset first, so a failed read leaves `out` disengaged and not holding an older value.
  out->reset();
  if (!r.Has(at, 16)) return false;
  if (r.Get<uint32_t>(at) == 0) return true;  // a null union
  const uint32_t tag = r.Get<uint32_t>(at + 4);
  uint64_t holder = 0;
  // Tags end at 9, the last index EmplaceValue tries, so a larger one is refused here instead of
  // returning true with nothing emplaced. The holder must be non-null and pass its size check
  // before its field at +8 is read.
  if (tag > 9 || !r.Target(at + 8, &holder) || holder == 0 || !r.Struct(holder, 16)) return false;
  if (tag < 2) {
    uint64_t token_at = 0;
    Token token;
    if (!r.Target(holder + 8, &token_at) || token_at == 0 || !ReadTokenStruct(r, token_at, &token)) return false;
    if (tag == 0) {
      out->emplace(std::in_place_index<0>, token);
    } else {
      out->emplace(std::in_place_index<1>, token);
    }
    return true;
  }
  EmplaceValue<2>(out, tag, r.Get<int64_t>(holder + 8));
  return true;
}

}  // namespace ipc::bindings
