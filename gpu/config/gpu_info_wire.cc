#include "gpu/config/gpu_info_wire.h"

#include <cstring>
#include <utility>
#include <variant>

#include "base/logging.h"
#include "base/strings/utf.h"
#include "gpu/config/gpu_control_list.h"

namespace gpu {

using ipc::bindings::LinkPointer;
using ipc::bindings::Message;
using ipc::bindings::PayloadFragment;

namespace {

// The struct behind the pointer field at `field`: `*at` its offset, 0 for null.
bool StructAt(const PayloadReader& reader, uint64_t field, uint32_t size, uint64_t* at) {
  if (!reader.Target(field, at)) return false;
  return *at == 0 || reader.Struct(*at, size);
}

bool ReadDuration(const PayloadReader& reader, uint64_t at, base::TimeDelta* out) {
  *out = base::Microseconds(reader.Get<int64_t>(at + 8));
  return true;
}

bool ReadGlImplementationParts(const PayloadReader& reader, uint64_t at, GlImplementationParts* out) {
  out->gl = reader.Get<uint32_t>(at + 8);
  out->translation = reader.Get<uint32_t>(at + 12);
  return true;
}

bool ReadSupportLevelBlock(const PayloadReader& reader, uint64_t at, SupportLevelBlock* block) {
  const uint8_t flags = reader.Get<uint8_t>(at + 8);
  block->support_flag_1 = flags & 1;
  block->support_flag_2 = flags & 2;
  uint32_t* levels[4] = {&block->support_level_1, &block->support_level_2, &block->support_level_3,
                         &block->support_level_4};
  for (int i = 0; i < 4; ++i) {
    const uint32_t level = reader.Get<uint32_t>(at + 12 + 4 * i);
    if (level <= kSupportLevelSoftware) *levels[i] = level;
  }
  return true;
}

bool ReadRecordSize(const PayloadReader& reader, uint64_t field, RecordSize* size) {
  uint64_t at = 0;
  if (!StructAt(reader, field, 16, &at)) return false;
  if (at == 0) return true;
  size->width = reader.Get<uint32_t>(at + 8);
  size->height = reader.Get<uint32_t>(at + 12);
  return true;
}

bool ReadElement(const PayloadReader& reader, uint64_t at, GpuDeviceRecord* out) {
  return reader.Struct(at, kGpuDeviceWireSize) && ReadGpuDeviceRecord(reader, at, out);
}
bool ReadElement(const PayloadReader& reader, uint64_t at, CapabilityRecordA* out) {
  if (!reader.Struct(at, 32)) return false;
  uint32_t* values[5] = {&out->value_1, &out->value_2, &out->value_3, &out->value_4, &out->value_5};
  for (int i = 0; i < 5; ++i) *values[i] = reader.Get<uint32_t>(at + 8 + 4 * i);
  out->flag = reader.Get<uint8_t>(at + 28) & 1;
  return true;
}
bool ReadElement(const PayloadReader& reader, uint64_t at, CapabilityRecordB* out) {
  if (!reader.Struct(at, 40)) return false;
  uint32_t* values[7] = {&out->value_1, &out->value_2, &out->value_3, &out->value_4,
                         &out->value_5, &out->value_6, &out->value_7};
  for (int i = 0; i < 7; ++i) *values[i] = reader.Get<uint32_t>(at + 8 + 4 * i);
  return true;
}
bool ReadElement(const PayloadReader& reader, uint64_t at, CapabilityRecordC* out) {
  if (!reader.Struct(at, 40)) return false;
  const uint32_t kind = reader.Get<uint32_t>(at + 8);
  if (kind >= 3) {
    base::ReportNotReached();
    return false;
  }
  out->kind = kind;
  return ReadRecordSize(reader, at + 16, &out->size_a) && ReadRecordSize(reader, at + 24, &out->size_b) &&
         ReadSmallEnumArray(reader, at + 32, &out->sub_kinds);
}

// The array of pointers behind the pointer field at `field`: `*array` 0 for null.
bool PointerArray(const PayloadReader& reader, uint64_t field, uint64_t* array, uint32_t* count) {
  if (!reader.Target(field, array)) return false;
  return *array == 0 || reader.Array(*array, 8, count);
}

template <typename Record>
bool ReadArrayOf(const PayloadReader& reader, uint64_t field, std::vector<Record>* out) {
  uint64_t array = 0;
  uint32_t count = 0;
  if (!PointerArray(reader, field, &array, &count)) return false;
  if (array == 0) {
    out->clear();
    return true;
  }
  if (out->size() != count) *out = std::vector<Record>(count);
  for (uint32_t i = 0; i < count; ++i) {
    uint64_t element = 0;
    if (!reader.Target(array + 8 + uint64_t{i} * 8, &element)) return false;
    if (element != 0 && !ReadElement(reader, element, &(*out)[i])) return false;
  }
  return true;
}

bool ReadCodes(const PayloadReader& reader, uint64_t field, std::vector<uint32_t>* out, uint32_t limit,
               bool report) {
  std::vector<uint32_t> values;
  if (!ipc::bindings::Read32BitArrayToVector(reader, field, &values)) return false;
  out->assign(values.size(), 0);
  for (size_t i = 0; i < values.size(); ++i) {
    if (values[i] >= limit) {
      if (report) base::ReportNotReached();
      return false;
    }
    (*out)[i] = values[i];
  }
  return true;
}

bool ReadExtraInfo(const PayloadReader& reader, uint64_t field, std::unique_ptr<GpuExtraInfo>* extra) {
  uint64_t at = 0;
  if (!StructAt(reader, field, 16, &at)) return false;
  if (at == 0) {
    extra->reset();
    return true;
  }
  if (!*extra) *extra = std::make_unique<GpuExtraInfoBytes>();
  std::vector<uint8_t> bytes;
  return ipc::bindings::DeserializeByteArrayOrClear(reader, at + 8, &bytes) && (*extra)->Deserialize(bytes);
}

// The record's fields in wire order, into `record` (which the caller discards on failure).
bool ReadGpuInfoFields(const PayloadReader& reader, uint64_t at, GpuInfoRecord* r) {
  uint64_t nested = 0;
  if (!StructAt(reader, at + 8, 16, &nested)) return false;
  if (nested != 0) ReadDuration(reader, nested, &r->elapsed_time);
  const uint8_t flags = reader.Get<uint8_t>(at + 16);
  bool* bits[8] = {&r->platform_flag_1, &r->platform_flag_2, &r->platform_flag_3, &r->platform_flag_4,
                   &r->command_line_flag, &r->platform_flag_5, &r->platform_flag_8, &r->platform_flag_9};
  for (int i = 0; i < 8; ++i) *bits[i] = (flags >> i) & 1;
  r->platform_flag_10 = reader.Get<uint8_t>(at + 17) & 1;
  r->reset_notification_strategy = reader.Get<uint32_t>(at + 20);
  if (!StructAt(reader, at + 24, kGpuDeviceWireSize, &nested)) return false;
  if (nested != 0 && !ReadGpuDeviceRecord(reader, nested, &r->primary_device)) return false;
  if (!ReadGpuRecordArray(reader, at + 32, &r->other_devices)) return false;
  std::string* texts[13] = {&r->shader_version_1,   &r->shader_version_2,   &r->max_samples_text,
                            &r->platform_text_1,    &r->platform_text_2,    &r->display_type_name,
                            &r->gl_version,         &r->gl_vendor,          &r->gl_renderer,
                            &r->gl_extensions,      &r->gl_platform_text_1, &r->gl_platform_text_2,
                            &r->gl_platform_text_3};
  for (int i = 0; i < 13; ++i) {
    if (!reader.String(at + 40 + 8 * i, texts[i])) return false;
  }
  if (!StructAt(reader, at + 144, 16, &nested)) return false;
  if (nested != 0) ReadGlImplementationParts(reader, nested, &r->gl_implementation);
  if (!reader.String(at + 152, &r->gl_platform_text_4)) return false;
  if (!reader.Target(at + 160, &nested)) return false;
  if (nested != 0 && !ReadDiagnosticsTreeNode(reader, nested, &r->diagnostics)) return false;
  r->direct3d_feature_level = reader.Get<uint32_t>(at + 168);
  r->vulkan_version = reader.Get<uint32_t>(at + 172);
  if (!StructAt(reader, at + 176, 28, &nested)) return false;
  if (nested != 0) ReadSupportLevelBlock(reader, nested, &r->support_block);
  if (!ReadGpuRecordArray(reader, at + 184, &r->records_a) || !ReadGpuRecordArray(reader, at + 192, &r->records_b) ||
      !ReadGpuRecordArray(reader, at + 200, &r->records_c)) {
    return false;
  }
  r->platform_count = reader.Get<uint32_t>(at + 208);
  return ReadExtraInfo(reader, at + 216, &r->extra_info);
}

uint32_t AllocateHeader(Message* m, uint32_t size, uint32_t second_word = 0) {
  const uint32_t at = m->Allocate(size);
  std::memcpy(m->data() + at, &size, 4);
  std::memcpy(m->data() + at + 4, &second_word, 4);
  return at;
}

template <typename T>
void Put(Message* m, uint32_t at, T value) {
  std::memcpy(m->data() + at, &value, sizeof(T));
}

void PutString(Message* m, uint32_t field, const std::string& text) {
  PayloadFragment fragment{m};
  ipc::bindings::SerializeStringAsByteArray(text, &fragment);
  LinkPointer(m, field, fragment);
}

void PutU32Array(Message* m, uint32_t field, const uint32_t* values, size_t count) {
  CHECK_LE(count, size_t{0x3FFFFFF0}) << "array too long for a message";
  const uint32_t n = static_cast<uint32_t>(count);
  const uint32_t array = AllocateHeader(m, 8 + n * 4, n);
  if (n) std::memcpy(m->data() + array + 8, values, size_t{n} * 4);
  LinkPointer(m, field, PayloadFragment{m, array});
}

template <typename Record, typename Write>
void PutStructArray(Message* m, uint32_t field, const std::vector<Record>& records, Write write) {
  CHECK_LE(records.size(), size_t{0x1FFFFFF0}) << "array too long for a message";
  const uint32_t n = static_cast<uint32_t>(records.size());
  const uint32_t array = AllocateHeader(m, 8 + n * 8, n);
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t element = write(records[i]);
    LinkPointer(m, array + 8 + i * 8, PayloadFragment{m, element});
  }
  LinkPointer(m, field, PayloadFragment{m, array});
}

uint32_t PutRecordSize(Message* m, const RecordSize& size) {
  const uint32_t at = AllocateHeader(m, 16);
  Put(m, at + 8, size.width);
  Put(m, at + 12, size.height);
  return at;
}

}  // namespace

int32_t TwoWayIntValue::first() const {
  if (alternative_ != 1) throw std::bad_variant_access();
  return value_;
}
int32_t TwoWayIntValue::second() const {
  if (alternative_ != 2) throw std::bad_variant_access();
  return value_;
}

size_t BuiltInBlocklistEntryCount() {
  static const size_t count = CreateGpuBlocklist()->entries().size();
  return count;
}
size_t BuiltInWorkaroundListEntryCount() {
  static const size_t count = CreateGpuWorkaroundList()->entries().size();
  return count;
}
bool CheckBlocklistEntryIndices(const std::vector<uint32_t>& indices) {
  const size_t count = BuiltInBlocklistEntryCount();
  for (uint32_t index : indices) {
    if (index >= count) return false;
  }
  return true;
}
bool CheckWorkaroundListEntryIndices(const std::vector<uint32_t>& indices) {
  const size_t count = BuiltInWorkaroundListEntryCount();
  for (uint32_t index : indices) {
    if (index >= count) return false;
  }
  return true;
}

bool ReadAdapterLuid(const PayloadReader& reader, uint64_t at, AdapterLuid* luid) {
  luid->high_part = reader.Get<int32_t>(at + 8);
  luid->low_part = reader.Get<uint32_t>(at + 12);
  return true;
}

bool ReadGpuDeviceRecord(const PayloadReader& reader, uint64_t at, GpuDeviceRecord* device) {
  if (!reader.Struct(at, kGpuDeviceWireSize)) return false;
  GpuDeviceRecord d = *device;
  d.vendor_id = reader.Get<uint32_t>(at + 8);
  d.device_id = reader.Get<uint32_t>(at + 12);
  d.subsystem_id = reader.Get<uint32_t>(at + 16);
  d.revision = reader.Get<uint32_t>(at + 20);
  d.is_active = reader.Get<uint8_t>(at + 24) & 1;
  d.auxiliary_value = reader.Get<uint32_t>(at + 28);
  if (!reader.String(at + 32, &d.vendor_text) || !reader.String(at + 40, &d.device_text)) return false;
  uint64_t luid = 0;
  if (!StructAt(reader, at + 64, 16, &luid)) return false;
  if (luid != 0) ReadAdapterLuid(reader, luid, &d.adapter_luid);
  if (!reader.String(at + 48, &d.driver_vendor) || !reader.String(at + 56, &d.driver_version)) return false;
  const uint32_t preference = reader.Get<uint32_t>(at + 72);
  if (!IsValidGpuPreference(preference)) {
    base::ReportNotReached();
    return false;
  }
  d.gpu_preference = static_cast<GpuPreference>(preference);
  *device = std::move(d);
  return true;
}

bool ReadGpuInfoRecord(const PayloadReader& reader, uint64_t at, GpuInfoRecord* record) {
  if (!reader.Struct(at, kGpuInfoWireSize)) return false;
  GpuInfoRecord fresh;
  CopyGpuInfoRecord(&fresh, *record);
  if (!ReadGpuInfoFields(reader, at, &fresh)) return false;
  *record = std::move(fresh);
  return true;
}

bool ReadGpuFeatureStatusArray(const PayloadReader& reader, uint64_t field, std::vector<uint32_t>* codes) {
  return ReadCodes(reader, field, codes, kGpuFeatureStatusMax + 1, /*report=*/false);
}

bool ReadSmallEnumArray(const PayloadReader& reader, uint64_t field, std::vector<uint32_t>* values) {
  return ReadCodes(reader, field, values, 3, /*report=*/true);
}

bool ReadGpuRecordArray(const PayloadReader& reader, uint64_t field, std::vector<GpuDeviceRecord>* out) {
  return ReadArrayOf(reader, field, out);
}
bool ReadGpuRecordArray(const PayloadReader& reader, uint64_t field, std::vector<CapabilityRecordA>* out) {
  return ReadArrayOf(reader, field, out);
}
bool ReadGpuRecordArray(const PayloadReader& reader, uint64_t field, std::vector<CapabilityRecordB>* out) {
  return ReadArrayOf(reader, field, out);
}
bool ReadGpuRecordArray(const PayloadReader& reader, uint64_t field, std::vector<CapabilityRecordC>* out) {
  return ReadArrayOf(reader, field, out);
}

bool ReadGpuRecordArray(const PayloadReader& reader, uint64_t field, std::vector<std::string_view>* out) {
  uint64_t array = 0;
  uint32_t count = 0;
  if (!PointerArray(reader, field, &array, &count)) return false;
  if (array == 0) {
    out->clear();
    return true;
  }
  std::vector<std::string_view> views(count);
  for (uint32_t i = 0; i < count; ++i) {
    uint64_t text = 0;
    uint32_t length = 0;
    if (!reader.Target(array + 8 + uint64_t{i} * 8, &text)) return false;
    if (text == 0) continue;
    if (!reader.Array(text, 1, &length)) return false;
    views[i] = std::string_view(reinterpret_cast<const char*>(reader.message()->data() + text + 8), length);
    if (!base::IsValidUtf8(views[i])) return false;
  }
  *out = std::move(views);
  return true;
}

bool ReadGpuFeatureInfoRecord(const PayloadReader& reader, uint64_t at, GpuFeatureInfoRecord* record) {
  if (!reader.Struct(at, kGpuFeatureInfoWireSize)) return false;
  uint64_t status_array = 0;
  if (!reader.Target(at + 8, &status_array) || status_array == 0) return false;
  GpuFeatureInfoRecord fresh = *record;
  {
    std::vector<uint32_t> codes;
    if (!ReadGpuFeatureStatusArray(reader, at + 8, &codes) || codes.size() != kGpuFeatureTypeCount) return false;
    for (int i = 0; i < kGpuFeatureTypeCount; ++i) fresh.status[i] = static_cast<GpuFeatureStatus>(codes[i]);
  }
  if (!ipc::bindings::Read32BitArrayToVector2(reader, at + 16, &fresh.enabled_workaround_ids) ||
      !reader.String(at + 24, &fresh.disabled_extensions) ||
      !reader.String(at + 32, &fresh.disabled_webgl_extensions) ||
      !ipc::bindings::Read32BitArrayToVector(reader, at + 40, &fresh.applied_blocklist_entries) ||
      !CheckBlocklistEntryIndices(fresh.applied_blocklist_entries) ||
      !ipc::bindings::Read32BitArrayToVector(reader, at + 48, &fresh.applied_workaround_entries) ||
      !CheckWorkaroundListEntryIndices(fresh.applied_workaround_entries) ||
      !ReadByteCodeArray(reader, at + 56, &fresh.byte_codes)) {
    return false;
  }
  *record = std::move(fresh);
  return true;
}

bool ReadGpuChannelCapabilityFlags(const PayloadReader& reader, uint64_t at, std::array<bool, 6>* flags) {
  if (!reader.Struct(at, 16)) return false;
  const uint8_t bits = reader.Get<uint8_t>(at + 8);
  for (int i = 0; i < 6; ++i) (*flags)[i] = (bits >> i) & 1;
  return true;
}

bool ReadTwoWayIntUnion(const PayloadReader& reader, uint64_t at, TwoWayIntValue* value) {
  if (at % 8 != 0 || !reader.Has(at, 16)) return false;
  if (reader.Get<uint32_t>(at) == 0) {
    *value = TwoWayIntValue();
    return true;
  }
  const uint32_t tag = reader.Get<uint32_t>(at + 4);
  if (tag > 1) return false;
  uint64_t holder = 0;
  if (!StructAt(reader, at + 8, 16, &holder)) return false;
  const int32_t v = holder == 0 ? kTwoWayNullValue : reader.Get<int32_t>(holder + 8);
  *value = tag == 0 ? TwoWayIntValue::First(v) : TwoWayIntValue::Second(v);
  return true;
}

void SerializeTwoWayIntUnion(const TwoWayIntValue& value, Message* m, uint32_t at) {
  if (value.alternative() == 0) {
    std::memset(m->data() + at, 0, 16);
    return;
  }
  const int32_t v = value.alternative() == 1 ? value.first() : value.second();
  Put<uint32_t>(m, at, 16);
  Put<uint32_t>(m, at + 4, value.alternative() == 1 ? 0 : 1);
  Put<uint64_t>(m, at + 8, 0);
  if (v == kTwoWayNullValue) return;
  const uint32_t holder = AllocateHeader(m, 16);
  Put(m, holder + 8, v);
  LinkPointer(m, at + 8, PayloadFragment{m, holder});
}

void SerializeGpuDeviceRecord(const GpuDeviceRecord& d, PayloadFragment* fragment) {
  Message* m = fragment->message;
  const uint32_t at = AllocateHeader(m, kGpuDeviceWireSize);
  fragment->offset = at;
  Put(m, at + 8, d.vendor_id);
  Put(m, at + 12, d.device_id);
  Put(m, at + 16, d.subsystem_id);
  Put(m, at + 20, d.revision);
  Put<uint8_t>(m, at + 24, d.is_active ? 1 : 0);
  Put(m, at + 28, d.auxiliary_value);
  PutString(m, at + 32, d.vendor_text);
  PutString(m, at + 40, d.device_text);
  PutString(m, at + 48, d.driver_vendor);
  PutString(m, at + 56, d.driver_version);
  const uint32_t luid = AllocateHeader(m, 16);
  Put(m, luid + 8, d.adapter_luid.high_part);
  Put(m, luid + 12, d.adapter_luid.low_part);
  LinkPointer(m, at + 64, PayloadFragment{m, luid});
  // A preference outside the four known values is a fault of the sender's record: it is reported
  // and sent as the default one, which every reader accepts.
  uint32_t preference = d.gpu_preference;
  if (!IsValidGpuPreference(preference)) {
    base::ReportNotReached();
    preference = kGpuPreferenceDefault;
  }
  Put<uint32_t>(m, at + 72, preference);
}

void SerializeGpuInfoRecord(const GpuInfoRecord& r, PayloadFragment* fragment) {
  Message* m = fragment->message;
  const uint32_t at = AllocateHeader(m, kGpuInfoWireSize);
  fragment->offset = at;
  const uint32_t duration = AllocateHeader(m, 16);
  Put<int64_t>(m, duration + 8, r.elapsed_time.InMicroseconds());
  LinkPointer(m, at + 8, PayloadFragment{m, duration});
  const bool bits[8] = {r.platform_flag_1, r.platform_flag_2,   r.platform_flag_3, r.platform_flag_4,
                        r.command_line_flag, r.platform_flag_5, r.platform_flag_8, r.platform_flag_9};
  uint8_t flags = 0;
  for (int i = 0; i < 8; ++i) flags |= static_cast<uint8_t>(bits[i]) << i;
  Put(m, at + 16, flags);
  Put<uint8_t>(m, at + 17, r.platform_flag_10 ? 1 : 0);
  Put(m, at + 20, r.reset_notification_strategy);
  PayloadFragment primary{m};
  SerializeGpuDeviceRecord(r.primary_device, &primary);
  LinkPointer(m, at + 24, primary);
  PutStructArray(m, at + 32, r.other_devices, [m](const GpuDeviceRecord& d) {
    PayloadFragment f{m};
    SerializeGpuDeviceRecord(d, &f);
    return static_cast<uint32_t>(f.offset);
  });
  const std::string* texts[13] = {&r.shader_version_1,   &r.shader_version_2,   &r.max_samples_text,
                                  &r.platform_text_1,    &r.platform_text_2,    &r.display_type_name,
                                  &r.gl_version,         &r.gl_vendor,          &r.gl_renderer,
                                  &r.gl_extensions,      &r.gl_platform_text_1, &r.gl_platform_text_2,
                                  &r.gl_platform_text_3};
  for (int i = 0; i < 13; ++i) PutString(m, at + 40 + 8 * i, *texts[i]);
  const uint32_t gl = AllocateHeader(m, 16);
  Put(m, gl + 8, r.gl_implementation.gl);
  Put(m, gl + 12, r.gl_implementation.translation);
  LinkPointer(m, at + 144, PayloadFragment{m, gl});
  PutString(m, at + 152, r.gl_platform_text_4);
  PayloadFragment diagnostics{m};
  SerializeDiagnosticsTreeNode(r.diagnostics, &diagnostics);
  LinkPointer(m, at + 160, diagnostics);
  Put(m, at + 168, r.direct3d_feature_level);
  Put(m, at + 172, r.vulkan_version);
  const uint32_t block = AllocateHeader(m, 32);
  const SupportLevelBlock& s = r.support_block;
  Put<uint8_t>(m, block + 8, (s.support_flag_1 ? 1 : 0) | (s.support_flag_2 ? 2 : 0));
  Put(m, block + 12, s.support_level_1);
  Put(m, block + 16, s.support_level_2);
  Put(m, block + 20, s.support_level_3);
  Put(m, block + 24, s.support_level_4);
  LinkPointer(m, at + 176, PayloadFragment{m, block});
  PutStructArray(m, at + 184, r.records_a, [m](const CapabilityRecordA& a) {
    const uint32_t e = AllocateHeader(m, 32);
    const uint32_t values[5] = {a.value_1, a.value_2, a.value_3, a.value_4, a.value_5};
    std::memcpy(m->data() + e + 8, values, sizeof(values));
    Put<uint8_t>(m, e + 28, a.flag ? 1 : 0);
    return e;
  });
  PutStructArray(m, at + 192, r.records_b, [m](const CapabilityRecordB& b) {
    const uint32_t e = AllocateHeader(m, 40);
    const uint32_t values[7] = {b.value_1, b.value_2, b.value_3, b.value_4, b.value_5, b.value_6, b.value_7};
    std::memcpy(m->data() + e + 8, values, sizeof(values));
    return e;
  });
  PutStructArray(m, at + 200, r.records_c, [m](const CapabilityRecordC& c) {
    const uint32_t e = AllocateHeader(m, 40);
    Put(m, e + 8, c.kind);
    const uint32_t a = PutRecordSize(m, c.size_a);
    LinkPointer(m, e + 16, PayloadFragment{m, a});
    const uint32_t b = PutRecordSize(m, c.size_b);
    LinkPointer(m, e + 24, PayloadFragment{m, b});
    PutU32Array(m, e + 32, c.sub_kinds.data(), c.sub_kinds.size());
    return e;
  });
  Put(m, at + 208, r.platform_count);
  if (r.extra_info) {
    const uint32_t extra = AllocateHeader(m, 16);
    PayloadFragment bytes{m};
    ipc::bindings::SerializeByteArray(r.extra_info->Serialize(), &bytes);
    LinkPointer(m, extra + 8, bytes);
    LinkPointer(m, at + 216, PayloadFragment{m, extra});
  }
}

void SerializeGpuFeatureInfoRecord(const GpuFeatureInfoRecord& r, PayloadFragment* fragment) {
  Message* m = fragment->message;
  const uint32_t at = AllocateHeader(m, kGpuFeatureInfoWireSize);
  fragment->offset = at;
  uint32_t codes[kGpuFeatureTypeCount];
  // Statuses 0 to 5 go as they are; another value is reported and sent as 5.
  for (int i = 0; i < kGpuFeatureTypeCount; ++i) {
    codes[i] = static_cast<uint32_t>(r.status[i]);
    if (codes[i] > 5) {
      base::ReportNotReached();
      codes[i] = 5;
    }
  }
  PutU32Array(m, at + 8, codes, kGpuFeatureTypeCount);
  PutU32Array(m, at + 16, reinterpret_cast<const uint32_t*>(r.enabled_workaround_ids.data()),
              r.enabled_workaround_ids.size());
  PutString(m, at + 24, r.disabled_extensions);
  PutString(m, at + 32, r.disabled_webgl_extensions);
  PutU32Array(m, at + 40, r.applied_blocklist_entries.data(), r.applied_blocklist_entries.size());
  PutU32Array(m, at + 48, r.applied_workaround_entries.data(), r.applied_workaround_entries.size());
  std::vector<uint32_t> wire_codes;
  for (uint8_t code : r.byte_codes) {
    for (uint32_t v = 0; v < kByteCodeWireCount; ++v) {
      if (kByteCodeTable[v] == code) {
        wire_codes.push_back(v);
        break;
      }
    }
  }
  PutU32Array(m, at + 56, wire_codes.data(), wire_codes.size());
}

void SerializeGpuChannelCapabilityFlags(const std::array<bool, 6>& flags, PayloadFragment* fragment) {
  Message* m = fragment->message;
  const uint32_t at = AllocateHeader(m, 16);
  fragment->offset = at;
  uint8_t bits = 0;
  for (int i = 0; i < 6; ++i) bits |= static_cast<uint8_t>(flags[i]) << i;
  Put(m, at + 8, bits);
}

}  // namespace gpu
