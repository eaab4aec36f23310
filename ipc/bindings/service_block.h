// The network service's records and control interface under the names their callers use, over
// the generated code: the records' initialisers, readers into an owning slot, and the receiving
// side's defaults.
#ifndef BRONTILE_IPC_BINDINGS_SERVICE_BLOCK_H_
#define BRONTILE_IPC_BINDINGS_SERVICE_BLOCK_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/logging.h"
#include "ipc/bindings/records.h"
#include "ipc/bindings/runtime/context_params.h"

namespace ipc::bindings {

// The defaults of each record (a default-constructed one).
inline void InitLoaderFactoryParams(LoaderFactoryParams* params) { *params = LoaderFactoryParams{}; }
inline void InitIpcValue80(IpcValue80* value) { *value = IpcValue80{}; }
inline void InitCookieServiceParams(CookieServiceParams* params) { *params = CookieServiceParams{}; }

// A new record from the struct at `at`; `*out` receives it whether or not the read succeeded
// (the caller reports a failed read).
template <typename Record, bool (*Read)(const PayloadReader&, uint64_t, Record*)>
bool ReadIntoSlot(const PayloadReader& r, uint64_t at, std::unique_ptr<Record>* out) {
  auto record = std::make_unique<Record>();
  const bool read = Read(r, at, record.get());
  *out = std::move(record);
  return read;
}
inline bool ReadLoaderFactoryParams(const PayloadReader& r, uint64_t at,
                                    std::unique_ptr<LoaderFactoryParams>* out) {
  return ReadIntoSlot<LoaderFactoryParams, ReadLoaderFactoryParams>(r, at, out);
}
inline bool ReadNetworkContextSetup(const PayloadReader& r, uint64_t at,
                                    std::unique_ptr<NetworkContextSetup>* out) {
  return ReadIntoSlot<NetworkContextSetup, ReadNetworkContextSetup>(r, at, out);
}

// --- optional engine values and owned records -------------------------------------------------

// The pointer field `field`: a present struct engages `*out` (an empty value when it was not) and
// reads into it with `read(r, at, T*)`; null destroys an engaged value and disengages it.
template <typename T, typename Reader>
bool ReadOptionalEngineValue(const PayloadReader& r, uint64_t field, std::optional<T>* out, Reader read) {
  uint64_t at = 0;
  if (!r.Target(field, &at)) return false;
  if (at == 0) {
    out->reset();
    return true;
  }
  if (!*out) out->emplace();
  return read(r, at, &**out);
}

// The struct at `at` (0 for null) into an owning slot: null frees the slot's record and answers
// true; otherwise the slot gets a record (a fresh one when it held none) that `read` fills.
template <typename T, typename Reader>
bool ReadOptionalEngineRecordSlot(const PayloadReader& r, uint64_t at, std::unique_ptr<T>* slot, Reader read) {
  if (at == 0) {
    slot->reset();
    return true;
  }
  if (!*slot) *slot = std::make_unique<T>();
  return read(r, at, slot->get());
}

// --- arrays of engine records -------------------------------------------------------------------
//
// Each reads the array of pointers at the pointer field `field`: a count unlike the vector's size
// gives a new vector of that many default elements (the old ones destroyed), an equal count
// reuses them; element i is read from pointer i; the first failing element fails the read. A null
// array empties the vector.

// Header pairs {24, 0; +8 name, +16 value}: a null element leaves a default pair.
bool ReadEngineRecord48Array(const PayloadReader& r, uint64_t field, std::vector<HeaderPair>* out);
// Paths as 16-bit string structs (the form SerializeString16Array writes): a null element leaves
// an empty path.
bool ReadPathArray(const PayloadReader& r, uint64_t field, std::vector<std::u16string>* out);
// Records behind owning pointers: a null element frees the record its slot held; a present one is
// read into the slot's record (a fresh one when the slot was empty).
template <typename T, typename Reader>
bool ReadOwnedElementArray(const PayloadReader& r, uint64_t field, std::vector<std::unique_ptr<T>>* out,
                           Reader read) {
  return ReadRecordPointerArray<NullElement::kReset>(
      r, field, out, [&read](const PayloadReader& reader, uint64_t at, std::unique_ptr<T>* slot) {
        return ReadOptionalEngineRecordSlot(reader, at, slot, read);
      });
}
// Optional tokens {24, 0; +8 high, +16 low}: a present element engages its slot, a null one
// leaves the slot as it was.
bool ReadValue17Array(const PayloadReader& r, uint64_t field, std::vector<std::optional<Token>>* out);
// The engine's 32-byte records {text, eight bytes}: a null element leaves the slot as it was.
bool ReadEngineRecord32Array(const PayloadReader& r, uint64_t field, std::vector<RegistrationRecord>* out);
// The same records held with a kind word (1); a null array empties the vector.
struct TaggedRegistrationRecord {
  uint32_t tag = 1;
  RegistrationRecord record;
  bool operator==(const TaggedRegistrationRecord&) const = default;
};
bool ReadTaggedEngineRecord32Array(const PayloadReader& r, uint64_t field,
                                   std::vector<TaggedRegistrationRecord>* out);
// Lists of optional tokens, each behind a struct {16, 0; +8 its ReadValue17Array array}: a null
// element empties the list at its place.
bool ReadRecord24Array(const PayloadReader& r, uint64_t field, std::vector<std::vector<std::optional<Token>>>* out);
// Content rules: a null element leaves the slot as it was.
bool ReadRecord392Array(const PayloadReader& r, uint64_t field, std::vector<ContentRule>* out);
// Engine record boxes: a null element leaves the slot as it was.
bool ReadRecord96ArrayB(const PayloadReader& r, uint64_t field, std::vector<EngineRecordBox>* out);
// Owned engine record boxes: a null element empties the slot.
bool ReadOwnedRecordArrayB(const PayloadReader& r, uint64_t field,
                           std::vector<std::unique_ptr<EngineRecordBox>>* out);
// An array of pointers, one per box; more than 0x1FFFFFFE elements end the process.
void SerializeRecord96Array(std::vector<EngineRecordBox>& records, PayloadFragment* fragment);

// The maps of OriginMapsRecord by their writers' names.
inline void SerializeOriginValueMap(std::vector<std::pair<std::string, EngineRecordBox>>& map,
                                    PayloadFragment* fragment) {
  SerializeOriginKeyedMap(map, fragment, [](EngineRecordBox& box, PayloadFragment* f) { SerializeEngineRecordBox(box, f); });
}
inline void SerializeOriginPairMap(std::vector<std::pair<std::string, std::string>>& map, PayloadFragment* fragment) {
  SerializeOriginKeyedMap(map, fragment, [](const std::string& origin, PayloadFragment* f) { SerializeTextStruct(origin, f); });
}

// The receiving side of the control interface as a service that has nothing to do: every
// one-way call is dropped, every reply-expecting one answered with empty values. An
// implementation overrides what it serves.
class NetworkServiceControlDefaults : public NetworkServiceControl {
 public:
  void SetParams(std::optional<ServiceSettingsRecord>) override {}
  void Ordinal1(std::vector<uint8_t>, uint64_t, int32_t, std::vector<uint8_t>) override {}
  void BindRemoteAndReceiver(InterfaceEndpoint, InterfaceEndpoint) override {}
  void Ordinal3(std::vector<uint8_t>) override {}
  void CreateNetworkContext(InterfaceEndpoint, std::optional<NetworkContextSetup>) override {}
  void ConfigureStubHostResolver(bool, bool, int32_t, std::optional<DohServerList>) override {}
  void Ordinal6() override {}
  void SetOptionalText(std::optional<OptionalTextBox>) override {}
  void ConfigureHttpAuthPreferences(std::optional<ListsAndTextsRecord>) override {}
  void SetOriginList(int32_t, std::vector<OriginText>) override {}
  void Ordinal10(uint32_t) override {}
  void BindReceiver11(InterfaceEndpoint) override {}
  void BindReceiver12(InterfaceEndpoint) override {}
  void BindReceiver13(InterfaceEndpoint) override {}
  void QueryRecords(int32_t, QueryRecordsCallback callback) override { std::move(callback).Run({}); }
  void Ordinal15() override {}
  void Ordinal16() override {}
  void SetText17(std::optional<std::string>) override {}
  void SetKind(int32_t) override {}
  void Ordinal19(uint32_t) override {}
  void SetTextPairs(std::vector<HeaderPair>) override {}
  void Ordinal21(std::string, Ordinal21Callback callback) override { std::move(callback).Run(); }
  void Ordinal22() override {}
  void SetTimesAndUrls(std::optional<TimesAndUrlsRecord>) override {}
  void SetTextEntries(std::vector<TextEntryRecord>, std::optional<int64_t>,
                      SetTextEntriesCallback callback) override {
    std::move(callback).Run();
  }
  void Ordinal25(std::vector<std::string>, Ordinal25Callback callback) override { std::move(callback).Run(); }
  void Ordinal26(bool, Ordinal26Callback callback) override { std::move(callback).Run(); }
  void Ordinal27(std::vector<uint8_t>, std::optional<int64_t>) override {}
  void BindReceiver28(InterfaceEndpoint) override {}
  void SetOriginMaps(std::optional<OriginMapsRecord>) override {}
  void SetCodes(std::vector<uint16_t>) override {}
  void SetText31(std::optional<std::string>) override {}
  void Ordinal32(std::optional<std::string>, PickledNativeRecord, Ordinal32Callback callback) override {
    std::move(callback).Run();
  }
  void SetFlag33(bool) override {}
  void SetFlag34(bool) override {}
};

}  // namespace ipc::bindings

#endif  // BRONTILE_IPC_BINDINGS_SERVICE_BLOCK_H_
