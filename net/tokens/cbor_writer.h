// A small CBOR (RFC 8949) writer: unsigned integers, text strings and maps of a known size, in
// their shortest heads. Finish() answers nothing when the nesting went past the writer's limit or a
// map's entries do not match its size.
#ifndef BRONTILE_NET_TOKENS_CBOR_WRITER_H_
#define BRONTILE_NET_TOKENS_CBOR_WRITER_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace net {

class CborWriter {
 public:
  explicit CborWriter(size_t max_depth) : max_depth_(max_depth) {}

  void Unsigned(uint64_t value) {
    Head(0, value);
    Item();
  }
  void Text(std::string_view text) {
    Head(3, text.size());
    out_.append(text);
    Item();
  }
  void StartMap(uint64_t entries) {
    Head(5, entries);
    Item();
    open_.push_back(entries * 2);
    if (open_.size() > max_depth_) failed_ = true;
  }
  void EndMap() {
    if (open_.empty() || open_.back() != 0) failed_ = true;
    if (!open_.empty()) open_.pop_back();
  }
  std::optional<std::string> Finish() {
    if (failed_ || !open_.empty()) return std::nullopt;
    return std::move(out_);
  }

 private:
  void Head(uint8_t major, uint64_t value) {
    const auto m = static_cast<uint8_t>(major << 5);
    if (value < 24) {
      out_.push_back(static_cast<char>(m | value));
      return;
    }
    int bytes = value <= 0xff ? 1 : value <= 0xffff ? 2 : value <= 0xffffffff ? 4 : 8;
    out_.push_back(static_cast<char>(m | (bytes == 1 ? 24 : bytes == 2 ? 25 : bytes == 4 ? 26 : 27)));
    for (int i = bytes - 1; i >= 0; --i) out_.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
  }
  // Counts an item against the innermost open map (the map head itself belongs to its parent).
  void Item() {
    if (open_.empty()) return;
    if (open_.back() == 0)
      failed_ = true;
    else
      --open_.back();
  }

  size_t max_depth_;
  std::string out_;
  std::vector<uint64_t> open_;
  bool failed_ = false;
};

}  // namespace net

#endif  // BRONTILE_NET_TOKENS_CBOR_WRITER_H_
