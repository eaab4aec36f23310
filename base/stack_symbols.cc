/*
 * Turns code addresses into the object, symbol and offset text of a stack dump. Each address goes
 * to the loader's lookup first, and only if that yields no symbol is the object's own file mapped
 * and its section headers searched for a symbol table. One mapping is kept from lookup to lookup,
 * so neighbouring frames of one object share it, and a frame that needs another object's file
 * replaces it. The names found are pointers into that mapping, so they have to be used before it
 * goes away.
 */
#include "base/stack_symbols.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

namespace base {
namespace {

// The full symbol table of one mapped object file, read in place.
class ObjectSymbols {
 public:
  ObjectSymbols() = default;
  ObjectSymbols(const ObjectSymbols&) = delete;
  ObjectSymbols& operator=(const ObjectSymbols&) = delete;
  ~ObjectSymbols() { Close(); }

  // Maps the file of the object loaded at `base`.
  void Open(const void* base, const char* path) {
    // The base is recorded before the file is tried, so an object whose file cannot be read is
    // tried once for a run of its frames, and Find then scans zero symbols.
    if (base == base_) return;
    Close();
    base_ = base;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat status;
    // FindTable copies a whole ELF header without a size test of its own, so it relies on this
    // one.
    if (fstat(fd, &status) == 0 && static_cast<size_t>(status.st_size) >= sizeof(ElfW(Ehdr))) {
      void* data = mmap(nullptr, status.st_size, PROT_READ, MAP_PRIVATE, fd, 0);
      if (data != MAP_FAILED) {
        data_ = static_cast<const uint8_t*>(data);
        size_ = status.st_size;
      }
    }
    // The mapping stays valid after its descriptor is closed.
    close(fd);
    if (data_) FindTable();
  }

  // The function symbol that holds the object-relative address `address`, and its start.
  const char* Find(uintptr_t address, uintptr_t* start) const {
    for (size_t i = 0; i < symbol_count_; ++i) {
      const ElfW(Sym)& symbol = symbols_[i];
      if (ELF64_ST_TYPE(symbol.st_info) != STT_FUNC || symbol.st_shndx == SHN_UNDEF) continue;
      // The first test keeps the subtraction from wrapping. A symbol at 0x1000 of size 0x20 holds
      // 0x1000 to 0x101f; one of size 0 counts as one byte and holds 0x1000 alone.
      if (address < symbol.st_value || address - symbol.st_value >= (symbol.st_size ? symbol.st_size : 1)) continue;
      // FindTable made sure that the name table ends in a NUL, so an offset inside it starts a
      // terminated string.
      if (symbol.st_name >= names_size_) continue;
      *start = symbol.st_value;
      return names_ + symbol.st_name;
    }
    return nullptr;
  }

 private:
  // Subtracting instead of adding avoids overflow: with size_ 100 and offset 90, length 10 fits
  // and 11 does not.
  bool Holds(uint64_t offset, uint64_t length) const { return offset <= size_ && length <= size_ - offset; }

  void FindTable() {
    ElfW(Ehdr) header;
    std::memcpy(&header, data_, sizeof(header));
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
        header.e_shentsize != sizeof(ElfW(Shdr)) || !Holds(header.e_shoff, uint64_t{header.e_shnum} * sizeof(ElfW(Shdr))))
      return;
    const auto* sections = reinterpret_cast<const ElfW(Shdr)*>(data_ + header.e_shoff);
    for (size_t i = 0; i < header.e_shnum; ++i) {
      const ElfW(Shdr)& table = sections[i];
      // sh_link of a symbol table is the index of the section with its names. A stripped file has
      // no SHT_SYMTAB section, and the loop then leaves symbol_count_ at 0.
      if (table.sh_type != SHT_SYMTAB || table.sh_link >= header.e_shnum) continue;
      const ElfW(Shdr)& names = sections[table.sh_link];
      if (!Holds(table.sh_offset, table.sh_size) || !Holds(names.sh_offset, names.sh_size) || names.sh_size == 0 ||
          data_[names.sh_offset + names.sh_size - 1] != '\0' || table.sh_offset % alignof(ElfW(Sym)) != 0)
        return;
      symbols_ = reinterpret_cast<const ElfW(Sym)*>(data_ + table.sh_offset);
      symbol_count_ = table.sh_size / sizeof(ElfW(Sym));
      names_ = reinterpret_cast<const char*>(data_ + names.sh_offset);
      names_size_ = names.sh_size;
      return;
    }
  }

  void Close() {
    if (data_) munmap(const_cast<uint8_t*>(data_), size_);
    data_ = nullptr;
    size_ = 0;
    symbols_ = nullptr;
    symbol_count_ = 0;
    names_ = nullptr;
    names_size_ = 0;
    base_ = nullptr;
  }

  const void* base_ = nullptr;
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
  const ElfW(Sym)* symbols_ = nullptr;
  size_t symbol_count_ = 0;
  const char* names_ = nullptr;
  size_t names_size_ = 0;
};

struct FrameName {
  const char* object = nullptr;
  // Points into the loader's data or into the file mapped by ObjectSymbols, so it is good only
  // until that maps another object or is destroyed.
  const char* symbol = nullptr;
  uintptr_t offset = 0;  // from the symbol, or from the object's base when no symbol names it
};

bool NameFrame(const void* address, ObjectSymbols& symbols, FrameName* name) {
  Dl_info info;
  link_map* map = nullptr;
  if (!dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) || !map) return false;
  name->object = info.dli_fname;
  const uintptr_t at = reinterpret_cast<uintptr_t>(address);
  if (info.dli_sname) {
    name->symbol = info.dli_sname;
    name->offset = at - reinterpret_cast<uintptr_t>(info.dli_saddr);
    return true;
  }
  // The executable's own link map has no name.
  symbols.Open(info.dli_fbase, map->l_name && *map->l_name ? map->l_name : "/proc/self/exe");
  uintptr_t start = 0;
  // Symbol values are relative to l_addr. For l_addr 0x7f0000000000 and address 0x7f0000001010,
  // Find gets 0x1010; a symbol starting at 0x1000 gives offset 0x10.
  name->symbol = symbols.Find(at - map->l_addr, &start);
  name->offset = name->symbol ? at - map->l_addr - start : at - reinterpret_cast<uintptr_t>(info.dli_fbase);
  return true;
}

void WriteText(int fd, const char* text, size_t length) {
  // write may take only part of the text, so the rest is sent again; an error or a zero result
  // drops what remains.
  while (length > 0) {
    ssize_t written = write(fd, text, length);
    if (written <= 0) return;
    text += written;
    length -= written;
  }
}

void WriteText(int fd, const char* text) { WriteText(fd, text, std::strlen(text)); }

void WriteHex(int fd, uintptr_t value) {
  char digits[2 + 2 * sizeof(value)];
  size_t at = sizeof(digits);
  // Digits are filled in from the end of the buffer: 0x2a stores 'a', '2', 'x', '0'. The body runs
  // at least once, so 0 is written as "0x0".
  do {
    digits[--at] = "0123456789abcdef"[value & 0xf];
    value >>= 4;
  } while (value);
  digits[--at] = 'x';
  digits[--at] = '0';
  WriteText(fd, digits + at, sizeof(digits) - at);
}

}  // namespace

void WriteStackSymbols(void* const* frames, int count, int fd) {
  ObjectSymbols symbols;
  for (int i = 0; i < count; ++i) {
    FrameName name;
    if (NameFrame(frames[i], symbols, &name)) {
      WriteText(fd, name.object ? name.object : "");
      WriteText(fd, "(");
      if (name.symbol) WriteText(fd, name.symbol);
      WriteText(fd, "+");
      WriteHex(fd, name.offset);
      WriteText(fd, ") ");
    }
    // Written even when NameFrame fails, so every frame keeps its line.
    WriteText(fd, "[");
    WriteHex(fd, reinterpret_cast<uintptr_t>(frames[i]));
    WriteText(fd, "]\n");
  }
}

std::string SymbolNameForAddress(const void* address) {
  ObjectSymbols symbols;
  FrameName name;
  // The name is copied into the returned string before `symbols` unmaps the file it may point
  // into.
  return NameFrame(address, symbols, &name) && name.symbol ? name.symbol : "";
}

}  // namespace base
