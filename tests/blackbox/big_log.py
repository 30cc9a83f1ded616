#!/usr/bin/env python3
"""Varlen.exe as built with a 64 MiB contact log: a fast extraction of a
100,000-line listing runs to its end, and the rows it keeps are exactly the
sellers opened since the date box's day that the log does not hold. Checked
from outside: the status and list through bench_e2e_probe.exe, the rows
through "全部导出" into a file, and the log after Esc (the old bytes, then every
exported seller). Driven by real X input under Wine against tools/fakemarket
serving a fixed listing. Needs DISPLAY (scripts/test provides a virtual one)."""
import argparse
import datetime
import os
import random
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from blackbox import PORT, ROOT, TITLE, Session, forget_kept_tables, main_reporting, run, wait_for  # noqa: E402

sys.path.insert(0, os.path.join(ROOT, "bench"))
from e2e import RunFailed, read_probe  # noqa: E402  (reads bench_e2e_probe.exe's lines)

LINES = 100000
LOG_BYTES = 64 << 20
FROM_DAYS = 3  # the date box starts at today minus three days


def write_fixtures(folder, log_path, seed=7):
    """The listing, the log, and the sellers a fast extraction keeps, in order.

    Every seller name has the same length (a Chinese character and seven
    digits) and the log's filler is upper-case ASCII: a listed name occurs in
    the log only where the log holds that very name, so the expected rows are
    known without searching 64 MiB."""
    rng = random.Random(seed)
    today = datetime.date.today()
    heads = ["店", "铺", "坊", "阁"]
    numbers = rng.sample(range(10000000), LINES + 20000)
    sellers = ["%s%07d" % (heads[n % 4], n) for n in numbers[:LINES]]
    # Sellers contacted but not in today's listing.
    elsewhere = ["%s%07d" % (heads[n % 4], n) for n in numbers[LINES:]]
    known = set(rng.sample(range(LINES), LINES // 3))
    since = today - datetime.timedelta(days=FROM_DAYS)
    lines, kept = ["新开店铺列表 %s" % today.isoformat()], []
    for i, seller in enumerate(sellers):
        day = today - datetime.timedelta(days=rng.randint(0, 2 * FROM_DAYS))
        lines.append("<p>%s<p>%d-%d-%d<p>%s<p>http://127.0.0.1:%d/shop/%d<p>" % (
            seller, day.year, day.month, day.day, "是" if rng.random() < 0.3 else "否", PORT, i + 1))
        if day >= since and i not in known:
            kept.append(seller.encode("gbk"))
    lines.append("列表结束")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "listing.txt"), "wb") as f:
        f.write(("\r\n".join(lines) + "\r\n").encode("gbk"))

    names = [sellers[i].encode("gbk") for i in sorted(known)] + [s.encode("gbk") for s in elsewhere]
    rng.shuffle(names)
    upper = bytes(range(65, 91)) * 10  # 260 bytes: every byte value maps to a letter
    noise = os.urandom(1 << 20).translate(upper[:256])
    gap = (LOG_BYTES - sum(len(n) for n in names)) // (len(names) + 1)
    parts, at = [], 0
    for name in names:
        parts.append(noise[at:at + gap])
        at = (at + gap) % (len(noise) - gap)
        parts.append(name)
    log = b"".join(parts)
    log += noise[:LOG_BYTES - len(log)] if LOG_BYTES - len(log) <= len(noise) else b"Q" * (LOG_BYTES - len(log))
    with open(log_path, "wb") as f:
        f.write(log)
    return kept, log


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "win32"))
    args = parser.parse_args()
    s = Session(os.path.abspath(args.build))
    s.out = os.path.join(s.build, "big_log")
    os.makedirs(s.out, exist_ok=True)
    scenario = os.path.join(s.out, "scenario")
    log_path = os.path.join(s.drive_c, "wangwang.txt")
    export = os.path.join(s.drive_c, "big_log_export.txt")
    for path in (log_path, export):
        if os.path.exists(path):
            os.remove(path)
    kept, log = write_fixtures(scenario, log_path)
    state = os.path.join(s.out, "simulator")
    run(os.path.join(ROOT, "scripts", "simulator"), "start", str(PORT), state, "--scenario", scenario)
    app = probe = None
    try:
        wine_run = os.path.join(ROOT, "scripts", "wine-run")
        forget_kept_tables(s.prefix)
        app = subprocess.Popen([wine_run, os.path.join(s.build, "Varlen.exe")],
                               env=s.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        probe_out = os.path.join(s.out, "probe.txt")
        if os.path.exists(probe_out):
            os.remove(probe_out)
        # Straight through wine: wine-run hands the output over only at the end.
        probe = subprocess.Popen(["env", "LC_ALL=zh_CN.UTF-8", "wine",
                                  os.path.join(s.build, "bench", "bench_e2e_probe.exe"), "400"],
                                 env=dict(s.env, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml="),
                                 stdout=open(probe_out, "w"), stderr=subprocess.STDOUT)
        left, top, right, bottom = (int(v) for v in read_probe(probe_out, "button", 120))
        read_probe(probe_out, "armed", 60)
        window = wait_for("the window", lambda: subprocess.run(
            ["xdotool", "search", "--name", TITLE], capture_output=True, text=True).stdout.split(), 60)[0]
        geometry = dict(l.split("=") for l in run("xdotool", "getwindowgeometry", "--shell", window,
                                                    text=True).stdout.split())
        s.x, s.y = int(geometry["X"]), int(geometry["Y"])

        run("xdotool", "mousemove", str((left + right) // 2), str((top + bottom) // 2))
        time.sleep(0.2)
        started = read_probe.clicked = time.time()
        run("xdotool", "click", "1")
        rows = int(read_probe(probe_out, "last_row", 400)[1])
        took = time.time() - started
        s.shot("1-extracted")
        assert rows == len(kept), (rows, len(kept))

        # "全部导出" (fourth item of the list's menu) into a file typed into the real save dialog.
        s.click(400, 200, button=3)
        time.sleep(0.5)
        s.key("Down", "Down", "Down", "Down", "Return")
        s.save_as("C:\\big_log_export")
        wait_for("the export file", lambda: os.path.exists(export) and os.path.getsize(export) >= 11 * len(kept), 120)
        time.sleep(1)
        with open(export, "rb") as f:
            exported = f.read()
        assert exported == b"".join(r + b"\r\n" for r in kept), (len(exported), exported[:60], kept[:3])

        # Esc closes; the log keeps its 64 MiB and gains every exported seller.
        s.close()
        app.wait(timeout=60)
        with open(log_path, "rb") as f:
            after = f.read()
        assert after[:len(log)] == log, "the old log bytes changed"
        assert after[len(log):] == b"".join(kept), (len(after) - len(log), after[len(log):len(log) + 60])
        print("big_log: %d lines, log %d MiB, %d rows kept in %.1f s, all exported and logged" % (
            LINES, LOG_BYTES >> 20, rows, took))
        print("1 passed, 0 failed")
    finally:
        for p in (probe, app):
            if p and p.poll() is None:
                p.kill()
        # A window left by a failed run would take the next test's clicks.
        for pid in subprocess.run(["pgrep", "-x", "Varlen.exe"], capture_output=True, text=True).stdout.split():
            try:
                with open("/proc/%s/environ" % pid, "rb") as f:
                    if ("WINEPREFIX=%s" % s.prefix).encode() in f.read().split(b"\0"):
                        os.kill(int(pid), 9)
            except OSError:
                pass
        run(os.path.join(ROOT, "scripts", "simulator"), "stop", state)
        for path in (log_path, export):
            if os.path.exists(path):
                os.remove(path)


if __name__ == "__main__":
    main_reporting(main, "big_log", Exception)
