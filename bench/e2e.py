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


def write_fixtures(folder, drive_c, lines, log_mib, seed=1, half_today=False):
    """A listing of `lines` shop lines opened within the last two days, and a
    contact log of `log_mib` MiB holding a third of their sellers. With
    `half_today`, half of the shops opened today (a day holding half the rows,
    for 删除该天)."""
    rng = random.Random(seed)
    os.makedirs(folder, exist_ok=True)
    sellers = seller_names(rng, lines)
    today = datetime.date.today()
    out = ["新开店铺列表 %s" % today.isoformat()]
    for i, seller in enumerate(sellers):
        if half_today:
            day = today - datetime.timedelta(days=0 if rng.random() < 0.5 else rng.randint(1, 2))
        else:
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


def end_processes(prefix, *processes):
    """Kills the given processes (the last one Varlen.exe's wine) and every
    Varlen.exe of the prefix, and waits for them to go: the next run's probe
    must not find this window while it goes."""
    for p in processes:
        if p.poll() is None:
            p.kill()
    for pid in varlen_pids(prefix):
        os.kill(pid, 9)
    processes[-1].wait()
    deadline = time.time() + 30
    while varlen_pids(prefix) and time.time() < deadline:
        time.sleep(0.1)
    time.sleep(0.5)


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


def one_run(build, prefix, env, timeout, after=None, linger=0.0):
    """One extraction through the window, then `after` (the table's
    commands); with `linger`, the window is left that many seconds after the
    last row before it is killed."""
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
        TimedInput.warm()
        time.sleep(0.2)
        cpu_before = sum(cpu_s("/proc/%d" % p) for p in varlen_pids(prefix))
        threads_before = thread_cpu(varlen_pids(prefix))
        clicked = time.time()
        read_probe.clicked = clicked
        TimedInput.send("click", 1)
        started = float(read_probe(probe_out, "started", timeout)[0])
        first = float(read_probe(probe_out, "first_row", timeout)[0])
        last, rows = read_probe(probe_out, "last_row", timeout)
        cpu_run = sum(cpu_s("/proc/%d" % p) for p in varlen_pids(prefix)) - cpu_before
        threads_after = thread_cpu(varlen_pids(prefix))
        # The threads that ended (the extraction's worker and the download, when they have
        # ended by now) together, and the busiest ones still there (the window's first).
        per_thread = sorted((t - threads_before.get(k, 0.0) for k, t in threads_after.items()), reverse=True)
        probe.wait(timeout=30)
        time.sleep(linger)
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
        if after:
            figures["commands"] = after()
        return figures
    except (RunFailed, RuntimeError):
        # The window as it stood, for the reader of the failure.
        shot = os.path.join(os.path.dirname(prefix), "failed.png")
        subprocess.run(["import", "-window", "root", shot], capture_output=True)
        raise
    finally:
        end_processes(prefix, probe, app)


# The table's commands (--commands): after the extraction, each command of
# the list's menu is run through real X input on the real window and timed
# from its last key to the result seen from outside by the probe
# (bench_e2e_probe.exe watch ...). Menu items are reached by their place.
MENU_PLACE = {"全部导出": 3, "删除该天": 5, "删有商品": 6, "删有消保": 7, "删除离线": 8, "清空所有": 9,
              "导出表格（CSV）…": 10}
TITLE = "Varlenv3.1"
SAVE_DIALOG = "另存为|Save As"


def cpu_seconds(pids):
    """User and system time of the processes, in seconds."""
    total = 0
    for pid in pids:
        try:
            with open("/proc/%d/stat" % pid) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])
        except OSError:
            pass
    return total / os.sysconf("SC_CLK_TCK")


# xdotool matches window titles as text of the locale: Chinese ones need UTF-8.
XDO_ENV = dict(os.environ, LC_ALL="C.UTF-8")


def xdo(*args):
    subprocess.run(["xdotool"] + [str(a) for a in args], check=True, capture_output=True, env=XDO_ENV)


class TimedInput:
    """The timed click or key goes through one xdotool that reads its commands
    from a pipe, started and connected to the display beforehand: starting an
    xdotool for it put that process's start inside the time measured (a whole
    xdotool run takes 33 to 45 ms here). Commands are plain words only."""

    _proc = None

    @classmethod
    def send(cls, *args):
        if cls._proc is None or cls._proc.poll() is not None:
            cls._proc = subprocess.Popen(["xdotool", "-"], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                         stderr=subprocess.DEVNULL, text=True, env=XDO_ENV)
            cls._write("getmouselocation")
            time.sleep(0.3)
        cls._write(*args)

    @classmethod
    def _write(cls, *args):
        cls._proc.stdin.write(" ".join(str(a) for a in args) + "\n")
        cls._proc.stdin.flush()

    @classmethod
    def warm(cls):
        """Starts the xdotool before the clock does."""
        cls.send("getmouselocation")


def shown_windows():
    """(X window, title) of every visible window; titles are compared here, as
    xdotool's own match of Chinese titles depends on the locale."""
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "."], capture_output=True, text=True,
                         env=XDO_ENV).stdout.split()
    return [(w, subprocess.run(["xdotool", "getwindowname", w], capture_output=True, text=True,
                               env=XDO_ENV).stdout.strip()) for w in out]


def visible(titles, timeout=30):
    """The newest visible window whose title starts with one of `titles` (separated by |)."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        found = [w for w, t in shown_windows() if any(t.startswith(x) for x in titles.split("|"))]
        if found:
            return found[-1]
        time.sleep(0.2)
    raise RuntimeError("no visible window %r in %d s (shown: %s)" % (titles, timeout,
                                                                      [t for _, t in shown_windows()]))


class Commands:
    """Runs and times commands on the Varlen.exe window of `prefix`."""

    def __init__(self, build, prefix, env, timeout):
        self.build, self.prefix, self.env, self.timeout = build, prefix, env, timeout
        self.drive_c = os.path.join(prefix, "drive_c")
        self.go = os.path.join(self.drive_c, "probe-go")
        self.figures = []
        self.list = None

    def probe(self, what, path=""):
        out = os.path.join(self.drive_c, "probe-watch.txt")
        for f in (out, self.go):
            if os.path.exists(f):
                os.remove(f)
        args = ["watch", what, str(self.timeout)] + ([path] if path else [])
        proc = subprocess.Popen(["env", "LC_ALL=zh_CN.UTF-8", "wine",
                                 os.path.join(self.build, "bench", "bench_e2e_probe.exe")] + args,
                                env=self.env, stdout=open(out, "w"), stderr=subprocess.DEVNULL)
        read_probe.clicked = time.time()
        armed = read_probe(out, "armed", 60)
        self.list = [int(v) for v in read_probe(out, "list", 1)]
        return proc, out, int(armed[1])

    def first_row(self):
        left, top, right, bottom, header = self.list
        return left + 150, header + 8

    def timed(self, name, what, prepare, last_key, path=""):
        """Runs `prepare` (keys up to the last), then `last_key` timed until the probe sees `what`."""
        proc, out, before = self.probe(what, path)
        try:
            prepare()
            TimedInput.warm()
            pids = varlen_pids(self.prefix)
            cpu0 = cpu_seconds(pids)
            open(self.go, "w").close()
            clicked = time.time()
            read_probe.clicked = clicked
            last_key()
            done = read_probe(out, "done", self.timeout)
            proc.wait(timeout=30)
            if what == "end":
                print("  LVM_GETNEXTITEM from the top, last row selected: %s ms" % read_probe(out, "getnextitem_ms", 1)[0])
            f = {"name": name, "s": float(done[0]) - clicked, "cpu_s": cpu_seconds(pids) - cpu0,
                 "rows_before": before, "rows_after": int(done[1]),
                 "idle_ms": [float(v) for v in read_probe(out, "idle_ms", 1)],
                 "busy_ms": [float(v) for v in read_probe(out, "busy_ms", 1)]}
        finally:
            if proc.poll() is None:
                proc.kill()
            if os.path.exists(self.go):
                os.remove(self.go)
        self.figures.append(f)
        print("  %-18s %7.3f s (CPU %.2f s), rows %d -> %d; UI round trip idle p50/p99/max %.1f/%.1f/%.1f ms, "
              "during %.1f/%.1f/%.1f ms" % (name, f["s"], f["cpu_s"], f["rows_before"], f["rows_after"],
                                              *f["idle_ms"], *f["busy_ms"]), flush=True)
        return f

    def click_first_row(self, button=1):
        x, y = self.first_row()
        xdo("mousemove", x, y)
        time.sleep(0.2)
        xdo("click", button)
        time.sleep(0.4)

    def menu(self, item):
        """Right click on the first row, then Down to the item; Return is the caller's."""
        def prepare():
            self.click_first_row(3)
            time.sleep(0.3)
            for _ in range(MENU_PLACE[item] + 1):
                xdo("key", "Down")
                time.sleep(0.08)
        return prepare

    def save_as(self, item, typed):
        """The menu item, then the file name typed into the real save dialog."""
        def prepare():
            self.menu(item)()
            xdo("key", "Return")
            visible(SAVE_DIALOG)
            time.sleep(0.8)
            xdo("type", "--delay", "40", typed)
            time.sleep(0.3)
        return prepare

    def key(self, *keys):
        return lambda: [TimedInput.send("key", k) for k in keys]

    def peak_mib(self):
        return max([vm_hwm_kib(p) for p in varlen_pids(self.prefix)] + [0]) / 1024.0


def remove(path):
    if os.path.exists(path):
        os.remove(path)


def kept_folder(prefix):
    users = [u for u in os.listdir(os.path.join(prefix, "drive_c", "users")) if u != "Public"]
    return os.path.join(prefix, "drive_c", "users", users[0], "AppData", "Local", "Varlen")


def commands_after_extraction(c, expected):
    """End, 全部导出 and the CSV on the table the extraction left; then the
    table has time to reach its journal before the run is killed."""
    names = os.path.join(c.drive_c, "bench_names.txt")
    table = os.path.join(c.drive_c, "bench_table.csv")
    remove(names)
    remove(table)
    c.timed("End", "end", c.click_first_row, c.key("End"))
    c.timed("全部导出", "exported", c.save_as("全部导出", "C:\\bench_names"), c.key("Return"), "C:\\bench_names.txt")
    exported = open(names, "rb").read().count(b"\r\n")
    if exported != expected:
        print("  全部导出 WROTE %d NAMES, NOT %d" % (exported, expected))
    c.timed("CSV", "file", c.save_as("导出表格（CSV）…", "C:\\bench_table"), c.key("Return"), "C:\\bench_table.csv")
    # The CSV is renamed into place whole; its rows are counted once written.
    rows = open(table, "rb").read().count(b"\r\n") - 1
    if rows != expected:
        print("  CSV HOLDS %d ROWS, NOT %d" % (rows, expected))
    peak = c.peak_mib()
    time.sleep(2)  # the keeper writes every half second
    return peak


def answer_question(timeout):
    """Presses 是 in the start-up question about the kept table, as a user would."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        for w, title in shown_windows():
            if not title.startswith(TITLE):
                continue
            g = subprocess.run(["xdotool", "getwindowgeometry", "--shell", w], capture_output=True, text=True).stdout
            geo = {k: int(v) for k, v in (l.split("=") for l in g.split()) if v.isdigit()}
            if 0 < geo.get("WIDTH", 1000) < 700:
                time.sleep(0.5)
                xdo("mousemove", geo["X"] + 20, geo["Y"] + 20)
                xdo("click", 1)
                time.sleep(0.3)
                xdo("key", "Return")
                return
        time.sleep(0.3)
    raise RuntimeError("no start-up question in %d s" % timeout)


def commands_on_verdicts(build, prefix, env, timeout):
    """The kept table gets verdicts (bench_e2e_verdicts.exe), Varlen.exe is
    started again and restores it; each deletion rule is timed, then undone."""
    folder = kept_folder(prefix)
    journals = sorted(glob.glob(os.path.join(folder, "table-*.journal")), key=os.path.getmtime)
    if not journals:
        raise RuntimeError("no kept table in %s" % folder)
    windows_path = "Z:" + journals[-1].replace("/", "\\")
    out = subprocess.run(["env", "LC_ALL=zh_CN.UTF-8", "wine", os.path.join(build, "bench", "bench_e2e_verdicts.exe"),
                          windows_path], env=env, capture_output=True, text=True, timeout=timeout)
    counts = {l.split()[0]: int(l.split()[1]) for l in out.stdout.splitlines() if len(l.split()) == 2}
    if "rows" not in counts:
        raise RuntimeError("bench_e2e_verdicts: %s" % out.stderr.strip())
    wine = ["env", "LC_ALL=zh_CN.UTF-8", "wine"]
    app = subprocess.Popen(wine + [os.path.join(build, "Varlen.exe")], env=env,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    c = Commands(build, prefix, env, timeout)
    try:
        visible(TITLE, 60)
        answer_question(120)
        proc, probe_out, _ = c.probe("restored")
        open(c.go, "w").close()
        restored = int(read_probe(probe_out, "done", timeout)[1])
        proc.wait(timeout=30)
        if restored != counts["rows"]:
            print("  RESTORED %d ROWS, NOT %d" % (restored, counts["rows"]))
        print("  restored %d rows with verdicts and marks; peak resident so far %.0f MiB" % (restored, c.peak_mib()),
              flush=True)
        rows = counts["rows"]
        for item, gone in (("删除离线", counts["offline"]), ("删有商品", counts["goods"]),
                           ("删有消保", counts["protected"]), ("删除该天", counts["first_day"]),
                           ("清空所有", rows)):
            f = c.timed(item, "rows", c.menu(item), c.key("Return"))
            if f["rows_after"] != rows - gone:
                print("  %s LEFT %d ROWS, NOT %d" % (item, f["rows_after"], rows - gone))
            f = c.timed("撤销删除", "rows", lambda: None, c.key("ctrl+z"))
            if f["rows_after"] != rows:
                print("  撤销删除 GAVE %d ROWS, NOT %d" % (f["rows_after"], rows))
        return c.figures, c.peak_mib()
    finally:
        end_processes(prefix, app)


def print_command_summary(runs):
    """Every command's figures over the runs, one line each, ready to copy."""
    if not runs:
        return
    print("commands over %d runs (seconds from the last key to the result; CPU of Varlen.exe; "
          "UI round trip p99 idle/during in ms):" % len(runs))
    names = []
    for figures in runs:
        for f in figures:
            if f["name"] not in names:
                names.append(f["name"])
    for name in names:
        cells = []
        for figures in runs:
            fs = [f for f in figures if f["name"] == name]
            cells.append(", ".join("%.3f s (CPU %.2f) %.1f/%.1f" % (f["s"], f["cpu_s"], f["idle_ms"][1], f["busy_ms"][1])
                                   for f in fs))
        print("| %s | %s |" % (name, " | ".join(cells)))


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
    parser.add_argument("--commands", action="store_true",
                        help="after each extraction also time the table's commands (End, 全部导出, CSV, every "
                             "deletion rule and its undo, 清空所有) on the window; half the shops open today")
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
    if args.commands:
        # Xvfb has no window manager, and Wine waits 2 s for one to withdraw
        # every closing top-level window it manages (the save dialog of each
        # export): unmanaged windows close at once, as under a real desktop.
        subprocess.run(["wine", "reg", "add", r"HKCU\Software\Wine\X11 Driver", "/v", "Managed", "/d", "N", "/f"],
                       env=env, check=True, capture_output=True)
    else:
        subprocess.run(["wine", "reg", "delete", r"HKCU\Software\Wine\X11 Driver", "/v", "Managed", "/f"],
                       env=env, capture_output=True)
    subprocess.run(["wineserver", "-p"], env=env, check=True)
    scenario = os.path.join(work, "scenario")
    shutil.rmtree(scenario, ignore_errors=True)
    expected = write_fixtures(scenario, os.path.join(prefix, "drive_c"), args.lines, args.log_mib,
                              half_today=args.commands)
    command_runs = []
    # 全部导出 logs every row's seller: each run starts again from the fixture's log.
    contact_log = os.path.join(prefix, "drive_c", "wangwang.txt")
    shutil.copyfile(contact_log, os.path.join(work, "wangwang-fixture.txt"))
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
                after = None
                if args.commands:
                    shutil.copyfile(os.path.join(work, "wangwang-fixture.txt"), contact_log)
                    commands = Commands(build, prefix, env, args.timeout)
                    print("run %d:" % run, flush=True)
                    after = lambda: commands_after_extraction(commands, expected)
                f = one_run(build, prefix, env, args.timeout, after)
                if args.commands:
                    figures, peak = commands_on_verdicts(build, prefix, env, args.timeout)
                    command_runs.append(commands.figures + figures)
                    print("  peak resident: %.0f MiB after the exports, %.0f MiB with verdicts and marks, restored "
                          "and every rule run" % (f["commands"], peak), flush=True)
            except (RunFailed, RuntimeError) as e:
                print("run %d: %s (screenshot %s)" % (run, e, os.path.join(work, "failed.png")), flush=True)
                continue
            ok = "" if f["rows"] == expected else "  (ROWS DIFFER: %d)" % f["rows"]
            print("run %d: click seen %.3f s, first row %.3f s, last row %.3f s, rows %d%s, Varlen.exe CPU %.2f s (threads ended: %.2f s, busiest left: %s s); UI round trip idle p50/p99/max "
                  "%.1f/%.1f/%.1f ms, during %.1f/%.1f/%.1f ms; peak resident %.0f MiB" % (
                      run, f["started_s"], f["first_row_s"], f["last_row_s"], f["rows"], ok, f["cpu_s"], f["ended_threads_s"], "/".join("%.2f" % t for t in f["top_threads_s"]), *f["idle_ms"], *f["busy_ms"],
                      f["peak_mib"]), flush=True)
        print_command_summary(command_runs)
    finally:
        subprocess.run([os.path.join(ROOT, "scripts", "simulator"), "stop", state])
        subprocess.run(["wineserver", "-k"], env=env)


if __name__ == "__main__":
    main()
