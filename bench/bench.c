/* Integer benchmark guest: sorting, CRC-32, a small matrix multiply, a
   text state machine and xorshift with division, repeated SCALE times.
   Every round has the same shape, so the instruction count grows
   linearly with the scale.  Prints one checksum per kernel and a total. */
#include "bench-report.h"

/* Runs five integer kernels in a fixed order, round after round, and folds each result into its
   own running checksum. The kernels all draw their input from one xorshift generator whose state
   carries over from round to round, so the data of each kernel depends on everything drawn before
   it. Adding, dropping or reordering a draw therefore changes the checksums that follow. The CRC
   table and the seed must be in place before the first round. */
static uint64_t rng_state;

static uint64_t xorshift(void)
{
    /* The state must not be zero: zero shifts and xors to zero again, so the stream would stay
       there. */
    uint64_t x = rng_state;
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return rng_state = x;
}

/* Sorting: bottom-up merge sort of 2048 words. */
#define SORT_N 2048
static uint32_t sort_a[SORT_N], sort_b[SORT_N];

static uint64_t kernel_sort(void)
{
    for (int i = 0; i < SORT_N; i++)
        sort_a[i] = (uint32_t)xorshift();
    uint32_t *src = sort_a, *dst = sort_b;
    /* SORT_N is a power of two, so lo + 2 * width never passes the end and the merges need no
       clipping. Eleven passes run, with widths 1 to 1024. */
    for (int width = 1; width < SORT_N; width *= 2) {
        for (int lo = 0; lo < SORT_N; lo += 2 * width) {
            int mid = lo + width, hi = lo + 2 * width;
            int i = lo, j = mid, k = lo;
            while (i < mid && j < hi)
                dst[k++] = src[i] <= src[j] ? src[i++] : src[j++];
            while (i < mid)
                dst[k++] = src[i++];
            while (j < hi)
                dst[k++] = src[j++];
        }
        /* The array just filled is the source of the next pass, so after the loop src points at
           the sorted words. */
        uint32_t *t = src;
        src = dst;
        dst = t;
    }
    uint64_t h = 0;
    for (int i = 0; i < SORT_N; i += 7)
        h = h * 31 + src[i];
    /* A wrong order returns all ones in place of the hash, so a sorting error shows up in the
       checksum. */
    for (int i = 1; i < SORT_N; i++)
        if (src[i - 1] > src[i])
            return ~0ull;
    return h;
}

/* CRC-32 (reflected, polynomial 0xEDB88320), table-driven. */
static uint32_t crc_table[256];
static uint8_t crc_data[8192];

static void crc_init(void)
{
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t c = i;
        for (int k = 0; k < 8; k++)
            c = c & 1 ? 0xedb88320u ^ (c >> 1) : c >> 1;
        crc_table[i] = c;
    }
}

static uint64_t kernel_crc(void)
{
    for (unsigned i = 0; i < sizeof crc_data; i += 8) {
        uint64_t v = xorshift();
        /* Storing the low byte first by shifts gives the same data whatever the byte order of the
           machine. */
        for (int k = 0; k < 8; k++)
            crc_data[i + k] = (uint8_t)(v >> (8 * k));
    }
    uint32_t crc = 0xffffffffu;
    for (unsigned i = 0; i < sizeof crc_data; i++)
        crc = crc_table[(crc ^ crc_data[i]) & 0xff] ^ (crc >> 8);
    return crc ^ 0xffffffffu;
}

/* Matrix multiply, 24 x 24 integers. */
#define MAT_N 24
static int32_t mat_a[MAT_N][MAT_N], mat_b[MAT_N][MAT_N];
static int64_t mat_c[MAT_N][MAT_N];

static uint64_t kernel_matrix(void)
{
    for (int i = 0; i < MAT_N; i++)
        for (int j = 0; j < MAT_N; j++) {
            uint64_t v = xorshift();
            mat_a[i][j] = (int32_t)(v & 0xffff) - 0x8000;
            mat_b[i][j] = (int32_t)((v >> 16) & 0xffff) - 0x8000;
        }
    for (int i = 0; i < MAT_N; i++)
        for (int j = 0; j < MAT_N; j++) {
            /* One product can reach 2^30 (-0x8000 squared), so a sum of 24 of them needs more than
               32 bits. */
            int64_t s = 0;
            for (int k = 0; k < MAT_N; k++)
                s += (int64_t)mat_a[i][k] * mat_b[k][j];
            mat_c[i][j] = s;
        }
    uint64_t h = 0;
    /* 7 shares no factor with 24, so the 24 rows sample 24 different columns. */
    for (int i = 0; i < MAT_N; i++)
        h = h * 1000003 + (uint64_t)mat_c[i][(i * 7) % MAT_N];
    return h;
}

/* Text state machine: words, numbers, punctuation and blanks of a
   generated text, counted through a switch on the character class. */
static char text[6144];

static uint64_t kernel_text(void)
{
    static const char alphabet[] = "the quick brown fox 0123456789 jumps, over; lazy dogs.\n";
    /* sizeof counts the closing NUL of the alphabet; the - 1 keeps it out of the text. */
    for (unsigned i = 0; i < sizeof text; i++)
        text[i] = alphabet[xorshift() % (sizeof alphabet - 1)];
    enum { BLANK, WORD, NUMBER } state = BLANK;
    uint64_t words = 0, numbers = 0, punct = 0, lines = 0, value = 0, sum = 0;
    for (unsigned i = 0; i < sizeof text; i++) {
        char c = text[i];
        switch (c) {
        case 'a' ... 'z':
            if (state != WORD)
                words++;
            state = WORD;
            break;
        case '0' ... '9':
            if (state != NUMBER) {
                numbers++;
                value = 0;
            }
            /* Each digit adds the number read so far: "12" adds 1 and then 12 to sum. */
            value = value * 10 + (uint64_t)(c - '0');
            sum += value & 0xffff;
            state = NUMBER;
            break;
        case ',':
        case ';':
        case '.':
            punct++;
            state = BLANK;
            break;
        case '\n':
            lines++;
            state = BLANK;
            break;
        default:
            state = BLANK;
            break;
        }
    }
    return words ^ (numbers << 16) ^ (punct << 32) ^ (lines << 48) ^ sum;
}

/* xorshift with division and remainder, signed and unsigned. */
static uint64_t kernel_divide(void)
{
    uint64_t h = 0;
    for (int i = 0; i < 4096; i++) {
        uint64_t a = xorshift(), b = (xorshift() >> (i & 31)) | 1;
        /* b >> 1 is at least b >> 2, so sb is never negative and the overflowing division of the
           smallest int64_t by -1 cannot arise. It is zero only for b = 1, which the test below
           skips. */
        int64_t sa = (int64_t)a, sb = (int64_t)(b >> 1) - (int64_t)(b >> 2);
        h += a / b + a % b;
        if (sb != 0)
            h ^= (uint64_t)(sa / sb) + (uint64_t)(sa % sb);
        h = (h << 5) | (h >> 59);
    }
    return h;
}

int main(int argc, char **argv)
{
    long scale = bench_rounds(argc, argv);
    crc_init();
    rng_state = 0x9e3779b97f4a7c15ull;
    uint64_t sums[5] = { 0, 0, 0, 0, 0 };
    for (long round = 0; round < scale; round++) {
        sums[0] = sums[0] * 3 + kernel_sort();
        sums[1] = sums[1] * 3 + kernel_crc();
        sums[2] = sums[2] * 3 + kernel_matrix();
        sums[3] = sums[3] * 3 + kernel_text();
        sums[4] = sums[4] * 3 + kernel_divide();
    }
    static const char *const names[] = { "sort", "crc32", "matrix", "text", "divide" };
    return bench_report(names, sums, 5, scale);
}
