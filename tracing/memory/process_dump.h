// A process's memory dump: allocator dumps (records named by "/"-separated paths, with numeric and
// text entries) and ownership records saying that one dump's memory is (partly) another's; the
// bytes in which a process hands its dump to the process that combines them.
#ifndef BRONTILE_TRACING_MEMORY_PROCESS_DUMP_H_
#define BRONTILE_TRACING_MEMORY_PROCESS_DUMP_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tracing::memory {

// Entry names and units shared by the dump providers and the graph.
inline constexpr char kEntrySize[] = "size";
inline constexpr char kEntryEffectiveSize[] = "effective_size";
inline constexpr char kEntryObjectCount[] = "object_count";
inline constexpr char kUnitsBytes[] = "bytes";
inline constexpr char kUnitsObjects[] = "objects";

inline constexpr uint32_t kDumpFlagWeak = 1;
inline constexpr int32_t kEntryKindNumber = 0;
inline constexpr int32_t kEntryKindText = 1;

// Dump names of more components than this are refused (the graph walks them recursively).
inline constexpr size_t kMaxDumpPathDepth = 256;

struct DumpEntryRecord {
  std::string name;
  std::string units;
  int32_t kind = kEntryKindNumber;
  uint64_t number = 0;
  std::string text;
};

struct AllocatorDumpRecord {
  uint64_t guid = 0;
  uint32_t flags = 0;  // kDumpFlagWeak
  std::vector<DumpEntryRecord> entries;

  void AddScalar(std::string name, std::string units, uint64_t value);
  void AddText(std::string name, std::string text);
};

struct DumpOwnershipRecord {
  uint64_t owner_guid = 0;
  uint64_t owned_guid = 0;
  int32_t importance = 0;
};

struct ProcessDumpRecord {
  std::map<std::string, AllocatorDumpRecord> allocator_dumps;
  // By owner: a dump owns at most one other.
  std::map<uint64_t, DumpOwnershipRecord> ownership;

  // The dump of that name, made when missing, with a guid of this process and name.
  AllocatorDumpRecord* CreateAllocatorDump(const std::string& name);
  // The same with a guid the caller chose (a "global/" dump several processes report).
  AllocatorDumpRecord* CreateAllocatorDump(const std::string& name, uint64_t guid);
  AllocatorDumpRecord* FindAllocatorDump(const std::string& name);
  void AddOwnershipEdge(uint64_t owner_guid, uint64_t owned_guid, int32_t importance = 0);
};

// The guid of a dump named `name` in this process: differs between processes.
uint64_t ProcessLocalDumpGuid(std::string_view name);

// The bytes of a dump, and back. Parsing refuses truncated or malformed bytes, fields of the wrong
// wire type, a dump name given twice or deeper than kMaxDumpPathDepth, with a message in *error.
std::string SerializeProcessDump(const ProcessDumpRecord& dump);
std::optional<ProcessDumpRecord> ParseProcessDump(const uint8_t* data, size_t size,
                                                  std::string* error);

// Every process's dump by process id; a process whose dump did not come is null.
using GlobalDumpRecord = std::map<uint64_t, std::optional<ProcessDumpRecord>>;
std::string SerializeGlobalDump(const GlobalDumpRecord& dumps);
std::optional<GlobalDumpRecord> ParseGlobalDump(const uint8_t* data, size_t size,
                                                std::string* error);

}  // namespace tracing::memory

#endif  // BRONTILE_TRACING_MEMORY_PROCESS_DUMP_H_
