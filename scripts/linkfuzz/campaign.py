"""A campaign: the seed links checked once unmutated, then workers that
each run links made from their run numbers (run N of seed S is the same
link on every machine), report every run and finding to the parent, and
keep a few examples of each signature; the parent counts, prints progress
and the summary."""

import multiprocessing
import os
import random
import re
import shutil
import signal
import tempfile
import time
from collections import Counter, defaultdict

from . import checks, findings, mutate, run

SPECIAL_RATE = 0.004
# The reference linker's refusals of an output's size or alignment.
SIZE_REFUSAL = re.compile(rb'(?i)too large|too big|larger than|exceeds|addralign|alignment|'
                          rb'out of range|past the end|beyond the end|overflow')
EXAMPLES_PER_WORKER = 2


class Setup:
    def __init__(self, links, build, limits, findings_dir, seeds_dir, sanitized):
        self.links = links
        self.build = os.path.abspath(build)
        self.limits = limits
        self.findings_dir = findings_dir
        self.seeds_dir = seeds_dir
        self.env = run.sanitizer_env(os.environ)
        self.sanitized = sanitized
        self.baseline = {}         # link name -> normalised lines of the seed link
        self.refused = {}          # link name -> why
        self.by_design = {}        # link name -> its refusal by design

    def driver(self, link):
        return os.path.join(self.build, 'tests', 'link', link.driver)

    def active(self):
        return [l for l in self.links if l.name not in self.refused]


_seed_bytes = {}


def seed_bytes(path):
    if path not in _seed_bytes:
        with open(path, 'rb') as f:
            _seed_bytes[path] = f.read()
    return _seed_bytes[path]


def make_plan(setup, seed, number):
    """The link of run `number`: a seed link, one to three of its inputs
    mutated (rarely made a FIFO, an empty file or a folder), an output
    kind."""
    rng = random.Random('%s:%d' % (seed, number))
    active = setup.active()
    link = rng.choices(active, [l.weight for l in active])[0]
    inputs = link.inputs()
    chosen = rng.sample(inputs, min(len(inputs), rng.choice([1, 1, 1, 2, 3])))
    mutants, descs = {}, []
    for p in chosen:
        data = seed_bytes(p)
        if rng.random() < SPECIAL_RATE:
            kind = rng.choice(['fifo', 'fifo', 'empty', 'dir'])
            mutants[p] = (kind, data)
            descs.append('%s: made a %s' % (os.path.basename(p), kind))
            continue
        new, d = mutate.mutant(p, data, rng)
        if new == data:
            continue
        mutants[p] = new
        descs.append('%s: %s' % (os.path.basename(p), '; '.join(d)))
    kind = rng.choices(run.OUTPUT_KINDS, [0.5, 0.25, 0.25])[0]
    target = ''
    if kind == 'input':
        plain = [p for p in inputs if not isinstance(mutants.get(p), tuple)]
        target = rng.choice(plain) if plain else ''
        if not target:
            kind = 'fresh'
    return run.Plan(link, mutants, kind, target), descs, rng


def context_for(setup, plan, res, paths):
    inputs = []
    for w in plan.link.words:
        if w[0] == 'in':
            p = paths.get(w[2], w[2])
            inputs.append(p.replace(res.run_dir + '/', ''))
    mutated = [paths[p].replace(res.run_dir + '/', '') for p in plan.mutants if p in paths]
    fifo = any(isinstance(m, tuple) and m[0] == 'fifo' for m in plan.mutants.values())
    return checks.Context(plan.link.driver, res.argv, inputs, mutated, res.output,
                          res.run_dir, setup.baseline.get(plan.link.name, ()), fifo)


def one_run(setup, plan, work):
    res, paths = run.run(plan, setup.driver(plan.link), work, setup.limits, setup.env)
    ctx = context_for(setup, plan, res, paths)
    found = checks.classify(res, ctx)
    res.layout_note = ''
    if any(f[0] == 'exit0-with-error' and 'warning' in f[2] for f in found):
        # A warning that names damage at status 0 is a finding only where
        # the reference linker refuses the same inputs.
        ref = run.reference(plan, res, paths, setup.limits, setup.env)
        if ref is not None and ref.status == 0:
            found = [f for f in found if not (f[0] == 'exit0-with-error' and 'warning' in f[2])]
    if any(f[0] == 'huge-output' for f in found):
        # A huge output is a finding where the reference linker refuses the
        # same inputs for their sizes or alignments (or has no form of the
        # link).  Where it links them, however small its output (its file
        # offsets need not follow a section's alignment), or refuses them
        # for other damage first, the size is counted apart: no finding.
        ref = run.reference(plan, res, paths, setup.limits, setup.env)
        if ref is None:
            pass
        elif ref.signal == signal.SIGXFSZ or b'File too large' in ref.stderr:
            found = [f for f in found if f[0] != 'huge-output']
        elif ref.status == 0 or not SIZE_REFUSAL.search(ref.stdout + ref.stderr):
            found = [f for f in found if f[0] != 'huge-output']
            if ref.status != 0:
                res.layout_note = 'refused for other damage'
            elif res.signal == signal.SIGXFSZ or ref.output_size * 2 < res.output_size:
                res.layout_note = 'linked small'
    return res, paths, found


def check_seeds(setup, work):
    """Runs every seed link unmutated with each output kind: a refused one
    is a finding (its inputs are valid) and is left out of the campaign,
    unless it is refused by design as its line says, cleanly."""
    refused = []
    for link in setup.links:
        lines = set()
        for kind in run.OUTPUT_KINDS:
            plan = run.Plan(link, {}, kind, link.inputs()[0] if kind == 'input' else '')
            res, paths = run.run(plan, setup.driver(link), work, setup.limits, setup.env)
            text = (res.stdout + res.stderr).decode('latin-1')
            if kind == 'fresh':
                for l in text.splitlines():
                    lines.add(checks.normalise(l))
            if res.status == 0 and res.output_exists:
                continue
            first = text.strip().splitlines()[0] if text.strip() else 'status %s' % res.status
            if (link.refusal and link.refusal in text and res.status == 1 and
                    not res.new_files and not res.older_changed and not res.touched):
                setup.by_design.setdefault(link.name, first)
                continue
            setup.by_design.pop(link.name, None)
            setup.refused[link.name] = first
            refused.append((link, plan, res, first))
            break
        setup.baseline[link.name] = sorted(lines)
    for link, plan, res, first in refused:
        sig = 'valid-refused|%s|%s' % (link.name, checks.normalise(first))
        folder = findings.sig_dir(setup.findings_dir, 'valid-refused', sig)
        findings.write_readme(folder, 'valid-refused', sig, first)
        meta = dict(link=link.name, seed=None, run=None, output_kind=plan.output_kind,
                    mutations=[], inputs={}, signatures=[sig])
        findings.write_example(os.path.join(folder, 'seed-link'), plan, res, sig, meta,
                               setup.build, setup.seeds_dir)
    return refused


def worker(setup, index, jobs, seed, deadline, max_runs, queue):
    work = tempfile.mkdtemp(prefix='link-fuzz-w%d.' % index)
    saved = Counter()
    number = index
    try:
        while time.time() < deadline and (max_runs is None or number < max_runs):
            began = time.monotonic()
            plan, descs, _ = make_plan(setup, seed, number)
            res, paths, found = one_run(setup, plan, work)
            outcome = 'signal' if res.signal else ('hang' if res.timed_out else res.status)
            queue.put(('run', plan.link.name, plan.output_kind, outcome, time.monotonic() - began))
            if res.layout_note:
                queue.put(('layout', plan.link.name, res.layout_note))
            for cls, sig, evidence in found:
                example = None
                if saved[sig] < EXAMPLES_PER_WORKER:
                    saved[sig] += 1
                    folder = findings.sig_dir(setup.findings_dir, cls, sig)
                    os.makedirs(folder, exist_ok=True)
                    findings.write_readme(folder, cls, sig, evidence[:2000])
                    example = os.path.join(folder, 'ex-%s-%d' % (seed, number))
                    meta = dict(link=plan.link.name, seed=seed, run=number,
                                output_kind=plan.output_kind, output_input=plan.output_input,
                                mutations=descs,
                                special={p: m[0] for p, m in plan.mutants.items()
                                         if isinstance(m, tuple)},
                                inputs={p: paths[p].replace(res.run_dir + '/', '')
                                        for p in paths},
                                signatures=[f[1] for f in found])
                    findings.write_example(example, plan, res, sig, meta, setup.build,
                                           setup.seeds_dir)
                queue.put(('finding', cls, sig, plan.link.name, example))
            number += jobs
    finally:
        shutil.rmtree(work, ignore_errors=True)
        queue.put(('done', index))


def campaign(setup, jobs, seed, seconds, max_runs, progress=60, out=print):
    start = time.time()
    deadline = start + (seconds if seconds else 10 ** 9)
    ctx = multiprocessing.get_context('fork')
    queue = ctx.Queue(10000)
    procs = [ctx.Process(target=worker, args=(setup, i, jobs, seed, deadline, max_runs, queue))
             for i in range(jobs)]
    for p in procs:
        p.start()
    per_link = defaultdict(Counter)
    kinds = Counter()
    sigs = {}
    done, total, last = 0, 0, time.time()
    while done < jobs:
        try:
            msg = queue.get(timeout=5)
        except Exception:
            if not any(p.is_alive() for p in procs):
                break
            continue
        if msg[0] == 'run':
            _, name, kind, outcome, elapsed = msg
            total += 1
            per_link[name]['links'] += 1
            per_link[name]['ms'] += elapsed * 1000
            per_link[name]['slow'] += elapsed > 1
            per_link[name]['ok' if outcome == 0 else 'failed'] += 1
            kinds[kind] += 1
        elif msg[0] == 'finding':
            _, cls, sig, name, example = msg
            entry = sigs.setdefault(sig, dict(cls=cls, count=0, links=Counter(), examples=[]))
            entry['count'] += 1
            entry['links'][name] += 1
            if example:
                entry['examples'].append(example)
        elif msg[0] == 'layout':
            kinds['huge, reference ' + msg[2]] += 1
        elif msg[0] == 'done':
            done += 1
        if progress and time.time() - last > progress:
            last = time.time()
            out('link-fuzz: %d links, %.0f s (%.1f a second), %d signatures, load %.1f' %
                (total, last - start, total / max(last - start, 1e-9), len(sigs), os.getloadavg()[0]))
    for p in procs:
        p.join()
    return dict(total=total, seconds=time.time() - start, per_link=per_link, kinds=kinds,
                sigs=sigs)


def merge_index(root, outcome, refused):
    index = findings.load_index(root)
    for sig, e in outcome['sigs'].items():
        old = index.setdefault(sig, dict(cls=e['cls'], count=0, links={}, examples=[]))
        old['count'] += e['count']
        for k, v in e['links'].items():
            old['links'][k] = old['links'].get(k, 0) + v
        old['examples'] = (old['examples'] + e['examples'])[:12]
    for link, plan, res, first in refused:
        sig = 'valid-refused|%s|%s' % (link.name, checks.normalise(first))
        index.setdefault(sig, dict(cls='valid-refused', count=1, links={link.name: 1},
                                   examples=[]))
    findings.save_index(root, index)
    return index


def summary(setup, outcome, refused, seed, jobs):
    lines = []
    t = outcome['seconds']
    lines.append('link-fuzz: %d links in %.0f s (%.1f a second), seed %s, %d workers, %s build; '
                 'load average %s' % (outcome['total'], t, outcome['total'] / max(t, 1e-9), seed,
                                      jobs, 'sanitizer' if setup.sanitized else 'plain',
                                      ' '.join('%.1f' % x for x in os.getloadavg())))
    # The time of a run is the worker's: the mutation, the link, the checks
    # and any reference run.
    lines.append('%-18s %9s %9s %9s %9s %7s' % ('path', 'links', 'status 0', 'failed', 'ms/link',
                                             'over 1s'))
    for link in setup.links:
        c = outcome['per_link'].get(link.name, Counter())
        ms = '%9.1f %7d' % (c['ms'] / c['links'], c['slow']) if c['links'] else '%9s %7s' % ('-', '-')
        note = ''
        if link.name in setup.refused:
            note = '  (seed link refused: %s)' % setup.refused[link.name][:70]
        elif link.name in setup.by_design:
            note = '  (refused by design, fuzzed against it)'
        elif link.refusal:
            note = '  (links now, though its line says it is refused by design)'
        lines.append('%-18s %9d %9d %9d %s%s' % (link.name, c['links'], c['ok'], c['failed'], ms, note))
    layout = [(k, v) for k, v in sorted(outcome['kinds'].items()) if k.startswith('huge, ')]
    if layout:
        lines.append('huge outputs that are no findings: ' +
                     ', '.join('%s %d' % (k[6:], v) for k, v in layout))
    lines.append('outputs: ' + ', '.join('%s %d' % (k, outcome['kinds'][k]) for k in run.OUTPUT_KINDS))
    by_class = defaultdict(lambda: [0, 0])
    for sig, e in outcome['sigs'].items():
        by_class[e['cls']][0] += 1
        by_class[e['cls']][1] += e['count']
    for link, *_ in refused:
        by_class['valid-refused'][0] += 1
        by_class['valid-refused'][1] += 1
    lines.append('%-22s %10s %9s' % ('finding class', 'signatures', 'runs'))
    for cls, _ in checks.CLASSES:
        if cls in by_class:
            lines.append('%-22s %10d %9d' % (cls, by_class[cls][0], by_class[cls][1]))
    if not by_class:
        lines.append('no findings')
    return '\n'.join(lines)
