// The copy steps behind the door (WorkingCopy) and the export session: telling a document's
// form from its first bytes, copying or expanding it into a working file or memory, and
// compressing a working file back into one gzip member.
#pragma once

#include <array>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "jex/byte_stream.h"
#include "jex/document.h"
#include "jex/error.h"
#include "sqlite/file_header.h"
#include "sqlite/statement.h"
#include "storage/schema/read_guard.h"
#include "storage/sessions/session_files.h"

namespace jex {

// Io "path contains a NUL byte" for a path that holds one: it would reach the system as a
// shorter, different name.
std::expected<void, JexError> check_no_nul(const std::filesystem::path& path);

// Reads `fd` until `out` is full or the input ends; returns the bytes read.
std::expected<std::size_t, JexError> read_up_to(int fd, std::span<unsigned char> out);

// Reads up to the SQLite magic's 16 bytes of `fd` into `header` (`got` of them) and tells the
// form. Errors: Io, InvalidData "empty .jex stream".
std::expected<DocumentForm, JexError> read_document_form(
    int fd, std::array<unsigned char, sqlite_header::kMagicSize>& header, std::size_t& got);

// Copies (plain, with its "-wal" companion) or expands (gzip, raw deflate) the document read
// from `input_fd` (at its start) into the working file, then checks that the copy starts
// with the SQLite header. Returns the input's form.
std::expected<DocumentForm, JexError> copy_input(const std::filesystem::path& input_path,
                                                 int input_fd, const SessionTempFile& working);

// How expand_document checks what it expands.
enum class ExpansionCheck {
  Document,    // a document read: decoding stops with missing_sqlite_header as soon as 16
               // decoded bytes differ from the SQLite header, and a declared database larger
               // than the input can hold or the temporary folder has room for is refused
               // (declared_size_beyond_*) before a byte is written; decoding stops at that size
  AsItIs,      // bytes past the size an SQLite header declares are checked but not written;
               // an expansion without the header is written whole, as it is
  SoleMember,  // a private copy's: the gzip file must be one member and nothing after it
               // whose checksum and length match, and its expansion is written whole and
               // unchecked; any other input (a damaged or empty member, a byte after it,
               // another form) stops with stream::FailureKind::NotDocument. Always streamed,
               // whatever the ExpansionRead.
};

// The detail of a private copy's input that holds no document (OpenStep::NotDocument).
inline constexpr std::string_view kNotADocument = "not a document";

// How expand_document reads a gzip file.
enum class ExpansionRead {
  AtOnceWhereItFits,  // a file within gzip::kAtOnceDecodeLimit is read whole and decoded in
                      // one call (the faster way), any other streamed
  Streaming,          // always decoded as it is read: no more than the decoder's buffers
                      // are held, whatever the file's size
};

// The one expansion of a compressed document: the gzip (first member, or the sole one; see
// ExpansionCheck and ExpansionRead) or
// raw deflate stream of the file open at `input_fd`, read through `source` (the input from
// its start: the bytes already read, then the descriptor) into `working` through `writer`,
// which the caller flushes. Errors: the decoder's (Io naming its stream::FailureKind; a
// system failure of the write keeps its number), those of `check`.
std::expected<void, JexError> expand_document(
    int input_fd, stream::Source& source, DocumentForm form, const SessionTempFile& working,
    stream::Writer& writer, ExpansionCheck check,
    ExpansionRead read = ExpansionRead::AtOnceWhereItFits);

// For tests: the free space the expansion of a compressed document assumes in the
// temporary folder (nullopt: the folder's own).
void set_free_space_for_tests(std::optional<std::uint64_t> bytes);

// Writes the database file `working` as one gzip member into `out`, reading through a
// buffer of `buffer_size` bytes. Errors: Io.
std::expected<void, JexError> compress_working_file(const std::filesystem::path& working,
                                                    std::size_t buffer_size, stream::Writer& out);

// The same compression of a database image that lies in memory (its bytes are those
// compress_working_file writes for a working file holding that image).
std::expected<void, JexError> compress_image(std::span<const unsigned char> image,
                                             std::size_t chunk_size, stream::Writer& out);

// The settings of an export session's connection, set when the session is made, and the
// statements finish_export runs on it before the database is compressed.
std::expected<void, JexError> set_up_export_connection(sqlite3* db);
std::expected<void, JexError> end_export_connection(sqlite3* db);

// The door's read of the document at `path` (WorkingCopyOptions::Purpose::Read) with the
// work budget disarmed once the open is done, for a caller that runs SQL of its own on the
// private copy. Errors: those of the door's read.
Result<WorkingCopy> open_for_read(const std::filesystem::path& path);

// The two streams on a copy open through the door (after its connection check: InvalidData
// "JexSession connection is already closed" once it is closed).
Result<std::uint64_t> stream_payload_to_path(const WorkingCopy& copy, PayloadKind kind,
                                             std::string_view id,
                                             const std::filesystem::path& output_path);
Result<std::uint64_t> stream_payload(const WorkingCopy& copy, PayloadKind kind, std::string_view id,
                                     ByteWriter& writer);
// The database of a small gzip document, expanded into memory from sqlite3_malloc64 for
// sqlite3_deserialize: `size` bytes (the database its header declares, when shorter) of
// `capacity` decoded ones, the header's WAL flag cleared (the copy has no "-wal").
struct MemoryDatabase {
  struct Free {
    void operator()(unsigned char* p) const { sqlite3_free(p); }
  };
  std::unique_ptr<unsigned char, Free> bytes;
  std::uint64_t size = 0;
  std::uint64_t capacity = 0;
};

// Expands the file open at `input_fd` into memory when it is a regular file of at most
// `limit` bytes holding one gzip member and nothing after it, whose stored length is at most
// `limit`, that decodes whole with a matching checksum and starts with the SQLite header;
// nullopt for any other input (read only by position: the descriptor's offset is
// unchanged), which then takes a working file and reports its faults there.
std::optional<MemoryDatabase> expand_into_memory(int input_fd, std::uint64_t limit);

// A new read-write connection on `image` (sqlite3_deserialize, freed on close, resizeable);
// nullptr when SQLite refuses it.
sqlite3* open_memory_database(MemoryDatabase image);

// The second connection of a document read (see reader's SecondConnection) on the database
// of `db`, the connection of the door's read: read-only, on the same bytes of an in-memory
// copy (not copied again) or on the working file, its work counted against `budget` with
// `db`'s. Looks at `db` now, on its thread; the opener then runs on any thread while `db`
// stays open and nothing writes the database. No opener (an empty one) for a database in
// write-ahead-log form.
SecondConnection second_connection_of(sqlite3* db, ReadBudget& budget);

// A read-only, query-only connection on a plain current document where it lies, inside a
// read transaction the caller ends by closing the connection, with the budget armed; or
// nullptr where reading it needs a copy (another form, an upgrade or repair, a failed
// check, a source SQLite cannot open read-only): the copy then runs and reports as always.
std::expected<sqlite3*, JexError> open_plain_in_place(const std::filesystem::path& path,
                                                      ReadBudget& budget);

}  // namespace jex
