"""What the benchmarks read of a running app: its processes, their CPU time and memory, and the
page round trip of a desk command measured inside the page."""
import os

TICKS = os.sysconf("SC_CLK_TCK")

# Run with App.run_async(ROUND_TRIP_LOOP, name, args, calls, warm-up calls): the mean
# milliseconds of one call through window.__MERROWIN__.invoke, or "failed: ...".
ROUND_TRIP_LOOP = """
const done = arguments[arguments.length - 1];
const [name, args, calls, warm] = arguments;
(async () => {
  const b = window.__MERROWIN__;
  for (let i = 0; i < warm; i++) await b.invoke(name, args);
  const t = performance.now();
  for (let i = 0; i < calls; i++) await b.invoke(name, args);
  done((performance.now() - t) / calls);
})().catch((e) => done("failed: " + e));
"""


def descendants(pid):
    """The process and every process below it (the app's web and network processes)."""
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        try:
            for task in os.listdir("/proc/%d/task" % p):
                with open("/proc/%d/task/%s/children" % (p, task)) as f:
                    todo.extend(int(c) for c in f.read().split())
        except OSError:
            pass
    return out


def cpu_seconds(pids):
    """User and system CPU seconds the processes have used so far; ended ones count nothing."""
    total = 0
    for p in pids:
        try:
            with open("/proc/%d/stat" % p) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])  # utime, stime
        except (OSError, IndexError, ValueError):
            pass
    return total / TICKS


def process_pss_kib(pid):
    """PSS of one process, or None once it has ended."""
    try:
        with open("/proc/%d/smaps_rollup" % pid) as f:
            return next(int(line.split()[1]) for line in f if line.startswith("Pss:"))
    except (OSError, StopIteration):
        return None


def pss_kib(pid):
    """PSS of a process and all its descendants."""
    return sum(process_pss_kib(p) or 0 for p in descendants(pid))
