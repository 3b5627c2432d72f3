/*
 * Folds errors into the Db kind and renders errors as text. Wrapping moves the old kind into the
 * detail as a prefix and rendering then adds the prefix of the new kind, so a Sqlite error with
 * detail "locked" reads "db: sqlite error: locked".
 */
#include "jex/error.h"

#include <fmt/format.h>

namespace jex {

JexError JexError::db(JexError e) {
  switch (e.kind_) {
    case Kind::Db:
      // Already wrapped: a second call adds no further prefix.
      return e;
    case Kind::Bootstrap:
      e.detail_.insert(0, "bootstrap error: ");
      break;
    case Kind::Sqlite:
    case Kind::Io:
    case Kind::InvalidData:
    case Kind::OutputFile:
      e.detail_.insert(0, "sqlite error: ");
      e.os_error_ = 0;
      e.path_.clear();
      break;
  }
  e.kind_ = Kind::Db;
  return e;
}

std::string JexError::text() const {
  switch (kind_) {
    case Kind::Db:
      return "db: " + detail_;
    case Kind::Sqlite:
      return "sqlite: " + detail_;
    case Kind::Io:
      return "io: " + detail_;
    case Kind::InvalidData:
      return "invalid data: " + detail_;
    case Kind::OutputFile:
      return fmt::format("{} (os error {})", detail_, os_error_);
    case Kind::Bootstrap:
      return "bootstrap error: " + detail_;
  }
  return detail_;
}

std::string JexError::text_with_path() const {
  // Kinds other than Io and OutputFile never show a path, even if one is stored.
  if (path_.empty() || (kind_ != Kind::Io && kind_ != Kind::OutputFile)) return text();
  if (kind_ == Kind::OutputFile)
    return fmt::format("{}: '{}' (os error {})", detail_, path_, os_error_);
  return fmt::format("io: {}: '{}'", detail_, path_);
}

}  // namespace jex
