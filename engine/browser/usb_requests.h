// The wire form of navigator.usb's filters and device records (engine/common/frame_messages.h).
#ifndef BRONTILE_ENGINE_BROWSER_USB_REQUESTS_H_
#define BRONTILE_ENGINE_BROWSER_USB_REQUESTS_H_

#include <vector>

#include "engine/browser/device/usb_access.h"
#include "engine/common/channel_message.h"

namespace engine {

// False for a malformed list: more than kMaxDeviceFilters, an id past 16 bits, a class code past
// 8 bits or a serial number longer than kMaxUsbSerialFilterLength.
bool ReadUsbDeviceFilters(PayloadReader* payload, std::vector<UsbDeviceFilter>* filters);
void WriteUsbDeviceRecord(const UsbDeviceRecord& record, PayloadWriter* payload);

}  // namespace engine

#endif  // BRONTILE_ENGINE_BROWSER_USB_REQUESTS_H_
