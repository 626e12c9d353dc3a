/*
 * Tests for the avahi daemon by making a client and freeing it at once, keeping nothing between
 * calls.
 */
#include "server/dnssd_check.h"

#include <avahi-client/client.h>
#include <avahi-common/simple-watch.h>

namespace {

void ignoreState(AvahiClient* /*client*/, AvahiClientState /*state*/, void* /*context*/) {}

}  // namespace

bool dnssdAvailable() {
    AvahiSimplePoll* poll = avahi_simple_poll_new();
    if (poll == nullptr) {
        return false;
    }
    int error = 0;
    // Without AVAHI_CLIENT_NO_FAIL, this returns null when the daemon is not running.
    AvahiClient* client =
        avahi_client_new(avahi_simple_poll_get(poll), AVAHI_CLIENT_IGNORE_USER_CONFIG, ignoreState,
                         nullptr, &error);
    const bool bAvailable = client != nullptr;
    if (client != nullptr) {
        // Freed before the poll object it was made on.
        avahi_client_free(client);
    }
    avahi_simple_poll_free(poll);
    return bAvailable;
}
