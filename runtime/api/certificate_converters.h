// Conversions of the network layer's security records to script objects and of script objects
// back to certificates. Main thread of the browser process, in the isolate's current context.
#ifndef BRONTILE_RUNTIME_API_CERTIFICATE_CONVERTERS_H_
#define BRONTILE_RUNTIME_API_CERTIFICATE_CONVERTERS_H_

#include <v8.h>

#include <cstdint>
#include <string_view>

#include "net/http/http_client.h"
#include "runtime/api/certificate.h"
#include "runtime/common/script_dictionary.h"
#include "runtime/common/tree_conversion.h"

namespace runtime {

// {isProxy, scheme, host, port, realm}.
v8::Local<v8::Object> AuthInfoToScript(v8::Isolate* isolate, const AuthChallenge& challenge);
// The same of the HTTP client's record.
v8::Local<v8::Object> AuthInfoToScript(v8::Isolate* isolate, const net::HttpAuthChallengeInfo& info);

// {data (PEM), issuer, issuerName, subject, subjectName, serialNumber (hex), validStart,
// validExpiry (seconds since 1970), fingerprint, issuerCert (the chain's next certificate, with its
// own issuerCert; absent at the chain's end)}. The certificate must not be null.
v8::Local<v8::Object> CertificateToScript(v8::Isolate* isolate, const CertificateRef& certificate);
void SetCertificateProperty(ScriptDictionary& dictionary, std::string_view key,
                            const CertificateRef& certificate);

// {commonName, organizations, organizationUnits, locality, state, country}.
v8::Local<v8::Object> PrincipalToScript(v8::Isolate* isolate, const CertificatePrincipal& principal);
void SetPrincipalProperty(ScriptDictionary& dictionary, std::string_view key,
                          const CertificatePrincipal& principal);

// A certificate from an object of the form CertificateToScript makes: the first certificate of
// its "data" (PEM) with the certificate of its "issuerCert", when that converts, as the one
// intermediate. False, with `out` unchanged, when the value is no such object.
bool ScriptToCertificate(v8::Isolate* isolate, v8::Local<v8::Value> value, CertificateRef* out);

// {hostname, certificate, validatedCertificate, isIssuedByKnownRoot, verificationResult,
// errorCode}; a certificate that is absent (the validated one of a chain that did not verify) is
// null.
v8::Local<v8::Object> CertVerifyRequestToScript(v8::Isolate* isolate, const CertVerifyRequest& request);

// (CertificateTimeToScript, the time rule of these records, is in runtime/common/tree_conversion.h.)

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_API_CERTIFICATE_CONVERTERS_H_
