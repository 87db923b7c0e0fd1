#!/usr/bin/env python3
"""Checks of the link fuzzer itself: the outcomes it must call findings
(and the clean ones it must not), and the structure its parsers find in
the seeds the build made, so that a parser that quietly finds nothing
cannot leave the campaign with byte flips alone.

  fuzzer-test.py SEEDS_DIR"""

import os
import shutil
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True  # no __pycache__ in the tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'scripts'))

from linkfuzz import checks, links, mutate, run  # noqa: E402

SEEDS = None

ASAN = b"""=================================================================
==123==ERROR: AddressSanitizer: heap-buffer-overflow on address 0x6020 at pc 0x55 bp 0x7ff sp 0x7ff
WRITE of size 8 at 0x6020 thread T0
    #0 0x55 in __asan_memcpy (/build/qel-ld+0x1)
    #1 0x55 in eh_frame_rewrite(qel*, asection*) ../objfile/elf-link/elf-eh-frame-write.cc:120
    #2 0x55 in rewrite ../objfile/elf-link/elf-eh-frame.cc:300
"""
UBSAN = (b"../objfile/arm/arm-reloc-compute.cc:849:68: runtime error: member access within "
         b"null pointer of type 'struct asection'\n    #0 0x55 in f ../objfile/arm/x.cc:1\n")


def result(status=1, stderr=b'', signal=0, new_files=(), older_changed=False,
           output_exists=False, touched=()):
    r = run.Result(argv=['qel-ld'], status=status, signal=signal, stderr=stderr)
    r.new_files = list(new_files)
    r.older_changed = older_changed
    r.output_exists = output_exists
    r.touched = list(touched)
    r.output = 'out/out'
    r.run_dir = '/nowhere/run'
    return r


def context(baseline=()):
    return checks.Context('qel-ld', [], ['in/a.o', '/seeds/b.o', 'in/lib.a'], ['in/a.o'],
                          'out/out', '/nowhere/run', baseline)


class Outcomes(unittest.TestCase):
    CASES = [
        # (what, result, the classes it shows)
        ('a clean refusal', result(1, b'qel-ld: in/a.o: unknown relocation type 560\n'), set()),
        ('an archive member named', result(1, b'qel-ld: in/lib.a(x.o): bad symbol index\n'), set()),
        ('a clean link', result(0, output_exists=True), set()),
        ('a warning of the seed link',
         result(0, b'qel-ld: warning: out/out has a LOAD segment with RWX permissions\n',
                output_exists=True), set()),
        ('an address sanitizer report', result(None, ASAN, signal=6), {'sanitizer'}),
        ('an undefined-behaviour report', result(None, UBSAN, signal=6), {'sanitizer'}),
        ('a plain crash', result(None, b'qel-ld: in/a.o: reading\n', signal=11), {'signal'}),
        ('status 0 after an error',
         result(0, b'qel-ld: in/a.o: string table [1] is corrupt\n', output_exists=True),
         {'exit0-with-error'}),
        ('status 0 after an error in a warning',
         result(0, b'qel-ld: warning: error in in/a.o(.eh_frame); no table\n', output_exists=True),
         {'exit0-with-error'}),
        ('status 0 and no output', result(0), {'exit0-no-output'}),
        ('an internal error',
         result(1, b'qel-ld: QEL 1.0 internal error, aborting at ../objfile/x.cc:60 in f\n'
                   b'Please report this bug.\n'), {'internal-error'}),
        ('an assertion', result(1, b'qel-ld: in/a.o: QEL 1.0 assertion fail ../objfile/y.cc:7\n'),
         {'internal-error'}),
        ('a message of the output only',
         result(1, b'qel-ld: out/out: cannot plan the branch stubs: bad value\n'), {'msg-output-only'}),
        ('a message of no file', result(1, b'qel-ld: is this version out of date ?\n'), {'msg-no-file'}),
        ('a message about an option',
         result(1, b'qel-ld: warning: cannot find entry symbol main; not setting start address\n'
                   b'qel-ld: in/a.o: bad\n'), set()),
        ('an export of the command line',
         result(1, b'qel-ld: out/out: undefined symbol: f (exported by /export:f)\n'), set()),
        ('a note after a message',
         result(1, b"qel-ld: warning: size of symbol `f' changed in in/a.o\n"
                   b'qel-ld: warning: NOTE: size discrepancies can cause real problems.\n'
                   b'qel-ld: \tsee in/a.o\n'), set()),
        ('a stub out of reach after damage elsewhere',
         result(1, b'qel-ld: /seeds/b.o(.text+0x48): the stub f_veneer cannot reach its destination\n'),
         set()),
        ('raw bytes of a name', result(1, b'qel-ld: in/a.o: bad name \x01x\n'), {'msg-raw-bytes'}),
        ('a name in UTF-8', result(1, 'qel-ld: in/a.o: bad name \u00c2\u00bd\u4e2d\u07bb\n'.encode()),
         set()),
        ('malformed UTF-8', result(1, b'qel-ld: in/a.o: bad name \xc3(\n'), {'msg-raw-bytes'}),
        ('a C1 control in UTF-8', result(1, b'qel-ld: in/a.o: bad name \xc2\x85\n'), {'msg-raw-bytes'}),
        ('a direction mark', result(1, 'qel-ld: in/a.o: bad name \u202ex\n'.encode()), {'msg-raw-bytes'}),
        ('a name split by a newline', result(1, b'qel-ld: in/a.o: bad name x\ny\n'), {'msg-raw-bytes'}),
        ('a newline ahead of the file',
         result(1, b"qel-ld: removing unused section '.te\nt.x' in file 'in/a.o'\n"), {'msg-raw-bytes'}),
        ('sections removed on request',
         result(0, b"qel-ld: removing unused section '.text.m'' in file 'in/a.o'\n", output_exists=True),
         set()),
        ('an undamaged input blamed', result(1, b'qel-ld: /seeds/b.o: corrupt group\n'),
         {'msg-blames-undamaged'}),
        ('a failure that says nothing', result(1), {'msg-silent'}),
        ('a temporary file left', result(1, b'qel-ld: in/a.o: bad\n', new_files=['out/out.tmpX1']),
         {'leftover'}),
        ('an older output changed', result(1, b'qel-ld: in/a.o: bad\n', older_changed=True),
         {'older-touched'}),
        ('an input changed', result(1, b'qel-ld: in/a.o: bad\n', touched=['in/a.o']),
         {'input-touched'}),
        ('an odd status', result(2, b'qel-ld: in/a.o: bad\n'), {'odd-status'}),
        ('a write past the file-size limit',
         result(1, b'qel-ld: out/out: final link failed: File too large\n'), {'huge-output'}),
    ]

    def test_outcomes(self):
        for what, res, expected in self.CASES:
            with self.subTest(what):
                got = {f[0] for f in checks.classify(res, context())}
                self.assertEqual(got, expected)

    def test_output_named_like_an_input(self):
        # -o in/c.o over an undamaged input: a line naming only in/c.o is
        # about the output, unless it is an undefined reference or the like;
        # over the damaged input it is about the input.
        for output, mutated, line, expected in (
                ('in/c.o', ['in/a.o'], 'file truncated', {'msg-output-only'}),
                ('in/a.o', ['in/a.o'], 'file truncated', set()),
                ('in/c.o', ['in/a.o'], "(.text+0x4): undefined reference to `f'", set())):
            ctx = checks.Context('qel-ld', [], ['in/a.o', 'in/c.o'], mutated, output, '/nowhere/run')
            res = result(1, ('qel-ld: %s: %s\n' % (output, line)).encode())
            res.output = output
            with self.subTest(output + line):
                self.assertEqual({f[0] for f in checks.classify(res, ctx)}, expected)

    def test_signatures_merge_numbers_files_and_names(self):
        a = checks.classify(result(1, b"qel-ld: out/out: bad `x' at 0x10 in in/a.o\n"), context())
        b = checks.classify(result(1, b"qel-ld: out/out: bad `yy' at 0x2 in in/lib.a(m.o)\n"), context())
        self.assertEqual([f[1] for f in a], [f[1] for f in b])
        self.assertEqual(checks.sanitizer_signature(ASAN.split(b'\n')),
                         'asan-heap-buffer-overflow|eh_frame_rewrite@objfile/elf-link/'
                         'elf-eh-frame-write.cc:120|rewrite@objfile/elf-link/elf-eh-frame.cc:300')


class Runs(unittest.TestCase):
    """The run machinery over shell scripts standing in for a driver: what
    a run did around it is seen, and the next run in the same folder
    starts clean."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix='link-fuzz-test.')
        self.seed = os.path.join(self.tmp, 'seed.o')
        with open(self.seed, 'wb') as f:
            f.write(b'seed bytes')
        self.work = os.path.join(self.tmp, 'work')

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def run_script(self, body, mutants=None, kind='fresh', timeout=10.0):
        driver = os.path.join(self.tmp, 'driver')
        with open(driver, 'w') as f:
            f.write('#!/bin/sh\n' + body + '\n')
        os.chmod(driver, 0o755)
        link = links.Link('t', 'qel-ld', [('in', '', self.seed), ('lit', '-o'), ('out', '')])
        plan = run.Plan(link, mutants or {}, kind, self.seed if kind == 'input' else '')
        res, _ = run.run(plan, driver, self.work, run.Limits(timeout=timeout), dict(os.environ))
        return res

    def test_what_a_run_did(self):
        mutant = {self.seed: b'damaged bytes'}
        # The same bytes written back over an input still change it.
        res = self.run_script('cat "$1" > "$1.x"; cat "$1.x" > "$1"; rm "$1.x"; exit 1', mutant)
        self.assertEqual((res.status, res.touched), (1, ['in/seed.o']))
        res = self.run_script('printf x > "$3"; printf y >> "$1"; exit 1')
        self.assertEqual((res.new_files, res.touched), (['out/out'], [self.seed]))
        res = self.run_script('mkdir out/tmp.d; touch out/tmp.d/x; exit 1')
        self.assertEqual(res.new_files, ['out/tmp.d', 'out/tmp.d/x'])
        res = self.run_script('printf "%s" "$(cat "$3")" > "$3"; echo done; exit 0', kind='older')
        self.assertEqual((res.status, res.stdout, res.output_exists), (0, b'done\n', True))
        res = self.run_script('echo x >> "$3"; exit 1', kind='older')
        self.assertTrue(res.older_changed)
        res = self.run_script('cat "$1" > /dev/null; exit 1', {self.seed: ('fifo', b'x' * 9000)})
        self.assertEqual((res.status, res.touched, res.new_files), (1, [], []))
        res = self.run_script('kill -SEGV $$')
        self.assertEqual((res.status, res.signal), (None, 11))
        res = self.run_script('sleep 30', timeout=0.3)
        self.assertTrue(res.timed_out)
        self.assertLess(res.elapsed, 5)
        # Nothing of the runs before is left for the last one to see.
        res = self.run_script('ls -A in out; exit 1', mutant)
        self.assertEqual((res.stdout, res.new_files), (b'in:\nseed.o\n\nout:\n', []))


class Parsers(unittest.TestCase):
    # Groups of fields each seed must show.
    EXPECT = {
        'a64-cxx.o': {'header', 'shdr', 'sym', 'rel', 'reltype', 'group', 'eh_frame', 'strtab'},
        'bm-far.o': {'note', 'rel', 'eh_frame', 'shdr-special'},
        'arm-cxx.o': {'attributes', 'exidx', 'group', 'rel', 'sym'},
        'liba64.a': {'member', 'symindex', 'sym', 'rel', 'eh_frame'},
        'liba64dso.so': {'phdr', 'dynamic', 'version', 'hash', 'sym'},
        'win-cxx.obj': {'header', 'shdr', 'sym', 'aux', 'rel', 'strtab'},
        'win-main.obj': {'drectve', 'aux', 'rel'},
        'winlib.lib': {'member', 'symindex', 'sym', 'rel'},
        'seedimp.lib': {'member', 'symindex', 'import'},
        'win-big.obj': {'header', 'shdr'},
    }

    def test_seeds_have_their_structure(self):
        for name, groups in self.EXPECT.items():
            with self.subTest(name):
                path = os.path.join(SEEDS, name)
                with open(path, 'rb') as f:
                    data = f.read()
                _, layout = mutate.layout_of(path, data)
                self.assertIsNotNone(layout)
                present = {g for g, fs in layout.groups.items() if fs}
                self.assertLessEqual(groups, present)
                for fs in layout.groups.values():
                    for f in fs:
                        self.assertLessEqual(f.off + f.size, len(data), f.desc)

    def test_mutants_differ_and_keep_their_length_mostly(self):
        import random
        path = os.path.join(SEEDS, 'a64-main.o')
        with open(path, 'rb') as f:
            data = f.read()
        rng = random.Random(7)
        changed = same_length = 0
        for _ in range(200):
            new, descs = mutate.mutant(path, data, rng)
            changed += new != data
            same_length += len(new) == len(data)
            self.assertTrue(descs)
        self.assertGreater(changed, 190)
        self.assertGreater(same_length, 170)


if __name__ == '__main__':
    SEEDS = sys.argv.pop(1)
    unittest.main()
