"""The seed links: one a line, `NAME[*WEIGHT] DRIVER WORDS...`, a trailing
backslash continuing a line and lines starting with '#' comments.  In the words,
{PATH} is an input the fuzzer may mutate (PREFIX{PATH} one given with an
option, as in /def:{...} or --version-script={...}), and $OUT the output
(PREFIX$OUT as in /out:$OUT); everything else is passed as it is.
A line `refused-by-design NAME TEXT` says that the link NAME is refused
on purpose with a message holding TEXT: its refusal is no finding, and
its mutants are fuzzed against that refusal."""

import os
import re
from dataclasses import dataclass

WORD = re.compile(r'^(.*?)\{([^}]*)\}$')


@dataclass
class Link:
    name: str
    driver: str
    words: list          # ('lit', text) | ('in', prefix, path) | ('out', prefix)
    weight: float = 1.0
    refusal: str = ''    # the message of a refusal by design

    def inputs(self):
        """The mutable inputs, in order, each once."""
        seen = []
        for w in self.words:
            if w[0] == 'in' and w[2] not in seen:
                seen.append(w[2])
        return seen

    def output_suffix(self):
        if self.driver == 'qel-ld-pe':
            return '.dll' if any(w == ('lit', '/dll') for w in self.words) else '.exe'
        return '.o' if any(w in (('lit', '-r'), ('lit', '--relocatable')) for w in self.words) else ''

    def argv(self, driver_path, input_paths, output):
        """The command line, with each mutable input replaced by
        input_paths[path] and the output by `output`."""
        out = [driver_path]
        for w in self.words:
            if w[0] == 'lit':
                out.append(w[1])
            elif w[0] == 'in':
                out.append(w[1] + input_paths.get(w[2], w[2]))
            else:
                out.append(w[1] + output)
        return out


def read(path):
    links, refusals = [], {}
    with open(path) as f:
        text = f.read().replace('\\\n', ' ')
    for line in text.splitlines():
        line = line.strip()
        if not line or line.startswith('#'):
            continue
        if line.startswith('refused-by-design '):
            _, name, why = line.split(None, 2)
            refusals[name] = why
            continue
        parts = line.split()
        name, driver, words = parts[0], parts[1], []
        weight = 1.0
        if '*' in name:
            name, w = name.split('*', 1)
            weight = float(w)
        for word in parts[2:]:
            m = WORD.match(word)
            if m:
                words.append(('in', m.group(1), m.group(2)))
            elif word.endswith('$OUT'):
                words.append(('out', word[:-4]))
            else:
                words.append(('lit', word))
        links.append(Link(name, driver, words, weight))
    for link in links:
        link.refusal = refusals.pop(link.name, '')
    if refusals:
        raise ValueError('%s: refused-by-design names no link: %s' % (path, ' '.join(refusals)))
    return links


def check(links):
    """Complaints about links whose inputs are missing."""
    problems = []
    for link in links:
        for p in link.inputs():
            if not os.path.exists(p):
                problems.append('%s: %s is missing' % (link.name, p))
        if not any(w[0] == 'out' for w in link.words):
            problems.append('%s: no $OUT' % link.name)
    return problems
