// The application's invoke handler: matches a call's name against the command table,
// extracts its parameters in table order and runs its handler, at once on the calling
// (IPC) thread or as a task on the task pool.
#pragma once

#include <memory>
#include <string>

#include "ipc/call.h"
#include "ipc/command_table.h"
#include "ipc/handler_registry.h"
#include "plotvane/shell/app.h"

namespace plotvane::app {

// True when the name is a command: the answer then belongs to the dispatcher or the
// task it started. False leaves the call to the shell ("Command {} not found").
bool dispatch_command(shell::App& app, shell::InvokeRequest& request,
                      const std::shared_ptr<const HandlerRegistry>& registry);

// The rejection value of a command's error: its message as a JSON string. The one
// place where an error becomes what the front end sees.
std::string command_error(const DesktopError& error);

// Extracts the parameters of `row` from the request; the first failure.
Result<Call> extract_call(shell::App& app, shell::InvokeRequest& request, const CommandRow& row,
                          const HandlerRegistry& registry);

shell::InvokeHandler make_invoke_handler();

}  // namespace plotvane::app
