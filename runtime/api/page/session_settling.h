// How the session's methods settle their promises: on the browser's main thread, after the tasks
// queued there already, with the script's loop held until they do.
#ifndef BRONTILE_RUNTIME_API_PAGE_SESSION_SETTLING_H_
#define BRONTILE_RUNTIME_API_PAGE_SESSION_SETTLING_H_

#include <cstdint>

#include "base/functional/callback.h"
#include "runtime/common/script_promise.h"

namespace runtime {

// Runs `task` on the main thread after what is queued there (at once without a loop to return to).
void PostToMainThread(base::OnceClosure task);
// A completion that resolves `promise` with undefined on the main thread; the script's loop is
// held until it runs (or is dropped).
base::OnceClosure ResolveWhenDone(ScriptPromise promise);
// A completion of a byte count: a negative count rejects with its network error's text, any other
// resolves with the number.
base::BoundCallback<void(int64_t)> ResolveWithSizeWhenDone(ScriptPromise promise);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_API_PAGE_SESSION_SETTLING_H_
