/*
 * Expands gzip data through a sink that counts the output and stops the decoder at a limit. The
 * in-memory form wraps its bytes in a source and collects the pieces in a string; the streaming
 * form does the decoding for both. When decoding fails, the error stored by the sink is preferred,
 * and only otherwise is the decoder's own failure translated.
 */
#include "remote/gunzip.h"

#include <optional>
#include <span>

#include "errors/from_library.h"
#include "jex/document.h"
#include "jex/gzip_codec.h"
#include "remote/remote_messages.h"

namespace plotvane::cli {
namespace {

// Hands decoded bytes to the caller's sink, refusing what would pass the limit. The decoder
// hears only that the sink stopped it (a Sink failure); why (the limit's error, or the
// caller's sink's own, unchanged) is kept aside for the caller.
class LimitedSink : public jex::ByteWriter {
 public:
  LimitedSink(const ByteSink& sink, std::uint64_t limit) : sink_(sink), limit_(limit) {}

  jex::stream::IoResult write_all(std::span<const std::uint8_t> bytes) override {
    // `total_` never exceeds `limit_`, so the subtraction cannot wrap, whereas adding the sizes
    // could overflow. With limit 10 and 8 bytes passed on, a piece of 2 is accepted and a piece of
    // 3 is refused whole.
    if (bytes.size() > limit_ - total_) {
      return stopped(CliError::general(std::string(messages::extracted_too_large())));
    }
    total_ += bytes.size();
    auto written =
        sink_(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    if (!written) return stopped(std::move(written).error());
    return {};
  }

  std::optional<CliError>& failure() { return failure_; }

 private:
  jex::stream::IoResult stopped(CliError why) {
    failure_ = std::move(why);
    return from_library::sink_refusal();
  }

  // Held by reference, so the caller's sink must outlive this object.
  const ByteSink& sink_;
  std::uint64_t limit_;
  std::uint64_t total_ = 0;
  std::optional<CliError> failure_;
};

constexpr std::size_t kCopySize = std::size_t{32} * 1024;

}  // namespace

bool has_gzip_magic(std::string_view bytes) {
  return jex::document_form(bytes, jex::FormRule::Header) == jex::DocumentForm::Gzip;
}

CliResult<std::uint64_t> gunzip_stream_limited(jex::stream::Source& source, const ByteSink& sink,
                                               std::uint64_t limit) {
  LimitedSink limited(sink, limit);
  auto expanded = jex::gzip::decode_gzip_member(source, limited, kCopySize);
  if (!expanded && from_library::stopped_by_sink(expanded.error()) && limited.failure())
    return fail(std::move(*limited.failure()));
  if (!expanded) return fail(from_library::decode_failure(expanded.error()));
  return *expanded;
}

CliResult<std::string> gunzip_limited(std::string_view bytes) {
  // Input without the signature is returned as a copy, so a caller need not know whether a
  // download was compressed.
  if (!has_gzip_magic(bytes)) return std::string(bytes);
  jex::stream::Source source(
      std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()), -1);
  std::string out;
  auto sink = [&](std::string_view piece) -> CliResult<void> {
    out.append(piece);
    return {};
  };
  // The lambda is converted to a temporary ByteSink that lives until this call has returned, which
  // is long enough for the reference LimitedSink holds.
  auto expanded = gunzip_stream_limited(source, sink);
  if (!expanded) return fail(expanded.error());
  return out;
}

}  // namespace plotvane::cli
