/*
 * Keeps the two factories of a master's network threads, both null until set. Each is atomic alone
 * but the pair is not, so set them before other threads read them.
 */
#include "render/NetworkMasterFactory.h"

#include <atomic>

namespace
{
std::atomic<NetworkMasterListenerFactory> listener_factory{nullptr};
std::atomic<NetworkDiscoveryListenerFactory> discovery_factory{nullptr};
} // namespace

void setNetworkMasterFactories(NetworkMasterListenerFactory listener, NetworkDiscoveryListenerFactory discovery)
{
	listener_factory.store(listener);
	discovery_factory.store(discovery);
}

NetworkMasterListenerFactory getNetworkMasterListenerFactory()
{
	return listener_factory.load();
}

NetworkDiscoveryListenerFactory getNetworkDiscoveryListenerFactory()
{
	return discovery_factory.load();
}
