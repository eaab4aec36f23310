// Page and frame setup records with every optional engaged and every endpoint set, for the record
// tests and the cross-process interface test.
#ifndef BRONTILE_RENDER_COMMON_TESTS_FRAME_SETUP_SAMPLES_H_
#define BRONTILE_RENDER_COMMON_TESTS_FRAME_SETUP_SAMPLES_H_

#include <functional>
#include <memory>

#include "ipc/core/core.h"
#include "render_common/frame_setup_records.h"

namespace render_common::testing {

// Makers of the endpoints the records require.
struct SampleEndpoints {
  // Called once for each associated endpoint a record needs, so it should return a new one every
  // time.
  std::function<ipc::bindings::PendingAssociated()> associated;
  std::function<ipc::bindings::InterfaceEndpoint()> remote;
};

// Associated ids of no pipe (nothing binds them, and they travel only as indexes) and the ends of
// fresh pipes whose other ends are closed.
inline SampleEndpoints LocalEndpoints() {
  ipc::core::IpcCoreConfiguration configuration;
  configuration.is_broker = true;
  ipc::core::InitializeIpcCore(configuration);  // once per process; later calls change nothing
  // The counter is static, so ids go on rising through the whole process, even across separate
  // calls of LocalEndpoints, and the endpoints of two samples do not share an id.
  return {[] {
            static uint32_t next = 1;
            return ipc::bindings::PendingAssociated({}, next++);
          },
          [] {
            // One end is closed at once; the other passes to the returned endpoint.
            ipc::bindings::IpcHandle ours = 0, theirs = 0;
            ipc::core::CreateMessagePipe(nullptr, &ours, &theirs);
            ipc::core::Close(ours);
            return ipc::bindings::InterfaceEndpoint(theirs);
          }};
}

// A view needs its endpoints before it is written: validation refuses one whose first associated
// interface is missing.
inline void GiveEndpoints(ViewSetupRecord* view, const SampleEndpoints& e) {
  view->remote_1.holder = e.associated();
  view->receiver_1 = e.associated();
  view->remote_2.holder = e.associated();
  view->receiver_2 = e.associated();
}

// The default argument is evaluated on each call, so each page gets endpoints of its own while its
// plain values are the same every time. The tests repeat many of these values, and the pinned
// digest depends on them, so a change here must be carried over there.
inline std::unique_ptr<PageSetupRecord> FullPage(const SampleEndpoints& e = LocalEndpoints()) {
  auto p = std::make_unique<PageSetupRecord>();
  p->settings.text_1 = "settings";
  p->settings.text_list = {"a", "b"};
  p->preferences.text_01 = "UTF-8";
  p->preferences.standard_font_family_map = {{"Zyyy", u"Serif"}};
  p->text_1 = "page";
  p->kinded_token = TwoKindToken{{1, 2}, 1};
  p->frame_state = std::make_unique<FrameStateRecord>(FrameStateRecord{41, "state"});
  p->token_1 = {3, 4};
  auto variant = std::make_unique<FrameSetupVariant0>();
  variant->frame_token = {5, 6};
  variant->number = 12;
  variant->flag = false;
  variant->token_2 = {7, 8};
  variant->view.emplace();
  variant->view->number = 9;
  variant->view->geometry.number_01 = 2;
  variant->view->kinded_token = TwoKindToken{{10, 11}, 0};
  GiveEndpoints(&*variant->view, e);
  variant->receiver = e.associated();
  variant->remote = e.remote();
  variant->associated.holder = e.associated();
  variant->part = std::make_unique<PolymorphicPart>(3);
  variant->kinded_token = TwoKindToken{{12, 13}, 1};
  // The union has to be engaged before a variant can be set. The variant is moved in, so it must
  // be complete by then.
  p->first_frame.emplace();
  p->first_frame->SetFrameSetupVariant0(std::move(variant));
  p->flag_2 = p->flag_4 = true;
  // For mode_1 and mode_2 the next value up, 4 and 2, is refused by validation.
  p->mode_1 = 3;
  p->mode_2 = 1;
  p->origin = net::Origin::Create("https://page.test:8443/");
  p->number = -9;
  p->token_pair = {{14, 15}, {16, 17}};
  p->mode_3 = 2;
  p->receiver = e.associated();
  return p;
}

inline std::unique_ptr<FrameSetupRecord> FullFrame(const SampleEndpoints& e = LocalEndpoints()) {
  auto f = std::make_unique<FrameSetupRecord>();
  f->frame_token = {1, 1};
  f->number_1 = 5;
  // Elements 1 and 2 are left at their defaults, so the frame has both set and unset tokens in one
  // array.
  f->kinded_tokens[0] = TwoKindToken{{2, 2}, 0};
  f->kinded_tokens[3] = TwoKindToken{{3, 3}, 1};
  f->mode = 1;
  // A negative number and an empty text, where the page's frame state has ordinary values for
  // both.
  f->frame_state = std::make_unique<FrameStateRecord>(FrameStateRecord{-1, ""});
  f->token_2 = {4, 4};
  f->text_record = std::make_unique<std::string>("text");
  f->view.emplace();
  f->view->number = -3;
  GiveEndpoints(&*f->view, e);
  f->remote = e.remote();
  f->receiver = e.associated();
  f->associated.holder = e.associated();
  f->flag = false;
  f->token_3 = {5, 5};
  f->owned_handles = std::make_unique<OwnedHandleRecord>();
  f->owned_handles->size = 64;
  return f;
}

}  // namespace render_common::testing

#endif  // BRONTILE_RENDER_COMMON_TESTS_FRAME_SETUP_SAMPLES_H_
