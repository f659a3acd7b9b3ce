#pragma once
// The idle check's actions. The agent sends no heartbeats of its own; it
// only closes connections whose peer has gone silent.
#include <string>

#include "base/error.h"
#include "vorl/iface.h"

namespace core {

// Beat action for a live peer: sends nothing, always succeeds. The
// connection's I/O thread.
base::Status MyHeartBeat(const vorl::ConnPtr& conn);

// Not-alive action: logs "myOnRemoteNotAlive is Called, connID=<id>remoteAddr
// =<addr> " at error level and asks the connection to stop. Never sends.
// The connection's I/O thread.
void MyOnRemoteNotAlive(const vorl::ConnPtr& conn);

// Maker of a heartbeat body the framework would send itself; never used,
// since MyHeartBeat sends nothing. Returns an empty body. Any thread.
std::string MyHeartBeatMsg(const vorl::ConnPtr& conn);

}  // namespace core
