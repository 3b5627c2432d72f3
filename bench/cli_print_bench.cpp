// Prints a JSON file through the tool's generic printer (human form: indented JSON), as
// `jq .` and `python3 -m json.tool` print it. Driven by cli_start_bench.py, which times
// the three on the same bytes.
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "output/printers.h"
#include "output/stdout_writer.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: bench_cli_print_bench FILE.json\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  auto value = nlohmann::json::parse(text.str());
  plotvane::cli::print_json_result(plotvane::cli::OutputMode::Human, value);
  plotvane::cli::stdout_writer().flush();
  return 0;
}
