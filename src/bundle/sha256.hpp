#pragma once
// The two SHA-256 block functions behind detail::sha256_hex, selectable so that both can be tested.

#include <cstddef>
#include <string>

namespace quorvel::detail {

// True when the processor has SHA instructions that sha256_hex uses.
bool sha256_hardware_available();

// sha256_hex with the hardware block function (where available) or the portable one.
std::string sha256_hex_using(bool hardware, const void* data, std::size_t size);

}  // namespace quorvel::detail
