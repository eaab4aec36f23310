/*
 * Follows the SDES offer/answer exchange and turns the agreed crypto records into a suite and key
 * for each direction. An offer is only stored; an answer is matched against it, and both resulting
 * keys are read before either is installed. Each side sends with the key from its own description,
 * so who answered decides which record serves which direction. The applied records remember what
 * an answer put in use, so that repeated parameters leave the keys alone. ApplySendCrypto and
 * ApplyReceiveCrypto set one direction directly, without moving the state.
 */
#include "rtc/transport/sdes_negotiator.h"

#include <cstring>
#include <utility>

#include "base/logging.h"
#include "base/strings/base64.h"
#include "rtc/transport/srtp_suites.h"

namespace rtc {

namespace {

constexpr std::string_view kInlinePrefix = "inline:";

// True while `source` has a plain offer pending; once a provisional answer has come, the state no
// longer counts as one.
bool IsOfferState(SdesState state, ContentSource source) {
  return source == ContentSource::kLocal ? state == SdesState::kSentOffer || state == SdesState::kSentUpdatedOffer
                                         : state == SdesState::kReceivedOffer ||
                                               state == SdesState::kReceivedUpdatedOffer;
}

}  // namespace

// `destination` must have room for `length` bytes and is written only on success.
bool DecodeInlineKey(std::string_view key_params, uint8_t* destination, size_t length) {
  if (key_params.size() < kInlinePrefix.size() || key_params.substr(0, kInlinePrefix.size()) != kInlinePrefix) {
    return false;
  }
  // No lifetime or key index is split off: the rest is one base64 text or nothing.
  const std::string_view encoded = key_params.substr(kInlinePrefix.size());
  // Decoded into a scratch buffer first, so a text that is malformed or of the wrong length leaves
  // the destination untouched.
  SdesKeyBuffer decoded(length);
  const std::optional<size_t> size =
      base::Base64DecodeInto(encoded, std::span<uint8_t>(decoded.data(), decoded.size()));
  // The length must match exactly: for 30 key bytes the text must be 40 base64 characters, and a
  // shorter or longer key is refused rather than padded or cut.
  if (!size || *size != length) return false;  // `decoded` is wiped as it goes
  if (length) std::memcpy(destination, decoded.data(), length);
  return true;
}

std::string EncodeInlineKey(std::span<const uint8_t> key) {
  std::string text(kInlinePrefix);
  text += base::Base64Encode(std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
  return text;
}

bool SdesNegotiator::ProcessSdesOffer(const std::vector<SdesCryptoRecord>& offer, ContentSource source) {
  const bool local = source == ContentSource::kLocal;
  SdesState next;
  switch (state_) {
    case SdesState::kIdle:
      // An empty offer in the idle state asks for no encryption, so there is nothing to negotiate
      // and the state stays idle.
      if (offer.empty()) return true;
      next = local ? SdesState::kSentOffer : SdesState::kReceivedOffer;
      break;
    case SdesState::kActive:
      next = local ? SdesState::kSentUpdatedOffer : SdesState::kReceivedUpdatedOffer;
      break;
    default:
      // A second offer from the side whose offer is pending replaces it.
      if (!IsOfferState(state_, source)) {
        LOG(ERROR) << "Invalid state for an SRTP offer";
        return false;
      }
      next = state_;
      break;
  }
  // Replaced only after the state check, so a rejected offer leaves the pending one in force.
  offered_ = offer;
  state_ = next;
  return true;
}

bool SdesNegotiator::ProcessSdesDescription(SdpType type, const std::vector<SdesCryptoRecord>& records,
                                            ContentSource source) {
  switch (type) {
    case SdpType::kOffer: return ProcessSdesOffer(records, source);
    case SdpType::kProvisionalAnswer: return AcceptSdesAnswer(records, source, false);
    case SdpType::kAnswer: return AcceptSdesAnswer(records, source, true);
  }
  return false;
}

// The answer must come from the side opposite the offer. The provisional states are included
// because the same side may follow up with further provisional answers or the final one.
bool SdesNegotiator::ExpectsAnswerFrom(ContentSource source) const {
  if (source == ContentSource::kRemote) {
    return state_ == SdesState::kSentOffer || state_ == SdesState::kReceivedProvisionalNoCrypto ||
           state_ == SdesState::kSentUpdatedOffer || state_ == SdesState::kReceivedProvisional;
  }
  return state_ == SdesState::kReceivedOffer || state_ == SdesState::kSentProvisionalNoCrypto ||
         state_ == SdesState::kReceivedUpdatedOffer || state_ == SdesState::kSentProvisional;
}

bool SdesNegotiator::AcceptSdesAnswer(const std::vector<SdesCryptoRecord>& answer, ContentSource source,
                                      bool final) {
  const bool remote = source == ContentSource::kRemote;
  if (!ExpectsAnswerFrom(source)) {
    LOG(ERROR) << "Invalid state for an SRTP answer";
    return false;
  }
  if (answer.empty()) {
    if (final) return ResetSdesState();  // the session goes on unencrypted
    // The offer and current keys are kept, so a later answer can still choose a crypto.
    state_ = remote ? SdesState::kReceivedProvisionalNoCrypto : SdesState::kSentProvisionalNoCrypto;
    return true;
  }
  SdesCryptoRecord selected;
  // `selected` is the offerer's own record, with the offerer's key; the answer carries only the
  // answerer's.
  if (!PickOfferedCrypto(answer, &selected)) return false;
  // Say we offered tags 1 and 2 and the remote side answers with tag 2: we send with the key of
  // our own tag 2 record and receive with the key in the answer.
  const SdesCryptoRecord& send = remote ? selected : answer[0];
  const SdesCryptoRecord& receive = remote ? answer[0] : selected;
  // Both keys are read before either is installed, so that a bad receive key cannot leave a new
  // send key under the old records and state.
  StagedKey staged_send, staged_receive;
  if (!StageCrypto(send, applied_send_, true, &staged_send) ||
      !StageCrypto(receive, applied_receive_, false, &staged_receive)) {
    return false;
  }
  // Nothing can refuse the answer from here on, so keys, applied records and state change
  // together.
  InstallKey(staged_send, &send_suite_, &send_key_);
  InstallKey(staged_receive, &receive_suite_, &receive_key_);
  SdesCryptoRecord applied_send = send, applied_receive = receive;  // `send` may alias `selected`
  applied_send_ = std::move(applied_send);
  applied_receive_ = std::move(applied_receive);
  if (final) {
    // Cleared only by a final answer: after a provisional one, the next answer is matched against
    // the same offer.
    offered_.clear();
    state_ = SdesState::kActive;
  } else {
    state_ = remote ? SdesState::kReceivedProvisional : SdesState::kSentProvisional;
  }
  return true;
}

bool SdesNegotiator::ResetSdesState() {
  offered_.clear();
  // The applied records must go along with the keys. Otherwise StageCrypto would take the same
  // parameters, negotiated again, for unchanged and install no key.
  applied_send_ = {};
  applied_receive_ = {};
  send_suite_.reset();
  receive_suite_.reset();
  send_key_.Reset();
  receive_key_.Reset();
  state_ = SdesState::kIdle;
  return true;
}

bool SdesNegotiator::PickOfferedCrypto(const std::vector<SdesCryptoRecord>& answer, SdesCryptoRecord* out) const {
  // An answer must settle on exactly one crypto, and both tag and suite must agree with an offered
  // record; a matching tag alone is not enough.
  if (answer.size() == 1) {
    for (const SdesCryptoRecord& offered : offered_) {
      if (offered.tag == answer[0].tag && offered.crypto_suite == answer[0].crypto_suite) {
        *out = offered;
        return true;
      }
    }
  }
  LOG(WARNING) << "No offered SRTP crypto matches the answer";
  return false;
}

bool SdesNegotiator::StageCrypto(const SdesCryptoRecord& record, const SdesCryptoRecord& applied, bool send,
                                 StagedKey* staged) {
  const char* side = send ? "send" : "receive";
  if (record.crypto_suite == applied.crypto_suite && record.key_params == applied.key_params) {
    LOG(INFO) << "The SRTP " << side << " parameters are unchanged; nothing to apply";
    // The suite stays unset and the key empty, and InstallKey skips such a result, so the key in
    // use is not replaced by nothing.
    staged->unchanged = true;
    return true;
  }
  const int32_t suite = SrtpSuiteFromName(record.crypto_suite);
  // Recorded before the checks, so that the ApplySendCrypto and ApplyReceiveCrypto paths can see
  // the looked-up suite even when this fails.
  staged->suite = suite;
  if (suite == kSrtpSuiteUnknown) {
    LOG(WARNING) << "Unsupported SRTP " << side << " crypto suite " << record.crypto_suite;
    return false;
  }
  const std::optional<SrtpKeyLengths> lengths = SrtpSuiteKeyLengths(suite);
  if (!lengths) {
    LOG(ERROR) << "No SRTP key lengths for the " << side << " crypto suite " << record.crypto_suite;
    return false;
  }
  // The suite dictates the buffer size, which in turn makes DecodeInlineKey insist on exactly that
  // many bytes.
  staged->key.Allocate(lengths->total());
  if (!DecodeInlineKey(record.key_params, staged->key.data(), staged->key.size())) {
    LOG(WARNING) << "Failed to read the SRTP " << side << " key parameters";
    return false;
  }
  return true;
}

// Moves the key out of `staged`, which is spent afterwards. It cannot fail, which AcceptSdesAnswer
// relies on when it installs two keys in a row.
void SdesNegotiator::InstallKey(StagedKey& staged, std::optional<int32_t>* suite, SdesKeyBuffer* key) {
  if (staged.unchanged) return;
  *suite = staged.suite;
  *key = std::move(staged.key);  // the old key is wiped
}

// Compares with the record the last answer applied: the same suite and key parameters count as
// success and change nothing.
bool SdesNegotiator::ApplySendCrypto(const SdesCryptoRecord& record) {
  StagedKey staged;
  const bool ok = StageCrypto(record, applied_send_, true, &staged);
  if (ok) {
    InstallKey(staged, &send_suite_, &send_key_);
  } else if (staged.suite) {
    // The looked-up suite stays, also 0; a key that failed to read is gone with `staged`.
    send_suite_ = staged.suite;
  }
  return ok;
}

bool SdesNegotiator::ApplyReceiveCrypto(const SdesCryptoRecord& record) {
  StagedKey staged;
  // Staged against the receive record, as the two directions hold different keys and may change
  // separately.
  const bool ok = StageCrypto(record, applied_receive_, false, &staged);
  if (ok) {
    InstallKey(staged, &receive_suite_, &receive_key_);
  } else if (staged.suite) {
    receive_suite_ = staged.suite;
  }
  return ok;
}

}  // namespace rtc
