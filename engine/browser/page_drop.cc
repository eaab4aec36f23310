// Drags of other programs over a page's window: the drag events its focused frame hears, the files
// a drop lets the frame's document read, and what a drop nobody prevented does.
#include <sys/stat.h>

#include <algorithm>

#include <utility>

#include "base/files/file_path.h"
#include "base/files/file_util.h"
#include "base/logging.h"
#include "engine/browser/file_body.h"
#include "engine/browser/page_contents.h"
#include "net/http/http_util.h"

namespace engine {
namespace {

// The dataTransfer types of what a drag carries: "Files" for local files, "text/uri-list" (and
// its text) for the URIs that name none.
std::vector<std::string> DragTypes(const DropData& data) {
  std::vector<std::string> types;
  if (!data.file_paths.empty()) types.push_back("Files");
  if (!data.uris.empty()) {
    types.push_back("text/uri-list");
    types.push_back("text/plain");
  }
  return types;
}

uint64_t g_next_drop_id = 1;

// A file's bytes go to the renderer in one reply, with its status and length: a little less than
// kMaxDroppedFileRead.
constexpr size_t kMaxReadBytes = std::min<size_t>(kMaxDroppedFileRead, kMaxChannelPayloadBytes - 16);

}  // namespace

void PageContents::DispatchDragEvent(DragEventKind kind, int32_t x, int32_t y, DragOperation proposed,
                                     const DropData& data, DragEventCallback done) {
  if (!main_frame_ || !renderer_ || !renderer_->is_alive() || main_frame_->committed_url_.empty()) {
    if (done) done(false, DragOperation::kNone);
    return;
  }
  FrameHost* frame = GetFocusedFrame();
  PayloadWriter payload;
  payload.I32(static_cast<int32_t>(kind)).I32(x).I32(y).I32(static_cast<int32_t>(proposed));
  const std::vector<std::string> types = DragTypes(data);
  payload.U32(static_cast<uint32_t>(types.size()));
  for (const std::string& type : types) payload.String(type);
  if (kind == DragEventKind::kDrop) {
    const size_t uris = std::min<size_t>(data.uris.size(), kMaxDragUris);
    payload.U32(static_cast<uint32_t>(uris));
    for (size_t i = 0; i < uris; ++i) payload.String(data.uris[i]);
    // The files as they are now; only regular files (a folder has no bytes to read).
    struct Entry {
      std::string path, name, type;
      uint64_t size = 0, modified = 0;
    };
    std::vector<Entry> files;
    for (const std::string& path : data.file_paths) {
      if (files.size() >= kMaxDragUris) break;
      struct stat info {};
      if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
      Entry entry;
      entry.path = path;
      entry.name = path.substr(path.rfind('/') + 1);
      entry.size = static_cast<uint64_t>(info.st_size);
      entry.modified = static_cast<uint64_t>(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000;
      const size_t dot = entry.name.rfind('.');
      if (dot != std::string::npos && dot > 0)
        entry.type = net::MimeTypeFromExtension(std::string_view(entry.name).substr(dot + 1)).value_or("");
      files.push_back(std::move(entry));
    }
    const uint64_t drop = g_next_drop_id++;
    payload.U64(drop).U32(static_cast<uint32_t>(files.size()));
    std::vector<std::string>& granted = frame->dropped_files_[drop];
    for (Entry& file : files) {
      payload.String(file.name).U64(file.size).U64(file.modified).String(file.type);
      granted.push_back(std::move(file.path));
    }
  }
  auto answer = [](DragEventCallback done, std::string reply) {
    bool prevented = false;
    int32_t effect = 0;
    PayloadReader reader(reply);
    if (reply.empty() || !reader.Bool(&prevented) || !reader.I32(&effect) || !reader.AtEnd() || effect < 0 ||
        effect > kMaxDragOperation) {
      prevented = false;
      effect = 0;
    }
    if (done) done(prevented, static_cast<DragOperation>(effect));
  };
  frame->frame_.Call(kDragEventMethod, std::move(payload), base::BindOnce(answer, std::move(done)));
}

bool PageContents::NavigateToDrop(const DropData& data) {
  if (!main_frame_ || main_frame_->committed_url_.empty()) return false;
  std::string url;
  if (!data.file_paths.empty()) {
    url = FilePathToFileUrl(data.file_paths.front()).spec();
  } else if (!data.uris.empty()) {
    url = data.uris.front();
  } else {
    return false;
  }
  main_frame_->NavigateFromRenderer(url, /*replace=*/false);
  return true;
}

uint64_t FrameHost::GrantChosenFiles(std::vector<std::string> paths) {
  const uint64_t grant = g_next_drop_id++;
  dropped_files_[grant] = std::move(paths);
  return grant;
}

void FrameHost::OnReadDroppedFile(uint64_t drop, uint32_t index, ChannelResponder responder) {
  PayloadWriter reply;
  auto found = dropped_files_.find(drop);
  if (found == dropped_files_.end() || index >= found->second.size()) {
    reply.I32(static_cast<int32_t>(DroppedFileRead::kNotFound)).String(std::string());
    responder.Reply(reply.TakeBytes());
    return;
  }
  const base::FilePath path(found->second[index]);
  std::string bytes;
  DroppedFileRead status = DroppedFileRead::kRead;
  const std::optional<int64_t> size = base::GetFileSize(path);
  if (!size) {
    status = DroppedFileRead::kUnreadable;
  } else if (static_cast<uint64_t>(*size) > kMaxReadBytes) {
    status = DroppedFileRead::kTooLarge;
  } else if (!base::ReadFileToString(path, &bytes, kMaxReadBytes)) {
    // Grown past the bound since, or gone.
    status = base::PathExists(path) ? DroppedFileRead::kTooLarge : DroppedFileRead::kUnreadable;
    bytes.clear();
  }
  reply.I32(static_cast<int32_t>(status)).String(bytes);
  responder.Reply(reply.TakeBytes());
}

}  // namespace engine
