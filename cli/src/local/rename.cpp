/*
 * Checks a new drawing name, stores it as the charter title in one write transaction, and then
 * writes the drawing back.
 */
#include "local/rename.h"

#include <chrono>

#include "errors/from_library.h"
#include "local/local_messages.h"
#include "local/local_queries.h"
#include "local/sql_transaction.h"
#include "plotvane/platform/utf8.h"

namespace plotvane::cli {

namespace msg = local_messages;

namespace {
constexpr std::size_t kMaxName = 512;

std::int64_t now_unix_seconds() {
  using namespace std::chrono;
  const auto since = system_clock::now().time_since_epoch();
  // A clock set before 1970 gives 0 instead of a negative time.
  if (since.count() < 0) return 0;
  return duration_cast<seconds>(since).count();
}
}  // namespace

CliResult<std::string> checked_drawing_name(const std::string& name) {
  const std::string trimmed(platform::utf8::trim_white_space(name));
  if (trimmed.empty()) return fail(msg::drawing_name_empty());
  // The limit counts Unicode scalars, not bytes: 512 two-byte letters fill 1024 bytes and still
  // pass.
  if (platform::utf8::count_scalars(trimmed) > kMaxName) return fail(msg::drawing_name_too_long());
  return trimmed;
}

CliResult<void> rename_local_drawing(LocalDrawingStore& store, const std::string& name) {
  // Checked before the transaction opens, so a refused name changes nothing.
  auto trimmed = checked_drawing_name(name);
  if (!trimmed) return fail(std::move(trimmed).error());
  auto renamed = in_write_transaction(store, [&]() -> CliResult<void> {
    auto stmt = store.statements().get(
        "INSERT INTO main.jex_charter (id, title, updated_at) VALUES (1, ?, ?) ON CONFLICT(id) DO "
        "UPDATE SET title = excluded.title, updated_at = excluded.updated_at");
    if (!stmt) return fail(from_library::sqlite(stmt.error()));
    stmt->bind_text(1, *trimmed).bind_int(2, now_unix_seconds());
    if (auto done = stmt->run(); !done) return fail(from_library::sqlite(done.error()));
    return {};
  });
  if (!renamed) return fail(std::move(renamed).error());
  // Reached only once the transaction has succeeded; a failure here is returned although the title
  // is already stored in the open database.
  return write_back_local_drawing(store);
}

}  // namespace plotvane::cli
