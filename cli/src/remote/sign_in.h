// The bearer token and the sign-in state shared with the desktop application: which
// token a command uses and where it came from, `auth login` / `auth logout` against
// the credential store with the session-restore marker, and the session check of
// `auth status`.
//
// The marker ("session-restore-disabled" in the desktop's application-data folder)
// is in place before the stored token changes and is removed only after a token was
// stored; while it exists no program takes the token from the store.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "errors/cli_error.h"
#include "output/records.h"
#include "plotvane/http/client.h"

namespace plotvane::cli {

using http::TlsTrust;

enum class TokenSource { Flag, Env, Keyring };

// "flag (--token)", "environment (PLOTVANE_TOKEN)", "system keyring (com.harvolin.plotvane)".
std::string_view token_source_text(TokenSource source);

struct ResolvedToken {
  std::string token;
  TokenSource source;
};

// <roaming app data>/com.harvolin.plotvane/session-restore-disabled, or Auth
// "Cannot locate the shared session directory".
CliResult<std::filesystem::path> session_restore_marker_path();
// Creates the folder and an empty marker (truncating one that exists); Auth with the
// system's text on failure.
CliResult<void> write_session_restore_marker(const std::filesystem::path& marker);

// The flag (trimmed), else PLOTVANE_TOKEN (trimmed, valid UTF-8 only), else the stored
// token exactly as stored, but only when the marker can be located and is absent.
// Anything else, store failures included, ends in Auth with the no-token text.
CliResult<ResolvedToken> resolve_bearer_token(const std::optional<std::string>& flag);

// Marker, store `token` as given, remove the marker (a marker already gone counts as
// removed). Each failure stops at its step as Auth with that step's text.
CliResult<void> save_bearer_login(std::string_view token);
// Marker, then delete the stored token (none stored is fine); the marker stays.
CliResult<void> clear_bearer_login();

// "***" for a token of at most 10 bytes, else its first four characters, "..." and
// its last four.
std::string token_preview(std::string_view token);

// Asks "{api_url}/session" who the resolved token belongs to. Never fails: every
// problem is reported in `authenticated` false and `source`.
AuthStatus check_auth_status(std::string_view api_url, const std::optional<std::string>& flag,
                             const TlsTrust& trust = {});

}  // namespace plotvane::cli
