/*
 * Holds one thing at a time, a driver object, an application object or a set of portals, so that
 * it can travel as a single object. The contents type says which member counts; taking the
 * contents out resets it to empty, which passes ownership to the caller and keeps the destructor
 * from disposing of them.
 */
#include "ipc/core/routing/box.h"

#include "base/logging.h"
#include "ipc/core/routing/router.h"
#include "ipc/core/routing/types.h"

namespace ipc::routing {

// An invalid handle gives an empty box, which Unbox and CanBeSentFrom both refuse.
Ref<ObjectBox> ObjectBox::Create(DriverHandle object) {
  auto box = Ref<ObjectBox>::Adopt(new ObjectBox());
  if (object.is_valid()) {
    box->driver_object_ = std::move(object);
    box->contents_type_ = kDriverObject;
  }
  return box;
}

Ref<ObjectBox> ObjectBox::CreateApplicationObject(uint64_t object, uint64_t context,
                                                  ApplicationObjectDispose dispose) {
  auto box = Ref<ObjectBox>::Adopt(new ObjectBox());
  box->app_object_ = object;
  box->app_context_ = context;
  box->app_dispose_ = dispose;
  box->contents_type_ = kApplicationObject;
  return box;
}

Ref<ObjectBox> ObjectBox::CreatePortalSet(std::unique_ptr<PortalSet> set) {
  auto box = Ref<ObjectBox>::Adopt(new ObjectBox());
  box->SetPortalSet(std::move(set));
  return box;
}

ObjectBox::~ObjectBox() {
  // Reached with contents still inside only if nobody unboxed the object, so dispose does not run
  // for one whose ownership has moved on.
  if (contents_type_ == kApplicationObject && app_dispose_) app_dispose_(app_object_, 0, nullptr);
}

DriverHandle ObjectBox::TakeDriverObject() {
  if (contents_type_ != kDriverObject) return {};
  contents_type_ = kEmpty;
  return std::move(driver_object_);
}

void ObjectBox::SetPortalSet(std::unique_ptr<PortalSet> set) {
  // Replacing an earlier set is allowed, but changing the type over an application object would
  // lose its dispose call.
  CHECK(contents_type_ == kEmpty || contents_type_ == kPortalSet);
  portal_set_ = std::move(set);
  contents_type_ = kPortalSet;
}

uint32_t ObjectBox::Unbox(BoxContents* contents) {
  if (!contents) return kInvalidArgument;
  switch (contents_type_) {
    case kEmpty:
      return kInvalidArgument;
    case kDriverObject:
      contents->kind = 0;
      contents->value = driver_object_.Release();
      break;
    case kApplicationObject:
      contents->kind = 1;
      contents->value = app_object_;
      contents->context = app_context_;
      contents->dispose = reinterpret_cast<uintptr_t>(app_dispose_);
      // The caller now holds the dispose function and the duty to call it. Context and dispose are
      // written for this kind alone.
      app_dispose_ = nullptr;
      break;
    case kPortalSet:
      contents->kind = 2;
      contents->value = reinterpret_cast<uintptr_t>(portal_set_.release());
      break;
    default:
      NOTREACHED();
  }
  // A second Unbox therefore gets kInvalidArgument.
  contents_type_ = kEmpty;
  return kOk;
}

bool ObjectBox::CanBeSentFrom(Router* router) {
  switch (contents_type_) {
    case kEmpty:
      return false;
    case kDriverObject:
      return driver_object_.IsTransmissible();
    case kApplicationObject:
      return true;
    case kPortalSet:
      if (!portal_set_) return true;  // an empty set
      // One portal that cannot travel holds back the whole box; nothing is moved or changed by
      // asking.
      for (const Ref<Router>& portal : portal_set_->portals) {
        if (!portal->CanTravelFrom(router)) return false;
      }
      return true;
    default:
      NOTREACHED();
  }
  return false;
}

}  // namespace ipc::routing
