"""One mutant of an input: one to a few structure-aware mutations of its
fields (a group of fields is picked first, then a field, then a value), a
plain byte flip now and then, a cut, and for text inputs edits of their
language.  A seed's layout is parsed once and kept."""

from . import archive, coff, elf, text
from .fields import Field, apply, mutate_bytes

GROUP_WEIGHTS = {
    'header': 1.0, 'shdr': 3.0, 'shdr-special': 2.0, 'phdr': 1.0, 'sym': 3.0, 'rel': 2.5, 'reltype': 3.5, 'reltype-debug': 1.0, 'group': 1.5,
    'eh_frame': 2.0, 'attributes': 1.5, 'note': 1.5, 'dynamic': 1.5, 'version': 1.5,
    'strtab': 1.5, 'exidx': 1.5, 'hash': 0.5, 'debug': 0.5, 'member': 2.0,
    'symindex': 1.5, 'longnames': 0.5, 'aux': 2.0, 'drectve': 1.5, 'import': 2.0,
}

_layouts = {}


def kind_of(path, data):
    if path.endswith(('.map', '.ver')):
        return 'script'
    if path.endswith('.def'):
        return 'def'
    if archive.is_archive(data):
        return 'archive'
    if elf.is_elf(data):
        return 'elf'
    if coff.is_bigobj(data):
        return 'bigobj'
    if coff.is_short_import(data):
        return 'import'
    if coff.is_coff(data):
        return 'coff'
    return 'bytes'


def layout_of(path, data):
    if path not in _layouts:
        k = kind_of(path, data)
        try:
            if k == 'archive':
                lay = archive.parse(data)
            elif k == 'elf':
                lay = elf.parse(data)
            elif k == 'coff':
                lay = coff.parse(data)
            elif k == 'import':
                lay = coff.parse_short_import(data)
            elif k == 'bigobj':
                lay = coff.parse_bigobj(data)
            else:
                lay = None
        except (IndexError, ValueError):
            lay = None
        _layouts[path] = (k, lay)
    return _layouts[path]


def pick_field(layout, rng):
    groups = [g for g, fs in layout.groups.items() if fs]
    if not groups:
        return None
    weights = [GROUP_WEIGHTS.get(g, 1.0) for g in groups]
    g = rng.choices(groups, weights)[0]
    return rng.choice(layout.groups[g])


def mutant(path, seed_data, rng):
    """(mutated bytes, list of descriptions)."""
    kind, layout = layout_of(path, seed_data)
    data = bytearray(seed_data)
    descs = []
    if kind in ('script', 'def'):
        for _ in range(rng.choice([1, 1, 1, 2, 3])):
            new, d = text.mutate(data, kind, rng)
            data = bytearray(new)
            descs.append(d)
        return bytes(data), descs
    count = rng.choice([1, 1, 1, 2, 2, 3, 4])
    for _ in range(count):
        r = rng.random()
        if r < 0.75 and layout:
            f = pick_field(layout, rng)
            if f is None:
                continue
            if f.kind == 'text':
                seg = bytes(data[f.off:f.off + f.size])
                new, d = text.mutate(seg, 'drectve', rng, keep_size=True)
                data[f.off:f.off + f.size] = new
                descs.append('%s %s' % (f.desc, d))
                continue
            d = apply(data, f, rng)
            if d:
                descs.append(d)
        elif r < 0.97 or len(data) < 64:
            whole = Field(0, len(data), 'bytes', 'file')
            descs.append(mutate_bytes(data, whole, rng))
        else:
            cut = rng.randrange(len(data))
            descs.append('cut at %#x of %#x' % (cut, len(data)))
            data = data[:cut]
    return bytes(data), descs
