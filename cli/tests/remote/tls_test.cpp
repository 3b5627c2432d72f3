// Server certificates are verified: a service whose certificate chains to a CA the
// client trusts is reached; the same service is refused when that CA is not trusted.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "remote/api_client.h"
#include "remote/downloads.h"
#include "support/fake_service.h"
#include "support/remote_cli.h"

namespace plotvane::cli {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::FakeService;
using testing::ScriptedReply;

// A CA and a server certificate for 127.0.0.1, made by openssl in `dir`.
testing::TlsFiles make_certificates(const fs::path& dir, fs::path& ca) {
  // Verification of a host given as an IP address looks for that address in the certificate's
  // subjectAltName, so the CN alone would not do.
  std::ofstream(dir / "san.ext") << "subjectAltName=IP:127.0.0.1\n";
  const std::string d = dir.string();
  // The commands joined by && stop at the first one that fails, so one exit status stands for the
  // whole chain. The CA comes first because its key signs the server's request.
  const std::string script = "cd '" + d +
                             "' && "
                             "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 "
                             "-nodes -keyout ca.key -out ca.pem "
                             "-days 2 -subj /CN=PlotvaneTestCA && "
                             "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
                             "-keyout server.key -out server.csr "
                             "-subj /CN=127.0.0.1 && "
                             "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key "
                             "-CAcreateserial -out server.pem -days 2 "
                             "-extfile san.ext";
  // The parentheses make the redirection cover each openssl call, not just the last one.
  const std::string quiet = "(" + script + ") >/dev/null 2>&1";
  if (std::system(quiet.c_str()) != 0) throw std::runtime_error("openssl failed");
  ca = dir / "ca.pem";
  return {dir / "server.pem", dir / "server.key"};
}

TEST(Tls, ReachesATrustedServiceAndRefusesAnUntrustedOne) {
  testing::RemoteCli scratch;
  fs::path ca;
  // Fills `ca` as well as returning the server's pair; the files live in the scratch home, which
  // must outlast the service and both clients.
  const auto files = make_certificates(scratch.home(), ca);
  FakeService service(files);
  service.api("drawings/get", ScriptedReply::json(200, {{"id", "d1"}}));
  service.reply("GET", "/dl", ScriptedReply{.status = 200, .body = "secure"});

  ClientSettings trusted;
  trusted.trust.ca_bundle = ca;
  auto client = ApiClient::create(service.base_url(), "tok", trusted);
  ASSERT_TRUE(client);
  auto answer = api_request(*client, "drawings/get", json::object());
  ASSERT_TRUE(answer) << answer.error().display();
  EXPECT_EQ((*answer)["id"], "d1");
  EXPECT_EQ(service.requests().at(0).header("Authorization"), "Bearer tok");

  DownloadSettings download;
  download.trust.ca_bundle = ca;
  // A failed download becomes 0 through value_or, which cannot match the 6 bytes of "secure".
  EXPECT_EQ(download_to_file(service.url("/dl"), scratch.home() / "f", download).value_or(0), 6u);

  // Forgets the trusted requests, so that the emptiness check below speaks only of the refused
  // call.
  service.clear_requests();
  // Creating a client succeeds even without the CA; the refusal shows up only at the first
  // request.
  auto untrusted = ApiClient::create(service.base_url(), "tok");
  ASSERT_TRUE(untrusted);
  auto refused = api_request(*untrusted, "drawings/get", json::object());
  ASSERT_FALSE(refused);
  // Only the start of the message is fixed here; the reason that follows it is left open.
  const std::string prefix =
      "Backend request to " + service.url("/api/cli/v1/drawings/get") + " failed: ";
  EXPECT_TRUE(refused.error().message().starts_with(prefix)) << refused.error().message();
  EXPECT_TRUE(service.requests().empty());  // nothing, the token least of all, reached the service
  // Without settings the download does not know the test CA either, so it must fail by itself,
  // apart from the API client's check.
  auto refused_download = download_to_file(service.url("/dl"), scratch.home() / "g");
  ASSERT_FALSE(refused_download);
  EXPECT_TRUE(refused_download.error().message().starts_with("Download failed: "));
}

}  // namespace
}  // namespace plotvane::cli
