#include "render_common/history/history_state.h"

#include <tuple>

namespace render_common {
namespace {

bool SameBody(const std::shared_ptr<HistoryRequestBody>& a, const std::shared_ptr<HistoryRequestBody>& b) {
  if (!a || !b) return !a && !b;
  return *a == *b;
}

bool SameOrigin(const std::optional<net::Origin>& a, const std::optional<net::Origin>& b) {
  if (!a || !b) return !a && !b;
  return a->Serialize() == b->Serialize();
}

}  // namespace

bool HistoryFrameState::operator==(const HistoryFrameState& o) const {
  auto texts = [](const HistoryFrameState& f) {
    return std::tie(f.url_text, f.aux_text_1, f.aux_text_2, f.frame_name, f.state_text, f.document_state,
                    f.body_text, f.view_text, f.aux_text_3, f.aux_text_4, f.aux_text_5);
  };
  auto numbers = [](const HistoryFrameState& f) {
    return std::tie(f.mode_code, f.has_view_state, f.view_point_f_x, f.view_point_f_y, f.view_point_i_x,
                    f.view_point_i_y, f.sequence_a, f.sequence_b, f.view_factor, f.policy_code, f.body_flag,
                    f.view_text_point_x, f.view_text_point_y, f.view_text_hash, f.aux_flag);
  };
  return texts(*this) == texts(o) && numbers(*this) == numbers(o) && SameOrigin(origin, o.origin) &&
         SameBody(body, o.body) && children == o.children;
}

}  // namespace render_common
