#!/usr/bin/env python3
"""Start-up and memory of the launcher against a bare WebKitGTK window.

Runs both programs in turn under one private Xvfb server, in pairs (the order
alternates from pair to pair), and reports for each:

  first reply  time from process start to the first answered script message
               (the launcher's first IPC reply; the bare program's only one)
  PSS          proportional set size of the whole process tree (UI, web,
               network and sandbox helper processes) a fixed time after start

The first pairing compares the launcher as shipped with the bare program under
the launcher's own hardware-acceleration policy, and is checked against the
goals (first reply at most 1.0, PSS at most 1.05 times the bare window's). The
second runs both under the other policy, for comparison. Every counted pair is
printed (which program ran first, both programs' figures and their ratios),
then the medians and ranges of the runs and the median and range of the
pair-by-pair ratios; one warm-up pair is not counted.

  python3 bench/startup_bench.py BUILD_DIR [--pairs N] [--settle SECONDS]

BUILD_DIR is a build folder configured with the benchmarks (the default). Exit
status 0 when the shipped pairing meets both goals, 1 when it does not, 2 when
a program could not be measured.
"""

import argparse
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

REPLY_GOAL = 1.0
PSS_GOAL = 1.05
SCREEN = "1600x1000x24"


def start_xvfb(folder):
    read_end, write_end = os.pipe()
    server = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", SCREEN, "-nolisten", "tcp", "-noreset"],
        pass_fds=(write_end,), stdout=subprocess.DEVNULL,
        stderr=open(os.path.join(folder, "xvfb.log"), "w"))
    os.close(write_end)
    with os.fdopen(read_end) as display:
        number = display.readline().strip()
    if not number:
        server.kill()
        sys.exit("startup_bench: Xvfb did not start")
    return server, ":" + number


def process_table():
    """Maps each process id to (parent id, command name)."""
    table = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as stat:
                text = stat.read()
        except OSError:
            continue
        name = text[text.index("(") + 1:text.rindex(")")]
        parent = int(text[text.rindex(")") + 2:].split()[1])
        table[int(entry)] = (parent, name)
    return table


def descendants(root):
    table = process_table()
    children = {}
    for pid, (parent, _) in table.items():
        children.setdefault(parent, []).append(pid)
    tree, todo = [], [root]
    while todo:
        pid = todo.pop()
        if pid in table:
            tree.append(pid)
        todo.extend(children.get(pid, []))
    return tree, table


def pss_kib(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as rollup:
            for line in rollup:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def kind_of(name):
    if name.startswith("WebKitWebProces"):
        return "web"
    if name.startswith("WebKitNetworkPr"):
        return "network"
    if name.startswith("WebKitGPUProces"):
        return "gpu"
    if name in ("bwrap", "xdg-dbus-proxy"):
        return "sandbox"
    return "ui"


def end_tree(process):
    """Ends the measured program and every process it started, by their ids."""
    for _ in range(50):
        tree, _ = descendants(process.pid)
        if not tree:
            break
        for pid in tree:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        if process.poll() is None:
            try:
                process.wait(timeout=0.2)
            except subprocess.TimeoutExpired:
                pass
        time.sleep(0.05)
    process.wait()


def run_once(command, env, settle, log):
    reply_file = env["KORVELIN_BENCH_REPLY_FILE"]
    if os.path.exists(reply_file):
        os.remove(reply_file)
    start = time.monotonic_ns()
    process = subprocess.Popen(command, env=env, stdout=log, stderr=log, stdin=subprocess.DEVNULL)
    deadline = start + int(settle * 1e9)
    while time.monotonic_ns() < deadline and process.poll() is None:
        time.sleep(0.01)
    if process.poll() is not None:
        raise RuntimeError(f"{command[0]} ended early with status {process.returncode}")
    tree, table = descendants(process.pid)
    by_kind = {}
    for pid in tree:
        kind = kind_of(table[pid][1])
        by_kind[kind] = by_kind.get(kind, 0) + pss_kib(pid)
    end_tree(process)
    try:
        with open(reply_file) as answer:
            replied = int(answer.read().strip())
    except (OSError, ValueError):
        raise RuntimeError(f"{command[0]} answered no script message within {settle} s")
    return (replied - start) / 1e6, sum(by_kind.values()) / 1024, {k: v / 1024 for k, v in by_kind.items()}


def environment(base, folder, name, probe):
    home = os.path.join(folder, name)
    for sub in ("data", "config", "cache", "zel"):
        os.makedirs(os.path.join(home, sub), exist_ok=True)
    env = dict(base)
    env.update({
        "HOME": home,
        "XDG_DATA_HOME": os.path.join(home, "data"),
        "XDG_CONFIG_HOME": os.path.join(home, "config"),
        "XDG_CACHE_HOME": os.path.join(home, "cache"),
        "KORVELIN_ZEL_ROOT": os.path.join(home, "zel"),
        "KORVELIN_BENCH_REPLY_FILE": os.path.join(home, "reply"),
        "LD_PRELOAD": probe,
    })
    return env


def pairing(title, launcher, bare, base_env, folder, args, log):
    envs = {"launcher": environment(base_env, folder, "launcher", args.probe),
            "bare": environment(base_env, folder, "bare", args.probe)}
    commands = {"launcher": launcher, "bare": bare}
    runs = {"launcher": [], "bare": []}
    firsts = []
    for index in range(args.pairs + 1):
        order = ("launcher", "bare") if index % 2 == 0 else ("bare", "launcher")
        pair = {}
        for name in order:
            pair[name] = run_once(commands[name], envs[name], args.settle, log)
        if index > 0:  # the first pair warms the caches
            firsts.append(order[0])
            for name in pair:
                runs[name].append(pair[name])
    print(f"\n{title}")
    print(f"  {'pair':>4} {'first':>8} {'launcher ms':>12} {'bare ms':>8} {'ratio':>6}"
          f" {'launcher MB':>12} {'bare MB':>8} {'ratio':>6}")
    for index, (l, b, first) in enumerate(zip(runs["launcher"], runs["bare"], firsts), start=1):
        print(f"  {index:4} {first:>8} {l[0]:12.0f} {b[0]:8.0f} {l[0] / b[0]:6.2f}"
              f" {l[1]:12.0f} {b[1]:8.0f} {l[1] / b[1]:6.2f}")
    reply_ratios = [l[0] / b[0] for l, b in zip(runs["launcher"], runs["bare"])]
    pss_ratios = [l[1] / b[1] for l, b in zip(runs["launcher"], runs["bare"])]
    reply_ratio = statistics.median(reply_ratios)
    pss_ratio = statistics.median(pss_ratios)
    print(f"  {'':9} {'first reply ms':>22} {'PSS MB':>22}   PSS MB by process (median)")
    for name in ("launcher", "bare"):
        replies = [r[0] for r in runs[name]]
        pss = [r[1] for r in runs[name]]
        kinds = sorted({k for r in runs[name] for k in r[2]})
        split = ", ".join(f"{k} {statistics.median(r[2].get(k, 0) for r in runs[name]):.0f}" for k in kinds)
        print(f"  {name:9} {statistics.median(replies):8.0f} ({min(replies):5.0f}-{max(replies):5.0f})"
              f" {statistics.median(pss):8.0f} ({min(pss):5.0f}-{max(pss):5.0f})   {split}")
    print(f"  ratio launcher/bare (median of {args.pairs} pairs): first reply {reply_ratio:.2f}"
          f" ({min(reply_ratios):.2f}-{max(reply_ratios):.2f}), PSS {pss_ratio:.2f}"
          f" ({min(pss_ratios):.2f}-{max(pss_ratios):.2f})")
    return reply_ratio, pss_ratio, statistics.median(r[1] for r in runs["launcher"])


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("build", help="the build folder")
    parser.add_argument("--pairs", type=int, default=11, help="counted pairs per pairing (default 11)")
    parser.add_argument("--settle", type=float, default=4.0, help="seconds from start to the PSS sample (default 4)")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    launcher = os.path.join(build, "korvelin-launcher")
    variant = os.path.join(build, "korvelin_launcher_with_policy")
    bare = os.path.join(build, "korvelin_bare_webview")
    args.probe = os.path.join(build, "libkorvelin_first_reply_probe.so")
    for path in (launcher, variant, bare, args.probe):
        if not os.path.exists(path):
            sys.exit(f"startup_bench: {path} is missing; build the benchmarks first")
    shipped = subprocess.run([variant, "--print-default-acceleration"], capture_output=True, text=True,
                             check=True).stdout.strip()
    other = "always" if shipped == "never" else "never"

    folder = tempfile.mkdtemp(prefix="korvelin-startup-bench-")
    server, display = start_xvfb(folder)
    base_env = {k: v for k, v in os.environ.items() if k not in ("LD_PRELOAD", "WAYLAND_DISPLAY")}
    base_env.update({"DISPLAY": display, "GSETTINGS_BACKEND": "memory", "NO_AT_BRIDGE": "1"})
    status = 0
    try:
        with open(os.path.join(folder, "programs.log"), "w") as log:
            print(f"Xvfb {SCREEN}, PSS {args.settle:g} s after start, {args.pairs} pairs per pairing")
            reply, pss, shipped_pss = pairing(
                f"launcher as shipped (acceleration {shipped}) against the bare window ({shipped})",
                [launcher], [bare, "--acceleration", shipped], base_env, folder, args, log)
            _, _, other_pss = pairing(
                f"launcher with acceleration {other} against the bare window ({other})",
                [variant, "--acceleration", other], [bare, "--acceleration", other], base_env, folder, args, log)
        print(f"\nlauncher PSS: {shipped_pss:.0f} MB with acceleration {shipped}, {other_pss:.0f} MB with {other}")
        met = reply <= REPLY_GOAL and pss <= PSS_GOAL
        print(f"goals (first reply <= {REPLY_GOAL}, PSS <= {PSS_GOAL}): {'met' if met else 'NOT met'}")
        status = 0 if met else 1
    except RuntimeError as error:
        print(f"startup_bench: {error}; the programs' output is in {folder}/programs.log", file=sys.stderr)
        status = 2
        folder = None
    finally:
        server.terminate()
        server.wait()
        if folder:
            shutil.rmtree(folder, ignore_errors=True)
    return status


if __name__ == "__main__":
    sys.exit(main())
