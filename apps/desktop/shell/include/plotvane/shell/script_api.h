// The script API the shell puts into every page of the application's origin: its core
// script (calls, events, raw bodies) and one small guest script per plugin, each of
// which does nothing unless the core script's global object is there.
//
// The core script reaches native code through window.__PLOTVANE_TRANSPORT__(message),
// which the window backend provides: message {cmd, args (JSON text) | body (Uint8Array),
// headers}; it resolves with {ok, value (JSON text) | body (Uint8Array)} or
// {ok: false, error (JSON text)}. Events reach the page through
// window.__PLOTVANE_INTERNALS__.dispatch(event, payload).
#pragma once

#include <string>
#include <vector>

namespace plotvane::shell {

// The core script, then the guest scripts of deep link, dialog, file system, HTTP, log,
// opener, operating-system information, shell, store, updater and window state.
std::vector<std::string> global_script_api();

}  // namespace plotvane::shell
