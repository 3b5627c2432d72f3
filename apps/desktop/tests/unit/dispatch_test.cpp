/*
 * Checks the path of a page's call from its request to its answer: the lookup of the command row,
 * the extraction of arguments in the row's order, the choice of thread, and the turning of results
 * and errors into JSON. A dispatcher fixture sends requests into a running headless app and waits
 * for the answer. Most tables of calls run against copies of the application's rows whose handlers
 * are swapped for a recorder, so extraction is real while no command does its work. The recorder
 * keeps its notes in static storage behind a mutex, because handlers may run on pool threads;
 * tests read them after the answer has come.
 */
#include "ipc/dispatch.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "commands/command_table.h"
#include "ipc/handler.h"
#include "ipc/records.h"
#include "running_app.h"
#include "state/managed_states.h"

namespace plotvane::app {
namespace {

using plotvane::testing::RunningApp;
using plotvane::testing::TempHome;

// A handler's view of one argument, as text: "app", "window:main", "text:abc", ...
std::string describe(const Arg& arg) {
  // The first matching branch returns the text. A type that has no branch here comes out as "?",
  // which matches no expected row and so shows up as a failure.
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, NotGiven>) return "not-given";
        if constexpr (std::is_same_v<T, shell::App>) return "app";
        if constexpr (std::is_same_v<T, shell::Window>) return "window:" + v.label();
        if constexpr (std::is_same_v<T, shell::WebviewRecord>) return "webview:" + v.label;
        if constexpr (std::is_same_v<T, std::shared_ptr<TrafficLightState>>) return "traffic";
        if constexpr (std::is_same_v<T, RawRequest>) return v.is_raw ? "raw:body" : "raw:json";
        if constexpr (std::is_same_v<T, FileBodies>) return v.taken ? "files:yes" : "files:no";
        if constexpr (std::is_same_v<T, std::string>) return "text:" + v;
        if constexpr (std::is_same_v<T, bool>) return v ? "bool:true" : "bool:false";
        if constexpr (std::is_same_v<T, double>) return fmt::format("number:{}", v);
        if constexpr (std::is_same_v<T, uint32_t>) return fmt::format("rid:{}", v);
        if constexpr (std::is_same_v<T, std::vector<uint8_t>>)
          return fmt::format("bytes:{}", v.size());
        if constexpr (std::is_same_v<T, shell::Headers>) return fmt::format("headers:{}", v.size());
        if constexpr (std::is_same_v<T, std::any>) {
          // Casting through a pointer gives null on a type mismatch instead of throwing, so the
          // stored type can be probed step by step. Records with no case of their own all read
          // "record".
          if (std::any_cast<MkdirOptions>(&v)) return "MkdirOptions";
          if (auto* list = std::any_cast<std::vector<std::any>>(&v))
            return fmt::format("records:{}", list->size());
          return "record";
        }
        return "?";
      },
      arg);
}

// What one recorded call saw: its arguments as text, joined by commas, and the thread the handler
// ran on.
struct Recorded {
  std::string args;
  std::thread::id thread;
};

// The application's rows with every handler swapped for a recorder that answers its name.
struct RecordingTable {
  RecordingTable() {
    for (const auto& row : command_table()) {
      // Copies the whole row and replaces just the function it invokes. The name, the kind of run
      // and the parameter list stay those of the application, which is what the tests compare.
      CommandRow recording = row;
      recording.handler.invoke = &record;
      rows.push_back(recording);
    }
  }
  // Static because the row holds its address without any object to go with it. For fs_exists with
  // filePath "f" it notes "app,text:f".
  static Outcome record(Call& call) {
    std::string args;
    for (const auto& arg : call.args) args += (args.empty() ? "" : ",") + describe(arg);
    std::lock_guard lock(mutex);
    seen[std::string(call.name)] = Recorded{args, std::this_thread::get_id()};
    // Answering with the command's own name lets a test see that the request reached the right
    // row.
    return JsonAnswer{shell::json_string(call.name)};
  }
  std::vector<CommandRow> rows;
  static inline std::mutex mutex;
  // Shared by all recording tables and keyed by command, so it outlives a single test and a later
  // call of the same command overwrites the earlier note.
  static inline std::map<std::string, Recorded> seen;
};

// Runs one app for a test and turns the answer, which may come from another thread, into a plain
// return value.
struct Dispatcher {
  Dispatcher() {
    shell::Builder builder;
    // set_traffic_light_position takes this state as a parameter, so the app has to manage one
    // before that row can be extracted.
    builder.manage(std::make_shared<TrafficLightState>());
    running = std::make_unique<RunningApp>(std::move(builder));
    // A second webview inside the main window, for calls from a webview that is not a window of
    // its own.
    EXPECT_TRUE(running->app().create_webview("main", "side"));
  }

  struct Result {
    bool handled = false;
    // True when the answer was there as soon as dispatch returned. For rows on a pool it may be
    // either, since a quick handler can win the race.
    bool answered_before_return = false;
    // Empty when the command was not handled or no answer came in time.
    std::optional<shell::IpcAnswer> answer;
  };

  Result call(std::span<const CommandRow> rows, std::string name, shell::Payload payload,
              std::string webview = "main", shell::Headers headers = {}) {
    // Shared between this call and the responder, so the promise is still alive if the answer
    // comes after the wait below has run out.
    auto promise = std::make_shared<std::promise<shell::IpcAnswer>>();
    auto future = promise->get_future();
    shell::InvokeRequest request;
    request.cmd = std::move(name);
    request.payload = std::move(payload);
    request.headers = std::move(headers);
    // The window stays "main" whichever webview is given, so "side" stands for a child webview in
    // that window.
    request.window = "main";
    request.webview = std::move(webview);
    request.responder =
        shell::Responder([promise](shell::IpcAnswer a) { promise->set_value(std::move(a)); });
    Result result;
    result.handled = dispatch_command(running->app(), request, rows);
    // Has to be asked before the longer wait below, which would make every answer look immediate.
    result.answered_before_return =
        future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    // Waits just for handled commands, as an unknown one gives the responder nothing to do. The
    // five seconds turn a lost answer into a failed check instead of a hung test.
    if (result.handled && future.wait_for(std::chrono::seconds(5)) == std::future_status::ready) {
      result.answer = future.get();
    }
    return result;
  }

  TempHome home;
  std::unique_ptr<RunningApp> running;
};

shell::Payload json(std::string text) {
  return shell::JsonPayload{std::move(text)};
}

// The command surface as the front end knows it: name, runs, parameters in order.
struct Expected {
  const char* name;
  Runs runs;
  const char* args;  // what the recorder sees for the payload below
};

constexpr Runs kNow = Runs::at_once;
constexpr Runs kTask = Runs::task;
constexpr Runs kBlocking = Runs::blocking;

// One payload with the keys of all commands together; keys a command does not read are ignored, so
// the same text serves each row. Strings that one command takes side by side differ, so swapped
// parameters show: fs_rename has to see "text:o,text:n" and not the reverse.
constexpr const char* kFullPayload = R"({"id":"i","approved":true,"x":1,"y":2,"label":"l","rid":7,
  "filePath":"f","dirPath":"d","options":{"recursive":true},"drawingsPath":"p","oldPath":"o","newPath":"n",
  "canonicalize":true,"data":[1,2,3],"path":"q","folderPath":"g","url":"u","headers":[["a","b"]],
  "owningJexPath":"w","expectedHash":"h","allowOverwrite":false,"drawings":[],"active":true,"jobId":"j",
  "request":{"payload":"p","job_id":"j","jobId":"j","kind":"ifc","width":1,"height":1},"token":"t"})";

// The contract with the front end, written out by hand instead of derived from the command table,
// so that a changed name, thread or parameter order in the table fails here. A command added on
// purpose needs a row here and new totals in the test below.
const Expected kSurface[] = {
    {"create_new_window_command", kTask, "app"},
    {"get_safe_area_insets", kNow, "app"},
    {"is_fullscreen", kNow, "window:main"},
    {"register_close_guard", kNow, "app,window:main"},
    {"reply_to_close_check", kNow, "app,window:main,text:i,bool:true"},
    {"restart_app", kNow, "app"},
    {"set_traffic_light_position", kNow, "window:main,traffic,number:1,number:2"},
    {"set_update_menu_label", kNow, "app,text:l"},
    {"close_s3_upload", kNow, "webview:main,rid:7"},
    {"fs_exists", kNow, "app,text:f"},
    {"fs_mkdir", kNow, "app,text:d,MkdirOptions"},
    {"fs_read_binary", kBlocking, "app,text:f,files:no"},
    {"fs_read_drawings_metadata", kNow, "app,text:p"},
    {"fs_read_file", kNow, "app,text:f"},
    {"fs_readdir", kNow, "app,text:d"},
    {"fs_rename", kNow, "app,text:o,text:n"},
    {"fs_rmdir", kNow, "app,text:d"},
    {"fs_stat", kNow, "app,text:f,bool:true"},
    {"fs_unlink", kNow, "app,text:f"},
    {"fs_write_binary", kBlocking, "app,raw:json"},
    {"fs_write_file", kNow, "app,text:f,bytes:3"},
    {"get_app_support_path", kNow, "app"},
    {"get_disk_space", kNow, "app,text:q"},
    {"open_file_preview", kTask, "app,text:f"},
    {"open_file_preview_bytes", kTask, "app,raw:json"},
    {"open_folder", kNow, "app,text:g"},
    {"prepare_s3_upload", kNow, "webview:main,text:u,headers:1"},
    {"read_local_external_file", kNow, "app,text:f,text:w"},
    {"record_recent_document", kNow, "app,text:f"},
    {"remember_local_external_file", kNow, "app,text:f"},
    {"save_native_drawing", kNow, "app,text:f,bytes:3,text:h,bool:false"},
    {"send_s3_upload", kTask, "webview:main,raw:json"},
    {"show_item_in_folder", kNow, "app,text:f"},
    {"sync_dock_drawings", kNow, "app,window:main,records:0,bool:true"},
    {"take_pending_open_files", kNow, "window:main"},
    {"cancel_python_job", kNow, "window:main,text:j"},
    {"cancel_python_runtime", kNow, "app"},
    {"dispose_model_thumbnail", kBlocking, "app,window:main,text:j"},
    {"dispose_python_outputs", kBlocking, "app,window:main,text:j"},
    {"execute_python_job", kTask, "app,window:main,record"},
    {"prepare_model_thumbnail", kBlocking, "app,window:main,text:j"},
    {"prepare_python_outputs", kBlocking, "app,window:main,text:j"},
    {"prepare_python_runtime", kTask, "app"},
    {"python_runtime_status", kNow, "app"},
    {"render_model_thumbnail", kTask, "app,window:main,record"},
    {"clear_bearer_token", kTask, "app"},
    {"get_bearer_token", kTask, "app"},
    {"store_bearer_token", kTask, "app,text:t"},
    {"sync_release_skills", kTask, "app"},
    {"take_pending_auth_callbacks", kNow, "app"},
};

TEST(Dispatch, EveryCommandIsRoutedWithItsKindAndParameterOrder) {
  Dispatcher dispatcher;
  RecordingTable recording;
  ASSERT_EQ(std::size(kSurface), 50u);
  size_t tasks = 0;
  size_t blocking = 0;
  for (const auto& expected : kSurface) {
    // Each name is sent with the same full payload, so a missing or misread parameter would come
    // back as a rejection, whose JSON differs from the command's name.
    auto result = dispatcher.call(recording.rows, expected.name, json(kFullPayload));
    ASSERT_TRUE(result.handled) << expected.name;
    ASSERT_TRUE(result.answer) << expected.name;
    EXPECT_EQ(result.answer->json, shell::json_string(expected.name));
    // Held to the end of this pass, as the reference below points into the shared map. It must be
    // released before the next call: an at-once handler takes the same mutex on this very thread.
    std::lock_guard lock(RecordingTable::mutex);
    const Recorded& seen = RecordingTable::seen.at(expected.name);
    EXPECT_EQ(seen.args, expected.args) << expected.name;
    // Looks in the application's own table and not in the recording copy.
    EXPECT_EQ(find_command(command_table(), expected.name)->runs, expected.runs) << expected.name;
    // At once: answered on the calling thread before dispatch returned; else elsewhere.
    const bool now = expected.runs == Runs::at_once;
    EXPECT_EQ(seen.thread == std::this_thread::get_id(), now) << expected.name;
    if (now) {
      EXPECT_TRUE(result.answered_before_return) << expected.name;
    }
    tasks += expected.runs == Runs::task;
    blocking += expected.runs == Runs::blocking;
  }
  // Eleven tasks and six blocking rows leave 33 of the 50 that run at once.
  EXPECT_EQ(tasks, 11u);
  EXPECT_EQ(blocking, 6u);
}

// Needs nothing but the app, so an empty object is payload enough.
Outcome answer_thread(const shell::App&) {
  return JsonAnswer{"true"};
}

// A blocking row runs on the blocking pool itself, in one hop: with the task pool
// stopped it is still answered.
TEST(Dispatch, BlockingRowsRunOnTheBlockingPoolInOneHop) {
  Dispatcher dispatcher;
  // With this pool gone, a blocking row that passed through it first would never be answered, and
  // the wait in the fixture would end without a result.
  dispatcher.running->app().task_pool().shutdown();
  const CommandRow rows[] = {{"probe", Runs::blocking, handler<&answer_thread>}};
  auto result = dispatcher.call(rows, "probe", json("{}"));
  ASSERT_TRUE(result.answer);
  EXPECT_EQ(result.answer->json, "true");
}

struct ExtractionRow {
  const char* name;
  const char* payload;  // nullptr: a raw body
  const char* webview;
  const char* expected;  // the rejection, or "ok:" and what the handler saw
};

// Covers the edges of extraction. An optional value may be missing or null and reads "not-given"
// both times, while a required one is reported by key. A record may come as an object or as an
// array in field order, so [true] works for options, yet an array as the whole payload counts as
// lacking the key. Numbers are tried on both sides of their range: 4294967295 fits a u32,
// 4294967296 and -1 do not. From "side", cancel_python_job fails on its window before the missing
// jobId is noticed, as the window comes first in its row.
const ExtractionRow kExtraction[] = {
    {"save_native_drawing", R"({"filePath":"a.jex","data":[1]})", "main",
     "invalid args `allowOverwrite` for command `save_native_drawing`: command save_native_drawing "
     "missing "
     "required key allowOverwrite"},
    {"save_native_drawing",
     R"({"filePath":"a.jex","data":[1],"expectedHash":null,"allowOverwrite":true})", "main",
     "ok:app,text:a.jex,bytes:1,not-given,bool:true"},
    {"save_native_drawing", R"({"filePath":"a.jex","data":[1,256],"allowOverwrite":true})", "main",
     "invalid args `data` for command `save_native_drawing`: invalid value: integer `256`, "
     "expected u8"},
    {"save_native_drawing", R"({"filePath":"a.jex","data":"secret","allowOverwrite":true})", "main",
     "invalid args `data` for command `save_native_drawing`: invalid type: string, expected a "
     "sequence"},
    {"fs_mkdir", R"({"dirPath":"d"})", "main", "ok:app,text:d,not-given"},
    {"fs_mkdir", R"({"dirPath":"d","options":null})", "main", "ok:app,text:d,not-given"},
    {"fs_mkdir", R"({"dirPath":"d","options":[true]})", "main", "ok:app,text:d,MkdirOptions"},
    {"fs_mkdir", R"({"dirPath":"d","options":{"recursive":"secret"}})", "main",
     "invalid args `options` for command `fs_mkdir`: invalid type: string, expected a boolean"},
    {"set_traffic_light_position", R"({"x":12,"y":7.5})", "main",
     "ok:window:main,traffic,number:12,number:7.5"},
    {"set_traffic_light_position", R"({"x":"12","y":7.5})", "main",
     "invalid args `x` for command `set_traffic_light_position`: invalid type: string, expected "
     "f64"},
    {"fs_exists", R"(["a.jex"])", "main",
     "invalid args `filePath` for command `fs_exists`: command fs_exists missing required key "
     "filePath"},
    {"fs_exists", R"({"filePath":null})", "main",
     "invalid args `filePath` for command `fs_exists`: invalid type: null, expected a string"},
    {"fs_exists", R"({"filePath":"a","more":[1,{"x":2}]})", "main", "ok:app,text:a"},
    {"fs_stat", nullptr, "main",
     "invalid args `filePath` for command `fs_stat`: command fs_stat expected a value for key "
     "filePath but "
     "the IPC call used a bytes payload"},
    {"fs_write_binary", nullptr, "main", "ok:app,raw:body"},
    {"cancel_python_job", R"({})", "side", "current webview is not a WebviewWindow"},
    {"close_s3_upload", R"({"rid":1})", "side", "ok:webview:side,rid:1"},
    {"reply_to_close_check", R"({})", "main",
     "invalid args `id` for command `reply_to_close_check`: command reply_to_close_check missing "
     "required key id"},
    {"close_s3_upload", R"({"rid":-1})", "main",
     "invalid args `rid` for command `close_s3_upload`: invalid value: integer `-1`, expected u32"},
    {"close_s3_upload", R"({"rid":4294967296})", "main",
     "invalid args `rid` for command `close_s3_upload`: invalid value: integer `4294967296`, "
     "expected u32"},
    {"close_s3_upload", R"({"rid":4294967295})", "main", "ok:webview:main,rid:4294967295"},
    {"prepare_s3_upload", R"({"url":"u","headers":[["a","b","c"]]})", "main",
     "invalid args `headers` for command `prepare_s3_upload`: invalid length 3, expected a tuple "
     "of size 2"},
    {"store_bearer_token", R"({"token":5})", "main",
     "invalid args `token` for command `store_bearer_token`: invalid type: integer `5`, expected a "
     "string"},
    {"sync_dock_drawings",
     R"({"drawings":[{"id":"1","name":"n","isRemote":false},["2","m",true]],"active":true})",
     "main", "ok:app,window:main,records:2,bool:true"},
    {"sync_dock_drawings", R"({"drawings":[{"id":"1","name":"secret"}],"active":true})", "main",
     "invalid args `drawings` for command `sync_dock_drawings`: missing field `isRemote`"},
    {"sync_dock_drawings",
     R"({"drawings":[{"id":"1","name":"n","isRemote":"secret"}],"active":true})", "main",
     "invalid args `drawings` for command `sync_dock_drawings`: invalid type: string, expected a "
     "boolean"},
    {"execute_python_job", R"({"request":"secret"})", "main",
     "invalid args `request` for command `execute_python_job`: invalid type: string, expected "
     "struct "
     "PythonJobRequest"},
};

TEST(Dispatch, ExtractsInTableOrderWithTheExactRejections) {
  Dispatcher dispatcher;
  RecordingTable recording;
  for (const auto& row : kExtraction) {
    // A row without payload text sends three raw bytes instead of JSON. fs_stat refuses them
    // because it needs a key, while fs_write_binary takes the request as it is.
    shell::Payload payload =
        row.payload ? json(row.payload) : shell::Payload(shell::RawPayload{{1, 2, 3}});
    auto result = dispatcher.call(recording.rows, row.name, std::move(payload), row.webview);
    ASSERT_TRUE(result.answer) << row.name;
    std::string got;
    if (result.answer->kind == shell::IpcAnswer::Kind::rejected) {
      // A rejection is a JSON string. Parsing it removes the quotes and escapes, so the table can
      // hold the plain message.
      got = nlohmann::json::parse(result.answer->json).get<std::string>();
    } else {
      std::lock_guard lock(RecordingTable::mutex);
      got = "ok:" + recording.seen.at(row.name).args;
      // Several rows call the same command. Dropping the note means a later row cannot pass on
      // what an earlier one left behind.
      recording.seen.erase(row.name);
    }
    EXPECT_EQ(got, row.expected) << row.name << " " << (row.payload ? row.payload : "<raw>");
    // Strings sent by a page must not be repeated in a rejection. The rows with "secret" in a
    // wrongly typed place test this; integers, by contrast, are quoted in the message.
    EXPECT_EQ(got.find("secret"), std::string::npos);
  }
}

// A page's arguments get the nesting limit of all outside JSON, wherever the depth is:
// in a member no parameter reads, in a record's free-form value, or after a captured
// byte array turned into an ordinary one.
TEST(Dispatch, ArgumentsNestedPastTheLimitAreRefused) {
  Dispatcher dispatcher;
  RecordingTable recording;
  // A depth of 3 gives "[[[]]]".
  auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  const std::string too_deep = nested(100000);
  const std::string deepest = nested(510);  // inside the top-level object: 511 levels
  struct Row {
    const char* name;
    std::string payload;
    std::string expected;
  };
  // The rejection names the first parameter read from the payload, not the place of the depth:
  // save_native_drawing blames filePath although the nesting sits in data, and fs_exists fails
  // over a member it never reads. The last row stays within the limit and goes through.
  const Row rows[] = {
      {"fs_exists", R"({"filePath":"a","more":)" + too_deep + "}",
       "invalid args `filePath` for command `fs_exists`: JSON nested deeper than 512 levels"},
      {"render_model_thumbnail",
       R"({"request":{"jobId":"j","kind":"ifc","width":1,"height":1,"viewerState":)" + too_deep +
           "}}",
       "invalid args `request` for command `render_model_thumbnail`: JSON nested deeper than 512 "
       "levels"},
      {"save_native_drawing",
       R"({"filePath":"a.jex","allowOverwrite":true,"data":[1,)" + too_deep + "]}",
       "invalid args `filePath` for command `save_native_drawing`: JSON nested deeper than 512 "
       "levels"},
      {"fs_exists", R"({"filePath":"a","more":)" + deepest + "}", "ok:app,text:a"},
  };
  for (const auto& row : rows) {
    auto result = dispatcher.call(recording.rows, row.name, json(row.payload));
    ASSERT_TRUE(result.answer) << row.name;
    std::string got;
    if (result.answer->kind == shell::IpcAnswer::Kind::rejected) {
      got = nlohmann::json::parse(result.answer->json).get<std::string>();
    } else {
      std::lock_guard lock(RecordingTable::mutex);
      got = "ok:" + recording.seen.at(row.name).args;
      recording.seen.erase(row.name);
    }
    EXPECT_EQ(got, row.expected) << row.name;
  }
}

// Filled by the handler below and read by the test once the answer is in.
std::vector<uint8_t> received_bytes;
void receive_bytes(const std::string&, std::span<const uint8_t> data) {
  received_bytes.assign(data.begin(), data.end());
}

TEST(Dispatch, ByteArraysAreReadStraightIntoBytes) {
  Dispatcher dispatcher;
  // Runs at once and takes the place of the real fs_write_file, so nothing reaches the disk.
  const CommandRow rows[] = {
      {"fs_write_file", Runs::at_once, handler<&receive_bytes, path("filePath"), "data">}};
  std::string text = R"({"filePath":"big.bin","data":[)";
  // 1 << 20 is 1,048,576 bytes, enough to make the array a large one.
  std::vector<uint8_t> sent(1 << 20);
  for (size_t i = 0; i < sent.size(); ++i) {
    // The cast keeps the low eight bits, so index 37 gives 259 - 256 = 3. As 7 is odd, any 256
    // neighbouring elements hold each byte value once, which covers numbers of one, two and three
    // digits.
    sent[i] = static_cast<uint8_t>(i * 7);
    text += (i ? "," : "") + std::to_string(sent[i]);
  }
  text += "]}";
  auto result = dispatcher.call(rows, "fs_write_file", json(text));
  ASSERT_TRUE(result.answer);
  // A handler that returns nothing is answered with null.
  EXPECT_EQ(result.answer->json, "null");
  EXPECT_EQ(received_bytes, sent);
}

// The message holds a quote and a backslash, the two characters that would break the JSON string
// if they were not escaped.
Outcome refuse_quoted(const std::string&) {
  return fail(DesktopError::not_allowed("Quote \" and \\ kept"));
}
Outcome miss_window(const std::string& label) {
  return fail(DesktopError::not_found("window not found: " + label));
}
// Throws instead of returning an error, to show what a caller gets when a handler fails in an
// unplanned way.
Outcome throw_boom(const std::string&) {
  throw std::runtime_error("boom");
}

// The rejection value is the message as a JSON string; the kind's name goes beside it.
TEST(Dispatch, HandlerErrorsAreRejectedAsJsonStringsWithTheirKind) {
  Dispatcher dispatcher;
  // The names are real commands, but dispatch looks in the rows it is given, so these handlers
  // answer. The throwing one is listed both as blocking and as a task, since each has its own way
  // onto another thread.
  const CommandRow rows[] = {
      {"fs_exists", Runs::at_once, handler<&refuse_quoted, path("filePath")>},
      {"fs_stat", Runs::at_once, handler<&miss_window, path("filePath")>},
      {"fs_read_binary", Runs::blocking, handler<&throw_boom, path("filePath")>},
      {"fs_read_file", Runs::task, handler<&throw_boom, path("filePath")>},
  };
  struct Case {
    const char* name;
    const char* payload;
    const char* rejection;
    const char* kind;
  };
  // The rejections are compared as raw JSON text, with quotes and escapes in place. The second
  // fs_stat case sends a number, so it fails during extraction and miss_window is never called;
  // its kind is therefore invalid_args and not not_found.
  const Case cases[] = {
      {"fs_exists", R"({"filePath":"a"})", R"("Quote \" and \\ kept")", "not_allowed"},
      {"fs_stat", R"({"filePath":"side"})", R"("window not found: side")", "not_found"},
      {"fs_stat", R"({"filePath":5})",
       R"("invalid args `filePath` for command `fs_stat`: invalid type: integer `5`, expected a )"
       R"(string")",
       "invalid_args"},
      // A handler that throws is answered instead of leaving the call pending.
      {"fs_read_binary", R"({"filePath":"a"})", R"("task failed: boom")", "task_failed"},
      {"fs_read_file", R"({"filePath":"a"})", R"("task failed: boom")", "task_failed"},
  };
  for (const auto& c : cases) {
    auto result = dispatcher.call(rows, c.name, json(c.payload));
    ASSERT_TRUE(result.answer) << c.name << " " << c.payload;
    EXPECT_EQ(result.answer->kind, shell::IpcAnswer::Kind::rejected) << c.name << " " << c.payload;
    EXPECT_EQ(result.answer->json, c.rejection) << c.name << " " << c.payload;
    // The kind travels as a separate field, so a caller can tell errors apart without reading the
    // message.
    EXPECT_EQ(result.answer->error_kind, c.kind) << c.name << " " << c.payload;
  }
  EXPECT_EQ(command_error(DesktopError::failed("")), "\"\"");
}

TEST(Dispatch, ArgumentRejectionsAreOfTheirOwnKind) {
  Dispatcher dispatcher;
  struct Case {
    const char* name;
    const char* payload;
    DesktopError::Kind kind;
  };
  const Case cases[] = {
      {"fs_exists", "{}", DesktopError::Kind::invalid_args},
      {"fs_exists", R"({"filePath":5})", DesktopError::Kind::invalid_args},
      {"sync_dock_drawings", R"({"drawings":"x","active":true})", DesktopError::Kind::invalid_args},
  };
  for (const auto& c : cases) {
    shell::InvokeRequest request;
    request.cmd = c.name;
    request.payload = json(c.payload);
    request.window = request.webview = "main";
    // Calls the extraction step directly, without dispatch, because it returns the error object
    // itself. Its kind can then be compared as an enum value instead of by the name in an answer.
    auto call =
        extract_call(dispatcher.running->app(), request, *find_command(command_table(), c.name));
    // Has to stop the test here, as the checks below read the error, which exists just when
    // extraction failed.
    ASSERT_FALSE(call) << c.name << " " << c.payload;
    EXPECT_EQ(call.error().kind(), c.kind) << call.error();
    EXPECT_TRUE(call.error().message().starts_with("invalid args `")) << call.error();
  }
}

TEST(CommandTable, NamesAreWrittenOnceAndFoundAsSent) {
  auto rows = command_table();
  std::set<std::string_view> names;
  for (const auto& row : rows) {
    // insert reports false in second when the name is already in the set, so a command listed
    // twice fails here.
    EXPECT_TRUE(names.insert(row.name).second) << row.name;
    // Comparing addresses shows that the lookup returns this very row. With a repeated name, one
    // of the two rows could never be reached.
    EXPECT_EQ(find_command(rows, row.name), &row) << row.name;
    // A row without a function to invoke would otherwise go unnoticed until a page called it, as
    // the recording table above replaces this pointer in each row.
    EXPECT_NE(row.handler.invoke, nullptr) << row.name;
  }
  EXPECT_EQ(find_command(rows, ""), nullptr);
}

}  // namespace
}  // namespace plotvane::app
