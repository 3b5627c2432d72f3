/*
 * Runs an httplib server on its own thread and answers from a table keyed by method and path. A
 * request is copied into a RecordedRequest, passed to answer(), which records it and runs the
 * matching handler, and the reply is then written by send_reply(). Fixed and queued replies are
 * stored as handlers too, so there is a single lookup path. The test thread and the server's
 * threads share the table and the request log under mutex_. Scripts can be added or replaced while
 * the server is running.
 */
#include "support/fake_service.h"

#include <httplib.h>

#include <algorithm>
#include <stdexcept>
#include <thread>

namespace plotvane::cli::testing {
namespace {

// The size check must come first, because this form of std::equal reads as many characters from b
// as a has. The casts matter since tolower is undefined for negative char values.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

void send_reply(const ScriptedReply& reply, httplib::Response& res) {
  res.status = reply.status;
  for (const auto& [name, value] : reply.headers) res.set_header(name, value);
  if (reply.drop_after || reply.trickle_chunk) {
    // The provider runs after this function has returned, when reply may be gone, so the lambda
    // shares ownership of a copy of the body.
    auto body = std::make_shared<std::string>(reply.body);
    const std::size_t limit = reply.drop_after.value_or(body->size());
    const std::size_t chunk = reply.trickle_chunk.value_or(body->size() == 0 ? 1 : body->size());
    const auto pause = reply.trickle_pause;
    // The full size is announced even when drop_after is smaller, so the client can tell that the
    // body was cut short.
    res.set_content_provider(body->size(), reply.content_type,
                             [body, limit, chunk, pause](std::size_t offset, std::size_t length,
                                                         httplib::DataSink& sink) {
                               if (offset >= limit) return false;  // closes the connection
                               // For a 10-byte body with drop_after 7 and trickle_chunk 3, the
                               // writes are 3, 3 and 1 bytes at offsets 0, 3 and 6; the call at
                               // offset 7 then returns false.
                               const std::size_t n = std::min({length, chunk, limit - offset});
                               // The first piece goes out at once; the pause falls only between
                               // pieces.
                               if (offset > 0 && pause.count() > 0)
                                 std::this_thread::sleep_for(pause);
                               return sink.write(body->data() + offset, n);
                             });
    return;
  }
  res.set_content(reply.body, reply.content_type);
}

}  // namespace

ScriptedReply ScriptedReply::json(int status, const nlohmann::json& body) {
  return ScriptedReply{.status = status, .body = body.dump()};
}

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (iequals(key, name)) return value;
  }
  return std::nullopt;
}

nlohmann::json RecordedRequest::json() const {
  return nlohmann::json::parse(body);
}

struct FakeService::Impl {
  std::unique_ptr<httplib::Server> server;
  std::thread thread;
};

FakeService::FakeService() : impl_(std::make_unique<Impl>()) {
  impl_->server = std::make_unique<httplib::Server>();
  start();
}

FakeService::FakeService(const TlsFiles& tls) : impl_(std::make_unique<Impl>()), tls_(true) {
  impl_->server =
      std::make_unique<httplib::SSLServer>(tls.certificate.c_str(), tls.private_key.c_str());
  // Checked before start(), so a bad certificate or key is reported here and not as a failed
  // connection later.
  if (!impl_->server->is_valid())
    throw std::runtime_error("TLS fake service could not load its certificate");
  start();
}

FakeService::~FakeService() {
  // stop() makes the listening call return so that the join can finish. Both must happen before
  // the members are destroyed, since the route handler uses them through this.
  impl_->server->stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

void FakeService::start() {
  auto route = [this](const httplib::Request& req, httplib::Response& res) {
    RecordedRequest request{req.method, req.path, {}, {}, req.body};
    for (const auto& [name, value] : req.headers) {
      // httplib adds these itself; they never came over the wire.
      if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
          name == "LOCAL_PORT")
        continue;
      request.headers.emplace_back(name, value);
    }
    // The path carries no query, so the query is cut from the raw target: "/a?x=1" gives "x=1".
    const auto question = req.target.find('?');
    if (question != std::string::npos) request.query = req.target.substr(question + 1);
    send_reply(answer(request), res);
  };
  auto& server = *impl_->server;
  server.Get(".*", route);
  server.Post(".*", route);
  server.Put(".*", route);
  server.Delete(".*", route);
  // Binding happens on the calling thread, so port_ is known before the constructor returns and a
  // failure can be thrown to the test.
  port_ = server.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("fake service could not bind 127.0.0.1");
  // The wait that follows keeps the constructor from returning before the server runs, so a test
  // can connect at once.
  impl_->thread = std::thread([&server] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

ScriptedReply FakeService::answer(const RecordedRequest& request) {
  // The handler is copied under the lock but called after its release. A slow handler or a delay
  // therefore does not hold up other requests, and a handler may itself call methods that take
  // mutex_.
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    // Recorded before the lookup, so requests that end in the 404 reply are logged as well.
    requests_.push_back(request);
    const auto it = handlers_.find({request.method, request.path});
    if (it != handlers_.end()) handler = it->second;
  }
  if (!handler) {
    return ScriptedReply{
        .status = 404, .body = "no script for " + request.path, .content_type = "text/plain"};
  }
  ScriptedReply reply = handler(request);
  if (reply.delay.count() > 0) std::this_thread::sleep_for(reply.delay);
  return reply;
}

std::string FakeService::base_url() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

std::string FakeService::url(std::string_view path) const {
  return base_url() + std::string(path);
}

void FakeService::reply(const std::string& method, const std::string& path, ScriptedReply reply) {
  handle(method, path, [reply = std::move(reply)](const RecordedRequest&) { return reply; });
}

void FakeService::replies(const std::string& method, const std::string& path,
                          std::vector<ScriptedReply> replies) {
  if (replies.empty()) throw std::invalid_argument("replies needs at least one answer");
  // answer() copies the handler for each request, so the position is held through shared pointers;
  // otherwise each copy would start again at the first reply. The separate guard is needed because
  // handlers run outside mutex_.
  auto queue = std::make_shared<std::vector<ScriptedReply>>(std::move(replies));
  auto next = std::make_shared<std::size_t>(0);
  auto guard = std::make_shared<std::mutex>();
  handle(method, path, [queue, next, guard](const RecordedRequest&) {
    std::lock_guard lock(*guard);
    // With two replies, successive requests get indexes 0, 1, 1 and so on.
    const std::size_t at = std::min(*next, queue->size() - 1);
    ++*next;
    return (*queue)[at];
  });
}

void FakeService::handle(const std::string& method, const std::string& path, Handler handler) {
  std::lock_guard lock(mutex_);
  // A later script for the same method and path replaces the earlier one.
  handlers_[{method, path}] = std::move(handler);
}

void FakeService::api(const std::string& endpoint, ScriptedReply reply) {
  // The parameter hides the method of the same name, hence this->.
  this->reply("POST", "/api/cli/v1/" + endpoint, std::move(reply));
}

void FakeService::api(const std::string& endpoint, std::vector<ScriptedReply> replies) {
  this->replies("POST", "/api/cli/v1/" + endpoint, std::move(replies));
}

std::vector<RecordedRequest> FakeService::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<RecordedRequest> FakeService::requests_to(std::string_view path) const {
  std::lock_guard lock(mutex_);
  std::vector<RecordedRequest> out;
  for (const auto& request : requests_) {
    // Compares the path alone, so requests that differ only in their query all match.
    if (request.path == path) out.push_back(request);
  }
  return out;
}

void FakeService::clear_requests() {
  std::lock_guard lock(mutex_);
  requests_.clear();
}

}  // namespace plotvane::cli::testing
