#include "ipc/dispatch.h"

#include "plotvane/shell/pools.h"

namespace plotvane::app {

namespace {

void answer(shell::Responder& responder, Outcome outcome) {
  if (!outcome) {
    responder.reject(command_error(outcome.error()));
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

void run_call(shell::App& app, shell::InvokeRequest& request, size_t row_index,
              const HandlerRegistry& registry) {
  const CommandRow& row = command_table()[row_index];
  shell::Responder responder = request.responder;
  try {
    auto call = extract_call(app, request, row, registry);
    if (!call) {
      responder.reject(command_error(call.error()));
      return;
    }
    answer(responder, registry.handler(row_index)(*call));
  } catch (const std::exception& e) {
    // Handlers answer with errors; this only keeps a stray throw from leaving a call
    // unanswered.
    responder.reject(command_error(DesktopError::task_failed(shell::task_failed_text(e.what()))));
  }
}

}  // namespace

std::string command_error(const DesktopError& error) {
  return shell::json_string(error.message());
}

bool dispatch_command(shell::App& app, shell::InvokeRequest& request,
                      const std::shared_ptr<const HandlerRegistry>& registry) {
  auto row = find_command(request.cmd);
  if (!row) return false;
  if (command_table()[*row].runs == Runs::at_once) {
    run_call(app, request, *row, *registry);
    return true;
  }
  (void)app.task_pool().spawn([app, request = std::move(request), row = *row, registry]() mutable {
    run_call(app, request, row, *registry);
  });
  return true;
}

shell::InvokeHandler make_invoke_handler() {
  auto registry = std::make_shared<const HandlerRegistry>(make_registry());
  return [registry](shell::App& app, shell::InvokeRequest& request) {
    return dispatch_command(app, request, registry);
  };
}

}  // namespace plotvane::app
