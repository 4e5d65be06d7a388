// The web view's parts that no browser sees directly: what the JSON escaping lets through into a
// page, and how a browser's bounded queue drops when the browser reads too slowly.
#include <gtest/gtest.h>

#ifdef ORLINTA_HAVE_WEB

#include <memory>
#include <string>
#include <vector>

#include "host/plchost/web/browser_queue.h"
#include "host/plchost/web/web_json.h"

namespace plchost {
namespace {

TEST(WebJson, StringsCarryNoMarkupNorControlsNorBrokenUtf8) {
  struct Case {
    std::string text;
    std::string json;
  };
  const Case cases[] = {
      {"A_IN1", "\"A_IN1\""},
      {"say \"hi\"\\", "\"say \\\"hi\\\"\\\\\""},
      {"</script><b>&", "\"\\u003c/script\\u003e\\u003cb\\u003e\\u0026\""},
      {std::string("a\nb\x01\x7f", 5), "\"a\\u000ab\\u0001\\u007f\""},
      {"\xc3\xa9\xe2\x82\xac", "\"\xc3\xa9\xe2\x82\xac\""},  // é € stay UTF-8
      {"\xff\xc3", "\"\\ufffd\\ufffd\""},                    // not UTF-8, and cut short
      {"\xe0\x80\xaf", "\"\\ufffd\\ufffd\\ufffd\""},         // an overlong '/'
      {"\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\""},         // a surrogate
  };
  for (const Case& c : cases) EXPECT_EQ(json_string(c.text), c.json) << c.text;
}

TEST(WebJson, RowCarriesTickTimesValuesAndForcedMarks) {
  TraceRow row;
  row.tick = 7;
  row.time_ns = 140000000;
  row.values = {"TRUE", "'x\"'"};
  row.forced = {false, true};
  EXPECT_EQ(json_row(row, 12345),
            "{\"t\":7,\"ns\":140000000,\"w\":12345,\"v\":[\"TRUE\",\"'x\\\"'\"],\"f\":\"01\"}");
}

WebEvent rows_event(const std::string& text, uint32_t rows) {
  return {std::make_shared<const std::string>(text), rows};
}

std::string taken_text(BrowserQueue* queue, uint64_t* dropped) {
  std::vector<WebEvent> events;
  EXPECT_TRUE(queue->take(&events, dropped, 0));
  std::string text;
  for (const WebEvent& event : events) text += *event.text;
  return text;
}

TEST(BrowserQueue, AFullQueueDropsTheOldestRowsAndKeepsOtherEvents) {
  BrowserQueue queue(4);
  queue.push(rows_event("hello ", 0));
  queue.push(rows_event("r1 ", 2));
  queue.push(rows_event("log ", 0));
  queue.push(rows_event("r2 ", 2));
  queue.push(rows_event("r3 ", 1));  // 5 rows: the oldest batch goes
  uint64_t dropped = 0;
  EXPECT_EQ(taken_text(&queue, &dropped), "hello log r2 r3 ");
  EXPECT_EQ(dropped, 2u);
  // The count is told once; a later overflow counts afresh, and the total stays.
  queue.push(rows_event("r4 ", 3));
  EXPECT_EQ(taken_text(&queue, &dropped), "r4 ");
  EXPECT_EQ(dropped, 0u);
  EXPECT_EQ(queue.dropped_total(), 2u);
}

TEST(BrowserQueue, OtherEventsAreBoundedToo) {
  BrowserQueue queue(8);
  for (size_t i = 0; i < BrowserQueue::kOtherEvents + 3; ++i) {
    queue.push(rows_event("e" + std::to_string(i) + " ", 0));
  }
  queue.push(rows_event("row ", 1));
  uint64_t dropped = 0;
  std::string text = taken_text(&queue, &dropped);
  EXPECT_EQ(dropped, 3u);
  EXPECT_EQ(text.rfind("e3 ", 0), 0u);  // e0 to e2 went
  EXPECT_NE(text.find("row "), std::string::npos);
}

TEST(BrowserQueue, TakeWaitsBoundedAndEndsOnceClosed) {
  BrowserQueue queue(4);
  std::vector<WebEvent> events;
  uint64_t dropped = 0;
  EXPECT_TRUE(queue.take(&events, &dropped, 10));  // nothing within the wait
  EXPECT_TRUE(events.empty());
  queue.close();
  queue.push(rows_event("late ", 1));  // after the close: not kept
  EXPECT_FALSE(queue.take(&events, &dropped, 1000));
  EXPECT_TRUE(events.empty());
}

}  // namespace
}  // namespace plchost

#endif  // ORLINTA_HAVE_WEB
