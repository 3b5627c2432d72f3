// Runs the built plotvane-cli the way the service-client tests need: several runs
// sharing one private HOME (so the session-restore marker persists between them),
// the keyring wrapper's private D-Bus session kept (never the user's own),
// and standard input given as bytes, closed, or a terminal.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace plotvane::cli::testing {

struct RemoteRun {
  std::string out;
  std::string err;
  int status = -1;
};

enum class StdinKind { Closed, Bytes, Terminal };

class RemoteCli {
 public:
  RemoteCli();  // a fresh HOME with XDG folders under the build's test folder
  ~RemoteCli();
  RemoteCli(const RemoteCli&) = delete;
  RemoteCli& operator=(const RemoteCli&) = delete;

  const std::filesystem::path& home() const { return home_; }
  // Where the CLI looks for the session-restore marker.
  std::filesystem::path marker() const;

  // Extra "NAME=value" entries; an entry replaces the base one of the same name.
  RemoteRun run(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                StdinKind stdin_kind = StdinKind::Closed, const std::string& input = {}) const;

 private:
  std::filesystem::path home_;
};

}  // namespace plotvane::cli::testing
