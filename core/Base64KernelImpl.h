#pragma once
// The base64 kernels, one translation unit per instruction set; each has the
// contract of DecodeBase64Groups. The vector kernels decode the groups that
// hold only alphabet characters and leave the rest (padding, errors, the
// tail) to the scalar kernel, so all give the same results.
#include <cstddef>
#include <cstdint>

using Base64Kernel = ptrdiff_t (*)(const char* text, size_t length, uint8_t* out);

ptrdiff_t Base64KernelScalar(const char* text, size_t length, uint8_t* out);
ptrdiff_t Base64KernelSsse3(const char* text, size_t length, uint8_t* out);
ptrdiff_t Base64KernelAvx2(const char* text, size_t length, uint8_t* out);

// Value of each character: 0-63, kBase64Pad for '=', kBase64Bad otherwise.
constexpr uint8_t kBase64Pad = 0x40;
constexpr uint8_t kBase64Bad = 0x80;
extern const uint8_t kBase64Values[256];
