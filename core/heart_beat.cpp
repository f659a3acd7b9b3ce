/*
 * Idle-check actions: beats send nothing and succeed, while a silent peer is logged and its
 * connection stopped.
 */
#include "core/heart_beat.h"

#include "vorl/log.h"

namespace core {

base::Status MyHeartBeat(const vorl::ConnPtr&) { return base::Status(); }

void MyOnRemoteNotAlive(const vorl::ConnPtr& conn) {
  VLOG_ERROR("myOnRemoteNotAlive is Called, connID={}remoteAddr ={} ", conn->GetConnID(),
             conn->RemoteAddrString());
  // Stopping is the only reaction to silence, since no heartbeat is ever sent.
  conn->Stop();
}

std::string MyHeartBeatMsg(const vorl::ConnPtr&) { return std::string(); }

}  // namespace core
