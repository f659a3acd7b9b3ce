#pragma once
// The agent's assembly of one channel: its server with the connection
// hooks, the routers, the frame decoder, the packer and the idle check, and
// the two threads that run it (the server and the real-time loop). Shared
// by the agent's start-up and by the benches, so they run the same channel.
#include <chrono>
#include <memory>

#include "core/real_time_alarm.h"
#include "core/user_manager.h"
#include "vorl/server.h"

namespace wiring {

// A server for one channel made from settings (address, port, name, limits,
// log), set up as the agent sets up every channel: hooks, routers in the
// order of the routing table (each logs "Add Router msgID = <id>"), the
// decoder, the packer, then the idle check every idlePeriod with its
// heartbeat router. Login bodies never reach the log. Not started: the
// caller serves it (RunChannel) or starts it. Main thread, before serving.
std::unique_ptr<vorl::Server> NewChannelServer(vorl::Config settings, std::chrono::nanoseconds idlePeriod);

// Starts the channel's serving thread, then its real-time loop over m with
// rt; both are detached and run until the process ends, so server and m
// must live that long. Main thread.
void RunChannel(vorl::Server& server, core::ChannelManager& m, core::RealTimeOptions rt);

}  // namespace wiring
