// Downloads from pre-signed addresses: statuses, broken bodies, refused addresses and
// redirects, and the destination left as it was whenever a download fails.
#include "remote/downloads.h"

#include <gtest/gtest.h>

#include "support/cli_runner.h"
#include "support/fake_service.h"
#include "support/file_text.h"

namespace plotvane::cli {
namespace {

namespace fs = std::filesystem;
using testing::FakeService;
using testing::ScratchDir;
using testing::ScriptedReply;

// Runs download_to_file against scripted replies and checks the returned size or error together
// with the state of the destination folder. Most tests script a path on the fake service, download
// it to target() and then look at the file, the folder listing or the recorded request. The
// helpers here put an old file in place and list a folder, which is how a test sees that a failed
// download changed nothing and left no stray file behind.
void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Sorted because directory iteration has no fixed order; returns bare names so that callers can
// compare with a short literal list.
std::vector<std::string> folder_names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Every test gets its own service and scratch folder. target() is only a path: nothing exists
// there until a test or a download writes it.
struct DownloadFixture : ::testing::Test {
  FakeService service;
  ScratchDir dir;
  fs::path target() const { return dir.path() / "out.bin"; }
};

TEST_F(DownloadFixture, WritesTheWholeBodyWithoutAnyOfTheClientsHeaders) {
  std::string body(300'000, 'x');
  // A zero byte early in the body would cut the file short, to 1234 bytes, if the data were
  // handled as a C string anywhere on the way.
  body[1234] = '\0';
  service.reply(
      "GET", "/files/a",
      ScriptedReply{.status = 200, .body = body, .content_type = "application/octet-stream"});
  auto size = download_to_file(service.url("/files/a?sig=abc"), target());
  ASSERT_TRUE(size) << size.error().display();
  EXPECT_EQ(*size, body.size());
  EXPECT_EQ(read_all(target()), body);
  const auto request = service.requests().at(0);
  // The query of a pre-signed address has to arrive unchanged, as it is part of what grants
  // access.
  EXPECT_EQ(request.query, "sig=abc");
  EXPECT_FALSE(request.header("Authorization"));
  EXPECT_FALSE(request.header("Content-Type"));
  // An Accept header may be present, but not the JSON one that the API client sends.
  EXPECT_NE(request.header("Accept"), "application/json");
  EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"out.bin"});
}

TEST_F(DownloadFixture, WritesAnEmptyFileForAnEmptyBody) {
  service.reply("GET", "/empty", ScriptedReply{.status = 200, .body = ""});
  auto size = download_to_file(service.url("/empty"), target());
  ASSERT_TRUE(size);
  // Success with size 0 still has to create the file, so an empty download can be told from one
  // that failed.
  EXPECT_EQ(*size, 0u);
  EXPECT_TRUE(fs::exists(target()));
  EXPECT_EQ(fs::file_size(target()), 0u);
}

TEST_F(DownloadFixture, LeavesTheOldFileAndNoTemporaryFileWhenADownloadFails) {
  service.reply("GET", "/missing", ScriptedReply{.status = 404, .body = "<html>no</html>"});
  service.reply("GET", "/teapot", ScriptedReply{.status = 599, .body = ""});
  // Breaks off after 40,000 of 100,000 bytes, when the 200 has already been received. That is why
  // the text speaks of reading the stream and not of a failed download.
  service.reply(
      "GET", "/broken",
      ScriptedReply{.status = 200, .body = std::string(100'000, 'b'), .drop_after = 40'000});
  struct Case {
    std::string path;
    std::string text;  // empty: check the prefix only
    std::string prefix;
  };
  const std::vector<Case> cases = {
      {"/missing", "Download returned HTTP 404 Not Found", ""},
      {"/teapot", "Download returned HTTP 599 <unknown status code>", ""},
      {"/broken", "", "Failed to read download stream: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // Written anew in each pass, so every failure starts from a destination with known content.
    write_file(target(), "old bytes");
    auto size = download_to_file(service.url(c.path), target());
    ASSERT_FALSE(size);
    EXPECT_EQ(size.error().kind(), CliError::Kind::General);
    if (!c.text.empty())
      EXPECT_EQ(size.error().message(), c.text);
    else
      EXPECT_TRUE(size.error().message().starts_with(c.prefix)) << size.error().message();
    // Old bytes here mean that the partial body of "/broken" never replaced the target, and the
    // listing below shows that no partial file stays beside it.
    EXPECT_EQ(read_all(target()), "old bytes");
    EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"out.bin"});
  }
}

TEST_F(DownloadFixture, RefusesAddressesOutsideHttpsAndLoopbackHttpAlsoAfterARedirect) {
  // The first address is loopback http and so is accepted; only the Location it answers with
  // breaks the rule. This shows that the check is repeated for the redirect target.
  service.reply("GET", "/hop",
                ScriptedReply{.status = 302, .headers = {{"Location", "http://example.com/file"}}});
  service.reply("GET", "/hop-ftp",
                ScriptedReply{.status = 301, .headers = {{"Location", "ftp://127.0.0.1/file"}}});
  service.reply("GET", "/hop-file",
                ScriptedReply{.status = 302, .headers = {{"Location", "file:///etc/passwd"}}});
  const std::string plain_http = "plain http is only allowed to a loopback address";
  auto scheme = [](const std::string& name) {
    return "scheme \"" + name +
           "\" is not allowed (only https, and plain http to a loopback address)";
  };
  struct Case {
    std::string url;
    std::string cause;
  };
  // The same rule gives the same cause for a direct address and a redirect; the words "redirect
  // refused: " tell the user which of the two was turned down.
  const std::vector<Case> cases = {
      {"file:///etc/passwd", scheme("file")},
      {"ftp://127.0.0.1/x", scheme("ftp")},
      {"http://example.com/x", plain_http},
      {service.url("/hop"), "redirect refused: " + plain_http},
      {service.url("/hop-ftp"), "redirect refused: " + scheme("ftp")},
      {service.url("/hop-file"), "redirect refused: " + scheme("file")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto size = download_to_file(c.url, target());
    ASSERT_FALSE(size);
    EXPECT_EQ(size.error().message(), "Download failed: " + c.cause);
    // No file existed before, and a refused address must not leave an empty one.
    EXPECT_FALSE(fs::exists(target()));
  }
}

// libcurl says "Out of memory" for a header line longer than it buffers; the download
// names the cause.
TEST_F(DownloadFixture, NamesAnAnswerHeaderLineOverTheLimit) {
  service.reply(
      "GET", "/huge-header",
      ScriptedReply{.status = 200, .body = "x", .headers = {{"X-Big", std::string(1 << 20, 'a')}}});
  auto size = download_to_file(service.url("/huge-header"), target());
  ASSERT_FALSE(size);
  EXPECT_EQ(size.error().message(),
            "Failed to read download stream: Too large response headers: a header line > 102400 "
            "bytes");
  EXPECT_FALSE(fs::exists(target()));
}

TEST_F(DownloadFixture, FollowsUpToFiveRedirects) {
  // Builds a chain in which /r0 leads to /r1 and so on up to /r5, which leads to /r6. Starting at
  // /r1 takes five redirects to reach the body, starting at /r0 takes six, so the two downloads
  // sit on either side of the limit.
  for (int i = 0; i < 6; ++i) {
    service.reply(
        "GET", "/r" + std::to_string(i),
        ScriptedReply{.status = 302, .headers = {{"Location", "/r" + std::to_string(i + 1)}}});
  }
  service.reply("GET", "/r6", ScriptedReply{.status = 200, .body = "end"});
  auto five = download_to_file(service.url("/r1"), target());
  ASSERT_TRUE(five) << five.error().display();
  EXPECT_EQ(read_all(target()), "end");
  auto six = download_to_file(service.url("/r0"), target());
  ASSERT_FALSE(six);
  // Going over the limit is reported as a failed download, not as an HTTP 302 status.
  EXPECT_TRUE(six.error().message().starts_with("Download failed: ")) << six.error().message();
}

TEST_F(DownloadFixture, ReportsAnUnwritableFolderAsIoAfterTheAnswerArrived) {
  service.reply("GET", "/f", ScriptedReply{.status = 200, .body = "data"});
  // The folder is missing, so the file cannot be created; the error has kind Io and carries the
  // system's text for error 2, without a download prefix.
  auto size = download_to_file(service.url("/f"), dir.path() / "no-such-folder" / "out.bin");
  ASSERT_FALSE(size);
  EXPECT_EQ(size.error().kind(), CliError::Kind::Io);
  EXPECT_EQ(size.error().message(), "No such file or directory (os error 2)");
  // Nothing is scripted for this path, so the service answers 404. That status is reported
  // although the folder is missing too, which shows that the answer is judged before the
  // destination is opened.
  auto missing =
      download_to_file(service.url("/nothing"), dir.path() / "no-such-folder" / "out.bin");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "Download returned HTTP 404 Not Found");
}

TEST_F(DownloadFixture, ReportsARefusedConnection) {
  int port = 0;
  {
    // Lives just long enough to supply a port number; once it is destroyed the connection is
    // refused.
    FakeService gone;
    port = gone.port();
  }
  auto size = download_to_file("http://127.0.0.1:" + std::to_string(port) + "/x", target());
  ASSERT_FALSE(size);
  EXPECT_TRUE(size.error().message().starts_with("Download failed: ")) << size.error().message();
}

}  // namespace
}  // namespace plotvane::cli
