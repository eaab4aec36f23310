// The mappings of this process as /proc/self/maps lists them, for the allocator's tests.
#ifndef BRONTILE_BASE_ALLOCATOR_TESTS_MAPS_READER_H_
#define BRONTILE_BASE_ALLOCATOR_TESTS_MAPS_READER_H_

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace base::allocator {

struct MapsLine {
  uintptr_t begin;
  uintptr_t end;
  std::string permissions;
};

inline std::vector<MapsLine> ReadMaps() {
  std::vector<MapsLine> lines;
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    MapsLine entry;
    char permissions[8] = {};
    unsigned long begin = 0, end = 0;
    if (sscanf(line.c_str(), "%lx-%lx %7s", &begin, &end, permissions) != 3) continue;
    entry.begin = begin;
    entry.end = end;
    entry.permissions = permissions;
    lines.push_back(entry);
  }
  return lines;
}

// Whether [begin, end) is covered by inaccessible mappings without a gap.
inline bool CoveredInaccessible(const std::vector<MapsLine>& maps, uintptr_t begin, uintptr_t end) {
  uintptr_t at = begin;
  for (const MapsLine& line : maps) {
    if (line.end <= at || line.begin > at) continue;
    if (line.permissions.rfind("---", 0) != 0) return false;
    at = line.end;
    if (at >= end) return true;
  }
  return false;
}

// The permissions of the mapping holding address ("" when none does).
inline std::string PermissionsAt(const std::vector<MapsLine>& maps, uintptr_t address) {
  for (const MapsLine& line : maps) {
    if (line.begin <= address && address < line.end) return line.permissions;
  }
  return "";
}

}  // namespace base::allocator

#endif  // BRONTILE_BASE_ALLOCATOR_TESTS_MAPS_READER_H_
