// The RTP header extensions of offered and answered media sections: the filter by a transceiver's
// capabilities, the encrypted twins of an offer (RFC 6904), the answer's choice from the offer,
// and feeding an applied local description back into the transceivers' capabilities.
#ifndef BRONTILE_RTC_OFFER_ANSWER_HEADER_EXTENSION_NEGOTIATION_H_
#define BRONTILE_RTC_OFFER_ANSWER_HEADER_EXTENSION_NEGOTIATION_H_

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rtc/offer_answer/header_extension_vocabulary.h"
#include "rtc/offer_answer/id_allocators.h"
#include "rtc/peer_connection/rtc_error.h"
#include "rtc/sdp/session_description.h"

namespace rtc {

using HeaderExtensionList = std::vector<HeaderExtensionEntry>;

// The extensions whose URI a capability that is not stopped names, in extension order.
HeaderExtensionList FilterHeaderExtensions(const HeaderExtensionList& extensions,
                                           const std::vector<HeaderExtensionCapability>& capabilities);
// Sets the section's list to the filtered one and marks it explicit.
void SetFilteredHeaderExtensions(MediaSectionDescription& section, const HeaderExtensionList& extensions,
                                 const std::vector<HeaderExtensionCapability>& capabilities);

// Appends an encrypted twin of every extension that may be encrypted and has none yet; twins
// already in `all_encrypted` (made for another kind of section) are reused with their id, new ones
// draw an id from `pool` and join `all_encrypted`.
void AddEncryptedHeaderExtensions(HeaderExtensionList& extensions, HeaderExtensionList& all_encrypted,
                                  HeaderExtensionIdPool& pool);

// The answer's extensions: ours that were offered (under the offer's id and encryption), with
// transport-wide congestion control 02 in place of 01 when offered, and the dependency descriptor,
// generic frame descriptor 00 and absolute capture time whenever offered. `capabilities` filter
// ours first; a stopped capability also keeps its extension out of the answer. An id the offer
// gives twice is answered once, for the first extension that has it.
HeaderExtensionList NegotiateHeaderExtensions(const HeaderExtensionList& local, const HeaderExtensionList& offered,
                                              const std::vector<HeaderExtensionCapability>& capabilities,
                                              bool encrypted_extensions_enabled);

// What EnableLocalHeaderExtensions needs of the connection's transceivers.
class TransceiverList {
 public:
  class Transceiver {
   public:
    virtual ~Transceiver() = default;
    virtual std::vector<HeaderExtensionCapability> HeaderExtensionsToNegotiate() const = 0;
    virtual RtcErrorRecord SetHeaderExtensionsToNegotiate(std::vector<HeaderExtensionCapability> capabilities) = 0;
  };
  virtual ~TransceiverList() = default;
  // The transceiver whose mid is `mid`, or null.
  virtual std::shared_ptr<Transceiver> FindByMid(std::string_view mid) = 0;
};

// After a local description is applied (unified mode only): every extension of a section turns
// the first capability of the same URI of the section's transceiver to send-and-receive.
void EnableLocalHeaderExtensions(const SessionDescription& description, TransceiverList& transceivers);

}  // namespace rtc

#endif  // BRONTILE_RTC_OFFER_ANSWER_HEADER_EXTENSION_NEGOTIATION_H_
