// SDES key negotiation (RFC 4568): the crypto attributes of an offer and its answer pick one
// record per direction, and the chosen records turn into the SRTP send and receive keys. One
// negotiator per media-section transport set; network thread only.
//
//   SdesNegotiator sdes;
//   sdes.ProcessSdesOffer(local_offer.cryptos, ContentSource::kLocal);      // state 1
//   sdes.AcceptSdesAnswer(remote_answer.cryptos, ContentSource::kRemote, /*final=*/true);  // 5
//   session.SetSend(sdes.send_suite_id().value(), sdes.send_key().bytes());
//
// Key parameters are secrets: nothing here logs them.
#ifndef BRONTILE_RTC_TRANSPORT_SDES_NEGOTIATOR_H_
#define BRONTILE_RTC_TRANSPORT_SDES_NEGOTIATOR_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "rtc/sdp/session_description.h"
#include "rtc/transport/sdes_key_buffer.h"
#include "rtc/transport/sdp_type.h"

namespace rtc {

// One crypto attribute of a media section: tag, suite name, key parameters, session parameters.
using SdesCryptoRecord = SdesCryptoParams;

enum class SdesState : int32_t {
  kIdle = 0,
  kSentOffer = 1,
  kReceivedOffer = 2,
  kSentProvisionalNoCrypto = 3,
  kReceivedProvisionalNoCrypto = 4,
  kActive = 5,
  kSentUpdatedOffer = 6,
  kReceivedUpdatedOffer = 7,
  kSentProvisional = 8,
  kReceivedProvisional = 9,
};

// Reads "inline:" followed by exactly one strict base64 text that decodes to `length` bytes into
// `destination` (RFC 4568 key parameters without lifetime or key index). False otherwise, with
// `destination` untouched; the decoded bytes are wiped wherever they were held.
bool DecodeInlineKey(std::string_view key_params, uint8_t* destination, size_t length);
// The key parameters of `key` ("inline:" and its base64).
std::string EncodeInlineKey(std::span<const uint8_t> key);

class SdesNegotiator {
 public:
  SdesNegotiator() = default;
  SdesNegotiator(const SdesNegotiator&) = delete;
  SdesNegotiator& operator=(const SdesNegotiator&) = delete;

  // The offer step: keeps `offer` as the records an answer picks from and moves to 1 (local) or
  // 2 (remote), or from Active to 6 or 7. A new offer from the same side replaces a pending one.
  // False, with nothing changed, in a state that expects an answer to the other side's offer. An
  // offer without records while idle leaves the negotiator idle.
  bool ProcessSdesOffer(const std::vector<SdesCryptoRecord>& offer, ContentSource source);
  // Offer, provisional answer or answer by `type`.
  bool ProcessSdesDescription(SdpType type, const std::vector<SdesCryptoRecord>& records, ContentSource source);

  // An answer (`final`) or provisional answer to the pending offer. Both keys are decoded before
  // either is installed: a failure leaves keys, records, suites and state as they were.
  bool AcceptSdesAnswer(const std::vector<SdesCryptoRecord>& answer, ContentSource source, bool final);
  // Back to Idle: no records, no suites, both keys wiped. Always true.
  bool ResetSdesState();
  // The offered record with the tag and suite name of the answer's only record.
  bool PickOfferedCrypto(const std::vector<SdesCryptoRecord>& answer, SdesCryptoRecord* out) const;
  // Installs the key of `record` on one side. The same suite and key parameters as the applied
  // record again change nothing. The side's suite id is set (0 for an unknown name) before the key
  // is read.
  bool ApplySendCrypto(const SdesCryptoRecord& record);
  bool ApplyReceiveCrypto(const SdesCryptoRecord& record);

  SdesState state() const { return state_; }
  bool IsActive() const { return state_ == SdesState::kActive; }
  const std::vector<SdesCryptoRecord>& offered_records() const { return offered_; }
  const SdesCryptoRecord& applied_send_record() const { return applied_send_; }
  const SdesCryptoRecord& applied_receive_record() const { return applied_receive_; }
  std::optional<int32_t> send_suite_id() const { return send_suite_; }
  std::optional<int32_t> receive_suite_id() const { return receive_suite_; }
  const SdesKeyBuffer& send_key() const { return send_key_; }
  const SdesKeyBuffer& receive_key() const { return receive_key_; }

 private:
  // A key read from a record but not yet installed.
  struct StagedKey {
    bool unchanged = false;  // the applied record's parameters again
    std::optional<int32_t> suite;  // set once the name was looked up
    SdesKeyBuffer key;
  };
  static bool StageCrypto(const SdesCryptoRecord& record, const SdesCryptoRecord& applied, bool send,
                          StagedKey* staged);
  static void InstallKey(StagedKey& staged, std::optional<int32_t>* suite, SdesKeyBuffer* key);
  bool ExpectsAnswerFrom(ContentSource source) const;

  SdesState state_ = SdesState::kIdle;
  std::vector<SdesCryptoRecord> offered_;
  SdesCryptoRecord applied_send_;
  SdesCryptoRecord applied_receive_;
  std::optional<int32_t> send_suite_;
  std::optional<int32_t> receive_suite_;
  SdesKeyBuffer send_key_;
  SdesKeyBuffer receive_key_;
};

}  // namespace rtc

#endif  // BRONTILE_RTC_TRANSPORT_SDES_NEGOTIATOR_H_
