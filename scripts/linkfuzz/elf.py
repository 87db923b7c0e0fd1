"""ELF inputs as fields: the file header, section and program headers,
symbols, relocations, groups, .eh_frame CIEs and FDEs, object attributes,
notes and property notes, dynamic sections, version sections and hash
tables of shared inputs, string tables and ARM exception-index tables.

Only little-endian files are described (every seed is); anything the
parser cannot follow is left to the byte mutations."""

from .fields import Field, Layout, get

EM_AARCH64, EM_ARM = 183, 40
SHT_SYMTAB, SHT_STRTAB, SHT_RELA, SHT_HASH, SHT_DYNAMIC, SHT_NOTE = 2, 3, 4, 5, 6, 7
SHT_REL, SHT_DYNSYM, SHT_GROUP = 9, 11, 17
SHT_GNU_ATTRIBUTES, SHT_GNU_HASH = 0x6ffffff5, 0x6ffffff6
SHT_VERDEF, SHT_VERNEED, SHT_VERSYM = 0x6ffffffd, 0x6ffffffe, 0x6fffffff
SHT_ARM_EXIDX, SHT_ARM_ATTRIBUTES = 0x70000001, 0x70000003
SPECIAL_TYPES = {SHT_HASH, SHT_DYNAMIC, SHT_NOTE, SHT_GROUP, 14, 15, 16, SHT_GNU_ATTRIBUTES,
                 SHT_GNU_HASH, SHT_VERDEF, SHT_VERNEED, SHT_VERSYM, SHT_ARM_EXIDX,
                 SHT_ARM_ATTRIBUTES}


def is_elf(data):
    return data[:4] == b'\x7fELF' and len(data) >= 52 and data[5] == 1


def uleb(data, off, end):
    """(value, next offset) of the ULEB128 at `off`."""
    value = shift = 0
    while off < end:
        b = data[off]
        off += 1
        value |= (b & 0x7f) << shift
        shift += 7
        if not b & 0x80:
            break
    return value, off


def cstring_end(data, off, end):
    while off < end and data[off]:
        off += 1
    return off


def parse(data):
    layout = Layout('elf')
    is64 = data[4] == 2
    w = 8 if is64 else 4
    n = len(data)
    machine = get(data, 18, 2)
    rmachine = {EM_AARCH64: 'aarch64', EM_ARM: 'arm'}.get(machine, '')
    hdr = [('e_type', 2, 'int'), ('e_machine', 2, 'int'), ('e_version', 4, 'int'),
           ('e_entry', w, 'int'), ('e_phoff', w, 'int'), ('e_shoff', w, 'int'),
           ('e_flags', 4, 'int'), ('e_ehsize', 2, 'int'), ('e_phentsize', 2, 'int'),
           ('e_phnum', 2, 'int'), ('e_shentsize', 2, 'int'), ('e_shnum', 2, 'int'),
           ('e_shstrndx', 2, 'index')]
    off = 16
    for name, size, kind in hdr:
        layout.add('header', Field(off, size, kind, name))
        off += size
    for i, name in ((4, 'EI_CLASS'), (5, 'EI_DATA'), (6, 'EI_VERSION'), (7, 'EI_OSABI')):
        layout.add('header', Field(i, 1, 'int', name))
    if is64:
        phoff, shoff = get(data, 32, 8), get(data, 40, 8)
        phentsize, phnum = get(data, 54, 2), get(data, 56, 2)
        shentsize, shnum, shstrndx = get(data, 58, 2), get(data, 60, 2), get(data, 62, 2)
    else:
        phoff, shoff = get(data, 28, 4), get(data, 32, 4)
        phentsize, phnum = get(data, 42, 2), get(data, 44, 2)
        shentsize, shnum, shstrndx = get(data, 46, 2), get(data, 48, 2), get(data, 50, 2)
    # Program headers (shared inputs).
    if phoff and phentsize and phoff + phnum * phentsize <= n:
        for i in range(phnum):
            b = phoff + i * phentsize
            if is64:
                fields = [('p_type', 4, 'shtype'), ('p_flags', 4, 'int'), ('p_offset', 8, 'int'),
                        ('p_vaddr', 8, 'int'), ('p_paddr', 8, ''), ('p_filesz', 8, 'int'),
                        ('p_memsz', 8, 'int'), ('p_align', 8, 'align')]
            else:
                fields = [('p_type', 4, 'shtype'), ('p_offset', 4, 'int'), ('p_vaddr', 4, 'int'),
                        ('p_paddr', 4, ''), ('p_filesz', 4, 'int'), ('p_memsz', 4, 'int'),
                        ('p_flags', 4, 'int'), ('p_align', 4, 'align')]
            o = b
            for name, size, kind in fields:
                if kind:
                    layout.add('phdr', Field(o, size, kind, 'phdr%d.%s' % (i, name)))
                o += size
    if not shoff or not shentsize or shoff + shnum * shentsize > n:
        return layout
    sections = []
    for i in range(shnum):
        b = shoff + i * shentsize
        if is64:
            s = dict(name=get(data, b, 4), type=get(data, b + 4, 4), flags=get(data, b + 8, 8),
                     offset=get(data, b + 24, 8), size=get(data, b + 32, 8),
                     link=get(data, b + 40, 4), info=get(data, b + 44, 4),
                     align=get(data, b + 48, 8), entsize=get(data, b + 56, 8))
            fields = [('sh_name', 4, 'strofs'), ('sh_type', 4, 'shtype'), ('sh_flags', 8, 'shflags'),
                    ('sh_addr', 8, 'int'), ('sh_offset', 8, 'int'), ('sh_size', 8, 'int'),
                    ('sh_link', 4, 'index'), ('sh_info', 4, 'index'),
                    ('sh_addralign', 8, 'align'), ('sh_entsize', 8, 'int')]
        else:
            s = dict(name=get(data, b, 4), type=get(data, b + 4, 4), flags=get(data, b + 8, 4),
                     offset=get(data, b + 16, 4), size=get(data, b + 20, 4),
                     link=get(data, b + 24, 4), info=get(data, b + 28, 4),
                     align=get(data, b + 32, 4), entsize=get(data, b + 36, 4))
            fields = [('sh_name', 4, 'strofs'), ('sh_type', 4, 'shtype'), ('sh_flags', 4, 'shflags'),
                    ('sh_addr', 4, 'int'), ('sh_offset', 4, 'int'), ('sh_size', 4, 'int'),
                    ('sh_link', 4, 'index'), ('sh_info', 4, 'index'),
                    ('sh_addralign', 4, 'align'), ('sh_entsize', 4, 'int')]
        s['hdr'] = b
        s['fields'] = fields
        sections.append(s)
    shstr = sections[shstrndx] if shstrndx < shnum else None

    def name_of(s):
        if not shstr or shstr['offset'] + s['name'] >= n:
            return '?'
        o = shstr['offset'] + s['name']
        return bytes(data[o:cstring_end(data, o, n)]).decode('latin-1')

    def inside(s):
        return s['type'] != 8 and s['offset'] + s['size'] <= n

    for i, s in enumerate(sections):
        s['nm'] = name_of(s)
        o = s['hdr']
        # The headers of sections with passes of their own (unwind tables,
        # groups, notes, TLS, attributes, dynamic tables) are few among the
        # many: a group of their own.
        special = (s['type'] in SPECIAL_TYPES or s['flags'] & 0x400 or
                   s['nm'].startswith(('.eh_frame', '.gcc_except_table', '.comment', '.init_array',
                                       '.fini_array', '.ARM.')))
        for name, size, kind in s['fields']:
            limit = shnum
            if name == 'sh_name':
                limit = shstr['size'] if shstr else 0
            layout.add('shdr-special' if special else 'shdr',
                       Field(o, size, kind, 'sec%d(%s).%s' % (i, s['nm'], name), limit))
            o += size

    def symcount(index):
        if index >= shnum:
            return 0
        t = sections[index]
        return t['size'] // (24 if is64 else 16) if t['type'] in (SHT_SYMTAB, SHT_DYNSYM) else 0

    for i, s in enumerate(sections):
        if not inside(s) or s['size'] == 0:
            continue
        t, base, size, nm = s['type'], s['offset'], s['size'], s['nm']
        if t in (SHT_SYMTAB, SHT_DYNSYM):
            ent = 24 if is64 else 16
            strsize = sections[s['link']]['size'] if s['link'] < shnum else 0
            count = size // ent
            for k in range(min(count, 400)):
                b = base + k * ent
                if is64:
                    fields = [('st_name', 4, 'strofs', strsize), ('st_info', 1, 'stinfo'),
                            ('st_other', 1, 'stother'), ('st_shndx', 2, 'index', shnum),
                            ('st_value', 8, 'int'), ('st_size', 8, 'int')]
                else:
                    fields = [('st_name', 4, 'strofs', strsize), ('st_value', 4, 'int'),
                            ('st_size', 4, 'int'), ('st_info', 1, 'stinfo'),
                            ('st_other', 1, 'stother'), ('st_shndx', 2, 'index', shnum)]
                shndx = get(data, b + (6 if is64 else 14), 2)
                secsize = sections[shndx]['size'] if 0 < shndx < shnum else 0
                o = b
                for item in fields:
                    kind, limit = item[2], item[3] if len(item) > 3 else 0
                    if item[0] == 'st_value' and secsize:
                        kind, limit = 'insec', secsize
                    layout.add('sym', Field(o, item[1], kind, '%s[%d].%s' % (nm, k, item[0]), limit))
                    o += item[1]
        elif t in (SHT_REL, SHT_RELA):
            ent = (24 if t == SHT_RELA else 16) if is64 else (12 if t == SHT_RELA else 8)
            nsym = symcount(s['link'])
            target = sections[s['info']]['size'] if 0 < s['info'] < shnum else 0
            # Relocations of debugging sections outnumber the others but
            # reach fewer passes: their own, lighter group.
            tgroup = 'reltype-debug' if '.debug' in nm else 'reltype'
            for k in range(min(size // ent, 600)):
                b = base + k * ent
                p = '%s[%d].' % (nm, k)
                layout.add('rel', Field(b, w, 'insec' if target else 'int', p + 'r_offset', target))
                # Types apart: an unknown type reaching each relocation pass
                # is the commonest fault of a back end.
                if is64:
                    layout.add(tgroup, Field(b + 8, 4, 'rtype', p + 'type', 0, rmachine))
                    layout.add('rel', Field(b + 12, 4, 'sym', p + 'sym', nsym))
                else:
                    layout.add(tgroup, Field(b + 4, 1, 'rtype', p + 'type', 0, rmachine))
                    layout.add('rel', Field(b + 5, 3, 'sym', p + 'sym', nsym))
                if t == SHT_RELA:
                    layout.add('rel', Field(b + 2 * w, w, 'int', p + 'r_addend'))
        elif t == SHT_GROUP:
            layout.add('group', Field(base, 4, 'int', '%s(sec%d).flags' % (nm, i)))
            for k in range(1, size // 4):
                layout.add('group', Field(base + 4 * k, 4, 'index',
                                          '%s(sec%d)[%d]' % (nm, i, k), shnum))
        elif t == SHT_STRTAB:
            layout.add('strtab', Field(base, size, 'bytes', '%s(sec%d)' % (nm, i)))
            layout.add('strtab', Field(base + size - 1, 1, 'bytes', '%s(sec%d).last' % (nm, i)))
        elif t == SHT_NOTE:
            notes(layout, data, base, size, nm, is64)
        elif t in (SHT_ARM_ATTRIBUTES, SHT_GNU_ATTRIBUTES) or nm.endswith('.attributes'):
            attributes(layout, data, base, size, nm)
        elif t == SHT_DYNAMIC:
            for k in range(min(size // (2 * w), 100)):
                b = base + k * 2 * w
                layout.add('dynamic', Field(b, w, 'int', '%s[%d].d_tag' % (nm, k)))
                layout.add('dynamic', Field(b + w, w, 'int', '%s[%d].d_val' % (nm, k)))
        elif t == SHT_VERSYM:
            for k in range(min(size // 2, 200)):
                layout.add('version', Field(base + 2 * k, 2, 'int', '%s[%d]' % (nm, k)))
        elif t == SHT_VERDEF:
            verdef(layout, data, base, size, nm)
        elif t == SHT_VERNEED:
            verneed(layout, data, base, size, nm)
        elif t in (SHT_HASH, SHT_GNU_HASH):
            for k in range(min(size // 4, 4)):
                layout.add('hash', Field(base + 4 * k, 4, 'int', '%s.word%d' % (nm, k)))
        elif t == SHT_ARM_EXIDX:
            for k in range(min(size // 4, 100)):
                layout.add('exidx', Field(base + 4 * k, 4, 'int', '%s.word%d' % (nm, k)))
        if nm == '.eh_frame' or nm.startswith('.eh_frame.'):
            eh_frame(layout, data, base, size, nm)
        elif nm.startswith('.ARM.extab') and t != SHT_REL:
            layout.add('exidx', Field(base, size, 'bytes', nm))
        elif nm.startswith('.debug_') or nm.startswith('.comment'):
            layout.add('debug', Field(base, min(size, 64), 'bytes', nm))
            if size >= 4:
                layout.add('debug', Field(base, 4, 'int', nm + '.word0'))
    return layout


def notes(layout, data, base, size, nm, is64):
    end, o, k = base + size, base, 0
    align = 8 if is64 and nm == '.note.gnu.property' else 4
    while o + 12 <= end and k < 16:
        namesz, descsz, ntype = get(data, o, 4), get(data, o + 4, 4), get(data, o + 8, 4)
        p = '%s[%d].' % (nm, k)
        layout.add('note', Field(o, 4, 'int', p + 'namesz'))
        layout.add('note', Field(o + 4, 4, 'int', p + 'descsz'))
        layout.add('note', Field(o + 8, 4, 'int', p + 'type'))
        name_off = o + 12
        desc = name_off + ((namesz + 3) & ~3)
        if namesz:
            layout.add('note', Field(name_off, min(namesz, end - name_off), 'bytes', p + 'name'))
        if ntype == 5 and desc + descsz <= end:      # NT_GNU_PROPERTY_TYPE_0
            q, j = desc, 0
            while q + 8 <= desc + descsz and j < 8:
                datasz = get(data, q + 4, 4)
                layout.add('note', Field(q, 4, 'int', p + 'pr%d.type' % j))
                layout.add('note', Field(q + 4, 4, 'int', p + 'pr%d.datasz' % j))
                if datasz >= 4 and q + 12 <= end:
                    layout.add('note', Field(q + 8, 4, 'int', p + 'pr%d.data' % j))
                q += 8 + ((datasz + align - 1) & ~(align - 1))
                j += 1
        elif descsz and desc < end:
            layout.add('note', Field(desc, min(descsz, end - desc), 'bytes', p + 'desc'))
        o = desc + ((descsz + align - 1) & ~(align - 1))
        k += 1


def attributes(layout, data, base, size, nm):
    end = base + size
    layout.add('attributes', Field(base, 1, 'int', nm + '.version'))
    o = base + 1
    k = 0
    while o + 4 <= end and k < 4:
        length = get(data, o, 4)
        p = '%s.sub%d.' % (nm, k)
        layout.add('attributes', Field(o, 4, 'int', p + 'length'))
        vend = cstring_end(data, o + 4, end)
        layout.add('attributes', Field(o + 4, vend - o - 4 + 1, 'bytes', p + 'vendor'))
        q = vend + 1
        sub_end = min(o + length, end) if length >= 4 else end
        j = 0
        while q + 5 <= sub_end and j < 4:
            layout.add('attributes', Field(q, 1, 'int', p + 'tag%d' % j))
            sublen = get(data, q + 1, 4)
            layout.add('attributes', Field(q + 1, 4, 'int', p + 'tag%d.size' % j))
            a = q + 5
            body_end = min(q + sublen, sub_end) if sublen >= 5 else sub_end
            t = 0
            while a < body_end and t < 40:
                tag, nxt = uleb(data, a, body_end)
                layout.add('attributes', Field(a, nxt - a, 'int', p + 'attr%d.tag(%d)' % (t, tag)))
                if tag in (4, 5, 67) or (tag > 32 and tag % 2 == 1):
                    vend2 = cstring_end(data, nxt, body_end)
                    layout.add('attributes', Field(nxt, vend2 - nxt + 1, 'bytes',
                                                   p + 'attr%d.text' % t))
                    a = vend2 + 1
                else:
                    _, a2 = uleb(data, nxt, body_end)
                    layout.add('attributes', Field(nxt, a2 - nxt, 'int', p + 'attr%d.value' % t))
                    a = a2
                t += 1
            q = body_end
            j += 1
        if length < 5:
            break
        o += length
        k += 1


def verdef(layout, data, base, size, nm):
    end, o, k = base + size, base, 0
    while o + 20 <= end and k < 20:
        p = '%s[%d].' % (nm, k)
        for off, sz, name in ((0, 2, 'vd_version'), (2, 2, 'vd_flags'), (4, 2, 'vd_ndx'),
                              (6, 2, 'vd_cnt'), (8, 4, 'vd_hash'), (12, 4, 'vd_aux'),
                              (16, 4, 'vd_next')):
            layout.add('version', Field(o + off, sz, 'int', p + name))
        aux = o + get(data, o + 12, 4)
        if aux + 8 <= end:
            layout.add('version', Field(aux, 4, 'strofs', p + 'vda_name', 64))
            layout.add('version', Field(aux + 4, 4, 'int', p + 'vda_next'))
        nxt = get(data, o + 16, 4)
        if not nxt:
            break
        o += nxt
        k += 1


def verneed(layout, data, base, size, nm):
    end, o, k = base + size, base, 0
    while o + 16 <= end and k < 20:
        p = '%s[%d].' % (nm, k)
        for off, sz, name in ((0, 2, 'vn_version'), (2, 2, 'vn_cnt'), (4, 4, 'vn_file'),
                              (8, 4, 'vn_aux'), (12, 4, 'vn_next')):
            layout.add('version', Field(o + off, sz, 'int', p + name))
        aux, j = o + get(data, o + 8, 4), 0
        while aux + 16 <= end and j < get(data, o + 2, 2) and j < 8:
            for off, sz, name in ((0, 4, 'vna_hash'), (4, 2, 'vna_flags'), (6, 2, 'vna_other'),
                                  (8, 4, 'vna_name'), (12, 4, 'vna_next')):
                layout.add('version', Field(aux + off, sz, 'int', p + 'aux%d.%s' % (j, name)))
            step = get(data, aux + 12, 4)
            if not step:
                break
            aux += step
            j += 1
        nxt = get(data, o + 12, 4)
        if not nxt:
            break
        o += nxt
        k += 1


def eh_frame(layout, data, base, size, nm):
    """CIEs and FDEs: lengths, CIE pointers, versions, augmentation
    strings and data, pointer encodings, FDE ranges and the first call
    frame instructions."""
    end, o, k = base + size, base, 0
    while o + 8 <= end and k < 200:
        length = get(data, o, 4)
        p = '%s[%d].' % (nm, k)
        layout.add('eh_frame', Field(o, 4, 'int', p + 'length'))
        if length == 0:
            break
        if length == 0xffffffff or o + 4 + length > end:
            break
        rec_end = o + 4 + length
        cie_id = get(data, o + 4, 4)
        layout.add('eh_frame', Field(o + 4, 4, 'int', p + ('cie_id' if cie_id == 0 else 'cie_pointer')))
        q = o + 8
        if cie_id == 0:
            layout.add('eh_frame', Field(q, 1, 'int', p + 'version'))
            aug_end = cstring_end(data, q + 1, rec_end)
            aug = bytes(data[q + 1:aug_end])
            layout.add('eh_frame', Field(q + 1, aug_end - q, 'bytes', p + 'augmentation'))
            q = aug_end + 1
            for name in ('code_align', 'data_align', 'return_register'):
                _, nxt = uleb(data, q, rec_end)
                layout.add('eh_frame', Field(q, nxt - q, 'int', p + name))
                q = nxt
            if aug.startswith(b'z'):
                auglen, nxt = uleb(data, q, rec_end)
                layout.add('eh_frame', Field(q, nxt - q, 'int', p + 'aug_length'))
                q = nxt
                for c in aug[1:]:
                    if q >= rec_end:
                        break
                    if c in b'LRP':
                        layout.add('eh_frame', Field(q, 1, 'int', p + 'enc_%c' % c))
                        q += 1
                        if c == ord('P'):
                            layout.add('eh_frame', Field(q, 4, 'int', p + 'personality'))
                            q += 4
        else:
            layout.add('eh_frame', Field(q, 4, 'int', p + 'pc_begin'))
            layout.add('eh_frame', Field(q + 4, 4, 'int', p + 'pc_range'))
            q += 8
            if q < rec_end:
                _, nxt = uleb(data, q, rec_end)
                layout.add('eh_frame', Field(q, nxt - q, 'int', p + 'aug_length'))
                q = nxt
        if q < rec_end:
            layout.add('eh_frame', Field(q, min(rec_end - q, 16), 'bytes', p + 'instructions'))
        o = rec_end
        k += 1
