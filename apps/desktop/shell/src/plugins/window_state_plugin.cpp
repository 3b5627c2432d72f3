// Window state: ".window-state.json" in the data folder keeps, per window label, the
// six saved flags (size, position, maximized, visible, decorations, full screen). It is
// replaced atomically when a window closes and at exit, restored when a window of that
// label is created, and ignored when damaged.
#include <map>
#include <system_error>

#include "plotvane/platform/atomic_file.h"
#include "plotvane/platform/json/outside_text.h"
#include "plotvane/shell/plugins.h"

namespace plotvane::shell {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "shell";
// One mebibyte, checked against the file's size before reading and applied again as a bound while
// reading.
constexpr std::uintmax_t kStateLimit = 1u << 20;

// The zero size is a placeholder that from_json refuses, so an entry read from disk always carries
// a positive width and height.
struct SavedWindow {
  double width = 0, height = 0;
  int x = 0, y = 0;
  bool maximized = false, visible = true, decorated = true, fullscreen = false;
};

nlohmann::ordered_json to_json(const SavedWindow& w) {
  return nlohmann::ordered_json{{"width", w.width},
                                {"height", w.height},
                                {"x", w.x},
                                {"y", w.y},
                                {"maximized", w.maximized},
                                {"visible", w.visible},
                                {"decorated", w.decorated},
                                {"fullscreen", w.fullscreen}};
}

// Takes an entry whole or not at all: at() throws for a missing key and get() for a wrong type,
// and both end as nullopt. A field added here with at() therefore makes entries from earlier files
// unreadable.
std::optional<SavedWindow> from_json(const nlohmann::json& j) {
  if (!j.is_object()) return std::nullopt;
  SavedWindow w;
  try {
    w.width = j.at("width").get<double>();
    w.height = j.at("height").get<double>();
    w.x = j.at("x").get<int>();
    w.y = j.at("y").get<int>();
    w.maximized = j.at("maximized").get<bool>();
    w.visible = j.at("visible").get<bool>();
    w.decorated = j.at("decorated").get<bool>();
    w.fullscreen = j.at("fullscreen").get<bool>();
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
  // Written as a negated "greater than" so that NaN would fail along with zero and negative sizes.
  if (!(w.width > 0) || !(w.height > 0)) return std::nullopt;
  return w;
}

SavedWindow snapshot(const WindowRecord& r) {
  return SavedWindow{r.width,     r.height,  r.x,           r.y,
                     r.maximized, r.visible, r.decorations, r.fullscreen};
}

class WindowStatePlugin : public Plugin {
 public:
  std::string_view name() const override { return "window-state"; }

  Result<void> setup(App& app) override {
    auto dir = app.path().app_data_dir();
    // Without a data folder file_ stays empty and save() writes nothing. saved_ still works in
    // memory, so a window closed and created again in the same run gets its state back.
    if (!dir) return {};
    file_ = *dir / kWindowStateFile;
    load();
    return {};
  }

  void on_window_created(App&, WindowRecord& window) override {
    std::lock_guard lock(mutex_);
    auto it = saved_.find(window.label);
    if (it == saved_.end()) return;
    const SavedWindow& w = it->second;
    // The window's minimum wins over the saved size: a saved width of 300 under a minimum of 480
    // becomes 480.
    window.width = std::max(w.width, window.min_width);
    window.height = std::max(w.height, window.min_height);
    window.x = w.x;
    window.y = w.y;
    window.maximized = w.maximized;
    window.visible = w.visible;
    window.decorations = w.decorated;
    window.fullscreen = w.fullscreen;
  }

  void on_event(App& app, RunEvent& event) override {
    if (auto* destroyed = std::get_if<WindowDestroyed>(&event)) {
      {
        // The inner scope releases the mutex before save(), which locks it again; one thread must
        // not lock a std::mutex twice.
        std::lock_guard lock(mutex_);
        saved_[destroyed->label] = snapshot(destroyed->last);
      }
      save();
    } else if (std::holds_alternative<Exiting>(event)) {
      {
        std::lock_guard lock(mutex_);
        // Windows still open overwrite their entries; labels with no open window keep what was
        // loaded or what was stored when they closed.
        for (const auto& record : app.window_records()) saved_[record.label] = snapshot(record);
      }
      save();
    }
  }

 private:
  void load() {
    std::error_code ec;
    if (file_.empty() || !fs::is_regular_file(file_, ec)) return;
    // A few windows' flags: a file far larger is set aside unread.
    if (auto size = fs::file_size(file_, ec); !ec && size > kStateLimit) {
      fs::path aside = file_;
      aside += ".oversized";
      fs::rename(file_, aside, ec);
      log_warn(kTarget,
               "set the window state file aside as {}: {} bytes, above the limit of {} bytes",
               aside.filename().native(), size, kStateLimit);
      return;
    }
    std::FILE* f = std::fopen(file_.c_str(), "rbe");
    if (f == nullptr) return;
    std::string text;
    char chunk[4096];
    size_t n;
    // The size check above can have failed or be out of date, so the loop has its own bound: it
    // stops once text passes the limit, at most one 4096-byte chunk over.
    while (text.size() <= kStateLimit && (n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
      text.append(chunk, n);
    std::fclose(f);
    auto j = platform::json::parse_outside(text);
    if (!j || !j->is_object()) {
      log_warn(kTarget, "ignored a damaged window state file");
      return;
    }
    std::lock_guard lock(mutex_);
    for (const auto& [label, value] : j->items()) {
      // A bad entry is skipped alone; the other windows keep theirs.
      if (auto w = from_json(value)) saved_[label] = *w;
    }
  }

  void save() {
    if (file_.empty()) return;
    std::string text;
    {
      // The text is built under the lock but written after it is released, so slow disk work does
      // not hold up other users of saved_.
      std::lock_guard lock(mutex_);
      nlohmann::ordered_json j = nlohmann::ordered_json::object();
      for (const auto& [label, w] : saved_) j[label] = to_json(w);
      text = j.dump();
    }
    std::error_code ec;
    fs::create_directories(file_.parent_path(), ec);
    if (auto done = platform::replace_file_atomically(file_, text); !done) {
      log_warn(kTarget, "could not save the window state: {}", done.error().message());
    }
  }

  // Guards saved_. file_ is set in setup() and only read afterwards, without the lock.
  std::mutex mutex_;
  fs::path file_;
  std::map<std::string, SavedWindow> saved_;
};

}  // namespace

std::unique_ptr<Plugin> window_state_plugin() {
  return std::make_unique<WindowStatePlugin>();
}

}  // namespace plotvane::shell
