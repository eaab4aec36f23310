// A box wraps one transferable thing so that it can travel in a parcel.
#ifndef BRONTILE_IPC_CORE_ROUTING_BOX_H_
#define BRONTILE_IPC_CORE_ROUTING_BOX_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "ipc/core/routing/api_object.h"
#include "ipc/core/routing/driver.h"
#include "ipc/core/routing/ref.h"

namespace ipc::routing {

class Router;

// Portals moved together in one box.
struct PortalSet {
  std::vector<Ref<Router>> portals;
};

using ApplicationObjectDispose = void (*)(uint64_t object, uint32_t flags, const void* options);

// What Unbox fills (an interface record).
struct BoxContents {
  uint64_t size;
  uint32_t kind;  // 0 driver object, 1 application object, 2 portal set
  uint32_t reserved;
  uint64_t value;    // driver handle, application object, or PortalSet*
  uint64_t context;  // application objects only
  uint64_t dispose;  // application objects only
};
static_assert(sizeof(BoxContents) == 40);

class ObjectBox : public ApiObject {
 public:
  enum ContentsType : uint64_t {
    kEmpty = 0,
    kDriverObject = 1,
    kApplicationObject = 2,
    kPortalSet = 3,
  };

  static Ref<ObjectBox> Create(DriverHandle object);
  static Ref<ObjectBox> CreateApplicationObject(uint64_t object, uint64_t context,
                                                ApplicationObjectDispose dispose);
  static Ref<ObjectBox> CreatePortalSet(std::unique_ptr<PortalSet> set);

  ContentsType contents_type() const { return contents_type_; }
  DriverHandle& driver_object() { return driver_object_; }
  DriverHandle TakeDriverObject();
  PortalSet* portal_set() { return portal_set_.get(); }
  void SetPortalSet(std::unique_ptr<PortalSet> set);

  // Empties the box into `contents`; 3 for an empty box. A portal set passes to the caller.
  uint32_t Unbox(BoxContents* contents);
  bool CanBeSentFrom(Router* router);

 private:
  ObjectBox() : ApiObject(kBox) {}
  ~ObjectBox() override;

  DriverHandle driver_object_;
  uint64_t app_object_ = 0;
  uint64_t app_context_ = 0;
  ApplicationObjectDispose app_dispose_ = nullptr;
  std::unique_ptr<PortalSet> portal_set_;
  ContentsType contents_type_ = kEmpty;
};

}  // namespace ipc::routing

#endif  // BRONTILE_IPC_CORE_ROUTING_BOX_H_
