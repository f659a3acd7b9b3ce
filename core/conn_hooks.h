#pragma once
// The start and stop hooks of every channel's server: they pair each
// connection with one connected user of its channel.
#include "vorl/iface.h"

namespace core {

// Start hook: creates the connected user, registers it with the channel of
// the connection's server name and stores its UID as the property "UID".
// Without a channel ("server internal error in GetManager") or without a
// UUID the connection is stopped and nothing is registered. The
// connection's own thread, before its first read.
void OnConnectionAdd(const vorl::ConnPtr& conn);

// Stop hook: removes the connection's user from its channel and logs its
// departure; a missing "UID" or user removes nothing. The connection's own
// thread, before its socket closes.
void OnConnectionLost(const vorl::ConnPtr& conn);

}  // namespace core
