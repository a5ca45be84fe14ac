#pragma once
// The digest that DXC's validator writes into a DXIL container's header: the
// "retail" hash of the container's bytes after the digest field, a variant of
// MD5 (RFC 1321) that puts the message length in bits in the first word of
// the last block and (length in bits / 4) | 1 in its last word, in place of
// MD5's 64-bit length at the end.
#include <array>
#include <cstdint>
#include <span>

namespace vantor::dxil {

using Digest = std::array<uint8_t, 16>;

// The retail hash of `bytes` (the four MD5 state words, little-endian).
Digest RetailHash(std::span<const uint8_t> bytes);

// The digest a signed container must carry: the retail hash of everything
// after the 20 bytes of magic and digest. An empty digest for fewer bytes.
Digest ContainerDigest(std::span<const uint8_t> container);

}  // namespace vantor::dxil
