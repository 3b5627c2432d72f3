// Requests off the control socket: the line, its JSON and the body it announces (see
// control_parts.h and plotvane/shell/control_channel.h).
#include <fmt/format.h>
#include <sys/mman.h>

#include <algorithm>

#include "control_parts.h"
#include "plotvane/platform/json/outside_text.h"
#include "plotvane/shell/control_channel.h"
#include "plotvane/shell/local_socket.h"

namespace plotvane::shell {

namespace {

using control::Json;
using control::kBodyBlock;

// Raw invoke bodies from this size on are handed to the command still in the socket
// (Client::Body), so it can take them block by block; smaller ones are read first.
constexpr uint64_t kStreamedBodyFrom = 1u << 20;

// A large body is faulted in as a few huge pages where the system gives them (THP in
// madvise mode), not as thousands of small ones: that, not the copy, was most of the time
// of taking a 64 MiB body. Only the whole 2 MiB pages inside the buffer are marked.
void prefer_huge_pages(void* data, size_t size) {
  constexpr uintptr_t kHuge = uintptr_t{2} << 20;
  const uintptr_t address = reinterpret_cast<uintptr_t>(data);
  const uintptr_t begin = (address + kHuge - 1) & ~(kHuge - 1);
  const uintptr_t end = (address + size) & ~(kHuge - 1);
  if (end > begin)
    ::madvise(static_cast<char*>(data) + (begin - address), end - begin, MADV_HUGEPAGE);
}

// The `size` bytes after the line: first those already buffered, then the socket's, each
// within `stall` of the last when one is given.
bool read_body(int fd, std::string& buffer, size_t size, std::vector<uint8_t>& body,
               std::optional<std::chrono::milliseconds> stall = std::nullopt) {
  body.reserve(size);
  prefer_huge_pages(body.data(), size);
  const size_t from_buffer = std::min(size, buffer.size());
  body.assign(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(from_buffer));
  buffer.erase(0, from_buffer);
  while (body.size() < size) {
    const size_t filled = body.size();
    const size_t block = std::min(kBodyBlock, size - filled);
    body.resize(filled + block);
    if (!(stall ? read_exact(fd, body.data() + filled, block, *stall)
                : read_exact(fd, body.data() + filled, block)))
      return false;
  }
  return true;
}

// The line of the next request, and the length of the body it announced (unread).
struct ControlHead {
  Json message;
  std::optional<uint64_t> body_length;
};

std::expected<ControlHead, ControlFault> read_control_head(int fd, std::string& buffer,
                                                           uint64_t body_limit, size_t line_limit) {
  std::string line;
  LineStatus status = read_line(fd, buffer, line, line_limit);
  if (status == LineStatus::too_long)
    return std::unexpected(ControlFault{ControlFault::Kind::too_long, {}, {}});
  if (status != LineStatus::ok)
    return std::unexpected(ControlFault{ControlFault::Kind::closed, {}, {}});
  auto parsed = platform::json::parse_outside<Json>(line);
  if (!parsed) {
    return std::unexpected(
        ControlFault{ControlFault::Kind::malformed, {}, std::move(parsed.error().message)});
  }
  if (!parsed->is_object())
    return std::unexpected(ControlFault{ControlFault::Kind::malformed, {}, {}});
  ControlHead head{std::move(*parsed), std::nullopt};
  auto it = head.message.find("bodyLength");
  if (it == head.message.end()) return head;
  if (!it->is_number_unsigned() || it->get<uint64_t>() > body_limit) {
    auto id = head.message.find("id");
    return std::unexpected(ControlFault{
        ControlFault::Kind::body_too_large, id != head.message.end() ? *id : Json(), {}});
  }
  head.body_length = it->get<uint64_t>();
  return head;
}

}  // namespace

std::expected<ControlMessage, ControlFault> read_control_message(int fd, std::string& buffer,
                                                                 uint64_t body_limit,
                                                                 size_t line_limit) {
  auto head = read_control_head(fd, buffer, body_limit, line_limit);
  if (!head) return std::unexpected(std::move(head.error()));
  ControlMessage read{std::move(head->message), std::nullopt};
  if (!head->body_length) return read;
  if (!read_body(fd, buffer, static_cast<size_t>(*head->body_length), read.body.emplace()))
    return std::unexpected(ControlFault{ControlFault::Kind::closed, {}, {}});
  return read;
}

namespace control {

std::string dump(const Json& j) {
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string text_member(const Json& message, const char* key) {
  auto it = message.find(key);
  return it != message.end() && it->is_string() ? it->get<std::string>() : std::string();
}

ReadResult read_request(int fd, std::string& buffer, uint64_t body_limit,
                        std::chrono::milliseconds stall) {
  auto read = read_control_head(fd, buffer, body_limit, kControlLineLimit);
  if (!read) {
    const ControlFault& fault = read.error();
    switch (fault.kind) {
      case ControlFault::Kind::closed:
        return {};
      case ControlFault::Kind::too_long:
        return {std::nullopt, error_answer(nullptr, "message too long")};
      case ControlFault::Kind::malformed:
        return {std::nullopt,
                error_answer(nullptr, fault.reason.empty()
                                          ? std::string("malformed message")
                                          : fmt::format("malformed message: {}", fault.reason))};
      case ControlFault::Kind::body_too_large:
        return {std::nullopt,
                error_answer(fault.id, fmt::format("the request body exceeds the limit of {} bytes",
                                                   body_limit))};
    }
    return {};
  }
  Incoming incoming;
  incoming.message = std::move(read->message);
  if (auto it = incoming.message.find("id"); it != incoming.message.end()) incoming.id = *it;
  if (const auto length = read->body_length) {
    if (*length >= kStreamedBodyFrom && text_member(incoming.message, "op") == "invoke") {
      incoming.streamed = *length;
    } else if (!read_body(fd, buffer, static_cast<size_t>(*length), incoming.body.emplace(),
                          stall)) {
      return {};
    }
  }
  return {std::move(incoming), std::nullopt};
}

}  // namespace control

}  // namespace plotvane::shell
