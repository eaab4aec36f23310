// What the desktop calls a type of file: the description of the type that a file-name extension
// names, from the shared MIME database (the type's untranslated comment), the way a file dialog
// lists it.
#ifndef BRONTILE_PLATFORM_FILE_TYPES_H_
#define BRONTILE_PLATFORM_FILE_TYPES_H_

#include <string>
#include <string_view>

namespace platform {

// `extension` with or without its leading dot ("pdf", ".PDF"). False, `description` untouched,
// when no type of the database names the extension or the type has no comment.
bool GetFileTypeDescription(std::string_view extension, std::string* description);

// The untranslated comment of one type's definition file (a <mime-type> element's <comment>
// without a language); false when it has none. Entities are decoded.
bool ReadMimeTypeComment(std::string_view xml, std::string* comment);

}  // namespace platform

#endif  // BRONTILE_PLATFORM_FILE_TYPES_H_
