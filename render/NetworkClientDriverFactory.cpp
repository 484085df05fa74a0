/*
 * Keeps one process-wide function pointer, null until set; being atomic, it can be set and read
 * from different threads.
 */
#include "render/NetworkClientDriverFactory.h"

#include <atomic>

namespace
{
std::atomic<NetworkClientDriverFactory> network_client_driver_factory{nullptr};
} // namespace

void setNetworkClientDriverFactory(NetworkClientDriverFactory factory)
{
	network_client_driver_factory.store(factory);
}

NetworkClientDriverFactory getNetworkClientDriverFactory()
{
	return network_client_driver_factory.load();
}
