// The second block's device and capture pieces in one process: USB filters against a table of
// devices (the product-only filter matching nothing), version packing and endpoint numbers; the
// Bluetooth UUID value and the port reader's refusal of short UUIDs; port and device records
// written and read back; the capture event sink (a null text record, a version-12 value record),
// the byte set, the capture control host's two dispatchers; rectangle lists; the power-hold,
// registrar and USB access dispatchers refusing ids that are not theirs.
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ipc/bindings/runtime/pending_endpoints.h"
#include "ipc/bindings/second_block/bindings.h"
#include "ipc/bindings/second_block/capture_records.h"
#include "ipc/bindings/second_block/devices/bluetooth_uuid.h"
#include "ipc/bindings/second_block/devices/device_records.h"
#include "ipc/bindings/second_block/devices/usb_records.h"
#include "ipc/bindings/second_block/rect_lists.h"
#include "ipc/bindings/tests/test_support.h"
#include "ipc/bindings/tests/wire_view.h"
#include "ipc/bindings/validation/initializers.h"

namespace ipc::bindings {
namespace {

using testing::ReportWatch;

// A struct of `size` bytes with its header, the rest zero.
uint32_t Holder(Message* m, uint32_t size) {
  // The result is an offset from data(), not a pointer, so callers can go on allocating and still
  // use it. The size picks the fields: 16 leaves one 8-byte field at +8, 24 a second at +16, and
  // 32 a third at +24.
  const uint32_t at = m->Allocate(size);
  InitStructHeader(m->data() + at, size);
  return at;
}

// An array of `count` null element pointers.
uint32_t PointerArray(Message* m, uint32_t count) {
  // The array header is {total bytes, count} and each slot is an 8-byte pointer, so a count of 2
  // gives {24, 2} with slots at +8 and +16. A slot that a test never links stays zero, which the
  // readers take as a null element.
  const uint32_t array = m->Allocate(8 + count * 8);
  testing::WirePut<uint32_t>(*m, array, 8 + count * 8);
  testing::WirePut<uint32_t>(*m, array + 4, count);
  return array;
}

// A message of `id` whose payload is `size` bytes: the header {size, 0}, the rest zero.
Message Request(uint32_t id, uint32_t size, uint32_t flags = 0) {
  // With the fields all zero, every pointer in the payload is null. That suits tests that only
  // care how an id is dispatched or how a null field is read; anything else has to be serialized.
  Message m(id, flags);
  Holder(&m, size);
  return m;
}

// --- USB records ---------------------------------------------------------------------------------

UsbDeviceRecord Device() {
  UsbDeviceRecord device;
  device.vendor_id = 0x1234;
  device.product_id = 0x5678;
  device.device_class = 0xff;
  device.serial_number = u"A1";
  // The class appears only in the second configuration, in an alternate setting after the first.
  UsbConfigurationRecord first, second;
  first.interfaces.push_back({0, {UsbAlternateRecord{0, 0, 3, 0, 0, {}}}});
  // Class 8, subclass 6, protocol 80 sits in the second alternate of the second configuration,
  // while both first alternates have class 3. A search that stops at the first configuration, or
  // looks at one alternate per interface, would miss it.
  second.interfaces.push_back({0, {UsbAlternateRecord{0, 0, 3, 0, 0, {}}, UsbAlternateRecord{0, 1, 8, 6, 80, {}}}});
  device.configurations = {first, second};
  return device;
}

// Each row runs one filter against one device. Fields a row doesn't name stay disengaged and so
// put no condition on the device; the product id is the exception, as it needs a vendor id beside
// it to match at all.
TEST(UsbRecordsTest, FiltersMatchByIdsSerialAndClasses) {
  UsbDeviceRecord device = Device();
  UsbDeviceRecord without_serial = device;
  // This copy differs from the device in the serial alone, so the row that uses it fails for the
  // missing serial and for no other reason.
  without_serial.serial_number.reset();
  struct Case {
    const char* name;
    UsbFilterRecord filter;
    const UsbDeviceRecord* device;
    bool matches;
  } cases[] = {
      {"empty filter", {}, &device, true},
      {"vendor", {.vendor_id = 0x1234}, &device, true},
      {"other vendor", {.vendor_id = 0x1235}, &device, false},
      {"vendor and product", {.vendor_id = 0x1234, .product_id = 0x5678}, &device, true},
      {"vendor and other product", {.vendor_id = 0x1234, .product_id = 0x5679}, &device, false},
      // A product id without a vendor id names no product: it matches nothing.
      {"product only", {.product_id = 0x5678}, &device, false},
      {"product only, other product", {.product_id = 0x1}, &device, false},
      {"serial", {.serial_number = u"A1"}, &device, true},
      {"other serial", {.serial_number = u"A2"}, &device, false},
      {"serial the device lacks", {.serial_number = u"A1"}, &without_serial, false},
      {"own class", {.class_code = 0xff}, &device, true},
      {"class of a later configuration's alternate", {.class_code = 8, .subclass_code = 6, .protocol_code = 80},
       &device, true},
      {"class with another protocol", {.class_code = 8, .subclass_code = 6, .protocol_code = 81}, &device, false},
      // Without a subclass the protocol is not tested.
      {"class and protocol, no subclass", {.class_code = 8, .protocol_code = 99}, &device, true},
      {"class nowhere", {.class_code = 9}, &device, false},
  };
  // The row's name is printed on a mismatch, so one run shows each failing row rather than
  // stopping at the first.
  for (const Case& c : cases) EXPECT_EQ(MatchUsbFilter(c.filter, *c.device), c.matches) << c.name;
}

TEST(UsbRecordsTest, VersionPackingAndEndpointNumbers) {
  UsbDeviceRecord device;
  device.usb_version_major = 2;
  device.usb_version_minor = 1;
  // The major goes in the high byte, with the minor and subminor in one nibble each below it: 2,
  // 1, 0 gives 0x0210.
  EXPECT_EQ(PackUsbVersion(device), 0x0210);
  // A minor of 16 stays in its nibble: the major is still 1.
  device.usb_version_major = 1;
  device.usb_version_minor = 16;
  // 16 shifted into the minor's place is 0x100, which is the major's lowest bit. Only the high
  // byte is compared, so this pins down the major and leaves the minor nibble open.
  EXPECT_EQ(PackUsbVersion(device) >> 8, 1);
  device.usb_version_minor = 0;
  device.usb_version_subminor = 0x1f;
  // The subminor 0x1f is cut to 0xf. Uncut, its upper bit would land in the minor nibble, which
  // was just set to 0 so that it would show: 0x011f instead of 0x010f.
  EXPECT_EQ(PackUsbVersion(device), 0x010f);
  // In a USB endpoint address the top bit is the direction and the low four bits are the number,
  // so 0x81 is endpoint 1, IN.
  EXPECT_EQ(EndpointNumberFromAddress(0x81), 1);
  // An absent text and an empty one count as different, so a device without a serial is not the
  // same as one whose serial is empty.
  EXPECT_TRUE(TextsDiffer16(std::nullopt, u""));
  EXPECT_FALSE(TextsDiffer16(u"x", u"x"));
}

TEST(UsbRecordsTest, ListsReadBackWhatWasWritten) {
  UsbDeviceRecord device = Device();
  Message m(1, 0);
  const uint32_t holder = Holder(&m, 16);
  // An array of the two configurations and one of filters {product only, null, with serial}.
  const uint32_t array = PointerArray(&m, 2);
  for (uint32_t i = 0; i < 2; ++i) {
    PayloadFragment f{&m};
    SerializeUsbConfiguration(device.configurations[i], &f);
    // A pointer is stored as the distance from its own field to the target, and it leads forward
    // only. The array therefore has to be allocated before its elements, and the holder before the
    // array; links can be set once both ends exist.
    LinkPointer(&m, array + 8 + i * 8, f);
  }
  LinkPointer(&m, holder + 8, PayloadFragment{&m, array});
  PayloadReader r(&m);
  // Five elements are there beforehand and the wire has two, so the reader must shrink the vector
  // to the wire's count, not just overwrite its front.
  std::vector<UsbConfigurationRecord> configurations(5);
  ASSERT_TRUE(ReadUsbConfigurationList(r, holder + 8, &configurations));
  ASSERT_EQ(configurations.size(), 2u);
  ASSERT_EQ(configurations[1].interfaces[0].alternates.size(), 2u);
  EXPECT_EQ(configurations[1].interfaces[0].alternates[1].protocol_code, 80);

  Message f(1, 0);
  const uint32_t fholder = Holder(&f, 16);
  const uint32_t farray = PointerArray(&f, 3);
  UsbFilterRecord product_only{.product_id = 7}, serial{.vendor_id = 1, .serial_number = u"S"};
  PayloadFragment a{&f}, b{&f};
  SerializeUsbFilter(product_only, &a);
  LinkPointer(&f, farray + 8, a);
  SerializeUsbFilter(serial, &b);
  // The slots are at +8, +16 and +24. Skipping +16 leaves element 1 null.
  LinkPointer(&f, farray + 24, b);
  LinkPointer(&f, fholder + 8, PayloadFragment{&f, farray});
  PayloadReader fr(&f);
  // The vector already has the wire's count of three, so no resize can drop element 1: the reader
  // itself has to clear the owner filled in on the next line.
  std::vector<std::unique_ptr<UsbFilterRecord>> filters(3);
  filters[1] = std::make_unique<UsbFilterRecord>();
  ASSERT_TRUE(ReadUsbFilterList(fr, fholder + 8, &filters));
  ASSERT_TRUE(filters[0] && filters[2]);
  EXPECT_EQ(filters[1], nullptr);  // a null element frees the filter that was there
  // The absent vendor id must come back absent, not as an engaged 0, because a filter's meaning
  // depends on which ids are present.
  EXPECT_FALSE(filters[0]->vendor_id.has_value());
  EXPECT_EQ(filters[0]->product_id, 7);
  EXPECT_EQ(filters[2]->serial_number, u"S");
  EXPECT_FALSE(MatchUsbFilter(*filters[0], device));
}

// --- Bluetooth UUIDs and port records ------------------------------------------------------------

TEST(BluetoothUuidTest, ShortFormsExpandOverTheBaseUuid) {
  const BluetoothUuidValue short_form("180D"), prefixed("0x180d"),
      full("0000180D-0000-1000-8000-00805F9B34FB");
  EXPECT_EQ(short_form.format, kBluetoothUuid16);
  EXPECT_EQ(short_form.value, "180d");
  // The value keeps the short form while the canonical text is the 128-bit one. Case and a 0x
  // prefix are normalized away, so "180D" and "0x180d" end up the same.
  EXPECT_EQ(short_form.canonical, "0000180d-0000-1000-8000-00805f9b34fb");
  EXPECT_EQ(prefixed, short_form);
  EXPECT_EQ(full.format, kBluetoothUuid128);
  // These two have different formats (128 and 16 bits) and still compare equal, so equality does
  // not look at the format.
  EXPECT_EQ(full, short_form);
  EXPECT_EQ(BluetoothUuidValue("0000180d").format, kBluetoothUuid32);
  // In order: no digits, five digits, a letter that is no hex digit, a 0x prefix on the full form,
  // a digit where the first dash belongs (the length is still 36), and a prefix followed by 12
  // digits, which is neither 4 nor 8.
  for (const char* text : {"", "180d1", "18g0", "0x0000180d-0000-1000-8000-00805f9b34fb",
                           "0000180d00000-1000-8000-00805f9b34fb", "0x00000000180d"}) {
    const BluetoothUuidValue invalid(text);
    EXPECT_EQ(invalid.format, kBluetoothUuidInvalid) << text;
    EXPECT_TRUE(invalid.value.empty() && invalid.canonical.empty()) << text;
    EXPECT_TRUE(invalid.ToBytes().empty()) << text;
  }
  EXPECT_EQ(full.ToBytes().size(), 16u);
  // Through the GUID and back.
  EXPECT_EQ(BluetoothUuidValue(short_form.ToGuid()), short_form);
  // The GUID's text has braces and upper-case digits, unlike the canonical text, so the two cannot
  // be compared as strings.
  EXPECT_EQ(platform::GuidToString(short_form.ToGuid()), "{0000180D-0000-1000-8000-00805F9B34FB}");
}

TEST(PortRecordsTest, PortReaderTakesOnlyTheFullUuid) {
  std::array<uint8_t, 16> token{};
  // The first and last bytes differ from each other and from the zeros between them, so a token
  // that is reversed or cut short on the way would not compare equal.
  token[0] = 9;
  token[15] = 1;
  for (const char* text : {"180d", "0000180d", "0000180d-0000-1000-8000-00805f9b34fb"}) {
    // The vendor id is passed with its flag true and the product id with its flag false, and the
    // display name is absent. The checks after the read look for exactly this mix of present and
    // absent values.
    auto record = MakePortDescriptionRecord(token, u"/dev/ttyACM0", 2, "usb-1", 1, true, 0, false,
                                            BluetoothUuidValue(text), "extra", std::nullopt, "serial");
    // The record's UUID struct carries the text as given, not its expansion.
    record->bluetooth_service_class->canonical = text;
    Message m(1, 0);
    PayloadFragment f{&m};
    SerializePortDescriptionRecord(*record, &f);
    PayloadReader r(&m);
    PortDescriptionRecord read;
    // The full form has 32 hex digits and 4 dashes, 36 characters. The 4- and 8-digit forms are
    // valid for BluetoothUuidValue, yet the port reader has to refuse them.
    const bool full = std::strlen(text) == 36;
    EXPECT_EQ(ReadPortDescriptionRecord(r, f.offset, &read), full) << text;
    if (!full) continue;
    EXPECT_EQ(read.port.token, token);
    EXPECT_EQ(read.port.path, u"/dev/ttyACM0");
    EXPECT_EQ(read.port.device_instance_id, "usb-1");
    EXPECT_TRUE(read.port.has_vendor_id);
    EXPECT_FALSE(read.port.has_product_id);
    EXPECT_EQ(read.port.extra, "extra");
    EXPECT_FALSE(read.port.display_name.has_value());
    EXPECT_EQ(read.port.serial_number, "serial");
  }
  // Every optional disengaged: copies and destroys as such.
  auto bare = MakePortDescriptionRecord(token, u"", 0, "", 0, false, 0, false, std::nullopt, std::nullopt,
                                        std::nullopt, std::nullopt);
  PortDescriptionRecord copy = *bare;
  EXPECT_FALSE(copy.bluetooth_service_class || copy.port.extra || copy.port.display_name || copy.port.serial_number);
  // The unique_ptr still owns the record and will run its destructor later, so this call has to
  // leave an object that can be read and destroyed again, as the next line relies on.
  DestroyPortDescriptionRecord(bare.get());
  EXPECT_TRUE(bare->port.device_instance_id.empty());
}

TEST(DeviceRecordsTest, DeviceListsAndOptionalValues) {
  DeviceRecord device;
  device.id = "dev-1";
  device.vendor_id = 3;
  device.blocked = true;
  device.collections.push_back({{1, 2}, {5}, {}, {7, 8}});
  device.report_descriptor = {0x05, 0x01};
  Message m(1, 0);
  const uint32_t holder = Holder(&m, 24);
  const uint32_t array = PointerArray(&m, 2);
  PayloadFragment f{&m};
  SerializeDeviceRecord(device, &f);
  // Slot +16 is left unlinked, so the second device reads as a null owner.
  LinkPointer(&m, array + 8, f);
  LinkPointer(&m, holder + 8, PayloadFragment{&m, array});
  // An optional-u32 list {present 5, null}.
  const uint32_t values = PointerArray(&m, 2);
  const uint32_t box = Holder(&m, 16);
  // On the wire an optional number is a pointer to a 16-byte struct with the value at +8; a null
  // pointer means absent. Here 5 is present, and the second slot, never linked, is the absent one.
  testing::WirePut<uint32_t>(m, box + 8, 5);
  LinkPointer(&m, values + 8, PayloadFragment{&m, box});
  LinkPointer(&m, holder + 16, PayloadFragment{&m, values});
  PayloadReader r(&m);
  std::vector<std::unique_ptr<DeviceRecord>> devices;
  ASSERT_TRUE(ReadDeviceRecordList(r, holder + 8, &devices));
  ASSERT_EQ(devices.size(), 2u);
  ASSERT_TRUE(devices[0]);
  EXPECT_EQ(*devices[0], device);
  EXPECT_EQ(devices[1], nullptr);
  // The one old element, {9, 1}, must be overwritten and a second one added. An absent number
  // reads as {0, 0}, with both the value and the flag zero.
  std::vector<OptionalU32> optional(1, OptionalU32{9, 1});
  ASSERT_TRUE(ReadOptionalU32List(r, holder + 16, &optional));
  EXPECT_EQ(optional, (std::vector<OptionalU32>{{5, 1}, {0, 0}}));
  // The record stays owned by the vector, so destroying its contents must leave it equal to a
  // fresh record, ready for the vector's own cleanup.
  DestroyDeviceRecord(devices[0].get());
  EXPECT_EQ(*devices[0], DeviceRecord());
}

TEST(DeviceRecordsTest, GrantAndStateListsReadOwnedRecordsUntilTheFirstFailure) {
  const DeviceGrantRecord grant{"https://a.example", "dev-1", true, 7};
  const DeviceStateRecord state{"dev-2", 3, true};
  Message m(1, 0);
  const uint32_t holder = Holder(&m, 32);
  // Grants {grant, null}; states {state, a struct too short for its reader}.
  const uint32_t grants = PointerArray(&m, 2);
  PayloadFragment g{&m};
  SerializeDeviceGrantRecord(grant, &g);
  LinkPointer(&m, grants + 8, g);
  LinkPointer(&m, holder + 8, PayloadFragment{&m, grants});
  const uint32_t states = PointerArray(&m, 2);
  PayloadFragment s{&m};
  SerializeDeviceStateRecord(state, &s);
  LinkPointer(&m, states + 8, s);
  // This struct has a proper header but only 8 bytes of fields. It is linked second, so that the
  // first state has already been read when the list fails.
  LinkPointer(&m, states + 16, PayloadFragment{&m, Holder(&m, 16)});
  LinkPointer(&m, holder + 16, PayloadFragment{&m, states});
  // The state alone (pointers lead forward only, so it is written again).
  const uint32_t good_states = PointerArray(&m, 1);
  PayloadFragment again{&m};
  SerializeDeviceStateRecord(state, &again);
  LinkPointer(&m, good_states + 8, again);
  LinkPointer(&m, holder + 24, PayloadFragment{&m, good_states});
  PayloadReader r(&m);
  std::vector<std::unique_ptr<DeviceGrantRecord>> read_grants(3);
  read_grants[0] = std::make_unique<DeviceGrantRecord>();
  ASSERT_TRUE(ReadDeviceGrantRecordList(r, holder + 8, &read_grants));
  ASSERT_EQ(read_grants.size(), 2u);
  ASSERT_TRUE(read_grants[0]);
  EXPECT_EQ(*read_grants[0], grant);
  EXPECT_EQ(read_grants[1], nullptr);
  std::vector<std::unique_ptr<DeviceStateRecord>> read_states;
  // A failed read does not roll back: the vector has the wire's count and the elements before the
  // bad one are filled. A caller must therefore go by the result, not by what the vector holds.
  EXPECT_FALSE(ReadDeviceStateRecordList(r, holder + 16, &read_states));
  ASSERT_EQ(read_states.size(), 2u);
  ASSERT_TRUE(read_states[0]);
  EXPECT_EQ(*read_states[0], state);
  // The same vector is used again on purpose: it has two elements from the failed read and must
  // end with the one of this list.
  ASSERT_TRUE(ReadDeviceStateRecordList(r, holder + 24, &read_states));
  ASSERT_EQ(read_states.size(), 1u);
  EXPECT_EQ(*read_states[0], state);
}

// --- capture events and control ------------------------------------------------------------------

class Sink : public CaptureEventSink {
 public:
  void NotifyStarted(int32_t value) override { ints.push_back(value); }
  void AttachRemote(UnboundRemote) override {}
  void ReportValueRecord(std::unique_ptr<EventValueRecord> record) override {
    ++value_calls;
    value = std::move(record);
  }
  void ReportTextRecord(std::unique_ptr<EventTextRecord> record) override {
    ++text_calls;
    text = std::move(record);
  }
  void NotifyStopped(int32_t value) override { ints.push_back(value); }
  void NotifyPaused(int32_t value) override { ints.push_back(value); }
  void NotifyResumed(int32_t value) override { ints.push_back(value); }
  void NotifyError(int32_t value) override { ints.push_back(value); }
  std::vector<int32_t> ints;
  int value_calls = 0, text_calls = 0;
  std::unique_ptr<EventValueRecord> value;
  // It starts as a set pointer, so that a null record delivered by the stub shows as a change and
  // not as the initial state.
  std::unique_ptr<EventTextRecord> text = std::make_unique<EventTextRecord>();
};

// Validation comes first and a message that fails it never reaches the stub. A false result alone
// does not tell which of the two refused; tests that need to know look at the report's code.
bool Deliver(CaptureEventSinkStub* stub, Message* m) { return CaptureEventSinkMessageValidator(m) && stub->Accept(m); }

TEST(CaptureEventSinkTest, RecordsReachTheSink) {
  testing::EnsureTestSetUp();
  Sink sink;
  CaptureEventSinkStub stub(&sink);
  // A null text record arrives as a null owner.
  Message null_text = Request(kCaptureEventSink_ReportTextRecordId, 16);
  ASSERT_TRUE(Deliver(&stub, &null_text));
  EXPECT_EQ(sink.text_calls, 1);
  EXPECT_EQ(sink.text, nullptr);

  // A version-12 value record with bit 0 of byte 40 set delivers false.
  EventValueRecord written{2.5, 1, 2, 3, true};
  for (uint32_t version : {12u, 13u}) {
    Message m(kCaptureEventSink_ReportValueRecordId, 0);
    const uint32_t s = Holder(&m, 16);
    PayloadFragment f{&m};
    SerializeEventValueRecord(written, &f);
    // The serializer wrote its own version, so the header's version at +4 is replaced. The flag's
    // byte is still in the message for version 12, and only the reader's version check keeps it
    // from being delivered.
    testing::WirePut<uint32_t>(m, f.offset + 4, version);
    if (version == 12) testing::WirePut<uint32_t>(m, f.offset, 40);  // the byte at 40 lies past a version-12 struct
    LinkPointer(&m, s + 8, f);
    ASSERT_TRUE(Deliver(&stub, &m)) << version;
    ASSERT_TRUE(sink.value) << version;
    // The same bytes give true at version 13 and false at 12. A field its sender's version did not
    // have takes its default, while the older fields, such as the third, are read at either
    // version.
    EXPECT_EQ(sink.value->final_value, version == 13) << version;
    EXPECT_EQ(sink.value->third, 3);
  }

  // A text record with formats; one that is no capture format refuses the read (ordinal 3).
  EventTextRecord record{"camera", "front", "", {{640, 480, 30.0f, capture::kCapturePixelI420}}};
  // The valid pass has to come first, as the other one breaks the shared record by setting the
  // width to -1.
  for (bool valid : {true, false}) {
    if (!valid) record.formats[0].width = -1;
    Message m(kCaptureEventSink_ReportTextRecordId, 0);
    const uint32_t s = Holder(&m, 16);
    PayloadFragment f{&m};
    SerializeEventTextRecord(record, &f);
    LinkPointer(&m, s + 8, f);
    // A watch made anew in each pass sees that pass's reports alone. It is made after the message
    // is built and before it is delivered.
    ReportWatch watch;
    EXPECT_EQ(Deliver(&stub, &m), valid);
    if (valid) {
      ASSERT_TRUE(sink.text);
      EXPECT_EQ(sink.text->source, "camera");
      EXPECT_EQ(sink.text->formats, record.formats);
    } else {
      ASSERT_EQ(watch.reports().size(), 1u);
      // Code 17 is the reader's refusal: the message passed validation, its layout being right,
      // and was stopped while its values were read.
      EXPECT_EQ(watch.reports()[0].code, 17);
      EXPECT_EQ(watch.reports()[0].ordinal, 3u);
    }
  }
  // The two calls are the null record and the valid one. The refused record must not be counted,
  // since the sink is called only after a complete read.
  EXPECT_EQ(sink.text_calls, 2);
  // Ids past 7 are not the sink's.
  Message other = Request(8, 16);
  // The validator is left out here, so the stub itself has to turn the id away. The sink has eight
  // methods, with ids 0 to 7, so 8 is the first that is not one of them.
  EXPECT_FALSE(stub.Accept(&other));
}

TEST(CaptureRecordsTest, ByteSetsAndKindLists) {
  // The result is sorted and free of duplicates: the second 3 is dropped.
  EXPECT_EQ(MakeByteSet({3, 1, 3, 2}), (std::vector<uint8_t>{1, 2, 3}));
  Message m(1, 0);
  const uint32_t holder = Holder(&m, 16);
  // An 8-byte header and three 4-byte kinds make 20 bytes, the size written in the header. The 4
  // more are padding up to a multiple of 8 and are not counted there.
  const uint32_t array = m.Allocate(8 + 3 * 4 + 4);
  testing::WirePut<uint32_t>(m, array, 20);
  testing::WirePut<uint32_t>(m, array + 4, 3);
  testing::WirePut<uint32_t>(m, array + 8, 1);
  testing::WirePut<uint32_t>(m, array + 12, 3);
  testing::WirePut<uint32_t>(m, array + 16, 4);  // past the highest kind
  LinkPointer(&m, holder + 8, PayloadFragment{&m, array});
  PayloadReader r(&m);
  std::vector<uint8_t> kinds;
  EXPECT_FALSE(ReadCaptureSourceKindList(r, holder + 8, &kinds));
  // The vector is sized to three before the kinds are read, so the refused third one is left as 0
  // behind the two good ones.
  EXPECT_EQ(kinds, (std::vector<uint8_t>{1, 3, 0}));  // what was read stays
  // The kind is patched in the message itself and the same reader is used again, so the second
  // read passes or fails on this one value.
  testing::WirePut<uint32_t>(m, array + 16, 2);
  EXPECT_TRUE(ReadCaptureSourceKindList(r, holder + 8, &kinds));
  EXPECT_EQ(kinds, (std::vector<uint8_t>{1, 3, 2}));
}

TEST(CaptureRecordsTest, GroupRecordListsKeepOrReplaceTheirElements) {
  EventGroupRecordD linked;
  linked.name = "camera";
  linked.kind = 2;
  linked.link = std::make_unique<std::pair<std::string, net::Url>>("home", net::Url::Parse("https://example.test/"));
  linked.origin = net::Origin::Create(net::Url::Parse("https://example.test/"));
  Message m(1, 0);
  const uint32_t holder = Holder(&m, 16);
  const uint32_t array = PointerArray(&m, 2);
  PayloadFragment f{&m};
  SerializeEventGroupRecordD(linked, &f);
  LinkPointer(&m, array + 8, f);
  LinkPointer(&m, holder + 8, PayloadFragment{&m, array});
  PayloadReader r(&m);
  // A null element reads as a default record.
  std::vector<EventGroupRecordD> records(2);
  // This element exists already and the count matches, so a reader that skips nulls would leave
  // the name in place. The list must reset it; ReadRectList below does the opposite and leaves
  // such an element alone.
  records[1].name = "kept";
  ASSERT_TRUE(ReadEventGroupRecordList(r, holder + 8, &records));
  EXPECT_EQ(records[0].name, "camera");
  ASSERT_TRUE(records[0].link);
  EXPECT_EQ(records[0].link->second.text(), "https://example.test/");
  ASSERT_TRUE(records[0].origin);
  EXPECT_TRUE(records[1].name.empty());
  std::vector<std::unique_ptr<EventGroupRecordD>> owned;
  ASSERT_TRUE(ReadOwnedEventGroupRecordList(r, holder + 8, &owned));
  ASSERT_EQ(owned.size(), 2u);
  // The list of owners keeps a null element as a null pointer, where the list of values above
  // turns it into a default record.
  EXPECT_EQ(owned[1], nullptr);

  // The run step leaves the caller's pair empty and hands over the record.
  StringPairTextRecord pair{"a", 7, "b"};
  auto text = std::make_unique<EventTextRecord>();
  text->source = "tab";
  std::string seen;
  // Both objects are passed by address so that the call can move them out before running the
  // callback. The pointer to the result text is bound unowned, which holds because the callback
  // runs within this call.
  RunEventGroupCallback(base::BindOnce(
                            [](std::string* seen, uint32_t value, std::unique_ptr<EventTextRecord> record,
                               StringPairTextRecord taken) {
                              *seen = std::to_string(value) + record->source + taken.first + taken.second +
                                      std::to_string(taken.value);
                            },
                            &seen),
                        5, &text, &pair);
  // The pieces in order are 5, the source "tab", the pair's texts "a" and "b", and its number 7.
  EXPECT_EQ(seen, "5tabab7");
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(pair, StringPairTextRecord());
}

// Records A to E written and read back. A full record A nests B and C (and D in their lists); a
// sparse one leaves every nullable member null. Record E carries the rest.
EventGroupRecordD Source(const std::string& name) {
  EventGroupRecordD d;
  d.name = name;
  d.kind = 3;
  d.origin = net::Origin::Create(net::Url::Parse("https://" + name + ".test/"));
  return d;
}

// The full record is read first and the sparse one into the same object, so the second read also
// shows that old members are cleared. Presence is tested apart from content: empty texts and lists
// are set where absence would be a different value.
TEST(CaptureRecordsTest, FurtherGroupRecordsRoundTrip) {
  EventGroupRecordA full;
  full.name = "screen";
  full.label = "Screen 1";
  full.kind = 1;
  full.flags = 0x30;
  full.sources.push_back(Source("a"));
  full.sources.push_back(Source("b"));
  full.detail = std::make_unique<EventGroupRecordB>();
  full.detail->width = 1920;
  full.detail->height = -1;
  full.detail->rows = {{1, 2, 3}, {}, {-4}};
  full.detail->link = std::make_unique<std::pair<std::string, net::Url>>("help", net::Url::Parse("https://h.test/x"));
  full.detail->scale = 1.5;
  full.detail->origin = net::Origin::Create(net::Url::Parse("https://o.test/"));
  // A note that is present but empty must come back engaged; the title is the ordinary case beside
  // it.
  full.detail->note = "";
  full.detail->title = "title";
  full.detail->more = std::make_unique<EventGroupRecordC>();
  // This refers to a record owned through full.detail, so filling it in fills the tree that is
  // serialized below.
  EventGroupRecordC& c = *full.detail->more;
  c.note = "note";
  c.sources.push_back(Source("c"));
  c.count = 7;
  // The null comes before the real source, so a reader that drops nulls would move "d" to index 0
  // and give a count of one.
  c.owned_sources.push_back(nullptr);
  c.owned_sources.push_back(std::make_unique<EventGroupRecordD>(Source("d")));
  c.values = std::vector<int64_t>{};  // present and empty: not the same as absent
  c.origin = std::make_unique<net::Origin>(net::Origin::Create(net::Url::Parse("https://c.test/")));
  c.texts = std::make_unique<std::vector<std::string>>(std::vector<std::string>{"x", ""});

  Message m(1, 0);
  PayloadFragment f{&m};
  SerializeEventGroupRecordA(full, &f);
  PayloadReader r(&m);
  EventGroupRecordA a;
  ASSERT_TRUE(ReadEventGroupRecordA(r, f.offset, &a));
  EXPECT_EQ(a.name, "screen");
  EXPECT_EQ(a.label, "Screen 1");
  EXPECT_EQ(a.flags, 0x30);
  ASSERT_EQ(a.sources.size(), 2u);
  EXPECT_EQ(a.sources[1].name, "b");
  ASSERT_TRUE(a.detail);
  const EventGroupRecordB& b = *a.detail;
  EXPECT_EQ(b.height, -1);
  EXPECT_EQ(b.rows, full.detail->rows);
  ASSERT_TRUE(b.link);
  EXPECT_EQ(b.link->second.text(), "https://h.test/x");
  EXPECT_EQ(b.scale, 1.5);
  ASSERT_TRUE(b.origin);
  // An origin has no path, so the slash at the end of the URL it was made from is gone.
  EXPECT_EQ(b.origin->Serialize(), "https://o.test");
  EXPECT_EQ(b.note, std::optional<std::string>(""));
  EXPECT_EQ(b.title, "title");
  ASSERT_TRUE(b.more);
  EXPECT_EQ(b.more->note, "note");
  EXPECT_EQ(b.more->count, 7);
  ASSERT_EQ(b.more->owned_sources.size(), 2u);
  EXPECT_EQ(b.more->owned_sources[0], nullptr);
  ASSERT_TRUE(b.more->owned_sources[1]);
  EXPECT_EQ(b.more->owned_sources[1]->name, "d");
  ASSERT_TRUE(b.more->values);
  EXPECT_TRUE(b.more->values->empty());
  ASSERT_TRUE(b.more->origin);
  ASSERT_TRUE(b.more->texts);
  EXPECT_EQ(*b.more->texts, (std::vector<std::string>{"x", ""}));

  // The sparse record: the nullable members come back empty, even over a record that held them.
  EventGroupRecordA sparse;
  sparse.detail = std::make_unique<EventGroupRecordB>();
  // The nested records are set but left at their defaults. With a null detail, the nullable
  // members of the inner records would never be read.
  sparse.detail->more = std::make_unique<EventGroupRecordC>();
  Message s(1, 0);
  PayloadFragment sf{&s};
  SerializeEventGroupRecordA(sparse, &sf);
  PayloadReader sr(&s);
  ASSERT_TRUE(ReadEventGroupRecordA(sr, sf.offset, &a));
  EXPECT_TRUE(a.sources.empty());
  ASSERT_TRUE(a.detail && a.detail->more);
  EXPECT_FALSE(a.detail->link);
  EXPECT_FALSE(a.detail->origin);
  EXPECT_FALSE(a.detail->note);
  EXPECT_FALSE(a.detail->more->note);
  EXPECT_FALSE(a.detail->more->values);
  EXPECT_FALSE(a.detail->more->origin);
  EXPECT_FALSE(a.detail->more->texts);

  EventGroupRecordE e;
  e.title = {"mic", std::nullopt};
  e.value.timestamp = 2.5;
  e.value.third = -9;
  e.value.final_value = true;
  e.codes = {5, 6};
  e.labels = {"left", "right"};
  e.sources.push_back(Source("e"));
  // An engaged -1 checks the sign and the presence at once: it must not be mistaken for "no
  // value".
  e.sequence = -1;
  e.text = std::make_unique<EventTextRecord>();
  e.text->source = "tab";
  e.values = std::vector<int64_t>{1, -2};
  e.texts = std::make_unique<std::vector<std::string>>(std::vector<std::string>{"t"});
  Message em(1, 0);
  PayloadFragment ef{&em};
  SerializeEventGroupRecordE(e, &ef);
  PayloadReader er(&em);
  EventGroupRecordE back;
  ASSERT_TRUE(ReadEventGroupRecordE(er, ef.offset, &back));
  EXPECT_EQ(back.title.first, "mic");
  // The second half of the title is optional by itself, so it can be absent while the first half
  // is set.
  EXPECT_FALSE(back.title.second);
  EXPECT_EQ(back.value, e.value);
  EXPECT_EQ(back.codes, e.codes);
  EXPECT_EQ(back.labels, e.labels);
  ASSERT_EQ(back.sources.size(), 1u);
  EXPECT_EQ(back.sequence, std::optional<int64_t>(-1));
  ASSERT_TRUE(back.text);
  EXPECT_EQ(back.text->source, "tab");
  EXPECT_FALSE(back.note);
  EXPECT_EQ(back.values, e.values);
  EXPECT_FALSE(back.origin);
  ASSERT_TRUE(back.texts);
  EXPECT_EQ(*back.texts, (std::vector<std::string>{"t"}));
}

TEST(CaptureRecordsTest, FurtherGroupRecordsRefuseBrokenParts) {
  EventGroupRecordA full;
  full.name = "window";
  full.detail = std::make_unique<EventGroupRecordB>();
  full.detail->title = "kept";
  full.detail->more = std::make_unique<EventGroupRecordC>();
  full.detail->more->sources.push_back(Source("c"));
  const struct {
    const char* what;
    int patch;  // 0: the A struct's size, 1: C's source pointer, 2: B's title pointer
  } cases[] = {{"a short A struct", 0}, {"a source pointer past the message", 1}, {"a title pointer past it", 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Message m(1, 0);
    PayloadFragment f{&m};
    SerializeEventGroupRecordA(full, &f);
    PayloadReader r(&m);
    EventGroupRecordA probe;
    // The message has to read well before the patch, so the failure that follows can only come
    // from the patched bytes.
    ASSERT_TRUE(ReadEventGroupRecordA(r, f.offset, &probe));
    // Following a pointer means adding its value to the offset of the field that holds it. The
    // path goes from A's detail at +40 to B, from B's pointer at +64 to C, and from C's at +16 to
    // the source array. A changed struct layout would break these numbers.
    const uint64_t b = f.offset + 40 + testing::WireGet<uint64_t>(m, f.offset + 40);
    const uint64_t more = b + 64 + testing::WireGet<uint64_t>(m, b + 64);
    const uint64_t sources = more + 16 + testing::WireGet<uint64_t>(m, more + 16);
    switch (c.patch) {
      case 0:
        // At 40 bytes the struct ends just before the detail pointer at +40, so it no longer
        // covers a field the reader needs.
        testing::WirePut<uint32_t>(m, f.offset, 40);
        break;
      case 1:
        // This is the array's first slot, past its 8-byte header. The distance 0x10000 leads far
        // beyond this small message; no validator runs in this test, so the reader has to check
        // the bounds itself.
        testing::WirePut<uint64_t>(m, sources + 8, 0x10000);
        break;
      case 2:
        testing::WirePut<uint64_t>(m, b + 56, 0x10000);
        break;
    }
    EventGroupRecordA a;
    EXPECT_FALSE(ReadEventGroupRecordA(r, f.offset, &a));
    EventGroupRecordE e;
    EXPECT_FALSE(ReadEventGroupRecordE(r, f.offset, &e));  // an A struct is too short for an E
  }
  // The A list keeps elements it already has when the count matches.
  Message m(1, 0);
  const uint32_t holder = Holder(&m, 16);
  const uint32_t array = PointerArray(&m, 2);
  PayloadFragment f{&m};
  SerializeEventGroupRecordA(full, &f);
  // The second slot is linked and the first stays null, so the null element falls on the record
  // that has a name already and must lose it.
  LinkPointer(&m, array + 16, f);
  LinkPointer(&m, holder + 8, PayloadFragment{&m, array});
  PayloadReader r(&m);
  std::vector<EventGroupRecordA> records(2);
  records[0].name = "reset";
  ASSERT_TRUE(ReadEventGroupRecordAList(r, holder + 8, &records));
  EXPECT_TRUE(records[0].name.empty());
  EXPECT_EQ(records[1].name, "window");
  ASSERT_TRUE(records[1].detail);
  EXPECT_EQ(records[1].detail->title, "kept");
  std::vector<std::unique_ptr<EventGroupRecordA>> owned;
  ASSERT_TRUE(ReadOwnedEventGroupRecordAList(r, holder + 8, &owned));
  ASSERT_EQ(owned.size(), 2u);
  EXPECT_EQ(owned[0], nullptr);
  EXPECT_EQ(owned[1]->name, "window");
}

// Each override notes its position in the declaration order, so the list shows which methods ran
// and in which sequence. Positions and ids are not the same: DescribeDevice is 5 with id 4, and
// CheckSession takes two positions for one id. Only CheckSession answers; the other callbacks are
// dropped.
class Control : public CaptureControlHost {
 public:
  void OpenSession(int32_t, CaptureTwoTextRecord, bool, CaptureOptionsRecord, OpenSessionCallback) override {
    slots.push_back(1);
  }
  void SelectDevice(std::string, bool) override { slots.push_back(2); }
  void CloseSession(int32_t) override { slots.push_back(3); }
  void FocusSource(std::string, std::optional<Token> token) override {
    slots.push_back(4);
    focused = token;
  }
  void DescribeDevice(int32_t, std::string, int32_t, DescribeDeviceCallback) override { slots.push_back(5); }
  void CancelRequest(std::string) override { slots.push_back(6); }
  void SetCapturing(std::optional<Token>, int32_t, bool) override { slots.push_back(7); }
  void ForgetDevice(std::string) override { slots.push_back(8); }
  void CropTo(std::optional<Token>, int32_t, CapturePairValue, int32_t, CropToCallback) override { slots.push_back(9); }
  void CheckSession(int32_t, std::optional<Token>, std::optional<Token>, CheckSessionCallback callback) override {
    slots.push_back(10);
    std::move(callback).Run(true);
  }
  bool CheckSessionSync(int32_t, std::optional<Token>, std::optional<Token>, bool*) override {
    slots.push_back(11);
    return true;
  }
  void LinkSources(std::optional<Token>, std::optional<Token>, LinkSourcesCallback) override { slots.push_back(12); }
  std::vector<int> slots;
  // It starts engaged, so that a null token has to overwrite it to be seen.
  std::optional<Token> focused = Token{1, 1};
};

TEST(CaptureControlHostTest, DispatchersTakeTheirOwnIds) {
  testing::EnsureTestSetUp();
  Control control;
  CaptureControlHostStub stub(&control);
  // Id 4 expects a reply: the dispatch without reply refuses it.
  Message describe = Request(kCaptureControlHost_DescribeDeviceId, 24, kMessageExpectsResponse);
  EXPECT_FALSE(stub.Accept(&describe));
  // Ids past 10 belong to neither dispatch.
  for (uint32_t id : {11u, 12u, 0xffffffffu}) {
    Message m = Request(id, 32);
    EXPECT_FALSE(stub.Accept(&m)) << id;
    Message r = Request(id, 32, kMessageExpectsResponse);
    // No responder is given, so the refusal must come before anything tries to reply.
    EXPECT_FALSE(stub.AcceptWithResponder(&r, nullptr)) << id;
    EXPECT_FALSE(CaptureControlHostMessageValidator(&r)) << id;
  }
  // None of the refused messages may have reached the implementation, not even the known id that
  // came through the wrong dispatcher.
  EXPECT_TRUE(control.slots.empty());
  // A null token reads as an empty optional.
  Message focus(kCaptureControlHost_FocusSourceId, 0);
  SerializeCaptureControlHost_FocusSource_Params(&focus, "screen:1", std::nullopt);
  ASSERT_TRUE(CaptureControlHostMessageValidator(&focus));
  ASSERT_TRUE(stub.Accept(&focus));
  EXPECT_FALSE(control.focused.has_value());
  // Method 9 asked synchronously reaches the asynchronous slot (10) here.
  testing::RawReplyPipe pipe;
  Message check(kCaptureControlHost_CheckSessionId, kMessageExpectsResponse | kMessageIsSync);
  SerializeCaptureControlHost_CheckSession_Params(&check, 4, std::nullopt, Token{2, 3});
  ASSERT_TRUE(CaptureControlHostMessageValidator(&check));
  ASSERT_TRUE(stub.AcceptWithResponder(&check, pipe.MakeResponder(CaptureControlHostInfo())));
  // The 4 is from FocusSource and the 10 from CheckSession; an 11 would mean that the sync flag
  // had chosen the synchronous override.
  EXPECT_EQ(control.slots, (std::vector<int>{4, 10}));
  Message reply = testing::ReadWhenThere(pipe.far_end);
  // The reply takes over the request's sync flag, while the flag that asked for a response gives
  // way to the one that marks a response.
  EXPECT_EQ(reply.flags(), kMessageIsResponse | kMessageIsSync);
}

TEST(CaptureControlHostTest, ResultListsTakeTheWireCount) {
  Message m(1, 0);
  const uint32_t holder = Holder(&m, 16);
  const uint32_t array = PointerArray(&m, 2);
  for (uint32_t i = 0; i < 2; ++i) {
    CaptureResultRecord result;
    result.code = static_cast<int32_t>(i + 1);
    result.detail = i == 0 ? "ok" : "busy";
    PayloadFragment f{&m};
    SerializeCaptureResultRecord(result, &f);
    LinkPointer(&m, array + 8 + i * 8, f);
  }
  LinkPointer(&m, holder + 8, PayloadFragment{&m, array});
  PayloadReader r(&m);
  // There are more owners than results, so the three surplus ones must go and the count be the
  // wire's.
  std::vector<std::unique_ptr<CaptureResultRecord>> results(5);
  ASSERT_TRUE(ReadCaptureResultRecordList(r, holder + 8, &results));
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[1]->code, 2);
  EXPECT_EQ(results[1]->detail, "busy");
}

TEST(CaptureControlHostTest, DescriptionRepliesReadBack) {
  render_common::CaptureDeviceDescription description;
  description.id = "cam-1";
  description.group_id = "group";
  description.name = "Front camera";
  description.capture_handle_flags = 3;
  description.display_media_details = std::make_unique<render_common::DisplayMediaDetails>();
  description.display_media_details->surface_kind = 2;
  description.display_media_details->logical_surface = true;
  Message m(1, 0);
  PayloadFragment f{&m};
  SerializeCaptureDeviceDescription(description, &f);
  PayloadReader r(&m);
  // The reader makes the record itself, so an empty owner is enough. The output device id was
  // never set and must come back absent, not empty.
  std::unique_ptr<render_common::CaptureDeviceDescription> read;
  ASSERT_TRUE(ReadCaptureDeviceDescription(r, f.offset, &read));
  EXPECT_EQ(read->id, "cam-1");
  EXPECT_EQ(read->group_id, "group");
  EXPECT_FALSE(read->matched_output_device_id.has_value());
  EXPECT_EQ(read->name, "Front camera");
  EXPECT_EQ(read->audio_parameters, description.audio_parameters);
  EXPECT_EQ(read->capture_handle_flags, 3);
  ASSERT_TRUE(read->display_media_details);
  EXPECT_EQ(read->display_media_details->surface_kind, 2);
  EXPECT_TRUE(read->display_media_details->logical_surface);
}

// --- rectangle lists -----------------------------------------------------------------------------

TEST(RectListsTest, RangeRulesAndNulls) {
  Message m(1, 0);
  PayloadFragment f{&m};
  WriteRectList({Rect{0x7ffffff0, 0, 0x100, 0}, Rect{}, Rect{1, 2, 3, 4}}, &f);
  testing::WirePut<uint64_t>(m, f.offset + 16, 0);  // the second element travels as null
  PayloadReader r(&m);
  std::vector<IntRect> rects(3, Rect{9, 9, 9, 9});
  ASSERT_TRUE(ReadRectList(r, f.offset, &rects));
  // The right edge would be 0x7ffffff0 + 0x100, past the largest 32-bit value, so the width is cut
  // to 0x7fffffff - 0x7ffffff0 = 0xf. The rectangle is accepted, not refused.
  EXPECT_EQ(rects[0], (Rect{0x7ffffff0, 0, 0xf, 0}));
  EXPECT_EQ(rects[1], (Rect{9, 9, 9, 9}));  // a kept element stays as it was
  EXPECT_EQ(rects[2], (Rect{1, 2, 3, 4}));
  // With one element beforehand, elements 1 and 2 are added by the read. The null at index 1 now
  // falls on an added element, which is why the result differs from the one above for the same
  // message.
  std::vector<IntRect> fresh(1, Rect{9, 9, 9, 9});
  ASSERT_TRUE(ReadRectList(r, f.offset, &fresh));
  EXPECT_EQ(fresh[1], Rect{});  // a new element is zeroed
  // Offset 0 stands for an absent list: the read succeeds and empties the vector, which still has
  // three elements from the read before.
  ASSERT_TRUE(ReadOptionalRectList(r, 0, &fresh));
  EXPECT_TRUE(fresh.empty());
  // A negative width fails the list.
  Message n(1, 0);
  PayloadFragment g{&n};
  WriteRectList({Rect{0, 0, -1, 0}}, &g);
  PayloadReader nr(&n);
  // A negative width is an error, while one that is too large is merely cut.
  EXPECT_FALSE(ReadRectList(nr, g.offset, &fresh));
}

// --- dispatchers and their ids -------------------------------------------------------------------

class Registrar : public RemoteRegistrar {
 public:
  void RegisterRemote(UnboundRemote remote) override { registered.push_back(std::move(remote)); }
  std::vector<UnboundRemote> registered;
};

class Hold : public PowerHold {
 public:
  void RequestHold() override { ++calls; }
  void CancelHold() override { ++calls; }
  void AddHoldReceiver(UnboundReceiver) override { ++calls; }
  void ChangeHoldType(int32_t, ChangeHoldTypeCallback) override { ++calls; }
  void GetHoldType(GetHoldTypeCallback) override { ++calls; }
  // One counter serves all the methods, since the test needs only to see that none of them was
  // called.
  int calls = 0;
};

TEST(DeviceInterfacesTest, StubsRefuseOtherInterfacesIds) {
  testing::EnsureTestSetUp();
  Hold hold;
  PowerHoldStub hold_stub(&hold);
  Message provider_id = Request(kPowerHoldProvider_BindContextByIdId, 16);
  // The id belongs to another power-hold interface and the message is well formed, so the id alone
  // must cause the refusal, in the stub and in the validator.
  EXPECT_FALSE(hold_stub.Accept(&provider_id));
  EXPECT_FALSE(PowerHoldMessageValidator(&provider_id));
  EXPECT_EQ(hold.calls, 0);
  // A type or reason the holds do not know fails the read, naming ordinal 0 of the context.
  ReportWatch watch;
  Message m(kPowerHoldContext_GetHoldId, 0);
  UnboundRemote near;
  UnboundReceiver receiver;
  ASSERT_TRUE(CreateMessagePipe(&near, &receiver));
  SerializePowerHoldContext_GetHold_Params(&m, 0, 3, "Brontile", receiver);
  // The stub has no implementation behind it, so the refusal of reason 3 has to come while the
  // params are read, before any call is made.
  EXPECT_FALSE(PowerHoldContextMessageValidator(&m) && PowerHoldContextStub(nullptr).Accept(&m));

  Registrar registrar;
  RemoteRegistrarStub registrar_stub(&registrar);
  Message client_id = Request(kClientRegistrar_RegisterClientId, 16);
  EXPECT_FALSE(registrar_stub.Accept(&client_id));
  EXPECT_TRUE(registrar.registered.empty());
  // These lookups are compared by address: each id must lead to its own method's entry, so two
  // methods with equal contents would still be told apart.
  EXPECT_EQ(RemoteRegistrarMethodInfo(Message(kRemoteRegistrar_RegisterRemoteId, 0)), &RemoteRegistrar_RegisterRemote_StableHash);
  EXPECT_EQ(ClientRegistrarMethodInfo(Message(kClientRegistrar_RegisterClientId, 0)), &ClientRegistrar_RegisterClient_StableHash);
  EXPECT_EQ(PowerHoldMethodInfo(Message(kPowerHold_RequestHoldId, 0)), &PowerHold_RequestHold_StableHash);
  EXPECT_EQ(ThreeValueSourceMethodInfo(Message(kThreeValueSource_GetThreeValuesId, 0)), &ThreeValueSource_GetThreeValues_StableHash);
  EXPECT_EQ(RectQueryHostMethodInfo(Message(kRectQueryHost_GetRectsForRemoteId, 0)), &RectQueryHost_GetRectsForRemote_StableHash);
  EXPECT_EQ(UsbDeviceAccessMethodInfo(Message(kUsbDeviceAccess_SetClientId, 0)), &UsbDeviceAccess_SetClient_StableHash);

  // USB access: id 5 is no method; ids 0 and 1 expect replies.
  Message past = Request(5, 16);
  // An unknown id gives null, so callers have to check the result before they use it.
  EXPECT_EQ(UsbDeviceAccessMethodInfo(past), nullptr);
  UsbDeviceAccessStub usb_stub(nullptr);
  EXPECT_FALSE(usb_stub.Accept(&past));
  for (uint32_t id : {0u, 1u}) {
    Message with_reply = Request(id, 16);
    // These two methods need a responder, so the dispatch without one must refuse them even though
    // the ids are known. With a null implementation, a call that got through would have no object
    // to act on.
    EXPECT_FALSE(UsbDeviceAccessStub(nullptr).Accept(&with_reply)) << id;
  }
}

}  // namespace
}  // namespace ipc::bindings
