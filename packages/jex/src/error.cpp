#include "jex/error.h"

namespace jex {

std::string JexDbError::text() const {
  return (kind_ == Kind::Bootstrap ? "bootstrap error: " : "sqlite error: ") + error_.message;
}

std::string JexError::text() const {
  switch (kind_) {
    case Kind::Db: return "db: " + detail_;
    case Kind::Sqlite: return "sqlite: " + detail_;
    case Kind::Io: return "io: " + detail_;
    case Kind::InvalidData: return "invalid data: " + detail_;
  }
  return detail_;
}

}  // namespace jex
