/*
 * Fails check-job with a not_built_yet message; the arguments go unread.
 */
#include "arms/arms.h"
#include "errors/messages.h"

namespace plotvane::cli {

CliResult<void> run_check_job(const CheckJob&, Context&) { return fail(messages::not_built_yet("check-job")); }

}  // namespace plotvane::cli
