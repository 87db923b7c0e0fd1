"""Running one link in a folder of its own: the mutated inputs written
there (or made a FIFO, an empty file or a folder), the output fresh, over
an older file, or named like one of the inputs; the driver under a time
limit, a file-size limit and a watch on its memory; and what the link
changed around it."""

import os
import resource
import select
import shutil
import signal
import stat
import threading
import time
from dataclasses import dataclass, field

OLDER = b'an older file at the output\'s name\n' * 64
OUTPUT_KINDS = ('fresh', 'older', 'input')
# How often a running driver's memory is looked at.
MEMORY_WATCH_MS = 20


@dataclass
class Limits:
    timeout: float = 20.0
    memory: int = 2 << 30          # bytes of resident memory
    file_size: int = 1 << 30       # bytes of any file written


@dataclass
class Result:
    argv: list
    status: int = None             # exit status, None after a signal
    signal: int = 0
    timed_out: bool = False
    memory_killed: bool = False
    peak_rss: int = 0
    elapsed: float = 0.0
    stdout: bytes = b''
    stderr: bytes = b''
    new_files: list = field(default_factory=list)
    touched: list = field(default_factory=list)
    older_changed: bool = False
    output_exists: bool = False
    output_size: int = 0


def digest(path):
    """What tells a file's change: any write moves its change time, and
    the kernel keeps that time (no utime call sets it back)."""
    try:
        st = os.lstat(path)
    except OSError:
        return None
    if not stat.S_ISREG(st.st_mode):
        return (st.st_mode, st.st_ino)     # a FIFO's times move as it is read
    return (st.st_mode, st.st_size, st.st_ino, st.st_mtime_ns, st.st_ctime_ns)


def listing(root):
    out = set()
    for dirpath, dirnames, filenames in os.walk(root):
        for n in dirnames + filenames:
            out.add(os.path.relpath(os.path.join(dirpath, n), root))
    return out


class FifoWriter(threading.Thread):
    """Writes an input into a FIFO once for the driver to read; released
    when the link ends, whether the driver opened it or not."""

    def __init__(self, path, data):
        super().__init__(daemon=True)
        self.path, self.data = path, data

    def run(self):
        try:
            with open(self.path, 'wb') as f:
                f.write(self.data)
        except OSError:
            pass

    def release(self):
        try:
            fd = os.open(self.path, os.O_RDONLY | os.O_NONBLOCK)
            time.sleep(0.01)
            os.close(fd)
        except OSError:
            pass
        self.join(1.0)


def sanitizer_env(base):
    env = dict(base)
    env['ASAN_OPTIONS'] = ('abort_on_error=1:detect_leaks=0:allocator_may_return_null=0:'
                           'max_allocation_size_mb=2048:symbolize=1:handle_abort=1')
    env['UBSAN_OPTIONS'] = 'abort_on_error=1:print_stacktrace=1:halt_on_error=1'
    if os.path.exists('/usr/bin/llvm-symbolizer-19'):
        env['ASAN_SYMBOLIZER_PATH'] = '/usr/bin/llvm-symbolizer-19'
    env['LC_ALL'] = 'C'
    return env


def rss_of(pid):
    try:
        with open('/proc/%d/statm' % pid) as f:
            return int(f.read().split()[1]) * os.sysconf('SC_PAGE_SIZE')
    except (OSError, ValueError, IndexError):
        return 0


_limits_set = None


def set_limits(limits):
    """The limits the drivers inherit, set in this process once: no core
    files, and a file-size limit whose signal (ignored by Python) the spawn
    puts back to its default."""
    global _limits_set
    if _limits_set != limits.file_size:
        resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
        resource.setrlimit(resource.RLIMIT_FSIZE, (limits.file_size, limits.file_size))
        _limits_set = limits.file_size


def execute(argv, cwd, env, limits, log_dir):
    """Runs argv in a session of its own; the Result's process fields
    filled in.  The driver is spawned, not forked (a fork of a worker
    copies its page tables), and its end wakes the wait at once."""
    res = Result(argv=argv)
    out_path, err_path = os.path.join(log_dir, 'stdout'), os.path.join(log_dir, 'stderr')
    set_limits(limits)
    start = time.monotonic()
    here = os.getcwd()
    with open(out_path, 'wb') as so, open(err_path, 'wb') as se, open(os.devnull, 'rb') as si:
        os.chdir(cwd)
        try:
            pid = os.posix_spawn(argv[0], argv, env, setsid=True,
                                 setsigdef=(signal.SIGXFSZ, signal.SIGPIPE),
                                 file_actions=[(os.POSIX_SPAWN_DUP2, si.fileno(), 0),
                                               (os.POSIX_SPAWN_DUP2, so.fileno(), 1),
                                               (os.POSIX_SPAWN_DUP2, se.fileno(), 2)])
        finally:
            os.chdir(here)
    pidfd = os.pidfd_open(pid)
    try:
        waiter = select.poll()
        waiter.register(pidfd, select.POLLIN)
        while not waiter.poll(MEMORY_WATCH_MS):
            if rss_of(pid) > limits.memory:
                res.memory_killed = True
                os.killpg(pid, signal.SIGKILL)
            elif time.monotonic() - start > limits.timeout:
                res.timed_out = True
                os.killpg(pid, signal.SIGKILL)
        wpid, wstatus, usage = os.wait4(pid, 0)
    finally:
        os.close(pidfd)
    res.elapsed = time.monotonic() - start
    res.peak_rss = usage.ru_maxrss * 1024
    if os.WIFSIGNALED(wstatus):
        res.signal = os.WTERMSIG(wstatus)
    else:
        res.status = os.WEXITSTATUS(wstatus)
    # Whatever the driver left running in its group goes too.
    try:
        os.killpg(pid, signal.SIGKILL)
    except OSError:
        pass
    # A driver that prints without end is a finding of its own; a few
    # megabytes of it are enough to show it.
    with open(out_path, 'rb') as f:
        res.stdout = f.read(4 << 20)
    with open(err_path, 'rb') as f:
        res.stderr = f.read(4 << 20)
    return res


@dataclass
class Plan:
    """What one run does: the link, its mutated inputs (path -> bytes, or
    ('fifo'|'empty'|'dir', bytes)), the output kind and, for 'input', the
    input named as the output."""
    link: object
    mutants: dict
    output_kind: str = 'fresh'
    output_input: str = ''


def empty_work(work):
    """`work` made WORK/run/{in,out} with nothing else in them.  The folders
    stay from run to run: removing a folder costs a journal commit on a
    busy disk, more than a small link does."""
    run_dir = os.path.join(work, 'run')
    in_dir, out_dir = os.path.join(run_dir, 'in'), os.path.join(run_dir, 'out')
    levels = ((work, ('run',), ('stdout', 'stderr')), (run_dir, ('in', 'out'), ()),
              (in_dir, (), ()), (out_dir, (), ()))
    for d, keep_dirs, keep_files in levels:
        os.makedirs(d, exist_ok=True)
        with os.scandir(d) as entries:
            for e in entries:
                is_dir = e.is_dir(follow_symlinks=False)
                if e.name in (keep_dirs if is_dir else keep_files):
                    continue
                if is_dir:
                    shutil.rmtree(e.path, ignore_errors=True)
                else:
                    os.unlink(e.path)
    return run_dir, in_dir, out_dir


def run(plan, driver_path, work, limits, env):
    """Runs the plan in `work` (emptied first); returns the Result and the
    paths the command line used for the inputs."""
    run_dir, in_dir, out_dir = empty_work(work)
    link = plan.link
    paths, used_names, fifos = {}, set(), []
    for p in link.inputs():
        if p not in plan.mutants and not (plan.output_kind == 'input' and p == plan.output_input):
            continue
        base = os.path.basename(p)
        while base in used_names:
            base = '_' + base
        used_names.add(base)
        dest = os.path.join(in_dir, base)
        paths[p] = dest
        m = plan.mutants.get(p)
        if m is None:
            shutil.copyfile(p, dest)
        elif isinstance(m, tuple):
            kind, data = m
            if kind == 'fifo':
                os.mkfifo(dest)
                fifos.append(FifoWriter(dest, data))
            elif kind == 'dir':
                os.mkdir(dest)
            else:
                open(dest, 'wb').close()
        else:
            with open(dest, 'wb') as f:
                f.write(m)
    if plan.output_kind == 'input':
        output = paths[plan.output_input]
    else:
        output = os.path.join(out_dir, 'out' + link.output_suffix())
        if plan.output_kind == 'older':
            with open(output, 'wb') as f:
                f.write(OLDER)
    # The driver runs in run_dir: the files there are named from it.
    argv = link.argv(driver_path, paths, output)
    argv = [argv[0]] + [a.replace(run_dir + '/', '') for a in argv[1:]]
    watched = [p for p in link.inputs() if p not in paths] + list(paths.values())
    before = {p: digest(p) for p in watched}
    before_files = listing(run_dir)
    for w in fifos:
        w.start()
    res = execute(argv, run_dir, env, limits, work)
    for w in fifos:
        w.release()
    after_files = listing(run_dir)
    res.new_files = sorted(after_files - before_files)
    out_rel = os.path.relpath(output, run_dir)
    for p in watched:
        if digest(p) != before[p]:
            if p == output and res.status == 0:
                continue
            res.touched.append(os.path.relpath(p, run_dir) if p.startswith(run_dir) else p)
    try:
        st = os.stat(output)
        res.output_exists = stat.S_ISREG(st.st_mode)
        res.output_size = st.st_size
    except OSError:
        pass
    if plan.output_kind == 'older' and res.status != 0:
        try:
            with open(output, 'rb') as f:
                res.older_changed = f.read() != OLDER
        except OSError:
            res.older_changed = True
    res.output = out_rel
    res.run_dir = run_dir
    return res, paths


REFERENCE = {'qel-ld': 'ld.lld-19', 'qel-ld-pe': 'lld-link-19'}


def reference(plan, res, paths, limits, env):
    """The reference linker's run of the same link in the same folder, its
    output under out/: the Result, or None for a link it has no form of
    (/relocatable)."""
    link = plan.link
    tool = shutil.which(REFERENCE[link.driver])
    if not tool or ('lit', '/relocatable') in link.words:
        return None
    run_dir = res.run_dir
    if plan.output_kind == 'input':
        # The input the link replaced, as it was.
        original = plan.mutants.get(plan.output_input)
        if original is None:
            shutil.copyfile(plan.output_input, paths[plan.output_input])
        elif not isinstance(original, tuple):
            with open(paths[plan.output_input], 'wb') as f:
                f.write(original)
    output = os.path.join(run_dir, 'out', 'reference.out')
    argv = link.argv(tool, paths, output)
    argv = [argv[0]] + [a.replace(run_dir + '/', '') for a in argv[1:]]
    ref = execute(argv, run_dir, env, limits, os.path.dirname(run_dir))
    try:
        ref.output_size = os.stat(output).st_size
    except OSError:
        ref.output_size = 0
    try:
        os.remove(output)
    except OSError:
        pass
    return ref
