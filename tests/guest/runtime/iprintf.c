/* Integer-only printf family.  picolibc's own printf saves and copies its
   argument list through the SIMD registers; programs that must run on
   integer registers alone link these instead.  No floating-point
   conversions: %e, %f, %g and %a print as "?". */
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

/* Turns a format string and its arguments into characters, sent one at a time to a stream or to a
   bounded buffer. vfprintf and vsnprintf set up this sink and run format, which parses the
   conversions and hands integers to format_int; the other entry points forward to those two.
   Output passes through emit, so len counts each character, stored or not, and becomes the return
   value. */
struct out {
    FILE *file;  /* stream output, or NULL for a buffer */
    char *buf;
    size_t cap;  /* buffer size including the final NUL */
    size_t len;  /* characters produced so far */
};

static void emit(struct out *o, char c)
{
    /* The + 1 keeps the last byte of the buffer for the NUL; a cap of 0 stores nothing. */
    if (o->file)
        fputc(c, o->file);
    else if (o->len + 1 < o->cap)
        o->buf[o->len] = c;
    o->len++;
}

/* Zero or negative n emits nothing, so callers pass width - n without checking it. */
static void emit_n(struct out *o, char c, int n)
{
    while (n-- > 0)
        emit(o, c);
}

enum { F_MINUS = 1, F_ZERO = 2, F_PLUS = 4, F_SPACE = 8, F_ALT = 16 };

static void format_int(struct out *o, uint64_t v, int neg, unsigned base,
                       int upper, int flags, int width, int prec)
{
    /* Octal is the longest case: 22 digits for a 64-bit value. */
    char digits[24];
    int n = 0;
    const char *set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    /* Digits come out lowest first and are printed backwards below. Zero yields none, so its "0"
       has to come from zeros. */
    while (v) {
        digits[n++] = set[v % base];
        v /= base;
    }
    int zeros = prec > n ? prec - n : 0;
    /* Only without a precision: "%.0d" of 0 prints no digit at all. */
    if (prec < 0 && n == 0)
        zeros = 1; /* plain zero */
    const char *prefix = "";
    if (neg)
        prefix = "-";
    else if (flags & F_PLUS)
        prefix = "+";
    else if (flags & F_SPACE)
        prefix = " ";
    /* May overwrite a sign prefix, but base 16 callers pass neg as 0 and no sign flags. */
    if ((flags & F_ALT) && base == 16 && n > 0)
        prefix = upper ? "0X" : "0x";
    if ((flags & F_ALT) && base == 8 && zeros == 0)
        zeros = 1;
    int plen = (int)strlen(prefix);
    int body = plen + zeros + n;
    int pad = width > body ? width - body : 0;
    /* Padding becomes leading zeros so that it lands after the prefix: "%05d" of -42 has body 3
       and pad 2, giving "-0042". A precision or '-' turns this off. */
    if ((flags & F_ZERO) && !(flags & F_MINUS) && prec < 0) {
        zeros += pad;
        pad = 0;
    }
    if (!(flags & F_MINUS))
        emit_n(o, ' ', pad);
    for (int i = 0; i < plen; i++)
        emit(o, prefix[i]);
    emit_n(o, '0', zeros);
    while (n > 0)
        emit(o, digits[--n]);
    if (flags & F_MINUS)
        emit_n(o, ' ', pad);
}

static void format(struct out *o, const char *fmt, va_list ap)
{
    for (; *fmt; fmt++) {
        if (*fmt != '%') {
            emit(o, *fmt);
            continue;
        }
        fmt++;
        int flags = 0;
        for (;; fmt++) {
            if (*fmt == '-') flags |= F_MINUS;
            else if (*fmt == '0') flags |= F_ZERO;
            else if (*fmt == '+') flags |= F_PLUS;
            else if (*fmt == ' ') flags |= F_SPACE;
            else if (*fmt == '#') flags |= F_ALT;
            else break;
        }
        int width = 0;
        if (*fmt == '*') {
            width = va_arg(ap, int);
            if (width < 0) {
                flags |= F_MINUS;
                width = -width;
            }
            fmt++;
        } else {
            while (*fmt >= '0' && *fmt <= '9')
                width = width * 10 + (*fmt++ - '0');
        }
        /* -1 means no precision, which differs from the 0 that a bare "." gives. A negative '*'
           precision also counts as none. */
        int prec = -1;
        if (*fmt == '.') {
            fmt++;
            prec = 0;
            if (*fmt == '*') {
                prec = va_arg(ap, int);
                fmt++;
            } else {
                while (*fmt >= '0' && *fmt <= '9')
                    prec = prec * 10 + (*fmt++ - '0');
            }
        }
        int size = 0; /* -2 hh, -1 h, 0 int, 1 long, 2 long long */
        for (;; fmt++) {
            if (*fmt == 'h') size = size == -1 ? -2 : -1;
            else if (*fmt == 'l') size = size == 1 ? 2 : 1;
            else if (*fmt == 'z' || *fmt == 'j' || *fmt == 't') size = 1;
            else break;
        }
        char c = *fmt;
        /* A format that ends inside a conversion stops here, before the loop could step past the
           NUL. */
        if (!c)
            break;
        switch (c) {
        case 'd':
        case 'i': {
            int64_t v = size >= 1 ? va_arg(ap, int64_t) : va_arg(ap, int);
            /* Short and char arguments arrive promoted to int, so they are cut back here: "%hhd"
               of 200 prints -56. */
            if (size == -1) v = (short)v;
            if (size == -2) v = (signed char)v;
            /* Negating as unsigned gives the most negative value its magnitude, 2^63, without
               signed overflow. */
            uint64_t m = v < 0 ? -(uint64_t)v : (uint64_t)v;
            format_int(o, m, v < 0, 10, 0, flags, width, prec);
            break;
        }
        case 'u':
        case 'x':
        case 'X':
        case 'o': {
            uint64_t v = size >= 1 ? va_arg(ap, uint64_t) : va_arg(ap, unsigned);
            if (size == -1) v = (unsigned short)v;
            if (size == -2) v = (unsigned char)v;
            unsigned base = c == 'u' ? 10 : c == 'o' ? 8 : 16;
            format_int(o, v, 0, base, c == 'X', flags & ~(F_PLUS | F_SPACE),
                       width, prec);
            break;
        }
        case 'p':
            /* A null pointer prints as "0", since format_int adds "0x" only to nonzero values. */
            format_int(o, (uintptr_t)va_arg(ap, void *), 0, 16, 0,
                       F_ALT, width, prec);
            break;
        case 'c': {
            char ch = (char)va_arg(ap, int);
            if (!(flags & F_MINUS)) emit_n(o, ' ', width - 1);
            emit(o, ch);
            if (flags & F_MINUS) emit_n(o, ' ', width - 1);
            break;
        }
        case 's': {
            const char *s = va_arg(ap, const char *);
            if (!s)
                s = "(null)";
            /* n is the printed length, cut by the precision: "%5.3s" of "hello" gives two spaces
               and "hel". */
            int n = 0;
            while (s[n] && (prec < 0 || n < prec))
                n++;
            if (!(flags & F_MINUS)) emit_n(o, ' ', width - n);
            for (int i = 0; i < n; i++)
                emit(o, s[i]);
            if (flags & F_MINUS) emit_n(o, ' ', width - n);
            break;
        }
        case '%':
            emit(o, '%');
            break;
        case 'e': case 'E': case 'f': case 'F':
        case 'g': case 'G': case 'a': case 'A':
            emit(o, '?');
            break;
        default:
            /* Unknown letters are echoed without their flags or width, and no argument is fetched. */
            emit(o, '%');
            emit(o, c);
            break;
        }
    }
}

int vfprintf(FILE *f, const char *fmt, va_list ap)
{
    struct out o = { f, NULL, 0, 0 };
    format(&o, fmt, ap);
    return (int)o.len;
}

int vprintf(const char *fmt, va_list ap)
{
    return vfprintf(stdout, fmt, ap);
}

int fprintf(FILE *f, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int n = vfprintf(f, fmt, ap);
    va_end(ap);
    return n;
}

int printf(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int n = vfprintf(stdout, fmt, ap);
    va_end(ap);
    return n;
}

int vsnprintf(char *buf, size_t cap, const char *fmt, va_list ap)
{
    struct out o = { NULL, buf, cap, 0 };
    format(&o, fmt, ap);
    /* With cap 4, "hello" leaves "hel" and a NUL but returns 5. With cap 0 buf is not touched and
       may be NULL. */
    if (cap > 0)
        buf[o.len < cap ? o.len : cap - 1] = 0;
    return (int)o.len;
}

int snprintf(char *buf, size_t cap, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf, cap, fmt, ap);
    va_end(ap);
    return n;
}

int vsprintf(char *buf, const char *fmt, va_list ap)
{
    /* SIZE_MAX lifts the bound, so the caller's buffer must hold the whole text and its NUL. */
    return vsnprintf(buf, SIZE_MAX, fmt, ap);
}

int sprintf(char *buf, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf, SIZE_MAX, fmt, ap);
    va_end(ap);
    return n;
}
