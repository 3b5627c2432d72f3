#include "jex/error.h"

#include <fmt/format.h>

namespace jex {

std::string JexDbError::text() const {
  return (kind_ == Kind::Bootstrap ? "bootstrap error: " : "sqlite error: ") + error_.message;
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
  }
  return detail_;
}

}  // namespace jex
