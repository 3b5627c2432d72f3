// The IPC argument checker of every command-table row: the first byte picks the row, the
// rest is the call's payload (JSON text, or a raw body when the byte's top bit is set), and
// the parameters are extracted in table order exactly as a page's call would be, without
// running the handler. One headless application with its main window is started for the
// run; extraction only reads it.
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <thread>

#include "commands/command_table.h"
#include "fuzz_input.h"
#include "ipc/dispatch.h"
#include "plotvane/shell/app.h"
#include "state/managed_states.h"

namespace {

namespace fs = std::filesystem;
namespace app = plotvane::app;
namespace shell = plotvane::shell;

// A headless application whose loop runs on its own thread, its folders in a fresh HOME.
struct HeadlessApp {
  HeadlessApp() {
    fs::path home = fs::temp_directory_path() / ("plotvane-fuzz-ipc-" + std::to_string(::getpid()));
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME",
                             "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
      fs::create_directories(home / name);
      fs::permissions(home / name, fs::perms::owner_all);
      ::setenv(name, (home / name).c_str(), 1);
    }
    shell::Context context;
    context.identifier = "com.harvolin.plotvane";
    shell::WindowSpec main;
    main.label = "main";
    main.url = "index.html";
    context.windows = {main};
    auto ready = std::make_shared<std::promise<void>>();
    auto started = ready->get_future();
    shell::Builder builder;
    builder.manage(std::make_shared<app::TrafficLightState>());
    builder.setup([ready](shell::App&) -> shell::Result<void> {
      ready->set_value();
      return {};
    });
    auto built = builder.build(std::move(context));
    if (!built) std::abort();
    instance = std::make_unique<shell::App>(*built);
    loop = std::thread([this] { instance->run(); });
    loop.detach();
    started.wait();
    instance->loop().post_and_wait([] {});
  }
  std::unique_ptr<shell::App> instance;
  std::thread loop;
};

HeadlessApp& headless() {
  static HeadlessApp* running = new HeadlessApp();  // lives for the whole run
  return *running;
}

// The parameters of `row` as the dispatcher extracts them; the failure must have a text.
void extract(const app::CommandRow& row, shell::InvokeRequest& request) {
  HeadlessApp& running = headless();
  auto call = app::extract_call(*running.instance, request, row);
  if (!call && call.error().message().empty()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  plotvane::fuzz::FuzzInput input(data, size);
  if (input.too_long()) return 0;
  uint8_t choice = input.take_byte();
  const auto table = app::command_table();
  const app::CommandRow& row = table[(choice & 0x7f) % table.size()];
  shell::InvokeRequest request;
  request.cmd = std::string(row.name);
  request.window = "main";
  request.webview = "main";
  if (choice & 0x80) {
    std::string_view body = input.rest();
    request.payload = shell::RawPayload{std::vector<uint8_t>(body.begin(), body.end())};
  } else {
    request.payload = shell::JsonPayload{std::string(input.rest())};
  }
  extract(row, request);
  return 0;
}
