// The key that partitions network state (caches, connections) by the site that made the request:
// the top-level site and the frame's site, and a nonce for transient (one-off) partitions. Sites
// are kept as their scheme://host text.
#ifndef BRONTILE_NET_BASE_NETWORK_PARTITION_KEY_H_
#define BRONTILE_NET_BASE_NETWORK_PARTITION_KEY_H_

#include <compare>
#include <optional>
#include <string>

#include <json/value.h>

namespace net {

class NetworkPartitionKey {
 public:
  // The empty key: requests that belong to no site.
  NetworkPartitionKey() = default;
  NetworkPartitionKey(std::string top_frame_site, std::string frame_site, std::optional<std::string> nonce = {})
      : top_frame_site_(std::move(top_frame_site)), frame_site_(std::move(frame_site)), nonce_(std::move(nonce)) {}

  bool IsEmpty() const { return !top_frame_site_ && !frame_site_; }
  // A key with a nonce lives only as long as what made it; it is never written out.
  bool IsTransient() const { return nonce_.has_value(); }

  // "(empty)", or "<top-frame site> <frame site>" with " (with nonce <n>)" for a transient key.
  std::string ToDebugString() const {
    if (IsEmpty() && !nonce_) return "(empty)";
    std::string text = top_frame_site_.value_or("null") + " " + frame_site_.value_or("null");
    if (nonce_) text += " (with nonce " + *nonce_ + ")";
    return text;
  }
  // The dictionary form; nothing for a transient key.
  std::optional<Json::Value> ToValue() const {
    if (IsTransient()) return std::nullopt;
    Json::Value value(Json::arrayValue);
    if (!IsEmpty()) {
      value.append(top_frame_site_.value_or(""));
      value.append(frame_site_.value_or(""));
    }
    return value;
  }

  template <typename H>
  friend H AbslHashValue(H hash, const NetworkPartitionKey& key) {
    return H::combine(std::move(hash), key.top_frame_site_, key.frame_site_, key.nonce_);
  }

  friend bool operator==(const NetworkPartitionKey&, const NetworkPartitionKey&) = default;
  friend auto operator<=>(const NetworkPartitionKey&, const NetworkPartitionKey&) = default;

 private:
  std::optional<std::string> top_frame_site_;
  std::optional<std::string> frame_site_;
  std::optional<std::string> nonce_;
};

}  // namespace net

#endif  // BRONTILE_NET_BASE_NETWORK_PARTITION_KEY_H_
