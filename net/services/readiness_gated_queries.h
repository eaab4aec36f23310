// Site questions that can be answered only once a configuration has arrived from the browser: a
// process-wide manager holds the global configuration, and a per-context delegate holds the
// context configuration it receives over IPC and forwards metadata questions to the manager.
// Until its configuration is there each object answers empty at once or, with the deferral
// feature on, keeps the questions and answers them in arrival order the moment it arrives. Both
// record how long readiness took and how many questions waited.
//
// A question answered at once returns its answer and does not run its completion; a deferred one
// returns nothing and runs its completion exactly once, later. One sequence.
#ifndef BRONTILE_NET_SERVICES_READINESS_GATED_QUERIES_H_
#define BRONTILE_NET_SERVICES_READINESS_GATED_QUERIES_H_

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "base/feature_list.h"
#include "base/functional/callback.h"
#include "base/memory/weak_reference.h"
#include "base/time/time.h"
#include "ipc/bindings/runtime/endpoint.h"
#include "net/services/service_bindings.h"

namespace net {

inline constexpr base::Feature kDeferSiteQueriesFeature{"DeferSiteQueriesUntilReady", base::FEATURE_ENABLED_BY_DEFAULT};

inline constexpr char kManagerTimeToReadyHistogram[] = "Net.SiteQueries.Manager.TimeToReady";
inline constexpr char kManagerTimeFromFirstDeferralHistogram[] = "Net.SiteQueries.Manager.TimeFromFirstDeferral";
inline constexpr char kManagerQueuedHistogram[] = "Net.SiteQueries.Manager.QueuedQuestions";
inline constexpr char kManagerQuestionWaitHistogram[] = "Net.SiteQueries.Manager.QuestionWait";
inline constexpr char kDelegateTimeToReadyHistogram[] = "Net.SiteQueries.Delegate.TimeToReady";
inline constexpr char kDelegateQueuedHistogram[] = "Net.SiteQueries.Delegate.QueuedQuestions";
inline constexpr char kDelegateTimeFromFirstDeferralHistogram[] = "Net.SiteQueries.Delegate.TimeFromFirstDeferral";
// The wait of one deferred question is recorded in microseconds, within this range.
inline constexpr int64_t kQuestionWaitMinMicros = 1'000;
inline constexpr int64_t kQuestionWaitMaxMicros = 10'000'000;

// The global configuration: per site, its metadata text.
struct GlobalSiteConfiguration {
  std::map<std::string, std::string> metadata;
};

// The metadata of one site (empty: nothing known, or not ready); `context_sites` counts the
// context sites of the question that the site's context lists too.
struct SiteMetadataAnswer {
  std::optional<std::string> metadata;
  size_t context_sites_listed = 0;
  bool operator==(const SiteMetadataAnswer&) const = default;
};
// The entries of several sites: those the context configuration lists.
struct SiteEntriesAnswer {
  std::set<std::string> entries;
  bool operator==(const SiteEntriesAnswer&) const = default;
};

using SiteMetadataCompletion = base::BoundCallback<void(SiteMetadataAnswer)>;
using SiteEntriesCompletion = base::BoundCallback<void(SiteEntriesAnswer)>;

class ReadinessGatedManager {
 public:
  explicit ReadinessGatedManager(bool enabled);
  ~ReadinessGatedManager();

  // A second configuration is ignored.
  void SetConfiguration(GlobalSiteConfiguration configuration);
  bool ready() const { return configuration_.has_value(); }
  bool enabled() const { return enabled_; }

  std::optional<SiteMetadataAnswer> QuerySiteMetadata(const std::string& site, const std::optional<std::string>& top_frame,
                                                      const std::set<std::string>& context_sites,
                                                      const ContextConfiguration& context,
                                                      SiteMetadataCompletion completion);
  // The same, but `completion` is taken only when the question is deferred.
  std::optional<SiteMetadataAnswer> QuerySiteMetadataOrDefer(const std::string& site,
                                                             const std::optional<std::string>& top_frame,
                                                             const std::set<std::string>& context_sites,
                                                             const ContextConfiguration& context,
                                                             SiteMetadataCompletion* completion);

 private:
  SiteMetadataAnswer Answer(const std::string& site, const std::set<std::string>& context_sites,
                            const ContextConfiguration& context) const;
  void RunDeferred(std::string site, std::set<std::string> context_sites, ContextConfiguration context,
                   SiteMetadataCompletion completion, base::TimeTicks queued);
  void Flush();

  std::optional<GlobalSiteConfiguration> configuration_;
  const bool enabled_;
  const bool deferral_allowed_;
  std::unique_ptr<std::deque<base::OnceClosure>> pending_;
  std::optional<base::TimeTicks> first_deferral_;
  const base::TimeTicks constructed_;
  base::WeakReferenceFactory<ReadinessGatedManager> weak_factory_{this};
};

// The delegate's creation parameters: enabled when the flag is set or the mode is 0.
struct ReadinessDelegateParams {
  bool flag = false;
  uint32_t mode = 0;
};

class ReadinessGatedDelegate : public ipc::bindings::RecordAndFlagReceiver {
 public:
  // Without a receiver (an invalid endpoint), or over a disabled manager, the delegate is ready at
  // once with an empty context configuration. `manager` outlives the delegate.
  ReadinessGatedDelegate(ipc::bindings::InterfaceEndpoint receiver, ReadinessDelegateParams params,
                         ReadinessGatedManager* manager);
  ~ReadinessGatedDelegate() override;

  void SetEnabled(bool enabled);
  // A second configuration is ignored.
  void NotifyReady(ContextConfiguration configuration);
  bool ready() const { return configuration_present_; }
  bool enabled() const { return enabled_; }

  std::optional<SiteMetadataAnswer> QuerySiteMetadata(const std::string& site, const std::optional<std::string>& top_frame,
                                                      const std::set<std::string>& context_sites,
                                                      SiteMetadataCompletion completion);
  std::optional<SiteEntriesAnswer> QuerySiteEntries(const std::set<std::string>& sites,
                                                    SiteEntriesCompletion completion);

  // The interface as the bindings dispatch it.
  void StoreServiceRecord72(std::optional<ContextConfiguration> record) override;
  void SetServiceFlag(bool flag) override;

 private:
  SiteEntriesAnswer Entries(const std::set<std::string>& sites) const;
  void Defer(base::OnceClosure question);
  void Flush();

  ReadinessGatedManager* manager_;
  bool enabled_;
  const bool deferral_allowed_;
  ContextConfiguration configuration_;
  bool configuration_present_ = false;
  std::unique_ptr<std::deque<base::OnceClosure>> pending_;
  std::unique_ptr<ipc::bindings::RecordAndFlagReceiverStub> stub_;
  std::shared_ptr<ipc::bindings::Endpoint> endpoint_;
  std::optional<base::TimeTicks> first_deferral_;
  const base::TimeTicks constructed_;
  base::WeakReferenceFactory<ReadinessGatedDelegate> weak_factory_{this};
};

}  // namespace net

#endif  // BRONTILE_NET_SERVICES_READINESS_GATED_QUERIES_H_
