/* Load/store benchmark guest: arrays and structures reached in every
   addressing form a compiler uses for them (register offsets with an
   extension and a scale, pre- and post-index, pairs, byte and halfword
   accesses, signed and unsigned), repeated SCALE times.  Every round
   starts from the same data, so each round runs the same instructions;
   the round number only enters the checksums.  Prints one checksum per
   kernel and a total. */
#include "bench-report.h"

static uint32_t seed;

static uint32_t next_random(void)
{
    seed = seed * 1664525u + 1013904223u;
    return seed;
}

/* Particles: byte, halfword and word fields of a 24-byte structure,
   moved on a grid indexed by register offsets. */
struct particle {
    int32_t x, y;
    int16_t vx, vy;
    uint8_t kind, alive;
    uint16_t age;
    int64_t energy;
};

#define NP 1024
#define GRID 64
static struct particle parts[NP];
static int32_t grid[GRID][GRID];

static __attribute__((noinline)) void particles_init(void)
{
    for (int i = 0; i < NP; i++) {
        uint32_t r = next_random();
        struct particle *p = &parts[i];
        p->x = (int32_t)(r & 0xfff);
        p->y = (int32_t)((r >> 12) & 0xfff);
        p->vx = (int16_t)((int32_t)(r >> 24) - 128);
        p->vy = (int16_t)((int32_t)((r >> 16) & 0xff) - 128);
        p->kind = (uint8_t)(r & 7);
        p->alive = 1;
        p->age = 0;
        p->energy = (int64_t)(r % 1000);
    }
    for (int y = 0; y < GRID; y++)
        for (int x = 0; x < GRID; x++)
            grid[y][x] = 0;
}

static uint64_t kernel_particles(void)
{
    particles_init();
    for (int step = 0; step < 8; step++) {
        for (int i = 0; i < NP; i++) {
            struct particle *p = &parts[i];
            if (!p->alive)
                continue;
            p->x += p->vx;
            p->y += p->vy;
            unsigned gx = (unsigned)p->x >> 6 & (GRID - 1);
            unsigned gy = (unsigned)p->y >> 6 & (GRID - 1);
            grid[gy][gx] += p->kind + 1;
            p->energy -= grid[gy][gx] & 15;
            p->age++;
            if (p->energy < 0)
                p->alive = 0;
            if ((p->x & 0x3ff) == 0)
                p->vx = (int16_t)-p->vx;
        }
    }
    uint64_t h = 0;
    for (int i = 0; i < NP; i++)
        h = h * 31 + (uint64_t)parts[i].energy + parts[i].age + ((uint64_t)parts[i].alive << 40);
    for (int y = 0; y < GRID; y++)
        h ^= (uint64_t)grid[y][(y * 5) & (GRID - 1)] << (y & 31);
    return h;
}

/* Gathers and scatters through index arrays: signed and unsigned 32-bit
   indexes scaled by the element size. */
#define NG 4096
static int32_t gather_src[NG];
static int32_t gather_idx[NG];
static uint16_t gather_half[NG];
static int64_t gather_wide[NG];

static __attribute__((noinline)) int64_t gather_signed(const int32_t *idx, const int32_t *src,
                                                       int n)
{
    int64_t s = 0;
    for (int i = 0; i < n; i++) {
        int k = idx[i];
        s += src[k] + gather_wide[k];
    }
    return s;
}

static __attribute__((noinline)) uint64_t gather_unsigned(const uint16_t *half, int n)
{
    uint64_t s = 0;
    for (uint32_t i = 0; i < (uint32_t)n; i++) {
        uint32_t k = (i * 2654435761u) >> 20;
        s += half[k] + (uint64_t)gather_src[k];
        gather_wide[k] += (int64_t)i;
    }
    return s;
}

static uint64_t kernel_gather(void)
{
    for (int i = 0; i < NG; i++) {
        uint32_t r = next_random();
        gather_src[i] = (int32_t)r;
        gather_idx[i] = (int32_t)(r >> 20);
        gather_half[i] = (uint16_t)(r >> 7);
        gather_wide[i] = (int64_t)(r >> 3);
    }
    uint64_t h = (uint64_t)gather_signed(gather_idx, gather_src, NG);
    h = h * 17 + gather_unsigned(gather_half, NG);
    h = h * 17 + (uint64_t)gather_signed(gather_idx, gather_src, NG);
    return h;
}

/* Histograms of bytes into halfword and word counters, then a prefix sum
   written through post-incremented pointers. */
#define NB 8192
static uint8_t hist_bytes[NB];
static uint16_t hist16[256];
static uint32_t hist32[256 * 4];
static uint32_t prefix[256];

static uint64_t kernel_histogram(void)
{
    for (int i = 0; i < NB; i += 4) {
        uint32_t r = next_random();
        hist_bytes[i] = (uint8_t)r;
        hist_bytes[i + 1] = (uint8_t)(r >> 8);
        hist_bytes[i + 2] = (uint8_t)(r >> 16) & 0x3f;
        hist_bytes[i + 3] = (uint8_t)(r >> 24) | 0x80;
    }
    for (int i = 0; i < 256; i++)
        hist16[i] = 0;
    for (int i = 0; i < 256 * 4; i++)
        hist32[i] = 0;
    for (int i = 0; i < NB; i++) {
        unsigned b = hist_bytes[i];
        hist16[b]++;
        hist32[(i & 3) * 256 + b] += (unsigned)i;
    }
    uint32_t *out = prefix;
    const uint16_t *in = hist16;
    uint32_t run = 0;
    for (int i = 0; i < 256; i++) {
        run += *in++;
        *out++ = run;
    }
    uint64_t h = 0;
    for (int i = 0; i < 256; i += 3)
        h = h * 131 + prefix[i] + hist32[i * 4 % 1024];
    return h;
}

/* Linked records in an array: pointer chasing with pair loads, and records
   moved by pairs through pre-indexed pointers. */
struct node {
    struct node *next;
    int64_t value;
    int32_t weight;
    int16_t tag;
    int8_t sign;
    uint8_t pad;
};

#define NN 2048
static struct node nodes[NN];

static __attribute__((noinline)) int64_t walk(const struct node *n, int limit)
{
    int64_t s = 0;
    while (n != NULL && limit-- > 0) {
        s += n->value * n->sign + n->weight - n->tag;
        n = n->next;
    }
    return s;
}

struct pair16 {
    int64_t a, b;
};
static struct pair16 pairs_src[512], pairs_dst[512];

static __attribute__((noinline)) void move_pairs(struct pair16 *dst, const struct pair16 *src,
                                                 int n)
{
    /* Backwards, so that the pointers are decremented before each use. */
    dst += n;
    src += n;
    while (n-- > 0) {
        --dst;
        --src;
        dst->a = src->b + 1;
        dst->b = src->a ^ n;
    }
}

static uint64_t kernel_records(void)
{
    for (int i = 0; i < NN; i++) {
        uint32_t r = next_random();
        nodes[i].value = (int64_t)(r & 0xffff);
        nodes[i].weight = (int32_t)(r >> 16);
        nodes[i].tag = (int16_t)r;
        nodes[i].sign = (r & 0x100) ? -1 : 1;
    }
    for (int i = 0; i < NN; i++)
        nodes[i].next = &nodes[(i * 1237 + 1) % NN];
    nodes[NN / 2].next = NULL;
    uint64_t h = (uint64_t)walk(&nodes[0], NN);
    h = h * 7 + (uint64_t)walk(&nodes[1], NN);
    for (int i = 0; i < 512; i++) {
        pairs_src[i].a = i;
        pairs_src[i].b = (int64_t)next_random();
    }
    for (int k = 0; k < 4; k++) {
        move_pairs(pairs_dst, pairs_src, 512);
        move_pairs(pairs_src, pairs_dst, 512);
    }
    for (int i = 0; i < 512; i += 5)
        h = h * 7 + (uint64_t)pairs_src[i].a + (uint64_t)pairs_src[i].b;
    return h;
}

/* A halfword matrix transposed and filtered: strided signed halfword
   loads, byte stores. */
#define TM 64
static int16_t tm_a[TM][TM], tm_b[TM][TM];
static uint8_t tm_c[TM][TM];

static uint64_t kernel_transpose(void)
{
    for (int i = 0; i < TM; i++)
        for (int j = 0; j < TM; j++)
            tm_a[i][j] = (int16_t)next_random();
    for (int i = 0; i < TM; i++)
        for (int j = 0; j < TM; j++)
            tm_b[j][i] = tm_a[i][j];
    for (int i = 1; i < TM - 1; i++)
        for (int j = 1; j < TM - 1; j++) {
            int v = tm_b[i - 1][j] + tm_b[i + 1][j] + tm_b[i][j - 1] + tm_b[i][j + 1] -
                    4 * tm_b[i][j];
            tm_c[i][j] = (uint8_t)(v < 0 ? -v >> 4 : v >> 4);
        }
    uint64_t h = 0;
    for (int i = 0; i < TM; i++)
        for (int j = 0; j < TM; j += 9)
            h = h * 33 + tm_c[i][j];
    return h;
}

int main(int argc, char **argv)
{
    long scale = bench_rounds(argc, argv);
    uint64_t sums[5] = { 0, 0, 0, 0, 0 };
    for (long round = 0; round < scale; round++) {
        seed = 12345;
        sums[0] = sums[0] * 3 + kernel_particles() + (uint64_t)round;
        sums[1] = sums[1] * 3 + kernel_gather();
        sums[2] = sums[2] * 3 + kernel_histogram();
        sums[3] = sums[3] * 3 + kernel_records();
        sums[4] = sums[4] * 3 + kernel_transpose();
    }
    static const char *const names[] = { "particle", "gather", "histo", "records", "transp" };
    return bench_report(names, sums, 5, scale);
}
