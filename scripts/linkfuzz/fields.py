"""Fields of a parsed input and the values a mutation writes into them.

A parser describes a file as fields: a byte range, what the range holds
(its kind, which picks the values worth trying) and a description for the
finding's record.  Kinds:

  int       a plain integer (sizes, offsets, counts, addresses)
  align     an alignment (powers of two, huge ones, non-powers)
  index     a section index (limit = the number of sections)
  sym       a symbol index (limit = the number of symbols)
  strofs    an offset into a string table (limit = its size)
  insec     an offset into a section (limit = its size): r_offset, st_value
  rtype     a relocation type (extra = the machine: 'aarch64', 'arm', 'coff')
  shtype    an ELF section type
  shflags   ELF section flags
  stinfo    an ELF symbol's binding and type
  stother   an ELF symbol's visibility byte
  coffsec   a COFF section number (signed 16 bits, limit = sections)
  coffchar  COFF section characteristics
  coffclass a COFF storage class
  select    a COMDAT selection
  bytes     raw bytes (names, strings, instructions, text)
  ascii     a decimal field of an archive member header
"""

from dataclasses import dataclass, field


@dataclass
class Field:
    off: int
    size: int
    kind: str
    desc: str
    limit: int = 0
    extra: str = ''


@dataclass
class Layout:
    """A parsed file: its fields by group (the mutator picks a group first,
    so that a file of many relocations still gets its headers mutated)."""
    fmt: str
    groups: dict = field(default_factory=dict)

    def add(self, group, f):
        self.groups.setdefault(group, []).append(f)

    def merge(self, other, base, prefix):
        """The fields of an embedded file (an archive member) at `base`."""
        for group, fields in other.groups.items():
            for f in fields:
                self.add(group, Field(f.off + base, f.size, f.kind,
                                      prefix + f.desc, f.limit, f.extra))


def get(data, off, size):
    return int.from_bytes(data[off:off + size], 'little')


def put(data, off, size, value):
    data[off:off + size] = (value & ((1 << (8 * size)) - 1)).to_bytes(size, 'little')


POWERS = [1 << k for k in range(64)]
EDGES = [0, 1, 2, 3, 4, 7, 8, 15, 16, 0x3f, 0x40, 0x7f, 0x80, 0xff, 0x100,
         0xfff, 0x1000, 0x7fff, 0x8000, 0xffff, 0x10000, 0x7fffffff,
         0x80000000, 0xfffffffe, 0xffffffff, 0x100000000, 0x800000000,
         0x7fffffffffffffff, 0x8000000000000000, 0xfffffffffffffff0,
         0xffffffffffffffff]

AARCH64_RELOCS = (list(range(256, 320)) + list(range(512, 580)) +
                  list(range(1024, 1040)) + [0, 0xe000, 0xe001])
# ARM types of the GOT, PLT, TLS, branch, exception-table and FDPIC passes.
ARM_RELOCS = ([0, 2, 3, 10, 15, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 40,
               41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 94, 95, 96, 97, 102, 103,
               104, 105, 106, 107, 108, 109, 110, 111, 112, 160, 161, 162, 163, 164,
               165, 166, 167, 168, 169, 170, 249, 250, 251, 252])
SHT_VALUES = (list(range(0, 20)) + [0x6ffffff0 + i for i in range(16)] +
              [0x6fff4c00 + i for i in range(16)] +
              [0x70000000 + i for i in range(6)] + [0x6ffffff5, 0x6ffffff6])
SHF_BITS = [0x1, 0x2, 0x4, 0x10, 0x20, 0x40, 0x80, 0x100, 0x200, 0x400, 0x800,
            0x200000, 0x10000000, 0x20000000, 0x40000000, 0x80000000]
COFF_CHAR_BITS = [0x20, 0x40, 0x80, 0x200, 0x800, 0x1000, 0x8000, 0x01000000,
                  0x02000000, 0x04000000, 0x08000000, 0x10000000, 0x20000000,
                  0x40000000, 0x80000000]
COFF_CLASSES = [0, 1, 2, 3, 5, 6, 100, 101, 102, 103, 104, 105, 107, 0x68, 0xff]


def value_for(f, old, rng, file_size):
    """A new value for field `f` now holding `old`."""
    bits = 8 * f.size
    mask = (1 << bits) - 1
    r = rng.random()
    if f.kind == 'align':
        # Huge alignments (which a reference refuses from 2^32) and
        # non-powers half the time, any power of two the other half.
        if r < 0.5:
            return rng.choice([0, 3, 6, 0x18, 0x80000000, 0x100000000, 1 << 40, 1 << 63,
                               0x10000000, 0x40000000, 0xffffffff]) & mask
        return rng.choice(POWERS[:bits]) & mask
    if f.kind in ('index', 'sym', 'coffsec'):
        n = max(f.limit, 1)
        choices = [0, 1, n - 1, n, n + 1, rng.randrange(n), rng.randrange(n),
                   rng.randrange(n)]
        if f.kind == 'index':
            choices += [0xff00, 0xfff1, 0xfff2, 0xffff, 0xfff0]
        if f.kind == 'coffsec':
            choices += [0xffff, 0xfffe, 0xfffd, 0x7fff, 0x8000]
        if f.kind == 'sym':
            choices += [0xffffff, mask]
        return rng.choice(choices) & mask
    if f.kind == 'strofs':
        n = max(f.limit, 1)
        choices = [0, 1, n - 1, n, n + 1, n + 1000, mask, rng.randrange(n),
                   rng.randrange(n), old + 1, old - 1, old + 2]
        return rng.choice(choices) & mask
    if f.kind == 'insec':
        # An offset into a section of `limit` bytes: its edges and past them.
        n = f.limit
        choices = [n, n - 1, n - 2, n - 4, n - 8, n + 1, n + 4, n + 0x100000, mask, mask - 15,
                   rng.randrange(n + 1), old + 1, old + 4, old - 4]
        return rng.choice(choices) & mask
    if f.kind == 'rtype':
        if f.extra == 'aarch64':
            if r < 0.7:
                return rng.choice(AARCH64_RELOCS) & mask
            if r < 0.9:
                return rng.randrange(1100)
            return rng.randrange(1 << bits)
        if f.extra == 'arm':
            return rng.choice(ARM_RELOCS) if r < 0.5 else rng.randrange(256)
        if f.extra == 'coff':
            return rng.choice(list(range(0, 0x13)) + [0x14, 0xff, 0xffff]) & mask
        return rng.randrange(1 << bits)
    if f.kind == 'shtype':
        return rng.choice(SHT_VALUES) if r < 0.85 else rng.randrange(1 << bits)
    if f.kind in ('shflags', 'coffchar'):
        bits_list = SHF_BITS if f.kind == 'shflags' else COFF_CHAR_BITS
        if f.kind == 'coffchar' and r < 0.3:
            # The alignment nibble: 1..14 are 1 to 8192 bytes, 15 is no value.
            return (old & ~0x00f00000) | (rng.randrange(16) << 20)
        if r < 0.8:
            return (old ^ rng.choice(bits_list)) & mask
        return rng.randrange(1 << bits)
    if f.kind == 'stinfo':
        return (rng.randrange(16) << 4 | rng.randrange(16)) if r < 0.9 else rng.randrange(256)
    if f.kind == 'stother':
        return rng.choice([0, 1, 2, 3, 0x80, 0x10, 0x40, 0xff])
    if f.kind == 'coffclass':
        return rng.choice(COFF_CLASSES)
    if f.kind == 'select':
        return rng.choice([0, 1, 2, 3, 4, 5, 6, 7, 0xff])
    # Plain integers.
    if r < 0.35:
        return rng.choice(EDGES) & mask
    if r < 0.55:
        return (old + rng.choice([1, 2, 4, 8, 16, -1, -2, -4, -8, -16])) & mask
    if r < 0.65:
        return (old + file_size + rng.choice([0, 1, -1])) & mask
    if r < 0.75:
        return (old ^ (1 << rng.randrange(bits))) & mask
    if r < 0.85:
        return (old * 2 + 1) & mask if old else 1
    return rng.randrange(1 << bits)


INTERESTING_BYTES = [0, 1, 0x0a, 0x0d, 0x1b, 0x7f, 0x80, 0xff, 0x20, 0x2f,
                     0x28, 0x29, 0x25, 0x22, 0x27, 0x3a, 0x40]


def mutate_bytes(data, f, rng):
    """Damages a byte range: a byte changed, a terminator removed, a
    control character, a '%', or a random run."""
    if f.size <= 0:
        return 'empty'
    r = rng.random()
    at = f.off + rng.randrange(f.size)
    if r < 0.5:
        data[at] = rng.choice(INTERESTING_BYTES)
        return 'byte@%#x=%#x' % (at, data[at])
    if r < 0.7:
        data[at] = rng.randrange(256)
        return 'byte@%#x=%#x' % (at, data[at])
    if r < 0.85:
        data[at] ^= 1 << rng.randrange(8)
        return 'bit@%#x' % at
    n = min(rng.randrange(1, 9), f.off + f.size - at)
    for i in range(n):
        data[at + i] = rng.randrange(256)
    return 'run@%#x+%d' % (at, n)


def apply(data, f, rng):
    """Mutates field `f` of `data` (a bytearray) in place; returns a
    description."""
    if f.off < 0 or f.off + f.size > len(data):
        return None
    if f.kind in ('bytes',):
        return f.desc + ' ' + mutate_bytes(data, f, rng)
    if f.kind == 'ascii':
        return f.desc + ' ' + mutate_ascii(data, f, rng)
    old = get(data, f.off, f.size)
    new = value_for(f, old, rng, len(data))
    if new == old:
        new = (old ^ 1) & ((1 << (8 * f.size)) - 1)
    put(data, f.off, f.size, new)
    return '%s@%#x %#x->%#x' % (f.desc, f.off, old, new)


def mutate_ascii(data, f, rng):
    """A decimal text field of an archive member header."""
    text = bytes(data[f.off:f.off + f.size]).decode('latin-1')
    try:
        old = int(text.strip() or '0')
    except ValueError:
        old = 0
    choice = rng.random()
    if choice < 0.55:
        new = str(max(0, old + rng.choice([1, 2, 8, 60, 61, -1, -2, -8, -60,
                                             old, -old, 10 ** (f.size - 1)])))
    elif choice < 0.7:
        new = rng.choice(['-1', '0', '9' * f.size, '1e3', '0x10', ' ', '+4'])
    elif choice < 0.85:
        new = text.strip() + rng.choice(['a', ' 1', '\x01', '-'])
    else:
        new = ''.join(rng.choice('0123456789 ') for _ in range(f.size))
    new = new[:f.size].ljust(f.size)
    data[f.off:f.off + f.size] = new.encode('latin-1')
    return '%r->%r' % (text.strip(), new.strip())
