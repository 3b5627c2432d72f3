// Binds this concern's IPC handlers: the file commands, the drawing save, the file
// grants and the recent documents.
#include "files/file_grants.h"
#include "files/fs_answer.h"
#include "files/fs_commands.h"
#include "files/fs_paths.h"
#include "files/recent_documents.h"
#include "ipc/handler_registry.h"
#include "ipc/records.h"

namespace plotvane::app {

namespace {

constexpr std::string_view kNoApp = "the application is not set up yet";

// Commands without an application parameter judge paths by the set-up's application.
template <class F>
Handler with_app(F f) {
  // The application is looked up at each call, not when the handler is bound, so binding may come
  // before set-up; a call that arrives too early gets kNoApp as its error. f is captured by copy
  // because the handler outlives this function.
  return [f](Call& call) -> Outcome {
    auto app = files_app();
    if (!app) return fail(DesktopError::failed(std::string(kNoApp)));
    return f(*app, call);
  };
}

// Takes text that is already encoded. For a std::string this overload wins over the template
// below, so such text is not encoded a second time.
Outcome json(std::string text) { return JsonAnswer{std::move(text)}; }
// A file command's typed result, encoded here into its answer.
template <class R>
Outcome json(const R& result) {
  // The result is passed on whole, so a failure it holds is encoded into the answer as well
  // instead of leaving as a failed Outcome.
  return JsonAnswer{fs_answer_json(result)};
}

// The span points into the vector held by the call, so it must not be used after the call is gone.
std::span<const uint8_t> bytes_of(Call& call, size_t index) { return call.get<std::vector<uint8_t>>(index); }

}  // namespace

void bind_file_commands(HandlerRegistry& registry) {
  registry.bind("fs_stat", with_app([](shell::App& app, Call& call) {
    // An omitted flag counts as false.
    return json(fs_stat(app, call.text(0), call.optional_boolean(1).value_or(false)));
  }));
  registry.bind("fs_exists", with_app([](shell::App& app, Call& call) {
    return json(fs_exists(app, call.text(0)));
  }));
  registry.bind("fs_readdir", with_app([](shell::App& app, Call& call) { return json(fs_readdir(app, call.text(0))); }));
  registry.bind("fs_mkdir", with_app([](shell::App& app, Call& call) {
    const MkdirOptions* options = call.record<MkdirOptions>(1);
    // A null record means no options were given, which makes a plain, non-recursive mkdir.
    return json(fs_mkdir(app, call.text(0), options != nullptr && options->recursive));
  }));
  registry.bind("fs_read_file",
                with_app([](shell::App& app, Call& call) { return json(fs_read_file(app, call.text(0))); }));
  registry.bind("fs_write_file", with_app([](shell::App& app, Call& call) {
    return json(fs_write_file(app, call.text(0), bytes_of(call, 1)));
  }));
  registry.bind("fs_rename", with_app([](shell::App& app, Call& call) {
    return json(fs_rename(app, call.text(0), call.text(1)));
  }));
  registry.bind("fs_rmdir", with_app([](shell::App& app, Call& call) { return json(fs_rmdir(app, call.text(0))); }));
  registry.bind("fs_unlink", with_app([](shell::App& app, Call& call) { return json(fs_unlink(app, call.text(0))); }));
  registry.bind("fs_read_drawings_metadata", with_app([](shell::App& app, Call& call) {
    return json(fs_read_drawings_metadata(app, call.text(0)));
  }));
  registry.bind("open_folder", with_app([](shell::App& app, Call& call) { return json(open_folder(app, call.text(0))); }));
  registry.bind("show_item_in_folder",
                with_app([](shell::App& app, Call& call) { return json(show_item_in_folder(app, call.text(0))); }));
  registry.bind("get_disk_space", with_app([](shell::App& app, Call& call) {
    return json(get_disk_space(app, call.optional_text(0)));
  }));
  registry.bind("get_app_support_path", [](Call& call) -> Outcome { return json(get_app_support_path(call.app(0))); });
  registry.bind("save_native_drawing", with_app([](shell::App& app, Call& call) {
    // Indexes follow the command's arguments: 0 the path, 1 the bytes, 2 the expected hash, which
    // may be absent, and 3 the overwrite flag.
    return json(save_native_drawing_command(app, call.text(0), bytes_of(call, 1), call.optional_text(2),
                                            call.boolean(3)));
  }));
  registry.bind("remember_local_external_file", [](Call& call) -> Outcome {
    // Here the application is itself argument 0, so the path sits at 1, and no with_app is needed.
    // Unlike the json() commands, a failure leaves as a failed Outcome and success answers null.
    if (auto done = grant_local_file(call.app(0), call.text(1)); !done)
      return fail_with(done.error());
    return null_answer();
  });
  registry.bind("read_local_external_file", [](Call& call) -> Outcome {
    return json(read_local_external_file(call.app(0), call.text(1), call.text(2)));
  });
  registry.bind("record_recent_document", [](Call& call) -> Outcome {
    if (auto done = record_recent_document(call.app(0), call.text(1)); !done)
      return fail_with(done.error());
    return null_answer();
  });
}

}  // namespace plotvane::app
