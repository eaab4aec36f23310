// The page-supplied texts of Clear Key: licences, key-ids init data and CENC init data, and a
// module that takes them as requests and updates.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "media/decryption/clear_key_licence.h"
#include "media/decryption/clear_key_module.h"

namespace {

// Tries the same bytes in each role: as a licence, as key-ids text, as CENC init data, then as
// requests and an update to one module. The parsers run first and on their own, with traps on what
// they hand back. In the module part, SessionPromise copies the session id into a local string,
// which decides whether the update and removal run.
class Promise : public media::SimpleResultPromise {
 public:
  void Reject(media::PromiseException, uint32_t, const std::string&) override {}
  void Resolve() override {}
};
class SessionPromise : public media::SessionResultPromise {
 public:
  explicit SessionPromise(std::string* id) : id_(id) {}
  void Reject(media::PromiseException, uint32_t, const std::string&) override {}
  void Resolve(const std::string& id) override { *id_ = id; }

 private:
  std::string* id_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<media::DecryptionKeyPair> pairs;
  media::ClearKeySessionType type;
  if (media::ParseJsonWebKeySet(text, &pairs, &type)) {
    std::vector<media::DecryptionKeyPair> again;
    media::ParseJsonWebKeySet(media::BuildJsonWebKeySet(pairs, type), &again, &type);
    // Keys written out and parsed again must come back equal and in the same order; the session
    // type is not compared.
    if (again != pairs) __builtin_trap();
  }
  media::KeyIdArray ids;
  std::string message;
  media::ParseKeyIdsInitData(text, &ids, &message);
  if (message.size() > 200) __builtin_trap();
  media::KeyIdsFromCencInitData(std::vector<uint8_t>(data, data + size));

  media::ClearKeyModule module([](auto&&...) {}, [](auto&&...) {});
  const std::vector<uint8_t> bytes(data, data + size);
  std::string session;
  for (auto kind : {media::InitDataKind::kKeyIds, media::InitDataKind::kCenc,
                    media::InitDataKind::kWebM}) {
    module.NewSessionWithRequest(media::ClearKeySessionType::kPersistentLicence, kind, bytes,
                                 std::make_unique<SessionPromise>(&session));
  }
  // The promises share one string, so the last request that resolved names the session; if none
  // did, there is nothing to update or remove.
  if (!session.empty()) {
    module.UpdateSessionKeys(session, bytes, std::make_unique<Promise>());
    module.RemoveSessionKeys(session, std::make_unique<Promise>());
  }
  return 0;
}
