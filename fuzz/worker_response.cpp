// The Python worker's standard output as the tool reads its response: one JSON value with
// only white space around it (through the outside-text entry), else nothing.
#include "fuzz_input.h"
#include "python/python_worker.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  plotvane::fuzz::FuzzInput input(data, size);
  if (input.too_long()) return 0;
  if (auto response = plotvane::cli::parse_worker_response(input.rest())) {
    (void)response->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  return 0;
}
