/*
 * Decides why a certificate's chain fails, asks the user about the two failures that may be
 * overridden, and records an agreed certificate in the trust file. TrustCertificateForUser runs
 * the check and opens the message box; OnTrustAnswered gets the answer, writes the file and has
 * the trust file taken into use. CheckCertificateChain loads the same user trust, so a certificate
 * accepted earlier can verify without another question. Each path ends by running `done`.
 */
#include "runtime/api/certificate_trust.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <memory>
#include <set>
#include <utility>

#include "base/files/file_util.h"
#include "base/logging.h"
#include "base/path_service.h"
#include "net/http/user_trust.h"
#include "platform/dialog/dialog_runner.h"
#include "runtime/browser/user_trust_file.h"
#include "runtime/win/message_box.h"

namespace runtime {
namespace {

struct X509Deleter {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
using X509Ref = std::unique_ptr<X509, X509Deleter>;

// d2i_X509 moves the pointer it is given, so it works on a local copy. Bytes that do not parse
// give null.
X509Ref ParseDer(const std::string& der) {
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(der.data());
  return X509Ref(d2i_X509(nullptr, &bytes, static_cast<long>(der.size())));
}

// Every error of the chain's verification, not only the first.
int CollectError(int ok, X509_STORE_CTX* context) {
  if (!ok) {
    auto* errors = static_cast<std::set<int>*>(X509_STORE_CTX_get_app_data(context));
    errors->insert(X509_STORE_CTX_get_error(context));
  }
  // Returning 1 tells OpenSSL to carry on past the error. X509_verify_cert can therefore report
  // success for a chain with errors, and the collected set has to be read instead of its result
  // alone.
  return 1;
}

// The codes for a chain that does not end at a trusted root, including one whose issuer cannot be
// found at all.
bool IsUntrustedRootError(int error) {
  switch (error) {
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_CERT_UNTRUSTED:
      return true;
    default:
      return false;
  }
}

std::string TrustQuestion(const Certificate& certificate) {
  std::string subject = certificate.subject().GetDisplayName();
  std::string issuer = certificate.issuer().GetDisplayName();
  return "Subject: " + (subject.empty() ? std::string("(no name)") : subject) + "\nIssuer: " +
         (issuer.empty() ? std::string("(no name)") : issuer) + "\nSHA-256 fingerprint: " +
         GetSha256FingerprintText(certificate);
}

// `button` is an index into the box's button list, where 0 is kTrustButton; any other value leaves
// the trust file alone.
void OnTrustAnswered(CertificateRef certificate, base::OnceClosure done, int32_t button, bool checked) {
  if (button == 0) {
    const base::FilePath file = GetTrustFilePath();
    if (file.empty() || !AddCertificateToTrustFile(*certificate, file))
      LOG(ERROR) << "The certificate could not be added to the trust file " << file.value();
    UseUserTrustFile();
  }
  std::move(done).Run();
}

}  // namespace

ChainStatus CheckCertificateChain(const Certificate& certificate) {
  X509Ref leaf = ParseDer(certificate.der());
  if (!leaf) return ChainStatus::kOtherFailure;
  X509_STORE* store = X509_STORE_new();
  X509_STORE_set_default_paths(store);
  net::AddUserTrustToStore(store);
  STACK_OF(X509)* chain = sk_X509_new_null();
  std::vector<X509Ref> intermediates;
  for (const CertificateBuffer& buffer : certificate.intermediates()) {
    if (X509Ref parsed = ParseDer(*buffer)) {
      // The stack stores the bare pointer, while `intermediates` keeps ownership. That is why
      // sk_X509_free, which frees only the stack, is enough below.
      sk_X509_push(chain, parsed.get());
      intermediates.push_back(std::move(parsed));
    }
  }
  std::set<int> errors;
  X509_STORE_CTX* context = X509_STORE_CTX_new();
  X509_STORE_CTX_init(context, store, leaf.get(), chain);
  // The callback finds the set through this pointer, so it must be in place before
  // X509_verify_cert runs.
  X509_STORE_CTX_set_app_data(context, &errors);
  X509_STORE_CTX_set_verify_cb(context, &CollectError);
  const int verified = X509_verify_cert(context);
  // Verification can fail without reaching the callback. Its error is added here, since an empty
  // set would be read as kTrusted.
  if (verified <= 0 && errors.empty()) errors.insert(X509_STORE_CTX_get_error(context));
  X509_STORE_CTX_free(context);
  sk_X509_free(chain);
  X509_STORE_free(store);
  if (errors.empty()) return ChainStatus::kTrusted;
  // Each flag survives only if all the errors are of its kind. A self-signed certificate that has
  // also expired clears both flags and ends as kOtherFailure.
  bool only_root = true, only_signature = true;
  for (int error : errors) {
    only_root &= IsUntrustedRootError(error);
    only_signature &= error == X509_V_ERR_CERT_SIGNATURE_FAILURE;
  }
  if (only_root) return ChainStatus::kUntrustedRoot;
  if (only_signature) return ChainStatus::kBadSignature;
  return ChainStatus::kOtherFailure;
}

bool AddCertificateToTrustFile(const Certificate& certificate, const base::FilePath& file) {
  std::string existing;
  // A missing file counts as empty, but one that exists and cannot be read stops here; going on
  // would replace its certificates with the new one alone.
  if (base::PathExists(file) && !base::ReadFileToString(file, &existing)) return false;
  // Already there: nothing to add.
  for (const CertificateRef& held : Certificate::ParseCertificateList(existing, Certificate::kFormatPemSequence)) {
    if (held && held->EqualsExcludingChain(certificate)) return true;
  }
  // The PEM header must begin on a line of its own.
  if (!existing.empty() && existing.back() != '\n') existing += '\n';
  base::CreateDirectory(file.DirName());
  return base::WriteFileAtomically(file, existing + certificate.ToPem());
}

std::string GetSha256FingerprintText(const Certificate& certificate) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(certificate.der().data(), certificate.der().size(), digest, &length, EVP_sha256(), nullptr) != 1)
    return std::string();
  const std::string hex = HexEncode(std::string_view(reinterpret_cast<const char*>(digest), length));
  std::string text;
  // Two hex digits make one byte: "0AFF" becomes "0A:FF", and the 32 bytes of a SHA-256 digest
  // become 95 characters.
  for (size_t i = 0; i < hex.size(); i += 2) {
    if (!text.empty()) text += ':';
    text += hex.substr(i, 2);
  }
  return text;
}

void TrustCertificateForUser(NativeWindow* parent, CertificateRef certificate, const std::string& message,
                             base::OnceClosure done) {
  // A null certificate counts as kOtherFailure and returns below, before anything dereferences it.
  const ChainStatus status = certificate ? CheckCertificateChain(*certificate) : ChainStatus::kOtherFailure;
  if (status != ChainStatus::kUntrustedRoot && status != ChainStatus::kBadSignature) {
    std::move(done).Run();
    return;
  }
  // Trust is never given without the user's word.
  if (platform::GetDialogBackEnd() == platform::DialogBackEnd::kNone) {
    LOG(WARNING) << "No dialog can ask whether to trust the certificate of "
                 << certificate->subject().GetDisplayName() << "; it is not trusted";
    std::move(done).Run();
    return;
  }
  MessageBoxSettings settings;
  settings.parent_window = parent;
  settings.type = kMessageBoxWarning;
  settings.buttons = {kTrustButton, kDoNotTrustButton};
  // Index 1 is kDoNotTrustButton, so neither the default choice nor a cancelled box grants trust.
  settings.default_id = 1;
  settings.cancel_id = 1;
  settings.title = "Trust certificate";
  settings.message = message.empty() ? std::string("Do you trust this certificate?") : message;
  settings.detail = TrustQuestion(*certificate);
  ShowMessageBoxAsync(settings, base::BindOnce(&OnTrustAnswered, std::move(certificate), std::move(done)));
}

}  // namespace runtime
