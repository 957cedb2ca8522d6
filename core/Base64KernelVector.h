#pragma once
// The loop of the vector base64 kernels, shared by the SSSE3 and AVX2 ones.
// Each character's value comes from byte shuffles on its high and low nibbles
// (a character outside the alphabet, '=' included, shows in the same
// lookups), then multiply-adds pack four 6-bit values into three bytes. A step
// holding any other character, and the tail, go to the scalar kernel, which
// decides padding and errors.
//
// Include it only from a kernel's own translation unit, after defining
// VANTLE_BASE64_TARGET as the target attribute of its instruction set: the
// loop is compiled for that set. Ops gives the vector type and its operations:
//   Vec, kWidth (characters per step), Table(16 bytes) (the 16-byte table in
//   every lane), Load, Set1Byte, Set1Word, And, ShiftRight4 (32-bit lanes),
//   Shuffle, Add, Equal, MultiplyAddBytes, MultiplyAddWords, AnyBoth (true
//   when some byte is set in both), Store (the kWidth / 4 * 3 bytes).
#include <immintrin.h>

#include "core/Base64KernelImpl.h"

namespace {

#ifndef VANTLE_BASE64_TARGET
#error "define VANTLE_BASE64_TARGET before including Base64KernelVector.h"
#endif

template <class Ops>
VANTLE_BASE64_TARGET ptrdiff_t DecodeBase64Vector(const char* text, size_t length, uint8_t* out)
{
    using Vec = typename Ops::Vec;
    const Vec lutLo = Ops::Table(
        _mm_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A));
    const Vec lutHi = Ops::Table(
        _mm_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10));
    const Vec lutRoll = Ops::Table(_mm_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0));
    const Vec mask2F = Ops::Set1Byte(0x2F);
    const Vec joinPairs = Ops::Set1Word(0x01400140);
    const Vec joinQuads = Ops::Set1Word(0x00011000);
    size_t i = 0;
    size_t o = 0;
    // The last group stays for the scalar kernel: it may be padded.
    while (i + Ops::kWidth + 4 <= length) {
        Vec s = Ops::Load(text + i);
        const Vec hiNibbles = Ops::And(Ops::ShiftRight4(s), mask2F);
        const Vec loNibbles = Ops::And(s, mask2F);
        if (Ops::AnyBoth(Ops::Shuffle(lutLo, loNibbles), Ops::Shuffle(lutHi, hiNibbles)))
            break;
        s = Ops::Add(s, Ops::Shuffle(lutRoll, Ops::Add(Ops::Equal(s, mask2F), hiNibbles)));
        Ops::Store(Ops::MultiplyAddWords(Ops::MultiplyAddBytes(s, joinPairs), joinQuads), out + o);
        i += Ops::kWidth;
        o += Ops::kWidth / 4 * 3;
    }
    const ptrdiff_t rest = Base64KernelScalar(text + i, length - i, out + o);
    return rest < 0 ? -1 : static_cast<ptrdiff_t>(o) + rest;
}

}  // namespace
