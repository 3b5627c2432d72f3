/*
 * Takes a call from its name to its answer. dispatch_command finds the row and picks the thread,
 * run_call extracts the arguments and invokes the handler, and answer turns the outcome into a
 * resolve or a reject on the call's responder. Errors from extraction, handlers and stray
 * exceptions all leave through reject_call.
 */
#include "ipc/dispatch.h"

#include "plotvane/shell/pools.h"

namespace plotvane::app {

namespace {

void answer(shell::Responder& responder, Outcome outcome) {
  if (!outcome) {
    reject_call(responder, outcome.error());
    return;
  }
  std::visit(
      [&](auto& value) {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, JsonAnswer>) {
          responder.resolve_json(std::move(value.text));
        } else if constexpr (std::is_same_v<T, RawAnswer>) {
          if (value.file) {
            responder.resolve_file(std::move(value.file));
          } else {
            responder.resolve_raw(std::move(value.bytes));
          }
        }
      },
      *outcome);
}

void run_call(shell::App& app, shell::InvokeRequest& request, const CommandRow& row) {
  // Copied before the try block, so the catch below can still reject the call.
  shell::Responder responder = request.responder;
  try {
    auto call = extract_call(app, request, row);
    if (!call) {
      reject_call(responder, call.error());
      return;
    }
    answer(responder, row.handler.invoke(*call));
  } catch (const std::exception& e) {
    // Handlers answer with errors; this only keeps a stray throw from leaving a call
    // unanswered.
    reject_call(responder, DesktopError::task_failed(shell::task_failed_text(e.what())));
  }
}

}  // namespace

std::string command_error(const DesktopError& error) {
  return shell::json_string(error.message());
}

void reject_call(shell::Responder& responder, const DesktopError& error) {
  responder.reject(command_error(error), std::string(kind_name(error.kind())));
}

const CommandRow* find_command(std::span<const CommandRow> rows, std::string_view name) {
  for (const CommandRow& row : rows) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

bool dispatch_command(shell::App& app, shell::InvokeRequest& request,
                      std::span<const CommandRow> rows) {
  const CommandRow* row = find_command(rows, request.cmd);
  // The request has not been moved yet, so the shell gets it back whole.
  if (row == nullptr) return false;
  if (row->runs == Runs::at_once) {
    run_call(app, request, *row);
    return true;
  }
  // The job outlives this function, so it takes its own copy of app and the request by move; the
  // caller's request must not be used afterwards. Only the row stays a pointer, into the constant
  // table.
  shell::WorkerPool& pool = row->runs == Runs::task ? app.task_pool() : app.blocking_pool();
  (void)pool.spawn(
      [app, request = std::move(request), row]() mutable { run_call(app, request, *row); });
  return true;
}

shell::InvokeHandler make_invoke_handler(std::span<const CommandRow> rows) {
  // Captures the span, not the rows, so the table must outlive the returned handler.
  return [rows](shell::App& app, shell::InvokeRequest& request) {
    return dispatch_command(app, request, rows);
  };
}

}  // namespace plotvane::app
