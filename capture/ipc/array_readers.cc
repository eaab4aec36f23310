#include "capture/ipc/array_readers.h"

#include <cstring>

#include "base/logging.h"
#include "ipc/bindings/runtime/records_support.h"
#include "ipc/bindings/runtime/response_records.h"

namespace capture {

namespace wire = ::ipc::bindings;

namespace {

bool ReadWords(const wire::PayloadReader& r, uint64_t at, std::vector<int32_t>* out) {
  uint32_t n = 0;
  if (!r.Array(at, 4, &n)) return false;
  out->assign(n, 0);
  if (n) std::memcpy(out->data(), r.message()->data() + at + 8, uint64_t{n} * 4);
  return true;
}

}  // namespace

bool ReadInt32Array(const wire::PayloadReader& r, uint64_t at, std::vector<int32_t>* out) {
  return ReadWords(r, at, out);
}

bool ReadBinaryEnumArray(const wire::PayloadReader& r, uint64_t at, std::vector<int32_t>* out) {
  if (!ReadWords(r, at, out)) return false;
  for (int32_t& v : *out)
    if (v != 0 && v != 1) v = 0;
  return true;
}

bool ReadOptionalTokenArray(const wire::PayloadReader& r, uint64_t at,
                            std::vector<std::optional<CaptureToken>>* out) {
  return ReadStructPointerArray<std::optional<CaptureToken>>(
      r, at, out, [](const wire::PayloadReader& reader, uint64_t t, std::optional<CaptureToken>* token) {
        return ReadCaptureTokenStruct(reader, t, &token->emplace());
      });
}

bool ReadNoticeRecord(const wire::PayloadReader& r, uint64_t field, NoticeRecord* out) {
  uint64_t t = 0;
  if (!r.Target(field, &t)) return false;
  *out = NoticeRecord{};
  if (t == 0) return true;
  if (!r.Struct(t, 40)) return false;
  std::memcpy(out->bytes.data(), r.message()->data() + t + 8, out->bytes.size());
  return true;
}

void WriteNoticeRecord(const NoticeRecord& record, wire::Message* m, uint32_t field) {
  const uint32_t at = wire::AllocateBlock(m, 40);
  std::memcpy(m->data() + at + 8, record.bytes.data(), record.bytes.size());
  wire::LinkOffset(m, field, at);
}

void SerializeKeyedTokenList(const KeyedTokenList& list, wire::PayloadFragment* fragment) {
  wire::Message* m = fragment->message;
  const uint32_t at = wire::AllocateBlock(m, 16);
  fragment->offset = at;
  const uint32_t array = wire::AllocateElementArray(m, list.tokens.size(), 8);
  wire::LinkOffset(m, at + 8, array);
  for (size_t i = 0; i < list.tokens.size(); ++i) {
    if (!list.tokens[i]) continue;
    wire::PayloadFragment f{m};
    WriteCaptureToken(*list.tokens[i], &f);
    wire::LinkPointer(m, array + 8 + static_cast<uint32_t>(i) * 8, f);
  }
}

bool ReadKeyedTokenList(const wire::PayloadReader& r, uint64_t at, std::unique_ptr<KeyedTokenList>* out) {
  *out = std::make_unique<KeyedTokenList>();
  uint64_t array = 0;
  if (!r.Struct(at, 16) || !r.Target(at + 8, &array) || array == 0) return false;
  return ReadOptionalTokenArray(r, array, &(*out)->tokens);
}

bool ConvertPlayerKind(int32_t wire, PlayerKind* out) {
  if (wire < 0 || wire > static_cast<int32_t>(PlayerKind::kRemote)) return false;
  *out = static_cast<PlayerKind>(wire);
  return true;
}

}  // namespace capture

namespace ipc::bindings {

uint32_t PlayerKindToWire(int32_t kind) {
  capture::PlayerKind checked;
  CHECK(capture::ConvertPlayerKind(kind, &checked)) << "no player kind " << kind;
  return static_cast<uint32_t>(kind);
}

bool PlayerKindFromWire(uint32_t wire, int32_t* kind) {
  capture::PlayerKind converted;
  if (wire > 0x7fffffff || !capture::ConvertPlayerKind(static_cast<int32_t>(wire), &converted)) return false;
  *kind = static_cast<int32_t>(converted);
  return true;
}

uint32_t PlayerModeToWire(int32_t mode) {
  CHECK(mode >= 0 && mode <= capture::kMaxPlayerMode) << "no player mode " << mode;
  return static_cast<uint32_t>(mode);
}

bool PlayerModeFromWire(uint32_t wire, int32_t* mode) {
  if (wire > static_cast<uint32_t>(capture::kMaxPlayerMode)) return false;
  *mode = static_cast<int32_t>(wire);
  return true;
}

}  // namespace ipc::bindings
