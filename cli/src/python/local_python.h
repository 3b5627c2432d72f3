// run-python on a local drawing: the job runs on a snapshot without any lock; an updated
// document is committed under the drawing lock, rebased first onto the file as it is
// now when someone else saved it meanwhile, and only once the library reads it. A plain
// drawing is written in place inside SQLite's write transaction, held from the comparison
// to the commit, so that another SQLite client's commits stay and the drawing stays plain;
// a compressed one is replaced by rename.
#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "errors/cli_error.h"
#include "python/python_worker.h"

namespace plotvane::cli {

struct LocalPythonOptions {
  WorkerLimits limits{};
};

// Runs `code` against the drawing at `drawing_path`. With `allow_mutation` an update is
// saved into the file (and `mutated`, `drawingPath`, `savedBytes` are added to `result`);
// without it an update is the render error.
CliResult<nlohmann::json> run_local_python(const std::string& drawing_path, const std::string& code,
                                           const std::string& model_output_kind,
                                           bool allow_mutation,
                                           const LocalPythonOptions& options = {});

// A refused Base64 text: which rule it broke, and the decoder's text.
struct Base64Error {
  enum class Kind {
    length,       // not a multiple of four
    symbol,       // a byte outside the alphabet, or padding before the end
    last_symbol,  // bits below the last symbol not zero
  };
  Kind kind;
  std::string message;
};

// Strict standard Base64 (padding required).
std::expected<std::string, Base64Error> decode_base64_strict(std::string_view text);

// Whether `bytes` begin like a drawing document: the SQLite header or the gzip signature.
bool looks_like_document(std::string_view bytes);

}  // namespace plotvane::cli
