// The embedded fresh image of the program that makes it: none yet, so the library
// bootstraps its own.
#include <string_view>

namespace jex::sql {
extern const std::string_view fresh_document_image_bytes;
const std::string_view fresh_document_image_bytes{};
}  // namespace jex::sql
