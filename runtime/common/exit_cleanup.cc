#include "runtime/common/exit_cleanup.h"

#include <algorithm>

namespace runtime {
namespace {

std::vector<ExitCleanupMember*>& GetMembers() {
  static std::vector<ExitCleanupMember*>* members = new std::vector<ExitCleanupMember*>;
  return *members;
}

}  // namespace

ExitCleanupMember::ExitCleanupMember() { GetMembers().push_back(this); }

ExitCleanupMember::~ExitCleanupMember() {
  std::vector<ExitCleanupMember*>& members = GetMembers();
  members.erase(std::remove(members.begin(), members.end(), this), members.end());
  members.shrink_to_fit();
}

void DestroyExitCleanupMembers() {
  std::vector<ExitCleanupMember*>& members = GetMembers();
  while (!members.empty()) delete members.back();  // each destructor takes itself off the list
}

const std::vector<ExitCleanupMember*>& GetExitCleanupMembersForTesting() { return GetMembers(); }

TrackedObjectBase::TrackedObjectBase() : weak_token_(std::make_shared<TrackedObjectBase*>(this)) {}

TrackedObjectBase::~TrackedObjectBase() { weak_token_.reset(); }

std::function<void()> MakeTrackedObjectDestroyCallback(TrackedObjectBase* object) {
  std::weak_ptr<TrackedObjectBase*> weak = object->weak_token_;
  return [weak] {
    if (std::shared_ptr<TrackedObjectBase*> alive = weak.lock()) delete *alive;
  };
}

}  // namespace runtime
