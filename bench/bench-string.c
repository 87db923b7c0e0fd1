/* Byte and string benchmark guest: copying, searching, comparing and
   tokenising text, base64 and run-length coding, and a switch on every
   byte, repeated SCALE times.  Every round runs the same instructions;
   the round number only enters the checksums.  Prints one checksum per
   kernel and a total. */
#include <string.h>
#include "bench-report.h"

/* Builds one pseudo-random text before the first round, then runs four kernels that search,
   tokenise, encode and compress, folding each result into its own sum. The text stays unchanged,
   but copy is shared: kernel_copy_search rewrites it and kernel_runs later turns its letters to
   upper case, so their order affects the checksums. The two coding kernels decode their own output
   and add the number of wrong bytes to the result, which is zero when the round trip works. */
#define NOINLINE __attribute__((noinline))

#define TEXT 8192
static char text[TEXT + 1];
static char copy[TEXT + 1];

static void make_text(void)
{
    static const char *const words[] = {
        "alpha", "beta", "gamma", "delta", "if", "while", "return", "x1", "42", "3.14",
        "(", ")", "{", "}", ";", "+=", "==", "\"str\"", "name_2", "0x1f",
    };
    uint32_t r = 0x1234567u;
    size_t at = 0;
    /* The margin of 16 leaves room for a whole word and its separator, at most seven bytes, so the
       inner copy needs no bounds check. */
    while (at < TEXT - 16) {
        r = r * 1103515245u + 12345u;
        /* Uses the upper bits because the low bits of such a generator repeat after short periods. */
        const char *w = words[(r >> 16) % 20];
        while (*w != '\0')
            text[at++] = *w++;
        text[at++] = (r >> 8) % 9 == 0 ? '\n' : ' ';
    }
    /* Padding with blanks makes the string exactly TEXT bytes long wherever the last word ended. */
    while (at < TEXT)
        text[at++] = ' ';
    text[TEXT] = '\0';
}

/* Byte loops written out, as a program's own string helpers are. */
static NOINLINE size_t my_strlen(const char *s)
{
    const char *p = s;
    while (*p != '\0')
        p++;
    return (size_t)(p - s);
}

static NOINLINE char *my_strcpy(char *d, const char *s)
{
    char *r = d;
    /* The test comes after the store, so the terminator is copied too. */
    while ((*d++ = *s++) != '\0')
        ;
    return r;
}

static NOINLINE int my_strncmp(const char *a, const char *b, size_t n)
{
    for (size_t i = 0; i < n; i++) {
        /* Compares as unsigned bytes, so the sign of the result doesn't depend on whether char is
           signed. */
        unsigned char x = (unsigned char)a[i], y = (unsigned char)b[i];
        if (x != y)
            return x - y;
        if (x == '\0')
            return 0;
    }
    return 0;
}

/* Checks the first byte before calling my_strncmp, which spares a call at most positions. An empty
   needle yields NULL, as its terminator matches no byte inside h. */
static NOINLINE const char *my_strstr(const char *h, const char *needle)
{
    size_t n = my_strlen(needle);
    for (; *h != '\0'; h++)
        if (*h == *needle && my_strncmp(h, needle, n) == 0)
            return h;
    return NULL;
}

static uint64_t kernel_copy_search(void)
{
    uint64_t h = my_strlen(text);
    /* Restores the lower-case text that kernel_runs changed in the round before. */
    my_strcpy(copy, text);
    static const char *const needles[] = { "name_2 0x1f", "while (", "42 42", "gamma delta" };
    for (int i = 0; i < 4; i++) {
        const char *p = text;
        int found = 0;
        while ((p = my_strstr(p, needles[i])) != NULL) {
            found++;
            /* Moves one byte past the start of the match, not past its end, so overlapping matches
               would count too. */
            p++;
        }
        h = h * 131 + (uint64_t)found;
    }
    /* The library's routines too, on the same bytes. */
    h = h * 131 + strlen(copy);
    /* Shifts the text down by one and leaves the last two bytes of copy alone, so the blank and
       terminator written by my_strcpy still end the string for kernel_runs. */
    memcpy(copy, text + 1, TEXT - 1);
    h = h * 131 + (uint64_t)(memcmp(copy, text + 1, TEXT - 1) == 0);
    /* Needs a newline somewhere in the text, since strchr returns NULL without one. */
    h = h * 131 + (uint64_t)(strchr(text, '\n') - text);
    return h;
}

/* A tokeniser: a switch on every byte, classifying identifiers, numbers,
   strings, operators and blanks. */
static uint64_t kernel_tokens(void)
{
    uint64_t idents = 0, numbers = 0, strings = 0, ops = 0, lines = 0, hash = 0;
    const unsigned char *p = (const unsigned char *)text;
    while (*p != '\0') {
        unsigned char c = *p;
        switch (c) {
        case ' ':
        case '\t':
            p++;
            break;
        case '\n':
            lines++;
            p++;
            break;
        case 'a' ... 'z':
        case 'A' ... 'Z':
        case '_': {
            uint32_t v = 0;
            /* Digits are accepted after the first character, so x1 and name_2 each count as one
               identifier. */
            while ((*p >= 'a' && *p <= 'z') || (*p >= '0' && *p <= '9') || *p == '_')
                v = v * 33 + *p++;
            /* XOR ignores order, and a word seen an even number of times cancels out; the count in
               idents still records it. */
            hash ^= v;
            idents++;
            break;
        }
        case '0' ... '9':
            /* Accepting x, the point and a to f keeps 0x1f and 3.14 as single numbers. */
            while ((*p >= '0' && *p <= '9') || *p == '.' || *p == 'x' || (*p >= 'a' && *p <= 'f'))
                p++;
            numbers++;
            break;
        case '"':
            p++;
            /* The check for the terminator stops an unclosed string at the end of the text. */
            while (*p != '"' && *p != '\0')
                p++;
            if (*p == '"')
                p++;
            strings++;
            break;
        case '+':
        case '-':
        case '=':
        case '<':
        case '>':
            /* Reading p[1] stays in bounds because p is not at the terminator. With it, += and ==
               count as one operator each. */
            if (p[1] == '=')
                p++;
            p++;
            ops++;
            break;
        default:
            p++;
            ops++;
            break;
        }
    }
    return idents ^ numbers << 12 ^ strings << 24 ^ ops << 36 ^ lines << 48 ^ hash;
}

/* Base64 encoding and decoding through tables. */
static const char b64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
static char encoded[TEXT / 3 * 4 + 8];
static unsigned char decoded[TEXT];
static int8_t b64_value[256];

static NOINLINE size_t encode(char *out, const unsigned char *in, size_t n)
{
    char *o = out;
    size_t i = 0;
    /* Encodes whole groups of three only and writes no padding; one or two bytes left over would
       be dropped. The caller passes TEXT - 2 = 8190 bytes, which makes 2730 groups and 10920
       characters. */
    for (; i + 3 <= n; i += 3) {
        uint32_t v = (uint32_t)in[i] << 16 | (uint32_t)in[i + 1] << 8 | in[i + 2];
        *o++ = b64[v >> 18];
        *o++ = b64[(v >> 12) & 63];
        *o++ = b64[(v >> 6) & 63];
        *o++ = b64[v & 63];
    }
    *o = '\0';
    return (size_t)(o - out);
}

static NOINLINE size_t decode(unsigned char *out, const char *in)
{
    unsigned char *o = out;
    /* Tests only the first of four characters, so the input length must be a multiple of four, as
       encode guarantees. */
    while (in[0] != '\0') {
        uint32_t v = (uint32_t)b64_value[(unsigned char)in[0]] << 18 |
                     (uint32_t)b64_value[(unsigned char)in[1]] << 12 |
                     (uint32_t)b64_value[(unsigned char)in[2]] << 6 |
                     (uint32_t)b64_value[(unsigned char)in[3]];
        *o++ = (unsigned char)(v >> 16);
        *o++ = (unsigned char)(v >> 8);
        *o++ = (unsigned char)v;
        in += 4;
    }
    return (size_t)(o - out);
}

static uint64_t kernel_base64(void)
{
    for (int i = 0; i < 256; i++)
        b64_value[i] = -1;
    /* Inverts the alphabet; this must be done before decode reads the table. */
    for (int i = 0; i < 64; i++)
        b64_value[(unsigned char)b64[i]] = (int8_t)i;
    size_t n = encode(encoded, (const unsigned char *)text, TEXT - 2);
    size_t m = decode(decoded, encoded);
    uint64_t h = n * 65536 + m;
    for (size_t i = 0; i < m; i++)
        h += decoded[i] != (unsigned char)text[i];
    for (size_t i = 0; i < n; i += 61)
        h = h * 31 + (unsigned char)encoded[i];
    return h;
}

/* Run-length coding of a byte stream with long and short runs, and the
   upper-casing of words in place. */
static unsigned char runs[TEXT], packed[2 * TEXT], unpacked[TEXT];

static uint64_t kernel_runs(void)
{
    uint32_t r = 77;
    for (int i = 0; i < TEXT;) {
        r = r * 1664525u + 1013904223u;
        /* The top four bits give run lengths from 1 to 16. Neighbouring runs may draw the same
           byte and then merge when packed. */
        int len = 1 + (r >> 28);
        unsigned char b = (unsigned char)(r >> 8);
        for (int k = 0; k < len && i < TEXT; k++)
            runs[i++] = b;
    }
    /* A pair of length and value covers at least one byte, so the output never exceeds 2 * TEXT. */
    size_t n = 0;
    for (int i = 0; i < TEXT;) {
        unsigned char b = runs[i];
        int len = 1;
        /* The bound is tested before the read, and the limit of 255 lets the length fit in one
           byte; a longer run would be split into several pairs. */
        while (i + len < TEXT && runs[i + len] == b && len < 255)
            len++;
        packed[n++] = (unsigned char)len;
        packed[n++] = b;
        i += len;
    }
    size_t m = 0;
    for (size_t i = 0; i < n; i += 2)
        for (int k = 0; k < packed[i]; k++)
            unpacked[m++] = packed[i + 1];
    /* The unpacked length is at most 8192, well below bit 20, so the two sizes don't overlap. */
    uint64_t h = n << 20 | m;
    for (size_t i = 0; i < m; i++)
        h += unpacked[i] != runs[i];
    for (char *p = copy; *p != '\0'; p++)
        if (*p >= 'a' && *p <= 'z')
            *p = (char)(*p - 'a' + 'A');
    for (int i = 0; i < TEXT; i += 97)
        h = h * 31 + (unsigned char)copy[i];
    return h;
}

int main(int argc, char **argv)
{
    long scale = bench_rounds(argc, argv);
    /* Must come before the loop, as the kernels expect a filled, terminated text. */
    make_text();
    uint64_t sums[4] = { 0, 0, 0, 0 };
    for (long round = 0; round < scale; round++) {
        sums[0] = sums[0] * 3 + kernel_copy_search() + (uint64_t)round;
        sums[1] = sums[1] * 3 + kernel_tokens();
        sums[2] = sums[2] * 3 + kernel_base64();
        sums[3] = sums[3] * 3 + kernel_runs();
    }
    static const char *const names[] = { "search", "tokens", "base64", "runs" };
    return bench_report(names, sums, 4, scale);
}
