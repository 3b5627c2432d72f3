// Output files through the platform's atomic writer (see atomic_output.h).
#include "files/atomic_output.h"

namespace jex::files {

Result<AtomicOutput> open_output(const std::filesystem::path& target) {
  auto out = AtomicOutput::create_output(target);
  if (!out) return std::unexpected(stream::os_failure(out.error().code()));
  return std::move(*out);
}

Result<void> commit_output(AtomicOutput& out, stream::ErrorText style) {
  // The errno is kept as a number beside the styled text, so callers can still test it.
  auto fail = [style](const plotvane::platform::PlatformError& e) {
    return std::unexpected(JexError::io(stream::os_error_text(e.code(), style), e.code()));
  };
  // Syncing comes first so that the rename doesn't put unflushed data under the target's name; a
  // failed sync returns before the rename is tried.
  if (auto synced = out.sync(); !synced) return fail(synced.error());
  if (auto done = out.commit_replace(); !done) return fail(done.error());
  return {};
}

}  // namespace jex::files
