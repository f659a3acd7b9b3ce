#pragma once
// The interfaces that the framework offers to, and takes from, the agent:
// connections, requests, routers, the frame decoder and the packer.
// Byte strings are held in std::string.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vorl {

// One framed message: id (the message type), data length and data.
struct Message {
  std::uint32_t id = 0;
  std::uint32_t dataLen = 0;
  std::string data;
};

// How far the framework trusts a connection with queued output. A guest's
// answers are short: it gets a small cap, and it is the first to go when
// the server's queued output passes its bound. The agent raises a
// connection once its peer has shown who it is.
enum class Standing { Guest, Member };

// One accepted TCP connection. Shared by the framework, requests in flight
// and the agent's connected users.
class IConnection {
 public:
  virtual ~IConnection() = default;

  // Connection id, from 1 per server, never reused. Any thread.
  virtual std::uint64_t GetConnID() const = 0;
  // Name of the server that accepted it. Any thread.
  virtual const std::string& GetName() const = 0;
  // Peer address as "a.b.c.d:port", fixed at accept. Any thread.
  virtual const std::string& RemoteAddrString() const = 0;

  // Packs one message and queues the whole frame for the connection's
  // writer; returns without waiting for the peer. Frames go out whole, in
  // the order their sends returned. Returns "connection closed when send
  // msg" once the connection is closing or closed, and when it has just
  // been stopped for passing its send limits. Any thread.
  virtual base::Status SendMsg(std::uint32_t msgID, std::string_view data) = 0;
  // Sends each body as SendMsg would, in order, as one batch: a connection
  // with an idle socket writes them with one gathering write. Returns how
  // many of them failed (each failure as SendMsg would have failed it).
  // Any thread.
  virtual std::size_t SendMsgs(std::uint32_t msgID, std::span<const std::string> bodies) {
    std::size_t failed = 0;
    for (const std::string& body : bodies) {
      if (!SendMsg(msgID, body).ok()) ++failed;
    }
    return failed;
  }

  // Asks the connection to stop and returns at once; repeated calls do
  // nothing more. Its requests still waiting for its worker are dropped
  // without running. Any thread.
  virtual void Stop() = 0;

  // Sets the standing, and with it the cap on the connection's unwritten
  // bytes; a connection starts as a guest. Any thread; cheap, takes no lock
  // of the caller's.
  virtual void SetStanding(Standing) {}

  // Property store; GetProperty fails with "no property found". Any thread.
  virtual void SetProperty(const std::string& key, std::string value) = 0;
  virtual base::Result<std::string> GetProperty(const std::string& key) const = 0;
  virtual void RemoveProperty(const std::string& key) = 0;
};
using ConnPtr = std::shared_ptr<IConnection>;

// One received frame on its way to a router.
class IRequest {
 public:
  virtual ~IRequest() = default;
  virtual const ConnPtr& GetConnection() const = 0;
  virtual Message& GetMessage() = 0;
  std::uint32_t GetMsgID() { return GetMessage().id; }
  std::string_view GetData() { return GetMessage().data; }
};

// Routers: only Handle does work in the agent's routers.
class IRouter {
 public:
  virtual ~IRouter() = default;
  virtual void PreHandle(IRequest& request) = 0;
  virtual void Handle(IRequest& request) = 0;
  virtual void PostHandle(IRequest& request) = 0;
};

class BaseRouter : public IRouter {
 public:
  void PreHandle(IRequest&) override {}
  void Handle(IRequest&) override {}
  void PostHandle(IRequest&) override {}
};

// The stages a received frame passes through: the decoder first, routing last.
class IChain {
 public:
  virtual ~IChain() = default;
  virtual IRequest& Request() = 0;
  // Hands the request to the next stage.
  virtual void Proceed(IRequest& request) = 0;
};

class IInterceptor {
 public:
  virtual ~IInterceptor() = default;
  virtual void Intercept(IChain& chain) = 0;
};

// How the stream is cut into frames.
struct LengthField {
  bool bigEndian = true;
  std::uint64_t maxFrameLength = 0;
  std::uint32_t lengthFieldOffset = 0;
  std::uint32_t lengthFieldLength = 0;
  std::int32_t lengthAdjustment = 0;
  std::uint32_t initialBytesToStrip = 0;
};

class IDecoder : public IInterceptor {
 public:
  virtual LengthField GetLengthField() const = 0;
};

class IDataPack {
 public:
  virtual ~IDataPack() = default;
  virtual std::uint32_t GetHeadLen() const = 0;
  virtual base::Result<std::string> Pack(const Message& msg) const = 0;
  virtual base::Result<Message> Unpack(std::string_view frame) const = 0;
};

using ConnHook = std::function<void(const ConnPtr&)>;

// Idle-check option: message maker (unused by an agent that sends no beats),
// not-alive action, heartbeat message type and the router that serves it.
struct HeartbeatOption {
  std::function<std::string(const ConnPtr&)> makeMsg;
  std::function<void(const ConnPtr&)> onRemoteNotAlive;
  std::uint32_t headBeatMsgID = 255;
  std::shared_ptr<IRouter> router;
};
using HeartBeatFunc = std::function<base::Status(const ConnPtr&)>;

}  // namespace vorl
