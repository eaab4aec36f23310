/*
 * Converts process dumps, and the global dump that wraps one per process, to and from protobuf
 * wire format, and fills the records being dumped. Writing builds each nested message in its own
 * string, because its length must precede its bytes. Parsing passes each message level through
 * ReadFields with a callback that stores the fields it knows and skips unknown ids. The first
 * failure sets the error text and travels up through every level, so a caller gets a complete dump
 * or none.
 */
#include "tracing/memory/process_dump.h"

#include <unistd.h>

#include <utility>

#include "tracing/proto/field_decoder.h"
#include "tracing/proto/wire_format.h"

namespace tracing::memory {
namespace {

using proto::ProtoDecoder;
using proto::ProtoFieldView;
using proto::WireType;

// Field ids of the encoded forms.
enum : uint32_t {
  kProcessAllocatorDump = 1,
  kProcessOwnership = 2,

  kDumpName = 1,
  kDumpGuid = 2,
  kDumpFlags = 3,
  kDumpEntry = 4,

  kEntryName = 1,
  kEntryUnits = 2,
  kEntryKind = 3,
  kEntryNumber = 4,
  kEntryText = 5,

  kOwnershipOwner = 1,
  kOwnershipOwned = 2,
  kOwnershipImportance = 3,

  kGlobalProcess = 1,
  kGlobalPid = 1,
  kGlobalDump = 2,
};

void PutVarInt(std::string& out, uint64_t value) {
  uint8_t buffer[proto::kMaxVarIntSize];
  uint8_t* end = proto::WriteVarInt(value, buffer);
  out.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(end - buffer));
}
// The tag holds the id above the three bits of the wire type: id 2 with value 300 is written as
// the bytes 10 AC 02 (hex).
void PutVarIntField(std::string& out, uint32_t id, uint64_t value) {
  PutVarInt(out, proto::MakeTag(id, WireType::kVarInt));
  PutVarInt(out, value);
}
void PutBytesField(std::string& out, uint32_t id, std::string_view bytes) {
  PutVarInt(out, proto::MakeTag(id, WireType::kLengthDelimited));
  PutVarInt(out, bytes.size());
  out.append(bytes);
}

// Counts runs of characters between slashes, so leading, trailing and doubled slashes add nothing:
// "/a//b/" has depth 2 and an empty path 0.
size_t PathDepth(std::string_view path) {
  size_t depth = 0;
  bool in_component = false;
  for (char c : path) {
    if (c == '/') {
      in_component = false;
    } else if (!in_component) {
      in_component = true;
      ++depth;
    }
  }
  return depth;
}

// Reads the fields of one message, checking each field's wire type; false on malformed bytes.
template <typename OnField>
bool ReadFields(const uint8_t* data, size_t size, std::string* error, OnField on_field) {
  ProtoDecoder decoder(data, size);
  while (ProtoFieldView field = proto::ReadNextProtoField(decoder)) {
    // A callback that returns false has already set *error, so the text is left as it is.
    if (!on_field(field)) return false;
  }
  // The loop ends in the same way at the end of the message and at a field that can't be decoded;
  // only leftover bytes tell the two apart.
  if (decoder.bytes_left() != 0) {
    *error = "malformed or truncated bytes";
    return false;
  }
  return true;
}

// Called before a field's value is read; a known id with another wire type fails the whole parse
// instead of being skipped.
bool Expect(const ProtoFieldView& field, WireType type, std::string* error) {
  if (field.type() == type) return true;
  *error = "field " + std::to_string(field.id()) + " has the wrong wire type";
  return false;
}

// Fields may come in any order. A repeated one overwrites the earlier value, and an absent one
// leaves the record's default.
std::optional<DumpEntryRecord> ParseEntry(const ProtoFieldView& bytes, std::string* error) {
  DumpEntryRecord entry;
  bool ok = ReadFields(bytes.data(), bytes.size, error, [&](const ProtoFieldView& f) {
    switch (f.id()) {
      case kEntryName:
        if (!Expect(f, WireType::kLengthDelimited, error)) return false;
        entry.name = f.as_std_string();
        return true;
      case kEntryUnits:
        if (!Expect(f, WireType::kLengthDelimited, error)) return false;
        entry.units = f.as_std_string();
        return true;
      case kEntryKind:
        if (!Expect(f, WireType::kVarInt, error)) return false;
        entry.kind = f.as_int32();
        return true;
      case kEntryNumber:
        if (!Expect(f, WireType::kVarInt, error)) return false;
        entry.number = f.as_uint64();
        return true;
      case kEntryText:
        if (!Expect(f, WireType::kLengthDelimited, error)) return false;
        entry.text = f.as_std_string();
        return true;
      default:
        return true;  // fields of later versions
    }
  });
  if (!ok) return std::nullopt;
  return entry;
}

bool ParseAllocatorDump(const ProtoFieldView& bytes, ProcessDumpRecord* dump, std::string* error) {
  std::string name;
  // Tracks the presence of the field apart from its value, so an empty name that was sent is
  // accepted and a missing one is not.
  bool named = false;
  AllocatorDumpRecord record;
  bool ok = ReadFields(bytes.data(), bytes.size, error, [&](const ProtoFieldView& f) {
    switch (f.id()) {
      case kDumpName:
        if (!Expect(f, WireType::kLengthDelimited, error)) return false;
        name = f.as_std_string();
        named = true;
        return true;
      case kDumpGuid:
        if (!Expect(f, WireType::kVarInt, error)) return false;
        record.guid = f.as_uint64();
        return true;
      case kDumpFlags:
        if (!Expect(f, WireType::kVarInt, error)) return false;
        record.flags = f.as_uint32();
        return true;
      case kDumpEntry: {
        if (!Expect(f, WireType::kLengthDelimited, error)) return false;
        std::optional<DumpEntryRecord> entry = ParseEntry(f, error);
        if (!entry) return false;
        record.entries.push_back(std::move(*entry));
        return true;
      }
      default:
        return true;
    }
  });
  if (!ok) return false;
  if (!named) {
    *error = "an allocator dump without a name";
    return false;
  }
  // A name of exactly kMaxDumpPathDepth components still passes.
  if (PathDepth(name) > kMaxDumpPathDepth) {
    *error = "allocator dump name deeper than " + std::to_string(kMaxDumpPathDepth) + " components";
    return false;
  }
  // emplace doesn't overwrite, so a repeated name is detected here and rejects the dump instead of
  // merging two records.
  if (!dump->allocator_dumps.emplace(std::move(name), std::move(record)).second) {
    *error = "an allocator dump name given twice";
    return false;
  }
  return true;
}

bool ParseOwnership(const ProtoFieldView& bytes, ProcessDumpRecord* dump, std::string* error) {
  DumpOwnershipRecord record;
  bool ok = ReadFields(bytes.data(), bytes.size, error, [&](const ProtoFieldView& f) {
    // This range test relies on the three ids being contiguous, with owner lowest and importance
    // highest. Ids outside it are skipped before their wire type is checked.
    if (f.id() < kOwnershipOwner || f.id() > kOwnershipImportance) return true;
    if (!Expect(f, WireType::kVarInt, error)) return false;
    if (f.id() == kOwnershipOwner) record.owner_guid = f.as_uint64();
    if (f.id() == kOwnershipOwned) record.owned_guid = f.as_uint64();
    if (f.id() == kOwnershipImportance) record.importance = f.as_int32();
    return true;
  });
  if (!ok) return false;
  // Keyed by owner, so an owner has at most one edge; unlike a repeated dump name, a repeated
  // owner is no error and the last record wins.
  dump->ownership[record.owner_guid] = record;
  return true;
}

}  // namespace

void AllocatorDumpRecord::AddScalar(std::string name, std::string units, uint64_t value) {
  // The values are positional and must follow the member order of DumpEntryRecord. Nothing looks
  // for an entry of the same name, so adding one twice keeps both.
  entries.push_back({std::move(name), std::move(units), kEntryKindNumber, value, {}});
}

void AllocatorDumpRecord::AddText(std::string name, std::string text) {
  entries.push_back({std::move(name), {}, kEntryKindText, 0, std::move(text)});
}

uint64_t ProcessLocalDumpGuid(std::string_view name) {
  // FNV-1a over the process id and the name.
  uint64_t hash = 0xcbf29ce484222325ull;
  auto mix = [&hash](uint8_t byte) {
    hash ^= byte;
    hash *= 0x100000001b3ull;
  };
  const uint64_t pid = static_cast<uint64_t>(getpid());
  // Mixes the process id first, low byte first (258 gives 2, 1, then six zeros), so that equal
  // names in different processes get different hashes.
  for (int i = 0; i < 8; ++i) mix(static_cast<uint8_t>(pid >> (8 * i)));
  for (char c : name) mix(static_cast<uint8_t>(c));
  // Zero stands for "no guid": the serializer omits it and the graph does not register it. A hash
  // of 0 therefore becomes 1.
  return hash ? hash : 1;
}

AllocatorDumpRecord* ProcessDumpRecord::CreateAllocatorDump(const std::string& name) {
  return CreateAllocatorDump(name, ProcessLocalDumpGuid(name));
}

AllocatorDumpRecord* ProcessDumpRecord::CreateAllocatorDump(const std::string& name,
                                                           uint64_t guid) {
  auto [it, inserted] = allocator_dumps.try_emplace(name);
  // The guid only applies to a new record; for a name already present the existing record comes
  // back with its own guid and entries.
  if (inserted) it->second.guid = guid;
  return &it->second;
}

AllocatorDumpRecord* ProcessDumpRecord::FindAllocatorDump(const std::string& name) {
  auto it = allocator_dumps.find(name);
  return it == allocator_dumps.end() ? nullptr : &it->second;
}

void ProcessDumpRecord::AddOwnershipEdge(uint64_t owner_guid, uint64_t owned_guid,
                                         int32_t importance) {
  // Replaces any earlier edge of the same owner, matching what ParseOwnership does.
  ownership[owner_guid] = {owner_guid, owned_guid, importance};
}

std::string SerializeProcessDump(const ProcessDumpRecord& dump) {
  std::string out;
  for (const auto& [name, record] : dump.allocator_dumps) {
    std::string bytes;
    PutBytesField(bytes, kDumpName, name);
    // Zero and empty values are left out here and in the entries below, while names are written
    // even when empty, since the parser insists on a dump's name field.
    if (record.guid) PutVarIntField(bytes, kDumpGuid, record.guid);
    if (record.flags) PutVarIntField(bytes, kDumpFlags, record.flags);
    for (const DumpEntryRecord& entry : record.entries) {
      std::string e;
      PutBytesField(e, kEntryName, entry.name);
      if (!entry.units.empty()) PutBytesField(e, kEntryUnits, entry.units);
      // Widening through int64_t sign-extends, as protobuf does for int32: -1 becomes 2^64 - 1 and
      // takes ten bytes. Importance below is written the same way.
      if (entry.kind) PutVarIntField(e, kEntryKind, static_cast<uint64_t>(static_cast<int64_t>(entry.kind)));
      if (entry.number) PutVarIntField(e, kEntryNumber, entry.number);
      if (!entry.text.empty()) PutBytesField(e, kEntryText, entry.text);
      PutBytesField(bytes, kDumpEntry, e);
    }
    PutBytesField(out, kProcessAllocatorDump, bytes);
  }
  for (const auto& [owner, record] : dump.ownership) {
    std::string bytes;
    // Both guids are written even when zero; only the importance may be left out.
    PutVarIntField(bytes, kOwnershipOwner, record.owner_guid);
    PutVarIntField(bytes, kOwnershipOwned, record.owned_guid);
    if (record.importance) {
      PutVarIntField(bytes, kOwnershipImportance,
                     static_cast<uint64_t>(static_cast<int64_t>(record.importance)));
    }
    PutBytesField(out, kProcessOwnership, bytes);
  }
  return out;
}

std::optional<ProcessDumpRecord> ParseProcessDump(const uint8_t* data, size_t size,
                                                  std::string* error) {
  ProcessDumpRecord dump;
  std::string ignored;
  // The helpers write through error without testing it, so a caller's null is replaced by a local
  // string.
  if (!error) error = &ignored;
  bool ok = ReadFields(data, size, error, [&](const ProtoFieldView& f) {
    if (f.id() == kProcessAllocatorDump) {
      return Expect(f, WireType::kLengthDelimited, error) && ParseAllocatorDump(f, &dump, error);
    }
    if (f.id() == kProcessOwnership) {
      return Expect(f, WireType::kLengthDelimited, error) && ParseOwnership(f, &dump, error);
    }
    return true;
  });
  if (!ok) return std::nullopt;
  return dump;
}

std::string SerializeGlobalDump(const GlobalDumpRecord& dumps) {
  std::string out;
  for (const auto& [pid, dump] : dumps) {
    std::string bytes;
    PutVarIntField(bytes, kGlobalPid, pid);
    // A process without a dump is written as its pid alone, while an empty dump still writes a
    // zero-length field, so the two stay distinct when parsed back.
    if (dump) PutBytesField(bytes, kGlobalDump, SerializeProcessDump(*dump));
    PutBytesField(out, kGlobalProcess, bytes);
  }
  return out;
}

std::optional<GlobalDumpRecord> ParseGlobalDump(const uint8_t* data, size_t size,
                                                std::string* error) {
  GlobalDumpRecord dumps;
  std::string ignored;
  if (!error) error = &ignored;
  bool ok = ReadFields(data, size, error, [&](const ProtoFieldView& f) {
    if (f.id() != kGlobalProcess) return true;
    if (!Expect(f, WireType::kLengthDelimited, error)) return false;
    // Stays 0 when the message carries no pid, so a second such message counts as a duplicate of
    // process 0.
    uint64_t pid = 0;
    std::optional<ProcessDumpRecord> dump;
    bool inner = ReadFields(f.data(), f.size, error, [&](const ProtoFieldView& g) {
      if (g.id() == kGlobalPid) {
        if (!Expect(g, WireType::kVarInt, error)) return false;
        pid = g.as_uint64();
      } else if (g.id() == kGlobalDump) {
        if (!Expect(g, WireType::kLengthDelimited, error)) return false;
        dump = ParseProcessDump(g.data(), g.size, error);
        if (!dump) return false;
      }
      return true;
    });
    if (!inner) return false;
    // Stored only after the whole inner message is read, because the pid may come after the dump.
    if (!dumps.emplace(pid, std::move(dump)).second) {
      *error = "process " + std::to_string(pid) + " given twice";
      return false;
    }
    return true;
  });
  if (!ok) return std::nullopt;
  return dumps;
}

}  // namespace tracing::memory
