/*
 * Keeps one process-wide function pointer for the client thread's factory, null until set, and
 * atomic so that threads can share it.
 */
#include "render/NetworkManagerClientFactory.h"

#include <atomic>

namespace
{
std::atomic<NetworkManagerClientFactory> network_manager_client_factory{nullptr};
} // namespace

void setNetworkManagerClientFactory(NetworkManagerClientFactory factory)
{
	network_manager_client_factory.store(factory);
}

NetworkManagerClientFactory getNetworkManagerClientFactory()
{
	return network_manager_client_factory.load();
}
