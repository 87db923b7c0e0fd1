"""What a link's outcome shows: each finding is a class and a signature
(the class, then the sanitizer's frame or the message with its files,
names and numbers made generic), so that one fault seen a thousand times
is one finding.

The message rule: every line a driver prints starts with its name
("qel-ld: ", "qel-ld-pe: ") and names the file it is about, an input as
the command line gave it (an archive member as "ARCHIVE(MEMBER)") or a
file the link found itself (a library of -l, a script's member); a line
naming only the output is about the output only when it says something
of the output itself (OUTPUT_ONLY below)."""

import os
import re
import unicodedata

CLASSES = [
    ('sanitizer', 'AddressSanitizer or UndefinedBehaviorSanitizer report'),
    ('signal', 'killed by a signal'),
    ('hang', 'no end within the time limit'),
    ('memory', 'memory over the limit'),
    ('huge-output', 'an output over 256 MiB, or the file-size limit hit'),
    ('internal-error', 'internal error or assertion report'),
    ('odd-status', 'exit status neither 0 nor 1'),
    ('exit0-with-error', 'exit status 0 after an error'),
    ('exit0-no-output', 'exit status 0 and no output'),
    ('leftover', 'a file left behind'),
    ('older-touched', 'an older output changed by a failed link'),
    ('input-touched', 'an input changed'),
    ('msg-silent', 'a failed link that said nothing'),
    ('msg-no-file', 'a message naming no file'),
    ('msg-output-only', 'a message naming only the output'),
    ('msg-blames-undamaged', 'an error naming only undamaged inputs'),
    ('msg-raw-bytes', 'a message with raw non-printing bytes'),
    ('valid-refused', 'a seed link refused'),
]

# Messages about the output file itself.
OUTPUT_ONLY = [re.compile(p) for p in (
    r'has a LOAD segment with RWX permissions',
    r'cannot (open|create|write|rename|replace) ',
    r'File too large$',     # the write met the file-size limit: huge-output
)]
# What a successful link tells by request (--print-gc-sections).
NOTES = [re.compile(p, re.S) for p in (
    r'^[\w-]+: removing unused section .* in file ',
)]  # (a name may hold a newline)
# Messages about an option of the command line, which names no file (the
# reference linkers word them so too).
ABOUT_OPTIONS = [re.compile(p) for p in (
    r'cannot find entry symbol \S+; not setting start address',
    r'--defsym: ',
    r'undefined symbol: \S+ \(entry point\)$',
    r'undefined symbol: \S+ \(exported by /export:\S*\)$',
)]
ERRORISH = re.compile(
    r"(?i)error|assert|internal|report this bug|corrupt|bad value|truncated|wrong format|"
    r"extends past|invalid|unknown|cannot|can't|unsupported|not supported|out of memory|"
    r"failed|overflow|too large|too big|malformed|unexpected|no such|not found|refus|"
    r"mismatch|illegal|undefined|duplicate|multiple definition")
# Words that make a warning an error in disguise when the link succeeds.
STRONG = re.compile(r"(?i)error|assert|internal|report this bug|corrupt|bad value|truncated|"
                    r"extends past|malformed|out of memory")
# Cascades that rightly name the undamaged file that refers to a symbol.
CASCADE = re.compile(r'undefined|multiple definition|duplicate symbol|referenced by|'
                     r'removing unused section|not defined|isn\'t defined|hidden symbol|'
                     r'relocation truncated to fit|dangerous relocation|out of range against|'
                     r'cannot reach its destination|needs a GOT entry, which a link without|'
                     # A conflict of attributes names the input merged into
                     # what the earlier ones made, which may be the damaged ones.
                     r'conflicting (architecture profiles|use of R9|platform configuration|'
                     r'CPU architectures)|enums yet the output|wchar_t yet the output|'
                     r'is incompatible with tag')
SAN_START = re.compile(rb'^(==\d+==ERROR: |=+$|\S+:\d+:\d+: runtime error: |SUMMARY: |'
                       rb'AddressSanitizer|UndefinedBehaviorSanitizer)')
FRAME = re.compile(r'#\d+ 0x[0-9a-f]+ in (.+?) (\S+?):(\d+)')
PATHLIKE = re.compile(r"(?:[\w.+~-]*/)+[\w.+~-]+(?:\([^)]*\))?|"
                      r"[\w.+~-]+\.(?:o|a|so(?:\.\d+)*|obj|lib|map|def|dll|exe|res)(?:\([^)]*\))?\b")


def source_name(path):
    """A source path made relative to the tree (objfile/..., tests/...)."""
    path = path.replace('\\', '/')
    m = re.search(r'(?:^|/)((?:objfile|tests|support|common|aarch64|disasm|sframe|demangle)/.*)$', path)
    return m.group(1) if m else os.path.basename(path)


def normalise(text, limit=160):
    text = re.sub(r'[^\x20-\x7e]', '?', text)
    text = re.sub(r"`[^`']*'|'[^']*'|\"[^\"]*\"", "'S'", text)
    text = PATHLIKE.sub('F', text)
    # Names the messages give bare: a symbol, a version node, a relocation.
    text = re.sub(r'((?:symbol|version|node|export|section|member)s?:) [^\s:,;()\']+', r'\1 S', text)
    text = re.sub(r'(\bsymbol) (?!number)[^\s:,;()\']+', r'\1 S', text)
    text = re.sub(r'\bR_(?:AARCH64|ARM)_\w+|\bIMAGE_REL_ARM64_\w+', 'R', text)
    text = re.sub(r'^([\w-]+: )[\w.$@]+(: undefined version)', r'\1S\2', text)
    # Section names: one message about any section is one signature.
    text = re.sub(r'(?<![\w/.])\.[\w.$]+', '.S', text)
    text = re.sub(r'0x[0-9a-fA-F]+|\b\d+\b', 'N', text)
    text = re.sub(r'\s+', ' ', text).strip()
    return text[:limit]


def split_report(stderr):
    """(message lines, sanitizer report lines) of a driver's standard
    error: a report runs from its first line to the end."""
    lines = stderr.split(b'\n')
    if lines and lines[-1] == b'':
        lines.pop()
    for i, line in enumerate(lines):
        if SAN_START.match(line):
            return lines[:i], lines[i:]
    return lines, []


def sanitizer_signature(report):
    text = [l.decode('latin-1') for l in report]
    kind, where = None, ''
    for line in text:
        m = re.search(r'runtime error: (.*)', line)
        if m and not kind:
            loc = line.split(': runtime error')[0]
            parts = loc.rsplit(':', 2)
            where = '%s:%s' % (source_name(parts[0]), parts[1]) if len(parts) == 3 else loc
            return 'ubsan|%s|%s' % (where, normalise(m.group(1), 80))
        m = re.search(r'ERROR: (AddressSanitizer|LeakSanitizer|UndefinedBehaviorSanitizer): (\S+)', line)
        if m and not kind:
            kind = m.group(2)
            if 'requested allocation size' in line or kind == 'requested':
                kind = 'allocation-size-too-big'
    frames = []
    for line in text:
        m = FRAME.search(line)
        if not m:
            continue
        func, path = m.group(1), m.group(2)
        if '/usr/' in path or 'sanitizer' in path or 'asan' in path.split('/')[-1]:
            continue
        frames.append('%s@%s:%s' % (func.split('(')[0].split(' ')[-1], source_name(path), m.group(3)))
        if len(frames) == 2:
            break
    return 'asan-%s|%s' % (kind or 'report', '|'.join(frames))


def signal_name(sig):
    import signal as s
    try:
        return s.Signals(sig).name
    except ValueError:
        return 'signal %d' % sig


class Context:
    """What the checks know of a run: the program's name, the inputs as the
    command line named them (and which were mutated), the output, the
    folder the link ran in, and the lines the unmutated link prints."""

    def __init__(self, program, argv, inputs, mutated, output, run_dir, baseline=(), fifo=False):
        self.fifo = fifo
        self.program = program
        self.prefix = program + ': '
        self.inputs = [i for i in inputs if i]
        self.mutated = [m for m in mutated if m]
        self.output = output
        self.run_dir = run_dir
        self.baseline = set(baseline)

    def named(self, line):
        """The inputs and found files a line names, and whether it names
        the output."""
        found = set()
        for i in self.inputs:
            if i in line or (not i.startswith('/') and os.path.join(self.run_dir, i) in line):
                found.add(i)
        for tok in re.findall(r"/[^\s:()'`\"]+", line):
            if tok != self.output and os.path.isfile(tok) and not tok.startswith(self.run_dir):
                found.add(tok)
        out = self.output in line or os.path.join(self.run_dir, self.output) in line
        if self.output in self.inputs:
            # The output named like an undamaged input: a line naming it is
            # taken to be about the output (so the same message of a fresh
            # output reads), a damaged one's name is the input's.
            if self.output in self.mutated:
                out = False
            else:
                found.discard(self.output)
        return found, out


INTERNAL = re.compile(r'assertion fail \S+:\d+|internal error, aborting at')


def non_printing(raw):
    """Whether a line holds bytes that print as nothing or as something
    else: control bytes (a tab aside), malformed UTF-8, C1 controls, and
    format characters (invisible and direction marks) and line and
    paragraph separators.  Other UTF-8, assigned or not, is text."""
    if re.search(rb'[\x00-\x08\x0a-\x1f\x7f]', raw):
        return True
    if raw.isascii():
        return False
    try:
        text = raw.decode('utf-8')
    except UnicodeDecodeError:
        return True
    return any(ord(c) > 0x7f and unicodedata.category(c) in ('Cc', 'Cf', 'Zl', 'Zp')
               for c in text)


def messages(lines, prefix):
    """The lines as messages: a line that does not start with the driver's
    name is the rest of the one before it, broken by a raw newline of a
    name, and a note ("NOTE: ", or a tab after the name) continues the
    report before it."""
    out = []
    note = re.compile(re.escape(prefix) + rb'(?:warning: )?NOTE: |' + re.escape(prefix) + rb'\t')
    for raw in lines:
        if out and not raw.startswith(prefix) and not raw.startswith(b'Please report this bug'):
            out[-1] += b'\n' + raw
        elif out and note.match(raw):
            out[-1] += b' ' + raw[len(prefix):]
        else:
            out.append(raw)
    return out


def message_findings(ctx, lines, status):
    out = []
    for raw in lines:
        text = raw.decode('latin-1')
        if raw.startswith(b'Please report this bug') or INTERNAL.search(text):
            continue
        if non_printing(raw):
            out.append(('msg-raw-bytes', 'msg-raw-bytes|' + normalise(text), text))
            continue
        if any(p.search(text) for p in ABOUT_OPTIONS):
            continue
        norm = normalise(text)
        if norm in ctx.baseline:
            continue
        found, names_output = ctx.named(text)
        if not found and names_output and ctx.output in ctx.inputs and CASCADE.search(text):
            continue    # a cascade about the undamaged input the output is named like
        if not found:
            if names_output and any(p.search(text) for p in OUTPUT_ONLY):
                continue
            cls = 'msg-output-only' if names_output else 'msg-no-file'
            out.append((cls, cls + '|' + norm, text))
        elif (ctx.mutated and not (found & set(ctx.mutated)) and not CASCADE.search(text)
              and ERRORISH.search(text)):
            out.append(('msg-blames-undamaged', 'msg-blames-undamaged|' + norm, text))
    return out


def classify(res, ctx):
    """The findings of one run: (class, signature, evidence) each."""
    found = []
    lines, report = split_report(res.stderr)
    lines = [l for l in res.stdout.split(b'\n') if l] + lines
    # A run killed mid-line: its last, broken line is no message.
    if lines and res.signal and not res.stderr.endswith(b'\n'):
        lines = lines[:-1]
    lines = messages(lines, ctx.prefix.encode())
    last = normalise(lines[-1].decode('latin-1')) if lines else ''
    if report:
        sig = sanitizer_signature(report)
        cls = 'memory' if 'allocation-size-too-big' in sig or 'out-of-memory' in sig else 'sanitizer'
        found.append((cls, sig, b'\n'.join(report[:12]).decode('latin-1')))
    elif res.timed_out:
        # A FIFO input that the driver waits on is one fault, whatever else
        # the run damaged.
        found.append(('hang', 'hang|%s|%s' % (ctx.program, 'a FIFO input' if ctx.fifo else last),
                      'after %.1f s' % res.elapsed))
    elif res.memory_killed or res.peak_rss > (2 << 30):
        found.append(('memory', 'memory|' + last, 'peak %d MiB' % (res.peak_rss >> 20)))
    elif res.signal:
        name = signal_name(res.signal)
        if name == 'SIGXFSZ':
            found.append(('huge-output', 'huge-output|file size limit', name))
        else:
            found.append(('signal', 'signal|%s|%s' % (name, last), name))
    for raw in lines:
        text = raw.decode('latin-1')
        m = re.search(r'assertion fail (\S+):(\d+)', text)
        if m:
            found.append(('internal-error', 'assertion|%s:%s' % (source_name(m.group(1)), m.group(2)), text))
        m = re.search(r'internal error, aborting at (\S+):(\d+)', text)
        if m:
            found.append(('internal-error', 'internal-error|%s:%s' % (source_name(m.group(1)), m.group(2)), text))
    # The drivers meet the file-size limit as a failed write, not a signal.
    if not res.signal and any(l.endswith(b': File too large') for l in lines):
        found.append(('huge-output', 'huge-output|file size limit', 'File too large'))
    if res.status is not None and res.status not in (0, 1):
        found.append(('odd-status', 'odd-status|%d' % res.status, last))
    if res.status == 0:
        for raw in lines:
            text = raw.decode('latin-1')
            norm = normalise(text)
            if norm in ctx.baseline or any(p.search(text) for p in NOTES):
                continue
            # At status 0 only warnings may be new, and none that reports an error.
            if 'warning' not in text or STRONG.search(text):
                found.append(('exit0-with-error', 'exit0-with-error|' + norm, text))
        if not res.output_exists:
            found.append(('exit0-no-output', 'exit0-no-output|' + ctx.program, ''))
        elif res.output_size > (256 << 20):
            found.append(('huge-output', 'huge-output|%d MiB' % (1 << (res.output_size >> 20).bit_length() - 1),
                          '%d bytes' % res.output_size))
        extra = [f for f in res.new_files if f != res.output]
        if extra:
            found.append(('leftover', 'leftover|after success', ' '.join(extra)))
    elif res.status is not None:
        # After a signal a file left behind is the signal's finding.
        if res.new_files:
            kind = 'output' if res.output in res.new_files else 'temporary file'
            found.append(('leftover', 'leftover|%s after failure' % kind, ' '.join(res.new_files)))
        if res.older_changed:
            found.append(('older-touched', 'older-touched|' + last, ''))
        if res.status == 1 and not lines:
            found.append(('msg-silent', 'msg-silent|' + ctx.program, ''))
    if res.touched:
        found.append(('input-touched', 'input-touched|status %s' % res.status, ' '.join(res.touched)))
    if not report:
        found += message_findings(ctx, lines, res.status)
    # One signature once per run.
    seen, out = set(), []
    for f in found:
        if f[1] not in seen:
            seen.add(f[1])
            out.append(f)
    return out
