#include "python/local_python.h"

#include <fmt/format.h>

#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <span>
#include <system_error>

#include "errors/from_library.h"
#include "jex/document.h"
#include "jex/document_changes.h"
#include "jex/document_connection.h"
#include "jex/row_copy.h"
#include "jex/write_ahead_log.h"
#include "plotvane/platform/atomic_file.h"
#include "plotvane/platform/canonical_path.h"
#include "plotvane/platform/file_lock.h"
#include "plotvane/platform/files.h"
#include "plotvane/platform/sha256.h"
#include "plotvane/platform/utf8.h"
#include "plotvane/runtime/profile.h"
#include "process/work_folder.h"
#include "python/python_messages.h"

namespace plotvane::cli {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string path_text(const fs::path& path) {
  return platform::utf8::is_valid(path.native()) ? path.native() : std::string();
}

using jex::has_nonempty_wal;

// The log's checkpoint as the command line reports an SQLite failure.
CliResult<void> checkpoint(const fs::path& drawing) {
  auto done = jex::checkpoint_wal(drawing);
  if (done) return {};
  return fail(from_library::sqlite(done.error()));
}

// The job's base: the drawing as SQLite reads it. A plain drawing is copied under SQLite's
// lock, a dead writer's hot journal rolled back in the copy; a compressed one is never
// written in place, so its bytes are its state.
CliResult<void> snapshot(const fs::path& drawing, const fs::path& target) {
  // An unreadable drawing fails in the copy below, as any other file does.
  if (auto form = jex::detect_document_form(drawing); form && *form == jex::DocumentForm::Plain) {
    if (has_nonempty_wal(drawing)) {
      if (auto r = jex::back_up_plain_document(drawing, target); !r)
        return fail(from_library::sqlite(r.error()));
      return {};
    }
    if (auto r = jex::copy_plain_document(drawing, target); !r)
      return fail(from_library::copy_failure(r.error()));
    return {};
  }
  std::error_code ec;
  fs::copy_file(drawing, target, fs::copy_options::overwrite_existing, ec);
  if (ec) return fail(CliError::io(ec.value()));
  return {};
}

// The job's base, made on a helper thread while the worker starts, so that its cost, which
// grows with the drawing, hides behind the interpreter's start. The worker is given its
// payload only once the base is whole: no job code runs before the snapshot is taken.
// The last copy of the future waits for the snapshot when it goes.
std::shared_future<CliResult<void>> start_snapshot(const fs::path& drawing,
                                                   const fs::path& target) {
  try {
    return std::async(std::launch::async, [drawing, target] { return snapshot(drawing, target); })
        .share();
  } catch (const std::system_error&) {
    // No thread to spare: made here and now.
    std::promise<CliResult<void>> made;
    made.set_value(snapshot(drawing, target));
    return made.get_future().share();
  }
}

// The document the worker handed back: the file it wrote (read in pieces, never held
// whole) or the bytes it sent.
struct Update {
  std::optional<fs::path> file;
  std::string bytes;
};

// The first bytes of `path` (up to `size`), or what reading the file fails with.
CliResult<std::string> file_head(const fs::path& path, std::size_t size) {
  std::ifstream in(path, std::ios::binary);
  std::string head(size, '\0');
  if (in) in.read(head.data(), static_cast<std::streamsize>(size));
  if (!in && !in.eof()) {
    // The whole read reports the failure as every other read of a file does.
    auto bytes = read_file_bytes(path);
    if (!bytes) return fail(std::move(bytes).error());
    return bytes->substr(0, size);
  }
  head.resize(static_cast<std::size_t>(in.gcount()));
  return head;
}

// Streams the file at `path` to `consume` in pieces.
CliResult<void> read_pieces(const fs::path& path,
                            const std::function<void(std::string_view)>& consume) {
  auto read = platform::read_file_chunks(path, [&](std::span<const char> piece) {
    consume({piece.data(), piece.size()});
  });
  if (!read) return fail(io_error_of(read.error()));
  return {};
}

// The SQLite header or the gzip signature at the start of `update`; an empty update is none.
CliResult<std::optional<bool>> update_looks_like_document(const Update& update) {
  std::string head;
  if (update.file) {
    auto read = file_head(*update.file, jex::sqlite_magic_size());
    if (!read) return fail(std::move(read).error());
    head = std::move(*read);
  } else {
    head = update.bytes.substr(0, jex::sqlite_magic_size());
  }
  if (head.empty()) return std::optional<bool>();
  return std::optional<bool>(looks_like_document(head));
}

// The document the worker handed back, if any; removes the two update members.
CliResult<std::optional<Update>> take_update(json& result, const fs::path& drawing_output) {
  auto path_it = result.find("updatedDrawingPath");
  if (path_it != result.end()) {
    json value = std::move(*path_it);
    result.erase(path_it);
    if (value.is_string()) {
      if (fs::path(value.get<std::string>()) != drawing_output)
        return fail(python_messages::unexpected_output_path());
      return std::optional<Update>(Update{drawing_output, {}});
    }
  }
  auto b64_it = result.find("updatedDrawingBase64");
  if (b64_it != result.end()) {
    json value = std::move(*b64_it);
    result.erase(b64_it);
    if (value.is_string()) {
      auto decoded = decode_base64_strict(
          platform::utf8::trim_white_space(value.get_ref<const std::string&>()));
      if (!decoded) return fail(python_messages::invalid_update(decoded.error().message));
      return std::optional<Update>(Update{std::nullopt, std::move(*decoded)});
    }
  }
  return std::optional<Update>();
}

// Writes `update` (streamed from its file) to `writer`'s temporary file and flushes it to
// disk; returns the bytes written.
CliResult<std::uint64_t> stage_update(platform::AtomicFileWriter& writer, const Update& update) {
  std::uint64_t size = 0;
  if (update.file) {
    std::optional<platform::PlatformError> failed;
    auto read = read_pieces(*update.file, [&](std::string_view piece) {
      if (failed) return;
      if (auto r = writer.write(piece); !r) failed = r.error();
      size += piece.size();
    });
    if (!read) return fail(std::move(read).error());
    if (failed) return fail(io_error_of(*failed));
  } else {
    if (auto r = writer.write(update.bytes); !r) return fail(io_error_of(r.error()));
    size = update.bytes.size();
  }
  if (auto r = writer.sync(); !r) return fail(io_error_of(r.error()));
  return size;
}

// The door to the drawing for the commit: the library's rule for its form, as the run told
// it, and the library's verdict on its tables' own expressions, so that a drawing carrying
// one is refused before anything evaluates it. A plain drawing is opened in place (SQLite's
// locks, waiting up to 5 s for another client's, as the tool's other writes do); a
// compressed one is expanded into a private working file.
jex::WorkingCopyOptions commit_door() {
  jex::WorkingCopyOptions options;
  options.table_expressions = jex::WorkingCopyOptions::TableExpressions::Refuse;
  return options;
}

CliResult<void> run_sql(sqlite3* db, const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
    return fail(from_library::sqlite(
        jex::JexError::sqlite(sqlite3_extended_errcode(db), sqlite3_errmsg(db))));
  return {};
}

CliError refused_update(const jex::JexError& error) {
  return python_messages::invalid_update(from_library::text(error));
}

// The tool's own copy of the update's rows: its database expanded into `work`.
CliResult<fs::path> expand_update(const fs::path& update, const fs::path& work) {
  fs::path expanded = work / "update.sqlite";
  auto made = jex::rows::expand_document_file(update, expanded);
  if (!made) return fail(refused_update(made.error()));
  if (!*made) return fail(python_messages::invalid_update(python_messages::kNotADocument));
  return expanded;
}

// expand_update on a helper thread, for a caller that has a drawing of its own to expand
// meanwhile.
std::future<CliResult<fs::path>> start_expanding_update(const fs::path& update,
                                                        const fs::path& work) {
  try {
    return std::async(std::launch::async, [update, work] { return expand_update(update, work); });
  } catch (const std::system_error&) {
    std::promise<CliResult<fs::path>> made;
    made.set_value(expand_update(update, work));
    return made.get_future();
  }
}

// The update's rows (`expanded`, from expand_update) applied to the document open on `db`,
// inside the write transaction open there, and the result checked as the library reads it.
// The job may hand back any bytes: only a document that reads replaces the drawing. The
// check reads what changed, which for a drawing that read before answers as a read of the
// whole document does, and neither document is held in memory whole.
CliResult<void> apply_checked(sqlite3* db, const CliResult<fs::path>& expanded) {
  if (!expanded) return fail(expanded.error());
  auto record = jex::DocumentChanges::prepare(db);
  if (!record) return fail(from_library::sqlite(record.error()));
  if (auto r = record->start(); !r) return fail(from_library::sqlite(r.error()));
  auto copied = jex::rows::copy_rows_from(db, *expanded);
  auto stopped = record->stop();
  if (!copied) return fail(refused_update(copied.error()));
  if (!stopped) return fail(from_library::sqlite(stopped.error()));
  if (auto read = jex::check_changed_document(db, *record); !read)
    return fail(refused_update(read.error()));
  return {};
}

// The chosen document checked against the compressed drawing it is to replace: applied to a
// private expanded copy of the drawing, which is then dropped. The copy is decoded as the
// drawing is read, so that the commit holds no more on a large drawing than on a small one.
CliResult<void> check_against(const fs::path& drawing, const fs::path& staged,
                              const fs::path& work) {
  // The two expansions are independent: the update's runs beside the drawing's.
  auto update = start_expanding_update(staged, work);
  jex::WorkingCopyOptions door = commit_door();
  door.streaming_expansion = true;
  auto opened = jex::open_working_copy(drawing, door);
  if (!opened) return fail(from_library::open_failure(drawing.string(), opened.error()));
  std::optional<jex::WorkingCopy> copy = std::move(*opened);
  if (copy->in_place()) {
    // Plain again since its form was told: checked in a copy, so that the file about to be
    // replaced is never written (a journal left beside it would be played into the new one).
    copy.reset();
    const fs::path mine = work / "drawing.sqlite";
    if (auto r = jex::copy_plain_document(drawing, mine); !r)
      return fail(from_library::copy_failure(r.error()));
    auto again = jex::open_working_copy(mine, commit_door());
    if (!again) return fail(from_library::open_failure(drawing.string(), again.error()));
    copy = std::move(*again);
  }
  sqlite3* db = copy->connection();
  if (auto r = run_sql(db, "BEGIN IMMEDIATE"); !r) return fail(std::move(r).error());
  auto checked = apply_checked(db, update.get());
  (void)run_sql(db, "ROLLBACK");
  return checked;
}

// The worker's update and a way to its file, to be chosen under the lock.
struct Pending {
  Update update;
  const fs::path& base;
  const fs::path& work;
};

// The document to write: the job's own when the drawing (read at `current`) is still its
// base (`digest`), else the rebase of the job's changes onto it.
CliResult<Update> choose(Pending& pending, const json& result, const std::string& digest,
                         const fs::path& current, const LocalPythonOptions& options) {
  auto hash_it = result.find("drawingBaseHash");
  if (hash_it != result.end() && hash_it->is_string() &&
      hash_it->get_ref<const std::string&>() == digest)
    return std::move(pending.update);
  fs::path desired = pending.work / "desired.jex";
  const fs::path rebased = pending.work / "rebased.jex";
  if (pending.update.file) {
    desired = *pending.update.file;
  } else if (auto r = write_new_file(desired, pending.update.bytes); !r) {
    return fail(std::move(r).error());
  }
  auto again = resolve_python_runtime();
  if (!again) return fail(std::move(again).error());
  auto rebase = run_python_worker(json::object(), std::move(*again), rebased,
                                  RebasePaths{pending.base, current, desired}, options.limits);
  if (!rebase) return fail(std::move(rebase).error());
  Update chosen{rebased, {}};
  auto merged = update_looks_like_document(chosen);
  if (!merged) return fail(std::move(merged).error());
  if (!*merged || !**merged)
    return fail(python_messages::invalid_update(python_messages::kNotADocument));
  return chosen;
}

CliResult<std::string> file_digest(const fs::path& path) {
  platform::Sha256 hash;
  if (auto r = read_pieces(path, [&](std::string_view piece) { hash.update(piece); }); !r)
    return fail(std::move(r).error());
  return hash.hex();
}

// The SHA-256 of the whole file open at `fd`.
CliResult<std::string> held_digest(int fd) {
  constexpr std::size_t kPiece = std::size_t{1} << 20;
  auto buffer = std::make_unique_for_overwrite<char[]>(kPiece);
  platform::Sha256 hash;
  for (std::uint64_t offset = 0;;) {
    auto got = platform::read_exact_at(fd, {buffer.get(), kPiece}, offset);
    if (!got) return fail(io_error_of(got.error()));
    hash.update(std::string_view(buffer.get(), *got));
    offset += *got;
    if (*got < kPiece) break;
  }
  return hash.hex();
}

// A compressed drawing: the chosen document, checked, replaces the file by rename.
CliResult<std::uint64_t> commit_by_rename(const fs::path& drawing, Pending& pending,
                                          const json& result, const LocalPythonOptions& options) {
  // A dead writer's journal belongs to the file about to be replaced, never to the new one.
  if (auto r = jex::recover_hot_journal(drawing); !r)
    return fail(from_library::copy_failure(r.error()));
  if (auto r = checkpoint(drawing); !r) return fail(std::move(r).error());
  auto digest = file_digest(drawing);
  if (!digest) return fail(std::move(digest).error());
  auto chosen = choose(pending, result, *digest, drawing, options);
  if (!chosen) return fail(std::move(chosen).error());

  auto writer = platform::AtomicFileWriter::create(drawing, ".tmpXXXXXX");
  if (!writer) return fail(io_error_of(writer.error()));
  if (auto r = writer->copy_mode_from(drawing); !r) return fail(io_error_of(r.error()));
  auto size = stage_update(*writer, *chosen);
  if (!size) return fail(std::move(size).error());
  if (auto r = check_against(drawing, writer->temp_path(), pending.work); !r)
    return fail(std::move(r).error());
  if (auto r = writer->commit_replace(); !r)
    return fail(python_messages::commit_failed(r.error().message()));
  return *size;
}

// A plain drawing: written in place inside SQLite's own write transaction, taken before its
// state is hashed and held to the commit, so that no other SQLite client commits in between
// (they wait on SQLite's locks) and the drawing keeps its form. The rebase only reads it.
CliResult<std::uint64_t> commit_in_place(const fs::path& drawing, Pending& pending,
                                         const json& result, const LocalPythonOptions& options) {
  // The process's locks on a file go with the close of any descriptor of it: the drawing is
  // read through one descriptor that stays open until SQLite has let go of its locks.
  auto held = platform::open_for_reading(drawing, platform::ReadOpen::nonblocking);
  if (!held) return fail(io_error_of(held.error()));
  auto opened = jex::open_working_copy(drawing, commit_door());
  if (!opened) return fail(from_library::open_failure(drawing.string(), opened.error()));
  // Replaced by a compressed file since its form was told: committed as one.
  if (!opened->in_place()) {
    opened->close();
    held->reset();
    return commit_by_rename(drawing, pending, result, options);
  }
  sqlite3* db = opened->connection();
  if (auto r = run_sql(db, "BEGIN IMMEDIATE"); !r) return fail(std::move(r).error());
  // Committed frames of a log are not in the file: then the drawing is read as the job's
  // base was, through SQLite.
  fs::path current = drawing;
  CliResult<std::string> digest;
  if (has_nonempty_wal(drawing)) {
    current = pending.work / "current.jex";
    if (auto r = jex::back_up_plain_document(drawing, current); !r)
      return fail(from_library::sqlite(r.error()));
    digest = file_digest(current);
  } else {
    digest = held_digest(held->get());
  }
  if (!digest) return fail(std::move(digest).error());
  auto chosen = choose(pending, result, *digest, current, options);
  if (!chosen) return fail(std::move(chosen).error());

  // Nothing is renamed here: the copy the rows come from is the expansion in the run's folder.
  fs::path update_file = pending.work / "update.jex";
  if (chosen->file) {
    update_file = *chosen->file;
  } else if (auto r = write_new_file(update_file, chosen->bytes); !r) {
    return fail(std::move(r).error());
  }
  if (auto r = apply_checked(db, expand_update(update_file, pending.work)); !r)
    return fail(std::move(r).error());
  if (auto r = run_sql(db, "COMMIT"); !r) return fail(std::move(r).error());
  opened->close();
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(drawing, ec);
  if (ec) return fail(CliError::io(ec.value()));
  return static_cast<std::uint64_t>(size);
}

}  // namespace

bool looks_like_document(std::string_view bytes) {
  return jex::document_form(bytes, jex::FormRule::Header) != jex::DocumentForm::RawDeflate;
}

std::expected<std::string, Base64Error> decode_base64_strict(std::string_view text) {
  auto value_of = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  if (text.size() % 4 != 0)
    return std::unexpected(Base64Error{Base64Error::Kind::length,
                                       fmt::format("Invalid input length {}", text.size())});
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int v[4];
    int pads = 0;
    for (int k = 0; k < 4; ++k) {
      char c = text[i + k];
      if (c == '=' && last && k >= 2) {
        ++pads;
        v[k] = 0;
        continue;
      }
      if (pads == 0) v[k] = value_of(c);
      if (pads > 0 || v[k] < 0) {
        return std::unexpected(
            Base64Error{Base64Error::Kind::symbol,
                        fmt::format("Invalid symbol {}, offset {}.",
                                    static_cast<int>(static_cast<unsigned char>(c)), i + k)});
      }
    }
    std::uint32_t n = (std::uint32_t(v[0]) << 18) | (std::uint32_t(v[1]) << 12) |
                      (std::uint32_t(v[2]) << 6) | std::uint32_t(v[3]);
    // Bits below the last symbol must be zero, so that every text has one reading.
    if ((pads == 1 && (v[2] & 0x3)) || (pads == 2 && (v[1] & 0xf))) {
      return std::unexpected(
          Base64Error{Base64Error::Kind::last_symbol,
                      fmt::format("Invalid last symbol {}, offset {}.",
                                  static_cast<int>(text[i + 3 - pads]), i + 3 - pads)});
    }
    out.push_back(static_cast<char>((n >> 16) & 0xff));
    if (pads < 2) out.push_back(static_cast<char>((n >> 8) & 0xff));
    if (pads < 1) out.push_back(static_cast<char>(n & 0xff));
  }
  return out;
}

CliResult<json> run_local_python(const std::string& drawing_path, const std::string& code,
                                 const std::string& model_output_kind, bool allow_mutation,
                                 const LocalPythonOptions& options) {
  fs::path drawing = drawing_path;
  if (auto canonical = platform::canonical_path(drawing)) drawing = std::move(*canonical);

  auto work = create_python_work_folder();
  if (!work) return fail(std::move(work).error());
  const fs::path base = work->path() / "base.jex";
  const fs::path output = work->path() / "drawing.jex";
  // After `work`: the snapshot is made before its folder goes.
  std::optional<std::shared_future<CliResult<void>>> pending;
  if (allow_mutation) pending = start_snapshot(drawing, base);
  json payload = {{"code", code},
                  {"drawingFile", {{"localPath", path_text(allow_mutation ? base : drawing)}}},
                  {"mergeDrawingPatch", true},
                  {"modelOutputKind", model_output_kind},
                  {"operation", "execute"},
                  {"readOnly", !allow_mutation}};

  // A drawing that cannot be copied fails the run before anything else does.
  auto runtime = resolve_python_runtime();
  if (!runtime) {
    if (pending) {
      if (auto made = pending->get(); !made) return fail(made.error());
    }
    return fail(std::move(runtime).error());
  }
  PayloadInputs inputs;
  if (pending) inputs = [&pending]() -> CliResult<void> { return pending->get(); };
  auto response =
      run_python_worker(payload, std::move(*runtime), output, std::nullopt, options.limits, inputs);
  if (!response) return fail(std::move(response).error());

  if (!response->is_object() || !response->contains("result") || !(*response)["result"].is_object())
    return response;
  json& result = (*response)["result"];
  auto update = take_update(result, output);
  if (!update) return fail(std::move(update).error());
  if (!*update) return response;
  auto document = update_looks_like_document(**update);
  if (!document) return fail(std::move(document).error());
  if (!*document) return response;
  if (!allow_mutation) return fail(python_messages::render_attempted_update());
  if (!**document) return fail(python_messages::invalid_update(python_messages::kNotADocument));

  // The commit: everything below holds the drawing lock.
  auto lock = platform::acquire_drawing_lock(drawing);
  if (!lock) return fail(io_error_of(lock.error()));
  Pending chosen_from{std::move(**update), base, work->path()};
  auto form = jex::detect_document_form(drawing);
  auto saved = form && *form == jex::DocumentForm::Plain
                   ? commit_in_place(drawing, chosen_from, result, options)
                   : commit_by_rename(drawing, chosen_from, result, options);
  if (!saved) return fail(std::move(saved).error());
  result["mutated"] = true;
  result["drawingPath"] = path_text(drawing);
  result["savedBytes"] = *saved;
  return response;
}

}  // namespace plotvane::cli
