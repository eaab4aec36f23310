// The natives of the page's crypto.subtle (_page_crypto.js) over web_crypto.h. Each does its work
// at once and answers its result, or {error, message} for the DOMException the platform script
// rejects with. Bytes come as array buffers or views; an asymmetric key travels as
// {type, der, curve, modulusBits, publicExponent}.
#include <algorithm>
#include <string>
#include <string_view>

#include "engine/common/page_url.h"
#include "engine/common/url_schemes.h"
#include "engine/renderer/page_platform.h"
#include "engine/renderer/render_frame.h"
#include "engine/renderer/renderer_registries.h"
#include "engine/renderer/web_crypto.h"
#include "v8.h"

namespace engine {
namespace {

namespace wc = web_crypto;
using Info = v8::FunctionCallbackInfo<v8::Value>;

// Copies the bytes into a string of their own, so the web_crypto calls never work on memory the
// page's script can change. A value that is neither a view nor an array buffer, undefined for
// instance, gives an empty string, the same as a buffer of no bytes.
std::string BytesOf(v8::Local<v8::Value> value) {
  if (value->IsArrayBufferView()) {
    v8::Local<v8::ArrayBufferView> view = value.As<v8::ArrayBufferView>();
    std::string out(view->ByteLength(), '\0');
    // CopyContents starts at the view's own offset, so a four-byte view into a sixteen-byte buffer
    // yields just those four bytes.
    if (!out.empty()) view->CopyContents(out.data(), out.size());
    return out;
  }
  if (value->IsArrayBuffer()) {
    std::shared_ptr<v8::BackingStore> store = value.As<v8::ArrayBuffer>()->GetBackingStore();
    return std::string(static_cast<const char*>(store->Data()), store->ByteLength());
  }
  return std::string();
}

// Copies `bytes` into a fresh backing store and moves that store into the new ArrayBuffer, so the
// result doesn't depend on the caller's string staying alive.
v8::Local<v8::ArrayBuffer> Buffer(v8::Isolate* isolate, std::string_view bytes) {
  std::unique_ptr<v8::BackingStore> store = v8::ArrayBuffer::NewBackingStore(isolate, bytes.size());
  if (!bytes.empty()) std::copy(bytes.begin(), bytes.end(), static_cast<char*>(store->Data()));
  return v8::ArrayBuffer::New(isolate, std::move(store));
}

// Reads a count, with 0 standing for everything unusable: a missing argument, NaN, a negative, a
// failed conversion, or 4294967296 and above. Fractions are cut off, so 128.9 becomes 128. Callers
// can't tell a passed 0 from a bad value.
uint32_t U32(const Info& info, int index) {
  if (info.Length() <= index) return 0;
  const double value = info[index]->NumberValue(info.GetIsolate()->GetCurrentContext()).FromMaybe(0);
  // The range is tested before the cast because converting an out-of-range double to uint32_t is
  // undefined in C++. NaN fails the first comparison and so gives 0 too.
  return value > 0 && value < 4294967296.0 ? static_cast<uint32_t>(value) : 0;
}

std::string Arg(const Info& info, int index) {
  return info.Length() > index ? PageUtf8(info.GetIsolate(), info[index]) : std::string();
}
std::string ArgBytes(const Info& info, int index) {
  return info.Length() > index ? BytesOf(info[index]) : std::string();
}

// Check() ends the process if the property can't be set, so this is meant for plain objects made
// here, as all its callers pass, and not for objects that come from the page.
void Set(v8::Local<v8::Object> object, std::string_view name, v8::Local<v8::Value> value) {
  v8::Isolate* isolate = object->GetIsolate();
  object->Set(isolate->GetCurrentContext(), PageText(isolate, name), value).Check();
}
// A read that fails, such as a getter that throws, comes back as undefined, which BytesOf then
// turns into empty bytes.
v8::Local<v8::Value> Get(v8::Local<v8::Object> object, std::string_view name) {
  v8::Isolate* isolate = object->GetIsolate();
  v8::Local<v8::Value> value;
  if (!object->Get(isolate->GetCurrentContext(), PageText(isolate, name)).ToLocal(&value)) return v8::Undefined(isolate);
  return value;
}

// The failure goes back as an ordinary return value; no exception is thrown here. Returning void
// lets callers write `return Failed(...)`.
void Failed(const Info& info, const wc::Error& error) {
  v8::Isolate* isolate = info.GetIsolate();
  v8::Local<v8::Object> answer = v8::Object::New(isolate);
  Set(answer, "error", PageText(isolate, error.name));
  Set(answer, "message", PageText(isolate, error.message));
  info.GetReturnValue().Set(answer);
}

// The error is looked at before the bytes. A successful but empty result still becomes an
// ArrayBuffer of length 0, so the script can tell it from a failure.
void Answer(const Info& info, const wc::Outcome& outcome) {
  if (!outcome.ok()) return Failed(info, *outcome.error);
  info.GetReturnValue().Set(Buffer(info.GetIsolate(), outcome.bytes));
}

// The hash the platform script named (it checked the name).
wc::Hash HashArg(const Info& info, int index) { return wc::HashNamed(Arg(info, index)).value_or(wc::Hash::kSha256); }

// Whatever is not "EC" or "OKP", a missing argument included, counts as RSA.
wc::KeyFamily FamilyArg(const Info& info, int index) {
  const std::string family = Arg(info, index);
  return family == "EC" ? wc::KeyFamily::kEc : family == "OKP" ? wc::KeyFamily::kOkp : wc::KeyFamily::kRsa;
}

// The script-side form of a key, which KeyArg reads back. The two must agree on the names "type",
// "der" and "curve".
v8::Local<v8::Object> KeyObject(v8::Isolate* isolate, const wc::KeyPairPart& key) {
  v8::Local<v8::Object> object = v8::Object::New(isolate);
  Set(object, "type", PageText(isolate, key.type == wc::KeyType::kPrivate ? "private" : "public"));
  Set(object, "der", Buffer(isolate, key.der));
  Set(object, "curve", PageText(isolate, key.curve));
  Set(object, "modulusBits", v8::Integer::NewFromUnsigned(isolate, key.modulus_bits));
  Set(object, "publicExponent", Buffer(isolate, key.public_exponent));
  return object;
}

// Rebuilds a key from type, der and curve alone; modulusBits and publicExponent, which KeyObject
// also writes, are not read back. An argument that is missing or not an object gives a default
// KeyPairPart.
wc::KeyPairPart KeyArg(const Info& info, int index) {
  wc::KeyPairPart key;
  if (info.Length() <= index || !info[index]->IsObject()) return key;
  v8::Isolate* isolate = info.GetIsolate();
  v8::Local<v8::Object> object = info[index].As<v8::Object>();
  // Any type other than exactly "private" makes the key public.
  key.type = PageUtf8(isolate, Get(object, "type")) == "private" ? wc::KeyType::kPrivate : wc::KeyType::kPublic;
  key.der = BytesOf(Get(object, "der"));
  key.curve = PageUtf8(isolate, Get(object, "curve"));
  return key;
}

void Digest(const Info& info) { Answer(info, wc::Digest(HashArg(info, 0), ArgBytes(info, 1))); }

void Hmac(const Info& info) { Answer(info, wc::HmacSign(HashArg(info, 0), ArgBytes(info, 1), ArgBytes(info, 2))); }

// The result is returned directly and not through Answer, so this native has no {error, message}
// form.
void HmacVerify(const Info& info) {
  info.GetReturnValue().Set(wc::HmacVerify(HashArg(info, 0), ArgBytes(info, 1), ArgBytes(info, 2), ArgBytes(info, 3)));
}

// (encrypt, key, iv, additional data, tag bits, data)
void AesGcm(const Info& info) {
  // The flag follows JavaScript truthiness, and a missing one means decrypt.
  const bool encrypt = info.Length() > 0 && info[0]->BooleanValue(info.GetIsolate());
  Answer(info, wc::AesGcm(encrypt, ArgBytes(info, 1), ArgBytes(info, 2), ArgBytes(info, 3), U32(info, 4),
                          ArgBytes(info, 5)));
}

// (encrypt, key, iv, data)
void AesCbc(const Info& info) {
  const bool encrypt = info.Length() > 0 && info[0]->BooleanValue(info.GetIsolate());
  Answer(info, wc::AesCbc(encrypt, ArgBytes(info, 1), ArgBytes(info, 2), ArgBytes(info, 3)));
}

// (key, counter, length, data)
void AesCtr(const Info& info) {
  Answer(info, wc::AesCtr(ArgBytes(info, 0), ArgBytes(info, 1), U32(info, 2), ArgBytes(info, 3)));
}

// (wrap, key, data)
void AesKw(const Info& info) {
  const bool wrap = info.Length() > 0 && info[0]->BooleanValue(info.GetIsolate());
  Answer(info, wc::AesKw(wrap, ArgBytes(info, 1), ArgBytes(info, 2)));
}

// (encrypt, hash, key, label, data)
void RsaOaep(const Info& info) {
  const bool encrypt = info.Length() > 0 && info[0]->BooleanValue(info.GetIsolate());
  Answer(info, wc::RsaOaep(encrypt, HashArg(info, 1), KeyArg(info, 2), ArgBytes(info, 3), ArgBytes(info, 4)));
}

// (private key, public key, bits or null for the whole secret)
void DeriveShared(const Info& info) {
  std::optional<uint32_t> bits;
  // Null leaves `bits` without a value, which asks for the whole secret. A number always sets it,
  // so 256 asks for 256 bits, while -1 becomes a request for 0 bits through U32 and not for the
  // whole secret.
  if (info.Length() > 2 && info[2]->IsNumber()) bits = U32(info, 2);
  Answer(info, wc::DeriveSharedBits(KeyArg(info, 0), KeyArg(info, 1), bits));
}

// (hash, password, salt, iterations, bits)
void Pbkdf2(const Info& info) {
  // The derivation runs inside this call, so a large iteration count holds up the calling script
  // until it finishes.
  Answer(info, wc::Pbkdf2(HashArg(info, 0), ArgBytes(info, 1), ArgBytes(info, 2), U32(info, 3), U32(info, 4)));
}

// (hash, key, salt, info, bits)
void Hkdf(const Info& info) {
  // The argument at index 3 is HKDF's own info input, not to be confused with the callback's
  // `info`.
  Answer(info, wc::Hkdf(HashArg(info, 0), ArgBytes(info, 1), ArgBytes(info, 2), ArgBytes(info, 3), U32(info, 4)));
}

// (format, family, curve, data, jwk members or null)
void ImportKey(const Info& info) {
  v8::Isolate* isolate = info.GetIsolate();
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  wc::JwkMembers members;
  const bool has_jwk = info.Length() > 4 && info[4]->IsObject();
  if (has_jwk) {
    v8::Local<v8::Object> jwk = info[4].As<v8::Object>();
    v8::Local<v8::Array> names;
    // An empty result here or in the loop means script code, such as a proxy trap or a getter,
    // threw. Returning at once leaves that exception to reach the caller, with no key imported.
    if (!jwk->GetOwnPropertyNames(context).ToLocal(&names)) return;
    for (uint32_t i = 0; i < names->Length(); ++i) {
      v8::Local<v8::Value> name, value;
      if (!names->Get(context, i).ToLocal(&name) || !jwk->Get(context, name).ToLocal(&value)) return;
      // Only string members are kept: {kty: "EC", ext: true} passes on kty and drops ext, and an
      // array such as key_ops is dropped as well.
      if (value->IsString()) members[PageUtf8(isolate, name)] = PageUtf8(isolate, value);
    }
  }
  // The null pointer tells ImportKey that no JWK was given, which differs from a JWK with no
  // string members.
  wc::Imported imported = wc::ImportKey(Arg(info, 0), FamilyArg(info, 1), Arg(info, 2), ArgBytes(info, 3),
                                        has_jwk ? &members : nullptr);
  if (!imported.key) return Failed(info, imported.error);
  info.GetReturnValue().Set(KeyObject(isolate, *imported.key));
}

// (format, family, key): the bytes, or the JWK's members.
void ExportKey(const Info& info) {
  v8::Isolate* isolate = info.GetIsolate();
  const std::string format = Arg(info, 0);
  wc::JwkMembers members;
  wc::Outcome outcome = wc::ExportKey(format, FamilyArg(info, 1), KeyArg(info, 2), &members);
  // Failures in any format and the bytes of the non-JWK formats leave through Answer; only a
  // successful "jwk" export goes on to build an object from `members`.
  if (!outcome.ok() || format != "jwk") return Answer(info, outcome);
  v8::Local<v8::Object> jwk = v8::Object::New(isolate);
  for (const auto& [name, value] : members) Set(jwk, name, PageText(isolate, value));
  info.GetReturnValue().Set(jwk);
}

// (family, curve, modulus bits, public exponent): {publicKey, privateKey}.
void GenerateKey(const Info& info) {
  v8::Isolate* isolate = info.GetIsolate();
  // EC and OKP both take this first branch and use only the curve name. RSA, which is also
  // FamilyArg's fallback, uses the modulus bits and exponent instead.
  wc::KeyPair pair = FamilyArg(info, 0) != wc::KeyFamily::kRsa ? wc::GenerateEcKey(Arg(info, 1))
                                                               : wc::GenerateRsaKey(U32(info, 2), ArgBytes(info, 3));
  // Both halves must be present, since both are dereferenced below.
  if (!pair.public_key || !pair.private_key) return Failed(info, pair.error);
  v8::Local<v8::Object> answer = v8::Object::New(isolate);
  Set(answer, "publicKey", KeyObject(isolate, *pair.public_key));
  Set(answer, "privateKey", KeyObject(isolate, *pair.private_key));
  info.GetReturnValue().Set(answer);
}

// A name that matches none of the three falls back to kRsaPkcs1.
wc::Scheme SchemeArg(const Info& info, int index) {
  const std::string name = Arg(info, index);
  if (name == "Ed25519") return wc::Scheme::kEd25519;
  return name == "ECDSA" ? wc::Scheme::kEcdsa : name == "RSA-PSS" ? wc::Scheme::kRsaPss : wc::Scheme::kRsaPkcs1;
}

// (scheme, hash, key, data, salt bytes)
void Sign(const Info& info) {
  Answer(info, wc::Sign(SchemeArg(info, 0), HashArg(info, 1), KeyArg(info, 2), ArgBytes(info, 3), U32(info, 4)));
}

// (scheme, hash, key, data, signature, salt bytes)
void Verify(const Info& info) {
  // As with HmacVerify, the answer carries no error name or message.
  info.GetReturnValue().Set(wc::Verify(SchemeArg(info, 0), HashArg(info, 1), KeyArg(info, 2), ArgBytes(info, 3),
                                       ArgBytes(info, 4), U32(info, 5)));
}

}  // namespace

// Decides by scheme first: the fixed names, then the listed schemes, then the registered secure
// ones. Only http and ws go on to the host test, where loopback hosts alone pass, so ws on
// localhost:8080 answers true and plain http to an outside host answers false.
bool IsTrustworthyPageUrl(const PageUrl& url) {
  const std::string& scheme = url.scheme();
  if (scheme == "about" || scheme == "data" || scheme == "file" || scheme == "https" || scheme == "wss" ||
      scheme == "brontile-archive")
    return true;
  for (const std::string& listed : GetUrlSchemeLists().listed)
    if (scheme == listed) return true;
  // A renderer hears the application's secure schemes on its command line.
  if (RendererSchemeRegistry::Get()->Contains(&SchemeRegistrations::secure_schemes, scheme)) return true;
  if (scheme != "http" && scheme != "ws") return false;
  // The host without its port.
  std::string host = url.host();
  const size_t port = host.rfind(':');
  // A colon with a "]" after it lies inside an IPv6 address and is no port separator. "[::1]" is
  // therefore left whole, while "[::1]:8080" and "localhost:80" are cut to "[::1]" and
  // "localhost".
  if (port != std::string::npos && host.find(']', port) == std::string::npos) host.resize(port);
  // Demanding digits and dots throughout keeps out DNS names that merely begin like a loopback
  // address, such as 127.0.0.1.test.
  const bool loopback_v4 = host.starts_with("127.") && host.find_first_not_of("0123456789.") == std::string::npos;
  // The dot in ".localhost" matters: "app.localhost" matches and "mylocalhost" does not.
  return host == "localhost" || host.ends_with(".localhost") || loopback_v4 || host == "[::1]";
}

namespace {

// Walks from the frame up through its parents, and one ancestor whose URL doesn't parse or doesn't
// qualify makes the answer false. An https frame inside a plain http page on an outside host is
// thus not secure.
bool IsSecureFrame(const RenderFrame* frame) {
  for (; frame; frame = frame->parent()) {
    std::optional<PageUrl> url = PageUrl::Parse(frame->document_url());
    if (!url || !IsTrustworthyPageUrl(*url)) return false;
  }
  return true;
}

// Worked out anew at each call from the current context's frame and the URLs its chain has at that
// moment; nothing is cached.
void SecureContext(const Info& info) {
  info.GetReturnValue().Set(IsSecureFrame(RenderFrame::ForContext(info.GetIsolate()->GetCurrentContext())));
}

}  // namespace

// The strings in the table are the names script finds on `natives`, so renaming one means changing
// its users in the platform script too.
void AddPageCryptoNatives(v8::Local<v8::Context> context, v8::Local<v8::Object> natives) {
  const PageNative kNatives[] = {
      {"cryptoDigest", Digest},
      {"cryptoHmac", Hmac},
      {"cryptoHmacVerify", HmacVerify},
      {"cryptoAesGcm", AesGcm},
      {"cryptoAesCbc", AesCbc},
      {"cryptoAesCtr", AesCtr},
      {"cryptoAesKw", AesKw},
      {"cryptoRsaOaep", RsaOaep},
      {"cryptoDeriveShared", DeriveShared},
      {"cryptoPbkdf2", Pbkdf2},
      {"cryptoHkdf", Hkdf},
      {"cryptoImportKey", ImportKey},
      {"cryptoExportKey", ExportKey},
      {"cryptoGenerateKey", GenerateKey},
      {"cryptoSign", Sign},
      {"cryptoVerify", Verify},
      {"secureContext", SecureContext},
  };
  AddPageNatives(context, natives, kNatives);
}

}  // namespace engine
