// A headless app running its main loop on a thread of its own, for tests that need
// windows, run events and the IPC thread. Folders live in a fresh temporary HOME.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "plotvane/shell/app.h"

namespace plotvane::testing {

// A temporary folder removed with everything in it.
class TempDir {
 public:
  enum class Root { test_tmp, short_system_tmp };
  explicit TempDir(Root where = Root::test_tmp) {
    const char* base = where == Root::test_tmp ? std::getenv("PLOTVANE_TEST_TMP") : nullptr;
    std::filesystem::path root = base != nullptr ? base : "/tmp";
    std::filesystem::create_directories(root);
    std::string pattern = (root / "desktop-XXXXXX").string();
    char* made = ::mkdtemp(pattern.data());
    if (made == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = made;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Points HOME and the XDG folders into `dir` for the test's lifetime.
class TempHome {
 public:
  TempHome() {
    for (const char* name :
         {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"}) {
      std::filesystem::path folder = dir_.path() / name;
      std::filesystem::create_directories(folder);
      std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
      ::setenv(name, folder.c_str(), 1);
    }
    // Socket paths are limited to 107 bytes, so the runtime folder stays short whatever
    // folder the build lives in.
    std::filesystem::permissions(runtime_.path(), std::filesystem::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1);
  }
  const std::filesystem::path& path() const { return dir_.path(); }
  std::filesystem::path data_dir() const {
    return dir_.path() / "XDG_CONFIG_HOME" / "com.harvolin.plotvane";
  }
  const std::filesystem::path& runtime_dir() const { return runtime_.path(); }

 private:
  TempDir dir_;
  TempDir runtime_{TempDir::Root::short_system_tmp};
};

inline shell::WindowSpec window_spec(std::string label) {
  shell::WindowSpec spec;
  spec.label = std::move(label);
  spec.url = "index.html";
  spec.width = 1400;
  spec.height = 900;
  spec.min_width = 800;
  spec.min_height = 600;
  return spec;
}

inline shell::Context test_context() {
  shell::Context context;
  context.identifier = "com.harvolin.plotvane";
  context.windows = {window_spec("main")};
  context.deep_link_schemes = {"plotvane"};
  return context;
}

// Builds with `builder`, runs it on a thread, and waits until the set-up hook ran.
class RunningApp {
 public:
  explicit RunningApp(shell::Builder builder, shell::Context context = test_context()) {
    auto ready = std::make_shared<std::promise<void>>();
    auto future = ready->get_future();
    builder.setup([ready](shell::App&) -> shell::Result<void> {
      ready->set_value();
      return {};
    });
    auto built = builder.build(std::move(context));
    if (!built) throw std::runtime_error(built.error().message());
    app_ = std::make_unique<shell::App>(*built);
    thread_ = std::thread([this] { code_ = app_->run(); });
    future.wait();
    app_->loop().post_and_wait([] {});  // the rest of the start-up task ran too
  }
  ~RunningApp() { stop(); }

  shell::App& app() { return *app_; }

  // Ends the loop directly (no exit request) and returns its code.
  int stop() {
    if (thread_.joinable()) {
      app_->loop().stop(0);
      thread_.join();
    }
    return code_;
  }
  // Waits for the loop to end by itself.
  bool wait_for_end(std::chrono::milliseconds timeout) {
    auto until = std::chrono::steady_clock::now() + timeout;
    while (!app_->loop().ended() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!app_->loop().ended()) return false;
    thread_.join();
    return true;
  }
  int code() const { return code_; }

 private:
  std::unique_ptr<shell::App> app_;
  std::thread thread_;
  int code_ = -1;
};

// Sends `request` through the app's IPC entry and waits for its answer.
inline std::optional<shell::IpcAnswer> invoke_and_wait(
    shell::App& app, shell::InvokeRequest request,
    std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
  auto answer = std::make_shared<std::promise<shell::IpcAnswer>>();
  auto future = answer->get_future();
  request.responder =
      shell::Responder([answer](shell::IpcAnswer a) { answer->set_value(std::move(a)); });
  app.invoke(std::move(request));
  if (future.wait_for(timeout) != std::future_status::ready) return std::nullopt;
  return future.get();
}

// Polls `done` until it holds or `deadline` has passed; whether it held.
inline bool wait_until(const std::function<bool()>& done,
                       std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace plotvane::testing
