#!/usr/bin/env python3
"""End-to-end extraction benchmark: Varlen.exe as built, under Wine, against
tools/fakemarket serving a listing of N lines, with an M MiB contact log in
C:\\wangwang.txt. "开始提取" is clicked through real X input (xdotool); the
probe (bench_e2e_probe.exe) watches the window from outside. Prints, per run:
time from the click to the first row shown and to the last row shown, the
window's message round trip idle and during the run, and the peak resident
memory of the Varlen.exe process (VmHWM, what Windows calls the peak working
set). Run through scripts/bench-e2e, which builds and provides a display."""
import argparse
import datetime
import glob
import os
import random
import shutil
import socket
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PORT = 8931  # the simulator address a default build talks to; --port for a build of another

SURNAMES = "张王李赵刘陈杨黄周吴徐孙马朱胡郭何高林罗"
WORDS = ["小店", "精品屋", "杂货铺", "旗舰店", "工作室", "百货", "良品", "优选", "家居", "服饰"]


def seller_names(rng, n):
    names, seen = [], set()
    while len(names) < n:
        if rng.random() < 0.5:
            name = rng.choice(SURNAMES) + rng.choice(SURNAMES) + rng.choice(WORDS) + "%06d" % rng.randrange(1000000)
        else:
            name = "".join(rng.choice("abcdefghijkmnpqrstuvwxyz23456789") for _ in range(rng.randint(6, 12)))
        if name not in seen:
            seen.add(name)
            names.append(name)
    return names


def write_fixtures(folder, drive_c, lines, log_mib, seed=1):
    """A listing of `lines` shop lines opened within the last two days, and a
    contact log of `log_mib` MiB holding a third of their sellers."""
    rng = random.Random(seed)
    os.makedirs(folder, exist_ok=True)
    sellers = seller_names(rng, lines)
    today = datetime.date.today()
    out = ["新开店铺列表 %s" % today.isoformat()]
    for i, seller in enumerate(sellers):
        day = today - datetime.timedelta(days=rng.randint(0, 2))
        out.append("<p>%s<p>%d-%d-%d<p>%s<p>http://127.0.0.1:%d/shop/%d<p>" % (
            seller, day.year, day.month, day.day, "是" if rng.random() < 0.3 else "否", PORT, i + 1))
    out.append("列表结束")
    with open(os.path.join(folder, "listing.txt"), "wb") as f:
        f.write(("\r\n".join(out) + "\r\n").encode("gbk"))

    known = set(rng.sample(range(lines), lines // 3))
    log = bytearray(b"".join(sellers[i].encode("gbk") for i in sorted(known)))
    target = log_mib << 20
    filler = seller_names(random.Random(seed + 1), 1000)
    while len(log) < target:
        # "zz" keeps filler from joining neighbours into a listed seller's name.
        log += ("zz" + rng.choice(filler) + "zz").encode("gbk")
    with open(os.path.join(drive_c, "wangwang.txt"), "wb") as f:
        f.write(bytes(log[:max(target, len(log))]))
    # Every shop line is an entry before the closing line, so each unknown seller is a row,
    # unless its name occurs by chance inside the log (names are joined without separators).
    unknown = [sellers[i] for i in range(lines) if i not in known]
    names = os.path.join(folder, "unknown.txt")
    with open(names, "wb") as f:
        f.write(b"\n".join(name.encode("gbk") for name in unknown) + b"\n")
    found = subprocess.run(["grep", "-o", "-F", "-f", names, os.path.join(drive_c, "wangwang.txt")],
                           capture_output=True, env=dict(os.environ, LC_ALL="C")).stdout.split(b"\n")
    return len(unknown) - len(set(found) - {b""})


def port_free(port):
    with socket.socket() as s:
        return s.connect_ex(("127.0.0.1", port)) != 0


def vm_hwm_kib(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def cpu_s(path):
    """User and system CPU time so far, in seconds, of /proc/<pid> or /proc/<pid>/task/<tid>."""
    try:
        with open(os.path.join(path, "stat")) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    except (OSError, IndexError, ValueError):
        return 0.0


def thread_cpu(pids):
    """CPU time so far of every thread of the processes, by thread."""
    times = {}
    for pid in pids:
        for task in glob.glob("/proc/%d/task/*" % pid):
            times[task] = cpu_s(task)
    return times


def varlen_pids(prefix):
    """Varlen.exe processes of this prefix only: other checkouts run theirs."""
    out = subprocess.run(["pgrep", "-x", "Varlen.exe"], capture_output=True, text=True).stdout.split()
    mine = []
    for p in out:
        try:
            with open("/proc/%s/environ" % p, "rb") as f:
                if ("WINEPREFIX=%s" % prefix).encode() in f.read().split(b"\0"):
                    mine.append(int(p))
        except OSError:
            pass
    return mine


class RunFailed(Exception):
    pass


def read_probe(path, key, timeout):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if os.path.exists(path):
            for line in open(path).read().splitlines():
                parts = line.split()
                if parts and parts[0] == key:
                    return parts[1:]
                if parts and parts[0] == "failed":
                    raise RunFailed("the window says 服务器繁忙 after %.3f s with %s rows" % (
                        float(parts[1]) - read_probe.clicked, parts[2]))
        time.sleep(0.01)
    raise RuntimeError("probe said no %r in %d s" % (key, timeout))


def one_run(build, prefix, env, timeout):
    drive_c = os.path.join(prefix, "drive_c")
    # Each run is killed: the table it kept would be offered at the next start.
    for path in glob.glob(os.path.join(drive_c, "users", "*", "AppData", "Local", "Varlen", "table-*")):
        os.remove(path)
    wine = ["env", "LC_ALL=zh_CN.UTF-8", "wine"]
    app = subprocess.Popen(wine + [os.path.join(build, "Varlen.exe")], env=env,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    probe_out = os.path.join(drive_c, "probe.txt")
    if os.path.exists(probe_out):
        os.remove(probe_out)
    probe = subprocess.Popen(wine + [os.path.join(build, "bench", "bench_e2e_probe.exe"), str(timeout)],
                             env=env, stdout=open(probe_out, "w"), stderr=subprocess.DEVNULL)
    try:
        left, top, right, bottom = (int(v) for v in read_probe(probe_out, "button", 60))
        read_probe(probe_out, "armed", 30)
        subprocess.run(["xdotool", "mousemove", str((left + right) // 2), str((top + bottom) // 2)], check=True)
        time.sleep(0.2)
        cpu_before = sum(cpu_s("/proc/%d" % p) for p in varlen_pids(prefix))
        threads_before = thread_cpu(varlen_pids(prefix))
        clicked = time.time()
        read_probe.clicked = clicked
        subprocess.run(["xdotool", "click", "1"], check=True)
        started = float(read_probe(probe_out, "started", timeout)[0])
        first = float(read_probe(probe_out, "first_row", timeout)[0])
        last, rows = read_probe(probe_out, "last_row", timeout)
        cpu_run = sum(cpu_s("/proc/%d" % p) for p in varlen_pids(prefix)) - cpu_before
        threads_after = thread_cpu(varlen_pids(prefix))
        # The threads that ended (the extraction's worker and the download, when they have
        # ended by now) together, and the busiest ones still there (the window's first).
        per_thread = sorted((t - threads_before.get(k, 0.0) for k, t in threads_after.items()), reverse=True)
        probe.wait(timeout=30)
        figures = {
            "started_s": started - clicked,
            "first_row_s": first - clicked,
            "last_row_s": float(last) - clicked,
            "rows": int(rows),
            "cpu_s": cpu_run,
            "ended_threads_s": cpu_run - sum(per_thread),
            "top_threads_s": per_thread[:3],
            "idle_ms": [float(v) for v in read_probe(probe_out, "idle_ms", 1)],
            "busy_ms": [float(v) for v in read_probe(probe_out, "busy_ms", 1)],
            "peak_mib": max([vm_hwm_kib(p) for p in varlen_pids(prefix)] + [0]) / 1024.0,
        }
        return figures
    except (RunFailed, RuntimeError):
        # The window as it stood, for the reader of the failure.
        shot = os.path.join(os.path.dirname(prefix), "failed.png")
        subprocess.run(["import", "-window", "root", shot], capture_output=True)
        raise
    finally:
        for p in (probe, app):
            if p.poll() is None:
                p.kill()
        for pid in varlen_pids(prefix):
            os.kill(pid, 9)
        app.wait()
        # The next run's probe must not find this window while it goes.
        deadline = time.time() + 30
        while varlen_pids(prefix) and time.time() < deadline:
            time.sleep(0.1)
        time.sleep(0.5)


def main():
    global PORT
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "win32"))
    parser.add_argument("--port", type=int, default=PORT,
                        help="the simulator port the build was configured with (VARLEN_SIMULATOR_PORT)")
    parser.add_argument("--lines", type=int, default=100000)
    parser.add_argument("--log-mib", type=int, default=1)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--timeout", type=int, default=300)
    parser.add_argument("--phases", action="store_true",
                        help="also time the extraction's phases without a window (bench_extract_phases.exe)")
    args = parser.parse_args()
    PORT = args.port
    build = os.path.abspath(args.build)
    work = os.path.join(os.path.dirname(build), "bench-e2e")
    prefix = os.path.join(work, "wineprefix")
    env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
    if not port_free(PORT):
        sys.exit("bench-e2e: port %d is taken (by scripts/demo or another simulator?); stop it first" % PORT)
    subprocess.run([os.path.join(ROOT, "scripts", "wine-run"), "--init"], env=env, check=True)
    subprocess.run(["wineserver", "-p"], env=env, check=True)
    scenario = os.path.join(work, "scenario")
    shutil.rmtree(scenario, ignore_errors=True)
    expected = write_fixtures(scenario, os.path.join(prefix, "drive_c"), args.lines, args.log_mib)
    state = os.path.join(work, "simulator")
    subprocess.run([os.path.join(ROOT, "scripts", "simulator"), "start", str(PORT), state,
                    "--scenario", scenario], check=True)
    try:
        print("listing %d lines, contact log %d MiB, %d rows expected" % (args.lines, args.log_mib, expected))
        if args.phases:
            # To a file: Wine's helper processes keep an inherited pipe open.
            out_path = os.path.join(work, "phases.txt")
            with open(out_path, "w") as out:
                subprocess.run(["env", "LC_ALL=zh_CN.UTF-8", "wine",
                                os.path.join(build, "bench", "bench_extract_phases.exe")],
                               env=env, stdout=out, stderr=subprocess.DEVNULL, timeout=args.timeout)
            print("phases without a window:\n" + open(out_path).read(), flush=True)
        for run in range(1, args.runs + 1):
            try:
                f = one_run(build, prefix, env, args.timeout)
            except (RunFailed, RuntimeError) as e:
                print("run %d: %s (screenshot %s)" % (run, e, os.path.join(work, "failed.png")), flush=True)
                continue
            ok = "" if f["rows"] == expected else "  (ROWS DIFFER: %d)" % f["rows"]
            print("run %d: click seen %.3f s, first row %.3f s, last row %.3f s, rows %d%s, Varlen.exe CPU %.2f s (threads ended: %.2f s, busiest left: %s s); UI round trip idle p50/p99/max "
                  "%.1f/%.1f/%.1f ms, during %.1f/%.1f/%.1f ms; peak resident %.0f MiB" % (
                      run, f["started_s"], f["first_row_s"], f["last_row_s"], f["rows"], ok, f["cpu_s"], f["ended_threads_s"], "/".join("%.2f" % t for t in f["top_threads_s"]), *f["idle_ms"], *f["busy_ms"],
                      f["peak_mib"]), flush=True)
    finally:
        subprocess.run([os.path.join(ROOT, "scripts", "simulator"), "stop", state])
        subprocess.run(["wineserver", "-k"], env=env)


if __name__ == "__main__":
    main()
