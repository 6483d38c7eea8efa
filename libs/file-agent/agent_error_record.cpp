#include "file-agent/agent_error_record.h"

#include <algorithm>

#include <fmt/format.h>

namespace fernquill::file_agent {

FileAgentErrorRecord agent_decode_error_record(ByteView payload) {
  AgentFieldCursor cursor(payload);
  FileAgentErrorRecord record;
  record.replaced = cursor.read_u8() != 0;
  record.message = agent_lossy_text(as_text(agent_read_bytes_field(cursor)));
  const std::uint8_t tag = cursor.read_u8();
  if (tag > 3) {
    throw base::Error(fmt::format("unsupported actual hash tag {}", tag), base::ErrorKind::invalid_data);
  }
  record.actual = static_cast<AgentActualContent>(tag);
  if (record.actual == AgentActualContent::sha256) {
    const ByteView digest = cursor.take(record.actual_sha256.size());
    std::copy(digest.begin(), digest.end(), record.actual_sha256.begin());
  }
  if (cursor.remaining() != 0) throw agent_payload_surplus_error(cursor.remaining());
  return record;
}

}  // namespace fernquill::file_agent
