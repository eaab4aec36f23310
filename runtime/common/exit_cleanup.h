// Objects deleted when the script environment shuts down, and the base of browser-process objects
// that carry a numeric id.
#ifndef BRONTILE_RUNTIME_COMMON_EXIT_CLEANUP_H_
#define BRONTILE_RUNTIME_COMMON_EXIT_CLEANUP_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace runtime {

// On the process-wide cleanup list from its construction to its destruction. Used on the thread
// that owns the isolate.
class ExitCleanupMember {
 public:
  ExitCleanupMember(const ExitCleanupMember&) = delete;
  ExitCleanupMember& operator=(const ExitCleanupMember&) = delete;
  virtual ~ExitCleanupMember();

 protected:
  ExitCleanupMember();
};

// Deletes the members still on the list, newest first; members made meanwhile are deleted too.
// Called by the script environment's teardown.
void DestroyExitCleanupMembers();

// The members on the list, oldest first.
const std::vector<ExitCleanupMember*>& GetExitCleanupMembersForTesting();

class TrackedObjectBase : public ExitCleanupMember {
 public:
  ~TrackedObjectBase() override;

  int32_t id() const { return id_; }

 protected:
  TrackedObjectBase();
  void set_id(int32_t id) { id_ = id; }

 private:
  friend std::function<void()> MakeTrackedObjectDestroyCallback(TrackedObjectBase* object);

  int32_t id_ = 0;
  // Weak pointers are made from this token; it dies first in the destructor.
  std::shared_ptr<TrackedObjectBase*> weak_token_;
};

// A call that deletes the object; it does nothing once the object has been deleted otherwise.
std::function<void()> MakeTrackedObjectDestroyCallback(TrackedObjectBase* object);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_COMMON_EXIT_CLEANUP_H_
