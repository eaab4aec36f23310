/*
 * Makes the transport description of a section in two steps: ICE credentials first, then, if a
 * certificate is set, its fingerprint and a DTLS role. CreateOffer and CreateAnswer share
 * SetCredentials and SetFingerprint and differ in how the role is chosen. The caller passes one
 * PooledIceCredentials along, whose position advances as sections need new pairs. Credentials are
 * drawn before the checks that can fail, so a null result may still have used up a pooled pair.
 */
#include "rtc/offer_answer/transport_description_factory.h"

#include "base/logging.h"
#include "rtc/base/random_text.h"
#include "rtc/transport/rtc_certificate.h"

namespace rtc {

std::pair<std::string, std::string> PooledIceCredentials::Next() {
  // The pool is held by reference and must outlive this object. With two pooled pairs, the third
  // call is the first to return random text.
  if (next_ < pooled_.size()) return pooled_[next_++];
  return {CreateRandomText(kIceUfragLength), CreateRandomText(kIcePwdLength)};
}

TransportDescriptionFactory::~TransportDescriptionFactory() = default;

void TransportDescriptionFactory::set_certificate(std::shared_ptr<RtcCertificate> certificate) {
  certificate_ = std::move(certificate);
}

void TransportDescriptionFactory::SetCredentials(const SectionTransportOptions& options,
                                                 const TransportDescription* current,
                                                 PooledIceCredentials& credentials,
                                                 TransportDescription& description) const {
  // Old credentials are kept only if both halves are present, so a ufrag is never paired with a
  // password from another draw. Keeping them leaves the pool untouched.
  if (current && !options.ice_restart && !current->ice_ufrag.empty() && !current->ice_pwd.empty()) {
    description.ice_ufrag = current->ice_ufrag;
    description.ice_pwd = current->ice_pwd;
    return;
  }
  std::tie(description.ice_ufrag, description.ice_pwd) = credentials.Next();
}

// Dereferences certificate_ unchecked, so call it only when secure_policy() is not kSecureNone, as
// both callers do.
bool TransportDescriptionFactory::SetFingerprint(TransportDescription& description) const {
  std::optional<CertificateFingerprint> fingerprint = certificate_->Fingerprint("sha-256");
  if (!fingerprint) {
    LOG(ERROR) << "The certificate gives no fingerprint";
    return false;
  }
  description.identity_fingerprint = std::make_unique<CertificateFingerprint>(std::move(*fingerprint));
  return true;
}

std::unique_ptr<TransportDescription> TransportDescriptionFactory::CreateOffer(
    const SectionTransportOptions& options, const TransportDescription* current,
    PooledIceCredentials& credentials) const {
  auto description = std::make_unique<TransportDescription>();
  SetCredentials(options, current, credentials, *description);
  if (secure_policy() != kSecureNone) {
    if (!SetFingerprint(*description)) return nullptr;
    // Actpass leaves the choice of role to the answerer.
    description->connection_role = ConnectionRole::kActpass;
  }
  return description;
}

std::unique_ptr<TransportDescription> TransportDescriptionFactory::CreateAnswer(
    const TransportDescription* offer, const SectionTransportOptions& options, const TransportDescription* current,
    PooledIceCredentials& credentials) const {
  if (!offer) {
    LOG(ERROR) << "No transport was offered";
    return nullptr;
  }
  auto description = std::make_unique<TransportDescription>();
  SetCredentials(options, current, credentials, *description);
  // DTLS needs both sides: without our certificate or the offer's fingerprint, the answer carries
  // ICE credentials alone and its role is not set.
  if (secure_policy() == kSecureNone || !offer->identity_fingerprint) return description;
  // Left unset here because each case that breaks out of the switch assigns it, and the default
  // returns.
  ConnectionRole role;
  switch (offer->connection_role) {
    case ConnectionRole::kActpass:
      // A renegotiation keeps the role already taken (RFC 8842 section 5.3).
      if (current && !options.ice_restart &&
          (current->connection_role == ConnectionRole::kActive || current->connection_role == ConnectionRole::kPassive)) {
        role = current->connection_role;
      } else {
        // Active is the answerer's choice unless the options prefer passive. An ICE restart also
        // lands here, even if a role was taken before.
        role = options.prefer_passive_role ? ConnectionRole::kPassive : ConnectionRole::kActive;
      }
      break;
    case ConnectionRole::kActive:
    case ConnectionRole::kNone:  // RFC 4145: an offer without setup is active
      role = ConnectionRole::kPassive;
      break;
    case ConnectionRole::kPassive:
      role = ConnectionRole::kActive;
      break;
    default:
      LOG(ERROR) << "The offered DTLS setup leaves the answerer no role";
      return nullptr;
  }
  if (!SetFingerprint(*description)) return nullptr;
  description->connection_role = role;
  return description;
}

}  // namespace rtc
