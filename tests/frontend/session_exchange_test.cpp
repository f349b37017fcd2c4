/*
 * Checks how answer_session_message handles a page's "server/id" text against the program's
 * session, which a fake port holds. An id of 0 asks the program for its session. A nonzero id is a
 * hand-over, and it is tried through reconnect only while the program has no session. Text that
 * does not parse is logged and gets no answer. The tests also check that parse_session_id accepts
 * the whole unsigned 64-bit range.
 */
#include "trellivo/frontend/session_exchange.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/frontend/fake_session_port.h"
#include "tests/tracking/log_capture.h"

namespace trellivo {
namespace {

using ::testing::ElementsAre;
using testing::Fake_session_port;
using testing::Log_capture;

// Members start in declaration order, so the log is ready before the port takes its logger, and
// ports is copied from a port that is already built. Moving these members around would hand the
// port a logger that does not exist yet.
struct Exchange : ::testing::Test {
  Log_capture log;
  Fake_session_port port{log.logger()};
  Frontend_ports ports = port.ports();
};

TEST_F(Exchange, NoSessionOnEitherSideAsksForCredentials) {
  EXPECT_EQ(answer_session_message("srv/0", ports), "-");
  EXPECT_THAT(log.lines(), ElementsAre("DEBUG  <-- recv from websocket: 115", "INFO unauth request, asking for credentials"));
}

TEST_F(Exchange, ThePageWithoutSessionLearnsTheProgramsSession) {
  // The program holds server "h:443" with id 42, so the page's "srv/0" is answered with the
  // program's own server and id, joined by a slash.
  port.set({"h:443", 42});
  EXPECT_EQ(answer_session_message("srv/0", ports), "h:443/42");
  EXPECT_THAT(log.lines(), ElementsAre("DEBUG  <-- recv from websocket: 115",
                                       "INFO javascript not connected but we have a session"));
}

TEST_F(Exchange, AHandOverThatConnectsIsAnsweredWithTheTimestamp) {
  // The hook accepts only server "srv" with id 42, which shows that the text before the slash
  // becomes Server and the text after it becomes Id. A hand-over that connects is answered with
  // "0", and the port then holds id 42.
  port.on_reconnect([](const Session_view& s) { return s.Server == "srv" && s.Id == 42; });
  EXPECT_EQ(answer_session_message("srv/42", ports), "0");
  EXPECT_EQ(port.get().Id, 42u);
}

TEST_F(Exchange, AFailedHandOverKeepsTheIdAndIsNotAnswered) {
  // A refused reconnect still leaves id 42 stored in the port. The next "srv/0" is therefore
  // answered with "srv/42", and the later hand-over is dropped, so reconnects stays at 1.
  port.on_reconnect([](const Session_view&) { return false; });
  EXPECT_EQ(answer_session_message("srv/42", ports), std::nullopt);
  EXPECT_EQ(port.get().Id, 42u);
  EXPECT_EQ(answer_session_message("srv/0", ports), "srv/42");
  // A later hand-over is ignored: the program has a session now.
  EXPECT_EQ(answer_session_message("other/7", ports), std::nullopt);
  EXPECT_EQ(port.reconnects(), 1);
  EXPECT_EQ(port.get().Id, 42u);
}

TEST_F(Exchange, AHandOverWhileTheProgramHasASessionChangesNothing) {
  // With a session already held, the page's hand-over never reaches reconnect, and the stored
  // server and id stay as they were.
  port.set({"h:443", 42});
  EXPECT_EQ(answer_session_message("srv/7", ports), std::nullopt);
  EXPECT_EQ(port.reconnects(), 0);
  EXPECT_EQ(port.get().Server, "h:443");
  EXPECT_EQ(port.get().Id, 42u);
}

TEST_F(Exchange, BadMessagesAreLoggedAndNotAnswered) {
  // Each message is paired with the last line it must log. The id is everything after the first
  // slash, so "a/b/c" tries to parse "b/c". Signs, spaces and empty text are refused as syntax
  // errors, and 18446744073709551616 is one past the unsigned 64-bit range. Text with no slash is
  // an invalid message, and a newline is written as \x0a so one message always stays on one log
  // line.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"srv/abc", "ERROR parse session id:parse \"abc\": invalid syntax"},
      {"a/b/c", "ERROR parse session id:parse \"b/c\": invalid syntax"},
      {"srv/", "ERROR parse session id:parse \"\": invalid syntax"},
      {"srv/-1", "ERROR parse session id:parse \"-1\": invalid syntax"},
      {"srv/+1", "ERROR parse session id:parse \"+1\": invalid syntax"},
      {"srv/ 1", "ERROR parse session id:parse \" 1\": invalid syntax"},
      {"srv/18446744073709551616", "ERROR parse session id:parse \"18446744073709551616\": value out of range"},
      {"abc", "ERROR invalid message: abc"},
      {"", "ERROR invalid message: "},
      // A page cannot write its own log lines.
      {"x\n[INFO] forged", "ERROR invalid message: x\\x0a[INFO] forged"},
  };
  for (const auto& [message, line] : cases) {
    // Clearing the log before each case makes back() and size() describe only the current message.
    log.clear();
    EXPECT_EQ(answer_session_message(message, ports), std::nullopt) << message;
    EXPECT_EQ(log.lines().back(), line) << message;
    // A message that is not empty logs the receive line and then the error, which makes two lines.
    // An empty message logs only the error.
    EXPECT_EQ(log.lines().size(), message.empty() ? 1u : 2u) << message;
  }
  EXPECT_EQ(port.reconnects(), 0);
}

TEST(SessionId, TheWholeUnsignedRangeAndLeadingZeros) {
  // The first value is the largest unsigned 64-bit number. "007" shows that leading zeros are
  // accepted.
  EXPECT_EQ(parse_session_id("18446744073709551615"), 18446744073709551615u);
  EXPECT_EQ(parse_session_id("007"), 7u);
  EXPECT_EQ(parse_session_id("0"), 0u);
}

}  // namespace
}  // namespace trellivo
