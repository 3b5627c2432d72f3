// Runs under the keyring wrapper: the sign-in workers against the real secret store,
// one row per transition of the session cache. Failures are reached through the real
// store without a session bus, a marker folder that is a file, an unresolved
// application-data folder, or a request to the store during which the marker becomes a
// folder (through the platform's fault seam).
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <regex>
#include <thread>

#include "auth/bearer_session.h"
#include "auth/session_marker.h"
#include "plotvane/platform/credentials.h"
#include "plotvane/platform/error.h"
#include "plotvane/platform/product.h"
#include "plotvane/platform/testing/faults.h"
#include "plotvane/shell/log.h"
#include "running_app.h"

namespace plotvane::app {
namespace {

namespace fs = std::filesystem;
namespace product = platform::product;
using Fields = BearerSessionCache::Fields;
using platform::testing::Call;
using platform::testing::Faults;

const std::string kNoBus =
    "Couldn't access platform secure storage: no D-Bus session bus is available";
const std::string kNotFound = "Bearer token not found";
const std::string kToken = "  tok.en \t";  // blanks around it are kept everywhere

// Keeps two outcomes apart: a store that cannot be read fails the test, while a store without an
// entry gives nullopt.
std::optional<std::string> stored() {
  auto loaded = platform::load_bearer_token(product::kAppIdentifier, product::kBearerTokenAccount);
  EXPECT_TRUE(loaded) << loaded.error();
  return loaded ? *loaded : std::nullopt;
}
void store(const std::string& token) {
  ASSERT_TRUE(
      platform::persist_bearer_token(product::kAppIdentifier, product::kBearerTokenAccount, token));
}

// The secret store unreachable for as long as it lives.
class NoSessionBus {
 public:
  // Both variables go because the address of the session bus can also be found through the runtime
  // folder. The whole process is affected, so no other thread should use the store meanwhile.
  NoSessionBus() {
    for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"}) {
      if (const char* v = std::getenv(name)) saved_.emplace_back(name, v);
      ::unsetenv(name);
    }
  }
  ~NoSessionBus() {
    // Puts back only what was set before; a variable that was absent stays absent.
    for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
  }

 private:
  std::vector<std::pair<std::string, std::string>> saved_;
};

// Each row gets a new one, so the marker, the cache and the faults never pass from one row to
// another. The secret store is outside it and is emptied by SetUp.
struct World {
  plotvane::testing::TempDir dir;
  BearerSessionCache cache;
  std::optional<Faults> faults;  // for as long as the event runs
  fs::path marker() const { return dir.path() / "data" / "session-restore-disabled"; }
  // A marker whose folder is a regular file: it can be neither tested nor written.
  fs::path blocked_marker() const {
    fs::path file = dir.path() / "file";
    // Created at the first call, so an event, an expected text and a check can each ask for the
    // path in any order.
    if (!fs::exists(file)) std::ofstream(file) << "x";
    return file / "session-restore-disabled";
  }
  std::string blocked_write_text() const {
    // Repeats the failing write to learn its text, which spares the table from spelling out the
    // system's message. It relies on the write failing, since only then is there an error to read.
    return write_session_marker(blocked_marker()).error().message();
  }
  std::string blocked_test_text() const {
    return session_marker_exists(blocked_marker()).error().message();
  }
  void put_marker() const { ASSERT_TRUE(write_session_marker(marker())); }
  // Looks at the entry itself without following a link, so a folder or a dangling link counts as a
  // marker too.
  bool marker_there() const { return fs::exists(fs::symlink_status(marker())); }
};

// One transition of the cache. The expectations are functions of the World because some of their
// texts come from its own temporary folder, and they are called after the event. A row without
// further checks can leave out after, which then does nothing.
struct Row {
  // Also becomes the name of the test, so it must be unique and made of letters, digits and
  // underscores.
  std::string name;
  std::function<void(World&)> before;  // runs before the captured event
  std::function<TokenCommandResult(World&)> event;
  std::function<std::string(World&)> answer;  // JSON bytes
  std::function<Fields(World&)> cache;
  std::function<std::vector<std::string>(World&)> logs;  // "LEVEL message", elapsed_ms=N
  std::function<void(World&)> after = [](World&) {};
};

// Lets the test framework show a row by its name; without it the raw bytes of the functions would
// be printed.
void PrintTo(const Row& row, std::ostream* os) {
  *os << row.name;
}

// Keeps the sign-in lines in their order and drops those of other targets. The measured time
// differs from run to run, so it is replaced by N before the comparison.
std::vector<std::string> auth_lines(const std::vector<shell::LogRecord>& records) {
  static const std::regex elapsed("elapsed_ms=[0-9]+");
  std::vector<std::string> out;
  for (const auto& r : records) {
    if (r.target != kAuthTarget) continue;
    out.push_back(fmt::format("{} {}", shell::level_name(r.level),
                              std::regex_replace(r.message, elapsed, "elapsed_ms=N")));
  }
  return out;
}

// The text is captured by value because the function stays in the table long after this call has
// returned.
auto fixed(std::string text) {
  return [text](World&) { return text; };
}
auto lines(std::vector<std::string> v) {
  return [v](World&) { return v; };
}
auto nothing = [](World&) {};

// This and the next two helpers use the ordinary marker path of the World. Rows that need a
// blocked or unresolved one call the session functions themselves.
TokenCommandResult restore(World& w) {
  return restore_bearer_session(w.marker(), w.cache);
}
TokenCommandResult clear(World& w) {
  return clear_bearer_session(w.marker(), w.cache);
}
TokenCommandResult sign_in(World& w) {
  return store_bearer_session(w.marker(), kToken, w.cache);
}

const std::string kRestoreAbsent =
    "INFO [native-auth] Secure session restore; token_present=false elapsed_ms=N";

// Building the table only stores functions. Nothing touches the secret store or a folder until a
// row is run.
std::vector<Row> rows() {
  std::vector<Row> r;
  // restore, first call, a step fails
  for (auto [name, event, message] :
       std::vector<std::tuple<std::string, std::function<TokenCommandResult(World&)>,
                              std::function<std::string(World&)>>>{
           {"RestoreWithUnresolvedFolder",
            [](World& w) {
              // An error stands where the marker's path would be, which is how an application-data
              // folder that could not be found reaches the session code.
              return restore_bearer_session(fail(DesktopError::failed(std::string("unknown path"))),
                                            w.cache);
            },
            fixed("unknown path")},
           {"RestoreWhoseMarkerTestFails",
            [](World& w) { return restore_bearer_session(w.blocked_marker(), w.cache); },
            [](World& w) { return w.blocked_test_text(); }},
           {"RestoreWhoseStoreReadFails",
            [](World& w) {
              // Lives only until the event returns, so the store can be reached again when the row
              // is checked.
              NoSessionBus no_bus;
              return restore(w);
            },
            fixed(kNoBus)},
       }) {
    r.push_back(Row{name,
                    [](World& w) {
                      // A token is there in all three rows, so the empty answer comes from the
                      // failing step and not from an empty store.
                      store(kToken);
                      (void)w;
                    },
                    event,
                    [message](World& w) {
                      return fmt::format(R"({{"success":false,"persisted":false,"error":{}}})",
                                         shell::json_string(message(w)));
                    },
                    [message](World& w) {
                      // The values follow the answer: the token, whether it is persisted, and the
                      // error. The first one is true even though the restore failed; among all
                      // rows it keeps its default only where a sign-in was refused because of its
                      // marker.
                      return Fields{true, std::nullopt, false, message(w)};
                    },
                    [message](World& w) {
                      return std::vector<std::string>{
                          "WARN [native-auth] Secure session restore blocked without prompting: " +
                          message(w)};
                    }});
  }
  // The store does hold a token, so the answer "not found" comes from the marker alone. That
  // answer's error is not kept in the cache, where the last value stays empty.
  r.push_back(Row{"RestoreWithMarkerPresentNeverReadsTheStore",
                  [](World& w) {
                    store(kToken);
                    w.put_marker();
                  },
                  restore,
                  fixed(R"({"success":false,"persisted":true,"error":"Bearer token not found"})"),
                  [](World&) {
                    return Fields{true, std::nullopt, true, std::nullopt};
                  },
                  lines({"INFO [native-auth] Previous session restore disabled", kRestoreAbsent}),
                  [](World& w) {
                    EXPECT_EQ(stored(), kToken) << "the entry stays";
                    (void)w;
                  }});
  // SetUp has emptied the store and no marker exists. An absent token counts as a settled state
  // and not as a failure: persisted is true and the line is logged as INFO.
  r.push_back(Row{"RestoreWithNothingStored", nothing, restore,
                  fixed(R"({"success":false,"persisted":true,"error":"Bearer token not found"})"),
                  [](World&) {
                    return Fields{true, std::nullopt, true, std::nullopt};
                  },
                  lines({kRestoreAbsent})});
  r.push_back(
      Row{"RestoreOfAStoredToken", [](World&) { store(kToken); }, restore,
          fixed(R"({"success":true,"persisted":true,"token":"  tok.en \t"})"),
          [](World&) {
            return Fields{true, kToken, true, std::nullopt};
          },
          lines({"INFO [native-auth] Secure session restore; token_present=true elapsed_ms=N"})});
  r.push_back(Row{"RestoreAfterAMemoryOnlySignInAnswersFromTheCache",
                  [](World& w) {
                    // A sign-in without the bus leaves the token in memory, with the error as the
                    // reason why it is not persisted.
                    NoSessionBus no_bus;
                    sign_in(w);
                  },
                  [](World& w) {
                    // The store now holds another token and the marker is gone, so a restore that
                    // looked at either would answer differently. The empty log list below also
                    // shows that no second restore ran.
                    store("changed by another program");
                    fs::remove(w.marker());
                    return restore(w);
                  },
                  fixed(R"({"success":true,"persisted":false,"token":"  tok.en \t","error":")" +
                        kNoBus + "\"}"),
                  [](World&) {
                    return Fields{true, kToken, false, kNoBus};
                  },
                  lines({})});
  // sign-out
  r.push_back(Row{"SignOutWhoseMarkerCannotBeWritten", [](World&) { store(kToken); },
                  [](World& w) { return clear_bearer_session(w.blocked_marker(), w.cache); },
                  [](World& w) {
                    // In each of the sign-out rows success is true: the process forgets its token
                    // whatever happens. What could not be done on disk or in the store shows in
                    // persisted and in the error.
                    return fmt::format(R"({{"success":true,"persisted":false,"error":{}}})",
                                       shell::json_string(w.blocked_write_text()));
                  },
                  [](World& w) {
                    return Fields{true, std::nullopt, false, w.blocked_write_text()};
                  },
                  [](World& w) {
                    // The order is part of the expectation: first the reason for the failure, then
                    // the result of the sign-out.
                    return std::vector<std::string>{
                        "WARN [native-auth] Secure session deletion blocked without prompting: " +
                            w.blocked_write_text(),
                        "INFO [native-auth] Session cleared; persisted=false"};
                  },
                  [](World&) { EXPECT_EQ(stored(), kToken) << "the entry is left untouched"; }});
  r.push_back(Row{
      "SignOutWithUnresolvedFolder", [](World&) { store(kToken); },
      [](World& w) {
        // With no folder for the marker the deletion is not tried either, as the entry found
        // afterwards shows.
        return clear_bearer_session(fail(DesktopError::failed(std::string("unknown path"))),
                                    w.cache);
      },
      fixed(R"({"success":true,"persisted":false,"error":"unknown path"})"),
      [](World&) {
        return Fields{true, std::nullopt, false, "unknown path"};
      },
      lines({"WARN [native-auth] Secure session deletion blocked without prompting: unknown path",
             "INFO [native-auth] Session cleared; persisted=false"}),
      [](World&) { EXPECT_EQ(stored(), kToken); }});
  r.push_back(
      Row{"SignOutWhoseDeletionFails",
          [](World& w) {
            // The restore brings the token into the cache first, so the empty cache expected below
            // is the work of the sign-out.
            store(kToken);
            restore(w);
          },
          [](World& w) {
            // Writing the marker needs no bus, so of the two steps only the deletion fails.
            NoSessionBus no_bus;
            return clear(w);
          },
          fixed(R"({"success":true,"persisted":false,"error":")" + kNoBus + "\"}"),
          [](World&) {
            return Fields{true, std::nullopt, false, kNoBus};
          },
          lines({"WARN [native-auth] Secure session deletion blocked without prompting: " + kNoBus,
                 "INFO [native-auth] Session cleared; persisted=false"}),
          [](World& w) {
            // The marker is written before the deletion is tried. In the opposite order a failed
            // deletion could leave a token that the next start would bring back.
            EXPECT_TRUE(w.marker_there());
            EXPECT_EQ(stored(), kToken);
            // The next start restores nothing although the entry survived.
            BearerSessionCache next;
            EXPECT_EQ(to_json(restore_bearer_session(w.marker(), next)),
                      R"({"success":false,"persisted":true,"error":"Bearer token not found"})");
          }});
  r.push_back(Row{"SignOutDeletesTheEntryAndLeavesTheMarker",
                  [](World& w) {
                    store(kToken);
                    restore(w);
                  },
                  clear, fixed(R"({"success":true,"persisted":true})"),
                  [](World&) {
                    return Fields{true, std::nullopt, true, std::nullopt};
                  },
                  lines({"INFO [native-auth] Session cleared; persisted=true"}),
                  [](World& w) {
                    // The marker stays even after a successful deletion; a later sign-in is what
                    // takes it away.
                    EXPECT_TRUE(w.marker_there());
                    EXPECT_EQ(stored(), std::nullopt);
                    EXPECT_EQ(
                        to_json(restore(w)),
                        R"({"success":false,"persisted":true,"error":"Bearer token not found"})");
                  }});
  // sign-in
  r.push_back(
      Row{"SignInWhoseMarkerCannotBeWrittenTouchesNothing", [](World&) { store("old"); },
          [](World& w) { return store_bearer_session(w.blocked_marker(), kToken, w.cache); },
          [](World& w) {
            // Unlike a sign-out, a sign-in that cannot write its marker fails as a whole: the new
            // token goes neither into the store nor into the cache.
            return fmt::format(R"({{"success":false,"persisted":false,"error":{}}})",
                               shell::json_string(w.blocked_write_text()));
          },
          [](World&) { return Fields{}; },
          [](World& w) {
            return std::vector<std::string>{
                "WARN [native-auth] Cannot protect against restoring a previous session: " +
                w.blocked_write_text()};
          },
          [](World& w) {
            // The old entry is intact and the cache still has its default values. The restore
            // below uses the ordinary marker path, where nothing was written, and so reads "old"
            // from the store.
            EXPECT_EQ(stored(), "old");
            // The restore of this process is still to come.
            EXPECT_EQ(to_json(restore(w)), R"({"success":true,"persisted":true,"token":"old"})");
          }});
  r.push_back(Row{
      "SignInWithUnresolvedFolder", nothing,
      [](World& w) {
        // The same missing folder lets a sign-out succeed but stops a sign-in, because going on
        // without a marker could bring back an older session later.
        return store_bearer_session(fail(DesktopError::failed(std::string("unknown path"))), kToken,
                                    w.cache);
      },
      fixed(R"({"success":false,"persisted":false,"error":"unknown path"})"),
      [](World&) { return Fields{}; },
      lines(
          {"WARN [native-auth] Cannot protect against restoring a previous session: unknown path"}),
      [](World&) { EXPECT_EQ(stored(), std::nullopt); }});
  r.push_back(Row{
      "SignInWhoseStoreWriteFailsKeepsTheTokenInMemory", [](World&) { store("old"); },
      [](World& w) {
        // The marker goes down before the store is written and comes off only after that has
        // worked. Here the write fails, so the marker stays and covers the old entry.
        NoSessionBus no_bus;
        return sign_in(w);
      },
      fixed(R"({"success":true,"persisted":false,"error":")" + kNoBus + "\"}"),
      [](World&) {
        return Fields{true, kToken, false, kNoBus};
      },
      lines({"WARN [native-auth] Secure storage unavailable; using process memory only: " + kNoBus,
             "INFO [native-auth] Token accepted; persisted=false elapsed_ms=N"}),
      [](World& w) {
        EXPECT_TRUE(w.marker_there())
            << "the next start restores nothing rather than the old token";
        EXPECT_EQ(stored(), "old");
      }});
  r.push_back(
      Row{"SignInWhoseMarkerRemovalFails",
          [](World& w) {
            // While the token is being stored, the marker becomes a folder with content.
            fs::path marker = w.marker();
            w.faults.emplace();
            w.faults->act(
                Call::credential, 1,
                [marker] {
                  // The calls with an error code do not throw, so no exception passes through the
                  // store's code from here.
                  std::error_code ec;
                  // The action runs at the first request to the store and at each one after it.
                  // Only a regular file is replaced, so later requests leave the new folder alone.
                  if (fs::is_regular_file(marker, ec)) {
                    fs::remove(marker, ec);
                    fs::create_directories(marker / "inside", ec);
                  }
                },
                platform::testing::Repeat::from_then_on);
          },
          sign_in,
          fixed(R"({"success":true,"persisted":false,"error":")" + platform::os_error_text(EISDIR) +
                "\"}"),
          [](World&) {
            // Removing a folder as if it were a file gives EISDIR. The cache reports the token as
            // not persisted although the store took it.
            return Fields{true, kToken, false, platform::os_error_text(EISDIR)};
          },
          lines({"WARN [native-auth] Secure storage unavailable; using process memory only: " +
                     platform::os_error_text(EISDIR),
                 "INFO [native-auth] Token accepted; persisted=false elapsed_ms=N"}),
          [](World& w) {
            // Both are there: the token reached the store, but while the marker stands a later
            // start would not restore it, which is why persisted is false.
            EXPECT_TRUE(w.marker_there());
            EXPECT_EQ(stored(), kToken);
          }});
  // Begins with a marker in place, as a sign-out leaves one, so the row shows that a successful
  // sign-in removes an older marker along with its own.
  r.push_back(Row{"SignInStoresTheTokenAndRemovesTheMarker", [](World& w) { w.put_marker(); },
                  sign_in, fixed(R"({"success":true,"persisted":true})"),
                  [](World&) {
                    return Fields{true, kToken, true, std::nullopt};
                  },
                  lines({"INFO [native-auth] Token accepted; persisted=true elapsed_ms=N"}),
                  [](World& w) {
                    EXPECT_FALSE(w.marker_there());
                    EXPECT_EQ(stored(), kToken);
                    BearerSessionCache next;  // the next start restores it exactly
                    // An empty cache has to read the store, so equality here also proves that the
                    // blanks around the token went in and came back unchanged.
                    EXPECT_EQ(restore_bearer_session(w.marker(), next).token, kToken);
                  }});
  return r;
}

class SessionTransition : public ::testing::TestWithParam<Row> {
 protected:
  void SetUp() override {
    // The secret store outlives a single test, so its entry is removed before each row and the
    // rows can run in any order. Deleting a missing entry has to succeed for this to work.
    ASSERT_TRUE(
        platform::delete_bearer_token(product::kAppIdentifier, product::kBearerTokenAccount));
  }
};

TEST_P(SessionTransition, AnswersChangesTheCacheAndLogsAsTheTableSays) {
  const Row& row = GetParam();
  World world;
  row.before(world);
  std::vector<std::string> logged;
  TokenCommandResult answer;
  {
    // Opened after before has run, so the lines of its own sign-ins and restores are not counted
    // among those of the event.
    shell::LogCapture capture;
    answer = row.event(world);
    logged = auth_lines(capture.records());
  }
  // The faults end here because the checks below may use the store again and must find it without
  // interference.
  world.faults.reset();
  EXPECT_EQ(to_json(answer), row.answer(world));
  // The snapshot is compared before after runs, since some of those checks call restore on the
  // same cache.
  EXPECT_EQ(world.cache.snapshot(), row.cache(world));
  EXPECT_EQ(logged, row.logs(world));
  row.after(world);
}

INSTANTIATE_TEST_SUITE_P(Table, SessionTransition, ::testing::ValuesIn(rows()),
                         [](const auto& info) { return info.param.name; });

TEST(SessionCache, ConcurrentFirstRestoresReadTheStoreOnce) {
  ASSERT_TRUE(
      platform::persist_bearer_token(product::kAppIdentifier, product::kBearerTokenAccount, "t"));
  World world;
  Faults faults;
  (void)stored();
  // Measured rather than written down, so the test does not depend on how many requests the store
  // library makes for one read.
  const long one_read = faults.calls(Call::credential);  // the store's requests for one read
  ASSERT_GT(one_read, 0);
  shell::LogCapture capture;
  std::vector<std::thread> threads;
  std::vector<TokenCommandResult> answers(6);
  for (size_t i = 0; i < answers.size(); ++i) {
    // The index is copied into each thread because the loop goes on changing it. Each thread
    // writes its own element, and the vector is not resized while they run.
    threads.emplace_back([&, i] { answers[i] = restore(world); });
  }
  for (auto& t : threads) t.join();
  // The count includes the measuring read above. If one read took 3 requests, the total would have
  // to be 6; six separate restores would bring it to 21.
  EXPECT_EQ(faults.calls(Call::credential), 2 * one_read) << "one read of the store in all";
  for (const auto& a : answers)
    EXPECT_EQ(to_json(a), R"({"success":true,"persisted":true,"token":"t"})");
  // The restore writes its line when the store is read, so the five callers served from the cache
  // add none.
  EXPECT_EQ(auth_lines(capture.records()).size(), 1u);
}

TEST(SessionMarker, PresenceFollowsLstatAndWritingCreatesFolders) {
  plotvane::testing::TempDir dir;
  fs::path marker = dir.path() / "a" / "b" / "session-restore-disabled";
  // Folders a and b do not exist yet. A missing parent means "no marker" and is not an error.
  EXPECT_EQ(session_marker_exists(marker), false);
  EXPECT_TRUE(remove_session_marker(marker)) << "removing a missing marker succeeds";
  ASSERT_TRUE(write_session_marker(marker));
  EXPECT_EQ(fs::file_size(marker), 0u);
  std::ofstream(marker) << "content";
  ASSERT_TRUE(write_session_marker(marker));
  EXPECT_EQ(fs::file_size(marker), 0u) << "an existing marker is truncated";
  ASSERT_TRUE(remove_session_marker(marker));
  // The marker was removed just before, since a link cannot be created over an existing entry. Its
  // target is never created, so a test that followed the link would find nothing.
  fs::create_symlink(dir.path() / "nowhere", marker);
  EXPECT_EQ(session_marker_exists(marker), true) << "a dangling link counts as present";
  fs::remove(marker);
  fs::create_directory(marker);
  EXPECT_EQ(session_marker_exists(marker), true) << "a folder counts as present";
  auto below_file = dir.path() / "a" / "b" / "session-restore-disabled" / "x";
  fs::remove(marker);
  std::ofstream(marker) << "";
  // The parent is a regular file by now, so the system answers ENOTDIR. That must come back as an
  // error and not as "no marker", or a restore would go on as if none had been set.
  EXPECT_EQ(session_marker_exists(below_file).error(), platform::os_error_text(ENOTDIR));
}

}  // namespace
}  // namespace plotvane::app
