// The application's invoke handler: finds a call's row by name, extracts its parameters
// in the row's order and runs the row's handler where the row says: at once on the
// calling (IPC) thread, as a task on the task pool, or on the blocking pool.
#pragma once

#include <span>
#include <string>

#include "ipc/call.h"
#include "ipc/command_row.h"
#include "plotvane/shell/app.h"

namespace plotvane::app {

// True when the name is one of `rows`: the answer then belongs to the dispatcher or the
// job it started. False leaves the call to the shell ("Command {} not found"). The rows
// outlive every call (a constant table).
bool dispatch_command(shell::App& app, shell::InvokeRequest& request,
                      std::span<const CommandRow> rows);

// The rejection value of a command's error: its message as a JSON string.
std::string command_error(const DesktopError& error);
// Rejects the call with `error`: command_error's value, and the kind's name beside it.
// The one place where an error becomes what the front end sees.
void reject_call(shell::Responder& responder, const DesktopError& error);

// Extracts the parameters of `row` from the request; the first failure.
Result<Call> extract_call(shell::App& app, shell::InvokeRequest& request, const CommandRow& row);

shell::InvokeHandler make_invoke_handler(std::span<const CommandRow> rows);

}  // namespace plotvane::app
