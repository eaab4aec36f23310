// The network service's records and control interface under the names their callers use, over
// the generated code: the records' initialisers, readers into an owning slot, and the receiving
// side's defaults.
#ifndef BRONTILE_IPC_BINDINGS_SERVICE_BLOCK_H_
#define BRONTILE_IPC_BINDINGS_SERVICE_BLOCK_H_

#include <cstdint>
#include <memory>
#include <utility>

#include "ipc/bindings/records.h"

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
  void Ordinal29(std::vector<uint8_t>) override {}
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
