#pragma once
// Arithmetic in GF(2^16) with the generator polynomial 0x1100B, the field of
// PAR2 recovery data. Addition is XOR; multiplication goes through log and
// antilog tables built once per process.
#include <cstdint>

namespace par2 {

constexpr uint32_t kGfGenerator = 0x1100B;
constexpr int kGfOrder = 65535;  // multiplicative order of 2, the field's primitive element

uint16_t GfMultiply(uint16_t a, uint16_t b);
// a / b; b must not be 0.
uint16_t GfDivide(uint16_t a, uint16_t b);
// The inverse of a non-zero a.
uint16_t GfInverse(uint16_t a);
// a raised to the power e.
uint16_t GfPower(uint16_t a, uint32_t e);
// 2 raised to the power e.
uint16_t GfExp2(uint32_t e);

// The constant of the index-th input slice of a recovery set (index < 32,768):
// the index-th power of two whose exponent shares no factor with 65,535.
uint16_t InputConstant(int index);

}  // namespace par2
