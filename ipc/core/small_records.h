// Small records of the system-call layer: a descriptor slot, posting to an owner's task runner,
// and the channel endpoint recovered from an object a launcher registered under an id.
#ifndef BRONTILE_IPC_CORE_SMALL_RECORDS_H_
#define BRONTILE_IPC_CORE_SMALL_RECORDS_H_

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/functional/callback.h"
#include "base/location.h"
#include "base/task/task_runner.h"
#include "ipc/core/driver_object.h"

namespace ipc::core {

// One descriptor with a small header; moved, never copied. Destroying it closes the descriptor.
struct HandleSlot {
  HandleSlot() = default;
  explicit HandleSlot(ScopedFd fd) : handle(std::move(fd)) {}
  HandleSlot(HandleSlot&&) noexcept = default;
  HandleSlot& operator=(HandleSlot&&) noexcept = default;

  int16_t tag = 0;
  uint8_t flag = 0;
  ScopedFd handle;
};

// Anything that holds a task runner.
class TaskRunnerOwner {
 public:
  virtual ~TaskRunnerOwner() = default;
  virtual std::shared_ptr<base::TaskRunner> GetTaskRunner() = 0;
};

// Binds `task` with its arguments and posts it to the owner's runner; false when it was refused.
template <typename F, typename... Args>
bool PostToOwnerTaskRunner(TaskRunnerOwner& owner, const base::SourceLocation& from, F&& task,
                           Args&&... args) {
  std::shared_ptr<base::TaskRunner> runner = owner.GetTaskRunner();
  if (!runner) return false;
  return runner->PostTask(from, base::BindOnce(std::forward<F>(task), std::forward<Args>(args)...));
}

// Objects a launcher registers for a child under 64-bit ids: a descriptor, or the bytes of a
// name block {8 bytes not read; u32 length; length UTF-16 code units of a channel name}.
void RegisterLaunchDescriptor(uint64_t id, ScopedFd fd);
void RegisterLaunchBytes(uint64_t id, std::vector<uint8_t> bytes);

// The endpoint a child recovers from {16-byte source whose second word is the id}.
class EndpointRecord {
 public:
  // An id of 0 or all ones, or a malformed name block, ends the process.
  EndpointRecord(const uint64_t (&source)[2], bool use_launch_record);

  uint64_t id() const { return source_[1]; }
  ScopedFd& endpoint() { return endpoint_; }
  const std::u16string& channel_name() const { return channel_name_; }

 private:
  uint64_t source_[2];
  ScopedFd endpoint_;
  std::u16string channel_name_;
};

}  // namespace ipc::core

#endif  // BRONTILE_IPC_CORE_SMALL_RECORDS_H_
