// The capability set of the application's windows, its admission at the shell's IPC
// entry, and the URL and path scopes.
#include "capabilities/capabilities.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <mutex>

#include "plotvane/shell/url_pattern.h"
#include "running_app.h"

namespace plotvane::app {
namespace {

namespace fs = std::filesystem;
using plotvane::testing::RunningApp;
using plotvane::testing::TempDir;
using plotvane::testing::TempHome;

// The expected counts depend on each other. 103 keys with one grant, 42 with two, one with three
// and one with four make 147 keys and 103 + 84 + 3 + 4 = 194 grants, and the per-module numbers
// below add up to the same 194. A change to the set therefore has to be carried into the key
// count, the grant total, the histogram and the module table together.
TEST(Capabilities, TheSetHasItsKeysGrantsAndScopes) {
  shell::ResolvedCapabilities set = resolved_capabilities();
  EXPECT_EQ(set.granted_commands.size(), 147u);
  std::map<size_t, size_t> keys_by_grants;
  size_t grants = 0;
  std::string previous;
  for (const auto& [key, list] : set.granted_commands) {
    // The comparison is strict, so it fails on a repeated key as well as on a wrong order. Because
    // previous starts empty, it also requires the first key to be non-empty.
    EXPECT_LT(previous, key);
    previous = key;
    ++keys_by_grants[list.size()];
    grants += list.size();
    for (const auto& grant : list) {
      EXPECT_EQ(grant.context.kind, shell::GrantContext::Kind::local) << key;
      EXPECT_EQ(grant.windows, (std::vector<std::string>{"main", "window-*"})) << key;
      EXPECT_TRUE(grant.webviews.empty()) << key;
    }
    // Only the http commands may carry a scope id on a grant. For every other module, a grant that
    // gained one fails here with its key printed; the http grants are checked command by command
    // further down.
    if (!key.starts_with("plugin:http|")) {
      for (const auto& grant : list) EXPECT_FALSE(grant.scope_id) << key;
    }
  }
  EXPECT_EQ(grants, 194u);
  EXPECT_EQ(keys_by_grants, (std::map<size_t, size_t>{{1, 103}, {2, 42}, {3, 1}, {4, 1}}));
  EXPECT_EQ(set.granted_commands.begin()->first, "plugin:app|bundle_type");
  EXPECT_EQ(set.granted_commands.rbegin()->first, "plugin:window|unminimize");
  EXPECT_EQ(set.granted_commands.at("plugin:window|is_fullscreen").size(), 3u);
  EXPECT_EQ(set.granted_commands.at("plugin:dialog|message").size(), 4u);
  // The shell-version command sorts between these two.
  auto it = set.granted_commands.find("plugin:app|toolkit_version");
  // This has to stop the test on failure, because std::prev and std::next below step from the
  // iterator and are then dereferenced, which is not valid from the end of the map.
  ASSERT_NE(it, set.granted_commands.end());
  EXPECT_EQ(std::prev(it)->first, "plugin:app|supports_multiple_windows");
  EXPECT_EQ(std::next(it)->first, "plugin:app|version");

  // Counts grants, not keys: a command granted twice adds two to its module. The whole map is
  // compared, so a module that appears or disappears fails the test just as a changed number does.
  std::map<std::string, size_t> per_module;
  for (const auto& [key, list] : set.granted_commands)
    per_module[std::string(shell::plugin_of(key))] += list.size();
  EXPECT_EQ(per_module, (std::map<std::string, size_t>{{"app", 8},
                                                       {"deep-link", 2},
                                                       {"dialog", 8},
                                                       {"event", 8},
                                                       {"fs", 12},
                                                       {"http", 10},
                                                       {"image", 5},
                                                       {"log", 1},
                                                       {"menu", 22},
                                                       {"opener", 2},
                                                       {"os", 7},
                                                       {"path", 8},
                                                       {"resources", 1},
                                                       {"store", 14},
                                                       {"tray", 12},
                                                       {"updater", 4},
                                                       {"webview", 5},
                                                       {"window", 65}}));

  // Five commands with two grants each make the 10 counted for http above, so the table covers
  // every http key in the set. A new http command would have to be added both here and there.
  const std::pair<const char*, uint64_t> http[] = {{"fetch", 1},
                                                   {"fetch_cancel", 2},
                                                   {"fetch_send", 3},
                                                   {"fetch_read_body", 4},
                                                   {"fetch_cancel_body", 5}};
  for (const auto& [command, id] : http) {
    const auto& list = set.granted_commands.at(std::string("plugin:http|") + command);
    ASSERT_EQ(list.size(), 2u) << command;
    // The order of the two grants matters. The first admits the command without a scope, and the
    // second carries the id under which its URL lists are stored in command_scopes.
    EXPECT_FALSE(list[0].scope_id) << command;
    EXPECT_EQ(list[1].scope_id, id) << command;
  }
  EXPECT_TRUE(set.refused_commands.empty());
  EXPECT_FALSE(set.gates_app_commands);

  // There is one entry for each of the five scope ids handed out above, and each must hold the
  // same seven URL patterns in the same order with nothing denied.
  ASSERT_EQ(set.command_scopes.size(), 5u);
  for (const auto& [id, lists] : set.command_scopes) {
    ASSERT_EQ(lists.allow.size(), 7u) << id;
    EXPECT_TRUE(lists.deny.empty());
    EXPECT_EQ(lists.allow[0].dump(), R"({"url":"plotvane://auth/callback"})");
    EXPECT_EQ(lists.allow[3].dump(), R"({"url":"http://localhost:*/*"})");
    EXPECT_EQ(lists.allow[4].dump(), R"({"url":"ws://localhost:*/*"})");
    // Indexes 0, 3 and 4 are compared as exact text above; these four are checked only for their
    // shape, an https wildcard subdomain with any path. All seven patterns are thus covered
    // without spelling out the domains.
    for (size_t i : {1, 2, 5, 6}) {
      std::string url = lists.allow[i]["url"];
      EXPECT_TRUE(url.starts_with("https://*.") && url.ends_with("/*")) << url;
    }
  }
  ASSERT_EQ(set.plugin_scopes.size(), 2u);
  // The file patterns are pinned by number, by the last allowed one and by the single deny.
  // Inserting a pattern anywhere before index 17 moves the last one and fails both the count and
  // the index check.
  EXPECT_EQ(set.plugin_scopes.at("fs").allow.size(), 18u);
  EXPECT_EQ(set.plugin_scopes.at("fs").allow[17].dump(), R"({"path":"$TEMP/*"})");
  EXPECT_EQ(set.plugin_scopes.at("fs").deny.size(), 1u);
  EXPECT_EQ(set.plugin_scopes.at("fs").deny[0].dump(), R"({"path":"$APPLOCALDATA/EBWebView/**"})");
  ASSERT_EQ(set.plugin_scopes.at("opener").allow.size(), 4u);
  EXPECT_EQ(set.plugin_scopes.at("opener").allow[0].dump(), R"({"url":"mailto:*"})");
}

// Asks the authority directly, without a running app. Each row changes one part of an admitted
// call, so the rows show that the key must match exactly, down to case and a trailing space, and
// that the label must match in full: "window-" passes because the star in "window-*" also matches
// nothing, while "main2" and "xwindow-1" fail.
TEST(Capabilities, AdmissionGoesByKeyWindowAndOrigin) {
  shell::PermissionAuthority authority = build_runtime_authority();
  struct Row {
    const char* key;
    const char* window;
    bool local;
    bool admitted;
  } rows[] = {
      {"plugin:fs|read_file", "main", true, true},
      {"plugin:fs|read_file", "window-3", true, true},
      {"plugin:fs|read_file", "window-", true, true},
      {"plugin:fs|read_file", "preview", true, false},
      {"plugin:fs|read_file", "Main", true, false},
      {"plugin:fs|read_file", "main2", true, false},
      {"plugin:fs|read_file", "xwindow-1", true, false},
      {"plugin:fs|read_file", "main", false, false},  // a remote page in a granted window
      {"plugin:window|internal_toggle_maximize", "main", true, true},
      {"plugin:window|maximize", "main", true, false},
      {"plugin:window|toggle_maximize", "main", true, false},
      {"plugin:window|set_size", "main", true, false},
      {"plugin:window|set_title", "main", true, false},
      {"plugin:fs|exists", "main", true, true},
      {"plugin:fs|stat", "main", true, false},
      {"plugin:fs|rename", "main", true, false},
      {"plugin:fs|copy_file", "main", true, false},
      {"plugin:os|platform", "window-1", true, true},
      {"plugin:os|hostname", "main", true, false},
      {"plugin:opener|open_url", "main", true, true},
      {"plugin:opener|open_path", "main", true, false},
      {"plugin:app|exit", "main", true, false},
      {"plugin:app|toolkit_version", "main", true, true},
      {"plugin:shell|execute", "main", true, false},
      {"plugin:shell|spawn", "window-1", true, false},
      {"plugin:shell|open", "main", true, false},
      {"plugin:window-state|save_window_state", "main", true, false},
      {"plugin:window-state|restore_state", "window-2", true, false},
      {"plugin:FS|read_file", "main", true, false},
      {"plugin:fs|read_file ", "main", true, false},
      {"fs_stat", "main", true, false},  // application commands are not in the set
  };
  for (const auto& row : rows) {
    shell::Caller caller;
    caller.local = row.local;
    caller.remote_url = row.local ? "" : "https://evil.test/";
    // Window and webview get the same label, as with a window that holds a single page. The grants
    // name windows and leave their webview list empty, so the window label is what decides here.
    caller.window = caller.webview = row.window;
    EXPECT_EQ(authority.admit(row.key, caller).has_value(), row.admitted)
        << row.key << " from " << row.window << (row.local ? "" : " (remote)");
  }
  // Every module key of the set is admitted from main, none from another label.
  for (const auto& [key, list] : authority.capabilities().granted_commands) {
    EXPECT_TRUE(authority.admit(key, {true, "", "main", "main"})) << key;
    EXPECT_FALSE(authority.admit(key, {true, "", "preview", "preview"})) << key;
  }
}

TEST(Capabilities, HttpAndOpenerScopesJudgeParsedUrls) {
  shell::PermissionAuthority authority = build_runtime_authority();
  shell::Caller main{true, "", "main", "main"};
  // Dereferencing is valid because both commands are granted to a local main window, which the
  // admission test also checks. The value returned by admit is what carries the URL scope, so the
  // rows are judged by the same object a real call would receive.
  auto fetch = *authority.admit("plugin:http|fetch", main);
  auto opener = *authority.admit("plugin:opener|open_url", main);
  const ScopeDomains& d = scope_domains();
  std::string web = d.web, storage = d.storage;
  // The two columns differ widely on purpose. The opener takes web addresses on any host plus
  // mailto and tel, while fetch takes only the listed subdomains, localhost over http and ws, and
  // the auth callback. A row with false for fetch and true for open therefore shows a URL that
  // parses well but lies outside the fetch patterns.
  struct Row {
    std::string url;
    bool fetch, open;
  } rows[] = {
      {"https://api." + web + "/v1/x?y=1", true, true},
      {"https://a.b." + web + "/", true, true},
      {"https://API." + web + "/x", true, true},
      {"https://" + web + "/x", false, true},             // the bare domain has no subdomain
      {"https://evil" + web + "/x", false, true},         // a suffix of the name, not a subdomain
      {"https://x." + web + ".evil.test/", false, true},  // the domain as a prefix
      {"https://x." + web + ":444/", false, true},        // no port in the pattern: default only
      {"https://x." + web + ":443/", true, true},
      {"http://x." + web + "/", false, true},             // the scheme exactly
      {"https://x." + web + "@evil.test/", false, true},  // userinfo is not the host
      {"https://evil.test\\@x." + web + "/", false, true},
      {"https://evil.test#@x." + web + "/", false, true},
      {"https://evil.test?@x." + web + "/", false, true},
      {"https://user:pw@x." + web + "/", true, true},
      {"https://evil.test%2f.x." + web + "/", false, false},
      // Judged as the browser reads the URL, which is what it would fetch.
      {"https://%61pi." + web + "/x", true, true},
      {"plotvane://AUTH/callback", true, false},
      {"plotvane://u@auth/callback", true, false},
      {"plotvane://auth:1/callback", false, false},
      {"https://bucket." + storage + "/key", true, true},
      {"http://localhost:1420/", true, true},
      {"http://localhost/", true, true},
      {"http://localhost:8/a/b", true, true},
      {"https://localhost:1420/", false, true},
      {"ws://localhost:9000/socket", true, false},
      {"wss://localhost:9000/socket", false, false},
      {"http://127.0.0.1:1420/", false, true},
      {"http://localhost.evil.test/", false, true},
      {"ftp://x." + web + "/", false, false},
      {"plotvane://auth/callback", true, false},
      {"plotvane://auth/callback?code=1", true, false},
      {"plotvane://auth/other", false, false},
      {"mailto:someone@example.test", false, true},
      {"tel:+4912345", false, true},
      {"file:///etc/passwd", false, false},
      {"javascript:alert(1)", false, false},
      {"https://x." + web + "/a b", false, false},
      {"", false, false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(fetch.url_allowed(row.url), row.fetch) << "fetch " << row.url;
    EXPECT_EQ(opener.url_allowed(row.url), row.open) << "open " << row.url;
  }
}

// A running app with the capability set, its folders in a temporary HOME and TMPDIR.
struct ScopedApp {
  TempHome home;
  TempDir temp;
  std::unique_ptr<RunningApp> running;
  ScopedApp() {
    ::setenv("TMPDIR", temp.path().c_str(), 1);
    // TMPDIR is set before this point so that the app, when it works out its folders, finds the
    // test's own temp folder and the $TEMP patterns refer to it.
    shell::Context context = plotvane::testing::test_context();
    // Puts the application's real capability set into the test context, so the tests using this
    // fixture face the same grants and scopes that the tests above inspect.
    context.build_runtime_authority = [] { return build_runtime_authority(); };
    running = std::make_unique<RunningApp>(shell::Builder(), std::move(context));
  }
  ~ScopedApp() {
    // The app has to go while TMPDIR is still set. Left to the normal member order it would be
    // destroyed only after this body, with the variable already removed.
    running.reset();
    ::unsetenv("TMPDIR");
  }
  shell::App& app() { return running->app(); }
};

TEST(Capabilities, TheFileScopeStartsFromThePathPatterns) {
  ScopedApp scoped;
  shell::App& app = scoped.app();
  fs::path data = *app.path().app_data_dir();
  fs::path local = *app.path().app_local_data_dir();
  // The path is made canonical because the temp folder may itself be reached through a link, while
  // the scope judges a path by where it really leads.
  fs::path temp = fs::canonical(scoped.temp.path());
  fs::path outside = scoped.home.path() / "Documents";
  fs::create_directories(outside);
  fs::create_directories(temp / "plotvane-share" / "deep");
  fs::create_directories(temp / "other");
  // Gives the denied folder real content below an allowed one, so its rows test the deny pattern
  // against existing paths. The row for "EBWebViewer" shows the pattern stops at the folder name
  // and does not work as a text prefix.
  fs::create_directories(local / "EBWebView" / "Default");
  std::ofstream(outside / "secret.txt") << "x";
  fs::create_symlink(outside / "secret.txt", temp / "link-out");
  // A linked folder inside the share, where any depth is allowed. Its "new.txt" row names a file
  // that does not exist, so the check must resolve the part of the path that does exist before
  // adding the rest.
  fs::create_symlink(outside, temp / "plotvane-share" / "folder-out");
  struct Row {
    fs::path path;
    bool allowed;
  } rows[] = {
      {data, true},  // folders not created yet count as they will be
      {data / "recent-documents.json", true},
      {data / "a" / "b" / "c.txt", true},
      {data / ".." / "x", false},
      {local / "python" / "env", true},
      {local / "EBWebView", false},  // the denied folder itself
      {local / "EBWebView" / "Default" / "Cookies", false},
      {local / "EBWebViewer", true},
      {*app.path().app_cache_dir() / "thumbs" / "a.png", true},
      {*app.path().app_log_dir() / "Plotvane.log", true},
      {temp / "plotvane-share", true},
      {temp / "plotvane-share" / "deep" / "a.jex", true},
      {temp / "plotvane-share" / "new" / "b.jex", true},
      {temp / "upload.bin", true},  // one level below the temp folder
      {temp / "other", true},
      {temp / "other" / "deeper.bin", false},
      {temp / "link-out", false},  // judged by its target
      {temp / "plotvane-share" / "folder-out" / "secret.txt", false},
      {temp / "plotvane-share" / "folder-out" / "new.txt", false},
      {outside / "secret.txt", false},
      {"relative.txt", false},
      {"", false},
  };
  // Runs before the grants below, since those change the live scope. The secret file is expected
  // to be refused here and accepted right after allow_file.
  for (const auto& row : rows)
    EXPECT_EQ(app.fs_scope().is_allowed(row.path), row.allowed) << row.path;
  // A granted file joins the live scope; a deny still wins.
  app.fs_scope().allow_file(outside / "secret.txt");
  EXPECT_TRUE(app.fs_scope().is_allowed(outside / "secret.txt"));
  // The grant covers exactly the folder named by the deny pattern, so if grants were looked at
  // first, the path below it would now pass.
  app.fs_scope().allow_folder(local / "EBWebView");
  EXPECT_FALSE(app.fs_scope().is_allowed(local / "EBWebView" / "Default"));
}

// Repeats the admission rules through the full IPC path and tells the stages apart by their error
// text: "not allowed" comes from admission, "is not available" from a call that got past it, and
// "Not allowed to open url" from the command's own scope. Changing one of these texts means
// changing the expectations here.
TEST(Capabilities, PluginCallsAreAdmittedAtTheIpcEntry) {
  ScopedApp scoped;
  shell::App& app = scoped.app();
  // The two labels stand on either side of the grant: "window-7" matches "window-*", "preview"
  // matches neither pattern.
  ASSERT_TRUE(app.create_window(plotvane::testing::window_spec("window-7")));
  ASSERT_TRUE(app.create_window(plotvane::testing::window_spec("preview")));
  auto call = [&](std::string cmd, std::string window, std::string args = "{}") {
    shell::InvokeRequest request;
    request.cmd = std::move(cmd);
    request.webview = request.window = std::move(window);
    request.payload = shell::JsonPayload{std::move(args)};
    return plotvane::testing::invoke_and_wait(app, std::move(request));
  };
  // Returns the error as JSON text, which is why the expected values carry their own quotes. A
  // missing answer or one of another kind becomes a marker string, so the comparison fails
  // readably instead of dereferencing an empty optional.
  auto rejected = [](const std::optional<shell::IpcAnswer>& a) {
    return a && a->kind == shell::IpcAnswer::Kind::rejected ? a->json
                                                            : std::string("<not rejected>");
  };
  EXPECT_EQ(rejected(call("plugin:fs|stat", "main")), "\"Command plugin:fs|stat not allowed\"");
  EXPECT_EQ(rejected(call("plugin:fs|exists", "preview")),
            "\"Command plugin:fs|exists not allowed\"");
  EXPECT_EQ(rejected(call("plugin:fs|exists", "window-7")),
            "\"Command plugin:fs|exists is not available in this shell\"");
  EXPECT_EQ(rejected(call("plugin:opener|open_url", "main", R"({"url":"file:///etc/passwd"})")),
            "\"Not allowed to open url file:///etc/passwd\"");
  EXPECT_EQ(rejected(call("plugin:opener|open_url", "main", R"({"url":"plotvane://open"})")),
            "\"Not allowed to open url plotvane://open\"");
  // A remote page in the main window is refused every plugin command.
  ASSERT_TRUE(app.user_navigate("main", "https://evil.test/"));
  // The navigation comes last because main stays remote afterwards. The refusal names the command
  // and not the URL in the opener call as well, which shows that the origin is judged before the
  // scope is asked.
  EXPECT_EQ(rejected(call("plugin:fs|exists", "main")), "\"Command plugin:fs|exists not allowed\"");
  EXPECT_EQ(rejected(call("plugin:opener|open_url", "main", R"({"url":"https://x.test/"})")),
            "\"Command plugin:opener|open_url not allowed\"");
}

// Follows an admitted URL to the registered opener and its result back to the page. The mutex and
// the list are declared before the running app, so they outlive it and the callback never refers
// to destroyed objects.
TEST(Capabilities, TheOpenerHandsAnAdmittedUrlToTheOpenerAsOneArgument) {
  TempHome home;
  std::mutex mutex;
  std::vector<std::string> opened;
  shell::Builder builder;
  builder.url_opener([&](const std::string& url) -> shell::Result<void> {
    std::lock_guard lock(mutex);
    // The URL is recorded before the simulated failure, so the list at the end also contains the
    // tel address whose call was rejected.
    opened.push_back(url);
    if (url.starts_with("tel:"))
      return shell::fail(shell::ShellError::failed("xdg-open exited with status 4"));
    return {};
  });
  shell::Context context = plotvane::testing::test_context();
  context.build_runtime_authority = [] { return build_runtime_authority(); };
  RunningApp running(std::move(builder), std::move(context));
  auto open = [&](std::string url) {
    shell::InvokeRequest request;
    request.cmd = "plugin:opener|open_url";
    request.webview = request.window = "main";
    request.payload = shell::JsonPayload{nlohmann::json{{"url", url}}.dump()};
    return plotvane::testing::invoke_and_wait(running.app(), std::move(request));
  };
  // The address contains characters a shell would act on, such as the semicolon, ampersand and
  // quotes. It must arrive unchanged, with %20 still encoded, as a single string.
  auto a = open("https://example.test/a%20b?c=d;e&x='y'");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->kind, shell::IpcAnswer::Kind::json);
  EXPECT_EQ(a->json, "null");
  auto b = open("mailto:someone@example.test");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->json, "null");
  auto c = open("tel:+1");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->kind, shell::IpcAnswer::Kind::rejected);
  // The opener's own message reaches the caller as a JSON string, whereas a success without a
  // value arrives as null.
  EXPECT_EQ(c->json, "\"xdg-open exited with status 4\"");
  std::lock_guard lock(mutex);
  EXPECT_EQ(opened, (std::vector<std::string>{"https://example.test/a%20b?c=d;e&x='y'",
                                              "mailto:someone@example.test", "tel:+1"}));
}

}  // namespace
}  // namespace plotvane::app
