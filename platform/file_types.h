// What the desktop calls a type of file: the description of the type that a file-name extension
// names, from the shared MIME database (the type's untranslated comment), the way a file dialog
// lists it.
#ifndef BRONTILE_PLATFORM_FILE_TYPES_H_
#define BRONTILE_PLATFORM_FILE_TYPES_H_

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// `extension` with or without its leading dot ("pdf", ".PDF"). False, `description` untouched,
// when no type of the database names the extension or the type has no comment.
bool GetFileTypeDescription(std::string_view extension, std::string* description);

// The file-name extensions (without the dot) the database gives a MIME type, in the database's
// order and without repeats; a wildcard type ("image/*") takes those of every type under it. Only
// plain "*.<extension>" globs count. Empty for a type the database does not know.
std::vector<std::string> GetExtensionsForMimeType(std::string_view mime_type);
// The same over the text of one globs2 file.
void AppendExtensionsFromGlobs(std::string_view globs, std::string_view mime_type, std::vector<std::string>* out);

// The untranslated comment of one type's definition file (a <mime-type> element's <comment>
// without a language); false when it has none. Entities are decoded.
bool ReadMimeTypeComment(std::string_view xml, std::string* comment);

}  // namespace platform

#endif  // BRONTILE_PLATFORM_FILE_TYPES_H_
