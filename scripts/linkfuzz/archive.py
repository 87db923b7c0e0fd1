"""ar archives as fields: member headers (name, date, mode, size, the
terminator), the symbol indexes of ELF and COFF archives, the long-name
table, and every member's own fields (ELF objects, COFF objects, short
import members) at their place in the archive."""

from . import coff, elf
from .fields import Field, Layout, get

MAGIC = b'!<arch>\n'


def is_archive(data):
    return data[:8] == MAGIC


def members(data):
    """(header offset, name field, data offset, size) of each member."""
    out = []
    o = 8
    while o + 60 <= len(data):
        name = bytes(data[o:o + 16]).decode('latin-1')
        try:
            size = int(bytes(data[o + 48:o + 58]).decode('latin-1').strip() or '0')
        except ValueError:
            break
        if size < 0 or o + 60 + size > len(data):
            break
        out.append((o, name, o + 60, size))
        o += 60 + size + (size & 1)
    return out


def parse(data):
    layout = Layout('archive')
    member_offsets = []
    for k, (hdr, name, body, size) in enumerate(members(data)):
        member_offsets.append(hdr)
        p = 'member%d(%s).' % (k, name.strip())
        layout.add('member', Field(hdr, 16, 'bytes', p + 'name'))
        layout.add('member', Field(hdr, 16, 'ascii', p + 'name'))
        layout.add('member', Field(hdr + 16, 12, 'ascii', p + 'date'))
        layout.add('member', Field(hdr + 40, 8, 'ascii', p + 'mode'))
        layout.add('member', Field(hdr + 48, 10, 'ascii', p + 'size'))
        layout.add('member', Field(hdr + 58, 2, 'bytes', p + 'fmag'))
        stripped = name.rstrip()
        if stripped == '/' and size >= 4:
            symbol_index(layout, data, body, size, k, p)
        elif stripped == '//':
            layout.add('longnames', Field(body, size, 'bytes', p + 'longnames'))
        elif stripped.startswith('/') and stripped[1:].isdigit():
            layout.add('member', Field(hdr + 1, 15, 'ascii', p + 'longname_offset'))
        else:
            chunk = data[body:body + size]
            sub = None
            if elf.is_elf(chunk):
                sub = elf.parse(chunk)
            elif coff.is_short_import(chunk):
                sub = coff.parse_short_import(chunk)
            elif coff.is_coff(chunk):
                sub = coff.parse(chunk)
            if sub:
                layout.merge(sub, body, p)
    return layout


def symbol_index(layout, data, body, size, k, p):
    """The first "/" member is big-endian (count, offsets, names); a second
    one, in COFF archives, little-endian (member count and offsets, then
    symbol count, 16-bit member indexes and names)."""
    first = not any(f.desc.endswith('symindex.count') for f in layout.groups.get('symindex', []))
    if first:
        count = int.from_bytes(data[body:body + 4], 'big')
        layout.add('symindex', Field(body, 4, 'bytes', p + 'symindex.count'))
        layout.add('symindex', Field(body, 4, 'int', p + 'symindex.count'))
        for i in range(min(count, 200)):
            o = body + 4 + 4 * i
            if o + 4 > body + size:
                break
            layout.add('symindex', Field(o, 4, 'bytes', p + 'symindex.offset%d' % i))
        names = body + 4 + 4 * count
        if names < body + size:
            layout.add('symindex', Field(names, body + size - names, 'bytes', p + 'symindex.names'))
    else:
        nmem = get(data, body, 4)
        layout.add('symindex', Field(body, 4, 'int', p + 'symindex2.members'))
        for i in range(min(nmem, 100)):
            o = body + 4 + 4 * i
            if o + 4 > body + size:
                break
            layout.add('symindex', Field(o, 4, 'int', p + 'symindex2.offset%d' % i))
        o = body + 4 + 4 * nmem
        if o + 4 <= body + size:
            nsym = get(data, o, 4)
            layout.add('symindex', Field(o, 4, 'int', p + 'symindex2.symbols'))
            for i in range(min(nsym, 100)):
                q = o + 4 + 2 * i
                if q + 2 > body + size:
                    break
                layout.add('symindex', Field(q, 2, 'int', p + 'symindex2.index%d' % i))
