// The application archive script module: scripts read an application archive without extracting
// it. Exports:
//
//   new Archive(path)                 throws when the path is unusable or the archive cannot be read
//     .getFileInfo(path)              {size, unpacked, offset[, integrity: {algorithm, hash}]} | false
//     .stat(path)                     {size, offset, type: 1 file | 2 directory | 3 link} | false
//     .readdir(path)                  [names] | false
//     .realpath(path)                 the link-resolved path | false
//     .copyFileOut(path)              path of a real file holding the entry | false
//     .getArchiveFileDescriptorNumber()  the archive's read-only descriptor, -1 without an archive
//   splitPath(path)                   {inside: false} | {inside: true, vultPath, filePath}
//
// Paths are script strings (null reads as the empty path); anything else makes a method answer
// false. Archives are shared with every other user of GetOrOpenArchive in the process.
#ifndef BRONTILE_RUNTIME_COMMON_ARCHIVE_MODULE_H_
#define BRONTILE_RUNTIME_COMMON_ARCHIVE_MODULE_H_

#include <v8.h>

#include <string_view>

namespace runtime {

inline constexpr std::string_view kArchiveClassName = "Archive";
inline constexpr std::string_view kArchiveBadPathMessage = "The archive path is invalid.";
inline constexpr std::string_view kArchiveUnreadableMessage = "Unable to read that archive.";

// Keys of the result objects that are not header keys.
inline constexpr char kArchiveAlgorithmKey[] = "algorithm";
inline constexpr char kArchiveHashKey[] = "hash";
inline constexpr char kArchiveTypeKey[] = "type";
// Why an entry that is there cannot be read (getFileInfo and stat answer only this then).
inline constexpr char kArchiveMalformedKey[] = "malformed";
inline constexpr char kArchiveSplitFlagKey[] = "inside";
inline constexpr char kArchiveSplitArchiveKey[] = "vultPath";
inline constexpr char kArchiveSplitFileKey[] = "filePath";
inline constexpr char kArchiveSha256Name[] = "SHA256";

void InitArchiveModule(v8::Local<v8::Object> exports, v8::Local<v8::Value> module,
                       v8::Local<v8::Context> context, void* priv);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_COMMON_ARCHIVE_MODULE_H_
