// sha256.h - SHA-256 (FIPS 180-4) of a byte buffer as lowercase hex, for
// the tool's canonical GIF dump (gif-frames --json), which names each
// frame's indices by their digest.
#ifndef VORNLZW_TOOLS_SHA256_H
#define VORNLZW_TOOLS_SHA256_H

#include <cstdint>
#include <span>
#include <string>

namespace vornlzw_tool {

std::string Sha256Hex(std::span<const std::uint8_t> data);

}  // namespace vornlzw_tool

#endif  // VORNLZW_TOOLS_SHA256_H
