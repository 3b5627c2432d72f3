#include "opened/opened_documents.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "opened/auth_callbacks.h"
#include "running_app.h"
#include "state/managed_states.h"

namespace plotvane::app {
namespace {

using plotvane::testing::RunningApp;
using plotvane::testing::TempDir;
using plotvane::testing::TempHome;

// Both queues are registered before the app is built, because the handlers and the tests find them
// through the app's state.
shell::Builder builder_with_queues() {
  shell::Builder builder;
  builder.manage(std::make_shared<OpenFiles>());
  builder.manage(std::make_shared<AuthCallbacks>());
  return builder;
}

// Records the events delivered to pages.
struct Pages {
  // The observer keeps a pointer to this object, so it must not be copied or moved. Create it
  // before the first path is opened, or earlier events are missed.
  explicit Pages(shell::App& app) {
    dynamic_cast<shell::HeadlessBackend&>(app.backend())
        .add_observer([this](const std::string& webview, const std::string& event,
                             const std::string& payload) {
          // Deliveries can come from another thread while the test reads the list.
          std::lock_guard lock(mutex);
          seen.push_back(webview + " " + event + " " + payload);
        });
  }
  std::vector<std::string> take() {
    std::lock_guard lock(mutex);
    // Leaves the list empty, so each take reports just the events since the previous one.
    return std::exchange(seen, {});
  }
  // Waits until `count` events arrived (deliveries run on the blocking pool).
  std::vector<std::string> take(size_t count) {
    // Gives up after 400 rounds of 5 ms, about 2 s, and returns what has arrived, so a lost event
    // fails the caller's comparison and does not hang the test. The lock is released before each
    // sleep to let deliveries in.
    for (int i = 0; i < 400; ++i) {
      {
        std::lock_guard lock(mutex);
        if (seen.size() >= count) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return take();
  }
  std::mutex mutex;
  std::vector<std::string> seen;
};

// The exception leaves the scope while the guard is held, and that is what marks the mutex as
// broken. It is caught here so the test can go on with the damaged lock.
void break_lock(platform::BreakableMutex& mutex) {
  try {
    auto guard = mutex.lock();
    throw std::runtime_error("fault");
  } catch (const std::runtime_error&) {
  }
}

// The ending is matched without regard to case, while the returned path keeps its spelling. A bare
// ".jex" has no name before the ending and is refused, as is a file URL that names a host.
TEST(OpenedDocuments, TheDocumentTestTable) {
  struct Case {
    const char* text;
    std::optional<std::string> path;
  } cases[] = {
      {"/docs/Plan.JEX", "/docs/Plan.JEX"},
      {"/x/settings.JexOnfig", "/x/settings.JexOnfig"},
      {"/x/a.Jex", "/x/a.Jex"},
      {"file:///docs/Plan.jex", "/docs/Plan.jex"},
      {"FILE:///docs/a.jex", std::nullopt},  // not a file URL and not absolute
      {"docs/Plan.jex", std::nullopt},
      {"/docs/.jex", std::nullopt},
      {"/docs/a.jexx", std::nullopt},
      {"/docs/a.txt", std::nullopt},
      {"plotvane://x/a.jex", std::nullopt},
      {"file://host/a.jex", std::nullopt},
      {"file:", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(document_candidate(c.text), c.path) << c.text;
}

TEST(OpenedDocuments, AreScopedQueuedOnceAnnouncedEveryTimeAndDrainedOnlyByMain) {
  TempHome home;
  TempDir dir;
  const auto plan = dir.path() / "plan.jex";
  std::ofstream(plan) << "x";
  RunningApp running{builder_with_queues()};
  shell::App& app = running.app();
  // A second window is needed to show that a window other than main gets nothing from the queue.
  ASSERT_TRUE(app.create_window(plotvane::testing::window_spec("window-123")));
  Pages pages(app);
  const std::string missing = "/gone/never/a.jex";
  handle_opened_path(app, plan.string());
  // The same file as a URL: it resolves to the path already queued, so it adds an event but no
  // second entry.
  handle_opened_path(app, "file://" + plan.string());
  handle_opened_path(app, missing);
  handle_opened_path(app, "/tmp/a.txt");
  // This take does not wait, so document events must have been delivered by the time
  // handle_opened_path returns. Three of the four calls count, as the .txt path is ignored.
  EXPECT_EQ(pages.take(), (std::vector<std::string>{"main open-file null", "main open-file null",
                                                    "main open-file null"}));
  EXPECT_TRUE(app.fs_scope().is_allowed(plan));
  EXPECT_TRUE(app.fs_scope().is_allowed(missing));
  // Asked while two paths are queued: the other window gets an empty list, and the queue must stay
  // intact for main below.
  EXPECT_TRUE(take_pending_open_files(*app.get_window("window-123")).empty());
  // An existing file is queued under its resolved path, which can differ from the one passed in if
  // the temporary folder lies behind a link. The missing file cannot be resolved and keeps its
  // given path.
  const auto canonical = std::filesystem::canonical(plan).string();
  EXPECT_EQ(take_pending_open_files(*app.get_window("main")),
            (std::vector<std::string>{canonical, missing}));
  EXPECT_TRUE(take_pending_open_files(*app.get_window("main")).empty());
}

// The name is judged again after the link is resolved. x.jex leads to secret.txt, so the target
// gains no scope entry, no event is sent and nothing is queued.
TEST(OpenedDocuments, ALinkNamedLikeADocumentToAnotherFileIsDropped) {
  TempHome home;
  TempDir dir;
  std::ofstream(dir.path() / "secret.txt") << "x";
  std::filesystem::create_symlink(dir.path() / "secret.txt", dir.path() / "x.jex");
  RunningApp running{builder_with_queues()};
  shell::App& app = running.app();
  Pages pages(app);
  handle_opened_path(app, (dir.path() / "x.jex").string());
  EXPECT_FALSE(app.fs_scope().is_allowed(dir.path() / "secret.txt"));
  EXPECT_TRUE(pages.take().empty());
  EXPECT_TRUE(take_pending_open_files(*app.get_window("main")).empty());
}

TEST(OpenedDocuments, ABrokenQueueLockLosesThePathButStillAnnounces) {
  TempHome home;
  RunningApp running{builder_with_queues()};
  shell::App& app = running.app();
  Pages pages(app);
  // The event does not depend on the queue, so the page is still told to look and then finds
  // nothing.
  break_lock(app.state<OpenFiles>()->mutex);
  handle_opened_path(app, "/a/b.jex");
  EXPECT_EQ(pages.take(), std::vector<std::string>{"main open-file null"});
  EXPECT_TRUE(take_pending_open_files(*app.get_window("main")).empty());
}

// Duplicates are found by exact text, so a trailing slash makes a new entry. Of the six links the
// capitalised one is dropped, five are delivered and four distinct ones are queued.
TEST(AuthCallbacks, LinksAreQueuedWithoutDuplicatesAndEveryArrivalIsDelivered) {
  TempHome home;
  RunningApp running{builder_with_queues()};
  shell::App& app = running.app();
  Pages pages(app);
  handle_opened_path(app, "plotvane://auth/callback?code=1");
  handle_opened_path(app, "plotvane://auth/callback?code=1");
  handle_opened_path(app, "Plotvane://auth/callback?code=1");  // dropped
  handle_opened_path(app, "plotvane://");
  // The scheme decides the route: this link ends in .jex but still goes to the callback queue.
  handle_opened_path(app, "plotvane://x/a.jex");
  handle_opened_path(app, "plotvane://auth/callback?code=1/");
  EXPECT_EQ(pages.take(5).size(), 5u);
  EXPECT_EQ(take_auth_callbacks(app),
            (std::vector<std::string>{"plotvane://auth/callback?code=1", "plotvane://",
                                      "plotvane://x/a.jex", "plotvane://auth/callback?code=1/"}));
  EXPECT_TRUE(take_auth_callbacks(app).empty());
  queue_auth_callback(app, "plotvane://auth/callback?code=1");  // taken once, queued again
  EXPECT_EQ(pages.take(1), std::vector<std::string>{"main auth-callback null"});
  EXPECT_EQ(take_auth_callbacks(app).size(), 1u);
}

TEST(AuthCallbacks, DeliveryFallsBackToAnotherWindowAndWithoutWindowsOnlyQueues) {
  TempHome home;
  RunningApp running{builder_with_queues()};
  shell::App& app = running.app();
  ASSERT_TRUE(app.create_window(plotvane::testing::window_spec("window-5")));
  Pages pages(app);
  // Minimised first, so that the records can show the delivery restoring and focusing the window.
  app.user_minimize("window-5");
  ASSERT_TRUE(app.get_window("main")->destroy());
  // Each delivery is waited for through its task, so what it did (or did not) is seen.
  ASSERT_TRUE(queue_auth_callback(app, "plotvane://a").wait());
  EXPECT_EQ(pages.take(1), std::vector<std::string>{"window-5 auth-callback null"});
  bool restored = false;
  for (const auto& r : app.window_records())
    if (r.label == "window-5" && !r.minimized && r.focused) restored = true;
  EXPECT_TRUE(restored);
  ASSERT_TRUE(app.get_window("window-5")->destroy());
  ASSERT_TRUE(queue_auth_callback(app, "plotvane://b").wait());
  // No waiting is needed, because the delivery task has already finished and found no window.
  EXPECT_TRUE(pages.take().empty());
  // Links stay queued whether or not an event reached a page, in order of arrival.
  EXPECT_EQ(take_auth_callbacks(app), (std::vector<std::string>{"plotvane://a", "plotvane://b"}));
}

TEST(AuthCallbacks, ABrokenLockDropsTheUrlAndAnswersEmptyButStillDelivers) {
  TempHome home;
  RunningApp running{builder_with_queues()};
  shell::App& app = running.app();
  Pages pages(app);
  // With the lock broken the link can be neither stored nor read back, yet the page is still
  // notified.
  break_lock(app.state<AuthCallbacks>()->mutex);
  queue_auth_callback(app, "plotvane://a");
  EXPECT_EQ(pages.take(1), std::vector<std::string>{"main auth-callback null"});
  EXPECT_TRUE(take_auth_callbacks(app).empty());
}

}  // namespace
}  // namespace plotvane::app
