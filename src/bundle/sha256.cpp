// SHA-256 (FIPS 180-4) over one byte range, as lower-case hexadecimal text. Verifying a bundle hashes
// every byte of it twice, so the SHA instructions of x86-64 or of ARMv8 are used where the processor has them.

#include "bundle/sha256.hpp"

#include <cstdint>
#include <cstring>
#include <string>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#elif defined(__aarch64__)
#include <arm_neon.h>
#include <asm/hwcap.h>
#include <sys/auxv.h>
#endif

#include "quorvel/bundle.hpp"

namespace quorvel::detail {
namespace {

// Per-round constants: round i of compress_portable adds kRound[i], and both hardware paths load
// them four at a time from kRound + 4 * group.
constexpr std::uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// Every call here uses n between 2 and 25, so neither shift is by 0 or 32, which would be
// undefined for a 32-bit value.
inline std::uint32_t rotate_right(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// SHA-256 reads message words big-endian, so the bytes are assembled by hand to give the same word
// on any host byte order.
inline std::uint32_t load_big_endian(const unsigned char* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
}

// Processes one 64-byte block: expands its 16 words into a 64-word schedule, runs 64 rounds on
// working copies of the state, then adds the copies back into the state. All additions wrap modulo
// 2^32 through uint32_t.
void compress_portable(std::uint32_t state[8], const unsigned char* block) {
    std::uint32_t w[64];
    for (int i = 0; i < 16; ++i) w[i] = load_big_endian(block + 4 * i);
    for (int i = 16; i < 64; ++i) {
        const std::uint32_t s0 = rotate_right(w[i - 15], 7) ^ rotate_right(w[i - 15], 18) ^ (w[i - 15] >> 3);
        const std::uint32_t s1 = rotate_right(w[i - 2], 17) ^ rotate_right(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    std::uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    for (int i = 0; i < 64; ++i) {
        const std::uint32_t sum1 = rotate_right(e, 6) ^ rotate_right(e, 11) ^ rotate_right(e, 25);
        const std::uint32_t choice = (e & f) ^ (~e & g);
        const std::uint32_t t1 = h + sum1 + choice + kRound[i] + w[i];
        const std::uint32_t sum0 = rotate_right(a, 2) ^ rotate_right(a, 13) ^ rotate_right(a, 22);
        const std::uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
        const std::uint32_t t2 = sum0 + majority;
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
}

// Used when no SHA instructions exist and whenever sha256_hex_using is asked for the portable
// path.
void compress_blocks_portable(std::uint32_t state[8], const unsigned char* data, std::size_t blocks) {
    for (std::size_t i = 0; i < blocks; ++i) compress_portable(state, data + 64 * i);
}

#if defined(__x86_64__)

// SSSE3 and SSE4.1 come from CPUID leaf 1 and SHA from leaf 7 subleaf 0, EBX bit 29.
// compress_blocks_sha_ni needs all three, matching its target attribute.
bool cpu_has_sha_extensions() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
    const bool sse = (c & bit_SSSE3) != 0 && (c & bit_SSE4_1) != 0;
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
    return sse && (b & (1u << 29)) != 0;
}

// Four rounds per step: the message schedule of 16 words lives in four vectors, each group computed from
// the four before it; the state is kept as the ABEF and CDGH halves the instructions take.
__attribute__((target("sha,sse4.1,ssse3"))) void compress_blocks_sha_ni(std::uint32_t state[8],
                                                                         const unsigned char* data,
                                                                         std::size_t blocks) {
    // Applied with _mm_shuffle_epi8 to each 16 loaded bytes, so message words are read big-endian,
    // as load_big_endian does.
    const __m128i byte_swap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    // These shuffles, the alignr and the blend repack the state from A..H order into the ABEF and
    // CDGH halves that sha256rnds2 expects; the same steps in reverse write it back after the last
    // block.
    __m128i cdab = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0xB1);
    __m128i efgh = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4)), 0x1B);
    __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
    __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);
    for (std::size_t block = 0; block < blocks; ++block, data += 64) {
        // Kept for the feed-forward addition once this block's 64 rounds are done.
        const __m128i abef_saved = abef;
        const __m128i cdgh_saved = cdgh;
        __m128i w[4];
        for (int i = 0; i < 4; ++i) {
            w[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i)), byte_swap);
        }
#pragma GCC unroll 16
        for (int group = 0; group < 16; ++group) {
            if (group >= 4) {
                // W[t] = s1(W[t-2]) + W[t-7] + s0(W[t-15]) + W[t-16], four words at a time.
                __m128i next = _mm_sha256msg1_epu32(w[group % 4], w[(group + 1) % 4]);
                next = _mm_add_epi32(next, _mm_alignr_epi8(w[(group + 3) % 4], w[(group + 2) % 4], 4));
                w[group % 4] = _mm_sha256msg2_epu32(next, w[(group + 3) % 4]);
            }
            __m128i words = _mm_add_epi32(
                w[group % 4], _mm_loadu_si128(reinterpret_cast<const __m128i*>(kRound + 4 * group)));
            // Each sha256rnds2 runs two rounds on the low two words. The shuffle brings the other
            // two words down, and the roles of cdgh and abef swap between the calls, giving four
            // rounds per group.
            cdgh = _mm_sha256rnds2_epu32(cdgh, abef, words);
            words = _mm_shuffle_epi32(words, 0x0E);
            abef = _mm_sha256rnds2_epu32(abef, cdgh, words);
        }
        abef = _mm_add_epi32(abef, abef_saved);
        cdgh = _mm_add_epi32(cdgh, cdgh_saved);
    }
    const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
    const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_blend_epi16(feba, dchg, 0xF0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), _mm_alignr_epi8(dchg, feba, 8));
}

#elif defined(__aarch64__)

// Four rounds per step as on x86-64, with the state in its natural ABCD and EFGH halves. GCC 12 declares the
// SHA-256 intrinsics under "+crypto" (SHA-2 and AES) and refuses them to a function built for "+sha2" alone;
// only SHA-2 instructions are emitted.
__attribute__((target("+crypto"))) void compress_blocks_arm_sha2(std::uint32_t state[8], const unsigned char* data,
                                                                std::size_t blocks) {
    // The ARM instructions take the state in natural order, so no repacking is needed on load or
    // store.
    uint32x4_t abcd = vld1q_u32(state);
    uint32x4_t efgh = vld1q_u32(state + 4);
    for (std::size_t block = 0; block < blocks; ++block, data += 64) {
        const uint32x4_t abcd_saved = abcd;
        const uint32x4_t efgh_saved = efgh;
        uint32x4_t w[4];
        for (int i = 0; i < 4; ++i) w[i] = vreinterpretq_u32_u8(vrev32q_u8(vld1q_u8(data + 16 * i)));
#pragma GCC unroll 16
        for (int group = 0; group < 16; ++group) {
            if (group >= 4) {
                // W[t] = s1(W[t-2]) + W[t-7] + s0(W[t-15]) + W[t-16], four words at a time.
                w[group % 4] = vsha256su1q_u32(vsha256su0q_u32(w[group % 4], w[(group + 1) % 4]),
                                               w[(group + 2) % 4], w[(group + 3) % 4]);
            }
            const uint32x4_t words = vaddq_u32(w[group % 4], vld1q_u32(kRound + 4 * group));
            // vsha256h2q_u32 needs this group's abcd from before vsha256hq_u32 updated it; passing
            // the updated abcd would corrupt the digest.
            const uint32x4_t abcd_before = abcd;
            abcd = vsha256hq_u32(abcd, efgh, words);
            efgh = vsha256h2q_u32(efgh, abcd_before, words);
        }
        abcd = vaddq_u32(abcd, abcd_saved);
        efgh = vaddq_u32(efgh, efgh_saved);
    }
    vst1q_u32(state, abcd);
    vst1q_u32(state + 4, efgh);
}

#endif

using CompressBlocks = void (*)(std::uint32_t*, const unsigned char*, std::size_t);

// A null result means the portable path is used.
CompressBlocks hardware_compress() {
#if defined(__x86_64__)
    if (cpu_has_sha_extensions()) return compress_blocks_sha_ni;
#elif defined(__aarch64__)
    // On this platform the SHA-2 feature is read from the kernel's auxiliary vector instead of
    // CPUID.
    if ((getauxval(AT_HWCAP) & HWCAP_SHA2) != 0) return compress_blocks_arm_sha2;
#endif
    return nullptr;
}

std::string digest(CompressBlocks compress_blocks, const void* data, std::size_t size) {
    std::uint32_t state[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                              0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    // whole is the largest multiple of 64 not above size; those blocks are compressed straight
    // from the caller's buffer without copying.
    const std::size_t whole = size - size % 64;
    if (whole != 0) compress_blocks(state, bytes, whole / 64);

    // The tail, the 0x80 marker and the message length in bits fill one or two last blocks.
    unsigned char tail[128] = {};
    const std::size_t rest = size - whole;
    if (rest != 0) std::memcpy(tail, bytes + whole, rest);
    tail[rest] = 0x80;
    // For rest 55, the marker sits at byte 55 and the length fills bytes 56..63 of one block. For
    // rest 56, the eight length bytes no longer fit after the marker, so two blocks are used. For
    // size 0, a single block holds only the marker and a zero length.
    const std::size_t tail_size = rest < 56 ? 64 : 128;
    const std::uint64_t bits = static_cast<std::uint64_t>(size) * 8;
    // Writes the message length in bits big-endian into the last eight bytes of the padded tail.
    for (int i = 0; i < 8; ++i) tail[tail_size - 1 - i] = static_cast<unsigned char>(bits >> (8 * i));
    compress_blocks(state, tail, tail_size / 64);

    static constexpr char kHex[] = "0123456789abcdef";
    std::string text(64, '0');
    // Each state word is written big-endian, two lower-case hex digits per byte, filling all 64
    // characters.
    for (int i = 0; i < 8; ++i) {
        for (int j = 0; j < 4; ++j) {
            const unsigned byte = (state[i] >> (24 - 8 * j)) & 0xFF;
            text[8 * i + 2 * j] = kHex[byte >> 4];
            text[8 * i + 2 * j + 1] = kHex[byte & 0xF];
        }
    }
    return text;
}

}  // namespace

bool sha256_hardware_available() { return hardware_compress() != nullptr; }

std::string sha256_hex_using(bool hardware, const void* data, std::size_t size) {
    // A function-local static is initialised once, thread-safely, so processor detection runs only
    // on the first call.
    static const CompressBlocks accelerated = hardware_compress();
    // Passing false forces the portable function, so tests can compare both paths on the same
    // input.
    return digest(hardware && accelerated != nullptr ? accelerated : compress_blocks_portable, data, size);
}

// Uses the hardware path whenever the processor supports it.
std::string sha256_hex(const void* data, std::size_t size) { return sha256_hex_using(true, data, size); }

}  // namespace quorvel::detail
