/*
 * Moves, runs and destroys the callable a ScopedDeferredCall owns, and builds such a holder from a
 * fallible byte source. The special members forward to free functions, which treat a non-null
 * callable_ as the sign that a run is still owed. Clearing it on a transfer, and before a run,
 * keeps each callable to a single run.
 */
#include "webgpu/core/deferred_call.h"

#include <cstdlib>
#include <cstring>

#include "base/logging.h"

namespace webgpu {

ScopedDeferredCall::ScopedDeferredCall(ScopedDeferredCall&& other) noexcept {
  MoveConstructScopedDeferredCall(*this, other);
}

ScopedDeferredCall& ScopedDeferredCall::operator=(ScopedDeferredCall&& other) noexcept {
  MoveAssignScopedDeferredCall(*this, other);
  return *this;
}

ScopedDeferredCall::~ScopedDeferredCall() { RunAndDestroyScopedDeferredCall(*this); }

void MoveConstructScopedDeferredCall(ScopedDeferredCall& target, ScopedDeferredCall& source) {
  target.data_ = source.data_;
  target.size_ = source.size_;
  target.ops_ = source.ops_;
  if (!source.callable_) {
    target.callable_ = nullptr;
  } else if (source.callable_is_inline()) {
    // An inline callable sits inside the source object, so it is rebuilt in the target's own
    // buffer; copying the pointer would leave the target pointing into the source.
    source.ops_->move_inline(source.inline_, target.inline_);
    target.callable_ = target.inline_;
  } else {
    target.callable_ = source.callable_;
  }
  source.callable_ = nullptr;
  source.ops_ = nullptr;
}

void MoveAssignScopedDeferredCall(ScopedDeferredCall& target, ScopedDeferredCall& source) {
  if (&target == &source) return;
  RunAndDestroyScopedDeferredCall(target);
  MoveConstructScopedDeferredCall(target, source);
}

void RunAndDestroyScopedDeferredCall(ScopedDeferredCall& holder) {
  if (!holder.callable_) return;
  void* callable = holder.callable_;
  bool is_inline = holder.callable_is_inline();
  const ScopedDeferredCall::Ops* ops = holder.ops_;
  // Emptied before the call, so a callable that reaches back to this holder finds nothing to run
  // again. is_inline is read earlier because it depends on callable_.
  holder.callable_ = nullptr;
  holder.ops_ = nullptr;
  ops->run(callable);
  ops->destroy(callable, is_inline);
}

GpuErrorPtr CopySourceIntoByteBlock(GpuByteSource& source, ScopedDeferredCall& out) {
  uint64_t size = 0;
  if (GpuErrorPtr error = source.GetSize(&size)) return GPU_PASS_ERROR(std::move(error), kPassByteSourceSize);
  if (size == 0) {
    ScopedDeferredCall empty;
    out = std::move(empty);
    return nullptr;
  }
  const void* bytes = nullptr;
  if (GpuErrorPtr error = source.GetBytes(&bytes)) return GPU_PASS_ERROR(std::move(error), kPassByteSourceBytes);
  void* block = std::malloc(size);
  CHECK(block) << "out of memory for a " << size << "-byte block";
  std::memcpy(block, bytes, size);
  // The lambda captures one pointer, so it fits the 24-byte inline buffer. What `out` held is
  // released only by the assignment below, so a failed read leaves it untouched.
  ScopedDeferredCall filled(block, size, [block] { std::free(block); });
  out = std::move(filled);
  return nullptr;
}

}  // namespace webgpu
