#include "ipc/dispatch.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <map>
#include <sstream>
#include <thread>

#include "ipc/records.h"
#include "running_app.h"
#include "state/managed_states.h"

namespace plotvane::app {
namespace {

using plotvane::testing::RunningApp;
using plotvane::testing::TempHome;

// A handler's view of one argument, as text: "app", "window:main", "text:abc", ...
std::string describe(const Arg& arg) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, NotGiven>) return "not-given";
        if constexpr (std::is_same_v<T, shell::App>) return "app";
        if constexpr (std::is_same_v<T, shell::Window>) return "window:" + v.label();
        if constexpr (std::is_same_v<T, shell::WebviewRecord>) return "webview:" + v.label;
        if constexpr (std::is_same_v<T, std::shared_ptr<TrafficLightState>>) return "traffic";
        if constexpr (std::is_same_v<T, RawRequest>) return v.is_raw ? "raw:body" : "raw:json";
        if constexpr (std::is_same_v<T, std::string>) return "text:" + v;
        if constexpr (std::is_same_v<T, bool>) return v ? "bool:true" : "bool:false";
        if constexpr (std::is_same_v<T, double>) return fmt::format("number:{}", v);
        if constexpr (std::is_same_v<T, uint32_t>) return fmt::format("rid:{}", v);
        if constexpr (std::is_same_v<T, std::vector<uint8_t>>)
          return fmt::format("bytes:{}", v.size());
        if constexpr (std::is_same_v<T, shell::Headers>) return fmt::format("headers:{}", v.size());
        if constexpr (std::is_same_v<T, std::any>) {
          if (std::any_cast<MkdirOptions>(&v)) return "MkdirOptions";
          if (auto* list = std::any_cast<std::vector<std::any>>(&v))
            return fmt::format("records:{}", list->size());
          return "record";
        }
        return "?";
      },
      arg);
}

struct Recorded {
  std::string args;
  std::thread::id thread;
};

// Every command bound to a recorder that answers its name.
struct RecordingRegistry {
  RecordingRegistry() {
    for (const auto& row : command_table()) {
      std::string name(row.name);
      registry->bind(row.name, [this, name](Call& call) -> Outcome {
        std::string args;
        for (const auto& arg : call.args) args += (args.empty() ? "" : ",") + describe(arg);
        std::lock_guard lock(mutex);
        seen[name] = Recorded{args, std::this_thread::get_id()};
        return JsonAnswer{shell::json_string(name)};
      });
    }
  }
  std::shared_ptr<HandlerRegistry> registry = std::make_shared<HandlerRegistry>();
  std::mutex mutex;
  std::map<std::string, Recorded> seen;
};

struct Dispatcher {
  Dispatcher() {
    shell::Builder builder;
    builder.manage(std::make_shared<TrafficLightState>());
    running = std::make_unique<RunningApp>(std::move(builder));
    EXPECT_TRUE(running->app().create_webview("main", "side"));
  }

  struct Result {
    bool handled = false;
    bool answered_before_return = false;
    std::optional<shell::IpcAnswer> answer;
  };

  Result call(const std::shared_ptr<const HandlerRegistry>& registry, std::string name,
              shell::Payload payload, std::string webview = "main", shell::Headers headers = {}) {
    auto promise = std::make_shared<std::promise<shell::IpcAnswer>>();
    auto future = promise->get_future();
    shell::InvokeRequest request;
    request.cmd = std::move(name);
    request.payload = std::move(payload);
    request.headers = std::move(headers);
    request.window = "main";
    request.webview = std::move(webview);
    request.responder =
        shell::Responder([promise](shell::IpcAnswer a) { promise->set_value(std::move(a)); });
    Result result;
    result.handled = dispatch_command(running->app(), request, registry);
    result.answered_before_return =
        future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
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
  bool task;
  const char* args;  // what the recorder sees for the payload below
};

constexpr const char* kFullPayload = R"({"id":"i","approved":true,"x":1,"y":2,"label":"l","rid":7,
  "filePath":"f","dirPath":"d","options":{"recursive":true},"drawingsPath":"p","oldPath":"o","newPath":"n",
  "canonicalize":true,"data":[1,2,3],"path":"q","folderPath":"g","url":"u","headers":[["a","b"]],
  "owningJexPath":"w","expectedHash":"h","allowOverwrite":false,"drawings":[],"active":true,"jobId":"j",
  "request":{},"token":"t"})";

const Expected kSurface[] = {
    {"create_new_window_command", true, "app"},
    {"get_safe_area_insets", false, "app"},
    {"is_fullscreen", false, "window:main"},
    {"register_close_guard", false, "window:main"},
    {"reply_to_close_check", false, "window:main,text:i,bool:true"},
    {"restart_app", false, "app"},
    {"set_traffic_light_position", false, "window:main,traffic,number:1,number:2"},
    {"set_update_menu_label", false, "app,text:l"},
    {"close_s3_upload", false, "webview:main,rid:7"},
    {"fs_exists", false, "text:f"},
    {"fs_mkdir", false, "text:d,MkdirOptions"},
    {"fs_read_binary", true, "app,text:f"},
    {"fs_read_drawings_metadata", false, "text:p"},
    {"fs_read_file", false, "text:f"},
    {"fs_readdir", false, "text:d"},
    {"fs_rename", false, "text:o,text:n"},
    {"fs_rmdir", false, "text:d"},
    {"fs_stat", false, "text:f,bool:true"},
    {"fs_unlink", false, "text:f"},
    {"fs_write_binary", true, "app,raw:json"},
    {"fs_write_file", false, "text:f,bytes:3"},
    {"get_app_support_path", false, "app"},
    {"get_disk_space", false, "text:q"},
    {"open_file_preview", true, "app,text:f"},
    {"open_file_preview_bytes", true, "app,raw:json"},
    {"open_folder", false, "text:g"},
    {"prepare_s3_upload", false, "webview:main,text:u,headers:1"},
    {"read_local_external_file", false, "app,text:f,text:w"},
    {"record_recent_document", false, "app,text:f"},
    {"remember_local_external_file", false, "app,text:f"},
    {"save_native_drawing", false, "text:f,bytes:3,text:h,bool:false"},
    {"send_s3_upload", true, "webview:main,raw:json"},
    {"show_item_in_folder", false, "text:f"},
    {"sync_dock_drawings", false, "app,window:main,records:0,bool:true"},
    {"take_pending_open_files", false, "window:main"},
    {"cancel_python_job", false, "window:main,text:j"},
    {"cancel_python_runtime", false, "app"},
    {"dispose_model_thumbnail", true, "app,window:main,text:j"},
    {"dispose_python_outputs", true, "app,window:main,text:j"},
    {"execute_python_job", true, "app,window:main,record"},
    {"prepare_model_thumbnail", true, "app,window:main,text:j"},
    {"prepare_python_outputs", true, "app,window:main,text:j"},
    {"prepare_python_runtime", true, "app"},
    {"python_runtime_status", false, "app"},
    {"render_model_thumbnail", true, "app,window:main,record"},
    {"clear_bearer_token", true, "app"},
    {"get_bearer_token", true, "app"},
    {"store_bearer_token", true, "app,text:t"},
    {"sync_release_skills", true, "app"},
    {"take_pending_auth_callbacks", false, "app"},
};

TEST(Dispatch, EveryCommandIsRoutedWithItsKindAndParameterOrder) {
  Dispatcher dispatcher;
  RecordingRegistry recording;
  ASSERT_EQ(std::size(kSurface), 50u);
  size_t tasks = 0;
  for (const auto& expected : kSurface) {
    auto result = dispatcher.call(recording.registry, expected.name, json(kFullPayload));
    ASSERT_TRUE(result.handled) << expected.name;
    ASSERT_TRUE(result.answer) << expected.name;
    EXPECT_EQ(result.answer->json, shell::json_string(expected.name));
    std::lock_guard lock(recording.mutex);
    const Recorded& seen = recording.seen.at(expected.name);
    EXPECT_EQ(seen.args, expected.args) << expected.name;
    // At once: answered on the calling thread before dispatch returned; a task: elsewhere.
    EXPECT_EQ(seen.thread == std::this_thread::get_id(), !expected.task) << expected.name;
    if (!expected.task) {
      EXPECT_TRUE(result.answered_before_return) << expected.name;
    }
    tasks += expected.task;
  }
  EXPECT_EQ(tasks, 17u);
}

TEST(Dispatch, NamesThatAreNotCommandsAreLeftToTheShell) {
  Dispatcher dispatcher;
  RecordingRegistry recording;
  for (std::string name : {"FS_STAT", "fs_stat ", " fs_stat", "fs_sta", "fs_exist",
                           "take_pending_auth_callbacksX", "take_pending_auth_callbacks_", ""}) {
    EXPECT_FALSE(dispatcher.call(recording.registry, name, json("{}")).handled) << name;
  }
  // Through the shell, the name comes back as sent.
  shell::InvokeRequest request;
  request.cmd = "fs_stat ";
  request.window = request.webview = "main";
  auto answer = plotvane::testing::invoke_and_wait(dispatcher.running->app(), request);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->json, "\"Command fs_stat  not found\"");
}

struct ExtractionRow {
  const char* name;
  const char* payload;  // nullptr: a raw body
  const char* webview;
  const char* expected;  // the rejection, or "ok:" and what the handler saw
};

const ExtractionRow kExtraction[] = {
    {"save_native_drawing", R"({"filePath":"a.jex","data":[1]})", "main",
     "invalid args `allowOverwrite` for command `save_native_drawing`: command save_native_drawing "
     "missing "
     "required key allowOverwrite"},
    {"save_native_drawing",
     R"({"filePath":"a.jex","data":[1],"expectedHash":null,"allowOverwrite":true})", "main",
     "ok:text:a.jex,bytes:1,not-given,bool:true"},
    {"save_native_drawing", R"({"filePath":"a.jex","data":[1,256],"allowOverwrite":true})", "main",
     "invalid args `data` for command `save_native_drawing`: invalid value: integer `256`, "
     "expected u8"},
    {"save_native_drawing", R"({"filePath":"a.jex","data":"secret","allowOverwrite":true})", "main",
     "invalid args `data` for command `save_native_drawing`: invalid type: string, expected a "
     "sequence"},
    {"fs_mkdir", R"({"dirPath":"d"})", "main", "ok:text:d,not-given"},
    {"fs_mkdir", R"({"dirPath":"d","options":null})", "main", "ok:text:d,not-given"},
    {"fs_mkdir", R"({"dirPath":"d","options":[true]})", "main", "ok:text:d,MkdirOptions"},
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
    {"fs_exists", R"({"filePath":"a","more":[1,{"x":2}]})", "main", "ok:text:a"},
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
  RecordingRegistry recording;
  for (const auto& row : kExtraction) {
    shell::Payload payload =
        row.payload ? json(row.payload) : shell::Payload(shell::RawPayload{{1, 2, 3}});
    auto result = dispatcher.call(recording.registry, row.name, std::move(payload), row.webview);
    ASSERT_TRUE(result.answer) << row.name;
    std::string got;
    if (result.answer->kind == shell::IpcAnswer::Kind::rejected) {
      got = nlohmann::json::parse(result.answer->json).get<std::string>();
    } else {
      std::lock_guard lock(recording.mutex);
      got = "ok:" + recording.seen.at(row.name).args;
      recording.seen.erase(row.name);
    }
    EXPECT_EQ(got, row.expected) << row.name << " " << (row.payload ? row.payload : "<raw>");
    EXPECT_EQ(got.find("secret"), std::string::npos);
  }
}

// A page's arguments get the nesting limit of all outside JSON, wherever the depth is:
// in a member no parameter reads, in a record's free-form value, or after a captured
// byte array turned into an ordinary one.
TEST(Dispatch, ArgumentsNestedPastTheLimitAreRefused) {
  Dispatcher dispatcher;
  RecordingRegistry recording;
  auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  const std::string too_deep = nested(100000);
  const std::string deepest = nested(510);  // inside the top-level object: 511 levels
  struct Row {
    const char* name;
    std::string payload;
    std::string expected;
  };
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
      {"fs_exists", R"({"filePath":"a","more":)" + deepest + "}", "ok:text:a"},
  };
  for (const auto& row : rows) {
    auto result = dispatcher.call(recording.registry, row.name, json(row.payload));
    ASSERT_TRUE(result.answer) << row.name;
    std::string got;
    if (result.answer->kind == shell::IpcAnswer::Kind::rejected) {
      got = nlohmann::json::parse(result.answer->json).get<std::string>();
    } else {
      std::lock_guard lock(recording.mutex);
      got = "ok:" + recording.seen.at(row.name).args;
      recording.seen.erase(row.name);
    }
    EXPECT_EQ(got, row.expected) << row.name;
  }
}

TEST(Dispatch, ByteArraysAreReadStraightIntoBytes) {
  Dispatcher dispatcher;
  auto registry = std::make_shared<HandlerRegistry>();
  std::vector<uint8_t> received;
  registry->bind("fs_write_file", [&](Call& call) -> Outcome {
    received = call.get<std::vector<uint8_t>>(1);
    return null_answer();
  });
  std::string text = R"({"filePath":"big.bin","data":[)";
  std::vector<uint8_t> sent(1 << 20);
  for (size_t i = 0; i < sent.size(); ++i) {
    sent[i] = static_cast<uint8_t>(i * 7);
    text += (i ? "," : "") + std::to_string(sent[i]);
  }
  text += "]}";
  auto result = dispatcher.call(registry, "fs_write_file", json(text));
  ASSERT_TRUE(result.answer);
  EXPECT_EQ(result.answer->json, "null");
  EXPECT_EQ(received, sent);
}

TEST(Dispatch, HandlerErrorsAreRejectedAsJsonStrings) {
  Dispatcher dispatcher;
  auto registry = std::make_shared<HandlerRegistry>();
  registry->bind("fs_exists", [](Call&) -> Outcome {
    return fail(DesktopError::not_allowed("Quote \" and \\ kept"));
  });
  auto result = dispatcher.call(registry, "fs_exists", json(R"({"filePath":"a"})"));
  ASSERT_TRUE(result.answer);
  EXPECT_EQ(result.answer->kind, shell::IpcAnswer::Kind::rejected);
  EXPECT_EQ(result.answer->json, R"("Quote \" and \\ kept")");
  EXPECT_EQ(command_error(DesktopError::failed("")), "\"\"");
  // A handler that throws is answered instead of leaving the call pending.
  registry->bind("fs_read_binary", [](Call&) -> Outcome { throw std::runtime_error("boom"); });
  result = dispatcher.call(registry, "fs_read_binary", json(R"({"filePath":"a"})"));
  ASSERT_TRUE(result.answer);
  EXPECT_EQ(result.answer->json, "\"task failed: boom\"");
}

TEST(Dispatch, ArgumentRejectionsAreOfTheirOwnKind) {
  Dispatcher dispatcher;
  HandlerRegistry registry;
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
    auto call = extract_call(dispatcher.running->app(), request,
                             command_table()[*find_command(c.name)], registry);
    ASSERT_FALSE(call) << c.name << " " << c.payload;
    EXPECT_EQ(call.error().kind(), c.kind) << call.error();
    EXPECT_TRUE(call.error().message().starts_with("invalid args `")) << call.error();
  }
}

TEST(HandlerRegistry, EveryCommandIsBoundAndStubsAnswerNotBuiltYet) {
  // The application's registry leaves no command on its stub.
  EXPECT_EQ(make_registry().stubbed(), std::vector<std::string_view>{});
  // A fresh registry holds only stubs; each rejects with its command's name.
  HandlerRegistry fresh;
  auto stubbed = fresh.stubbed();
  ASSERT_EQ(stubbed.size(), command_table().size());
  for (auto name : stubbed) {
    Call call;
    call.name = name;
    auto outcome = fresh.handler(*find_command(name))(call);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), "not built yet: " + std::string(name));
  }
}

}  // namespace
}  // namespace plotvane::app
