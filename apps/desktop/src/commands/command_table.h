// The application's IPC command surface in one table: for each command its name, where
// it runs and its handler, whose signature gives the parameters (ipc/handler.h). Above
// every concern: the table names each concern's handlers.
#pragma once

#include <span>

#include "ipc/command_row.h"

namespace plotvane::app {

std::span<const CommandRow> command_table();

}  // namespace plotvane::app
