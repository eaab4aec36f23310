/*
 * Holds site questions back until the configuration they need exists, then replays them. A
 * metadata question can pass two gates: the delegate queues it until the context configuration
 * arrives, then gives it to the manager, which may queue it again until the global one arrives. An
 * entries question passes only the delegate's gate. Both classes store the configuration before
 * flushing, so a question asked during the flush finds its object ready. A null pending_ means
 * that nothing can be queued, because deferral is off or the object is already ready.
 */
#include "net/services/readiness_gated_queries.h"

#include <algorithm>
#include <utility>

#include "base/logging.h"
#include "base/metrics/histogram.h"
#include "base/task/task_runner.h"

namespace net {
namespace {

int64_t MicrosSince(base::TimeTicks then) { return (base::TimeTicks::Now() - then).InMicroseconds(); }

// Runs the deferred questions in the order they came.
void RunQueuedQuestions(std::unique_ptr<std::deque<base::OnceClosure>> queue) {
  if (!queue) return;
  // Each question is taken off before it runs, and this call owns the queue, so a question that
  // destroys the manager or delegate leaves the loop intact.
  while (!queue->empty()) {
    base::OnceClosure question = std::move(queue->front());
    queue->pop_front();
    std::move(question).Run();
  }
}

bool ContextLists(const ContextConfiguration& context, const std::string& site) {
  if (!context.p1) return false;
  const auto& texts = context.p1->texts;
  return std::find(texts.begin(), texts.end(), site) != texts.end();
}

}  // namespace

// ---- manager ------------------------------------------------------------------------------------

ReadinessGatedManager::ReadinessGatedManager(bool enabled)
    : enabled_(enabled),
      deferral_allowed_(enabled && base::FeatureList::IsEnabled(kDeferSiteQueriesFeature)),
      constructed_(base::TimeTicks::Now()) {
  if (deferral_allowed_) pending_ = std::make_unique<std::deque<base::OnceClosure>>();
  // Disabled, it is ready at once: every question gets its answer immediately.
  if (!enabled_) SetConfiguration(GlobalSiteConfiguration());
}

ReadinessGatedManager::~ReadinessGatedManager() = default;

void ReadinessGatedManager::SetConfiguration(GlobalSiteConfiguration configuration) {
  if (configuration_) return;
  configuration_ = std::move(configuration);
  Flush();
}

void ReadinessGatedManager::Flush() {
  CHECK(configuration_);
  // Without deferral, neither a queue nor a first deferral time can exist.
  CHECK(deferral_allowed_ || (!pending_ && !first_deferral_));
  base::RecordHistogramSample(kManagerTimeToReadyHistogram, MicrosSince(constructed_));
  base::RecordHistogramSample(kManagerTimeFromFirstDeferralHistogram, first_deferral_ ? MicrosSince(*first_deferral_) : 0);
  base::RecordHistogramSample(kManagerQueuedHistogram, pending_ ? static_cast<int64_t>(pending_->size()) : 0);
  RunQueuedQuestions(std::move(pending_));
}

SiteMetadataAnswer ReadinessGatedManager::Answer(const std::string& site, const std::set<std::string>& context_sites,
                                                 const ContextConfiguration& context) const {
  SiteMetadataAnswer answer;
  if (!configuration_) return answer;
  if (auto it = configuration_->metadata.find(site); it != configuration_->metadata.end()) answer.metadata = it->second;
  // The count does not depend on the site having metadata. If the context lists a and b and the
  // question names b and c, only b matches and the count is 1.
  for (const std::string& other : context_sites)
    if (ContextLists(context, other)) ++answer.context_sites_listed;
  return answer;
}

std::optional<SiteMetadataAnswer> ReadinessGatedManager::QuerySiteMetadata(
    const std::string& site, const std::optional<std::string>& top_frame, const std::set<std::string>& context_sites,
    const ContextConfiguration& context, SiteMetadataCompletion completion) {
  return QuerySiteMetadataOrDefer(site, top_frame, context_sites, context, &completion);
}

std::optional<SiteMetadataAnswer> ReadinessGatedManager::QuerySiteMetadataOrDefer(
    const std::string& site, const std::optional<std::string>& /*top_frame*/,
    const std::set<std::string>& context_sites, const ContextConfiguration& context,
    SiteMetadataCompletion* completion) {
  if (configuration_) return Answer(site, context_sites, context);
  if (!deferral_allowed_) return SiteMetadataAnswer();
  const base::TimeTicks now = base::TimeTicks::Now();
  if (!first_deferral_) first_deferral_ = now;
  // The caller's context is only borrowed and may change or vanish before the flush, so the queued
  // question carries its own copy; Answer reads just p1 of it.
  ContextConfiguration copy;
  if (context.p1) copy.p1 = context.p1;
  if (context.p2) copy.p2 = ipc::bindings::ServicePartB{context.p2->text, 0};  // the handle stays with its owner
  // Only here is *completion moved from; on the earlier returns the caller still holds it and can
  // run it, as the delegate does.
  pending_->push_back(base::BindOnce(&ReadinessGatedManager::RunDeferred, weak_factory_.GetWeakReference(), site,
                                     context_sites, std::move(copy), std::move(*completion), now));
  return std::nullopt;
}

void ReadinessGatedManager::RunDeferred(std::string site, std::set<std::string> context_sites,
                                        ContextConfiguration context, SiteMetadataCompletion completion,
                                        base::TimeTicks queued) {
  // Clamped to the recorded range: a wait of 250 microseconds counts as 1,000, and one of 12
  // seconds as 10,000,000.
  const int64_t wait = std::clamp(MicrosSince(queued), kQuestionWaitMinMicros, kQuestionWaitMaxMicros);
  base::RecordHistogramSample(kManagerQuestionWaitHistogram, wait);
  std::move(completion).Run(Answer(site, context_sites, context));
}

// ---- delegate -----------------------------------------------------------------------------------

ReadinessGatedDelegate::ReadinessGatedDelegate(ipc::bindings::InterfaceEndpoint receiver,
                                               ReadinessDelegateParams params, ReadinessGatedManager* manager)
    : manager_(manager),
      enabled_(params.flag || params.mode == 0),
      deferral_allowed_(base::FeatureList::IsEnabled(kDeferSiteQueriesFeature)),
      constructed_(base::TimeTicks::Now()) {
  if (!receiver.valid() || !manager_->enabled()) {
    // Nothing will tell it more: ready at once, with an empty configuration and no queue.
    configuration_ = MakeEmptyContextConfiguration();
    // Set directly rather than through NotifyReady, so this path records no readiness samples, and
    // a record that arrives later is ignored.
    configuration_present_ = true;
  } else if (deferral_allowed_) {
    pending_ = std::make_unique<std::deque<base::OnceClosure>>();
  }
  if (receiver.valid()) {
    stub_ = std::make_unique<ipc::bindings::RecordAndFlagReceiverStub>(this);
    endpoint_ = ipc::bindings::Endpoint::Create(receiver.release(), ipc::bindings::RecordAndFlagReceiverInfo(),
                                                base::GetCurrentSequencedTaskRunner());
    // The queue or the empty configuration must be in place by now, because once the endpoint
    // starts the stub can call into this object.
    endpoint_->Start(stub_.get());
  }
}

ReadinessGatedDelegate::~ReadinessGatedDelegate() {
  // Null when no valid receiver was given. The pointer is shared, so dropping it need not destroy
  // the endpoint, while the stub and this object do go away; hence the explicit close.
  if (endpoint_) endpoint_->Close();
}

void ReadinessGatedDelegate::SetEnabled(bool enabled) { enabled_ = enabled; }

void ReadinessGatedDelegate::StoreServiceRecord72(std::optional<ContextConfiguration> record) {
  NotifyReady(record ? std::move(*record) : MakeEmptyContextConfiguration());
}

void ReadinessGatedDelegate::SetServiceFlag(bool flag) { SetEnabled(flag); }

void ReadinessGatedDelegate::NotifyReady(ContextConfiguration configuration) {
  if (configuration_present_) return;
  configuration_ = std::move(configuration);
  configuration_present_ = true;
  Flush();
}

void ReadinessGatedDelegate::Flush() {
  CHECK(configuration_present_);
  CHECK(deferral_allowed_ || (!pending_ && !first_deferral_));
  base::RecordHistogramSample(kDelegateTimeToReadyHistogram, MicrosSince(constructed_));
  base::RecordHistogramSample(kDelegateQueuedHistogram, pending_ ? static_cast<int64_t>(pending_->size()) : 0);
  base::RecordHistogramSample(kDelegateTimeFromFirstDeferralHistogram, first_deferral_ ? MicrosSince(*first_deferral_) : 0);
  // Queued questions do not look at enabled_ again, so one that was queued while enabled is
  // answered even if the delegate was disabled meanwhile.
  RunQueuedQuestions(std::move(pending_));
}

void ReadinessGatedDelegate::Defer(base::OnceClosure question) {
  // Kept from the first question only, so Flush measures from the oldest one.
  if (!first_deferral_) first_deferral_ = base::TimeTicks::Now();
  pending_->push_back(std::move(question));
}

SiteEntriesAnswer ReadinessGatedDelegate::Entries(const std::set<std::string>& sites) const {
  SiteEntriesAnswer answer;
  // The result is the overlap of the two lists: for sites a, b and c and a context that lists b
  // and d, it is just b. Without p1 it is empty.
  for (const std::string& site : sites)
    if (ContextLists(configuration_, site)) answer.entries.insert(site);
  return answer;
}

std::optional<SiteMetadataAnswer> ReadinessGatedDelegate::QuerySiteMetadata(
    const std::string& site, const std::optional<std::string>& top_frame, const std::set<std::string>& context_sites,
    SiteMetadataCompletion completion) {
  // The order of these tests matters: a disabled delegate answers empty even when configured, and
  // pending_ comes last because it is null once the delegate is ready.
  if (!enabled_) return SiteMetadataAnswer();
  // This may still return nothing: the manager takes over completion if its own configuration is
  // not there yet.
  if (configuration_present_)
    return manager_->QuerySiteMetadata(site, top_frame, context_sites, configuration_, std::move(completion));
  if (!pending_) return SiteMetadataAnswer();
  Defer(base::BindOnce(
      [](base::WeakReference<ReadinessGatedDelegate> self, std::string s, std::optional<std::string> top,
         std::set<std::string> others, SiteMetadataCompletion done) {
        if (!self) return;
        // The manager may defer it in turn and run the completion itself.
        std::optional<SiteMetadataAnswer> answer =
            self->manager_->QuerySiteMetadataOrDefer(s, top, others, self->configuration_, &done);
        // No answer means that the manager's queue now owns done, which must then not be run here.
        if (answer) std::move(done).Run(std::move(*answer));
      },
      weak_factory_.GetWeakReference(), site, top_frame, context_sites, std::move(completion)));
  return std::nullopt;
}

std::optional<SiteEntriesAnswer> ReadinessGatedDelegate::QuerySiteEntries(const std::set<std::string>& sites,
                                                                         SiteEntriesCompletion completion) {
  if (!enabled_) return SiteEntriesAnswer();
  if (configuration_present_) return Entries(sites);
  if (!pending_) return SiteEntriesAnswer();
  Defer(base::BindOnce(
      [](base::WeakReference<ReadinessGatedDelegate> self, std::set<std::string> s, SiteEntriesCompletion done) {
        if (self) std::move(done).Run(self->Entries(s));
      },
      weak_factory_.GetWeakReference(), sites, std::move(completion)));
  return std::nullopt;
}

}  // namespace net
