/*
 * Moves the utility child's start record through a channel payload and manages the pipes it owns.
 * The writer and reader must keep the same field order: path, script arguments, runtime arguments,
 * then three optional handles for port, loader factory and resolver. Writing empties the record's
 * pipes into the payload, and reading makes the receiving record their owner.
 */
#include "engine/common/utility_start_params.h"

#include <utility>

#include "ipc/core/core.h"

namespace engine {
namespace {

// More would not fit one channel message anyway; a count beyond it is a malformed record.
constexpr uint32_t kMaxListSize = 1u << 20;

void CloseHandle(ipc::core::IpcHandle* handle) {
  if (*handle) ipc::core::Close(*handle);
  *handle = 0;
}

void WriteList(const std::vector<std::string>& list, PayloadWriter* writer) {
  writer->U32(static_cast<uint32_t>(list.size()));
  for (const std::string& item : list) writer->String(item);
}

bool ReadList(PayloadReader* reader, std::vector<std::string>* list) {
  uint32_t count = 0;
  // The count is checked before the loop, so a malformed one cannot drive up to four billion
  // reads.
  if (!reader->U32(&count) || count > kMaxListSize) return false;
  list->clear();
  for (uint32_t i = 0; i < count; ++i) {
    std::string item;
    if (!reader->String(&item)) return false;
    list->push_back(std::move(item));
  }
  return true;
}

}  // namespace

UtilityStartParams::UtilityStartParams(UtilityStartParams&& other) noexcept { *this = std::move(other); }

UtilityStartParams& UtilityStartParams::operator=(UtilityStartParams&& other) noexcept {
  // Without this test a self-move would close the record's own pipes just below.
  if (this == &other) return *this;
  CloseHandle(&url_loader_factory);
  CloseHandle(&host_resolver);
  script_path = std::move(other.script_path);
  script_args = std::move(other.script_args);
  runtime_args = std::move(other.runtime_args);
  port = std::move(other.port);
  // The source is left with 0, so its destructor does not close a pipe that now belongs here.
  url_loader_factory = std::exchange(other.url_loader_factory, 0);
  host_resolver = std::exchange(other.host_resolver, 0);
  return *this;
}

UtilityStartParams::~UtilityStartParams() {
  CloseHandle(&url_loader_factory);
  CloseHandle(&host_resolver);
}

void WriteUtilityStartParams(UtilityStartParams* params, PayloadWriter* writer) {
  writer->String(params->script_path.value());
  WriteList(params->script_args, writer);
  WriteList(params->runtime_args, writer);
  // A handle slot each; a missing pipe is written as absent.
  for (ipc::core::IpcHandle handle : {params->port.TakeHandle(), std::exchange(params->url_loader_factory, 0),
                                      std::exchange(params->host_resolver, 0)}) {
    // The flag tells the reader whether a handle follows: handles 0, 0 and 7 go out as false,
    // false, true, 7.
    writer->Bool(handle != 0);
    if (handle) writer->Handle(handle);
  }
}

bool ReadUtilityStartParams(PayloadReader* reader, UtilityStartParams* params) {
  std::string path;
  if (!reader->String(&path) || !ReadList(reader, &params->script_args) || !ReadList(reader, &params->runtime_args))
    return false;
  params->script_path = base::FilePath(path);
  ipc::core::IpcHandle handles[3] = {0, 0, 0};
  for (ipc::core::IpcHandle& handle : handles) {
    bool present = false;
    if (!reader->Bool(&present) || (present && !reader->Handle(&handle))) {
      // Handles already read belong to no record yet, so they are closed here; slots not reached
      // are still 0 and are skipped.
      for (ipc::core::IpcHandle& taken : handles) CloseHandle(&taken);
      return false;
    }
  }
  params->port.Attach(handles[0]);
  params->url_loader_factory = handles[1];
  params->host_resolver = handles[2];
  // Trailing data fails the read, but the pipes are already the record's by then and its
  // destructor closes the two raw ones.
  return reader->AtEnd();
}

}  // namespace engine
