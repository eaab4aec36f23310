/*
 * Keeps the bytes that loads append in 64 KiB pages and answers one read at a time from them. A
 * read that finds nothing at its position is parked; new bytes or a known size try it again, while
 * failing, stopping or aborting ends it. The pages, the parked read and the flags are shared under
 * one lock. Callbacks are moved out and run after unlocking, because the mutex is not recursive
 * and a callback may start the next read.
 */
#include "engine/renderer/media_resource.h"

#include <algorithm>
#include <cstring>

namespace engine {

int64_t StreamedMediaSource::Page::held() const {
  int64_t total = 0;
  for (const auto& [begin, end] : runs) total += end - begin;
  return total;
}

// The pointer leads into `runs`, so it holds only until the next Add.
const std::pair<int64_t, int64_t>* StreamedMediaSource::Page::RunAt(int64_t within) const {
  for (const auto& run : runs)
    if (within >= run.first && within < run.second) return &run;
  return nullptr;
}

void StreamedMediaSource::Page::Add(int64_t begin, int64_t end) {
  std::vector<std::pair<int64_t, int64_t>> merged;
  for (const auto& run : runs) {
    // The comparisons are strict so that runs that merely touch merge too: with [0, 100) held,
    // adding [100, 200) leaves [0, 200). Callers take a run's end for the place where the held
    // bytes stop.
    if (run.second < begin || run.first > end) {
      merged.push_back(run);
    } else {
      begin = std::min(begin, run.first);
      end = std::max(end, run.second);
    }
  }
  merged.emplace_back(begin, end);
  std::sort(merged.begin(), merged.end());
  runs = std::move(merged);
}

// A smaller budget is raised to four pages, 256 KiB.
StreamedMediaSource::StreamedMediaSource(int64_t cache_bytes, std::function<void()> on_wait)
    : cache_bytes_(std::max<int64_t>(cache_bytes, 4 * kPageBytes)), on_wait_(std::move(on_wait)) {}

StreamedMediaSource::~StreamedMediaSource() { Stop(); }

void StreamedMediaSource::Append(int64_t offset, std::string_view bytes) {
  std::optional<std::pair<ReadCallback, int>> settled;
  {
    std::lock_guard<std::mutex> lock(lock_);
    if (stopped_ || offset < 0) return;
    size_t at = 0;
    while (at < bytes.size()) {
      const int64_t position = offset + static_cast<int64_t>(at);
      const int64_t key = position / kPageBytes;
      const int64_t within = position - key * kPageBytes;
      // Bytes that cross a page border are split: 100 bytes at offset 65500 put 36 at the end of
      // page 0 and 64 at the start of page 1.
      const size_t take = static_cast<size_t>(std::min<int64_t>(kPageBytes - within, bytes.size() - at));
      Page& page = pages_[key];
      if (page.bytes.empty()) page.bytes.resize(kPageBytes);
      // The page's old count comes off before its new one goes on, so bytes that arrive twice are
      // counted once.
      held_ -= page.held();
      page.Add(within, within + static_cast<int64_t>(take));
      held_ += page.held();
      std::memcpy(page.bytes.data() + within, bytes.data() + at, take);
      at += take;
    }
    // Evicting before settling cannot take the page a parked read waits for: read_position_ stands
    // at that read, which puts its page at distance 0.
    EvictLocked();
    settled = SettleLocked();
  }
  if (settled) std::move(settled->first).Run(settled->second);
}

void StreamedMediaSource::SetSize(int64_t size) {
  std::optional<std::pair<ReadCallback, int>> settled;
  {
    std::lock_guard<std::mutex> lock(lock_);
    size_ = std::max<int64_t>(size, 0);
    settled = SettleLocked();
  }
  if (settled) std::move(settled->first).Run(settled->second);
}

void StreamedMediaSource::Fail() {
  std::optional<PendingRead> pending;
  {
    std::lock_guard<std::mutex> lock(lock_);
    failed_ = true;
    // Swapping under the lock leaves no parked read behind, so its callback runs once even if
    // another thread settles or stops at the same time.
    pending.swap(pending_);
  }
  if (pending) std::move(pending->done).Run(kReadError);
}

std::optional<int64_t> StreamedMediaSource::WaitingAt() const {
  std::lock_guard<std::mutex> lock(lock_);
  if (!pending_) return std::nullopt;
  return pending_->position;
}

int64_t StreamedMediaSource::read_position() const {
  std::lock_guard<std::mutex> lock(lock_);
  return read_position_;
}

int64_t StreamedMediaSource::ContiguousFrom(int64_t offset) const {
  std::lock_guard<std::mutex> lock(lock_);
  return ContiguousLocked(offset);
}

int64_t StreamedMediaSource::ContiguousLocked(int64_t offset) const {
  int64_t at = offset;
  // The walk crosses into the next page only when the run ends at the border and the next key
  // follows on. With [60000, 65536) in page 0 and [0, 1000) in page 1, the count from 60000 is
  // 6536.
  for (auto it = pages_.find(offset / kPageBytes); it != pages_.end() && it->first == at / kPageBytes; ++it) {
    const int64_t base = it->first * kPageBytes;
    const std::pair<int64_t, int64_t>* run = it->second.RunAt(at - base);
    if (!run) break;
    at = base + run->second;
    if (run->second != kPageBytes) break;
  }
  return at - offset;
}

std::vector<std::pair<int64_t, int64_t>> StreamedMediaSource::Ranges() const {
  std::lock_guard<std::mutex> lock(lock_);
  std::vector<std::pair<int64_t, int64_t>> ranges;
  for (const auto& [key, page] : pages_)
    for (const auto& [run_begin, run_end] : page.runs) {
      const int64_t begin = key * kPageBytes + run_begin, end = key * kPageBytes + run_end;
      // Runs within a page never touch, so this joins only runs that meet at a page border.
      if (!ranges.empty() && ranges.back().second == begin)
        ranges.back().second = end;
      else
        ranges.emplace_back(begin, end);
    }
  return ranges;
}

int64_t StreamedMediaSource::held_bytes() const {
  std::lock_guard<std::mutex> lock(lock_);
  return held_;
}

std::optional<int64_t> StreamedMediaSource::size() const {
  std::lock_guard<std::mutex> lock(lock_);
  return size_;
}

int StreamedMediaSource::CopyLocked(int64_t position, int size, uint8_t* data) const {
  int copied = 0;
  while (copied < size) {
    const int64_t at = position + copied;
    auto found = pages_.find(at / kPageBytes);
    if (found == pages_.end()) break;
    const int64_t within = at - found->first * kPageBytes;
    const Page& page = found->second;
    const std::pair<int64_t, int64_t>* run = page.RunAt(within);
    if (!run) break;
    const int take = static_cast<int>(std::min<int64_t>(run->second - within, size - copied));
    std::memcpy(data + copied, page.bytes.data() + within, static_cast<size_t>(take));
    copied += take;
  }
  return copied;
}

void StreamedMediaSource::EvictLocked() {
  // The pages farthest from where the demuxer reads go first; those just behind it and the run
  // ahead of it stay while anything else can go.
  while (held_ > cache_bytes_ && pages_.size() > 1) {
    // With the reads in page 10, page 8 scores 8 and page 17 scores 7, so page 8 goes first.
    const int64_t reading = read_position_ / kPageBytes;
    auto farthest = pages_.end();
    int64_t distance = -1;
    for (auto it = pages_.begin(); it != pages_.end(); ++it) {
      // Behind the reads counts four times as far as ahead of them.
      const int64_t d = it->first < reading ? (reading - it->first) * 4 : it->first - reading;
      if (d > distance) {
        distance = d;
        farthest = it;
      }
    }
    if (farthest == pages_.end() || distance == 0) break;
    held_ -= farthest->second.held();
    pages_.erase(farthest);
  }
}

std::optional<std::pair<media::DataSource::ReadCallback, int>> StreamedMediaSource::SettleLocked() {
  if (!pending_) return std::nullopt;
  PendingRead& read = *pending_;
  int result = -1;
  if (stopped_) {
    result = kAborted;
  } else if (failed_) {
    result = kReadError;
  } else if (size_ && read.position >= *size_) {
    result = 0;
  } else {
    const int copied = CopyLocked(read.position, read.size, read.data);
    // One held byte is enough to complete a read: asking for 1000 with 300 held gives 300, and the
    // reader asks again for the rest.
    if (copied > 0) {
      result = copied;
      read_position_ = read.position + copied;
    }
  }
  if (result == -1) return std::nullopt;
  // The callback has to be moved out before the reset, since `read` refers into pending_.
  std::pair<ReadCallback, int> settled{std::move(read.done), result};
  pending_.reset();
  return settled;
}

void StreamedMediaSource::Read(int64_t position, int size, uint8_t* data, ReadCallback done) {
  std::optional<std::pair<ReadCallback, int>> settled;
  bool waits = false;
  {
    std::lock_guard<std::mutex> lock(lock_);
    if (pending_) {
      // One read at a time: a second one is the reader's fault.
      settled.emplace(std::move(done), kReadError);
    } else {
      pending_ = PendingRead{position, std::max(size, 0), data, std::move(done)};
      // Set before bytes arrive, so that after a seek eviction already favours the new place.
      read_position_ = position;
      settled = SettleLocked();
      waits = !settled.has_value();
    }
  }
  if (settled) std::move(settled->first).Run(settled->second);
  // Runs unlocked, so the handler can call WaitingAt(); by then another thread may have settled
  // the read.
  if (waits && on_wait_) on_wait_();
}

void StreamedMediaSource::Stop() {
  std::optional<PendingRead> pending;
  {
    std::lock_guard<std::mutex> lock(lock_);
    stopped_ = true;
    pending.swap(pending_);
  }
  if (pending) std::move(pending->done).Run(kAborted);
}

// Ends only the parked read; unlike Stop, it sets no flag, so later reads and appends go on.
void StreamedMediaSource::Abort() {
  std::optional<PendingRead> pending;
  {
    std::lock_guard<std::mutex> lock(lock_);
    pending.swap(pending_);
  }
  if (pending) std::move(pending->done).Run(kAborted);
}

bool StreamedMediaSource::GetSize(int64_t* size) {
  std::lock_guard<std::mutex> lock(lock_);
  if (!size_) return false;
  *size = *size_;
  return true;
}

void SharedBytesSource::Read(int64_t position, int size, uint8_t* data, ReadCallback done) {
  if (stopped_) return std::move(done).Run(kAborted);
  const int64_t total = static_cast<int64_t>(bytes_->size());
  if (position < 0 || size < 0) return std::move(done).Run(kReadError);
  // The clamp cuts a read at the end: of 10 bytes, 8 asked at position 6 give 4, and a read at 12
  // gives 0.
  const int take = static_cast<int>(std::clamp<int64_t>(total - position, 0, size));
  if (take > 0) std::memcpy(data, bytes_->data() + position, static_cast<size_t>(take));
  std::move(done).Run(take);
}

}  // namespace engine
