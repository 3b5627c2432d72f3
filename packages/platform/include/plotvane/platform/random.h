// Random values from the kernel (getrandom). These never fail in practice; a failing
// getrandom aborts rather than hand out predictable values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace plotvane::platform {

void random_bytes(std::span<std::byte> out);
std::uint64_t random_u64();
// `count` lower-case hexadecimal digits.
std::string random_hex(std::size_t count);
// `count` characters from A-Z, a-z, 0-9.
std::string random_alphanumeric(std::size_t count);

}  // namespace plotvane::platform
