// Managed states that the application builder creates before the app is built. Each
// guards its content with its own lock; commands, hooks and tasks find them through the
// shell's state lookup.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "plotvane/platform/breakable_mutex.h"

namespace plotvane::app {

// Opened document paths waiting for the window "main".
struct OpenFiles {
  platform::BreakableMutex mutex;
  std::deque<std::string> paths;
};

// Sign-in callback URLs waiting for the front end.
struct AuthCallbacks {
  platform::BreakableMutex mutex;
  std::deque<std::string> urls;
};

// Positions of the window controls, per window label; written, never read here.
struct TrafficLightState {
  struct Position {
    double x = 0;
    double y = 0;
  };
  platform::BreakableMutex mutex;
  std::map<std::string, Position> positions;
};

// The managed Python runtime's last status and its two flags.
struct RuntimeStatus {
  std::string phase;
  uint8_t completed_steps = 0;
  std::optional<uint64_t> completed_checks;
  std::optional<uint64_t> total_checks;
  std::optional<std::string> detail;
  std::optional<std::string> error;
};

struct PythonRuntimeSetup {
  platform::BreakableMutex mutex;
  RuntimeStatus last_status;
  bool running = false;
  bool cancelled = false;
};

}  // namespace plotvane::app
