/*
 * Tests one filter against one device record, the ids and serial number first and the class codes
 * last, where a single match on the device or on an alternate setting is enough.
 */
#include "engine/browser/device/usb_access.h"

namespace engine {
namespace {

bool ClassesMatch(const UsbDeviceFilter& filter, uint8_t class_code, uint8_t subclass, uint8_t protocol) {
  if (filter.class_code && *filter.class_code != class_code) return false;
  if (filter.subclass_code && *filter.subclass_code != subclass) return false;
  return !filter.protocol_code || *filter.protocol_code == protocol;
}

}  // namespace

bool UsbDeviceFilterMatches(const UsbDeviceFilter& filter, const UsbDeviceRecord& record) {
  if (filter.vendor_id && *filter.vendor_id != record.vendor_id) return false;
  if (filter.product_id && *filter.product_id != record.product_id) return false;
  // A device that reports no serial number fails a filter that names one.
  if (filter.serial_number && (!record.serial_number || *record.serial_number != *filter.serial_number)) return false;
  if (!filter.class_code) return true;
  if (ClassesMatch(filter, record.device_class, record.device_subclass, record.device_protocol)) return true;
  // A device of class 0 with an interface of class 8 fails the device-level test above but matches
  // a class 8 filter here.
  for (const UsbConfigurationInfo& configuration : record.configurations)
    for (const UsbInterfaceInfo& interface : configuration.interfaces)
      for (const UsbAlternateSettingInfo& setting : interface.alternates)
        if (ClassesMatch(filter, setting.class_code, setting.subclass_code, setting.protocol_code)) return true;
  return false;
}

}  // namespace engine
