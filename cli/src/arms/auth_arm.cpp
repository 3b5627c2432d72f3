/*
 * Answers the four auth subcommands with a failure whose not_built_yet message carries the
 * command's own words. The arguments and the context are unnamed parameters, so a login token goes
 * unread.
 */
#include "arms/arms.h"
#include "errors/messages.h"

namespace plotvane::cli {

CliResult<void> run_auth_status(const AuthStatusArgs&, Context&) { return fail(messages::not_built_yet("auth status")); }

CliResult<void> run_auth_login(const AuthLoginArgs&, Context&) { return fail(messages::not_built_yet("auth login")); }

CliResult<void> run_auth_logout(const AuthLogoutArgs&, Context&) { return fail(messages::not_built_yet("auth logout")); }

CliResult<void> run_auth_token(const AuthTokenArgs&, Context&) { return fail(messages::not_built_yet("auth token")); }

}  // namespace plotvane::cli
