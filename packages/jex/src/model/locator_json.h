// The JSON text form of an external-file locator, as stored in the locator table: a compact
// object {"kind":..,"path":..[,"originalPath":..]} in that member order.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "jex/error.h"
#include "jex/model/project.h"

namespace jex {

// The compact text form: members kind, path, then originalPath only when present; no blanks.
// Strings escape the quotation mark, the backslash and the control characters (\b \f \n \r \t,
// the others as lower-case \u00xx); every other byte, non-ASCII included, is written as is.
// Never fails.
std::string locator_to_json(const ExternalFileLocator& locator);

// Reads a locator from its text form. Accepts an object with the members in any order
// (unknown members skipped, originalPath null meaning none; kind as a string or a one-key
// object naming the kind) or an array [kind, path] / [kind, path, originalPath]. On failure
// returns an InvalidData error whose detail is the parser's message, e.g. "missing field
// `kind`" (checked before `path`) or "unknown variant `x`, expected `relative` or
// `absolute`".
Result<ExternalFileLocator> locator_from_json(std::string_view text);

}  // namespace jex
