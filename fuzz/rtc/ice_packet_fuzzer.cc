// Feeds arbitrary datagrams to an ICE transport as if one peer address sent them: STUN checks
// and answers go through the fingerprint, integrity, role and nomination paths. Aborts when a
// datagram made the transport learn more than the one source or select a pair it never checked.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "base/logging.h"
#include "rtc/base/rtc_thread.h"
#include "rtc/transport/ice_transport.h"

namespace {

struct Harness {
  std::shared_ptr<rtc::RtcThread> thread = rtc::RtcThread::Create("ice-fuzz");
  std::unique_ptr<rtc::IceTransport> ice;
  rtc::SocketAddress peer = *rtc::SocketAddress::Parse("127.0.0.1:9");

  Harness() {
    base::SetMinLogLevel(base::LOG_FATAL);
    rtc::BlockingCall(*thread, [&] {
      ice = rtc::IceTransport::Create("0", 1, *rtc::SocketAddress::Parse("127.0.0.1:0"), thread.get());
      ice->SetIceRole(rtc::IceRole::kControlled);
      ice->SetIceTiebreaker(5);
      ice->SetIceParameters({"fuzz", "fuzz+password+0123456789"});
      ice->SetRemoteIceParameters({"peer", "peer+password+0123456789"});
    });
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Harness* harness = new Harness();
  rtc::BlockingCall(*harness->thread, [&] {
    harness->ice->HandlePacket(std::span<const uint8_t>(data, size), harness->peer, 0);
    if (harness->ice->remote_candidates().size() > 1 || harness->ice->writable()) {
      fprintf(stderr, "a datagram from one source taught more than that source\n");
      abort();
    }
  });
  return 0;
}
