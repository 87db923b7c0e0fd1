"""Minimising a finding: mutated inputs that the signature does not need
go back to their seeds, then runs of changed bytes and then single bytes
are undone one at a time while the signature holds.  The result is saved
beside the example as minimised/."""

import difflib
import json
import os
import tempfile
import shutil

from . import campaign, findings, run


def load_plan(setup, example):
    with open(os.path.join(example, 'meta.json')) as f:
        meta = json.load(f)
    link = next(l for l in setup.links if l.name == meta['link'])
    mutants = {}
    for p, kind in meta.get('special', {}).items():
        mutants[p] = (kind, campaign.seed_bytes(p))
    for p, name in meta['inputs'].items():
        path = os.path.join(example, name)
        if p not in mutants and os.path.isfile(path):
            with open(path, 'rb') as f:
                mutants[p] = f.read()
    return run.Plan(link, mutants, meta['output_kind'], meta.get('output_input', '')), meta


def minimise(setup, example, signature, budget=400, log=None):
    """Minimises `example` for `signature`; returns the minimised folder or
    None when the example does not show the signature any more."""
    plan, meta = load_plan(setup, example)
    work = tempfile.mkdtemp(prefix='link-fuzz-min.')
    tries = [0]

    def holds(mutants):
        tries[0] += 1
        p = run.Plan(plan.link, mutants, plan.output_kind, plan.output_input)
        _, _, found = campaign.one_run(setup, p, work)
        return any(f[1] == signature for f in found)

    try:
        mutants = dict(plan.mutants)
        if not holds(mutants):
            return None
        for p in list(mutants):
            if len(mutants) > 1 and tries[0] < budget:
                trial = dict(mutants)
                del trial[p]
                if holds(trial):
                    mutants = trial
        for p in [p for p in mutants if not isinstance(mutants[p], tuple)]:
            seed = campaign.seed_bytes(p)
            cur = mutants[p]
            ops = [op for op in difflib.SequenceMatcher(None, seed, cur, autojunk=False).get_opcodes()
                   if op[0] != 'equal']
            if len(seed) == len(cur):
                ops = spans(seed, cur)
            # Undo whole spans, last first so that earlier offsets hold.
            for tag, a0, a1, b0, b1 in reversed(ops):
                if tries[0] >= budget:
                    break
                trial = cur[:b0] + seed[a0:a1] + cur[b1:]
                if holds({**mutants, p: trial}):
                    cur = trial
                    mutants[p] = cur
            # Then single bytes of what is left, where lengths agree.
            if len(seed) == len(cur):
                for i in [i for i in range(len(cur)) if cur[i] != seed[i]]:
                    if tries[0] >= budget:
                        break
                    trial = cur[:i] + seed[i:i + 1] + cur[i + 1:]
                    if holds({**mutants, p: trial}):
                        cur = trial
                        mutants[p] = cur
        final = run.Plan(plan.link, mutants, plan.output_kind, plan.output_input)
        res, paths, found = campaign.one_run(setup, final, work)
        dest = os.path.join(example, 'minimised')
        shutil.rmtree(dest, ignore_errors=True)
        diff = {os.path.basename(p): differing(campaign.seed_bytes(p), m) for p, m in mutants.items()}
        meta = dict(meta, mutations=['%s: %s' % (k, v) for k, v in diff.items()],
                    inputs={p: paths[p].replace(res.run_dir + '/', '') for p in paths},
                    signatures=[f[1] for f in found], minimised_from=example, tries=tries[0])
        findings.write_example(dest, final, res, signature, meta, setup.build, setup.seeds_dir,
                               with_seeds=True)
        if log:
            log('%s: %d tries, %s' % (dest, tries[0], '; '.join(meta['mutations'])))
        return dest
    finally:
        shutil.rmtree(work, ignore_errors=True)


def spans(seed, cur):
    """Runs of differing bytes of two equal-length strings as opcodes."""
    out, i, n = [], 0, len(seed)
    while i < n:
        if seed[i] != cur[i]:
            j = i
            while j < n and seed[j] != cur[j]:
                j += 1
            out.append(('replace', i, j, i, j))
            i = j
        else:
            i += 1
    return out


def differing(seed, cur):
    if isinstance(cur, tuple):
        return 'made a %s' % cur[0]
    if len(seed) != len(cur):
        return '%d bytes instead of %d' % (len(cur), len(seed))
    at = [i for i in range(len(seed)) if seed[i] != cur[i]]
    return '%d byte%s differ%s: %s' % (len(at), '' if len(at) == 1 else 's',
                                       's' if len(at) == 1 else '',
                                       ', '.join('%#x %#x->%#x' % (i, seed[i], cur[i]) for i in at[:12]))
