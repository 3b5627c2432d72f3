// Document images in a private in-memory connection (see document/document_images.h).
#include "document/document_images.h"

#include <libdeflate.h>

#include <cstring>
#include <memory>

#include "jex/document.h"
#include "jex/gzip_codec.h"
#include "jex/schema.h"
#include "sqlite/exec.h"
#include "sqlite/file_header.h"
#include "storage/sessions/whole_input.h"
#include "support/try.h"

namespace jex::rows {

// The size test comes first, so the magic and rollback-form tests run only on an image that holds
// at least a whole header; anything shorter, empty input included, is false.
bool current_form(std::span<const unsigned char> image) {
  return image.size() >= sqlite_header::kSize && sqlite_header::has_magic(image) &&
         sqlite_header::in_rollback_form(image);
}

Result<bool> at_current_version(sqlite3* db, std::string_view name) {
  const std::string schema(name);
  auto version = query_single_int64(db, "PRAGMA " + schema + ".user_version");
  auto application = query_single_int64(db, "PRAGMA " + schema + ".application_id");
  if (!version || !application) return false;
  return *version == kCurrentSchemaVersion && *application == kApplicationId;
}

namespace {

JexError failure(sqlite3* db, int rc) {
  return last_sqlite_error(db, rc);
}

// `read` runs right after a step that returned a row and takes its value from that row. The
// statement is reset on success and on failure alike, so the caller can run it again.
template <class T, class Read>
Result<std::vector<T>> first_column(Statement& s, Read read) {
  std::vector<T> values;
  for (;;) {
    auto more = step(s);
    if (!more) {
      s.reset();
      return std::unexpected(std::move(more).error());
    }
    if (!*more) break;
    values.push_back(read());
  }
  s.reset();
  return values;
}

}  // namespace

namespace {

// The size `data` decodes to (itself when it is not gzip), or nullopt for a gzip stream that
// does not decode in one piece here.
std::optional<std::size_t> plain_size(std::span<const std::uint8_t> data) {
  if (document_form(data, FormRule::Header) != DocumentForm::Gzip) return data.size();
  // 18 bytes are gzip's fixed 10-byte header plus its 8-byte trailer; a shorter input has no
  // trailer to take a size from.
  if (data.size() < 18 || !gzip_header_crc_holds(data.data(), data.size())) return std::nullopt;
  // The trailer holds the size modulo 2^32 as the stream states it, so it is only a claim here;
  // decode_into compares it with what really comes out.
  const std::size_t declared = gzip_trailer_size(data.data() + data.size());
  // Checked before a caller allocates, so a small input cannot demand an arbitrarily large buffer.
  if (declared > gzip::kWholeDecodeLimit) return std::nullopt;
  return declared;
}

// Decodes `data` into `out` (plain_size bytes); false where it does not decode to that.
bool decode_into(std::span<const std::uint8_t> data, std::span<std::uint8_t> out) {
  if (document_form(data, FormRule::Header) != DocumentForm::Gzip) {
    if (!data.empty()) std::memcpy(out.data(), data.data(), data.size());
    return true;
  }
  std::unique_ptr<libdeflate_decompressor, decltype(&libdeflate_free_decompressor)> decompressor(
      libdeflate_alloc_decompressor(), &libdeflate_free_decompressor);
  if (!decompressor) return false;
  std::size_t in_used = 0;
  std::size_t out_size = 0;
  // Success alone is not enough, since this call stops after one gzip member and accepts a short
  // output. With members of 60 and 100 bytes the last trailer declares 100, the first member
  // decodes to 60, and both comparisons refuse it.
  return libdeflate_gzip_decompress_ex(decompressor.get(), data.data(), data.size(), out.data(),
                                       out.size(), &in_used, &out_size) == LIBDEFLATE_SUCCESS &&
         in_used == data.size() && out_size == out.size();
}

}  // namespace

std::optional<Bytes> plain_image(std::span<const std::uint8_t> data) {
  auto size = plain_size(data);
  if (!size) return std::nullopt;
  Bytes out(*size);
  if (!decode_into(data, out)) return std::nullopt;
  return out;
}

std::optional<SqliteImage> sqlite_image(std::span<const std::uint8_t> data) {
  auto size = plain_size(data);
  // SQLite's allocator takes no empty request; such an image is no document anyway.
  if (!size || *size == 0) return std::nullopt;
  // The buffer comes from SQLite's allocator because load hands it to the connection, which frees
  // or resizes it with the same allocator.
  SqliteImage image{{static_cast<std::uint8_t*>(sqlite3_malloc64(*size)), &sqlite3_free}, *size};
  if (!image.data || !decode_into(data, {image.data.get(), image.size})) return std::nullopt;
  return image;
}

Result<Connection> open_memory() {
  // NOMUTEX leaves the connection without its own lock, so only one thread may use it at a time.
  auto db = open_document_connection(
      {}, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX);
  JEX_TRY(db);
  return std::move(*db);
}

// False has two meanings: the header was refused and nothing was loaded, or the image was loaded
// but is not at the current version. After false, `db` may therefore already hold the image.
Result<bool> load(sqlite3* db, const char* name, SqliteImage image, bool writable) {
  if (!current_form({image.data.get(), image.size})) return false;
  // sqlite3_deserialize replaces the content of an existing schema; main is always there, another
  // name has to be attached first.
  if (std::string_view(name) != "main")
    JEX_TRY(exec(db, std::string("ATTACH ':memory:' AS ") + name));
  const unsigned flags = SQLITE_DESERIALIZE_FREEONCLOSE |
                         (writable ? SQLITE_DESERIALIZE_RESIZEABLE : SQLITE_DESERIALIZE_READONLY);
  // Passed as both content size and buffer size: there is no spare room, so a writable image can
  // grow only through the RESIZEABLE flag.
  const auto size = static_cast<sqlite3_int64>(image.size);
  // The connection owns the memory from here on, also when the call fails.
  const int rc = sqlite3_deserialize(db, name, image.data.release(), size, size, flags);
  if (rc != SQLITE_OK) return std::unexpected(failure(db, rc));
  return at_current_version(db, name);
}

Result<bool> load(sqlite3* db, const char* name, const Bytes& image, bool writable) {
  // Tested here as well as in the other overload, so a refused image costs no allocation or copy.
  if (!current_form(image)) return false;
  SqliteImage copy{{static_cast<std::uint8_t*>(sqlite3_malloc64(image.size())), &sqlite3_free},
                   image.size()};
  if (!copy.data) return std::unexpected(failure(db, SQLITE_NOMEM));
  std::memcpy(copy.data.get(), image.data(), image.size());
  return load(db, name, std::move(copy), writable);
}

Result<bool> check_loaded(const Bytes& image) {
  auto db = open_memory();
  JEX_TRY(db);
  auto loaded = load(db->get(), "main", image, false);
  // An image that is not current ends here with false; check_document therefore sees only the
  // current version and does not take its upgrade path.
  if (!loaded || !*loaded) return loaded;
  JEX_TRY(check_document(db->get()));
  return true;
}

Result<void> exec(sqlite3* db, std::string_view sql) {
  JEX_TRY(exec_batch(db, sql));
  return {};
}

Result<std::int64_t> single(sqlite3* db, const std::string& sql) {
  auto v = query_single_int64(db, sql);
  JEX_TRY(v);
  return *v;
}

Result<Statement> prepared(sqlite3* db, std::string_view sql) {
  auto s = Statement::prepare(db, sql);
  JEX_TRY(s);
  return std::move(*s);
}

Result<bool> step(Statement& s) {
  auto more = s.step();
  JEX_TRY(more);
  return *more;
}

Result<void> run(Statement& s) {
  JEX_TRY(s.run());
  return {};
}

std::string column_text(const Statement& s, int i) {
  // The text is fetched before its byte count, so the count belongs to the UTF-8 form. Using the
  // count keeps embedded zero bytes; NULL becomes an empty string.
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s.get(), i));
  return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(s.get(), i)))
           : std::string();
}

Result<std::vector<std::string>> text_column(Statement& s) {
  return first_column<std::string>(s, [&] { return column_text(s, 0); });
}

// A NULL in the column reads as 0.
Result<std::vector<std::int64_t>> integer_column(Statement& s) {
  return first_column<std::int64_t>(s, [&] { return sqlite3_column_int64(s.get(), 0); });
}

// SQLite's own tables, such as sqlite_sequence, are listed too when present.
Result<std::vector<std::string>> table_names(sqlite3* db, std::string_view schema) {
  JEX_TRY_ASSIGN(Statement q,
                 prepared(db, "SELECT name FROM " + std::string(schema) +
                                  ".sqlite_master WHERE type = 'table' ORDER BY name"));
  return text_column(q);
}

// An unknown table gives an empty list, not an error. Binding the name as a parameter spares
// quoting it.
Result<std::vector<std::string>> column_names(sqlite3* db, std::string_view table) {
  JEX_TRY_ASSIGN(Statement q,
                 prepared(db, "SELECT name FROM pragma_table_info(?1, 'main') ORDER BY cid"));
  q.bind_text(1, table);
  return text_column(q);
}

}  // namespace jex::rows
