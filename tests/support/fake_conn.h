#pragma once
// An in-memory connection and request for router and manager tests. The
// connection records frames, stops and properties, and an ordered log of
// events ("send <type> <body>", "stop").
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "vorl/iface.h"

namespace testsupport {

class FakeConn final : public vorl::IConnection {
 public:
  explicit FakeConn(std::string name = "omc-tcp-Server-port:7000", std::string remote = "10.0.0.1:5000")
      : name_(std::move(name)), remote_(std::move(remote)) {}

  std::uint64_t GetConnID() const override { return 1; }
  const std::string& GetName() const override { return name_; }
  const std::string& RemoteAddrString() const override { return remote_; }

  base::Status SendMsg(std::uint32_t msgID, std::string_view data) override {
    std::function<void()> hook;
    {
      std::lock_guard lock(mu_);
      if (closed_) return base::Error(base::ErrorKind::kClosed, "connection closed when send msg");
      frames_.emplace_back(msgID, std::string(data));
      events_.push_back("send " + std::to_string(msgID) + " " + std::string(data));
      hook = std::exchange(onSend_, nullptr);
    }
    if (hook) hook();
    return base::Status();
  }
  void Stop() override {
    std::lock_guard lock(mu_);
    ++stops_;
    events_.push_back("stop");
  }
  void SetStanding(vorl::Standing s) override {
    std::lock_guard lock(mu_);
    standing_ = s;
  }
  vorl::Standing GetStanding() const {
    std::lock_guard lock(mu_);
    return standing_;
  }
  void SetProperty(const std::string& key, std::string value) override {
    std::lock_guard lock(mu_);
    props_[key] = std::move(value);
  }
  base::Result<std::string> GetProperty(const std::string& key) const override {
    std::lock_guard lock(mu_);
    auto it = props_.find(key);
    if (it == props_.end()) return base::Error(base::ErrorKind::kNotFound, "no property found");
    return it->second;
  }
  void RemoveProperty(const std::string& key) override {
    std::lock_guard lock(mu_);
    props_.erase(key);
  }

  // Runs once, after the next frame has been recorded, outside the fake's lock.
  void OnNextSend(std::function<void()> hook) {
    std::lock_guard lock(mu_);
    onSend_ = std::move(hook);
  }
  // Later sends fail as on a closed connection.
  void Close() {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  std::vector<std::pair<std::uint32_t, std::string>> Frames() const {
    std::lock_guard lock(mu_);
    return frames_;
  }
  int Stops() const {
    std::lock_guard lock(mu_);
    return stops_;
  }
  // The events since the last call.
  std::vector<std::string> Take() {
    std::lock_guard lock(mu_);
    return std::exchange(events_, {});
  }

 private:
  const std::string name_;
  const std::string remote_;
  mutable std::mutex mu_;
  bool closed_ = false;
  int stops_ = 0;
  vorl::Standing standing_ = vorl::Standing::Guest;
  std::function<void()> onSend_;
  std::map<std::string, std::string> props_;
  std::vector<std::pair<std::uint32_t, std::string>> frames_;
  std::vector<std::string> events_;
};

// A request as the framework hands it to a router.
class FakeRequest final : public vorl::IRequest {
 public:
  FakeRequest(vorl::ConnPtr conn, std::string body, std::uint32_t id = 0) : conn_(std::move(conn)) {
    msg_.id = id;
    msg_.data = std::move(body);
    msg_.dataLen = static_cast<std::uint32_t>(msg_.data.size());
  }
  const vorl::ConnPtr& GetConnection() const override { return conn_; }
  vorl::Message& GetMessage() override { return msg_; }

 private:
  vorl::ConnPtr conn_;
  vorl::Message msg_;
};

// Runs a router on one request the way the framework does.
inline void Serve(vorl::IRouter& router, const vorl::ConnPtr& conn, std::uint32_t id, std::string body) {
  FakeRequest req(conn, std::move(body), id);
  router.PreHandle(req);
  router.Handle(req);
  router.PostHandle(req);
}

}  // namespace testsupport
