#pragma once
// The keyless reversible scrambler of the user's small record files
// ("Email.dat", "Identity.dat", enciphered "Address.dat" entries), of the
// search service's requests and replies and of old password check values. It
// hides the bytes from a casual look; it is no protection against anyone who
// has the program. Secrets inside those records are protected on their own
// (core/SecretStore.h).
//
// Three passes over the buffer, each driven by a full-period generator
// x -> (A * x + B) mod P over a power of two P: the bytes move one step along a
// walk seeded by their sum (which the move keeps, so the inverse finds the same
// walk), a byte stream is XOR-ed in, and disjoint byte pairs are rotated as
// 16-bit values. The generator constants are a stored format: buffers written
// with one choice cannot be read with another.
//
// Both functions keep no state and may run on any thread at once.
#include <cstdint>

// Scrambles length bytes in place; nothing happens for a null buffer or a
// length of 0 or less.
void Encrypt(void* buffer, int length);
// Restores what Encrypt made of a buffer of the same length.
void Decrypt(void* buffer, int length);
