// Whether a page set-up record lies in a message exactly as SerializePageSetupRecord lays it out,
// decided in one pass over its bytes: each object where the one before it ends (rounded up to 8),
// each pointer, header, size and count as the writer writes them, the padding after each text
// zero, and every value in the range the record's reader takes. A record found this way is one the
// claiming reader (ReadPageSetupRecord over PayloadReader(m, true)) accepts; a record that is not
// (another layout a peer may send, a shape the walk leaves aside, or a record the reader refuses)
// is left to that reader, which accepts and refuses it as it always has.
#ifndef BRONTILE_RENDER_COMMON_WRITTEN_PAGE_SETUP_H_
#define BRONTILE_RENDER_COMMON_WRITTEN_PAGE_SETUP_H_

#include <cstdint>

#include "ipc/bindings/runtime/values.h"

namespace render_common {

// The record's associated endpoints, in the order the writer appends them: the first frame's
// receiver and associated remote, its view's first remote and receiver and second remote and
// receiver, and the page's receiver.
inline constexpr uint32_t kWrittenPageAssociated = 7;

struct WrittenPageSetup {
  uint64_t begin = 0;  // the page struct
  uint64_t end = 0;    // where the record's last object ends
  // Relative to `begin`: each associated endpoint's field (its index, consecutive from
  // `first_associated`) and the first frame's interface endpoint's field.
  uint32_t associated_fields[kWrittenPageAssociated] = {};
  uint32_t endpoint_field = 0;
  uint32_t first_associated = 0;
  uint32_t endpoint_handle = 0;  // the endpoint's index in the message's handles
};

// The page struct at `at` (the payload's pointer target). A claiming reader's claims hold for the
// whole record on true, and the record is claimed; on false nothing is claimed past `at`. The
// interface endpoint's handle is only known to be inside the message's list: taking it out finds
// whether it was taken before (as the reader's refusal of a handle taken twice).
bool FindWrittenPageSetup(const ipc::bindings::PayloadReader& r, uint64_t at, WrittenPageSetup* out);

}  // namespace render_common

#endif  // BRONTILE_RENDER_COMMON_WRITTEN_PAGE_SETUP_H_
