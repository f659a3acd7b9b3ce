#pragma once
// A plain blocking northbound client for end-to-end tests: writes frames
// byte for byte and reads them back with a time limit.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace testsupport {

struct Frame {
  std::uint16_t startSign = 0;
  std::uint8_t type = 0;
  std::uint32_t timeStamp = 0;
  std::string body;
};

// The 9-byte header and the body, as a client writes them.
std::string EncodeFrame(std::uint8_t type, const std::string& body, std::uint32_t timeStamp = 0,
                        std::uint16_t startSign = 0xFFFF);

class OmcClient {
 public:
  OmcClient() = default;
  ~OmcClient();
  OmcClient(const OmcClient&) = delete;
  OmcClient& operator=(const OmcClient&) = delete;

  bool Connect(int port, std::chrono::milliseconds timeout = std::chrono::seconds(5));
  bool SendRaw(const std::string& bytes);
  bool Send(std::uint8_t type, const std::string& body) { return SendRaw(EncodeFrame(type, body)); }
  // Reads one whole frame; nullopt on time-out or when the peer closed.
  std::optional<Frame> Read(std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // True when the peer closes the connection (EOF or reset) within the time.
  bool WaitClosed(std::chrono::milliseconds timeout);
  // Local address as "127.0.0.1:port", as the server sees it.
  std::string LocalAddr() const;
  void Close();
  int Fd() const { return fd_; }

 private:
  bool ReadExact(char* p, std::size_t n, std::chrono::steady_clock::time_point deadline);
  int fd_ = -1;
};

}  // namespace testsupport
