/*
 * Gives script a way to seal text into a Buffer and open it again, through one engine-wide
 * encryptor that is created on demand. Sealing, unsealing and the availability query all go
 * through the same lookup, which yields nothing until the application is ready and configures the
 * encryptor the first time it is needed after that. Failures reach script as thrown errors, and
 * the C++ functions then return a placeholder value.
 */
#include "runtime/api/services/text_sealing_module.h"

#include <node_buffer.h>

#include <string>

#include "base/logging.h"
#include "base/path_service.h"
#include "engine/browser/encryption/text_encryptor.h"
#include "runtime/browser/app_lifetime.h"
#include "runtime/common/function_binding.h"
#include "runtime/common/linked_modules.h"
#include "runtime/common/script_converter.h"
#include "runtime/startup/app_identity.h"
#include "runtime/startup/path_provider.h"

namespace runtime {
namespace {

// The lengths pin the wording: changing a message in the header without changing its number here
// stops the build.
static_assert(kSealingNotReadyMessage.size() == 46);
static_assert(kSealUnavailableMessage.size() == 99);
static_assert(kUnsealUnavailableMessage.size() == 105);
static_assert(kSealFailedMessage.size() == 70);
static_assert(kUnsealNotBufferMessage.size() == 61);
static_assert(kUnsealUntaggedMessage.size() == 120);
static_assert(kUnsealFailedMessage.size() == 76);

// The encryptor once the application is ready (its name and user-data folder are settled then);
// null before.
engine::TextEncryptor* Encryptor() {
  if (!IsAppReady()) return nullptr;
  // Once configured, the encryptor is found here, so the folder and name are not read again.
  if (engine::TextEncryptor* encryptor = engine::GetTextEncryptor()) return encryptor;
  base::FilePath folder;
  if (!base::PathService::Get(DIR_USER_DATA, &folder)) folder = base::FilePath();
  std::string name;
  GetApplicationName(&name);
  engine::ConfigureTextEncryptor(folder, name, engine::CreateSecretServiceKeyring());
  return engine::GetTextEncryptor();
}

// Even this query can create the encryptor, since it goes through the same lookup.
bool IsCipherAvailable() {
  engine::TextEncryptor* encryptor = Encryptor();
  return encryptor && encryptor->IsAvailable();
}

v8::Local<v8::Value> SealText(v8::Isolate* isolate, ScriptErrorThrower thrower, std::string text) {
  engine::TextEncryptor* encryptor = Encryptor();
  if (!encryptor || !encryptor->IsAvailable()) {
    // One test covers two causes, so readiness is asked again to pick the message: not ready yet,
    // or ready but without a key.
    thrower.ThrowError(IsAppReady() ? kSealUnavailableMessage : kSealingNotReadyMessage);
    return v8::Undefined(isolate);
  }
  std::string sealed;
  if (!encryptor->Encrypt(text, &sealed)) {
    thrower.ThrowError(kSealFailedMessage);
    return v8::Undefined(isolate);
  }
  v8::Local<v8::Object> buffer;
  // The Buffer gets its own copy of the bytes, because the local string is destroyed on return.
  if (!node::Buffer::Copy(isolate, sealed.data(), sealed.size()).ToLocal(&buffer)) return v8::Undefined(isolate);
  return buffer;
}

v8::Local<v8::Value> UnsealText(v8::Isolate* isolate, ScriptErrorThrower thrower, v8::Local<v8::Value> value) {
  v8::Local<v8::String> empty = v8::String::Empty(isolate);
  engine::TextEncryptor* encryptor = Encryptor();
  if (!encryptor || !encryptor->IsAvailable()) {
    thrower.ThrowError(IsAppReady() ? kUnsealUnavailableMessage : kSealingNotReadyMessage);
    return empty;
  }
  if (!node::Buffer::HasInstance(value)) {
    thrower.ThrowError(kUnsealNotBufferMessage);
    return empty;
  }
  const std::string sealed(node::Buffer::Data(value), node::Buffer::Length(value));
  // An empty Buffer gives an empty string and no error, so it must be handled before the tag test,
  // which would refuse it.
  if (sealed.empty()) return empty;
  // Taking three characters from a shorter string is allowed and yields what there is: "v1" gives
  // "v1", which then fails the size test.
  const std::string_view tag = std::string_view(sealed).substr(0, 3);
  if (sealed.size() < 3 || (tag != engine::kSealedFileKeyTag && tag != engine::kSealedKeyringTag)) {
    thrower.ThrowError(kUnsealUntaggedMessage);
    return empty;
  }
  std::string plain;
  if (!encryptor->Decrypt(sealed, &plain)) {
    thrower.ThrowError(kUnsealFailedMessage);
    return empty;
  }
  return StringToScript(isolate, plain);
}

// Kept for the applications that call it: sealing never falls back to plain text.
void SetPlainTextFallback(bool) {}

}  // namespace

void InitTextSealingModule(v8::Local<v8::Object> exports, v8::Local<v8::Value>, v8::Local<v8::Context> context,
                           void*) {
  ScriptDictionary dictionary(context->GetIsolate(), exports);
  CHECK(SetDictionaryMethod<&IsCipherAvailable>(dictionary, "isCipherAvailable"));
  CHECK(SetDictionaryMethod<&SealText>(dictionary, "sealText"));
  CHECK(SetDictionaryMethod<&UnsealText>(dictionary, "unsealText"));
  CHECK(SetDictionaryMethod<&SetPlainTextFallback>(dictionary, "setPlainTextFallback"));
}

BRONTILE_LINKED_MODULE(RegisterTextSealingModule, kTextSealingModuleName, InitTextSealingModule)

}  // namespace runtime
