"""The findings folder: one folder a signature (CLASS/HASH/, its
README.txt naming the signature), holding a few examples, each with the
mutant inputs, the command (cmd.sh, run from anywhere with BUILD= a build
folder), what the driver printed and the run's record (meta.json); and
index.json with every signature's class, count and links."""

import hashlib
import json
import os
import shlex
import shutil

# The fuzzer's limits: no core, files of 1 GiB at most (in the 512-byte
# blocks of sh), a minute of time.
LIMIT_LINE = 'ulimit -c 0; ulimit -f 2097152'
ENV_LINE = ('export ASAN_OPTIONS=abort_on_error=1:detect_leaks=0:allocator_may_return_null=0:'
            'max_allocation_size_mb=2048 UBSAN_OPTIONS=abort_on_error=1:print_stacktrace=1:'
            'halt_on_error=1')


def sig_dir(root, cls, sig):
    return os.path.join(root, cls, hashlib.sha1(sig.encode()).hexdigest()[:10])


def write_example(dest, plan, res, sig, meta, build, seeds_dir, with_seeds=False):
    """Saves one run: the inputs that differ from the seeds under in/, the
    command, the output and the record.  With with_seeds the unmutated
    inputs are copied beside it (seeds/), so that the folder stands alone."""
    os.makedirs(os.path.join(dest, 'in'), exist_ok=True)
    local = {}
    if with_seeds:
        os.makedirs(os.path.join(dest, 'seeds'), exist_ok=True)
        for p in plan.link.inputs():
            if p not in plan.mutants:
                shutil.copyfile(p, os.path.join(dest, 'seeds', os.path.basename(p)))
                local[p] = '$SEEDS/' + os.path.basename(p)

    def word(a):
        for p, to in local.items():
            a = a.replace(p, to)
        return a.replace(seeds_dir, '$SEEDS')
    fifo_lines = []
    for p, m in plan.mutants.items():
        name = meta['inputs'].get(p, os.path.basename(p))
        target = os.path.join(dest, name)
        if isinstance(m, tuple):
            kind, data = m
            if kind == 'fifo':
                with open(target + '.fifo-data', 'wb') as f:
                    f.write(data)
                fifo_lines.append('mkfifo %s; (cat "$HERE/%s.fifo-data" > %s &)' %
                                  (name, name, name))
            elif kind == 'dir':
                fifo_lines.append('mkdir %s' % name)
            else:
                fifo_lines.append(': > %s' % name)
        else:
            with open(target, 'wb') as f:
                f.write(m)
    copies = []
    if plan.output_kind == 'input' and plan.output_input not in plan.mutants:
        name = meta['inputs'][plan.output_input]
        copies.append('cp "%s" %s' % (word(plan.output_input), name))
    argv = res.argv[1:]
    driver = os.path.basename(res.argv[0])
    words = ' '.join(word(shlex.quote(a)) for a in argv)
    if plan.output_kind == 'older':
        from .run import OLDER
        with open(os.path.join(dest, 'older-output'), 'wb') as f:
            f.write(OLDER)
        copies.append('cp "$HERE/older-output" %s' % res.output)
    script = ['#!/bin/sh',
              '# ' + sig.replace('\n', ' '),
              '# link %s, output %s%s' % (meta['link'], plan.output_kind,
                                          ' (%s)' % plan.output_input if plan.output_input else ''),
              '# mutations: ' + '; '.join(meta['mutations'])[:2000].replace('\n', ' '),
              'HERE=$(cd "$(dirname "$0")" && pwd)',
              ': "${BUILD:=%s}" "${SEEDS:=%s}"' % (build, '$HERE/seeds' if with_seeds else seeds_dir),
              ENV_LINE,
              LIMIT_LINE,
              'rm -rf "$HERE/run"; mkdir -p "$HERE/run/out"; cp -r "$HERE/in" "$HERE/run/in"',
              'cd "$HERE/run"']
    script += fifo_lines + copies
    script.append('timeout 60 "$BUILD/tests/link/%s" %s' % (driver, words))
    script.append('echo "exit status $?"; ls -la out in')
    with open(os.path.join(dest, 'cmd.sh'), 'w') as f:
        f.write('\n'.join(script) + '\n')
    os.chmod(os.path.join(dest, 'cmd.sh'), 0o755)
    with open(os.path.join(dest, 'output.txt'), 'wb') as f:
        f.write(res.stdout + res.stderr)
        f.write(('\n[exit status %s, signal %s, %.2f s, peak %d MiB]\n' %
                 (res.status, res.signal, res.elapsed, res.peak_rss >> 20)).encode())
    with open(os.path.join(dest, 'meta.json'), 'w') as f:
        json.dump(meta, f, indent=1)


def write_readme(folder, cls, sig, evidence):
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, 'README.txt')
    if not os.path.exists(path):
        with open(path, 'w') as f:
            f.write('class: %s\nsignature: %s\nfirst seen:\n%s\n' % (cls, sig, evidence))


def load_index(root):
    try:
        with open(os.path.join(root, 'index.json')) as f:
            return json.load(f)
    except (OSError, ValueError):
        return {}


def save_index(root, index):
    tmp = os.path.join(root, 'index.json.new')
    with open(tmp, 'w') as f:
        json.dump(index, f, indent=1, sort_keys=True)
    os.replace(tmp, os.path.join(root, 'index.json'))


def clear(root):
    for entry in os.listdir(root) if os.path.isdir(root) else []:
        p = os.path.join(root, entry)
        shutil.rmtree(p) if os.path.isdir(p) else os.remove(p)
