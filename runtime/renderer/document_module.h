// The document module: the code that links libpoppler (runtime/renderer/document_module/) is built
// as a shared module, libbrontile_documents.so beside the executable, that a process loads the
// first time its viewer draws a document. A process that never shows one never maps libpoppler and
// the library tree it pulls in (fontconfig, freetype, the image libraries).
//
// Only plain C records cross between the two: the module links nothing of ours, and draws each
// page into RGB bytes that the executable encodes. A module that is missing, cannot be loaded or was
// built for another table is never used: documents then show kViewerUnavailable.
#ifndef BRONTILE_RUNTIME_RENDERER_DOCUMENT_MODULE_H_
#define BRONTILE_RUNTIME_RENDERER_DOCUMENT_MODULE_H_

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" {

// One page: width * height * 3 RGB bytes, or none (null, 0 by 0) for a page that did not draw.
struct BrontileDocumentPage {
  int32_t width;
  int32_t height;
  uint8_t* rgb;
};

enum BrontileDocumentError : int32_t {
  kBrontileDocumentRead = 0,
  kBrontileDocumentNotADocument = 1,
  kBrontileDocumentLocked = 2,
  kBrontileDocumentNoPages = 3,
};

struct BrontileDocumentPages {
  int32_t error;
  // UTF-8, zero-terminated (empty when the document has no title).
  char* title;
  // Pages the document has; `drawn` of them are in `pages`.
  size_t page_count;
  size_t drawn;
  BrontileDocumentPage* pages;
};

struct BrontileDocumentModuleTable {
  uint32_t version;
  // Pages at most `max_side` pixels a side (a larger one is drawn smaller); the result is freed
  // with `release` only.
  BrontileDocumentPages* (*draw)(const char* bytes, size_t size, double pixels_per_inch, size_t max_pages,
                                 int32_t max_side);
  void (*release)(BrontileDocumentPages* pages);
};

// The module's one export.
const BrontileDocumentModuleTable* BrontileDocumentModule();
}

namespace runtime {

inline constexpr char kDocumentModuleFileName[] = "libbrontile_documents.so";
// Names another module file than the one beside the executable; set and empty, none is loaded.
inline constexpr char kDocumentModulePathVariable[] = "BRONTILE_DOCUMENT_MODULE";
inline constexpr char kDocumentModuleEntryName[] = "BrontileDocumentModule";
// Raised whenever the table changes.
inline constexpr uint32_t kDocumentModuleVersion = 1;

// The module's table, loaded on the first call from any thread; null when it cannot be used (the
// reason written once to the process's log).
const BrontileDocumentModuleTable* GetDocumentModule();
// kDocumentModulePathVariable when set, else the file beside the executable.
std::string DocumentModulePath();
// Loads the module at `path`; null with the reason in `error` when it cannot be used.
const BrontileDocumentModuleTable* LoadDocumentModuleFile(const std::string& path, std::string* error);
// For programs that link the module's code themselves (tests, fuzzers): GetDocumentModule()
// answers with `table`. Call it before the first GetDocumentModule().
void UseLinkedDocumentModule(const BrontileDocumentModuleTable* table);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_RENDERER_DOCUMENT_MODULE_H_
