// A separately shipped platform decryption library for the tests: its activation entry point
// hands out the Linux form's factory for the class of our key system. Built a second time without
// the entry point.
#include <memory>
#include <string>

#include "base/strings/utf.h"
#include "media/decryption/mf_module_factory.h"
#include "media/decryption/platform_clear_key_cdm.h"
#include "platform/media/platform_cdm.h"

namespace {

class ActivatedFactory : public platform::PlatformActivatedObject {
 public:
  int32_t QueryCdmFactory(std::shared_ptr<platform::PlatformCdmFactory>* factory) override {
    *factory = std::make_shared<media::ClearKeyPlatformCdmFactory>();
    return platform::kPlatformOk;
  }
};

class Activation : public platform::PlatformActivationFactory {
 public:
  int32_t ActivateInstance(std::shared_ptr<platform::PlatformActivatedObject>* object) override {
    *object = std::make_shared<ActivatedFactory>();
    return platform::kPlatformOk;
  }
};

}  // namespace

#ifndef BRONTILE_DROP_ACTIVATION_ENTRY
extern "C" __attribute__((visibility("default"))) int32_t BrontileCdmFactoryEntry(
    const char16_t* class_name, std::shared_ptr<platform::PlatformActivationFactory>* out) {
  if (base::Utf16ToUtf8(class_name) !=
      std::string(media::kPlatformClearKeyKeySystem) + media::kMfFactoryClassSuffix)
    return static_cast<int32_t>(0x80040154);  // no such class
  *out = std::make_shared<Activation>();
  return platform::kPlatformOk;
}
#else
extern "C" __attribute__((visibility("default"))) int BrontileCdmLibraryVersion() { return 1; }
#endif
