"""The programs a benchmark starts end with it, however it ends (success, failure, an exception,
Ctrl+C or SIGTERM).

Each program starts in a process group of its own (Ctrl+C at the terminal reaches only the
benchmark, which then ends the groups itself); ending it ends its whole group and waits until none
of it is left. A program in private namespaces runs under `unshare --kill-child` as the pid
namespace's first process: when that process dies, the kernel ends everything else in the
namespace, also what left the group.
"""
import os
import signal
import subprocess
import time

NAMESPACES = ["unshare", "-n", "-p", "-f", "--kill-child", "-m", "--mount-proc"]


def end_on_signals():
    """SIGTERM and SIGHUP end the benchmark as Ctrl+C does: its finally blocks still run (by
    default Python dies at once and leaves its programs running). Also the first process of a pid
    namespace gets only the signals it handles."""
    def interrupt(signum, _frame):
        raise KeyboardInterrupt(f"signal {signum}")
    for number in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, interrupt)


def start(argv, **popen_args):
    """Starts argv in a process group of its own."""
    return subprocess.Popen(argv, start_new_session=True, **popen_args)


def start_namespaced(argv, **popen_args):
    """Starts argv in private network, process and mount namespaces (root)."""
    return start(NAMESPACES + ["--"] + list(argv), **popen_args)


def group_alive(group):
    try:
        os.killpg(group, 0)
    except ProcessLookupError:
        return False
    return True


def end(process, grace_s=10, gone_s=30):
    """Ends the process and everything of its group: SIGTERM (a program's chance to end in order),
    SIGKILL to what is left after grace_s; then waits for all of them (at most gone_s)."""
    group = process.pid
    if process.poll() is None:
        os.killpg(group, signal.SIGTERM)
        try:
            process.wait(grace_s)
        except subprocess.TimeoutExpired:
            pass
    # What outlived the leader too (a leader that ended leaves its group behind).
    if group_alive(group):
        os.killpg(group, signal.SIGKILL)
    process.wait()
    end_by = time.monotonic() + gone_s
    while group_alive(group):
        if time.monotonic() > end_by:
            raise RuntimeError(f"processes of group {group} are still there after SIGKILL")
        time.sleep(0.05)
