// What a create-offer or create-answer request carries and how its requester hears back: the
// request's options and the reference-counted observer that receives the new description or the
// error.
#ifndef BRONTILE_RTC_SIGNALING_DESCRIPTION_REQUESTS_H_
#define BRONTILE_RTC_SIGNALING_DESCRIPTION_REQUESTS_H_

#include <cstdint>
#include <memory>

#include "base/memory/ref_counted.h"
#include "rtc/peer_connection/rtc_error.h"
#include "rtc/signaling/typed_session_description.h"

namespace rtc {

// The options of one create-offer or create-answer call, copied into its request.
struct CreateDescriptionOptions {
  static constexpr int32_t kUndefined = -1;
  // Legacy receive wishes: -1 unset, 0 do not receive, 1 receive.
  int32_t offer_to_receive_video = kUndefined;
  int32_t offer_to_receive_audio = kUndefined;
  bool voice_activity_detection = true;
  bool ice_restart = false;
  bool use_rtp_mux = true;
  bool raw_packetization_for_video = false;
  int32_t num_simulcast_layers = 1;
  bool use_obsolete_sctp_sdp = false;
};

class CreateDescriptionObserver : public base::RefCountedThreadSafe<CreateDescriptionObserver> {
 public:
  // Takes the new description.
  virtual void OnSuccess(std::unique_ptr<TypedSessionDescription> description) = 0;
  virtual void OnFailure(RtcErrorRecord error) = 0;

 protected:
  friend class base::RefCountedThreadSafe<CreateDescriptionObserver>;
  CreateDescriptionObserver() = default;
  virtual ~CreateDescriptionObserver() = default;
};

}  // namespace rtc

#endif  // BRONTILE_RTC_SIGNALING_DESCRIPTION_REQUESTS_H_
