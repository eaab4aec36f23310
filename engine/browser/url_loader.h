// The browser's URL loaders, one per scheme. A load answers a net error code (0 on success) and
// the body; failures are -6 (no such file), -10 (not allowed) and -300 (a URL nothing loads).
#ifndef BRONTILE_ENGINE_BROWSER_URL_LOADER_H_
#define BRONTILE_ENGINE_BROWSER_URL_LOADER_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "engine/common/page_url.h"

namespace engine {

struct UrlLoadResult {
  int32_t error = 0;
  std::string body;
  // The body's Content-Type when the loader knows it ("data:" URLs name theirs); empty otherwise.
  std::string mime_type;
};

class UrlLoader {
 public:
  virtual ~UrlLoader() = default;
  virtual UrlLoadResult Load(const PageUrl& url) = 0;
};

// "file:" URLs: absolute paths on this machine, read whole.
class FileUrlLoader : public UrlLoader {
 public:
  UrlLoadResult Load(const PageUrl& url) override;
};

// "data:" URLs: the bytes they carry, with their type (-300 for one that does not read).
class DataUrlLoader : public UrlLoader {
 public:
  UrlLoadResult Load(const PageUrl& url) override;
};

// The net error of a failed read of a file: -6 when it does not exist, -10 otherwise.
int32_t NetErrorForFileError(int error_number);

// Opens `path` for reading when it is a regular file, without waiting on a FIFO that has no
// writer. Answers 0 with the descriptor and the file's size, or the net error: -6 when nothing is
// there, -10 for what may not be read (a directory, a FIFO, a device).
int32_t OpenRegularFile(const std::string& path, int* fd, uint64_t* size);

// The loaders of this process, used on the browser's UI thread. The first use registers the
// engine's own ("file:", "about:blank" and "data:"), then lets the engine client add or replace loaders.
class UrlLoaderRegistry {
 public:
  static UrlLoaderRegistry* Get();

  UrlLoaderRegistry();
  ~UrlLoaderRegistry();

  // Replaces the loader of `scheme` (lower case).
  void Register(std::string scheme, std::unique_ptr<UrlLoader> loader);
  bool HasLoader(std::string_view scheme) const;
  UrlLoadResult Load(std::string_view url) const;
  UrlLoadResult Load(const PageUrl& url) const;

 private:
  std::map<std::string, std::unique_ptr<UrlLoader>, std::less<>> loaders_;
};

}  // namespace engine

#endif  // BRONTILE_ENGINE_BROWSER_URL_LOADER_H_
