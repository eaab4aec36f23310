/*
 * Builds plain script objects from authentication challenges, principals, certificates and
 * verification requests, and reads a certificate back from such an object. Properties are stored
 * through Put, so a value that cannot be made costs its own property and not the whole object.
 * CertificateToScript and SetCertificateProperty call each other to nest a chain, one issuer per
 * level, until no intermediates are left. ScriptToCertificate reads only "data" and "issuerCert"
 * of that nesting, and takes names and dates from the parsed bytes. The stores need a current
 * context in the isolate.
 */
#include "runtime/api/certificate_converters.h"

#include <limits>
#include <string>
#include <vector>

#include "runtime/common/dictionary_access.h"
#include "runtime/common/script_converter.h"
#include "runtime/common/value_converters.h"

namespace runtime {
namespace {

// Own data property in the current context; a refused store is ignored.
void Put(ScriptDictionary& dictionary, std::string_view key, v8::Local<v8::Value> value) {
  // An empty handle holds no value to store, so the key is left out of the object.
  if (value.IsEmpty()) return;
  (void)SetDictionaryValueByString(dictionary, key, value);
}

void PutString(ScriptDictionary& dictionary, std::string_view key, std::string_view text) {
  Put(dictionary, key, StringToScript(dictionary.isolate(), text));
}

// An empty list still gives an array, so script can iterate over the result without a check.
v8::Local<v8::Array> StringList(v8::Isolate* isolate, const std::vector<std::string>& values) {
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  v8::Local<v8::Array> array = v8::Array::New(isolate, static_cast<int>(values.size()));
  for (size_t i = 0; i < values.size(); ++i)
    (void)array->Set(context, static_cast<uint32_t>(i), StringToScript(isolate, values[i])).FromMaybe(false);
  return array;
}

}  // namespace

// "scheme" is the authentication scheme, such as "basic"; the challenger's own URL scheme is not
// passed on to script.
v8::Local<v8::Object> AuthInfoToScript(v8::Isolate* isolate, const AuthChallenge& challenge) {
  ScriptDictionary dictionary = ScriptDictionary::CreateEmpty(isolate);
  Put(dictionary, "isProxy", v8::Boolean::New(isolate, challenge.is_proxy));
  PutString(dictionary, "scheme", challenge.scheme);
  PutString(dictionary, "host", challenge.challenger_host);
  Put(dictionary, "port", v8::Integer::New(isolate, challenge.challenger_port));
  PutString(dictionary, "realm", challenge.realm);
  return dictionary.object();
}

// Copies the client's record into an AuthChallenge, so that both overloads give objects of the
// same shape.
v8::Local<v8::Object> AuthInfoToScript(v8::Isolate* isolate, const net::HttpAuthChallengeInfo& info) {
  AuthChallenge challenge;
  challenge.is_proxy = info.is_proxy;
  challenge.challenger_scheme = info.challenger_scheme;
  challenge.challenger_host = info.challenger_host;
  challenge.challenger_port = info.challenger_port;
  challenge.scheme = info.scheme;
  challenge.realm = info.realm;
  return AuthInfoToScript(isolate, challenge);
}

v8::Local<v8::Object> PrincipalToScript(v8::Isolate* isolate, const CertificatePrincipal& principal) {
  ScriptDictionary dictionary = ScriptDictionary::CreateEmpty(isolate);
  PutString(dictionary, "commonName", principal.common_name);
  Put(dictionary, "organizations", StringList(isolate, principal.organization_names));
  Put(dictionary, "organizationUnits", StringList(isolate, principal.organization_unit_names));
  PutString(dictionary, "locality", principal.locality);
  PutString(dictionary, "state", principal.state);
  PutString(dictionary, "country", principal.country);
  return dictionary.object();
}

void SetPrincipalProperty(ScriptDictionary& dictionary, std::string_view key,
                          const CertificatePrincipal& principal) {
  Put(dictionary, key, PrincipalToScript(dictionary.isolate(), principal));
}

// Takes the first intermediate as the issuer and hands it the remaining ones. A leaf with
// intermediates [A, B] gets an "issuerCert" for A with [B], which in turn gets one for B with
// none, and there the recursion ends.
v8::Local<v8::Object> CertificateToScript(v8::Isolate* isolate, const CertificateRef& certificate) {
  ScriptDictionary dictionary = ScriptDictionary::CreateEmpty(isolate);
  // Given no certificate, the object is empty.
  if (!certificate) return dictionary.object();
  PutString(dictionary, "data", certificate->ToPem());
  SetPrincipalProperty(dictionary, "issuer", certificate->issuer());
  PutString(dictionary, "issuerName", certificate->issuer().GetDisplayName());
  SetPrincipalProperty(dictionary, "subject", certificate->subject());
  PutString(dictionary, "subjectName", certificate->subject().GetDisplayName());
  PutString(dictionary, "serialNumber", HexEncode(certificate->serial_number()));
  // Stored as a double, because the seconds of a date after January 2038 do not fit a 32-bit
  // integer.
  Put(dictionary, "validStart", v8::Number::New(isolate, CertificateTimeToScript(certificate->valid_start())));
  Put(dictionary, "validExpiry", v8::Number::New(isolate, CertificateTimeToScript(certificate->valid_expiry())));
  PutString(dictionary, "fingerprint", certificate->GetFingerprintText());
  const std::vector<CertificateBuffer>& intermediates = certificate->intermediates();
  if (!intermediates.empty()) {
    std::vector<CertificateBuffer> rest;
    // The subtraction is on an unsigned size and relies on the check above that the list is not
    // empty.
    rest.reserve(intermediates.size() - 1);
    rest.insert(rest.end(), intermediates.begin() + 1, intermediates.end());
    // An issuer that cannot be built is left out.
    if (CertificateRef issuer = Certificate::Create(intermediates[0], std::move(rest)))
      SetCertificateProperty(dictionary, "issuerCert", issuer);
  }
  return dictionary.object();
}

void SetCertificateProperty(ScriptDictionary& dictionary, std::string_view key,
                            const CertificateRef& certificate) {
  Put(dictionary, key, CertificateToScript(dictionary.isolate(), certificate));
}

// Calls itself for "issuerCert", so a nested object must meet the same conditions as the outer
// one. An object for a leaf, its issuer A and A's issuer B comes back as the leaf with [A]; B is
// dropped.
bool ScriptToCertificate(v8::Isolate* isolate, v8::Local<v8::Value> value, CertificateRef* out) {
  ScriptDictionary dictionary(isolate, v8::Local<v8::Object>());
  if (!ConvertValueToDictionary(isolate, value, &dictionary)) return false;
  std::string data;
  v8::Local<v8::Value> data_value;
  // A missing or non-string "data" leaves the text empty; no certificate is then parsed and the
  // conversion fails below.
  if (ScriptDictionaryGet(dictionary, "data", &data_value) && data_value->IsString())
    ScriptConverter<std::string>::FromScript(isolate, data_value, &data);
  std::vector<CertificateRef> parsed =
      Certificate::ParseCertificateList(data, Certificate::kFormatPemSequence);
  if (parsed.empty()) return false;

  // Only the first PEM block counts. An "issuerCert" that is missing or does not convert is no
  // failure: the parsed certificate is then the result as it stands.
  CertificateRef result = parsed[0];
  v8::Local<v8::Value> issuer_value;
  CertificateRef issuer;
  if (ScriptDictionaryGet(dictionary, "issuerCert", &issuer_value) &&
      ScriptToCertificate(isolate, issuer_value, &issuer)) {
    // Only the direct issuer is carried over, without its own intermediates.
    result = Certificate::Create(parsed[0]->buffer(), {issuer->buffer()});
    if (!result) return false;
  }
  *out = std::move(result);
  return true;
}

v8::Local<v8::Object> CertVerifyRequestToScript(v8::Isolate* isolate, const CertVerifyRequest& request) {
  ScriptDictionary dictionary = ScriptDictionary::CreateEmpty(isolate);
  PutString(dictionary, "hostname", request.hostname);
  // A chain that did not verify has no validated certificate: null.
  for (const auto& [key, certificate] : {std::pair<std::string_view, const CertificateRef*>{"certificate", &request.certificate},
                                         {"validatedCertificate", &request.validated_certificate}}) {
    // Absence is tested here because CertificateToScript turns a null certificate into an empty
    // object, which script would take for a certificate.
    if (*certificate)
      SetCertificateProperty(dictionary, key, *certificate);
    else
      Put(dictionary, key, v8::Null(isolate));
  }
  Put(dictionary, "isIssuedByKnownRoot", v8::Boolean::New(isolate, request.is_issued_by_known_root));
  PutString(dictionary, "verificationResult", request.verification_result);
  Put(dictionary, "errorCode", v8::Integer::New(isolate, request.error_code));
  return dictionary.object();
}

}  // namespace runtime
