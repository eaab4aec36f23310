/*
 * Keeps a process-wide list that members join on construction and leave on destruction, and
 * deletes those left when asked. Tracked objects are members whose numeric id can be copied onto
 * an engine object, so the id can be read back without a pointer to the tracked object.
 */
#include "runtime/common/exit_cleanup.h"

#include <algorithm>
#include <memory>

namespace runtime {
namespace {

std::vector<ExitCleanupMember*>& GetMembers() {
  static std::vector<ExitCleanupMember*>* members = new std::vector<ExitCleanupMember*>;
  return *members;
}

// Only the address matters.
constexpr char kTrackedObjectIdKey = 0;

struct TrackedObjectIdData : base::SupportsUserData::Data {
  explicit TrackedObjectIdData(int32_t id) : id(id) {}
  int32_t id;
};

}  // namespace

ExitCleanupMember::ExitCleanupMember() { GetMembers().push_back(this); }

ExitCleanupMember::~ExitCleanupMember() {
  std::vector<ExitCleanupMember*>& members = GetMembers();
  members.erase(std::remove(members.begin(), members.end(), this), members.end());
  members.shrink_to_fit();
}

void DestroyExitCleanupMembers() {
  // A member still listed is deleted here, so it must have come from `new`. The reference shows
  // changes made by destructors: with A, B, C listed and C's destructor deleting B, A is next.
  std::vector<ExitCleanupMember*>& members = GetMembers();
  while (!members.empty()) delete members.back();  // each destructor takes itself off the list
}

const std::vector<ExitCleanupMember*>& GetExitCleanupMembersForTesting() { return GetMembers(); }

TrackedObjectBase::TrackedObjectBase() = default;

// Weak references die first, so a destroy callback run from here on does nothing.
TrackedObjectBase::~TrackedObjectBase() { weak_factory_.InvalidateWeakReferences(); }

base::OnceClosure MakeTrackedObjectDestroyCallback(TrackedObjectBase* object) {
  return base::BindOnce(&TrackedObjectBase::DeleteSelf, object->weak_factory_.GetWeakReference());
}

// Copies the id as it is now, so call it after set_id; an id of 0 would read back as none.
void AttachTrackedObjectId(const TrackedObjectBase* object, base::SupportsUserData* engine_object) {
  engine_object->SetUserData(&kTrackedObjectIdKey,
                             std::make_unique<TrackedObjectIdData>(object->id()));
}

int32_t GetTrackedObjectId(const base::SupportsUserData* engine_object) {
  if (!engine_object) return 0;
  auto* data =
      static_cast<TrackedObjectIdData*>(engine_object->GetUserData(&kTrackedObjectIdKey));
  return data ? data->id : 0;
}

}  // namespace runtime
