/*
 * Maps the version history records onto five tables, each a function-local static built with its
 * SQL text on the first call and shared afterwards. For a write, Table::bind takes mapped columns
 * from the record and the remaining keys from the caller's key values, in declaration order. For a
 * read, Table::read fills the mapped members, while row ids, migration_id and size_bytes are left
 * to the caller. A chain that names a migration needs the id returned by that migration's insert,
 * so the migration goes in first.
 */
#include "tables/version_tables.h"

#include <optional>

namespace jex::tables {

namespace {

// A version whose payload did not travel with it (every graph that reading a document gives
// back, since the reader never loads payloads) stores no chunk rows; its declared size then
// stays NULL rather than claiming bytes that the document does not hold.
std::optional<std::int64_t> stored_size(const Bytes& payload, std::int64_t declared) {
  // With an empty payload, a declared 4096 is stored as NULL, but a declared 0 stays 0 because it
  // is true of an empty payload.
  if (payload.empty() && declared != 0) return std::nullopt;
  return declared;
}

// The payload member is a template argument because Column holds a plain function pointer, which a
// capturing lambda could not become.
template <class R, auto Payload>
constexpr Column<R> size_column() {
  // No read function is given, so Table::read passes over the column although it is selected; the
  // caller has to handle NULL.
  return custom<R>("size_bytes", Form::Int64, [](Statement& s, int i, const R& r) {
    bind_value(s, i, stored_size(r.*Payload, r.size_bytes));
  });
}

}  // namespace

const Table<VersionGraph>& version_graph() {
  using R = VersionGraph;
  using M = VersionGraphMetadata;
  // The id is bound as ?1 but not selected, so current_version is ?2 in the INSERT and position 0
  // in the SELECT list. Writing the same id again replaces the row.
  static const Table<R> t(
      "version_graph", Verb::InsertOrReplace,
      {key<R>("id", Form::Int64),
       col<rule::I64, &R::metadata, &M::current_version>("current_version", Form::Int64),
       col<rule::I32, &R::metadata, &M::current_schema_version>("current_schema_version",
                                                                Form::Int32),
       col<rule::Text, &R::user_checkpoint_version_id>("user_checkpoint_version_id", Form::Text),
       col<rule::Text, &R::latest_version_id>("latest_version_id", Form::Text),
       col<rule::I32, &R::metadata, &M::chain_count>("chain_count", Form::Int32),
       col<rule::I64, &R::metadata, &M::total_size>("total_size", Form::Int64)});
  return t;
}

const Table<VersionMigration>& schema_migrations() {
  using R = VersionMigration;
  // The id is selected but not inserted, so from_schema_version is ?1 yet sits at SELECT position
  // 1. Stepping the INSERT yields a row holding the new id.
  static const Table<R> t(
      "schema_migrations", Verb::Insert,
      {generated<R>("id", Form::Int64),
       col<rule::I32, &R::from_schema_version>("from_schema_version", Form::Int32),
       col<rule::I32, &R::to_schema_version>("to_schema_version", Form::Int32),
       col<rule::Text, &R::migration_name>("migration_name", Form::Text),
       col<rule::OptText, &R::migration_checksum>("migration_checksum", Form::Text),
       col<rule::I64, &R::applied_at>("applied_at", Form::Int64),
       col<rule::OptText, &R::boundary_checkpoint_id>("boundary_checkpoint_id", Form::Text)},
      " RETURNING id");
  return t;
}

const Table<VersionChain>& version_chains() {
  using R = VersionChain;
  // The migration_id column is spelled out because key() would drop it from the SELECT list. Its
  // null bind makes Table::bind take the key value, and an absent optional there becomes NULL.
  static const Table<R> t(
      "version_chains", Verb::InsertOrReplace,
      {col<rule::Text, &R::id>("id", Form::Text),
       col<rule::I32, &R::schema_version>("schema_version", Form::Int32),
       col<rule::I64, &R::start_version>("start_version", Form::Int64),
       col<rule::OptI64, &R::end_version>("end_version", Form::Int64),
       // Bound from the insert's key, selected and read by hand.
       Column<R>{"migration_id", Form::Int64, nullptr, nullptr, true},
       col<rule::OptText, &R::root_checkpoint_id>("root_checkpoint_id", Form::Text)});
  return t;
}

const Table<Checkpoint>& checkpoints() {
  using R = Checkpoint;
  using B = VersionBase;
  // One key value is expected, bound as ?3. As chain_id is not selected, version_number is ?4 but
  // SELECT position 2.
  static const Table<R> t(
      "checkpoints", Verb::InsertOrReplace,
      {col<rule::Text, &R::base, &B::id>("id", Form::Text),
       col<rule::OptText, &R::base, &B::parent_id>("parent_id", Form::Text),
       key<R>("chain_id", Form::Text),
       col<rule::I64, &R::version_number>("version_number", Form::Int64),
       col<rule::I32, &R::schema_version>("schema_version", Form::Int32),
       col<rule::I64, &R::base, &B::timestamp>("timestamp", Form::Int64),
       col<rule::OptText, &R::base, &B::description>("description", Form::Text),
       col<rule::Flag32, &R::base, &B::is_manual_save>("is_manual_save", Form::Flag),
       col<rule::Flag32, &R::is_schema_boundary>("is_schema_boundary", Form::Flag),
       col<rule::OptText, &R::base, &B::user_id>("user_id", Form::Text),
       size_column<R, &R::data>()});
  return t;
}

const Table<Delta>& deltas() {
  using R = Delta;
  using B = VersionBase;
  // Key values must come as chain_id, then delta_sequence (?4 and ?5); bind matches them by order
  // alone and would not notice a swap. Neither is selected, so index_of gives -1 for both.
  static const Table<R> t(
      "deltas", Verb::InsertOrReplace,
      {col<rule::Text, &R::base, &B::id>("id", Form::Text),
       col<rule::OptText, &R::base, &B::parent_id>("parent_id", Form::Text),
       col<rule::Text, &R::base_checkpoint_id>("base_checkpoint_id", Form::Text),
       key<R>("chain_id", Form::Text), key<R>("delta_sequence", Form::Int64),
       col<rule::I64, &R::version_number>("version_number", Form::Int64),
       col<rule::I32, &R::schema_version>("schema_version", Form::Int32),
       col<rule::I64, &R::base, &B::timestamp>("timestamp", Form::Int64),
       col<rule::OptText, &R::base, &B::description>("description", Form::Text),
       col<rule::Flag32, &R::base, &B::is_manual_save>("is_manual_save", Form::Flag),
       col<rule::OptText, &R::base, &B::user_id>("user_id", Form::Text),
       size_column<R, &R::payload>()});
  return t;
}

}  // namespace jex::tables
