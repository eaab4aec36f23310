// Naming the frames of a stack dump. The executable's dynamic symbol table holds only what its
// modules use, so the loader's own lookup (dladdr, backtrace_symbols) leaves most of the program's
// frames unnamed; these read the names from the object file's full symbol table instead.
#ifndef BASE_STACK_SYMBOLS_H_
#define BASE_STACK_SYMBOLS_H_

#include <string>

namespace base {

// Writes one line per frame to `fd` in backtrace_symbols_fd's form,
// "object(symbol+0xoffset) [0xaddress]", the symbol from the object's dynamic table or, where that
// has none, from its full table ("object(+0xoffset) [0xaddress]" when neither names it). Allocates
// nothing, so that a fatal-signal handler may call it.
void WriteStackSymbols(void* const* frames, int count, int fd);

// The (mangled) name of the function that holds `address`, read as WriteStackSymbols reads it;
// empty when nothing names it.
std::string SymbolNameForAddress(const void* address);

}  // namespace base

#endif  // BASE_STACK_SYMBOLS_H_
