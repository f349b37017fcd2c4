#include "framing/framing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "scripted_stream.h"

namespace trellivo::framing {
namespace {

using testing::Scripted_stream;
using Bytes = std::vector<std::uint8_t>;

Bytes frame(Bytes body, std::uint8_t byte0 = 0) {
  const auto prefix = frame_prefix(body.size());
  Bytes out(prefix.size() + body.size());
  std::copy(prefix.begin(), prefix.end(), out.begin());
  std::copy(body.begin(), body.end(), out.begin() + 4);
  out[0] = byte0;
  return out;
}

Bytes concat(const Bytes& a, const Bytes& b) {
  Bytes out(a.size() + b.size());
  std::copy(a.begin(), a.end(), out.begin());
  std::copy(b.begin(), b.end(), out.begin() + static_cast<std::ptrdiff_t>(a.size()));
  return out;
}

// A disconnect procedure whose start the test can wait for.
struct Disconnect_probe {
  std::promise<void> started;
  std::function<void()> callback() {
    return [this] { started.set_value(); };
  }
  bool was_started() {
    return started.get_future().wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  }
};

class Framing_test : public ::testing::Test {
 protected:
  Frame_position read(std::size_t count, const std::function<void()>& disconnect = {}) {
    return read_next_object_from_stream(&stream, buffer, count, log, disconnect);
  }
  Bytes buffered(std::size_t from, std::size_t to) const {
    return Bytes(buffer.begin() + static_cast<std::ptrdiff_t>(from),
                 buffer.begin() + static_cast<std::ptrdiff_t>(to));
  }

  std::vector<std::string> lines;
  Line_writer writer{[this](std::string_view l) { lines.emplace_back(l); },
                     [] { return std::chrono::system_clock::time_point{}; }};
  Logger log{writer};
  Scripted_stream stream;
  Receive_buffer buffer{};
};

TEST_F(Framing_test, TwoFramesInOneReadAreDeliveredOneByOneWithoutASecondRead) {
  stream.add_read(concat(frame({1, 2, 3}), frame({4, 5})));
  auto first = read(0);
  EXPECT_EQ(first, (Frame_position{7, 13}));
  EXPECT_EQ(buffered(4, 7), (Bytes{1, 2, 3}));

  const std::size_t count = consume_frame(buffer, first.end, first.count);
  auto second = read(count);
  EXPECT_EQ(second, (Frame_position{6, 6}));
  EXPECT_EQ(buffered(4, 6), (Bytes{4, 5}));
  EXPECT_EQ(stream.read_calls, 1);
  EXPECT_TRUE(lines.empty());
}

TEST_F(Framing_test, BodyArrivingInPiecesIsReadUntilWhole) {
  Bytes body;
  for (int i = 0; i < 100; ++i) body.push_back(static_cast<std::uint8_t>(i));
  const Bytes whole = frame(body);
  stream.add_read(Bytes(whole.begin(), whole.begin() + 4));
  for (int piece = 0; piece < 10; ++piece) {
    stream.add_read(Bytes(body.begin() + piece * 10, body.begin() + piece * 10 + 10));
  }
  EXPECT_EQ(read(0), (Frame_position{104, 104}));
  EXPECT_EQ(buffered(4, 104), body);
  EXPECT_EQ(stream.read_calls, 11);
  // Every read offers the rest of the buffer.
  EXPECT_EQ(stream.read_room.back(), receive_buffer_size - 94);
}

TEST_F(Framing_test, PrefixWithBodyInOneReadNeedsNoSecondRead) {
  stream.add_read(frame({9, 9, 9, 9}));
  EXPECT_EQ(read(0), (Frame_position{8, 8}));
  EXPECT_EQ(stream.read_calls, 1);
}

TEST_F(Framing_test, LengthIgnoresPrefixByteZero) {
  stream.add_read(frame({1, 2, 3, 4, 5}, 0x01));
  EXPECT_EQ(read(0), (Frame_position{9, 9}));
}

TEST_F(Framing_test, EmptyBodyEndsAtFour) {
  stream.add_read({0, 0, 0, 0});
  EXPECT_EQ(read(0), (Frame_position{4, 4}));
}

TEST_F(Framing_test, ShortFirstReadIsAbandonedWithoutDisconnect) {
  bool disconnected = false;
  stream.add_read({0, 0, 0});
  stream.add_read({5});
  EXPECT_EQ(read(0, [&] { disconnected = true; }), (Frame_position{}));
  EXPECT_EQ(stream.read_calls, 1);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("Issue reading object size from stream (n < 4)"), std::string::npos);
  EXPECT_FALSE(disconnected);
}

TEST_F(Framing_test, HalfAPrefixLeftOverTakesOneMoreRead) {
  struct Case {
    Bytes next_read;
    Frame_position expected;
  };
  const Case cases[] = {
      {{0, 3, 7, 8, 9}, {7, 7}},  // completes the prefix and brings the body
      {{0}, {0, 0}},              // still three bytes: given up
  };
  for (const auto& c : cases) {
    Scripted_stream s;
    Receive_buffer b{};
    b[0] = 0;
    b[1] = 0;
    s.add_read(c.next_read);
    EXPECT_EQ(read_next_object_from_stream(&s, b, 2, log, {}), c.expected);
    EXPECT_EQ(s.read_calls, 1);
    EXPECT_EQ(s.read_room.front(), receive_buffer_size - 2);
  }
}

TEST_F(Framing_test, AbsentStreamGivesNothingAndLogsNothing) {
  EXPECT_EQ(read_next_object_from_stream(nullptr, buffer, 0, log, {}), (Frame_position{}));
  EXPECT_TRUE(lines.empty());
}

TEST_F(Framing_test, FailedPrefixReadLogsAndStartsDisconnect) {
  Disconnect_probe probe;
  stream.add_read_error("timeout: no recent network activity");
  EXPECT_EQ(read(0, probe.callback()), (Frame_position{}));
  EXPECT_TRUE(probe.was_started());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("Issue reading object size from stream. Err=timeout: no recent network "
                          "activity"),
            std::string::npos);
}

TEST_F(Framing_test, FailedBodyReadLogsWithoutDisconnect) {
  bool disconnected = false;
  stream.add_read({0, 0, 0, 10, 1, 2});
  stream.add_read_error("EOF");
  EXPECT_EQ(read(0, [&] { disconnected = true; }), (Frame_position{}));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("Issue reading stream for more chunksEOF"), std::string::npos);
  EXPECT_FALSE(disconnected);
}

TEST_F(Framing_test, FrameLargerThanTheBufferIsAFramingError) {
  const struct {
    std::size_t body;
    bool fits;
  } cases[] = {{max_frame_body, true}, {max_frame_body + 1, false}, {0xFFFFFF, false}};
  for (const auto& c : cases) {
    Scripted_stream s;
    Receive_buffer b{};
    Disconnect_probe probe;
    lines.clear();
    auto prefix = frame_prefix(c.body);
    s.add_read(Bytes(prefix.begin(), prefix.end()));
    s.add_read(Bytes(c.body, 7));
    auto got = read_next_object_from_stream(&s, b, 0, log, probe.callback());
    if (c.fits) {
      EXPECT_EQ(got, (Frame_position{receive_buffer_size, receive_buffer_size}));
      EXPECT_TRUE(lines.empty());
    } else {
      EXPECT_EQ(got, (Frame_position{}));
      EXPECT_TRUE(probe.was_started());
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_NE(lines[0].find("[ERROR] Frame too large for the receive buffer"), std::string::npos);
      EXPECT_EQ(s.read_calls, 1);
    }
  }
}

TEST(Frame_writer, WritesPrefixThenBodyAsTwoCalls) {
  Scripted_stream s;
  const Bytes body(300, 0xAB);
  ASSERT_TRUE(write_frame(s, body));
  ASSERT_EQ(s.writes.size(), 2u);
  EXPECT_EQ(s.writes[0], (Bytes{0, 0, 1, 44}));
  EXPECT_EQ(s.writes[1], body);
  EXPECT_EQ(frame_prefix(0x01020304), (std::array<std::uint8_t, 4>{1, 2, 3, 4}));
}

TEST(Frame_writer, ReportsWhichWriteFailed) {
  for (const auto& [failing, step] :
       {std::pair{0, Frame_step::prefix}, std::pair{1, Frame_step::body}}) {
    Scripted_stream s;
    s.fail_write(failing, "stream reset by peer");
    auto r = write_frame(s, Bytes{0x7F});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().step, step);
    EXPECT_EQ(r.error().message(), "stream reset by peer");
    EXPECT_EQ(s.writes.size(), static_cast<std::size_t>(failing + 1));
  }
}

}  // namespace
}  // namespace trellivo::framing
