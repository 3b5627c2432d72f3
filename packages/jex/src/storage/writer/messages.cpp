/*
 * Turns the facts of a refused write into an error value: each function formats its arguments into
 * one sentence and passes it to JexError::invalid_data. Nothing is reported or aborted here, so
 * the caller has to return the result, as structure_tables.cpp does through std::unexpected.
 */
#include "storage/writer/messages.h"

#include <fmt/format.h>

namespace jex::writer::messages {

JexError listed_twice(std::string_view what, std::string_view id) {
  return JexError::invalid_data(fmt::format("{} {} is listed more than once", what, id));
}

JexError container_id_shared(std::string_view kind, std::string_view id, std::string_view other) {
  // The container being added comes first and the one already recorded last: group g1 after layer
  // g1 reads "group g1 shares its id with a layer ...".
  return JexError::invalid_data(fmt::format(
      "{} {} shares its id with a {} whose display properties differ", kind, id, other));
}

JexError thumbnail_without_metadata(std::string_view what, std::string_view id) {
  return JexError::invalid_data(
      fmt::format("{} {} has a thumbnail but no metadata to store it with", what, id));
}

JexError override_key_twice(std::string_view instance, std::string_view key) {
  return JexError::invalid_data(
      fmt::format("block instance {} overrides key {} more than once", instance, key));
}

JexError collection_child_twice(std::string_view collection, std::string_view child) {
  return JexError::invalid_data(
      fmt::format("block collection {} lists child {} more than once", collection, child));
}

JexError chains_share_start(std::string_view first, std::string_view second,
                            std::int64_t schema_version, std::int64_t start_version) {
  return JexError::invalid_data(
      fmt::format("version chains {} and {} share schema version {} and start version {}", first,
                  second, schema_version, start_version));
}

JexError versions_share_number(std::string_view what, std::string_view first,
                               std::string_view second, std::int64_t number) {
  // The "s" after the first placeholder forms the plural, so `what` must be singular: "delta"
  // becomes "deltas".
  return JexError::invalid_data(
      fmt::format("{}s {} and {} share version number {}", what, first, second, number));
}

JexError graph_would_not_open(std::string_view reason) {
  // open_check.cpp passes the failed check's detail as `reason`; SQLite failures bypass this and
  // keep their kind.
  return JexError::invalid_data(
      fmt::format("the written version graph would not open: {}", reason));
}

}  // namespace jex::writer::messages
