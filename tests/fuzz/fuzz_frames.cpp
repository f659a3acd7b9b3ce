// Feeds arbitrary bytes, in arbitrary read sizes, through the frame cutter
// with the protocol's framing rule and decodes every frame cut.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "decoder/omc_decoder.h"
#include "vorl/frame_cutter.h"

namespace {

class CheckingChain final : public vorl::IChain {
 public:
  CheckingChain(vorl::IRequest& req) : req_(req) {}
  vorl::IRequest& Request() override { return req_; }
  void Proceed(vorl::IRequest&) override { proceeded = true; }
  bool proceeded = false;

 private:
  vorl::IRequest& req_;
};

class PlainRequest final : public vorl::IRequest {
 public:
  explicit PlainRequest(vorl::Message m) : msg_(std::move(m)) {}
  const vorl::ConnPtr& GetConnection() const override { return conn_; }
  vorl::Message& GetMessage() override { return msg_; }

 private:
  vorl::ConnPtr conn_;
  vorl::Message msg_;
};

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // The first byte picks the read size (1..256); the rest is the stream.
  const std::size_t readSize = std::size_t{data[0]} + 1;
  const std::string stream(reinterpret_cast<const char*>(data + 1), size - 1);
  auto dec = decoder::NewOmcDecoder();
  vorl::FrameCutter cutter(dec->GetLengthField());
  std::string seen;  // every frame cut, in order
  std::size_t at = 0;
  while (at < stream.size()) {
    const std::size_t n = std::min(readSize, stream.size() - at);
    std::span<char> room = cutter.PrepareRead(n);
    std::memcpy(room.data(), stream.data() + at, n);
    cutter.CommitRead(n);
    at += n;
    Check(cutter.Buffered() <= 65544 + readSize);
    while (auto frame = cutter.Next()) {
      Check(frame->size() >= 9 && frame->size() <= 65544);
      const std::size_t len = (static_cast<unsigned char>((*frame)[7]) << 8) | static_cast<unsigned char>((*frame)[8]);
      Check(frame->size() == 9 + len);
      seen.append(*frame);
      PlainRequest req(vorl::Message{0, static_cast<std::uint32_t>(frame->size()), std::string(*frame)});
      CheckingChain chain(req);
      dec->Intercept(chain);
      Check(chain.proceeded);
      Check(req.GetMessage().id == static_cast<unsigned char>((*frame)[2]));
      Check(req.GetMessage().dataLen == len && req.GetMessage().data == frame->substr(9));
    }
    Check(cutter.Buffered() < 65544);
  }
  // No byte lost, none invented: the frames are the stream's prefix.
  Check(seen.size() + cutter.Buffered() == stream.size());
  Check(stream.compare(0, seen.size(), seen) == 0);
  return 0;
}
