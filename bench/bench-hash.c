/* Hashing benchmark guest: SHA-256 of a buffer (rotates, shifts, logical
   operations with shifted operands and additions), with a 64-bit
   multiply-and-rotate hash and a CRC computed bit by bit beside it,
   repeated SCALE times.  Every round runs the same instructions; the
   round number only enters the checksums.  Prints one checksum per kernel
   and a total. */
#include "bench-report.h"

/* Fills one static buffer from a fixed start value, then hashes it in three ways per round and
   folds each result into its own sum. The kernels only read the buffer, so fill has to run once
   before the first round and a kernel returns the same value every time. Two of them also hash a
   short known text: kernel_sha256 reduces that to a pass bit, while kernel_crc puts the CRC itself
   in the upper half of its result. */
static uint32_t ror32(uint32_t x, unsigned n) { return (x >> n) | (x << (32 - n)); }
/* As with ror32, n must lie strictly between 0 and the word width, since a shift by the full width
   is undefined in C. */
static uint64_t rol64(uint64_t x, unsigned n) { return (x << n) | (x >> (64 - n)); }

static const uint32_t sha_k[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

struct sha256 {
    uint32_t h[8];
    uint64_t length;
};

/* Folds the 64 bytes at p into the state h. Words are built from single bytes, high byte first, so
   neither the alignment of p nor the host's byte order matters. */
static __attribute__((noinline)) void sha256_block(uint32_t h[8], const uint8_t *p)
{
    uint32_t w[64];
    for (int i = 0; i < 16; i++)
        w[i] = (uint32_t)p[4 * i] << 24 | (uint32_t)p[4 * i + 1] << 16 |
               (uint32_t)p[4 * i + 2] << 8 | p[4 * i + 3];
    /* Has to run upwards, because w[i] uses w[i - 2], which this same loop may just have written. */
    for (int i = 16; i < 64; i++) {
        uint32_t s0 = ror32(w[i - 15], 7) ^ ror32(w[i - 15], 18) ^ (w[i - 15] >> 3);
        uint32_t s1 = ror32(w[i - 2], 17) ^ ror32(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], k = h[7];
    for (int i = 0; i < 64; i++) {
        uint32_t s1 = ror32(e, 6) ^ ror32(e, 11) ^ ror32(e, 25);
        /* Takes the bit of f where e has a 1 and the bit of g where it has a 0. */
        uint32_t ch = (e & f) ^ (~e & g);
        uint32_t t1 = k + s1 + ch + sha_k[i] + w[i];
        uint32_t s0 = ror32(a, 2) ^ ror32(a, 13) ^ ror32(a, 22);
        uint32_t maj = (a & b) ^ (a & c) ^ (b & c);
        uint32_t t2 = s0 + maj;
        /* The registers move from the last to the first, so each value is read before it is
           overwritten; e needs the old d, and b the old a. */
        k = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    /* Adding to the old state chains the blocks: the next call starts from this sum. */
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
    h[5] += f;
    h[6] += g;
    h[7] += k;
}

/* Uses out as the running state as well as the result, which is left as eight native words and not
   as a byte string. */
static void sha256(uint32_t out[8], const uint8_t *data, size_t n)
{
    static const uint32_t init[8] = { 0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                      0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19 };
    for (int i = 0; i < 8; i++)
        out[i] = init[i];
    size_t i = 0;
    for (; i + 64 <= n; i += 64)
        sha256_block(out, data + i);
    uint8_t last[128] = { 0 };
    size_t rest = n - i;
    for (size_t k = 0; k < rest; k++)
        last[k] = data[i + k];
    last[rest] = 0x80;
    /* Padding needs nine bytes after the rest: the 0x80 marker and eight of length. For DATA - 5 =
       16379 bytes the rest is 59, and 59 + 9 = 68 takes two blocks; for three bytes, 12 fits in
       one. */
    size_t blocks = rest + 9 <= 64 ? 1 : 2;
    uint64_t bits = (uint64_t)n * 8;
    /* Stores the bit count high byte first at the very end of the last block; three bytes of input
       leave 24 in last[63]. */
    for (int k = 0; k < 8; k++)
        last[blocks * 64 - 1 - k] = (uint8_t)(bits >> (8 * k));
    for (size_t k = 0; k < blocks; k++)
        sha256_block(out, last + 64 * k);
}

#define DATA 16384
static uint8_t data[DATA];

static void fill(void)
{
    /* The start must not be zero, since shifts and XORs would then keep x at zero for good. */
    uint64_t x = 0x9e3779b97f4a7c15ull;
    for (int i = 0; i < DATA; i++) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        data[i] = (uint8_t)(x >> 32);
    }
}

static uint64_t kernel_sha256(void)
{
    uint32_t digest[8];
    sha256(digest, data, DATA - 5);
    /* "abc", whose digest everyone knows, as a check of the kernel. */
    uint32_t abc[8];
    sha256(abc, (const uint8_t *)"abc", 3);
    uint64_t h = 0;
    for (int i = 0; i < 8; i++)
        h = h << 8 ^ digest[i];
    /* The low bit is 1 when the first and last words of the check digest are right, so a wrong
       digest shows in the checksum. */
    return h << 1 | (abc[0] == 0xba7816bf && abc[7] == 0xf20015ad);
}

/* A 64-bit hash of words: multiplies, rotates and shifted XORs. */
static __attribute__((noinline)) uint64_t mix_hash(const uint8_t *p, size_t n, uint64_t seed)
{
    const uint64_t m1 = 0x87c37b91114253d5ull, m2 = 0x4cf5ad432745937full;
    /* The length enters the start value, so it affects the hash even where the words read are the
       same. */
    uint64_t h = seed ^ (n * m1);
    /* Only whole words are hashed: of DATA - 3 = 16381 bytes, 2047 words are read and the last
       five bytes are left out. */
    for (size_t i = 0; i + 8 <= n; i += 8) {
        /* Joining bytes, low byte first, allows any alignment, which the call with data + 3 relies
           on. */
        uint64_t k = (uint64_t)p[i] | (uint64_t)p[i + 1] << 8 | (uint64_t)p[i + 2] << 16 |
                     (uint64_t)p[i + 3] << 24 | (uint64_t)p[i + 4] << 32 |
                     (uint64_t)p[i + 5] << 40 | (uint64_t)p[i + 6] << 48 | (uint64_t)p[i + 7] << 56;
        k *= m1;
        k = rol64(k, 31);
        k *= m2;
        h ^= k;
        h = rol64(h, 27) * 5 + 0x52dce729;
    }
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    return h;
}

/* CRC-32C bit by bit: shifts, masks from the low bit, XORs. */
static __attribute__((noinline)) uint32_t crc32c_bits(const uint8_t *p, size_t n)
{
    uint32_t crc = ~0u;
    for (size_t i = 0; i < n; i++) {
        crc ^= p[i];
        /* Subtracting the low bit from 0 gives a mask of all ones or of zero, so the polynomial is
           applied without a branch and the work doesn't depend on the data. */
        for (int k = 0; k < 8; k++)
            crc = (crc >> 1) ^ (0x82f63b78u & (0u - (crc & 1)));
    }
    return ~crc;
}

static uint64_t kernel_mix(void)
{
    uint64_t h = mix_hash(data, DATA, 1);
    h ^= mix_hash(data + 3, DATA - 3, 2) << 1;
    return h;
}

static uint64_t kernel_crc(void)
{
    /* The cast and shift bind before the XOR, so the two CRCs occupy separate halves of the
       result. */
    return crc32c_bits(data, DATA / 8) ^ (uint64_t)crc32c_bits((const uint8_t *)"123456789", 9) << 32;
}

int main(int argc, char **argv)
{
    long scale = bench_rounds(argc, argv);
    fill();
    uint64_t sums[3] = { 0, 0, 0 };
    for (long round = 0; round < scale; round++) {
        sums[0] = sums[0] * 3 + kernel_sha256() + (uint64_t)round;
        sums[1] = sums[1] * 3 + kernel_mix();
        sums[2] = sums[2] * 3 + kernel_crc();
    }
    static const char *const names[] = { "sha256", "mix64", "crc32c" };
    return bench_report(names, sums, 3, scale);
}
