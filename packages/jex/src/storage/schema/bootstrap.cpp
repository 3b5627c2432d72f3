// The fresh bootstrap of an empty database: connection settings, then the three schema
// texts inside one savepoint, then the header and layout checks.
#include "sqlite/savepoint.h"
#include "storage/messages.h"
#include "storage/schema/database.h"
#include "support/try.h"

namespace jex {

namespace {

bool is_unicode_space_at(std::string_view s, std::size_t i, std::size_t* width) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) {
    *width = 1;
    return true;
  }
  // The non-ASCII white space of Unicode, matched on its UTF-8 bytes.
  static constexpr std::string_view kSpaces[] = {
      "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
      "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
      "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
      "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
  for (std::string_view sp : kSpaces) {
    if (s.substr(i, sp.size()) == sp) {
      *width = sp.size();
      return true;
    }
  }
  return false;
}

bool is_connection_pragma_line(std::string_view line) {
  std::size_t i = 0;
  std::size_t width = 0;
  while (i < line.size() && is_unicode_space_at(line, i, &width)) i += width;
  std::string_view rest = line.substr(i);
  return rest.starts_with("PRAGMA journal_mode") || rest.starts_with("PRAGMA foreign_keys") ||
         rest.starts_with("PRAGMA synchronous");
}

// Applies the three schema texts and checks the header values they set, all inside the
// savepoint.
Result<void> apply_schema_and_check(sqlite3* db) {
  const std::string main_schema = schema_lines_without_connection_pragmas(jex_schema_sql());
  if (auto r = exec_batch(db, main_schema); !r) {
    return std::unexpected(messages::schema_apply_failed("jex.sql", r.error().detail()));
  }
  if (auto r = exec_batch(db, version_control_schema_sql()); !r) {
    return std::unexpected(
        messages::schema_apply_failed("version_control.sql", r.error().detail()));
  }
  if (auto r = exec_batch(db, search_schema_sql()); !r) {
    return std::unexpected(messages::schema_apply_failed("search.sql", r.error().detail()));
  }
  auto app_id = read_application_id(db);
  JEX_TRY(app_id);
  if (*app_id != kApplicationId) {
    return std::unexpected(messages::application_id_after_bootstrap(*app_id));
  }
  auto version = read_user_version(db);
  JEX_TRY(version);
  if (*version != kCurrentSchemaVersion) {
    return std::unexpected(messages::schema_version_after_bootstrap(*version));
  }
  return verify_current_schema(db);
}

}  // namespace

std::string schema_lines_without_connection_pragmas(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool first = true;
  std::size_t start = 0;
  // A line feed ends a line; text after the last one (if any) is the last line.
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    std::string_view line =
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!is_connection_pragma_line(line)) {
      if (!first) out.push_back('\n');
      out.append(line);
      first = false;
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

Result<void> bootstrap_fresh_document(sqlite3* db) {
  JEX_TRY(apply_connection_pragmas(db));
  auto savepoint = sqlite::Savepoint::begin(db, "jex_fresh_bootstrap");
  if (!savepoint)
    return std::unexpected(messages::bootstrap_begin_failed(savepoint.error().detail()));
  JEX_TRY(apply_schema_and_check(db));
  if (auto released = savepoint->release(); !released) {
    return std::unexpected(messages::bootstrap_commit_failed(released.error().detail()));
  }
  return {};
}

}  // namespace jex
