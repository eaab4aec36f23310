// Objects deleted when the script environment shuts down, and the base of browser-process objects
// that carry a numeric id.
#ifndef BRONTILE_RUNTIME_COMMON_EXIT_CLEANUP_H_
#define BRONTILE_RUNTIME_COMMON_EXIT_CLEANUP_H_

#include <cstdint>
#include <vector>

#include "base/functional/callback.h"
#include "base/memory/weak_reference.h"
#include "base/supports_user_data.h"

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

  // 0 until the derived class assigns one; 0 is never a valid id.
  int32_t id() const { return id_; }

 protected:
  TrackedObjectBase();
  void set_id(int32_t id) { id_ = id; }

 private:
  friend base::OnceClosure MakeTrackedObjectDestroyCallback(TrackedObjectBase* object);
  void DeleteSelf() { delete this; }

  int32_t id_ = 0;
  base::WeakReferenceFactory<TrackedObjectBase> weak_factory_{this};
};

// A call that deletes the object; it does nothing once the object has been deleted otherwise.
base::OnceClosure MakeTrackedObjectDestroyCallback(TrackedObjectBase* object);

// Stores the object's id on an engine object (replacing an earlier one), so that the tracked
// object can be found from it.
void AttachTrackedObjectId(const TrackedObjectBase* object, base::SupportsUserData* engine_object);
// The id stored on the engine object; 0 when it is null or carries none.
int32_t GetTrackedObjectId(const base::SupportsUserData* engine_object);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_COMMON_EXIT_CLEANUP_H_
