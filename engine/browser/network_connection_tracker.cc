#include "engine/browser/network_connection_tracker.h"

namespace engine {

NetworkConnectionTracker::NetworkConnectionTracker(base::RepeatingCallback<NetworkService*()> getter)
    : getter_(std::move(getter)), type_(net::NetworkChangeNotifier::GetConnectionType()) {
  // The service reports through the network layer's notifier; asking for it makes sure it runs,
  // and the notifier's system watcher follows the machine's interfaces.
  if (getter_) getter_.Run();
  net::NetworkChangeNotifier::WatchSystem();
  net::NetworkChangeNotifier::AddConnectionTypeObserver(this);
}

NetworkConnectionTracker::~NetworkConnectionTracker() {
  net::NetworkChangeNotifier::RemoveConnectionTypeObserver(this);
}

void NetworkConnectionTracker::OnConnectionTypeChanged(net::ConnectionType type) {
  if (type == type_) return;
  type_ = type;
  std::vector<Observer*> observers = observers_;
  for (Observer* observer : observers)
    if (std::find(observers_.begin(), observers_.end(), observer) != observers_.end())
      observer->OnConnectionChanged(type);
}

NetworkConnectionObserver::NetworkConnectionObserver(NetworkConnectionTracker* tracker)
    : tracker_(tracker), last_type_(tracker->connection_type()) {
  tracker_->AddObserver(this);
}

NetworkConnectionObserver::~NetworkConnectionObserver() { tracker_->RemoveObserver(this); }

void NetworkConnectionObserver::OnConnectionChanged(net::ConnectionType type) {
  last_type_ = type;
  ++change_count_;
}

}  // namespace engine
