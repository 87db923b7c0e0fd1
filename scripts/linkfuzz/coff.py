"""COFF inputs as fields: the file header, section headers, relocations,
symbols and their auxiliary records (section definitions with their COMDAT
selection, weak externals), the string table and the text of .drectve
sections; and the short import members of import libraries."""

from .fields import Field, Layout, get

ARM64 = 0xaa64


def is_coff(data):
    return len(data) >= 20 and get(data, 0, 2) == ARM64


BIGOBJ_CLASS = bytes.fromhex('c7a1bad1eebaa94baf20faf66aa4dcb8')


def is_bigobj(data):
    return (len(data) >= 56 and get(data, 0, 2) == 0 and get(data, 2, 2) == 0xffff and
            get(data, 4, 2) >= 2 and bytes(data[12:28]) == BIGOBJ_CLASS)


def is_short_import(data):
    return (len(data) >= 20 and get(data, 0, 2) == 0 and get(data, 2, 2) == 0xffff and
            not is_bigobj(data))


def parse_bigobj(data):
    """The large-object form: its header and the first section headers
    (the rest is left to byte mutations)."""
    layout = Layout('bigobj')
    for off, size, name in ((4, 2, 'Version'), (6, 2, 'Machine'), (8, 4, 'TimeDateStamp'),
                            (28, 4, 'SizeOfData'), (32, 4, 'Flags'), (36, 4, 'MetaDataSize'),
                            (40, 4, 'MetaDataOffset'), (44, 4, 'NumberOfSections'),
                            (48, 4, 'PointerToSymbolTable'), (52, 4, 'NumberOfSymbols')):
        layout.add('header', Field(off, size, 'int', 'bigobj.' + name))
    layout.add('header', Field(12, 16, 'bytes', 'bigobj.ClassID'))
    nsec = get(data, 44, 4)
    for i in range(min(nsec, 200)):
        b = 56 + 40 * i
        if b + 40 > len(data):
            break
        for off, size, kind, name in ((16, 4, 'int', 'SizeOfRawData'), (20, 4, 'int', 'PointerToRawData'),
                                      (24, 4, 'int', 'PointerToRelocations'),
                                      (32, 2, 'int', 'NumberOfRelocations'),
                                      (36, 4, 'coffchar', 'Characteristics')):
            layout.add('shdr', Field(b + off, size, kind, 'sec%d.%s' % (i + 1, name)))
    return layout


def parse(data):
    layout = Layout('coff')
    n = len(data)
    nsec = get(data, 2, 2)
    symptr, nsym = get(data, 8, 4), get(data, 12, 4)
    opt = get(data, 16, 2)
    for off, size, kind, name in ((0, 2, 'int', 'Machine'), (2, 2, 'int', 'NumberOfSections'),
                                  (4, 4, 'int', 'TimeDateStamp'),
                                  (8, 4, 'int', 'PointerToSymbolTable'),
                                  (12, 4, 'int', 'NumberOfSymbols'),
                                  (16, 2, 'int', 'SizeOfOptionalHeader'),
                                  (18, 2, 'int', 'Characteristics')):
        layout.add('header', Field(off, size, kind, name))
    strtab = symptr + 18 * nsym
    strsize = get(data, strtab, 4) if strtab + 4 <= n else 0
    sections = []
    base = 20 + opt
    for i in range(nsec):
        b = base + 40 * i
        if b + 40 > n:
            break
        name = bytes(data[b:b + 8]).rstrip(b'\0').decode('latin-1')
        s = dict(hdr=b, name=name, size=get(data, b + 16, 4), raw=get(data, b + 20, 4),
                 relptr=get(data, b + 24, 4), nrel=get(data, b + 32, 2))
        sections.append(s)
        p = 'sec%d(%s).' % (i + 1, name)
        layout.add('shdr', Field(b, 8, 'bytes', p + 'Name'))
        for off, size, kind, fname in ((8, 4, 'int', 'VirtualSize'), (12, 4, 'int', 'VirtualAddress'),
                                       (16, 4, 'int', 'SizeOfRawData'),
                                       (20, 4, 'int', 'PointerToRawData'),
                                       (24, 4, 'int', 'PointerToRelocations'),
                                       (28, 4, 'int', 'PointerToLinenumbers'),
                                       (32, 2, 'int', 'NumberOfRelocations'),
                                       (34, 2, 'int', 'NumberOfLinenumbers'),
                                       (36, 4, 'coffchar', 'Characteristics')):
            layout.add('shdr', Field(b + off, size, kind, p + fname))
        if name.startswith('/') and name[1:].isdigit():
            layout.add('shdr', Field(b + 1, 7, 'ascii', p + 'LongNameOffset'))
    for i, s in enumerate(sections):
        p = '%s[' % s['name']
        if s['relptr'] and s['relptr'] + 10 * s['nrel'] <= n:
            for k in range(min(s['nrel'], 400)):
                r = s['relptr'] + 10 * k
                layout.add('rel', Field(r, 4, 'int', '%s%d].VirtualAddress' % (p, k)))
                layout.add('rel', Field(r + 4, 4, 'sym', '%s%d].SymbolTableIndex' % (p, k), nsym))
                layout.add('reltype', Field(r + 8, 2, 'rtype', '%s%d].Type' % (p, k), 0, 'coff'))
        if s['name'] == '.drectve' and s['raw'] + s['size'] <= n and s['size']:
            layout.add('drectve', Field(s['raw'], s['size'], 'text', '.drectve'))
    if symptr and symptr + 18 * nsym <= n:
        k = 0
        while k < nsym and k < 2000:
            o = symptr + 18 * k
            naux = data[o + 17]
            sect = get(data, o + 12, 2)
            sclass = data[o + 16]
            p = 'sym[%d].' % k
            if get(data, o, 4) == 0:
                layout.add('sym', Field(o + 4, 4, 'strofs', p + 'NameOffset', strsize))
            else:
                layout.add('sym', Field(o, 8, 'bytes', p + 'ShortName'))
            layout.add('sym', Field(o + 8, 4, 'int', p + 'Value'))
            layout.add('sym', Field(o + 12, 2, 'coffsec', p + 'SectionNumber', nsec))
            layout.add('sym', Field(o + 14, 2, 'int', p + 'Type'))
            layout.add('sym', Field(o + 16, 1, 'coffclass', p + 'StorageClass'))
            layout.add('sym', Field(o + 17, 1, 'int', p + 'NumberOfAuxSymbols'))
            for a in range(naux):
                x = o + 18 * (a + 1)
                if x + 18 > symptr + 18 * nsym:
                    break
                q = 'sym[%d].aux%d.' % (k, a)
                if sclass == 3 and 0 < sect <= nsec and get(data, o + 8, 4) == 0:
                    # A section definition: the COMDAT selection and the
                    # associated section.
                    layout.add('aux', Field(x, 4, 'int', q + 'Length'))
                    layout.add('aux', Field(x + 4, 2, 'int', q + 'NumberOfRelocations'))
                    layout.add('aux', Field(x + 10, 4, 'int', q + 'CheckSum'))
                    layout.add('aux', Field(x + 14, 2, 'coffsec', q + 'Number', nsec))
                    layout.add('aux', Field(x + 16, 1, 'select', q + 'Selection'))
                elif sclass == 105:
                    layout.add('aux', Field(x, 4, 'sym', q + 'TagIndex', nsym))
                    layout.add('aux', Field(x + 4, 4, 'int', q + 'Characteristics'))
                else:
                    layout.add('aux', Field(x, 18, 'bytes', q + 'raw'))
            k += 1 + naux
    if strsize and strtab + 4 <= n:
        layout.add('strtab', Field(strtab, 4, 'int', 'strtab.size'))
        if strtab + 4 < n:
            layout.add('strtab', Field(strtab + 4, min(strsize, n - strtab) - 4, 'bytes', 'strtab'))
    return layout


def parse_short_import(data):
    """An import member: the version, machine, sizes, ordinal or hint, the
    type and name-type bits, and the symbol and DLL names."""
    layout = Layout('import')
    for off, size, name in ((4, 2, 'Version'), (6, 2, 'Machine'), (8, 4, 'TimeDateStamp'),
                            (12, 4, 'SizeOfData'), (16, 2, 'OrdinalOrHint'),
                            (18, 2, 'Type')):
        layout.add('import', Field(off, size, 'int', 'import.' + name))
    if len(data) > 20:
        layout.add('import', Field(20, len(data) - 20, 'bytes', 'import.names'))
        layout.add('import', Field(len(data) - 1, 1, 'bytes', 'import.last'))
    return layout
