/*
 * Publishes notification-area icons and their menus as D-Bus objects on a session-bus connection
 * served by its own thread. The public methods post lambdas to that thread, which owns the items
 * and the connection once it runs. Desktop calls reach static handlers there; these get the item
 * as userdata, answer at once and post any news for the observer back to the main thread. An icon,
 * tooltip or menu change goes out as a signal, after which the desktop reads the new state through
 * the property getters and GetLayout. AddItem must precede the other calls for an icon, which skip
 * an id they cannot find.
 */
#include "platform/tray/status_item_host.h"

#include <functional>
#include <map>
#include <thread>
#include <utility>

#include "base/location.h"
#include "base/logging.h"
#include "base/task/task_runner.h"
#include "base/threading/signal_stack.h"
#include "platform/notifications/bus_loop.h"
#include "platform/notifications/sd_bus_library.h"

namespace platform {
namespace {

constexpr char kItemInterface[] = "org.kde.StatusNotifierItem";
// Calls to this path use kStatusWatcherName twice, as the destination's bus name and as the
// interface.
constexpr char kWatcherPath[] = "/StatusNotifierWatcher";
constexpr char kMenuInterface[] = "com.canonical.dbusmenu";
constexpr char kItemPathPrefix[] = "/org/brontile/StatusItem/";

// One icon's state, owned by the bus thread.
struct Item {
  // Untyped because Bus is a private nested type that this namespace cannot name. Add sets it, and
  // OwnerOf casts it back.
  void* owner = nullptr;  // the host's bus
  int32_t icon = 0;
  std::string item_id;
  std::string title;
  std::string tooltip;
  StatusItemPixmap pixmap;
  std::optional<StatusMenuEntry> menu;
  // Goes up with each menu change. LayoutUpdated and GetLayout's reply both carry it, so the
  // desktop can tell whether the layout it holds is current.
  uint32_t revision = 1;
  std::string item_path;
  std::string menu_path;
  // Each slot keeps an object published with a raw pointer to this Item, so both must be released
  // before the Item is destroyed.
  sd_bus_slot* item_slot = nullptr;
  sd_bus_slot* menu_slot = nullptr;
};

// Writes an a(iiay) value with one image, or an empty array when the pixmap has no area. The array
// is opened and closed in either case, because the reply's signature demands it. As in the other
// Append functions, the first negative result skips every later step and is returned.
int AppendPixmaps(sd_bus_message* m, const StatusItemPixmap& pixmap) {
  int r = SdBus().message_open_container(m, 'a', "(iiay)");
  if (r >= 0 && pixmap.width > 0 && pixmap.height > 0) {
    r = SdBus().message_open_container(m, 'r', "iiay");
    if (r >= 0) r = SdBus().message_append(m, "ii", pixmap.width, pixmap.height);
    if (r >= 0) r = SdBus().message_append_array(m, 'y', pixmap.argb.data(), pixmap.argb.size());
    if (r >= 0) r = SdBus().message_close_container(m);
  }
  if (r >= 0) r = SdBus().message_close_container(m);
  return r;
}

// A menu label as the desktop's menus read it: the menu's mnemonic marker '&' (the first one marks
// the next character, "&&" is one '&') becomes the desktop's '_', and an underscore of the label's
// own is doubled so that it shows as itself.
std::string DesktopMenuLabel(const std::string& label) {
  // For example, "Save && E&xit_now" becomes "Save & E_xit__now": the pair yields one '&', the
  // single '&' before 'x' yields the marker, and the label's own underscore is doubled.
  std::string out;
  bool marked = false;
  for (size_t i = 0; i < label.size(); ++i) {
    if (label[i] == '_') {
      out += "__";
    } else if (label[i] != '&') {
      out.push_back(label[i]);
    } else if (i + 1 < label.size() && label[i + 1] == '&') {
      out.push_back('&');
      // Skips the pair's second '&', which would otherwise be read as the start of a new marker.
      ++i;
    } else if (i + 1 < label.size() && !std::exchange(marked, true)) {
      // Only the first single '&' gets here. Later ones are dropped, so "&File &Now" becomes
      // "_File Now". A '&' at the very end is dropped as well, and does not use up the one marker.
      out.push_back('_');
    }
  }
  return out;
}

// Writes the a{sv} dictionary that both GetLayout and GetGroupProperties send for an entry. The
// two lambdas share r by reference, so a failure in one property stops those after it. The root,
// id 0, gets no label and no enabled or visible flag, and a separator gets a type in place of a
// label.
int AppendEntryProperties(sd_bus_message* m, const StatusMenuEntry& entry) {
  int r = SdBus().message_open_container(m, 'a', "{sv}");
  auto text = [&](const char* key, const std::string& value) {
    if (r >= 0) r = AppendVariantEntry(m, key, "s", [&] { return SdBus().message_append(m, "s", value.c_str()); });
  };
  auto flag = [&](const char* key, bool value) {
    if (r >= 0) r = AppendVariantEntry(m, key, "b", [&] { return SdBus().message_append(m, "b", value ? 1 : 0); });
  };
  if (entry.separator) {
    text("type", "separator");
  } else if (entry.id != 0) {
    text("label", DesktopMenuLabel(entry.label));
  }
  if (entry.id != 0) {
    flag("enabled", entry.enabled);
    flag("visible", entry.visible);
  }
  if (!entry.toggle_type.empty()) {
    text("toggle-type", entry.toggle_type);
    if (r >= 0)
      r = AppendVariantEntry(m, "toggle-state", "i",
                              [&] { return SdBus().message_append(m, "i", entry.checked ? 1 : 0); });
  }
  // Written whatever depth the caller asked for, so the desktop learns of a submenu even when
  // AppendLayout leaves its children out.
  if (!entry.children.empty()) text("children-display", "submenu");
  if (r >= 0) r = SdBus().message_close_container(m);
  return r;
}

// (ia{sv}av): the entry, and its children to `depth` levels (-1: all).
int AppendLayout(sd_bus_message* m, const StatusMenuEntry& entry, int32_t depth) {
  int r = SdBus().message_open_container(m, 'r', "ia{sv}av");
  if (r >= 0) r = SdBus().message_append(m, "i", entry.id);
  if (r >= 0) r = AppendEntryProperties(m, entry);
  if (r >= 0) r = SdBus().message_open_container(m, 'a', "v");
  // With depth 1 the root's children are written with depth 0, so each has an empty child array
  // and no grandchildren appear. A negative depth is passed on as -1 and never counts down to 0,
  // which walks the whole tree.
  if (depth != 0) {
    for (const StatusMenuEntry& child : entry.children) {
      // Children travel as variants because D-Bus signatures cannot be recursive: each variant
      // names the struct's type again.
      if (r >= 0) r = SdBus().message_open_container(m, 'v', "(ia{sv}av)");
      if (r >= 0) r = AppendLayout(m, child, depth < 0 ? -1 : depth - 1);
      if (r >= 0) r = SdBus().message_close_container(m);
    }
  }
  if (r >= 0) r = SdBus().message_close_container(m);
  if (r >= 0) r = SdBus().message_close_container(m);
  return r;
}

// Searches depth first, the entry itself before its children. The result points into the tree and
// holds only until the item's menu is replaced, which also happens on the bus thread, so a handler
// may use it until it returns.
const StatusMenuEntry* FindEntry(const StatusMenuEntry& entry, int32_t id) {
  if (entry.id == id) return &entry;
  for (const StatusMenuEntry& child : entry.children)
    if (const StatusMenuEntry* found = FindEntry(child, id)) return found;
  return nullptr;
}

}  // namespace

// State shared by the host, its thread and the tasks waiting on the main thread. The host joins
// the thread before giving up its reference, so work on the bus thread may use a raw pointer.
// Tasks on the main thread can outlive the host and hold a shared one.
struct StatusItemHost::Bus : std::enable_shared_from_this<Bus> {
  sd_bus* bus = nullptr;
  std::shared_ptr<base::SingleThreadTaskRunner> main_runner;
  std::thread thread;
  BusRequests requests;
  std::map<int32_t, std::unique_ptr<Item>> items;  // bus thread
  StatusItemObserver* observer = nullptr;          // main thread

  void PostToBusThread(std::function<void()> request) { requests.Post(std::move(request)); }

  // Carries work from the bus thread to the observer. The observer is tested when the task runs,
  // not when it is posted, so a task still queued when the host is destroyed does nothing. Without
  // a main runner the work is dropped.
  void PostToMain(std::function<void(StatusItemObserver*)> work) {
    if (!main_runner) return;
    main_runner->PostTask(base::SourceLocation::Current(),
                          base::BindOnce(
                              [](std::shared_ptr<Bus> self, std::function<void(StatusItemObserver*)> work) {
                                if (self->observer) work(self->observer);
                              },
                              shared_from_this(), std::move(work)));
  }

  Item* Find(int32_t icon) {
    auto found = items.find(icon);
    return found == items.end() ? nullptr : found->second.get();
  }

  // Sends the item's path, because all icons share one connection and its bus name could not tell
  // them apart.
  void Register(const Item& item) {
    // Without a watcher the call fails; the icon is registered when one appears.
    SdBus().call_method_async(bus, nullptr, kStatusWatcherName, kWatcherPath, kStatusWatcherName,
                              "RegisterStatusNotifierItem", nullptr, nullptr, "s", item.item_path.c_str());
  }

  void Signal(const Item& item, const char* member) {
    SdBus().emit_signal(bus, item.item_path.c_str(), kItemInterface, member, "");
  }

  void LayoutChanged(Item& item) {
    // Raised before the signal, so that the number announced is the one GetLayout will return. The
    // signal's parent is 0, the root: the desktop is to read the whole menu again.
    ++item.revision;
    SdBus().emit_signal(bus, item.menu_path.c_str(), kMenuInterface, "LayoutUpdated", "ui", item.revision, 0);
  }

  static Bus* OwnerOf(Item* item) { return static_cast<Bus*>(item->owner); }

  // Runs for every name on the bus that changes hands, since the match does not filter by name.
  // When one watcher directly replaces another the new owner is set, so presence is reported again
  // and all icons are registered with the newcomer.
  static int OnWatcherOwnerChanged(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<Bus*>(userdata);
    const char* name = nullptr;
    const char* old_owner = nullptr;
    const char* new_owner = nullptr;
    if (SdBus().message_read(m, "sss", &name, &old_owner, &new_owner) < 0 || !name || !new_owner) return 0;
    if (std::string(name) != kStatusWatcherName) return 0;
    const bool present = *new_owner != '\0';
    self->PostToMain([present](StatusItemObserver* observer) { observer->OnWatcherPresence(present); });
    if (!present) return 0;
    // A watcher that (re)appears learns every live icon.
    for (const auto& [icon, item] : self->items) self->Register(*item);
    return 0;
  }

  // Answers every item property by name. The type written must match the one kItemVtable declares,
  // and a name without a branch here gets the string at the end.
  static int GetItemProperty(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply,
                             void* userdata, sd_bus_error*) {
    const Item* item = static_cast<Item*>(userdata);
    const std::string name = property;
    if (name == "Category") return SdBus().message_append(reply, "s", "ApplicationStatus");
    if (name == "Id") return SdBus().message_append(reply, "s", item->item_id.c_str());
    if (name == "Title") return SdBus().message_append(reply, "s", item->title.c_str());
    if (name == "Status") return SdBus().message_append(reply, "s", "Active");
    if (name == "WindowId") return SdBus().message_append(reply, "i", 0);
    if (name == "IconPixmap") return AppendPixmaps(reply, item->pixmap);
    if (name == "ItemIsMenu") return SdBus().message_append(reply, "b", 0);
    if (name == "Menu")
      return SdBus().message_append(reply, "o", item->menu ? item->menu_path.c_str() : "/NO_DBUSMENU");
    if (name == "ToolTip") {
      int r = SdBus().message_open_container(reply, 'r', "sa(iiay)ss");
      if (r >= 0) r = SdBus().message_append(reply, "s", "");
      if (r >= 0) r = AppendPixmaps(reply, StatusItemPixmap());
      if (r >= 0) r = SdBus().message_append(reply, "ss", item->tooltip.c_str(), "");
      if (r >= 0) r = SdBus().message_close_container(reply);
      return r;
    }
    return SdBus().message_append(reply, "s", "");  // the icon, overlay and attention icon names
  }

  // One handler for Activate, SecondaryActivate and ContextMenu, which differ only in the observer
  // method given as the template argument.
  template <void (StatusItemObserver::*kNotify)(int32_t, int32_t, int32_t)>
  static int OnPointerMethod(sd_bus_message* m, void* userdata, sd_bus_error*) {
    Item* item = static_cast<Item*>(userdata);
    int32_t x = 0, y = 0;
    SdBus().message_read(m, "ii", &x, &y);
    // The id is copied out because the item may be removed before the main thread runs the task.
    const int32_t icon = item->icon;
    OwnerOf(item)->PostToMain([icon, x, y](StatusItemObserver* observer) { (observer->*kNotify)(icon, x, y); });
    return SdBus().reply_method_return(m, "");
  }

  static int OnScroll(sd_bus_message* m, void* userdata, sd_bus_error*) {
    Item* item = static_cast<Item*>(userdata);
    int32_t delta = 0;
    const char* orientation = nullptr;
    SdBus().message_read(m, "is", &delta, &orientation);
    // The string belongs to the message, so it is reduced to a bool before the task is posted. Any
    // value other than exactly "horizontal" counts as vertical.
    const bool horizontal = orientation && std::string(orientation) == "horizontal";
    const int32_t icon = item->icon;
    OwnerOf(item)->PostToMain(
        [icon, delta, horizontal](StatusItemObserver* observer) { observer->OnItemScrolled(icon, delta, horizontal); });
    return SdBus().reply_method_return(m, "");
  }

  static int GetMenuProperty(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply, void*,
                             sd_bus_error*) {
    const std::string name = property;
    if (name == "Version") return SdBus().message_append(reply, "u", 3u);
    if (name == "TextDirection") return SdBus().message_append(reply, "s", "ltr");
    if (name == "Status") return SdBus().message_append(reply, "s", "normal");
    return SdBus().message_append(reply, "as", 0);  // IconThemePath
  }

  // Sends the reply that `append` fills.
  template <typename Append>
  static int Reply(sd_bus_message* m, Append&& append) {
    sd_bus_message* reply = nullptr;
    int r = SdBus().message_new_method_return(m, &reply);
    // A failure from here on is returned to sd-bus, which answers a method call with an error when
    // its handler returns a negative value.
    if (r >= 0) r = append(reply);
    // With a null bus, sd-bus sends on the connection the message belongs to.
    if (r >= 0) r = SdBus().send(nullptr, reply, nullptr);
    // Reached on success and failure alike. The send holds its own reference, and unref accepts
    // the null left behind when no reply could be made.
    SdBus().message_unref(reply);
    return r;
  }

  // Replies with the revision and the subtree below the requested parent. The caller's list of
  // property names is left unread, so entries carry all their properties.
  static int OnGetLayout(sd_bus_message* m, void* userdata, sd_bus_error*) {
    Item* item = static_cast<Item*>(userdata);
    int32_t parent = 0, depth = -1;
    SdBus().message_read(m, "ii", &parent, &depth);
    const StatusMenuEntry empty;
    const StatusMenuEntry* root = item->menu ? FindEntry(*item->menu, parent) : nullptr;
    // An item without a menu or an unknown parent still gets a well-formed reply: an entry with id
    // 0 and no children.
    if (!root) root = &empty;
    return Reply(m, [&](sd_bus_message* reply) {
      int r = SdBus().message_append(reply, "u", item->revision);
      if (r >= 0) r = AppendLayout(reply, *root, depth);
      return r;
    });
  }

  static int OnGetGroupProperties(sd_bus_message* m, void* userdata, sd_bus_error*) {
    Item* item = static_cast<Item*>(userdata);
    const void* ids = nullptr;
    size_t size = 0;
    SdBus().message_read_array(m, 'i', &ids, &size);
    return Reply(m, [&](sd_bus_message* reply) {
      int r = SdBus().message_open_container(reply, 'a', "(ia{sv})");
      // The array's size is in bytes, so 12 bytes are three ids. It stays 0 if the read fails,
      // which gives an empty list, as does an item without a menu.
      for (size_t i = 0; r >= 0 && item->menu && i < size / sizeof(int32_t); ++i) {
        const StatusMenuEntry* entry = FindEntry(*item->menu, static_cast<const int32_t*>(ids)[i]);
        // An id from an older layout may no longer exist; it is left out rather than failing the
        // whole request.
        if (!entry) continue;
        r = SdBus().message_open_container(reply, 'r', "ia{sv}");
        if (r >= 0) r = SdBus().message_append(reply, "i", entry->id);
        if (r >= 0) r = AppendEntryProperties(reply, *entry);
        if (r >= 0) r = SdBus().message_close_container(reply);
      }
      if (r >= 0) r = SdBus().message_close_container(reply);
      return r;
    });
  }

  static int OnMenuEvent(sd_bus_message* m, void* userdata, sd_bus_error*) {
    Item* item = static_cast<Item*>(userdata);
    int32_t id = 0;
    const char* event = nullptr;
    SdBus().message_read(m, "is", &id, &event);
    // Looked up in the menu as it is now, since the desktop may still be showing an older one.
    const StatusMenuEntry* entry = item->menu ? FindEntry(*item->menu, id) : nullptr;
    // Only entries that exist and can be chosen.
    if (event && std::string(event) == "clicked" && entry && id != 0 && entry->enabled && !entry->separator) {
      const int32_t icon = item->icon;
      OwnerOf(item)->PostToMain([icon, id](StatusItemObserver* observer) { observer->OnMenuEntryClicked(icon, id); });
    }
    if (event && std::string(event) == "closed" && id == 0 && item->menu) {
      const int32_t icon = item->icon;
      OwnerOf(item)->PostToMain([icon](StatusItemObserver* observer) { observer->OnMenuClosed(icon); });
    }
    return SdBus().reply_method_return(m, "");
  }

  // The menu the script holds may have changed since it was last given: the main thread gives it
  // again, and a changed one follows as LayoutUpdated.
  static int OnAboutToShow(sd_bus_message* m, void* userdata, sd_bus_error*) {
    Item* item = static_cast<Item*>(userdata);
    if (item->menu) {
      const int32_t icon = item->icon;
      OwnerOf(item)->PostToMain([icon](StatusItemObserver* observer) { observer->OnMenuAboutToShow(icon); });
    }
    // False tells the desktop that no update is needed yet. The observer's answer comes later
    // through SetMenu, and the reply does not wait for it.
    return SdBus().reply_method_return(m, "b", 0);
  }

  static const sd_bus_vtable kItemVtable[];
  static const sd_bus_vtable kMenuVtable[];

  void Add(std::unique_ptr<Item> item);
  void Remove(int32_t icon);
  void Run();
};

namespace {

// The vtables' first entry as SD_BUS_VTABLE_START writes it, with the format reference pointing at
// a copy of the format number: the library itself is only loaded at run time.
constexpr unsigned kVtableFormat = 242;
#define STATUS_ITEM_VTABLE_START                                                                       \
  {                                                                                                    \
    .type = _SD_BUS_VTABLE_START, .flags = 0,                                                          \
    .x = {.start = {.element_size = sizeof(sd_bus_vtable), .features = _SD_BUS_VTABLE_PARAM_NAMES,     \
                    .vtable_format_reference = &kVtableFormat}}                                        \
  }

}  // namespace

// The offset 0 in each property hands the getter the Item pointer unchanged. A new property needs
// a line here and a branch in GetItemProperty.
const sd_bus_vtable StatusItemHost::Bus::kItemVtable[] = {
    STATUS_ITEM_VTABLE_START,
    SD_BUS_PROPERTY("Category", "s", GetItemProperty, 0, 0),
    SD_BUS_PROPERTY("Id", "s", GetItemProperty, 0, 0),
    SD_BUS_PROPERTY("Title", "s", GetItemProperty, 0, 0),
    SD_BUS_PROPERTY("Status", "s", GetItemProperty, 0, 0),
    SD_BUS_PROPERTY("WindowId", "i", GetItemProperty, 0, 0),
    SD_BUS_PROPERTY("IconName", "s", GetItemProperty, 0, 0),
    SD_BUS_PROPERTY("IconPixmap", "a(iiay)", GetItemProperty, 0, 0),
    SD_BUS_PROPERTY("OverlayIconName", "s", GetItemProperty, 0, 0),
    SD_BUS_PROPERTY("AttentionIconName", "s", GetItemProperty, 0, 0),
    SD_BUS_PROPERTY("ToolTip", "(sa(iiay)ss)", GetItemProperty, 0, 0),
    SD_BUS_PROPERTY("ItemIsMenu", "b", GetItemProperty, 0, 0),
    SD_BUS_PROPERTY("Menu", "o", GetItemProperty, 0, 0),
    SD_BUS_METHOD("Activate", "ii", "", OnPointerMethod<&StatusItemObserver::OnItemActivated>, 0),
    SD_BUS_METHOD("SecondaryActivate", "ii", "",
                  OnPointerMethod<&StatusItemObserver::OnItemSecondaryActivated>, 0),
    SD_BUS_METHOD("ContextMenu", "ii", "",
                  OnPointerMethod<&StatusItemObserver::OnItemContextMenu>, 0),
    SD_BUS_METHOD("Scroll", "is", "", OnScroll, 0),
    SD_BUS_SIGNAL("NewTitle", "", 0),
    SD_BUS_SIGNAL("NewIcon", "", 0),
    SD_BUS_SIGNAL("NewToolTip", "", 0),
    SD_BUS_SIGNAL("NewStatus", "s", 0),
    SD_BUS_VTABLE_END};

// Served at the item's menu path with the same Item as userdata. The reply signatures here fix the
// container types that AppendLayout and AppendEntryProperties write.
const sd_bus_vtable StatusItemHost::Bus::kMenuVtable[] = {
    STATUS_ITEM_VTABLE_START,
    SD_BUS_PROPERTY("Version", "u", GetMenuProperty, 0, 0),
    SD_BUS_PROPERTY("TextDirection", "s", GetMenuProperty, 0, 0),
    SD_BUS_PROPERTY("Status", "s", GetMenuProperty, 0, 0),
    SD_BUS_PROPERTY("IconThemePath", "as", GetMenuProperty, 0, 0),
    SD_BUS_METHOD("GetLayout", "iias", "u(ia{sv}av)", OnGetLayout, 0),
    SD_BUS_METHOD("GetGroupProperties", "aias", "a(ia{sv})", OnGetGroupProperties, 0),
    SD_BUS_METHOD("Event", "isvu", "", OnMenuEvent, 0),
    SD_BUS_METHOD("AboutToShow", "i", "b", OnAboutToShow, 0),
    SD_BUS_SIGNAL("LayoutUpdated", "ui", 0),
    SD_BUS_SIGNAL("ItemActivationRequested", "iu", 0),
    SD_BUS_VTABLE_END};

#undef STATUS_ITEM_VTABLE_START

void StatusItemHost::Bus::Add(std::unique_ptr<Item> item) {
  // An icon added again under the same id replaces the old one, whose slots must first free the
  // path and interface that the new slots claim.
  Remove(item->icon);
  item->owner = this;
  // Both objects exist before Register announces the path. The slots keep item.get(), which stays
  // valid when the unique_ptr moves into the map, because the Item itself does not move.
  if (SdBus().add_object_vtable(bus, &item->item_slot, item->item_path.c_str(), kItemInterface, kItemVtable,
                                item.get()) < 0 ||
      SdBus().add_object_vtable(bus, &item->menu_slot, item->menu_path.c_str(), kMenuInterface, kMenuVtable,
                                item.get()) < 0)
    LOG(WARNING) << "cannot publish notification-area icon " << item->icon;
  Register(*item);
  // std::move is only a cast here: the pointer changes hands in the assignment, after item->icon
  // has been read as the key.
  items[item->icon] = std::move(item);
}

void StatusItemHost::Bus::Remove(int32_t icon) {
  auto found = items.find(icon);
  if (found == items.end()) return;
  Item& item = *found->second;
  // Hosts hide passive items; the object itself goes with its slot.
  SdBus().emit_signal(bus, item.item_path.c_str(), kItemInterface, "NewStatus", "s", "Passive");
  // The slots go before the Item is erased, as their handlers hold a raw pointer to it.
  SdBus().slot_unref(item.item_slot);
  SdBus().slot_unref(item.menu_slot);
  items.erase(found);
}

// The body of the bus thread. The icons are removed while the connection is still open, so that
// their signals and slots can use it, and the final flush sends what is still queued. The null bus
// it leaves tells the posted lambdas to do nothing.
void StatusItemHost::Bus::Run() {
  const BusLoopCalls calls{SdBus().process, SdBus().get_fd, SdBus().get_events, SdBus().get_timeout};
  if (!requests.Run(bus, calls)) LOG(WARNING) << "the session bus of the notification-area icons went away";
  while (!items.empty()) Remove(items.begin()->first);
  SdBus().flush_close_unref(bus);
  bus = nullptr;
}

// Sets everything up on the calling thread and only then starts the bus thread, so no lock is
// needed for these first uses of the bus.
std::unique_ptr<StatusItemHost> StatusItemHost::Connect(StatusItemObserver* observer) {
  sd_bus* bus = OpenSessionBus();
  if (!bus) return nullptr;
  auto state = std::make_shared<Bus>();
  state->bus = bus;
  state->observer = observer;
  state->main_runner = base::GetBrowserThreadTaskRunner();
  // The match is requested before the question about the present owner, so that a watcher
  // appearing between the two is not missed. The null slot leaves the match to the bus, which
  // drops it when it closes.
  if (SdBus().match_signal(bus, nullptr, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "NameOwnerChanged", &Bus::OnWatcherOwnerChanged, state.get()) < 0)
    LOG(WARNING) << "cannot watch for the notification area's watcher";
  // Whether one is there now.
  SdBus().call_method_async(
      bus, nullptr, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      [](sd_bus_message* reply, void* userdata, sd_bus_error*) {
        auto* self = static_cast<Bus*>(userdata);
        int has_owner = 0;
        // An error reply, or one that cannot be read, counts as no watcher.
        if (SdBus().message_is_method_error(reply, nullptr) || SdBus().message_read(reply, "b", &has_owner) < 0)
          has_owner = 0;
        const bool present = has_owner != 0;
        self->PostToMain([present](StatusItemObserver* observer) { observer->OnWatcherPresence(present); });
        return 0;
      },
      state.get(), "s", kStatusWatcherName);
  // The raw pointer is enough because the destructor joins this thread before it releases bus_.
  state->thread = std::thread([raw = state.get()] {
    base::EnsureSignalStack();
    raw->Run();
  });
  return std::unique_ptr<StatusItemHost>(new StatusItemHost(std::move(state)));
}

StatusItemHost::StatusItemHost(std::shared_ptr<Bus> bus) : bus_(std::move(bus)) {}

// The observer is cleared first, so tasks already queued for it do nothing. Both this write and
// the tasks' reads happen on the main thread, so no lock is needed. The join then waits until Run
// has withdrawn the icons and closed the bus.
StatusItemHost::~StatusItemHost() {
  bus_->observer = nullptr;
  bus_->requests.PostStop();
  bus_->thread.join();
}

// Icon 3 gets a path ending in StatusItem/3, and its menu one ending in StatusItem/3/Menu. Ids
// must not be negative, as D-Bus paths allow no minus sign.
std::string StatusItemHost::ItemPath(int32_t icon) { return kItemPathPrefix + std::to_string(icon); }
std::string StatusItemHost::MenuPath(int32_t icon) { return ItemPath(icon) + "/Menu"; }

void StatusItemHost::AddItem(int32_t icon, const std::string& item_id, const std::string& title) {
  auto item = std::make_unique<Item>();
  item->icon = icon;
  item->item_id = item_id;
  item->title = title;
  item->item_path = ItemPath(icon);
  item->menu_path = MenuPath(icon);
  Bus* raw = bus_.get();
  // std::function needs a copyable callable, so the item travels in a shared_ptr and is moved into
  // a unique_ptr on the bus thread.
  bus_->PostToBusThread([raw, moved = std::shared_ptr<Item>(item.release())]() mutable {
    if (!raw->bus) return;
    auto owned = std::make_unique<Item>(std::move(*moved));
    raw->Add(std::move(owned));
  });
}

void StatusItemHost::RemoveItem(int32_t icon) {
  Bus* raw = bus_.get();
  bus_->PostToBusThread([raw, icon] {
    if (raw->bus) raw->Remove(icon);
  });
}

void StatusItemHost::SetIcon(int32_t icon, StatusItemPixmap pixmap) {
  Bus* raw = bus_.get();
  bus_->PostToBusThread([raw, icon, pixmap = std::move(pixmap)] {
    Item* item = raw->bus ? raw->Find(icon) : nullptr;
    if (!item) return;
    item->pixmap = pixmap;
    // The signal carries no image. It follows the assignment, so a desktop that reads IconPixmap
    // in response gets the new one.
    raw->Signal(*item, "NewIcon");
  });
}

void StatusItemHost::SetToolTip(int32_t icon, const std::string& text) {
  Bus* raw = bus_.get();
  bus_->PostToBusThread([raw, icon, text] {
    Item* item = raw->bus ? raw->Find(icon) : nullptr;
    if (!item) return;
    item->tooltip = text;
    raw->Signal(*item, "NewToolTip");
  });
}

void StatusItemHost::SetMenu(int32_t icon, std::optional<StatusMenuEntry> root) {
  Bus* raw = bus_.get();
  bus_->PostToBusThread([raw, icon, root = std::move(root)] {
    Item* item = raw->bus ? raw->Find(icon) : nullptr;
    // Compares whole trees. Giving the same menu again, as an observer may do on
    // OnMenuAboutToShow, therefore neither raises the revision nor makes the desktop reload.
    if (!item || item->menu == root) return;
    item->menu = root;
    raw->LayoutChanged(*item);
  });
}

void StatusItemHost::RequestMenu(int32_t icon) {
  Bus* raw = bus_.get();
  bus_->PostToBusThread([raw, icon] {
    Item* item = raw->bus ? raw->Find(icon) : nullptr;
    // An item without a menu has nothing to open, so no signal is sent.
    if (!item || !item->menu) return;
    SdBus().emit_signal(raw->bus, item->menu_path.c_str(), kMenuInterface, "ItemActivationRequested", "iu", 0, 0u);
  });
}

}  // namespace platform
