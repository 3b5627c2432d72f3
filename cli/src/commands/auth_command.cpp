// auth status, login, logout and token.
#include "commands/command_table.h"
#include "common/stdin_text.h"
#include "output/printers.h"
#include "output/records.h"
#include "remote/remote_messages.h"
#include "remote/sign_in.h"

namespace plotvane::cli {
namespace {

void print_auth_status(OutputMode mode, const AuthStatus& status) {
  print_record_result(mode, status, [&] {
    auto& out = stdout_writer();
    // A failed check prints one line with its source and stops, so the account lines below appear
    // only for an authenticated status.
    if (!status.authenticated) {
      out.line("Authenticated: No (" + status.source + ")");
      return;
    }
    out.line("Authenticated: Yes");
    // Missing account fields show as "-", while the token line further down is left out altogether
    // when there is no preview.
    out.line("User ID: " + status.user_id.value_or("-"));
    out.line("Email: " + status.email.value_or("-"));
    out.line("Name: " + status.name.value_or("-"));
    out.line("Source: " + status.source);
    if (status.token_preview) out.line("Token: " + *status.token_preview);
  });
}

// The token of `auth login`: TOKEN as given, or with "-" the text piped into
// standard input (a terminal or nothing piped is refused before anything changes).
CliResult<std::string> login_token(const AuthLoginArgs& args) {
  if (args.token != "-") {
    // The notice goes to standard error, so standard output carries only the command's result.
    write_stderr_line(messages::login_token_on_command_line());
    return args.token;
  }
  auto piped = read_stdin_text();
  // Two layers are checked in turn: the outer one holds a read error, the inner one is empty when
  // there was no text. Only after both is the double dereference below valid.
  if (!piped) return fail(piped.error());
  if (!*piped) return fail(CliError::invalid_args(std::string(messages::login_stdin_empty())));
  return std::move(**piped);
}

}  // namespace

CliResult<void> run_auth_status(const AuthStatusArgs&, Context& ctx) {
  print_auth_status(ctx.output, check_auth_status(ctx.cli.api_url, ctx.cli.token));
  return {};
}

CliResult<void> run_auth_login(const AuthLoginArgs& args, Context& ctx) {
  auto token = login_token(args);
  if (!token) return fail(token.error());
  if (auto saved = save_bearer_login(*token); !saved) return saved;
  // The new token is passed directly instead of ctx.cli.token, so the printed status describes the
  // token just saved. An unauthenticated status is still printed and the command still succeeds.
  const AuthStatus status = check_auth_status(ctx.cli.api_url, *token);
  print_record_result(ctx.output, status, [] {
    stdout_writer().line("Successfully saved authentication token to system keyring.");
  });
  return {};
}

CliResult<void> run_auth_logout(const AuthLogoutArgs&, Context& ctx) {
  if (auto cleared = clear_bearer_login(); !cleared) return cleared;
  const nlohmann::json result = {{"cleared", true}};
  // print_machine_form returns false when the mode has no machine form, and only then is the
  // sentence printed.
  if (!print_machine_form(ctx.output, result)) {
    stdout_writer().line("Authentication token removed from system keyring.");
  }
  return {};
}

CliResult<void> run_auth_token(const AuthTokenArgs&, Context& ctx) {
  auto resolved = resolve_bearer_token(ctx.cli.token);
  if (!resolved) return fail(resolved.error());
  const nlohmann::json result = {{"source", token_source_text(resolved->source)},
                                 {"token", resolved->token}};
  // The plain form is the bare token on its own line, and the source appears only in the machine
  // form.
  if (!print_machine_form(ctx.output, result)) stdout_writer().line(resolved->token);
  return {};
}

}  // namespace plotvane::cli
