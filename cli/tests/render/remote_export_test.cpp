// export and render of remote drawings through the built tool against the loopback fake
// service: the asset-export request, the download to --out and the three output modes.
#include <gtest/gtest.h>

#include <fstream>

#include "output/json_text.h"
#include "output/printers.h"
#include "support/fake_service.h"
#include "support/remote_cli.h"

namespace plotvane::cli {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::FakeService;
using testing::RemoteCli;
using testing::RemoteRun;
using testing::ScriptedReply;

// Each test gets its own service and scratch home. The scripted export answer points back at the
// same service, so the tool's second step, the download, also stays on the loopback and can be
// scripted separately from the first.
struct RemoteExport : ::testing::Test {
  FakeService service;
  RemoteCli cli;

  // Puts the connection options and the output mode before the subcommand and its arguments. A
  // null mode leaves the tool at its human-readable output.
  RemoteRun run(std::vector<std::string> args, const char* mode = nullptr) {
    std::vector<std::string> full = {"--api-url", service.base_url(), "--token", "tok"};
    if (mode != nullptr) full.push_back(mode);
    full.insert(full.end(), args.begin(), args.end());
    return cli.run(full);
  }
  // Reads the bytes unchanged. A file that cannot be opened yields an empty string, so a
  // comparison with non-empty text fails for a missing file too.
  std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // In these nested braces a list whose elements are all pairs starting with a string becomes a
  // JSON object, which is why the single "url" pair needs its double braces.
  json answer_with_download() const {
    return {
        {"export", {{"download", {{"url", service.url("/files/model.stl")}}}, {"format", "stl"}}}};
  }
};

TEST_F(RemoteExport, DownloadsTheExportedFileAndPrintsItInEveryMode) {
  const json answer = answer_with_download();
  service.api("assets/export", ScriptedReply::json(200, answer));
  service.reply("GET", "/files/model.stl", ScriptedReply{.status = 200, .body = "solid remote"});
  const std::string out = (cli.home() / "model.stl").string();
  // Naming an element fills elementIds but leaves the target at "drawing"; the kind of target is a
  // separate option, used in the next test.
  const std::vector<std::string> args = {"export", "d-1",         "-f",   "stl", "--element",
                                         "e1",     "--tolerance", "0.25", "-o",  out};

  const RemoteRun human = run(args);
  ASSERT_EQ(human.status, 0) << human.err;
  EXPECT_EQ(human.out, "Exported stl to " + out + "\n");
  EXPECT_EQ(read(out), "solid remote");
  // Counted before the --json and --raw runs below, since each of those starts the tool again and
  // would add a request.
  const auto sent = service.requests_to("/api/cli/v1/assets/export");
  ASSERT_EQ(sent.size(), 1u);
  // Compared as text, so key order and number format count as well: the keys are sorted, and 0.25
  // has an exact binary form that prints back unchanged.
  EXPECT_EQ(sent[0].body,
            R"({"drawingId":"d-1","elementIds":["e1"],"exportMode":"plot","format":"stl",)"
            R"("meshOptions":{"tolerance":0.25},"target":"drawing"})");

  // Both structured modes carry this one object: --json wraps it in the success envelope, --raw
  // prints it bare and compact. The service's answer is kept whole under "response".
  nlohmann::ordered_json printed;
  printed["exported"] = true;
  printed["path"] = out;
  printed["response"] = answer;
  EXPECT_EQ(run(args, "--json").out, success_envelope_text(printed) + "\n");
  EXPECT_EQ(run(args, "--raw").out, json_text(printed, JsonLayout::Compact) + "\n");
}

TEST_F(RemoteExport, WithoutAnOutputOrADownloadTheAnswerIsPrintedAndNothingWritten) {
  const json plain = {{"export", {{"status", "queued"}}}};
  service.api("assets/export", ScriptedReply::json(200, plain));
  const fs::path out = cli.home() / "m.step";
  // The first run names no output file; the second names one but gets an answer without a download
  // address. Both succeed and print the answer itself, indented.
  for (const auto& args : {std::vector<std::string>{"export", "d-1", "-f", "step"},
                           std::vector<std::string>{"export", "d-1", "-f", "step", "--target-kind",
                                                    "element", "-o", out.string()}}) {
    const RemoteRun result = run(args);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, json_text(plain, JsonLayout::Indented) + "\n");
  }
  EXPECT_FALSE(fs::exists(out));
  // back() is the second run's request. It holds neither elementIds nor meshOptions, because
  // options that were not given are left out rather than sent as null.
  EXPECT_EQ(service.requests_to("/api/cli/v1/assets/export").back().json(),
            (json{{"drawingId", "d-1"},
                  {"target", "element"},
                  {"format", "step"},
                  {"exportMode", "plot"}}));
}

TEST_F(RemoteExport, AFailedDownloadLeavesAnEarlierFile) {
  service.api("assets/export", ScriptedReply::json(200, answer_with_download()));
  // The export request succeeds and only the download fails, so the tool already knows the output
  // path when the error arrives. It must not truncate the file before it has a good reply.
  service.reply("GET", "/files/model.stl", ScriptedReply{.status = 404, .body = "gone"});
  const fs::path out = cli.home() / "model.stl";
  std::ofstream(out, std::ios::binary) << "earlier";
  const RemoteRun result = run({"export", "d-1", "-f", "stl", "-o", out.string()});
  EXPECT_EQ(result.status, 1);
  // The message gives the HTTP status; the reply's body, "gone", does not appear in it.
  EXPECT_EQ(result.err, "Error: Remote API error: Download returned HTTP 404 Not Found\n");
  EXPECT_EQ(read(out), "earlier");
}

TEST_F(RemoteExport, RenderOfARemoteDrawingGoesToTheService) {
  service.api("assets/export", ScriptedReply::json(200, answer_with_download()));
  service.reply("GET", "/files/model.stl", ScriptedReply{.status = 200, .body = "picture"});
  const std::string out = (cli.home() / "out.png").string();
  // No -f is given, yet the request checked below asks for png. The target "d-1" is a drawing id,
  // which sends the render to the service.
  const RemoteRun result = run({"render", "d-1", "-o", out, "--width", "10"}, "--raw");
  ASSERT_EQ(result.status, 0) << result.err;
  const json printed = json::parse(result.out);
  EXPECT_EQ(printed["source"], "remote-service");
  // The size is that of the downloaded body: "picture" has 7 bytes. The width is the one asked
  // for, as the body is no real image.
  EXPECT_EQ(printed["size_bytes"], 7);
  EXPECT_EQ(printed["width"], 10);
  EXPECT_EQ(service.requests_to("/api/cli/v1/assets/export").at(0).json(),
            (json{{"drawingId", "d-1"},
                  {"target", "drawing"},
                  {"format", "png"},
                  {"exportMode", "plot"},
                  {"width", 10}}));
}

}  // namespace
}  // namespace plotvane::cli
