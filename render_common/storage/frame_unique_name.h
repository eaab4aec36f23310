// Unique names of child frames: the frame's own name when it is usable, otherwise a frame path made
// from the names of its ancestors, so that saved page state finds its frames again.
//
//   frame path   "<!--framePath /" ancestor names joined with "/" "/<!--count" count "</>-->"
//   taken path   the path, then "<!--frameposition" "-n" for each position number, "/", the
//                smallest free number and "-->"
//   over-long    a name of more than 80 bytes becomes "<!--framehash" + the hex SHA-256 + "-->"
//   by script    "<!--dynamicFrame" + a random 128-bit token in hex + "-->", after the computed
//                name when the stable-names setting is 1
#ifndef BRONTILE_RENDER_COMMON_STORAGE_FRAME_UNIQUE_NAME_H_
#define BRONTILE_RENDER_COMMON_STORAGE_FRAME_UNIQUE_NAME_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace render_common {

inline constexpr std::string_view kFramePathPrefix = "<!--framePath /";
inline constexpr std::string_view kFrameNameEnd = "-->";
inline constexpr std::string_view kFrameCountText = "/<!--count";
inline constexpr std::string_view kFramePathClose = "</>-->";
inline constexpr std::string_view kFramePositionMarker = "<!--frameposition";
inline constexpr std::string_view kScriptFrameMarker = "<!--dynamicFrame";
inline constexpr std::string_view kHashedFramePrefix = "<!--framehash";
inline constexpr std::string_view kReservedFrameName = "_blank";
// Names longer than this many bytes are replaced by their hashed form.
inline constexpr size_t kMaxFrameNameLength = 80;

// The view of one frame that naming needs; the frame tree implements it. A view over the parent
// stands in for a frame that is being created.
class FrameNameAdapter {
 public:
  using NamePredicate = bool (*)(std::string_view name);
  virtual ~FrameNameAdapter() = default;
  // A frame for which this holds keeps its current unique name.
  virtual bool IsTopLevelFrame() const = 0;
  // No other frame of the page has this unique name.
  virtual bool IsNameUnique(std::string_view name) const = 0;
  // The number written into a generated frame path.
  virtual int32_t GetFrameCount() const = 0;
  // The unique names of the frame's ancestors, nearest first, ending after the first name for
  // which `stop` holds.
  virtual void CollectAncestorNames(std::vector<std::string>* out, int starting_point,
                                    NamePredicate stop) const = 0;
  // The frame's position among its relatives.
  virtual void CollectFramePosition(std::vector<int32_t>* out, int starting_point) const = 0;
};

// Starts with the prefix, ends with the end marker and is longer than 18 bytes.
bool IsFramePathName(std::string_view name);
// The hashed form of an over-long name.
std::string HashedFrameName(std::string_view name);
std::string GenerateFrameUniqueName(const FrameNameAdapter& adapter, std::string_view name);
// An over-long name is hashed first, then GenerateFrameUniqueName.
std::string CalculateFrameUniqueName(const FrameNameAdapter& adapter, std::string_view name);
// `parent` is the stand-in view over the new frame's parent.
std::string NameForNewChildFrame(const FrameNameAdapter& parent, std::string_view name, bool created_by_script);

// The process-wide stable-names setting (1: script-made frames keep a computed part too).
void SetStableFrameNamesSetting(int value);
int GetStableFrameNamesSetting();

// (old text, new text) pairs shared by the frames of one saved page.
using FrameNameReplacements = std::vector<std::pair<std::string, std::string>>;
// Rewrites a name from older saved state: a frame path takes the replacements (the first
// occurrence of each old text, in list order); an over-long name is hashed and its replacement
// recorded for its descendants' paths; any other name stays.
std::string MigrateLegacyFrameName(std::string_view name, FrameNameReplacements* replacements);

// The unique name a frame holds.
class FrameUniqueName {
 public:
  explicit FrameUniqueName(const FrameNameAdapter* adapter) : adapter_(adapter) {}
  FrameUniqueName(const FrameUniqueName&) = delete;
  FrameUniqueName& operator=(const FrameUniqueName&) = delete;

  const std::string& value() const { return name_; }
  bool frozen() const { return frozen_; }
  // Once frozen the name never changes again.
  void Freeze() { frozen_ = true; }
  // Nothing for a frozen holder or a top-level frame; otherwise the name is computed afresh.
  void Update(std::string_view name);

 private:
  const FrameNameAdapter* adapter_;
  std::string name_;
  bool frozen_ = false;
};

}  // namespace render_common

#endif  // BRONTILE_RENDER_COMMON_STORAGE_FRAME_UNIQUE_NAME_H_
