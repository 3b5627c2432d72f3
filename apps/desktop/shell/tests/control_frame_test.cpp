// The control channel's framing, read from a pipe: JSON lines, bodies after "bodyLength",
// and the faults that end a connection.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "plotvane/shell/control_channel.h"

namespace plotvane::shell {
namespace {

using Kind = ControlFault::Kind;

struct Read {
  std::vector<std::string> requests;  // each message as compact JSON, then "+" and its body
  std::optional<Kind> end;            // the fault that ended the stream
};

// Writes all the bytes before reading any, so the input must fit the pipe's capacity or the write
// would block for good. Closing the write end lets the reader meet the end of the stream once the
// bytes are used up.
Read read_all(const std::string& bytes, uint64_t body_limit, size_t line_limit) {
  int fds[2];
  EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  EXPECT_EQ(::write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(fds[1]);
  Read out;
  // Kept outside the loop because one read may take in more than one message; what is left over
  // serves the next call.
  std::string buffer;
  for (;;) {
    auto read = read_control_message(fds[0], buffer, body_limit, line_limit);
    if (!read) {
      out.end = read.error().kind;
      // This fault carries the id of the refused request, which is recorded as well. A request
      // without an id gives "id null".
      if (read.error().kind == Kind::body_too_large)
        out.requests.push_back("id " + read.error().id.dump());
      break;
    }
    std::string text = read->message.dump();
    // A body of length 0 still adds the "+", which tells it apart from a message with no body at
    // all.
    if (read->body) text += "+" + std::string(read->body->begin(), read->body->end());
    out.requests.push_back(text);
  }
  ::close(fds[0]);
  return out;
}

TEST(ControlFrame, ReadsLinesAndBodiesUntilTheFirstFault) {
  // Well-formed apart from its depth of 1000 arrays, so the fault can only come from the nesting
  // limit.
  const std::string deep = "{\"a\":" + std::string(1000, '[') + std::string(1000, ']') + "}\n";
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> requests;
    Kind end;
  } cases[] = {
      {"line then body",
       "{\"id\":1}\n{\"bodyLength\":3}\nabc{\"id\":2}\n",
       {"{\"id\":1}", "{\"bodyLength\":3}+abc", "{\"id\":2}"},
       Kind::closed},
      {"empty body", "{\"bodyLength\":0}\n", {"{\"bodyLength\":0}+"}, Kind::closed},
      {"body cut short", "{\"bodyLength\":9}\nabc", {}, Kind::closed},
      {"not an object", "{\"id\":1}\n[1]\n{\"id\":2}\n", {"{\"id\":1}"}, Kind::malformed},
      {"not JSON", "{\"id\":\n", {}, Kind::malformed},
      {"nested past the limit", deep, {}, Kind::malformed},
      {"line too long", "{\"op\":\"" + std::string(100, 'a') + "\"}\n", {}, Kind::too_long},
      {"body over the limit",
       "{\"id\":\"x\",\"bodyLength\":17}\n",
       {"id \"x\""},
       Kind::body_too_large},
      {"negative length", "{\"bodyLength\":-1}\n", {"id null"}, Kind::body_too_large},
      {"length as text", "{\"id\":4,\"bodyLength\":\"3\"}\n", {"id 4"}, Kind::body_too_large},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only this row lowers the limit: its line has 7 + 100 + 2 = 109 characters, well over 64.
    size_t line_limit = std::string_view(c.name) == "line too long" ? 64 : kControlLineLimit;
    // With a body limit of 16, the row asking for 17 is one byte over. Negative and textual
    // lengths end in the same fault.
    Read read = read_all(c.bytes, 16, line_limit);
    EXPECT_EQ(read.requests, c.requests);
    EXPECT_EQ(read.end, c.end);
  }
}

}  // namespace
}  // namespace plotvane::shell
