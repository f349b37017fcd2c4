// Every task of the link has an outermost frame: whatever a collaborator throws is logged once and
// the program restarts as it does after a stream failure, online or offline.
#include <stdexcept>

#include "link_fixture.h"

namespace trellivo::link::testing {
namespace {

class Throwing_dialer : public Dialer {
 public:
  framing::Stream_result<std::unique_ptr<Server_connection>> dial(std::string_view, Deadline) override {
    throw std::runtime_error("dialer broke");
  }
};

class Task_faults_test : public Link_fixture {
 protected:
  // Online against the scripted server, with the link built from `with`.
  std::shared_ptr<Server_side> online_with(Link_ports with) {
    save_session(accepted());
    auto server = server_answering(accepted());
    auto& l = make_link(std::move(with));
    l.load_session();
    EXPECT_TRUE(l.reconnect());
    for (int s = 1; s < 6; ++s) EXPECT_TRUE(eventually([&] { return server->stream(s).frame_count() == 1; }));
    return server;
  }

  void expect_one_restart(std::string_view line) {
    EXPECT_TRUE(eventually([&] { return seen(exits).size() == 1; })) << line;
    EXPECT_TRUE(logged(line)) << ::testing::PrintToString(log.lines());
    EXPECT_EQ(seen(exits), std::vector<int>{0});
    std::lock_guard lock(mutex);
    ASSERT_EQ(restarts.size(), 1u);
    EXPECT_EQ(restarts[0].program, "/opt/trellivo/bin/trellivo");
  }
};

TEST_F(Task_faults_test, AReconnectTaskThatThrowsRestartsTheProgram) {
  Throwing_dialer broken;
  dialer_in_use = &broken;
  save_session(accepted());
  auto& l = make_link();
  l.load_session();
  // Offline, a finished activity asks for a connection on a task of its own.
  store.add(activity(1000, 30));
  act_q.put(activity(1000, 30));
  expect_one_restart("ERROR reconnect: unexpected exception: dialer broke");
  EXPECT_EQ(store.kept().size(), 1u) << "the activity stays kept for the next process";
}

TEST_F(Task_faults_test, TheActivitySendingTaskThatThrowsRestartsTheProgram) {
  auto with = ports();
  // Sound while going online; the sending task is the next to ask.
  auto broken = std::make_shared<std::atomic<bool>>(false);
  with.store.unsent_after = [this, broken](std::uint64_t after) {
    if (*broken) throw std::runtime_error("store broke");
    return store.unsent_after(after);
  };
  online_with(std::move(with));
  *broken = true;
  act_q.put(activity(1000, 30));
  expect_one_restart("ERROR serve_act_stream_writes: unexpected exception: store broke");
}

TEST_F(Task_faults_test, AFavouritesReceivingTaskThatThrowsRestartsTheProgram) {
  auto with = ports();
  with.menu.add_fav = [](const TRVX::Favorite&) { throw std::runtime_error("menu broke"); };
  auto server = online_with(std::move(with));
  TRVX::Favorite fav;
  fav.Name = "Plan";
  server->stream(3).send(framed_record(fav));
  expect_one_restart("ERROR serve_TRVS_favs: unexpected exception: menu broke");
}

TEST_F(Task_faults_test, ATasksReceivingTaskThatThrowsRestartsTheProgram) {
  auto with = ports();
  with.menu.add_task = [](const TRVX::Project&) { throw 42; };
  auto server = online_with(std::move(with));
  TRVX::Project task;
  task.Name = "Plan";
  server->stream(5).send(framed_record(task));
  expect_one_restart("ERROR serve_TRVS_tasks: unexpected exception: unknown exception");
}

}  // namespace
}  // namespace trellivo::link::testing
