/*
 * Keeps the client's own account of what the service holds, so that data and commands are sent
 * just when that account calls for them. The four classes do not call one another; the transfer
 * cache and the query tracker both write to a command writer and draw on shared memory. A transfer
 * entry is mapped, filled by the caller, sent and then released, in that order. A query is begun,
 * ended and then checked against its shared record, and its callbacks wait for that check. Purged
 * paint ids and strike data pile up until the caller takes them.
 */
#include "gpu/client/raster_support.h"

#include <cstring>

namespace gpu::client {

ClientPaintCache::ClientPaintCache(size_t budget_bytes) : budget_bytes_(budget_bytes) {}

bool ClientPaintCache::Get(uint32_t id) {
  auto it = entries_.find(id);
  if (it == entries_.end()) return false;
  lru_.splice(lru_.begin(), lru_, it->second);
  return true;
}

void ClientPaintCache::Put(uint32_t id, size_t bytes) {
  auto it = entries_.find(id);
  // Putting a known id replaces it: the old size comes off the total before the new one is added,
  // and the id is not reported as purged.
  if (it != entries_.end()) {
    bytes_used_ -= it->second->second;
    lru_.erase(it->second);
    entries_.erase(it);
  }
  lru_.emplace_front(id, bytes);
  entries_[id] = lru_.begin();
  // Older entries then go until the total fits, but the newest stays even when it alone is over
  // budget. With a budget of 100, putting 60 and then 70 purges the first and leaves 70; a further
  // 150 purges that and leaves 150.
  bytes_used_ += bytes;
  while (bytes_used_ > budget_bytes_ && lru_.size() > 1) PurgeOldest();
}

void ClientPaintCache::PurgeOldest() {
  // A copy, because pop_back destroys the node before the id and size are used.
  const auto [id, bytes] = lru_.back();
  lru_.pop_back();
  entries_.erase(id);
  bytes_used_ -= bytes;
  purged_.push_back(id);
}

bool ClientPaintCache::PurgeAll() {
  if (lru_.empty()) return false;
  while (!lru_.empty()) PurgeOldest();
  // The service drops everything on the clear command; the ids need not follow.
  purged_.clear();
  return true;
}

void ClientPaintCache::TakePurgedIds(std::vector<uint32_t>* out) {
  out->insert(out->end(), purged_.begin(), purged_.end());
  purged_.clear();
}

TransferEntryCache::TransferEntryCache(TransferEntryCacheClient* client, CommandBufferWriter* writer,
                                       SharedMemoryChunkManager* mapped_memory,
                                       StagingBuffer* transfer_buffer)
    : client_(client),
      writer_(writer),
      mapped_memory_(mapped_memory),
      transfer_buffer_(transfer_buffer) {}

TransferEntryCache::~TransferEntryCache() { ReleaseMapped(); }

void TransferEntryCache::ReleaseMapped() {
  pooled_.reset();
  staged_.reset();
}

void* TransferEntryCache::MapEntryFrom(TransferPool pool, uint32_t size) {
  if (pooled_ || staged_ || size == 0) return nullptr;
  last_pool_ = pool;
  if (pool == TransferPool::kMappedMemory) {
    pooled_.emplace(size, writer_, mapped_memory_);
    if (!pooled_->valid()) pooled_.reset();
    return pooled_ ? pooled_->address() : nullptr;
  }
  staged_.emplace(size, writer_, transfer_buffer_);
  // The transfer buffer may grant fewer bytes than asked. A short span is given back at once, so
  // the caller gets either the full `size` or null.
  if (!staged_->valid() || staged_->size() < size) staged_.reset();
  return staged_ ? staged_->address() : nullptr;
}

bool TransferEntryCache::UnmapAndCreateEntry(uint32_t type, uint32_t id) {
  int32_t shm_id = -1;
  uint32_t offset = 0;
  uint32_t size = 0;
  if (pooled_) {
    shm_id = pooled_->buffer_id();
    offset = pooled_->offset();
    size = pooled_->size();
  } else if (staged_) {
    shm_id = staged_->shm_id();
    offset = staged_->offset();
    size = staged_->size();
  } else {
    return false;
  }
  // The command goes out before the release, because releasing a staged span inserts the token
  // that guards its range. In the other order that token could pass before the service had read
  // the entry.
  writer_->WriteCommand(kCreateTransferEntryCommand,
                        {type, id, static_cast<uint32_t>(shm_id), offset, size});
  entries_[{type, id}] = size;
  ReleaseMapped();
  return true;
}

void TransferEntryCache::DeleteEntry(uint32_t type, uint32_t id) {
  if (entries_.erase({type, id}) == 0) return;
  writer_->WriteCommand(kDeleteTransferEntryCommand, {type, id});
}

bool TransferEntryCache::HasEntry(uint32_t type, uint32_t id) const {
  return entries_.contains({type, id});
}

QueryResultTracker::QueryResultTracker(CommandBufferWriter* writer,
                                       SharedMemoryChunkManager* mapped_memory)
    : writer_(writer), mapped_memory_(mapped_memory) {}

QueryResultTracker::~QueryResultTracker() {
  for (auto& [id, query] : queries_) {
    if (query.record != nullptr) mapped_memory_->Free(query.record);
  }
}

QueryResultTracker::Query* QueryResultTracker::CreateOrFindQuery(uint32_t id) {
  auto it = queries_.find(id);
  if (it != queries_.end()) return &it->second;
  int32_t shm_id = -1;
  uint32_t offset = 0;
  // The record is allocated before the map entry is made, so a failure leaves no query behind.
  // Nodes of a std::map do not move, so the returned pointer holds until the query is erased.
  void* memory = mapped_memory_->Alloc(sizeof(QueryResultRecord), &shm_id, &offset);
  if (memory == nullptr) return nullptr;
  Query& query = queries_[id];
  query.id = id;
  query.shm_id = shm_id;
  query.shm_offset = offset;
  query.record = new (memory) QueryResultRecord();
  return &query;
}

QueryResultTracker::Query* QueryResultTracker::GetQuery(uint32_t id) {
  auto it = queries_.find(id);
  return it == queries_.end() ? nullptr : &it->second;
}

QueryResultTracker::Query* QueryResultTracker::ActiveQuery(uint32_t target) {
  auto it = active_.find(target);
  return it == active_.end() ? nullptr : GetQuery(it->second);
}

bool QueryResultTracker::BeginQuery(uint32_t id, uint32_t target) {
  Query* query = CreateOrFindQuery(id);
  if (query == nullptr) return false;
  query->target = target;
  query->state = kQueryActive;
  query->submit_count = next_submit_count_++;
  // Submit counts run from 1 to 0x7FFFFFFF and then start again at 1. Zero is left out because in
  // the record it means that nothing has completed yet.
  if (next_submit_count_ == 0x80000000u) next_submit_count_ = 1;
  query->result = 0;
  // Cleared before the begin command is written; clearing later could wipe out the count the
  // service stores on completion.
  __atomic_store_n(&query->record->process_count, 0, __ATOMIC_RELEASE);
  active_[target] = id;
  writer_->WriteCommand(kBeginQueryCommand, {target, id, static_cast<uint32_t>(query->shm_id),
                                             query->shm_offset, query->submit_count});
  return true;
}

bool QueryResultTracker::EndQuery(uint32_t target) {
  Query* query = ActiveQuery(target);
  if (query == nullptr) return false;
  active_.erase(target);
  writer_->WriteCommand(kEndQueryCommand, {target, query->submit_count});
  // The token follows the end command, so once it has passed, the service has got beyond that
  // command.
  query->token = writer_->InsertToken();
  query->state = kQueryPending;
  return true;
}

// A query that is active or was never begun gives false. With `flush` the record is looked at once
// more after flushing, without waiting, so false is still possible.
bool QueryResultTracker::CheckResultAvailable(Query* query, bool flush) {
  if (query->state == kQueryComplete) return true;
  if (query->state != kQueryPending) return false;
  auto done = [&] {
    // The service writes the result before the count, so the acquire load that sees a matching
    // count also makes the result readable. For submit count 7, a record holding 0 is still
    // pending and one holding 7 is done.
    if (__atomic_load_n(&query->record->process_count, __ATOMIC_ACQUIRE) == query->submit_count) {
      query->result = query->record->result;
      return true;
    }
    // A lost context counts as completion with result 0, so callers do not poll forever. The
    // record is checked first, which keeps a result that did arrive.
    if (writer_->IsContextLost()) {
      query->result = 0;
      return true;
    }
    return false;
  };
  if (!done()) {
    if (!flush) return false;
    writer_->Flush();
    if (!done()) return false;
  }
  query->state = kQueryComplete;
  return true;
}

void QueryResultTracker::RemoveQuery(uint32_t id) {
  auto it = queries_.find(id);
  if (it == queries_.end()) return;
  if (it->second.state == kQueryActive) active_.erase(it->second.target);
  if (it->second.record != nullptr) {
    // Commands already written may still have the service store into this record, so it is given
    // back under a new token rather than at once.
    mapped_memory_->FreePendingToken(it->second.record, writer_->InsertToken());
  }
  queries_.erase(it);
}

void QueryResultTracker::RegisterCallback(uint32_t id, std::function<void()> callback) {
  Query* query = GetQuery(id);
  // For an unknown id the callback is dropped without being run.
  if (query == nullptr) return;
  query->callbacks.push_back(std::move(callback));
  ProcessCompletedCallbacks();
}

void QueryResultTracker::ProcessCompletedCallbacks() {
  // Callbacks are moved here first and run after the loop, so one that changes the query map does
  // not disturb the iteration, and none runs twice.
  std::vector<std::function<void()>> ready;
  for (auto& [id, query] : queries_) {
    if (query.callbacks.empty() || !CheckResultAvailable(&query, false)) continue;
    for (auto& callback : query.callbacks) ready.push_back(std::move(callback));
    query.callbacks.clear();
  }
  // Callbacks may remove queries.
  for (auto& callback : ready) callback();
}

uint32_t GlyphCacheServer::UseStrike(std::span<const uint8_t> descriptor) {
  std::vector<uint8_t> key(descriptor.begin(), descriptor.end());
  auto it = strikes_.find(key);
  // A handle that can still be locked is reused and no strike data is queued for it.
  if (it != strikes_.end() && !manager_->IsHandleDeleted(it->second) &&
      manager_->LockHandle(it->second)) {
    return it->second;
  }
  const uint32_t handle = manager_->CreateHandle();
  if (handle == kNoGlyphHandle) {
    if (it != strikes_.end()) strikes_.erase(it);
    return kNoGlyphHandle;
  }
  strikes_[key] = handle;
  const uint32_t header[2] = {handle, static_cast<uint32_t>(key.size())};
  const size_t at = pending_.size();
  // The descriptor is padded with zeros to a multiple of 4, while the header keeps its true
  // length. A 5-byte descriptor takes 8 header bytes plus 8, so 16 in all, with a byte count of 5.
  pending_.resize(at + sizeof header + (key.size() + 3) / 4 * 4, 0);
  std::memcpy(pending_.data() + at, header, sizeof header);
  // An empty vector may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!key.empty()) std::memcpy(pending_.data() + at + sizeof header, key.data(), key.size());
  return handle;
}

void GlyphCacheServer::WriteStrikeData(std::vector<uint8_t>* out) {
  out->insert(out->end(), pending_.begin(), pending_.end());
  pending_.clear();
}

}  // namespace gpu::client
