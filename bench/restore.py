#!/usr/bin/env python3
"""Restore benchmark: Varlen.exe as built, under Wine. One extraction of N
lines through the window (as bench/e2e.py runs it) is killed once its table is
on the disk; then, run after run, Varlen.exe starts again, its start-up
question about the table is answered 是 through real X input, and the probe
(bench_restore_probe.exe) times the click to the first and the last row shown.
Each run is killed too, so the next one restores the table the last one kept.
Run through scripts/bench-restore, which builds and provides a display."""
import argparse
import os
import shutil
import subprocess
import sys
import time

import e2e

ROOT = e2e.ROOT


def restore_run(build, prefix, env, rows, timeout, linger):
    drive_c = os.path.join(prefix, "drive_c")
    wine = ["env", "LC_ALL=zh_CN.UTF-8", "wine"]
    probe_out = os.path.join(drive_c, "restore-probe.txt")
    if os.path.exists(probe_out):
        os.remove(probe_out)
    app = subprocess.Popen(wine + [os.path.join(build, "Varlen.exe")], env=env,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    probe = subprocess.Popen(wine + [os.path.join(build, "bench", "bench_restore_probe.exe"), str(rows), str(timeout)],
                             env=env, stdout=open(probe_out, "w"), stderr=subprocess.DEVNULL)
    e2e.read_probe.clicked = 0.0
    try:
        left, top, right, bottom = (int(v) for v in e2e.read_probe(probe_out, "yes", 120))
        e2e.read_probe(probe_out, "armed", 30)
        subprocess.run(["xdotool", "mousemove", str((left + right) // 2), str((top + bottom) // 2)], check=True)
        time.sleep(0.3)
        clicked = time.time()
        subprocess.run(["xdotool", "click", "1"], check=True)
        gone = float(e2e.read_probe(probe_out, "box_gone", timeout)[0])
        first = float(e2e.read_probe(probe_out, "first_row", timeout)[0])
        last, shown = e2e.read_probe(probe_out, "last_row", timeout)
        busy = [float(v) for v in e2e.read_probe(probe_out, "busy_ms", 30)]
        peak = max([e2e.vm_hwm_kib(p) for p in e2e.varlen_pids(prefix)] + [0]) / 1024.0
        # The restored table goes into this run's own journal for the next run.
        time.sleep(linger)
        return gone - clicked, first - clicked, float(last) - clicked, int(shown), busy, peak
    finally:
        e2e.end_processes(prefix, probe, app)


def box_floor(build, prefix, env):
    """Seconds from Return pressed on a bare program's 是/否 box to its
    MessageBoxW returning, in the same prefix: what Wine itself takes."""
    out_path = os.path.join(prefix, "drive_c", "box-floor.txt")
    with open(out_path, "w") as out:
        app = subprocess.Popen(["wine", os.path.join(build, "bench", "bench_box_floor.exe")], env=env,
                               stdout=out, stderr=subprocess.DEVNULL)
        try:
            box = []
            deadline = time.time() + 60
            while not box and time.time() < deadline:
                box = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^BoxFloor$"],
                                     capture_output=True, text=True).stdout.split()
                time.sleep(0.1)
            if not box:
                raise RuntimeError("no BoxFloor box")
            time.sleep(1)
            geometry = subprocess.run(["xdotool", "getwindowgeometry", "--shell", box[0]], capture_output=True,
                                      text=True).stdout.split()
            at = {k: int(v) for k, v in (g.split("=") for g in geometry) if v.isdigit()}
            subprocess.run(["xdotool", "mousemove", str(at["X"] + 20), str(at["Y"] + 20)], check=True)
            time.sleep(0.3)
            pressed = time.time()
            subprocess.run(["xdotool", "key", "Return"], check=True)
            app.wait(timeout=30)
        except subprocess.TimeoutExpired:
            raise RuntimeError("the bare box took no answer")
        finally:
            if app.poll() is None:
                app.kill()
    parts = open(out_path).read().split()
    return float(parts[2]) - pressed


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "win32"))
    parser.add_argument("--port", type=int, default=e2e.PORT)
    parser.add_argument("--lines", type=int, default=1000000)
    parser.add_argument("--log-mib", type=int, default=10)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--timeout", type=int, default=300)
    parser.add_argument("--linger", type=float, default=5.0,
                        help="seconds a window is left after its last row before it is killed")
    args = parser.parse_args()
    e2e.PORT = args.port
    build = os.path.abspath(args.build)
    work = os.path.join(os.path.dirname(build), "bench-restore")
    prefix = os.path.join(work, "wineprefix")
    env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
    if not e2e.port_free(args.port):
        sys.exit("bench-restore: port %d is taken; stop what holds it first" % args.port)
    subprocess.run([os.path.join(ROOT, "scripts", "wine-run"), "--init"], env=env, check=True)
    # Xvfb has no window manager, and Wine waits 2 s for one to withdraw
    # every closing top-level window it manages (the question's box):
    # unmanaged windows close at once, as under a real desktop.
    subprocess.run(["wine", "reg", "add", r"HKCU\Software\Wine\X11 Driver", "/v", "Managed", "/d", "N", "/f"],
                   env=env, check=True, capture_output=True)
    subprocess.run(["wineserver", "-p"], env=env, check=True)
    scenario = os.path.join(work, "scenario")
    shutil.rmtree(scenario, ignore_errors=True)
    expected = e2e.write_fixtures(scenario, os.path.join(prefix, "drive_c"), args.lines, args.log_mib)
    state = os.path.join(work, "simulator")
    subprocess.run([os.path.join(ROOT, "scripts", "simulator"), "start", str(args.port), state,
                    "--scenario", scenario], check=True)
    try:
        print("listing %d lines, contact log %d MiB, %d rows expected" % (args.lines, args.log_mib, expected),
              flush=True)
        f = e2e.one_run(build, prefix, env, args.timeout, linger=args.linger)
        if f["rows"] != expected:
            sys.exit("the extraction showed %d rows, not %d" % (f["rows"], expected))
        print("extracted %d rows in %.3f s; killed %.1f s after its last row" % (f["rows"], f["last_row_s"], args.linger),
              flush=True)
        for run in range(1, args.runs + 1):
            try:
                print("bare 是/否 box under the same Wine, Return → answered: %.3f s" % box_floor(build, prefix, env),
                      flush=True)
            except RuntimeError as e:
                print("bare box: %s" % e, flush=True)

            try:
                gone, first, last, shown, busy, peak = restore_run(build, prefix, env, expected, args.timeout, args.linger)
            except RuntimeError as e:
                print("run %d: %s" % (run, e), flush=True)
                continue
            ok = "" if shown == expected else "  (ROWS DIFFER: %d)" % shown
            print("run %d: 是 → box gone %.3f s, first row %.3f s, last row %.3f s (%.3f s after the box), rows %d%s; "
                  "UI round trip p50/p99/max %.1f/%.1f/%.1f ms; peak resident %.0f MiB" % (
                      run, gone, first, last, last - gone, shown, ok, *busy, peak), flush=True)
    finally:
        subprocess.run([os.path.join(ROOT, "scripts", "simulator"), "stop", state])
        subprocess.run(["wineserver", "-k"], env=env)


if __name__ == "__main__":
    main()
