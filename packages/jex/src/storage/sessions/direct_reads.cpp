// The steps of the door's reads that make no working file (see document_copy.h): a small
// compressed document expanded into memory and opened there, and a plain current document
// read where it lies when opening it would change nothing; and the second connection of a
// read.
#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "jex/byte_stream.h"
#include "jex/document_connection.h"
#include "plotvane/platform/anonymous_memory.h"
#include "plotvane/platform/files.h"
#include "plotvane/platform/path_text.h"
#include "sqlite/exec.h"
#include "sqlite/file_header.h"
#include "storage/schema/database.h"
#include "storage/schema/read_guard.h"
#include "storage/sessions/document_copy.h"
#include "storage/sessions/whole_input.h"
#include "support/try.h"

namespace jex {

namespace {

struct Decompressor {
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  ~Decompressor() {
    if (d != nullptr) libdeflate_free_decompressor(d);
  }
};

}  // namespace

std::optional<MemoryDatabase> expand_into_memory(int input_fd, std::uint64_t limit) {
  auto st = plotvane::platform::fd_status(input_fd);
  if (!st || st->kind != plotvane::platform::FileKind::regular || st->size < 18 ||
      st->size > limit) {
    return std::nullopt;
  }
  const auto size = static_cast<std::size_t>(st->size);
  // One gzip member and nothing after it: its trailer then names the database size. The
  // trailer is looked at first: a database too large for memory reads nothing more here.
  char tail[4];
  if (auto n = plotvane::platform::read_exact_at(input_fd, tail, size - sizeof tail);
      !n || *n != sizeof tail) {
    return std::nullopt;
  }
  const std::uint32_t isize =
      gzip_trailer_size(reinterpret_cast<const unsigned char*>(tail) + sizeof tail);
  if (isize < sqlite_header::kMagicSize || isize > limit) return std::nullopt;
  // Read, not mapped: a file cut short meanwhile gives a short read here, not a fault.
  auto storage = std::make_unique_for_overwrite<unsigned char[]>(size);
  plotvane::platform::prepare_fresh_memory(storage.get(), size);
  if (!read_whole_at(input_fd, storage.get(), size)) return std::nullopt;
  const unsigned char* input = storage.get();
  if (document_form(std::span(input, size), FormRule::Header) != DocumentForm::Gzip ||
      !gzip_header_crc_holds(input, size))
    return std::nullopt;

  Decompressor decompressor;
  if (decompressor.d == nullptr) return std::nullopt;
  MemoryDatabase image;
  image.bytes.reset(static_cast<unsigned char*>(sqlite3_malloc64(isize)));
  if (!image.bytes) return std::nullopt;
  unsigned char* database = image.bytes.get();
  plotvane::platform::prepare_fresh_memory(database, isize);
  std::size_t in_used = 0, out_size = 0;
  if (libdeflate_gzip_decompress_ex(decompressor.d, input, size, database, isize, &in_used,
                                    &out_size) != LIBDEFLATE_SUCCESS ||
      in_used != size || out_size != isize ||
      !sqlite_header::has_magic(std::span<const unsigned char>(database, out_size))) {
    return std::nullopt;
  }
  image.capacity = out_size;
  image.size = out_size;
  const std::span<unsigned char> header(database, out_size);
  if (auto declared = sqlite_header::declared_size(header); declared && *declared < image.size)
    image.size = *declared;
  // The copy has no "-wal" companion: read it in rollback mode. A database shorter than
  // its header's version bytes is left as it is, for SQLite to refuse.
  sqlite_header::leave_wal_form(header);
  return image;
}

sqlite3* open_memory_database(MemoryDatabase image) {
  auto opened = open_document_connection(
      {}, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE);
  if (!opened) return nullptr;
  sqlite3* db = opened->release();
  const int rc =
      sqlite3_deserialize(db, "main", image.bytes.release(), static_cast<sqlite3_int64>(image.size),
                          static_cast<sqlite3_int64>(image.capacity),
                          SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_RESIZEABLE);
  if (rc != SQLITE_OK) {
    sqlite3_close_v2(db);
    return nullptr;
  }
  return db;
}

namespace {

// Settings of a second reader's connection: query-only, and its pages read where they lie
// (the image in memory, or a mapping of the private working file) rather than copied in.
sqlite3* ready_second(std::expected<Connection, JexError> opened, ReadBudget& budget,
                      std::uint64_t map_size) {
  if (!opened) return nullptr;
  sqlite3* db = opened->get();
  sqlite3_extended_result_codes(db, 1);
  const std::string settings =
      "PRAGMA query_only = ON; PRAGMA mmap_size = " + std::to_string(map_size) + ";";
  if (!exec_batch(db, settings)) return nullptr;
  budget.share(db);
  return opened->release();
}

// True unless the database of `db` is known to be in rollback-journal form.
bool in_wal_form(sqlite3* db) {
  auto mode = Statement::prepare(db, "PRAGMA main.journal_mode");
  if (!mode) return true;
  auto row = mode->step();
  if (!row || !*row) return true;
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(mode->get(), 0));
  return text == nullptr || std::string_view(text) == "wal";
}

}  // namespace

SecondConnection second_connection_of(sqlite3* db, ReadBudget& budget) {
  SecondConnection second;
  sqlite3_int64 size = 0;
  if (unsigned char* image = sqlite3_serialize(db, "main", &size, SQLITE_SERIALIZE_NOCOPY)) {
    second.open = [image, size, &budget]() -> sqlite3* {
      auto opened = open_document_connection(
          {}, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE);
      if (!opened || sqlite3_deserialize(opened->get(), "main", image, size, size,
                                         SQLITE_DESERIALIZE_READONLY) != SQLITE_OK)
        return nullptr;
      return ready_second(std::move(opened), budget, static_cast<std::uint64_t>(size));
    };
    return second;
  }
  const char* file = sqlite3_db_filename(db, "main");
  if (file == nullptr || *file == '\0' || in_wal_form(db)) return second;
  second.open = [path = std::string(file), &budget]() -> sqlite3* {
    return ready_second(open_document_connection(path, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX |
                                                           SQLITE_OPEN_EXRESCODE),
                        budget, std::uint64_t{268435456});
  };
  return second;
}

std::expected<sqlite3*, JexError> open_plain_in_place(const std::filesystem::path& path,
                                                      ReadBudget& budget) {
  if (!plotvane::platform::is_usable_path_text(path.native())) return nullptr;
  {
    auto fd = plotvane::platform::open_for_reading(path);
    if (!fd) return nullptr;
    std::array<unsigned char, sqlite_header::kMagicSize> header{};
    std::size_t got = 0;
    auto form = read_document_form(fd->get(), header, got);
    fd->reset();
    if (!form || *form != DocumentForm::Plain) return nullptr;
  }
  auto guard = open_document_connection(
      path, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE);
  if (!guard) return nullptr;
  sqlite3* db = guard->get();
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, 5000);
  sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  budget.arm(db);
  // One read transaction from the checks to the end of the caller's read: what was checked
  // is what is read, whatever another process commits meanwhile.
  if (!exec_batch(db, "BEGIN")) return nullptr;
  auto version = read_user_version(db);
  if (!version || *version != kCurrentSchemaVersion) return nullptr;
  if (!check_table_kinds(db)) return nullptr;
  // Nothing to repair means no write: on this read-only connection a needed repair fails,
  // and the copy then does it.
  if (!normalize_version_chains(db)) return nullptr;
  if (!verify_current_schema(db)) return nullptr;
  if (!exec_batch(db, "PRAGMA query_only = ON;")) return nullptr;
  return guard->release();
}

}  // namespace jex
