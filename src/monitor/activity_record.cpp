// Formatting of the activity log's title line and records. Values are
// written as they stand: nothing inside a URL or content type is escaped;
// only a password in the URL is hidden.
#include "monitor/activity_record.h"

#include "common/fixed_text.h"
#include "common/credential_hiding.h"
#include "platform/clock.h"
#include "platform/net.h"

namespace qv::monitor {
namespace {

constexpr char kNotAvailable[] = "N/A";
constexpr char kNoResponseCode[] = "NONE";
constexpr char kUnknownAddress[] = "UNKNOWN";
constexpr char kNoStatus[] = "\"\"";

// A difference of two ticks of one fetch, "N/A" unless both were taken.
std::string tickSpan(uint32_t from, uint32_t to) {
  if (from == 0 || to == 0) return kNotAvailable;
  return std::to_string(static_cast<uint32_t>(to - from));
}

std::string quoted(std::string_view v) {
  std::string s;
  s.reserve(v.size() + 2);
  s += '"';
  s += v;
  s += '"';
  return s;
}

std::string columnValue(uint16_t bit, const store::MEMFILE& m, RecordTime at) {
  switch (bit) {
    case COL_URL:
      return quoted(hideUrlPassword(m.tag.view()));
    case COL_MIME_TYPE:
      return quoted(textOf(m.mimeType));
    case COL_RESPONSE_CODE:
      return m.respcode < 0 ? std::string(kNoResponseCode) : std::to_string(m.respcode);
    case COL_IP_ADDRESS: {
      // No address is known for a fetch that no browser connection asked for.
      std::string text = m.peerAddr ? net::toString(m.peerAddr) : std::string();
      return text.empty() ? std::string(kUnknownAddress) : text;
    }
    case COL_CONNECT_TIME:
      return tickSpan(m.reqTick, m.connTick);
    case COL_TRANSFER_TIME:
      return tickSpan(m.xferTick, m.endTick);
    case COL_COMPLETION:
      return std::string(completionText(m.completion));
    case COL_BYTES:
      return std::to_string(m.bytesXfrd);
    case COL_TIME_REQUESTED:
      return quoted(timeRequested(m.reqTick, at));
    default:
      return std::string();
  }
}

}  // namespace

std::string_view completionText(uint32_t code) {
  for (const CompletionStatus& s : kCompletionStatuses)
    if (s.code == code) return s.text;
  return kNoStatus;
}

std::string activityTitleLine(uint16_t columns) {
  std::string line;
  for (const ActivityColumn& c : kActivityColumnTable) {
    if (!(columns & c.bit)) continue;
    if (!line.empty()) line += ',';
    line += quoted(c.title);
  }
  if (!line.empty()) line += '\n';
  return line;
}

std::string timeRequested(uint32_t reqTick, RecordTime at) {
  const uint32_t elapsedMs = reqTick ? static_cast<uint32_t>(at.tick - reqTick) : 0;
  std::string text = clock::asctimeForm(at.now - static_cast<time_t>(elapsedMs / 1000));
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

std::string activityRecord(const store::MEMFILE& m, uint16_t columns, RecordTime at) {
  std::string line;
  bool first = true;
  for (const ActivityColumn& c : kActivityColumnTable) {
    if (!(columns & c.bit)) continue;
    if (!first) line += ',';
    first = false;
    line += columnValue(c.bit, m, at);
  }
  line += '\n';
  return line;
}

}  // namespace qv::monitor
