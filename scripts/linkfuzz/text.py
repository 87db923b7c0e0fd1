"""Mutations of text inputs: version scripts, .def files and the
directive text of COFF .drectve sections.  Tokens are dropped, doubled,
swapped or replaced by tokens of the same language, names grow long or get
control characters, numbers grow huge, and the text is cut anywhere."""

import re

TOKENS = {
    'script': [b'{', b'}', b';', b':', b'*', b'global:', b'local:', b'extern "C++"',
               b'extern "C"', b'"', b'/*', b'*/', b'#', b'VERS_9', b'?', b'[a-z]*',
               b'LIBSEED_1', b'LIBSEED_2', b'DSO_1', b'DSO_2', b'local: *;', b'}; ', b'\\'],
    'def': [b'LIBRARY', b'NAME', b'EXPORTS', b'HEAPSIZE', b'STACKSIZE', b'SECTIONS',
            b'@', b'@0', b'@65535', b'@65536', b'@4294967296', b'@-1', b'NONAME', b'DATA',
            b'PRIVATE', b'CONSTANT', b'=', b'==', b';', b'"', b'.', b'BASE=0x10000'],
    'drectve': [b'/EXPORT:', b'/INCLUDE:', b'/DEFAULTLIB:', b'/ALIGNCOMM:', b'/MERGE:',
                b'/SECTION:', b'/ENTRY:', b',DATA', b',NONAME', b',@0', b',@99999', b'"',
                b'-export:', b'-include:', b' ', b'=', b',', b'/FAILIFMISMATCH:'],
}
WORDS = [b'x' * 300, b'\x01\x02', b'\n', b'\xff\xfe', b'%s%n', b'a\tb', b'\x1b[31m',
         b'', b'0', b'99999999999999999999', b'-', b'(', b')', b'.text']


def mutate(data, flavour, rng, keep_size=False):
    """The mutated text (bytes) and a description.  With keep_size the
    result is padded with blanks or cut to the original length (text
    inside a section of an object or an archive member)."""
    text = bytes(data)
    toks = [m for m in re.finditer(rb'[^\s{};:,=@"]+|[{};:,=@"]', text)]
    choice = rng.random()
    vocab = TOKENS.get(flavour, []) + WORDS
    if toks and choice < 0.25:
        m = rng.choice(toks)
        new = text[:m.start()] + rng.choice(vocab) + text[m.end():]
        desc = 'token %r replaced' % m.group(0)[:20]
    elif toks and choice < 0.4:
        m = rng.choice(toks)
        new = text[:m.start()] + text[m.end():]
        desc = 'token %r dropped' % m.group(0)[:20]
    elif toks and choice < 0.5:
        m = rng.choice(toks)
        new = text[:m.end()] + b' ' + m.group(0) + text[m.end():]
        desc = 'token %r doubled' % m.group(0)[:20]
    elif toks and choice < 0.6:
        m = rng.choice(toks)
        cut = rng.randrange(1, max(2, len(m.group(0))))
        new = text[:m.start() + cut] + text[m.end():]
        desc = 'token %r shortened' % m.group(0)[:20]
    elif choice < 0.72:
        at = rng.randrange(len(text) + 1)
        word = rng.choice(vocab)
        new = text[:at] + word + text[at:]
        desc = 'inserted %r at %d' % (word[:20], at)
    elif choice < 0.8:
        at = rng.randrange(len(text) + 1)
        new = text[:at]
        desc = 'cut at %d' % at
    elif choice < 0.88 and text:
        at = rng.randrange(len(text))
        b = rng.choice([0, 1, 0x0a, 0x7f, 0x80, 0xff, 0x22, 0x7b, 0x7d, 0x3b, 0x40])
        new = text[:at] + bytes([b]) + text[at + 1:]
        desc = 'byte@%d=%#x' % (at, b)
    elif toks and choice < 0.95:
        a, b = rng.choice(toks), rng.choice(toks)
        if a.start() > b.start():
            a, b = b, a
        if a.end() <= b.start():
            new = (text[:a.start()] + b.group(0) + text[a.end():b.start()] + a.group(0) +
                   text[b.end():])
        else:
            new = text
        desc = 'tokens %r and %r swapped' % (a.group(0)[:20], b.group(0)[:20])
    else:
        lines = text.split(b'\n')
        i = rng.randrange(len(lines))
        lines.insert(i, lines[rng.randrange(len(lines))])
        new = b'\n'.join(lines)
        desc = 'line %d doubled' % i
    if keep_size:
        new = new[:len(text)].ljust(len(text), b' ')
    return new, desc
