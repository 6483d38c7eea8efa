#include "file-agent/agent_hello.h"

#include <fmt/format.h>

#include "file-agent/agent_frame.h"

namespace fernquill::file_agent {

Bytes agent_encode_hello(std::uint32_t time_limit_ms) {
  Bytes out;
  out.reserve(kAgentMagic.size() + 4 + kAgentFrameHeader + kAgentHelloSize);
  out.insert(out.end(), kAgentMagic.begin(), kAgentMagic.end());
  agent_put_frame_header(out, kAgentFrameHeader + kAgentHelloSize, frame_kind::hello, 0);
  agent_put_u16(out, kAgentProtocolVersion);
  agent_put_u32(out, kAgentHostFeatures);
  agent_put_u32(out, time_limit_ms);
  return out;
}

FileAgentHello agent_decode_hello(ByteView payload) {
  if (payload.size() < kAgentHelloSize) {
    throw base::Error(fmt::format("file-agent HELLO is shorter than {} bytes", kAgentHelloSize),
                      base::ErrorKind::invalid_data);
  }
  return FileAgentHello{agent_get_u16(payload.data()), agent_get_u32(payload.data() + 2),
                        agent_get_u32(payload.data() + 6)};
}

}  // namespace fernquill::file_agent
