/*
 * Resolves a token and builds the service client from it, optionally rewording a sign-in failure.
 */
#include "commands/service_client.h"

#include "remote/remote_messages.h"
#include "remote/sign_in.h"

namespace plotvane::cli {

CliResult<ApiClient> build_api_client(const Cli& cli) {
  auto token = resolve_bearer_token(cli.token);
  if (!token) return fail(token.error());
  return ApiClient::create(cli.api_url, std::move(token->token));
}

CliResult<ApiClient> cloud_sign_in_error(const Cli& cli, bool cloud) {
  auto client = build_api_client(cli);
  // Only Auth failures are reworded, with the original text kept inside the new message; other
  // kinds pass through unchanged.
  if (!client && cloud && client.error().kind() == CliError::Kind::Auth) {
    return fail(CliError::auth(messages::cloud_sign_in_required(client.error().message())));
  }
  return client;
}

}  // namespace plotvane::cli
