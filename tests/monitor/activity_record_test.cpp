// The activity log's texts: every column's value, the fixed column order,
// the title line, the completion statuses and the time of the request.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <functional>
#include <string>

#include "monitor/activity_record.h"
#include "monitor/site_saver.h"
#include "platform/clock.h"
#include "platform/net.h"

namespace qv::monitor {
namespace {

// A calendar time as the record writes it: asctime form without its line feed.
std::string asc(time_t t) {
  std::string s = clock::asctimeForm(t);
  if (!s.empty()) s.pop_back();
  return s;
}

constexpr time_t kDec16 = 976962600;  // Sat Dec 16 10:30:00 2000 UTC

struct ColumnCase {
  const char* name;
  uint16_t column;
  std::function<void(store::MEMFILE&)> set;
  std::string value;
};

class ActivityColumnTest : public ::testing::TestWithParam<ColumnCase> {};

TEST_P(ActivityColumnTest, ValueIsWrittenAsTheColumnSays) {
  const ColumnCase& c = GetParam();
  store::MEMFILE m;
  m.tag.assign("origin.test:80/index.html");
  m.reqTick = 1000;
  if (c.set) c.set(m);
  EXPECT_EQ(activityRecord(m, c.column, RecordTime{kDec16 + 3, 4999}), c.value + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Columns, ActivityColumnTest,
    ::testing::Values(
        ColumnCase{"UrlQuotedUnescaped", COL_URL, [](store::MEMFILE& m) { m.tag.assign("h:80/a\"b"); },
                   "\"h:80/a\"b\""},
        ColumnCase{"MimeType", COL_MIME_TYPE, [](store::MEMFILE& m) { std::strcpy(m.mimeType, "text/html"); },
                   "\"text/html\""},
        ColumnCase{"NoMimeTypeIsEmptyQuotes", COL_MIME_TYPE, [](store::MEMFILE& m) { m.mimeType[0] = '\0'; },
                   "\"\""},
        ColumnCase{"ResponseCode", COL_RESPONSE_CODE, [](store::MEMFILE& m) { m.respcode = 404; }, "404"},
        ColumnCase{"NegativeResponseCodeIsNone", COL_RESPONSE_CODE, [](store::MEMFILE& m) { m.respcode = -1; },
                   "NONE"},
        ColumnCase{"PeerAddressDotted", COL_IP_ADDRESS,
                   [](store::MEMFILE& m) { m.peerAddr = net::makeAddress(127, 0, 0, 7); }, "127.0.0.7"},
        ColumnCase{"NoPeerAddressIsUnknown", COL_IP_ADDRESS, [](store::MEMFILE& m) { m.peerAddr = 0; }, "UNKNOWN"},
        ColumnCase{"ConnectTime", COL_CONNECT_TIME, [](store::MEMFILE& m) { m.connTick = 1250; }, "250"},
        ColumnCase{"ConnectTimeWithoutConnectIsNA", COL_CONNECT_TIME, [](store::MEMFILE& m) { m.connTick = 0; },
                   "N/A"},
        ColumnCase{"ConnectTimeWithoutRequestIsNA", COL_CONNECT_TIME,
                   [](store::MEMFILE& m) {
                     m.reqTick = 0;
                     m.connTick = 1250;
                   },
                   "N/A"},
        ColumnCase{"TransferTime", COL_TRANSFER_TIME,
                   [](store::MEMFILE& m) {
                     m.xferTick = 2000;
                     m.endTick = 4500;
                   },
                   "2500"},
        ColumnCase{"TransferTimeWithoutEndIsNA", COL_TRANSFER_TIME, [](store::MEMFILE& m) { m.xferTick = 2000; },
                   "N/A"},
        ColumnCase{"CompletionStatus", COL_COMPLETION, [](store::MEMFILE& m) { m.completion = 1024; }, "\"400 OK\""},
        ColumnCase{"NoCompletionStatusIsEmptyQuotes", COL_COMPLETION, [](store::MEMFILE& m) { m.completion = 0; },
                   "\"\""},
        ColumnCase{"BytesTransferred", COL_BYTES, [](store::MEMFILE& m) { m.bytesXfrd = 12345; }, "12345"},
        ColumnCase{"TimeRequestedDropsTheRemainder", COL_TIME_REQUESTED, nullptr, "\"" + asc(kDec16) + "\""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ActivityRecord, ColumnsFollowTheTableOrderNotTheirBits) {
  store::MEMFILE m;
  m.tag.assign("h:80/p");
  std::strcpy(m.mimeType, "image/gif");
  m.respcode = 200;
  m.peerAddr = net::makeAddress(10, 1, 2, 3);
  m.reqTick = 100;
  m.connTick = 130;
  m.xferTick = 140;
  m.endTick = 1140;
  m.completion = 8192;
  m.bytesXfrd = 99;
  EXPECT_EQ(activityRecord(m, kAllColumns, RecordTime{kDec16, 100}),
            "\"h:80/p\",\"image/gif\",200,10.1.2.3,30,1000,\"600 Connect Failed\",99,\"" + asc(kDec16) + "\"\n");
  // Time requested and the URL only: the URL first, although its bit is the larger.
  EXPECT_EQ(activityRecord(m, COL_TIME_REQUESTED | COL_URL, RecordTime{kDec16, 100}),
            "\"h:80/p\",\"" + asc(kDec16) + "\"\n");
  EXPECT_EQ(activityRecord(m, COL_BYTES, RecordTime{kDec16, 100}), "99\n");  // no separator before the first
}

TEST(ActivityRecord, TitleLineNamesTheSelectedColumnsInOrder) {
  EXPECT_EQ(activityTitleLine(0x1FF),
            "\"URL\",\"MIME Content-type\",\"HTTP Response Code\",\"Requester's IP Address\","
            "\"Connect Time (in milliseconds)\",\"Transfer Time (in milliseconds)\",\"Completion Status\","
            "\"Bytes Transfered\",\"Time Requested\"\n");
  EXPECT_EQ(activityTitleLine(COL_URL | COL_COMPLETION), "\"URL\",\"Completion Status\"\n");
  EXPECT_EQ(activityTitleLine(0), "");
}

TEST(ActivityRecord, EachCompletionCodeHasItsText) {
  struct { uint32_t code; const char* text; } cases[] = {
      {256, "\"500 Canceled\""},     {512, "\"300 OK\""},       {1024, "\"400 OK\""},
      {2048, "\"200 Internal Error\""}, {4096, "\"100 Aborted\""}, {8192, "\"600 Connect Failed\""},
      {16384, "\"700 Buffer Error\""}, {128, "\"\""},            {3, "\"\""},
  };
  for (const auto& c : cases) EXPECT_EQ(completionText(c.code), c.text) << c.code;
}

TEST(ActivityRecord, TimeRequestedIsWhenTheLastAttemptBegan) {
  struct { uint32_t reqTick; RecordTime at; time_t requested; } cases[] = {
      {1000, {kDec16 + 5, 6999}, kDec16},          // 5.999 s ago counts 5
      {0xFFFFF000u, {kDec16 + 6, 0x800}, kDec16},  // across the tick count's wrap
      {0, {kDec16, 123456}, kDec16},               // no attempt began: now
  };
  for (const auto& c : cases) EXPECT_EQ(timeRequested(c.reqTick, c.at), asc(c.requested)) << c.reqTick;
  EXPECT_EQ(asc(kDec16).size(), 24u);  // "Sat Dec 16 10:30:00 2000" in any zone
}

}  // namespace
}  // namespace qv::monitor
