#include "remote/gunzip.h"

#include <zlib.h>

#include <array>
#include <memory>

#include "remote/remote_messages.h"

namespace plotvane::cli {
namespace {

constexpr std::size_t kBufferSize = 32 * 1024;

struct InflateGuard {
  z_stream* stream;
  ~InflateGuard() { inflateEnd(stream); }
};

CliError decoder_error(const z_stream& stream, int rc) {
  if (stream.msg != nullptr) return CliError::io_message(stream.msg);
  return CliError::io_message(zError(rc));
}

}  // namespace

bool has_gzip_magic(std::string_view bytes) {
  return bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0x1f &&
         static_cast<unsigned char>(bytes[1]) == 0x8b;
}

CliResult<std::uint64_t> gunzip_stream_limited(const ByteSource& source, const ByteSink& sink,
                                               std::uint64_t limit) {
  z_stream stream{};
  // 15 window bits + 16: a gzip wrapper only.
  if (const int rc = inflateInit2(&stream, 15 + 16); rc != Z_OK)
    return fail(decoder_error(stream, rc));
  InflateGuard guard{&stream};
  auto input = std::make_unique<std::array<char, kBufferSize>>();
  auto output = std::make_unique<std::array<char, kBufferSize>>();
  std::uint64_t total = 0;
  bool need_input = true;  // false while the decoder may still hold output of its own
  for (;;) {
    if (stream.avail_in == 0 && need_input) {
      auto got = source(*input);
      if (!got) return fail(got.error());
      if (*got == 0) return fail(CliError::io_message("unexpected end of file"));
      stream.next_in = reinterpret_cast<Bytef*>(input->data());
      stream.avail_in = static_cast<uInt>(*got);
    }
    stream.next_out = reinterpret_cast<Bytef*>(output->data());
    stream.avail_out = static_cast<uInt>(output->size());
    const int rc = inflate(&stream, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
      return fail(decoder_error(stream, rc));
    const std::size_t produced = output->size() - stream.avail_out;
    need_input = stream.avail_out != 0;
    if (produced > limit - total)
      return fail(CliError::general(std::string(messages::extracted_too_large())));
    total += produced;
    if (produced > 0) {
      if (auto written = sink(std::string_view(output->data(), produced)); !written)
        return fail(written.error());
    }
    if (rc == Z_STREAM_END) return total;
  }
}

CliResult<std::string> gunzip_limited(std::string_view bytes) {
  if (!has_gzip_magic(bytes)) return std::string(bytes);
  std::size_t offset = 0;
  auto source = [&](std::span<char> buffer) -> CliResult<std::size_t> {
    const std::size_t n = std::min(buffer.size(), bytes.size() - offset);
    std::copy_n(bytes.data() + offset, n, buffer.data());
    offset += n;
    return n;
  };
  std::string out;
  auto sink = [&](std::string_view piece) -> CliResult<void> {
    out.append(piece);
    return {};
  };
  auto expanded = gunzip_stream_limited(source, sink);
  if (!expanded) return fail(expanded.error());
  return out;
}

}  // namespace plotvane::cli
