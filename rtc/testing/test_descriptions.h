// Descriptions the tests and the test programs build by hand: an audio or video section of one
// codec, and an offer or answer of an audio section "0" and a video section "1" on a transport each.
#ifndef BRONTILE_RTC_TESTING_TEST_DESCRIPTIONS_H_
#define BRONTILE_RTC_TESTING_TEST_DESCRIPTIONS_H_

#include <memory>

#include "rtc/peer_connection/typed_description.h"
#include "rtc/sdp/session_description.h"
#include "rtc/transport/rtc_certificate.h"

namespace rtc {

// Opus (payload type 111, 48 kHz, two channels) for audio, VP8 (96, 90 kHz) for video; DTLS-SRTP
// with RTCP multiplexed and the MID header extension at id 1. No streams.
std::unique_ptr<MediaSectionDescription> MakeTestMediaSection(MediaType kind);

// An audio section "0" and a video section "1" of MakeTestMediaSection, not bundled, each with
// fresh ICE credentials and the certificate's fingerprint under the given DTLS role. The
// certificate must have a fingerprint.
std::unique_ptr<TypedSessionDescription> MakeTwoSectionDescription(DescriptionType type,
                                                                   const RtcCertificate& certificate,
                                                                   ConnectionRole role);

}  // namespace rtc

#endif  // BRONTILE_RTC_TESTING_TEST_DESCRIPTIONS_H_
