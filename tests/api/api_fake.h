#pragma once
// A connection and a request for router tests. The connection records, in
// order, every frame sent ("send <type> <body>") and every stop ("stop").
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "vorl/iface.h"

namespace apitest {

class Conn final : public vorl::IConnection {
 public:
  explicit Conn(std::string name, std::string remote = "10.3.0.1:7000") : name_(std::move(name)), remote_(std::move(remote)) {}

  std::uint64_t GetConnID() const override { return 7; }
  const std::string& GetName() const override { return name_; }
  const std::string& RemoteAddrString() const override { return remote_; }
  base::Status SendMsg(std::uint32_t msgID, std::string_view data, std::chrono::milliseconds) override {
    std::lock_guard lock(mu_);
    events_.push_back("send " + std::to_string(msgID) + " " + std::string(data));
    return std::nullopt;
  }
  void Stop() override {
    std::lock_guard lock(mu_);
    events_.push_back("stop");
  }
  void SetProperty(const std::string& key, std::string value) override {
    std::lock_guard lock(mu_);
    props_[key] = std::move(value);
  }
  base::Result<std::string> GetProperty(const std::string& key) const override {
    std::lock_guard lock(mu_);
    auto it = props_.find(key);
    if (it == props_.end()) return base::Error("no property found");
    return it->second;
  }
  void RemoveProperty(const std::string& key) override {
    std::lock_guard lock(mu_);
    props_.erase(key);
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
  std::map<std::string, std::string> props_;
  std::vector<std::string> events_;
};

class Request final : public vorl::IRequest {
 public:
  Request(vorl::ConnPtr conn, std::uint32_t id, std::string body) : conn_(std::move(conn)) {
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
  Request req(conn, id, std::move(body));
  router.PreHandle(req);
  router.Handle(req);
  router.PostHandle(req);
}

}  // namespace apitest
