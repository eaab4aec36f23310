// A dictionary with string keys kept as one sorted vector of (key, value) pairs: the map-like
// interface the tree value's users call (find, operator[], emplace, insert, erase, iteration in key
// order), laid out so that walking it reads contiguous memory.
//
// Keys are ordered as std::string compares them (bytes as unsigned char). Unlike a node-based map,
// inserting or erasing an entry moves the entries after it: references, pointers and iterators into
// the dictionary are invalidated by every insertion and erasure. An insertion in the middle costs
// time linear in the size; appending in key order (what readers of sorted input do) is amortised
// constant. A dictionary built from many keys in no particular order should be made with the
// constructor that takes all entries at once, which sorts once.
//
// Iteration hands out mutable keys; changing one breaks the order, so don't.
#ifndef BRONTILE_BASE_VALUES_FLAT_DICT_H_
#define BRONTILE_BASE_VALUES_FLAT_DICT_H_

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace base {

// `Value` may be incomplete where the dictionary is named (a tree value holding dictionaries of
// itself); members are instantiated only where they are used.
template <typename Value>
class FlatDict {
 public:
  using key_type = std::string;
  using mapped_type = Value;
  using value_type = std::pair<std::string, Value>;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using reference = value_type&;
  using const_reference = const value_type&;
  using container_type = std::vector<value_type>;
  using iterator = typename container_type::iterator;
  using const_iterator = typename container_type::const_iterator;
  using reverse_iterator = typename container_type::reverse_iterator;
  using const_reverse_iterator = typename container_type::const_reverse_iterator;

  FlatDict() = default;
  FlatDict(std::initializer_list<value_type> entries) : FlatDict(container_type(entries)) {}
  // Takes entries in any order and sorts them once. Of entries with the same key the last one
  // stays, as if each had been stored with insert_or_assign in turn.
  explicit FlatDict(container_type entries) : entries_(std::move(entries)) { SortAndKeepLast(); }
  template <typename InputIt>
  FlatDict(InputIt first, InputIt last) : FlatDict(container_type(first, last)) {}

  iterator begin() noexcept { return entries_.begin(); }
  const_iterator begin() const noexcept { return entries_.begin(); }
  const_iterator cbegin() const noexcept { return entries_.cbegin(); }
  iterator end() noexcept { return entries_.end(); }
  const_iterator end() const noexcept { return entries_.end(); }
  const_iterator cend() const noexcept { return entries_.cend(); }
  reverse_iterator rbegin() noexcept { return entries_.rbegin(); }
  const_reverse_iterator rbegin() const noexcept { return entries_.rbegin(); }
  reverse_iterator rend() noexcept { return entries_.rend(); }
  const_reverse_iterator rend() const noexcept { return entries_.rend(); }

  bool empty() const noexcept { return entries_.empty(); }
  size_type size() const noexcept { return entries_.size(); }
  size_type max_size() const noexcept { return entries_.max_size(); }
  void clear() noexcept { entries_.clear(); }
  void reserve(size_type n) { entries_.reserve(n); }
  void swap(FlatDict& other) noexcept { entries_.swap(other.entries_); }
  friend void swap(FlatDict& a, FlatDict& b) noexcept { a.swap(b); }

  // The entries, in key order.
  const value_type* data() const noexcept { return entries_.data(); }

  iterator lower_bound(std::string_view key) { return begin() + LowerIndex(key); }
  const_iterator lower_bound(std::string_view key) const { return begin() + LowerIndex(key); }
  iterator upper_bound(std::string_view key) {
    iterator it = lower_bound(key);
    return it != end() && it->first == key ? it + 1 : it;
  }
  const_iterator upper_bound(std::string_view key) const {
    const_iterator it = lower_bound(key);
    return it != end() && it->first == key ? it + 1 : it;
  }
  std::pair<iterator, iterator> equal_range(std::string_view key) {
    return {lower_bound(key), upper_bound(key)};
  }
  std::pair<const_iterator, const_iterator> equal_range(std::string_view key) const {
    return {lower_bound(key), upper_bound(key)};
  }

  iterator find(std::string_view key) {
    iterator it = lower_bound(key);
    return it != end() && it->first == key ? it : end();
  }
  const_iterator find(std::string_view key) const {
    const_iterator it = lower_bound(key);
    return it != end() && it->first == key ? it : end();
  }
  size_type count(std::string_view key) const { return find(key) == end() ? 0 : 1; }
  bool contains(std::string_view key) const { return find(key) != end(); }

  Value& at(std::string_view key) {
    iterator it = find(key);
    if (it == end()) throw std::out_of_range("FlatDict::at: no such key");
    return it->second;
  }
  const Value& at(std::string_view key) const {
    const_iterator it = find(key);
    if (it == end()) throw std::out_of_range("FlatDict::at: no such key");
    return it->second;
  }

  Value& operator[](const std::string& key) { return try_emplace(key).first->second; }
  Value& operator[](std::string&& key) { return try_emplace(std::move(key)).first->second; }

  // Stores a value made of `args` unless the key is present; `args` are then left alone.
  template <typename... Args>
  std::pair<iterator, bool> try_emplace(const std::string& key, Args&&... args) {
    return TryEmplace(key, std::forward<Args>(args)...);
  }
  template <typename... Args>
  std::pair<iterator, bool> try_emplace(std::string&& key, Args&&... args) {
    return TryEmplace(std::move(key), std::forward<Args>(args)...);
  }
  // Builds the pair from `args`, then stores it unless its key is present.
  template <typename... Args>
  std::pair<iterator, bool> emplace(Args&&... args) {
    value_type entry(std::forward<Args>(args)...);
    return TryEmplace(std::move(entry.first), std::move(entry.second));
  }
  std::pair<iterator, bool> insert(const value_type& entry) {
    return TryEmplace(entry.first, entry.second);
  }
  std::pair<iterator, bool> insert(value_type&& entry) {
    return TryEmplace(std::move(entry.first), std::move(entry.second));
  }
  template <typename InputIt>
  void insert(InputIt first, InputIt last) {
    for (; first != last; ++first) insert(*first);
  }
  void insert(std::initializer_list<value_type> entries) { insert(entries.begin(), entries.end()); }

  template <typename M>
  std::pair<iterator, bool> insert_or_assign(const std::string& key, M&& value) {
    return InsertOrAssign(key, std::forward<M>(value));
  }
  template <typename M>
  std::pair<iterator, bool> insert_or_assign(std::string&& key, M&& value) {
    return InsertOrAssign(std::move(key), std::forward<M>(value));
  }

  iterator erase(const_iterator pos) { return entries_.erase(pos); }
  iterator erase(iterator pos) { return entries_.erase(pos); }
  iterator erase(const_iterator first, const_iterator last) { return entries_.erase(first, last); }
  size_type erase(std::string_view key) {
    const_iterator it = std::as_const(*this).find(key);
    if (it == end()) return 0;
    entries_.erase(it);
    return 1;
  }
  template <typename Predicate>
  friend size_type erase_if(FlatDict& dict, Predicate predicate) {
    return std::erase_if(dict.entries_, predicate);
  }

  bool operator==(const FlatDict& other) const { return entries_ == other.entries_; }

 private:
  size_type LowerIndex(std::string_view key) const {
    size_type low = 0, high = entries_.size();
    while (low < high) {
      const size_type mid = low + (high - low) / 2;
      if (std::string_view(entries_[mid].first) < key) {
        low = mid + 1;
      } else {
        high = mid;
      }
    }
    return low;
  }

  template <typename K, typename... Args>
  std::pair<iterator, bool> TryEmplace(K&& key, Args&&... args) {
    // Most insertions append (readers of sorted input): test the end before searching.
    if (entries_.empty() || std::string_view(entries_.back().first) < std::string_view(key)) {
      entries_.emplace_back(std::piecewise_construct, std::forward_as_tuple(std::forward<K>(key)),
                            std::forward_as_tuple(std::forward<Args>(args)...));
      return {end() - 1, true};
    }
    const size_type at = LowerIndex(key);
    if (at < entries_.size() && entries_[at].first == key) return {begin() + at, false};
    iterator it = entries_.emplace(
        begin() + at, std::piecewise_construct, std::forward_as_tuple(std::forward<K>(key)),
        std::forward_as_tuple(std::forward<Args>(args)...));
    return {it, true};
  }

  template <typename K, typename M>
  std::pair<iterator, bool> InsertOrAssign(K&& key, M&& value) {
    auto [it, inserted] = TryEmplace(std::forward<K>(key), std::forward<M>(value));
    if (!inserted) it->second = std::forward<M>(value);
    return {it, inserted};
  }

  void SortAndKeepLast() {
    std::stable_sort(entries_.begin(), entries_.end(),
                     [](const value_type& a, const value_type& b) { return a.first < b.first; });
    // Of a run of equal keys keep the last: move it to the run's front, then drop the rest.
    auto out = entries_.begin();
    for (auto run = entries_.begin(); run != entries_.end();) {
      auto next = run + 1;
      while (next != entries_.end() && next->first == run->first) ++next;
      if (out != next - 1) *out = std::move(*(next - 1));
      ++out;
      run = next;
    }
    entries_.erase(out, entries_.end());
  }

  container_type entries_;
};

}  // namespace base

#endif  // BRONTILE_BASE_VALUES_FLAT_DICT_H_
