// The document library's calls by path: what a program does with a .jex file.
//
//   read_document_file      the whole document as one in-memory model
//   write_document_file     a whole model as a new gzip-compressed document
//   list_external_files     one summary per external file
//   stream_payload*         one stored payload (revision, checkpoint, delta) to a file or sink
//   WorkingCopy             the one door from a file to a document's connection: the form
//                           told, a compressed document expanded (or read from the
//                           expansion cache), the library's checks of the tables' own
//                           expressions, the write-back (open_working_copy, with
//                           WorkingCopyOptions for a program's own rules and for the
//                           library's own reads)
//
// Every call returns the library's JexError on failure (jex/error.h) and never throws. An
// input document may be plain SQLite, gzip (the first member is read) or raw deflate; the
// input file is never written except through WorkingCopy. Working files live in the
// temporary folder ($TMPDIR, else /tmp) with mode 0600 and are removed on every way out.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "jex/byte_stream.h"
#include "jex/error.h"
#include "jex/model/document.h"
#include "jex/model/external_file_meta.h"
#include "jex/schema.h"
#include "jex/statement_cache.h"
#include "plotvane/platform/temp_files.h"

namespace jex {

// ---- Whole documents ------------------------------------------------------------------

// Reads the document at `path` through the door's read (WorkingCopyOptions::Purpose::Read:
// the library's private, query-only, upgraded copy) in one read transaction: every table,
// then the external files with their locators (`files` is absent when the document has
// none; `filesData` is always absent: the bytes stay in the file, see stream_payload).
// Older schemas are upgraded in the copy only. Errors: those of the door's read, then the
// reader's ("sqlite: {}" for rejected values, "db: {}" for the version graph,
// "invalid data: {}").
Result<ExportedDataState> read_document_file(const std::filesystem::path& path);

// Writes `document` as a new current-schema document, one gzip member, to `output_path`
// (export session, writer, finish_export). The output is replaced atomically: on failure an
// existing file there is unchanged and no temporary file remains. Errors: the writer's
// (InvalidData for contents the tables cannot hold, Sqlite), then finish_export's.
Result<void> write_document_file(const ExportedDataState& document,
                                 const std::filesystem::path& output_path);

// One summary per external file of the document at `path`, in the order SQLite returns
// them; a file whose active revision row is missing is left out. Errors: the door's read,
// then Sqlite.
Result<std::vector<ExternalFileMeta>> list_external_files(const std::filesystem::path& path);

// ---- Payload streams ------------------------------------------------------------------

enum class PayloadKind {
  ExternalFileRevision,  // an external file revision's bytes
  Checkpoint,            // a checkpoint's snapshot
  Delta,                 // a delta's changeset
};

// Streams one payload of the document at `path` into the file `output_path` and returns the
// number of bytes written. The id is checked first: an unknown id ("checkpoint {} does not
// exist", "delta {} does not exist", "external file revision {} was not found", all
// InvalidData) creates nothing. The bytes go to a temporary file beside the output that
// replaces it by rename; on failure an existing output is unchanged and nothing is left.
// An output that cannot be made (missing or unwritable folder, a folder at the path) is the
// OutputFile kind; every stored payload is checked as the reader checks it, so a damaged one
// is an error, never a short file.
Result<std::uint64_t> stream_payload_to_path(const std::filesystem::path& path, PayloadKind kind,
                                             std::string_view id,
                                             const std::filesystem::path& output_path);

// The same into `writer` (not owned). A check failing after the first chunk leaves the
// bytes already written in the writer; writer failures are Io errors with its text.
Result<std::uint64_t> stream_payload(const std::filesystem::path& path, PayloadKind kind,
                                     std::string_view id, ByteWriter& writer);

// The same on a connection the caller holds (a working copy's): the checks and texts of
// the streams above, nothing opened or written but `writer`.
Result<std::uint64_t> stream_payload(sqlite3* db, PayloadKind kind, std::string_view id,
                                     ByteWriter& writer);

// ---- Working copies -------------------------------------------------------------------

// How a document file stores its database.
enum class DocumentForm {
  Plain,       // an SQLite file (first 16 bytes "SQLite format 3\0")
  Gzip,        // gzip, first member holds the database
  RawDeflate,  // a bare deflate stream
};

// How a file's first bytes tell its form: the library's rule, or a program's own.
enum class FormRule {
  Header,    // the library's: the 16-byte SQLite header plain, 1F 8B gzip, else raw deflate
  Prefix15,  // plain when the first 15 bytes are "SQLite format 3" (the 16th byte is not
             // looked at); everything else, a short or empty head included, is gzip
};

// The one test of a document's form: `head` holds the file's first bytes (the 16 of the
// SQLite magic, fewer when the file is shorter; bytes after them are not looked at). Every
// reader of a document, whatever holds its bytes, tells the form here.
DocumentForm document_form(std::span<const unsigned char> head, FormRule rule);
DocumentForm document_form(std::string_view head, FormRule rule);

struct WorkingCopyOptions;
class ReadBudget;

// A document opened read-write for SQL. A plain document is opened in place (SQLite's own
// locking and journal make each commit atomic). A compressed one is expanded into a private
// working file; write_back() compresses it as one gzip member of the fixed header (level 6)
// into a temporary file beside the document, which then replaces it by rename, so the
// document is always the old or the new version. Nothing is bootstrapped, verified or
// upgraded: the connection sees the stored schema as it is. The drawing lock is the
// caller's. (The library's own reads come through the same door for a private, checked
// copy instead: WorkingCopyOptions::Purpose.)
//
// Dropping the copy closes the connection (statements first) and removes the working file
// and its companions; changes not written back are lost for a compressed document.
class WorkingCopy {
 public:
  WorkingCopy(WorkingCopy&& other) noexcept;
  WorkingCopy& operator=(WorkingCopy&& other) noexcept;
  WorkingCopy(const WorkingCopy&) = delete;
  WorkingCopy& operator=(const WorkingCopy&) = delete;
  ~WorkingCopy();

  DocumentForm form() const { return form_; }
  // The connection is open on the document file itself (a plain document, not copied, or
  // any file opened for WorkingCopyOptions::Purpose::Upkeep).
  bool in_place() const { return in_place_; }
  // A compressed document expanded into the connection's memory (WorkingCopyOptions::
  // memory_limit): there is no working file, and the copy is for reading only.
  bool in_memory() const { return form_ != DocumentForm::Plain && database_.empty(); }
  // A compressed document read from a verified expanded copy of the expansion cache
  // (WorkingCopyOptions::expansion_cache): the connection is read-only, and the copy is
  // neither written back nor removed.
  bool from_cache() const { return from_cache_; }
  // Notes: a short answer a reader computed from the document (`value`, with `name` saying
  // what it answers), kept so that a later read of the unchanged document takes it instead
  // of computing it again. Only an answer that the database's bytes alone decide belongs
  // here. cached_note: the note kept, else nullopt; keep_cached_note: false when it cannot be
  // kept (more than 256 bytes in all, a failure, and the cases below). Other copies have none.
  // - A copy from the cache: kept with the cached copy and gone with it (see
  //   WorkingCopyOptions::expansion_cache); none on a file system without extended
  //   attributes.
  // - A plain document opened in place under an expansion_cache folder: kept in a small file
  //   of that folder (one note per document: keeping another name replaces it; a bounded
  //   number of documents), never on the document. Both calls answer only while the
  //   connection holds a read transaction and no write transaction (else nullopt and false)
  //   on a document in rollback-journal mode (none in WAL mode). The note is bound to the
  //   document as cached_note observes it then (its file's identity, size, modification and
  //   status-change times, and the header's change counter); keep_cached_note keeps `value`
  //   only when the document is still as the last cached_note call on this copy observed it,
  //   so compute `value` between the two, inside the transaction, and only when its status
  //   changed at least 2 seconds ago (a write within the file system's timestamp granularity
  //   could keep both times). Not caught: a change that keeps the identity, size, both times
  //   and the counter, which no write through the kernel's normal path makes later.
  std::optional<std::string> cached_note(std::string_view name) const;
  bool keep_cached_note(std::string_view name, std::string_view value) const;
  // Whether the connection's statements run under the door's bound (WorkingCopyOptions::
  // table_expressions Bound on a document whose tables carry an expression of its own).
  bool bounded() const { return budget_ != nullptr && !library_read_; }
  // Whether the copy is for reading only (in memory, from the cache, or opened for the
  // library's read: WorkingCopyOptions::Purpose).
  bool reading_only() const { return in_memory() || from_cache_ || library_read_; }
  // The work budget the connection's statements run under (bounded(), or the library's read),
  // else nullptr. Owned by the copy; it outlives the connection.
  ReadBudget* read_budget() const { return budget_.get(); }
  const std::filesystem::path& document_path() const { return document_; }
  // The file the connection is open on: the document itself when in place, empty in memory.
  const std::filesystem::path& database_path() const { return database_; }
  // The read-write connection (owned by the copy); nullptr after close().
  sqlite3* connection() const { return db_; }
  // Statements cached on the connection; cleared before it closes.
  StatementCache& statements() { return statements_; }

  // Writes the working database back to the document. In place: nothing to do. For reading
  // only: InvalidData "an in-memory working copy is not written back"; for a private copy
  // (WorkingCopyOptions::Purpose::Copy): InvalidData "a private copy is not written back".
  // Expanded:
  // fails with InvalidData "working copy has an open transaction" while one is open;
  // checkpoints the copy's WAL, then replaces the document as described above (through
  // write_back_working_file, the document's path made absolute). Errors: Sqlite (checkpoint),
  // then write_back_working_file's, each naming its WriteBackStep (the document is then
  // unchanged). The connection stays open.
  Result<void> write_back();

  // Closes the connection now (failures ignored); the working file stays until the drop.
  void close();

 private:
  friend Result<WorkingCopy> open_working_copy(const std::filesystem::path& path,
                                               const WorkingCopyOptions& options);
  WorkingCopy(std::filesystem::path document, std::filesystem::path database, sqlite3* db,
              DocumentForm form);
  static Result<WorkingCopy> open_by_form(const std::filesystem::path& path,
                                          const WorkingCopyOptions& options);
  static Result<WorkingCopy> open_for_upkeep(const std::filesystem::path& path,
                                             const WorkingCopyOptions& options);
  static Result<WorkingCopy> checked_at_door(WorkingCopy copy, const WorkingCopyOptions& options);
  static Result<WorkingCopy> open_to_read(const std::filesystem::path& path,
                                          const WorkingCopyOptions& options);
  static Result<WorkingCopy> read_steps(const std::filesystem::path& path,
                                        const WorkingCopyOptions& options, ReadBudget& budget);
  static Result<WorkingCopy> open_private_copy(const std::filesystem::path& path,
                                               const WorkingCopyOptions& options);
  void remove_working_files();

  std::filesystem::path document_;
  std::filesystem::path database_;
  sqlite3* db_ = nullptr;
  DocumentForm form_ = DocumentForm::Plain;
  bool in_place_ = false;
  StatementCache statements_;
  bool from_cache_ = false;
  bool library_read_ = false;
  // Opened for WorkingCopyOptions::Purpose::Copy (never written back), its working file the
  // caller's when named by copy_target.
  bool private_copy_ = false;
  bool callers_file_ = false;
  // A plain document's notes: the expansion cache's folder, and the state the last
  // cached_note observed (its binding).
  std::filesystem::path notes_folder_;
  mutable std::string notes_seen_;
  // A working file named from WorkingCopyOptions::working_name: listed for the interrupt
  // watcher while the copy lives.
  plotvane::platform::TempFile named_file_;
  // The work budget of a bounded connection or of the library's read (see read_budget()).
  std::unique_ptr<ReadBudget> budget_;
};

// Checks that the database open on `db` is still a document the library reads, for callers
// that change a document through their own SQL and must not publish one no program can open
// again: the checks of the open path (header values, required tables and their kinds) and a
// full read of its rows, external files and locators as read_document_file makes. A document
// at an older schema version is checked as read_document_file reads it, upgraded: the upgrade
// runs inside a savepoint that is rolled back (the connection's triggers are off afterwards),
// so the database keeps its version and content. Otherwise only reads, inside whatever
// transaction the caller has open. Errors: Db ("bootstrap error: {}" for a failed check), the
// upgrade's, then the reader's ("sqlite: {}", "db: {}", "invalid data: {}").
Result<void> check_document(sqlite3* db);

// Compresses the SQLite file `working` as one gzip member of the fixed header (level 6) into
// a temporary sibling of `document` and renames it over the document, the way write_back()
// does (the platform's atomic output: links followed, the document's mode kept, the folder
// flushed, leftovers of dead writers swept). The caller holds the drawing lock and has
// checkpointed the working database. On failure the document is unchanged and no temporary
// file remains; the error is an Io error naming its WriteBackStep (jex/error.h), with the
// system's error number (0 for a codec failure that is no system error), its text
// (strerror, or the codec's) and as path() the temporary file (for CreateOutput the folder
// joined with the temporary name's pattern; empty for ReadWorking).
Result<void> write_back_working_file(const std::filesystem::path& working,
                                     const std::filesystem::path& document);

// How open_working_copy(path, options) tells a document's form, names its working file and
// checks what it expanded, for a program whose own documents follow rules of their own. A
// default-made value keeps the library's test and header check, its working-file names and
// no in-memory copy.
// The longest string or blob a bounded connection makes: four times the largest stored
// chunk, so that no row of a document the library writes comes near it.
inline constexpr int kBoundedLengthLimit = 64 << 20;

struct WorkingCopyOptions {
  // Whose use the door opens the document for.
  enum class Purpose {
    Change,       // the caller's own SQL on the stored document: everything described here
    Read,         // the library's read of it (read_document_file and the other calls by
                  // path): a private copy (a plain document copied with its journal or log
                  // through SQLite, a gzip one within memory_limit expanded into memory,
                  // else a working file), then the library's checks of the header, the
                  // tables and their own expressions, an older schema upgraded in the copy
                  // only; the connection is query-only and every statement on it runs under
                  // the read's work budget (see WorkingCopy::read_budget()). The form is told
                  // by the library's rule; of the options below only memory_limit is looked
                  // at; failures carry the library's texts (those of read_document_file),
                  // not an OpenStep.
    ReadInPlace,  // as Read, but a plain current document that needs no repair is read where
                  // it lies (read-only, in one read transaction until the copy closes)
    Upkeep,       // SQLite's own work on the file where it lies (the checkpoint of a log,
                  // the roll-back of a dead writer's journal, the source of a copy or a
                  // backup: the calls of the last section below): the file itself is opened
                  // by SQLite whatever form() plain_test tells (from its first bytes, read
                  // through SQLite's own file: no descriptor of the caller's is opened beside
                  // it, whose close would drop the locks another connection of the process
                  // holds), nothing expanded, checked or upgraded, and never removed; the
                  // caller looks at form() before any statement. Anything but a regular file
                  // is refused (NotRegularFile) before SQLite opens it, and a file this
                  // process cannot read fails at OpenInput as for Change. Of the options below
                  // only read_only, busy_timeout_ms and plain_test are looked at.
    Copy,         // a private read-write working file of the stored database, for a caller
                  // that makes a database of its own from a document's bytes: a gzip file
                  // (1F 8B) expanded as it is read, only when it is one member and nothing
                  // after it whose checksum and length match; any other file copied byte for
                  // byte as it is (not through SQLite, whatever it holds). Nothing is
                  // checked, upgraded or bounded, and the document is never written
                  // (write_back() is refused). form() is Gzip for an expansion, else Plain.
                  // A gzip file that is not that one member, an empty file and anything but
                  // a regular file are no document: OpenStep::NotDocument. The working file
                  // is made before the document is opened, at copy_target or else in the
                  // temporary folder under the library's names; the other failures are the
                  // Io errors of the reads and writes themselves (the system's text as
                  // stream::os_error_text words it), then SQLite's on opening the copy, not
                  // an OpenStep. Of the options below only copy_target and busy_timeout_ms
                  // are looked at.
  };
  Purpose purpose = Purpose::Change;
  // Upkeep: the file opened read-only instead of read-write.
  bool read_only = false;
  // Change and Upkeep: how long a statement waits on a busy database (SQLite's busy
  // timeout); 0 fails at once with SQLITE_BUSY.
  int busy_timeout_ms = 5000;
  // The form rule (document_form) on one read of up to 16 bytes; under Prefix15 an
  // unreadable head is gzip too.
  using PlainTest = FormRule;
  PlainTest plain_test = PlainTest::Header;
  // What the door does with a table of the library's that carries a CHECK, DEFAULT or
  // generated-column expression of the document's own (code the document carries, which
  // SQLite would run on the writes, or the reads, of that table). The verdict is the one
  // the library's own open gives (the schema table alone is read, nothing is evaluated).
  enum class TableExpressions {
    AsStored,  // not looked at: the connection sees the stored schema
    Refuse,    // the open fails (OpenStep::Refused, the library's text as detail())
    Bound,     // opened; on such a document every statement of the connection runs under
               // the library's work budget (a progress handler, by the database's size)
               // and SQLite's length limit kBoundedLengthLimit: see WorkingCopy::bounded()
  };
  TableExpressions table_expressions = TableExpressions::AsStored;
  // Whether an expansion that does not start with the SQLite header is refused (Expand,
  // "decoded .jex payload does not start with SQLite header"). When false it is opened as
  // it is, and SQLite refuses it at the first statement ("file is not a database").
  bool check_header = true;
  // The working file's name in the temporary folder: a pattern whose six "X" become six
  // random letters or digits followed by "-{pid}" ("app_XXXXXX.sqlite"); files of the same
  // pattern that dead processes left there are removed first (platform::TempFile::
  // create_marked). Empty: the library's "jex-working-{pid}-..." names.
  std::string working_name;
  // A gzip document is expanded into memory instead of a working file when the file and
  // its database (the member's stored length) are at most this many bytes each, the file
  // holds one member and nothing after it, the member decodes whole with a matching
  // checksum and the expansion starts with the SQLite header. It is then opened with
  // sqlite3_deserialize, sized to the database its header declares and in rollback journal
  // mode (the WAL flag of the copy's header is cleared: there is no "-wal" beside it), for
  // reading: see WorkingCopy::in_memory(). Any other input takes the working file and
  // reports as without this option. 0: never.
  std::uint64_t memory_limit = 0;
  // A gzip document that takes a working file is decoded as it is read, holding no more than
  // the decoder's buffers, for a caller whose memory must not grow with the document's size.
  // Without it, a file of up to 64 MiB is read whole and decoded in one call (faster). The
  // expansion cache and memory_limit, where they apply, come first either way.
  bool streaming_expansion = false;
  // For reading only: a gzip document whose file or stored length (the trailer's) is over
  // expansion_cache_above is read from an expanded copy kept in this folder (an absolute
  // path), made there on first use, instead of from memory or a working file of its own: see
  // WorkingCopy::from_cache(). The copy holds what the working file would and is in rollback
  // journal mode like the in-memory one; the entries together take at most
  // expansion_cache_limit bytes. A key of the file's identity and content markers finds the
  // copy; its bytes are checked in full once, when it is made, and a later read checks only
  // that the copy is the file made then for that key (its identity, size and modification
  // time), so a changed, replaced or damaged file, or a copy replaced, written to or taken
  // from another document, is a miss; a copy changed with its size and times kept is not
  // seen; notes kept with a copy (WorkingCopy::cached_note) are bound to the copy's file the
  // same way. When no copy can be used or made, the document is read as without this option.
  // A plain document opened in place keeps its notes in this folder too (see
  // WorkingCopy::cached_note). Empty: never.
  std::filesystem::path expansion_cache;
  std::uint64_t expansion_cache_limit = 0;
  std::uint64_t expansion_cache_above = 0;
  // Copy: the working file made at this path (created exclusively, mode 0600) instead of the
  // temporary folder, and left there for the caller when the copy goes; removed on failure.
  // Empty: the copy's own, removed with it.
  std::filesystem::path copy_target;
};

// Opens the document at `path` as a working copy under `options`: the input is opened
// without blocking and must be a regular file (a folder fails at Expand with EISDIR); a
// plain document is opened in place read-write (never created); a compressed one is
// expanded through the library's codec, only its first gzip member (bytes after it are
// ignored; for PlainTest::Header a raw deflate stream too), into memory (memory_limit) or
// a new working file, mode 0600, in the temporary folder ($TMPDIR, else /tmp). Bytes past
// the database size an SQLite header at the start of the expansion declares are decoded
// and checked but not written, so a small file cannot fill the disk. The connection is for
// one thread at a time (SQLITE_OPEN_NOMUTEX) and waits busy_timeout_ms on a busy database;
// it is opened as every document connection is (jex/document_connection.h: no trigger or view
// of the document runs; a caller that writes lets the library's own triggers fire with
// LibraryTriggers). On failure nothing is left in the temporary folder; the error names its
// OpenStep (jex/error.h) with the system's error number (0 when none), the text (strerror,
// the decoder's or SQLite's words) as detail(), the file concerned as path() and, where
// SQLite refused the file, its code as sqlite_code().
Result<WorkingCopy> open_working_copy(const std::filesystem::path& path,
                                      const WorkingCopyOptions& options);

// The form open_working_copy(path, options) finds, by its first steps alone: the input is
// opened without blocking, a FIFO, device or socket refused (NotRegularFile) before anything
// is read from it, then the options' test is made on its first bytes. For a caller that
// names the coming step before the open.
Result<DocumentForm> detect_working_copy_form(const std::filesystem::path& path,
                                              const WorkingCopyOptions& options);

// The form of the document at `path` from its first bytes (the test the door makes under
// FormRule::Header): Plain for the SQLite header, Gzip for 1F 8B, else RawDeflate.
// Errors: Io for an unreadable file, InvalidData "empty .jex stream" for an empty one.
Result<DocumentForm> detect_document_form(const std::filesystem::path& path);

// The length of the magic that opens every SQLite database file ("SQLite format 3\0"), and
// whether `bytes` begin with the whole of it: for a caller that holds a document's first
// bytes rather than its file.
std::size_t sqlite_magic_size();
bool starts_with_sqlite_magic(std::string_view bytes);

// ---- Plain documents beside a dead writer ---------------------------------------------
// Each opens the document through the door for SQLite's upkeep (WorkingCopyOptions::
// Purpose::Upkeep): where it lies, no descriptor of its own beside SQLite's, anything but a
// regular file refused before SQLite opens it.

// Copies the committed state of the plain (SQLite) document at `path` into the new file
// `target` (created exclusively, mode 0600), byte for byte, under SQLite's shared lock on
// the document, so that no writer changes it meanwhile. A hot "-journal" that a writer who
// died mid-transaction left beside the document is copied beside the copy and rolled back
// there: the copy holds the last committed state, never the dead writer's pages, and the
// document is not written. For a document in WAL mode whose "-wal" holds frames, use a
// backup instead: its committed state is not in its main file alone. On failure `target`
// does not exist. Errors: Io (the copy), Db (SQLite's lock or the roll-back; "unable to open
// database file" for a document the door or SQLite cannot open).
Result<void> copy_plain_document(const std::filesystem::path& path,
                                 const std::filesystem::path& target);

// The committed state of the plain document at `path` whose "-wal" holds frames, copied into
// `target` through SQLite's online backup (the log's committed frames included), the copy
// left in rollback-journal form so that it reads as a file of its own. `path` is opened
// read-only, waiting for no other connection; `target` is opened as a document connection,
// created when missing. Errors: Sqlite, with SQLite's extended code and the message of the
// connection that failed (the open, the backup's start or its step; "unable to open database
// file" for a source that is no regular file, "file is not a database" for one that is not
// plain SQLite).
Result<void> back_up_plain_document(const std::filesystem::path& path,
                                    const std::filesystem::path& target);

// Rolls back, in the plain document at `path` itself, a hot "-journal" that a writer who
// died mid-transaction left beside it (SQLite's own recovery, under its exclusive lock): the
// document is then its committed state and the journal is gone. Nothing is done without a
// journal, for a live writer's journal, or for a document that is not plain. The one write
// of an input outside WorkingCopy, for a caller that holds the document's lock and replaces
// the document by rename: a journal left beside it would be played into the new file by
// the next open. It waits up to 5000 ms for a busy document. Errors: Db.
Result<void> recover_hot_journal(const std::filesystem::path& path);

}  // namespace jex
