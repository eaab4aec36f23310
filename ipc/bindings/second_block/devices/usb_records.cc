/*
 * Decodes and encodes the USB descriptor tree and the device filters, and decides whether a filter
 * matches a device. The tree goes from configuration to interface to alternate setting to
 * endpoint: on reading, each level's struct reader calls the list reader of the level below, and
 * on writing, nested lambdas do the same with WriteElements. Filters travel as a flag byte plus
 * fixed value slots, so a missing criterion stays distinct from a value of 0. Offsets and flag
 * bits must stay the same in a reader and its writer.
 */
#include "ipc/bindings/second_block/devices/usb_records.h"

#include "ipc/bindings/second_block/wire_writing.h"
#include "ipc/bindings/second_block/struct_readers.h"
#include "ipc/bindings/second_block/wire_values.h"

namespace ipc::bindings {
namespace {

using devices::NewArray;
using devices::NewStruct;
using devices::PutAt;

// Needs an engaged class code, which it dereferences unchecked; MatchUsbFilter tests for it first.
// A missing subclass ends the comparison with a match, so the protocol counts only together with a
// subclass: class 3 with protocol 1 but no subclass matches any class 3 triple.
bool ClassesMatch(const UsbFilterRecord& filter, uint8_t class_code, uint8_t subclass, uint8_t protocol) {
  if (class_code != *filter.class_code) return false;
  if (!filter.subclass_code) return true;
  if (subclass != *filter.subclass_code) return false;
  return !filter.protocol_code || protocol == *filter.protocol_code;
}

bool ReadEndpointStruct(const PayloadReader& r, uint64_t at, UsbEndpointRecord* out) {
  if (!r.Struct(at, 16)) return false;
  out->address = r.Get<uint8_t>(at + 8);
  out->attributes = r.Get<uint8_t>(at + 9);
  out->max_packet_size = r.Get<uint16_t>(at + 10);
  out->interval = r.Get<uint8_t>(at + 12);
  return true;
}

bool ReadAlternateStruct(const PayloadReader& r, uint64_t at, UsbAlternateRecord* out) {
  if (!r.Struct(at, 24)) return false;
  out->interface_number = r.Get<uint8_t>(at + 8);
  out->alternate_setting = r.Get<uint8_t>(at + 9);
  out->class_code = r.Get<uint8_t>(at + 10);
  out->subclass_code = r.Get<uint8_t>(at + 11);
  out->protocol_code = r.Get<uint8_t>(at + 12);
  // Goes down one level: the endpoints are read through the public list function, which uses
  // ReadEndpointStruct for its elements.
  return ReadUsbEndpointList(r, at + 16, &out->endpoints);
}

bool ReadInterfaceStruct(const PayloadReader& r, uint64_t at, UsbInterfaceRecord* out) {
  if (!r.Struct(at, 24)) return false;
  out->interface_number = r.Get<uint8_t>(at + 8);
  return ReadUsbAlternateList(r, at + 16, &out->alternates);
}

bool ReadConfigurationStruct(const PayloadReader& r, uint64_t at, UsbConfigurationRecord* out) {
  if (!r.Struct(at, 32)) return false;
  out->value = r.Get<uint8_t>(at + 8);
  out->attributes = r.Get<uint8_t>(at + 9);
  out->max_power = r.Get<uint8_t>(at + 10);
  // The header bytes are read only once the whole interface tree has been accepted.
  return ReadUsbInterfaceList(r, at + 16, &out->interfaces) && DeserializeByteArrayOrClear(r, at + 24, &out->header);
}

bool ReadFilterStruct(const PayloadReader& r, uint64_t at, UsbFilterRecord* out) {
  if (!r.Struct(at, 24)) return false;
  const uint8_t flags = r.Get<uint8_t>(at + 8);
  // Sets or clears one optional by its flag bit. Clearing matters when `out` held a filter before.
  // With flags 5, bits 0 and 2 are set, so vendor id and class code are taken and the other three
  // numbers are reset, whatever their slots contain.
  auto take = [&](int bit, auto value, auto* member) {
    if (flags & (1 << bit))
      *member = value;
    else
      member->reset();
  };
  take(0, r.Get<uint16_t>(at + 12), &out->vendor_id);
  take(1, r.Get<uint16_t>(at + 14), &out->product_id);
  take(2, r.Get<uint8_t>(at + 9), &out->class_code);
  take(3, r.Get<uint8_t>(at + 10), &out->subclass_code);
  take(4, r.Get<uint8_t>(at + 11), &out->protocol_code);
  // The serial number has no flag bit; a null pointer is what marks it as missing.
  return ReadOptionalText16(r, at + 16, &out->serial_number);
}

// Records held by value whose null elements read as default ones.
template <typename T, typename Read>
bool ReadValueList(const PayloadReader& r, uint64_t field, std::vector<T>* out, Read read) {
  return ReadPointerArrayInto(r, field, out, read, [](T* element) { *element = T(); });
}

// An array of element pointers linked from `field`, each element a struct `write` returns.
template <typename T, typename Write>
void WriteElements(Message* m, uint32_t field, const std::vector<T>& elements, Write write) {
  const uint32_t array = NewArray(m, elements.size(), 8);
  // The array is linked before its elements exist, and its slots are then filled one by one.
  // `write` may reserve more structs and arrays itself, so it gives back an offset. Slot i is at
  // array + 8 + 8 * i, which puts the third element at array + 24.
  LinkPointer(m, field, PayloadFragment{m, array});
  for (size_t i = 0; i < elements.size(); ++i)
    LinkPointer(m, static_cast<uint32_t>(array + 8 + i * 8), PayloadFragment{m, write(m, elements[i])});
}

}  // namespace

// A missing `a` counts as different, even from an empty text, so a device without a serial number
// fails a filter that asks for one.
bool TextsDiffer16(const std::optional<std::u16string>& a, const std::u16string& b) { return !a || *a != b; }

// All criteria that are set must hold; a filter with none set matches every device. A product id
// without a vendor id is refused outright, since product numbers have meaning only within a
// vendor.
bool MatchUsbFilter(const UsbFilterRecord& filter, const UsbDeviceRecord& device) {
  if (filter.product_id && !filter.vendor_id) return false;
  if (filter.vendor_id) {
    if (device.vendor_id != *filter.vendor_id) return false;
    if (filter.product_id && device.product_id != *filter.product_id) return false;
  }
  if (filter.serial_number && TextsDiffer16(device.serial_number, *filter.serial_number)) return false;
  // From here on vendor, product and serial number have passed, so without a class criterion the
  // answer is already yes.
  if (!filter.class_code) return true;
  if (ClassesMatch(filter, device.device_class, device.device_subclass, device.device_protocol)) return true;
  // The device's own class triple did not match, but one alternate setting in any configuration is
  // enough. A device with class 0 and a setting of class 3 therefore matches a filter for class 3.
  for (const UsbConfigurationRecord& configuration : device.configurations)
    for (const UsbInterfaceRecord& interface : configuration.interfaces)
      for (const UsbAlternateRecord& setting : interface.alternates)
        if (ClassesMatch(filter, setting.class_code, setting.subclass_code, setting.protocol_code)) return true;
  return false;
}

uint16_t PackUsbVersion(const UsbDeviceRecord& device) {
  // Gives the binary-coded form with the major number in the high byte and one hex digit each for
  // minor and subminor: 2, 1, 0 becomes 0x0210. The masks keep a larger minor or subminor from
  // spilling into its neighbour.
  return static_cast<uint16_t>(device.usb_version_major << 8 | (device.usb_version_minor & 0x0f) << 4 |
                               (device.usb_version_subminor & 0x0f));
}

// Frees the settings from the last to the first, an order that clear() does not promise. The
// vector itself stays usable and is empty afterwards.
void DestroyOwnedPointerVector(std::vector<std::unique_ptr<UsbAlternateRecord>>* settings) {
  while (!settings->empty()) settings->pop_back();
  // Popping leaves the capacity in place; this asks the vector to give it back.
  settings->shrink_to_fit();
}

bool ReadUsbEndpointList(const PayloadReader& r, uint64_t field, std::vector<UsbEndpointRecord>* out) {
  // A null endpoint pointer gives a default record, so positions in the list stay the same as on
  // the wire.
  return ReadValueList(r, field, out, ReadEndpointStruct);
}

bool ReadUsbAlternateList(const PayloadReader& r, uint64_t field, std::vector<UsbAlternateRecord>* out) {
  return ReadValueList(r, field, out, ReadAlternateStruct);
}

bool ReadUsbInterfaceList(const PayloadReader& r, uint64_t field, std::vector<UsbInterfaceRecord>* out) {
  return ReadValueList(r, field, out, ReadInterfaceStruct);
}

bool ReadUsbConfigurationList(const PayloadReader& r, uint64_t field, std::vector<UsbConfigurationRecord>* out) {
  return ReadValueList(r, field, out, ReadConfigurationStruct);
}

bool ReadUsbFilterList(const PayloadReader& r, uint64_t field, std::vector<std::unique_ptr<UsbFilterRecord>>* out) {
  // Filters are held by pointer so that a null element stays a null owner. As a default value it
  // would be a filter without criteria, which matches every device. Check for null before passing
  // an element to MatchUsbFilter.
  return ReadOwnedRecordArray(r, field, out, ReadFilterStruct);
}

bool ReadPairRecordList(const PayloadReader& r, uint64_t field, std::vector<PairRecord16>* out) {
  return ReadPointerArrayInto(
      r, field, out,
      [](const PayloadReader& reader, uint64_t at, PairRecord16* pair) {
        // The trailing 1 marks a pair that was present, which tells a sent pair of zeros from the
        // default that a null element gets.
        if (!reader.Struct(at, 24)) return false;
        *pair = {reader.Get<uint64_t>(at + 8), reader.Get<uint32_t>(at + 16), 1};
        return true;
      },
      [](PairRecord16* pair) { *pair = PairRecord16(); });
}

bool ReadOptionalText16(const PayloadReader& r, uint64_t field, std::optional<std::u16string>* out) {
  uint64_t holder = 0;
  // Three outcomes: a bad pointer fails, null clears `out` and succeeds, and anything else is read
  // as text. If that last read fails, `out` stays engaged, so look at the result before the value.
  if (!r.Target(field, &holder)) return false;
  if (holder == 0) {
    out->reset();
    return true;
  }
  if (!out->has_value()) out->emplace();
  // String16 takes the pointer field itself, not the target found above; `holder` only served to
  // detect null.
  return r.String16(field, &**out);
}

void SerializeUsbFilter(const UsbFilterRecord& filter, PayloadFragment* fragment) {
  Message* m = fragment->message;
  const uint32_t at = NewStruct(m, 24);
  fragment->offset = at;
  // The same bits as in ReadFilterStruct: vendor id and class code alone give 1 | 4 = 5. Missing
  // values are written as 0 below, and only these bits tell them from a real 0.
  const uint8_t flags = (filter.vendor_id ? 1 : 0) | (filter.product_id ? 2 : 0) | (filter.class_code ? 4 : 0) |
                        (filter.subclass_code ? 8 : 0) | (filter.protocol_code ? 16 : 0);
  PutAt<uint8_t>(m, at + 8, flags);
  PutAt<uint8_t>(m, at + 9, filter.class_code.value_or(0));
  PutAt<uint8_t>(m, at + 10, filter.subclass_code.value_or(0));
  PutAt<uint8_t>(m, at + 11, filter.protocol_code.value_or(0));
  PutAt<uint16_t>(m, at + 12, filter.vendor_id.value_or(0));
  PutAt<uint16_t>(m, at + 14, filter.product_id.value_or(0));
  // With no serial number the pointer field is left alone, and the reader takes a null there as
  // missing.
  if (filter.serial_number) {
    PayloadFragment serial{m};
    SerializeString16(*filter.serial_number, &serial);
    LinkPointer(m, at + 16, serial);
  }
}

void SerializeUsbConfiguration(const UsbConfigurationRecord& configuration, PayloadFragment* fragment) {
  Message* m = fragment->message;
  const uint32_t at = NewStruct(m, 32);
  fragment->offset = at;
  PutAt<uint8_t>(m, at + 8, configuration.value);
  PutAt<uint8_t>(m, at + 9, configuration.attributes);
  PutAt<uint8_t>(m, at + 10, configuration.max_power);
  // Each lambda reserves its struct, fills it, writes its children and returns its own offset,
  // which WriteElements puts in the parent's slot. The inner `m` parameters name the same message
  // as the outer one.
  WriteElements(m, at + 16, configuration.interfaces, [](Message* m, const UsbInterfaceRecord& interface) {
    const uint32_t ia = NewStruct(m, 24);
    PutAt<uint8_t>(m, ia + 8, interface.interface_number);
    WriteElements(m, ia + 16, interface.alternates, [](Message* m, const UsbAlternateRecord& setting) {
      const uint32_t sa = NewStruct(m, 24);
      // These five bytes land at offsets 8 to 12 in one copy, so their order here must match the
      // single reads in ReadAlternateStruct.
      const uint8_t bytes[] = {setting.interface_number, setting.alternate_setting, setting.class_code,
                               setting.subclass_code, setting.protocol_code};
      std::memcpy(m->data() + sa + 8, bytes, sizeof(bytes));
      WriteElements(m, sa + 16, setting.endpoints, [](Message* m, const UsbEndpointRecord& endpoint) {
        const uint32_t ea = NewStruct(m, 16);
        PutAt<uint8_t>(m, ea + 8, endpoint.address);
        PutAt<uint8_t>(m, ea + 9, endpoint.attributes);
        PutAt<uint16_t>(m, ea + 10, endpoint.max_packet_size);
        PutAt<uint8_t>(m, ea + 12, endpoint.interval);
        return ea;
      });
      return sa;
    });
    return ia;
  });
  // The reader finds the header through the pointer at 24, so it does not matter that it is added
  // after the interface tree.
  devices::LinkBytes(m, at + 24, configuration.header);
}

}  // namespace ipc::bindings
