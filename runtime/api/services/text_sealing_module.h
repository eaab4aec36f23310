// The text sealing module (`require('brontile').textSealing`): text sealed into a Buffer with the
// engine's text encryptor (engine/browser/encryption/text_encryptor.h) and unsealed again. Browser
// main thread. The encryptor is made on the first call after the application is ready, with its
// key file in the user-data folder.
#ifndef BRONTILE_RUNTIME_API_SERVICES_TEXT_SEALING_MODULE_H_
#define BRONTILE_RUNTIME_API_SERVICES_TEXT_SEALING_MODULE_H_

#include <v8.h>

#include <string_view>

namespace runtime {

inline constexpr char kTextSealingModuleName[] = "brontile_browser_text_sealing";

inline constexpr std::string_view kSealingNotReadyMessage =
    "Text sealing cannot be used before app's ready";
inline constexpr std::string_view kSealUnavailableMessage =
    "sealText: no sealing key is available: no Secret Service answered, and no key file was read or made";
inline constexpr std::string_view kUnsealUnavailableMessage =
    "unsealText: no sealing key is available (no Secret Service answered, and no key file can be read or made)";
inline constexpr std::string_view kSealFailedMessage =
    "sealText: the text could not be sealed (the cipher refused its input).";
inline constexpr std::string_view kUnsealNotBufferMessage =
    "unsealText: the sealed data must be a Buffer made by sealText";
inline constexpr std::string_view kUnsealUntaggedMessage =
    "unsealText: the data does not begin with a version tag (\"v10\" or \"v11\"): it was not made by sealText, or it is cut short";
inline constexpr std::string_view kUnsealFailedMessage =
    "unsealText: the data could not be unsealed: it has another key or it changed";

void InitTextSealingModule(v8::Local<v8::Object> exports, v8::Local<v8::Value> module,
                           v8::Local<v8::Context> context, void* priv);
void RegisterTextSealingModule();

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_API_SERVICES_TEXT_SEALING_MODULE_H_
