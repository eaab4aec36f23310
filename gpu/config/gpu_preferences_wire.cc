#include "gpu/config/gpu_preferences_wire.h"

#include <cstring>

#include "absl/strings/escaping.h"
#include "base/logging.h"
#include "ipc/bindings/runtime/message.h"
#include "ipc/bindings/runtime/values.h"
#include "ipc/bindings/validation/validation_context.h"
#include "ipc/bindings/validators.h"

namespace gpu {

namespace {

using ipc::bindings::kMessageHeaderSize;
using ipc::bindings::Message;
using ipc::bindings::PayloadFragment;
using ipc::bindings::PayloadReader;

constexpr uint32_t kStructSize = 88;
constexpr uint32_t kPairSize = 16;

void Put32(Message* m, uint32_t at, uint32_t v) { std::memcpy(m->data() + at, &v, 4); }

// Bits of `flags` into the byte at `at`, lowest bit first.
void PutBits(Message* m, uint32_t at, const bool* flags, size_t count, int shift = 0) {
  for (size_t i = 0; i < count; ++i) {
    if (flags[i]) m->data()[at] |= static_cast<uint8_t>(1u << (i + shift));
  }
}

void GetBits(const PayloadReader& r, uint64_t at, bool* flags, size_t count, int shift = 0) {
  const uint8_t byte = r.Get<uint8_t>(at);
  for (size_t i = 0; i < count; ++i) flags[i] = (byte >> (i + shift)) & 1;
}

// An enumeration out of its range is reported and written as 0.
uint32_t InRange(uint32_t value, uint32_t max) {
  if (value <= max) return value;
  base::ReportNotReached();
  return 0;
}

void Serialize(const GpuPreferences& p, Message* m) {
  const uint32_t at = m->Allocate(kStructSize);
  Put32(m, at, kStructSize);
  PutBits(m, at + 8, p.pref_flags_1.data() + 0, 8);
  PutBits(m, at + 9, p.pref_flags_1.data() + 8, 8);
  PutBits(m, at + 10, p.pref_flags_1.data() + 16, 4);
  PutBits(m, at + 11, p.pref_flags_21.data() + 0, 8);
  Put32(m, at + 12, p.pref_values_1[0]);
  Put32(m, at + 16, p.pref_values_1[1]);
  Put32(m, at + 20, p.pref_values_1[2]);
  Put32(m, at + 24, p.pref_size_limit);
  Put32(m, at + 28, InRange(p.backend_mode, 3));
  Put32(m, at + 40, InRange(p.vulkan_mode, 3));
  Put32(m, at + 44, p.pref_values_4[0]);
  Put32(m, at + 48, p.pref_values_4[1]);
  const std::array<bool, 8> byte52 = {p.ignore_blocklist, p.log_blocklist,    p.pref_flags_29[0], p.pref_flags_29[1],
                                      p.pref_flags_29[2], p.pref_flags_32[0], p.pref_flags_32[1], p.toggle_flag_1};
  PutBits(m, at + 52, byte52.data() + 0, 8);
  const std::array<bool, 2> byte53 = {p.toggle_flag_2, p.pref_flag_34};
  PutBits(m, at + 53, byte53.data() + 0, 2);
  PutBits(m, at + 53, p.pref_flags_35.data() + 0, 4, 2);
  Put32(m, at + 56, InRange(p.pref_mode_2, 3));
  Put32(m, at + 60, InRange(p.pref_mode_3, 4));
  Put32(m, at + 64, InRange(p.pref_mode_1, 2));

  CHECK_LT(p.pref_pairs.size(), size_t{0x1FFFFFFE}) << "too many preference pairs for a message";
  const uint32_t count = static_cast<uint32_t>(p.pref_pairs.size());
  const uint32_t array = m->Allocate(8 + 8 * count);
  Put32(m, array, 8 + 8 * count);
  Put32(m, array + 4, count);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t pair = m->Allocate(kPairSize);
    Put32(m, pair, kPairSize);
    Put32(m, pair + 8, p.pref_pairs[i].value);
    m->data()[pair + 12] = p.pref_pairs[i].code;
    ipc::bindings::LinkPointer(m, array + 8 + 8 * i, PayloadFragment{m, pair});
  }
  ipc::bindings::LinkPointer(m, at + 32, PayloadFragment{m, array});
  PayloadFragment enabled{m};
  ipc::bindings::SerializeStringArray(p.enabled_toggle_names, &enabled);
  ipc::bindings::LinkPointer(m, at + 72, enabled);
  PayloadFragment disabled{m};
  ipc::bindings::SerializeStringArray(p.disabled_toggle_names, &disabled);
  ipc::bindings::LinkPointer(m, at + 80, disabled);
}

bool Enum(const PayloadReader& r, uint64_t at, uint32_t max, uint32_t* out) {
  *out = r.Get<uint32_t>(at);
  return *out <= max;
}

bool Read(const PayloadReader& r, uint64_t at, GpuPreferences* p) {
  if (!r.Struct(at, kStructSize)) return false;
  GetBits(r, at + 8, p->pref_flags_1.data() + 0, 8);
  GetBits(r, at + 9, p->pref_flags_1.data() + 8, 8);
  GetBits(r, at + 10, p->pref_flags_1.data() + 16, 4);
  GetBits(r, at + 11, p->pref_flags_21.data() + 0, 8);
  p->pref_values_1 = {r.Get<uint32_t>(at + 12), r.Get<uint32_t>(at + 16), r.Get<uint32_t>(at + 20)};
  p->pref_size_limit = r.Get<uint32_t>(at + 24);
  if (!Enum(r, at + 28, 3, &p->backend_mode) || !Enum(r, at + 40, 3, &p->vulkan_mode)) return false;
  p->pref_values_4 = {r.Get<uint32_t>(at + 44), r.Get<uint32_t>(at + 48)};
  std::array<bool, 8> byte52{};
  GetBits(r, at + 52, byte52.data() + 0, 8);
  p->ignore_blocklist = byte52[0];
  p->log_blocklist = byte52[1];
  p->pref_flags_29 = {byte52[2], byte52[3], byte52[4]};
  p->pref_flags_32 = {byte52[5], byte52[6]};
  p->toggle_flag_1 = byte52[7];
  std::array<bool, 2> byte53{};
  GetBits(r, at + 53, byte53.data() + 0, 2);
  p->toggle_flag_2 = byte53[0];
  p->pref_flag_34 = byte53[1];
  GetBits(r, at + 53, p->pref_flags_35.data() + 0, 4, 2);
  if (!Enum(r, at + 56, 3, &p->pref_mode_2) || !Enum(r, at + 60, 4, &p->pref_mode_3) ||
      !Enum(r, at + 64, 2, &p->pref_mode_1)) {
    return false;
  }
  uint64_t array = 0;
  uint32_t count = 0;
  if (!r.Target(at + 32, &array) || array == 0 || !r.Array(array, 8, &count)) return false;
  p->pref_pairs.assign(count, {});
  for (uint32_t i = 0; i < count; ++i) {
    uint64_t pair = 0;
    if (!r.Target(array + 8 + uint64_t{i} * 8, &pair) || pair == 0 || !r.Struct(pair, kPairSize)) return false;
    p->pref_pairs[i] = {r.Get<uint32_t>(pair + 8), r.Get<uint8_t>(pair + 12)};
  }
  return ipc::bindings::DeserializeStringArray(r, at + 72, &p->enabled_toggle_names) &&
         ipc::bindings::DeserializeStringArray(r, at + 80, &p->disabled_toggle_names);
}

}  // namespace

std::string EncodeGpuPreferences(const GpuPreferences& preferences) {
  Message message(1, 0);
  Serialize(preferences, &message);
  const std::string bytes(reinterpret_cast<const char*>(message.payload()), message.size() - kMessageHeaderSize);
  return absl::Base64Escape(bytes);
}

bool DecodeGpuPreferences(std::string_view text, GpuPreferences* preferences) {
  std::string bytes;
  if (!absl::Base64Unescape(absl::string_view(text.data(), text.size()), &bytes)) return false;
  if (bytes.size() > 0xFFFFFFFFu - kMessageHeaderSize) return false;
  // The message's buffer is 8-aligned, whatever the alignment of the decoded bytes.
  Message message(1, 0);
  const uint32_t at = message.Allocate(static_cast<uint32_t>(bytes.size()));
  if (!bytes.empty()) std::memcpy(message.data() + at, bytes.data(), bytes.size());
  // The decoded buffer is validated on its own, with a context made for it alone.
  ipc::bindings::ValidationContext context(message.payload(), bytes.size());
  if (!ipc::bindings::ValidateGpuConfigRecord(message.payload(), &context)) return false;
  GpuPreferences read;
  if (!Read(PayloadReader(&message), kMessageHeaderSize, &read)) return false;
  *preferences = std::move(read);
  return true;
}

}  // namespace gpu
