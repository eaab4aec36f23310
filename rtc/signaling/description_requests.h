// How the requester of a create-offer or create-answer hears back: the reference-counted observer
// that receives the new description or the error.
#ifndef BRONTILE_RTC_SIGNALING_DESCRIPTION_REQUESTS_H_
#define BRONTILE_RTC_SIGNALING_DESCRIPTION_REQUESTS_H_

#include <cstdint>
#include <memory>

#include "base/memory/ref_counted.h"
#include "rtc/peer_connection/offer_answer_handler.h"
#include "rtc/peer_connection/rtc_error.h"
#include "rtc/signaling/typed_session_description.h"

namespace rtc {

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
