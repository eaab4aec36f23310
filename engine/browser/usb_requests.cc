// A frame's navigator.usb requests: the chooser, the devices its origin may use, giving one up
// and the connect/disconnect notices, all through the client's USB delegate. Only a frame of its
// page's origin is answered (a sub-frame of another origin gets nothing), and no guest page.
#include "engine/browser/usb_requests.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/strings/utf.h"
#include "engine/browser/page_contents.h"
#include "engine/common/frame_messages.h"
#include "engine/common/page_url.h"
#include "engine/main/engine_client.h"

namespace engine {
namespace {

// Null both when no engine client is set and when the client has no browser part, so callers test
// a single pointer.
BrowserClient* GetClient() {
  EngineClientBase* client = GetEngineClient();
  return client ? client->browser : nullptr;
}

// A URL that does not parse gives the text "null", the form in which an opaque origin is
// serialized, so the result is never missing.
std::string OriginOfUrl(const std::string& url) {
  std::optional<PageUrl> parsed = PageUrl::Parse(url);
  return parsed ? parsed->Origin() : std::string("null");
}

// The string is written even when there is no text (then empty), so a reader takes the same two
// fields in both cases and the flag alone tells a missing text from an empty one.
void WriteOptionalText(const std::optional<std::u16string>& text, PayloadWriter* payload) {
  payload->Bool(text.has_value());
  payload->String(text ? base::Utf16ToUtf8(*text) : std::string());
}

// The number is on the wire whether or not its flag is set, and the limit applies in both cases.
// Staying within the limit is what lets the caller narrow the value without losing bits.
bool ReadFilterMember(PayloadReader* payload, uint32_t limit, bool* has, uint32_t* value) {
  return payload->Bool(has) && payload->U32(value) && *value <= limit;
}

}  // namespace

// Each filter has a fixed layout: five pairs of flag and number, then a flag and the serial text.
// On false, `filters` may already hold default or partly read entries, so a caller must not use it
// then.
bool ReadUsbDeviceFilters(PayloadReader* payload, std::vector<UsbDeviceFilter>* filters) {
  uint32_t count = 0;
  // The count is checked before the list is sized by it, so a huge count in the message cannot
  // cause a huge allocation.
  if (!payload->U32(&count) || count > kMaxDeviceFilters) return false;
  filters->assign(count, UsbDeviceFilter());
  for (UsbDeviceFilter& filter : *filters) {
    bool has[6] = {};
    uint32_t values[5] = {};
    // In wire order: vendor, product, class, subclass, protocol. A vendor id of 0x10000 fails
    // here; without the check the 16-bit cast further down would turn it into 0.
    constexpr uint32_t kLimits[5] = {0xffff, 0xffff, 0xff, 0xff, 0xff};
    for (int i = 0; i < 5; ++i)
      if (!ReadFilterMember(payload, kLimits[i], &has[i], &values[i])) return false;
    std::string serial;
    // The length is measured in UTF-8 bytes, before the conversion to UTF-16.
    if (!payload->Bool(&has[5]) || !payload->String(&serial) || serial.size() > kMaxUsbSerialFilterLength) return false;
    // A value sent with a false flag was read only to move past it; the filter's member keeps its
    // default.
    if (has[0]) filter.vendor_id = static_cast<uint16_t>(values[0]);
    if (has[1]) filter.product_id = static_cast<uint16_t>(values[1]);
    if (has[2]) filter.class_code = static_cast<uint8_t>(values[2]);
    if (has[3]) filter.subclass_code = static_cast<uint8_t>(values[3]);
    if (has[4]) filter.protocol_code = static_cast<uint8_t>(values[4]);
    if (has[5]) filter.serial_number = base::Utf8ToUtf16(serial);
  }
  return true;
}

// The order of the writes is the wire format, so a change here needs the same change in whatever
// reads it. Every list is preceded by its count, from configurations down to endpoints.
void WriteUsbDeviceRecord(const UsbDeviceRecord& record, PayloadWriter* payload) {
  payload->String(record.id);
  // All these numbers travel as 32-bit fields whatever their width in the record. The braces make
  // the compiler reject a member too wide to fit.
  for (uint32_t value :
       {uint32_t{record.usb_version_major}, uint32_t{record.usb_version_minor}, uint32_t{record.usb_version_subminor},
        uint32_t{record.device_class}, uint32_t{record.device_subclass}, uint32_t{record.device_protocol},
        uint32_t{record.vendor_id}, uint32_t{record.product_id}, uint32_t{record.device_version_major},
        uint32_t{record.device_version_minor}, uint32_t{record.device_version_subminor}})
    payload->U32(value);
  WriteOptionalText(record.manufacturer_name, payload);
  WriteOptionalText(record.product_name, payload);
  WriteOptionalText(record.serial_number, payload);
  payload->U32(record.active_configuration);
  payload->U32(static_cast<uint32_t>(record.configurations.size()));
  for (const UsbConfigurationInfo& configuration : record.configurations) {
    payload->U32(configuration.value);
    payload->U32(static_cast<uint32_t>(configuration.interfaces.size()));
    for (const UsbInterfaceInfo& interface : configuration.interfaces) {
      payload->U32(interface.interface_number);
      payload->U32(static_cast<uint32_t>(interface.alternates.size()));
      for (const UsbAlternateSettingInfo& setting : interface.alternates) {
        payload->U32(setting.alternate_setting).U32(setting.class_code).U32(setting.subclass_code);
        payload->U32(setting.protocol_code);
        payload->U32(static_cast<uint32_t>(setting.endpoints.size()));
        for (const UsbEndpointInfo& endpoint : setting.endpoints)
          payload->U32(endpoint.address).U32(endpoint.attributes).U32(endpoint.max_packet_size);
      }
    }
  }
}

// Tells the frame's renderer of the devices its origin may use as they come and go.
class FrameHost::UsbWatch : public UsbDeviceObserver {
 public:
  // The observer is registered for exactly as long as this object lives. The destructor calls the
  // delegate with the context again, so both must outlive the watch.
  UsbWatch(FrameHost* frame, UsbAccessDelegate* delegate, BrowserContext* context)
      : frame_(frame), delegate_(delegate), context_(context) {
    delegate_->AddObserver(context_, this);
  }
  ~UsbWatch() override { delegate_->RemoveObserver(context_, this); }

  void OnDeviceAdded(const UsbDeviceRecord& record) override { Tell(true, record); }
  void OnDeviceRemoved(const UsbDeviceRecord& record) override { Tell(false, record); }

 private:
  // Access is worked out anew for each notice, because the frame may have gone to another origin
  // since the watch was made. A notice is dropped when the frame is now refused, has another
  // delegate, or its origin lacks permission for this device.
  void Tell(bool connected, const UsbDeviceRecord& record) {
    std::string origin;
    if (frame_->UsbDelegateForFrame(&origin) != delegate_ ||
        !delegate_->HasDevicePermission(context_, frame_, origin, record))
      return;
    PayloadWriter payload;
    payload.Bool(connected);
    WriteUsbDeviceRecord(record, &payload);
    frame_->frame_.Send(kUsbDeviceConnectionMethod, std::move(payload));
  }

  FrameHost* const frame_;
  UsbAccessDelegate* const delegate_;
  BrowserContext* const context_;
};

// Null means the frame gets no USB. `origin` may be left untouched or already be filled in that
// case, so callers must test the pointer before using it.
UsbAccessDelegate* FrameHost::UsbDelegateForFrame(std::string* origin) {
  BrowserClient* client = GetClient();
  UsbAccessDelegate* delegate = client ? client->GetUsbAccessDelegate() : nullptr;
  FrameHost* main = page_->main_frame();
  if (!delegate || !main || !delegate->PageMayUseUsb(page_)) return nullptr;
  // An about: document has the origin of the frame that made it.
  FrameHost* document = this;
  while (document->parent() && document->last_committed_url().starts_with("about:")) document = document->parent();
  *origin = OriginOfUrl(document->last_committed_url());
  // An about:blank sub-frame was given its parent's origin above, so it passes inside a frame of
  // the main frame's origin and fails inside one of another origin.
  if (this != main && *origin != OriginOfUrl(main->last_committed_url())) return nullptr;
  return delegate;
}

void FrameHost::OnRequestUsbDevice(UsbRequestOptions options, ChannelResponder responder) {
  // It captures nothing, so it can serve both as a direct call and as the chooser's bound
  // callback. A refusal and a chooser that ends without a device give the renderer the same
  // answer, a lone false.
  auto reply = [](ChannelResponder responder, std::unique_ptr<UsbDeviceRecord> device) {
    PayloadWriter answer;
    answer.Bool(device != nullptr);
    if (device) WriteUsbDeviceRecord(*device, &answer);
    responder.Reply(answer.TakeBytes());
  };
  std::string origin;
  UsbAccessDelegate* delegate = UsbDelegateForFrame(&origin);
  if (!delegate || !delegate->CanRequestDevicePermission(page_->browser_context(), origin))
    return reply(std::move(responder), nullptr);
  delegate->RunChooser(this, std::move(options), base::BindOnce(reply, std::move(responder)));
}

// Each path replies with a count followed by that many records; a refused frame gets a count of 0.
void FrameHost::OnGetUsbDevices(ChannelResponder responder) {
  std::string origin;
  UsbAccessDelegate* delegate = UsbDelegateForFrame(&origin);
  if (!delegate) {
    PayloadWriter answer;
    answer.U32(0);
    return responder.Reply(answer.TakeBytes());
  }
  // The list may arrive after the frame has gone or navigated, so the callback holds the frame
  // weakly and works out delegate and origin again instead of capturing them.
  delegate->GetDevices(
      page_->browser_context(),
      base::BindOnce(
          [](base::WeakReference<FrameHost> weak, ChannelResponder responder, UsbDeviceRecordList devices) {
            PayloadWriter answer;
            // Collected first because the count has to be written before the records. The pointers
            // borrow from `devices`, which lives until the callback returns.
            std::vector<const UsbDeviceRecord*> usable;
            std::string origin;
            FrameHost* frame = weak.get();
            UsbAccessDelegate* delegate = frame ? frame->UsbDelegateForFrame(&origin) : nullptr;
            if (delegate) {
              for (const auto& device : devices)
                if (delegate->HasDevicePermission(frame->page()->browser_context(), frame, origin, *device))
                  usable.push_back(device.get());
            }
            // With the frame gone or refused by now the list is empty, but the responder is still
            // answered.
            answer.U32(static_cast<uint32_t>(usable.size()));
            for (const UsbDeviceRecord* device : usable) WriteUsbDeviceRecord(*device, &answer);
            responder.Reply(answer.TakeBytes());
          },
          GetWeakReference(), std::move(responder)));
}

// The reply is empty whether a permission was revoked, the id is unknown or the frame is refused.
void FrameHost::OnForgetUsbDevice(const std::string& device_id, ChannelResponder responder) {
  std::string origin;
  UsbAccessDelegate* delegate = UsbDelegateForFrame(&origin);
  BrowserContext* context = page_->browser_context();
  const UsbDeviceRecord* record = delegate ? delegate->GetDeviceRecord(context, device_id) : nullptr;
  if (record) {
    // The revocation's listeners may unplug the device: the record is the cache's.
    const UsbDeviceRecord device = *record;
    delegate->RevokeDevicePermissionFromPage(context, origin, device);
  }
  responder.Reply(std::string());
}

// A repeated call keeps the existing watch, so a device change is not announced twice. A refused
// call leaves no watch behind, and a later one can still succeed.
void FrameHost::OnWatchUsbDevices() {
  std::string origin;
  UsbAccessDelegate* delegate = UsbDelegateForFrame(&origin);
  if (!delegate || usb_watch_) return;
  usb_watch_ = std::make_unique<UsbWatch>(this, delegate, page_->browser_context());
}

}  // namespace engine
