// The image finisher (see storage/sessions/finished_image.h).
#include "storage/sessions/finished_image.h"

#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <thread>

#include "jex/document.h"
#include "jex/gzip_codec.h"
#include "sqlite/exec.h"
#include "storage/sessions/gzip_blocks.h"
#include "support/try.h"

namespace jex {

namespace {

// One gzip member of `plain` with the codec's fixed header, at its level.
Result<Bytes> gzip_member(std::span<const unsigned char> plain, unsigned threads) {
  Bytes out;
  // Room for the member at once: growing by doubling held the old buffer and one twice its
  // size together at every step. Pages the member does not fill are never touched.
  out.reserve(plain.size() + plain.size() / 16 + (64 << 10));
  auto encoded = gzip::encode_member(plain, threads, [&](std::span<const unsigned char> piece) {
    const std::size_t at = out.size();
    out.resize(at + piece.size());
    if (!piece.empty()) std::memcpy(out.data() + at, piece.data(), piece.size());
    return stream::IoResult{};
  });
  JEX_TRY(std::move(encoded));
  return out;
}

}  // namespace

Result<Bytes> finished_image(sqlite3* db, ImageCheck check, ImageForm form) {
  sqlite3_int64 size = 0;
  // Without a check nothing touches the database while its image is read, so an in-memory
  // one is read where it lies rather than copied whole first (the copy doubled the peak).
  const unsigned char* lent = check == ImageCheck::None
                                  ? sqlite3_serialize(db, "main", &size, SQLITE_SERIALIZE_NOCOPY)
                                  : nullptr;
  std::unique_ptr<unsigned char, decltype(&sqlite3_free)> data(
      lent ? nullptr : sqlite3_serialize(db, "main", &size, 0), &sqlite3_free);
  if (!lent && !data) return std::unexpected(last_sqlite_error(db, SQLITE_NOMEM));
  const std::span<const unsigned char> plain(lent ? lent : data.get(),
                                             static_cast<std::size_t>(size));
  if (form == ImageForm::Plain) {
    if (check == ImageCheck::Read) JEX_TRY(check_document(db));
    return Bytes(plain.begin(), plain.end());
  }
  Result<Bytes> member = Bytes{};
  // Large images are compressed in blocks on the threads the check leaves free.
  const unsigned usable = gzip::blocks::usable_threads();
  const unsigned threads = check == ImageCheck::Read && usable > 1 ? usable - 1 : usable;
  std::thread compressing([&] { member = gzip_member(plain, threads); });
  Result<void> checked = check == ImageCheck::Read ? check_document(db) : Result<void>{};
  compressing.join();
  JEX_TRY(checked);
  return member;
}

}  // namespace jex
