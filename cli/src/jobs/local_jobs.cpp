/*
 * Runs a service-prepared job with the local Python worker and returns the job's final record. The
 * steps depend on each other in order: find the runtime, request the payload, compare it with the
 * request, download its inputs into a work folder, run the worker, upload the outcome, then poll.
 * The payload is loose JSON, so fields are looked up through a helper that returns null instead of
 * throwing. A mismatched payload, a failed download or a failed worker run does not end the job
 * early; it is uploaded as a failure result.
 */
#include "jobs/local_jobs.h"

#include <fmt/format.h>

#include "plotvane/http/client.h"
#include "plotvane/http/status.h"
#include "plotvane/platform/utf8.h"
#include "process/work_folder.h"
#include "python/python_messages.h"
#include "python/python_worker.h"
#include "remote/gunzip.h"
#include "remote/url_policy.h"

namespace plotvane::cli {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Returns nullptr for a missing key and also when the value is no object, so lookups can be
// chained on unexpected shapes. A key that holds JSON null still yields a pointer, to that null.
// The pointer refers into object and must not outlive it.
const json* member(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

json copied(const json* value) {
  return value != nullptr ? *value : json();
}

// The path becomes a JSON string in the worker's payload, and JSON text must be UTF-8, while a
// native path may hold other bytes.
CliResult<std::string> path_text(const fs::path& path) {
  if (!platform::utf8::is_valid(path.native())) {
    return fail(CliError::io_message(
        fmt::format("Path is not valid Unicode: {}", platform::utf8::decode_lossy(path.native()))));
  }
  return path.native();
}

// Downloaded code runs here only as the request asked: an execution, and for Python the
// code that was submitted.
bool payload_matches(const json& payload, std::string_view endpoint, const json& body) {
  // An absent operation passes; a present one must equal the string "execute", so a number or null
  // there is a mismatch too.
  if (const json* op = member(payload, "operation"); op != nullptr && *op != "execute")
    return false;
  // The code must be present on both sides and equal as JSON; for another endpoint only the
  // operation is compared.
  if (endpoint == kPythonPrepareLocalEndpoint) {
    const json* code = member(payload, "code");
    const json* submitted = member(body, "code");
    if (code == nullptr || submitted == nullptr || *code != *submitted) return false;
  }
  return true;
}

CliResult<void> gunzip_in_place(const fs::path& file) {
  auto bytes = read_file_bytes(file);
  if (!bytes) return fail(std::move(bytes).error());
  // Data without the gzip magic is left exactly as downloaded.
  if (!has_gzip_magic(*bytes)) return {};
  auto expanded = gunzip_limited(*bytes);
  if (!expanded) return fail(std::move(expanded).error());
  return write_new_file(file, *expanded);
}

// Downloads the inputs, points the payload at them and runs the worker.
CliResult<json> run_prepared(json payload, const fs::path& work, ReadyRuntime runtime,
                             const LocalJobSettings& settings) {
  // Null, which is also what an answer without a payload gives, becomes an empty object so that
  // keys can be set below. Other non-objects are refused, because operator[] with a key throws on
  // them.
  if (payload.is_null()) payload = json::object();
  if (!payload.is_object()) return fail(CliError::general("Local job payload is not an object"));

  if (const json* drawing = member(payload, "drawingFile");
      drawing != nullptr && !drawing->is_null()) {
    const json* url = member(*drawing, "downloadUrl");
    if (url == nullptr || !url->is_string()) return fail(python_messages::missing_drawing_url());
    const fs::path local = work / "drawing.jex";
    if (auto r = download_to_file(url->get_ref<const std::string&>(), local, settings.downloads);
        !r)
      return fail(r.error());
    auto text = path_text(local);
    if (!text) return fail(std::move(text).error());
    payload["drawingFile"] = json{{"localPath", *text}};
  }

  json& drawings = payload["drawingFiles"];  // added as null when absent
  if (drawings.is_array()) {
    for (std::size_t i = 0; i < drawings.size(); ++i) {
      json& entry = drawings[i];
      const json* url = member(entry, "downloadUrl");
      if (url == nullptr || !url->is_string())
        return fail(python_messages::missing_sql_drawing_url());
      const fs::path local = work / fmt::format("sql-drawing-{}.jex", i);
      if (auto r = download_to_file(url->get_ref<const std::string&>(), local, settings.downloads);
          !r)
        return fail(r.error());
      auto text = path_text(local);
      if (!text) return fail(std::move(text).error());
      // The new object is built in full from the old entry before the assignment replaces it. url
      // points into the old entry and must not be used after this.
      entry = json{{"alias", copied(member(entry, "alias"))},
                   {"id", copied(member(entry, "id"))},
                   {"localPath", *text}};
    }
  }

  json external = json::array();
  for (const char* key : {"resolvedFileRefs", "issueAttachmentRefs"}) {
    if (const json* refs = member(payload, key); refs != nullptr && refs->is_array()) {
      for (const json& ref : *refs) {
        const json* url = member(ref, "downloadUrl");
        if (url == nullptr || !url->is_string())
          return fail(python_messages::missing_external_file_url());
        // Numbering runs on across both keys: two resolvedFileRefs take external-0 and external-1,
        // and the first issueAttachmentRefs entry then takes external-2.
        const fs::path local = work / fmt::format("external-{}", external.size());
        if (auto r =
                download_to_file(url->get_ref<const std::string&>(), local, settings.downloads);
            !r)
          return fail(r.error());
        if (auto r = gunzip_in_place(local); !r) return fail(std::move(r).error());
        auto text = path_text(local);
        if (!text) return fail(std::move(text).error());
        external.push_back(json{{"id", copied(member(ref, "id"))},
                                {"localPath", *text},
                                {"mimeType", copied(member(ref, "mimeType"))},
                                {"sourceName", copied(member(ref, "sourceName"))}});
      }
    }
    // refs points into payload, so the key can go only after the loop. The worker finds these
    // inputs under externalFiles instead.
    payload.erase(key);
  }
  payload["externalFiles"] = std::move(external);
  return run_python_worker(payload, std::move(runtime));
}

// One PUT of the result, without the service client's token or headers.
CliResult<void> upload_result(const std::string& url, const std::string& job_id, const json& body,
                              const TlsTrust& trust) {
  if (refuse_url(url)) return fail(python_messages::upload_not_sent(job_id));
  auto client = http::Client::create(trust);
  if (!client) return fail(python_messages::upload_not_sent(job_id));
  // The replace handler turns invalid UTF-8 in the worker's output into U+FFFD; the default
  // handler would throw here and the result would not be sent.
  const std::string text = body.dump(-1, ' ', false, json::error_handler_t::replace);
  http::Request request;
  request.method = http::Method::put;
  request.url = url;
  request.header_lines = {"Content-Type: application/json"};
  request.body = text;
  const http::Result result = client->perform(request, {});
  if (!result.ok) return fail(python_messages::upload_not_sent(job_id));
  if (result.status < 200 || result.status > 299)
    return fail(python_messages::upload_failed(job_id, http::status_text(result.status)));
  return {};
}

}  // namespace

CliResult<json> run_local_execution_job(ApiClient& client, std::string_view endpoint,
                                        const json& body, const LocalJobSettings& settings) {
  // Resolved before the request, so a machine without a usable runtime fails before the service is
  // asked to prepare anything.
  auto runtime = resolve_python_runtime();
  if (!runtime) return fail(std::move(runtime).error());
  auto answer = api_request(client, endpoint, body);
  if (!answer) return fail(std::move(answer).error());
  const json* job_id = member(*answer, "jobId");
  if (job_id == nullptr || !job_id->is_string()) return fail(python_messages::missing_job_id());
  const std::string id = job_id->get<std::string>();
  const json* local = member(*answer, "localExecution");
  // The payload is a copy because run_prepared rewrites it. local and output_url keep pointing
  // into answer, which must stay unchanged until the upload.
  json payload = local != nullptr ? copied(member(*local, "payload")) : json();
  auto work = create_work_folder();
  if (!work) return fail(std::move(work).error());
  // Checked before the worker starts, since a run without an upload address could not deliver its
  // outcome.
  const json* output_url = local != nullptr ? member(*local, "outputUrl") : nullptr;
  if (output_url == nullptr || !output_url->is_string())
    return fail(python_messages::missing_upload_url());

  CliResult<json> response =
      payload_matches(payload, endpoint, body)
          ? run_prepared(std::move(payload), work->path(), std::move(*runtime), settings)
          : CliResult<json>(fail(python_messages::payload_mismatch()));
  // A failure takes the shape of a response with no events and success false, carrying the error's
  // display text.
  json upload = response
                    ? std::move(*response)
                    : json{{"events", json::array()},
                           {"result", {{"error", response.error().display()}, {"success", false}}}};
  if (auto r = upload_result(output_url->get<std::string>(), id, upload, client.settings().trust);
      !r)
    return fail(r.error());
  // A failed local run also arrives here once its failure is uploaded, so the caller learns the
  // outcome from the service's record.
  return wait_for_job(client, json{{"jobId", id}, {"status", "queued"}}, settings.polling);
}

}  // namespace plotvane::cli
