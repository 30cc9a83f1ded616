#!/usr/bin/env python3
"""The table Varlen keeps on disk, with Varlen.exe as built, driven by real X
input under Wine against tools/fakemarket, in a Wine prefix of this test's
own (it kills Varlen.exe, the whole process, with no close):

- killed in the middle of a fast extraction, of a slow extraction and right
  after a chat batch, started again and answered 是, the rows come back
  (read through the CSV export); the killed runs go on with 继续提取 and end
  with the rows of an uninterrupted run, the slow one reading each shop page
  once (the one in flight at the kill at most twice, by the simulator's log);
- a folder Varlen cannot write (immutable at the Unix level: the test runs as
  root, whom permissions do not stop) shows one message and marks the title,
  and the work goes on.

Needs DISPLAY (scripts/test provides a virtual one) and chattr."""
import argparse
import csv
import datetime
import glob
import io
import json
import os
import subprocess
import sys
import time
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from blackbox import PORT, ROOT, TITLE, Session, expected_rows, main_reporting, run, wait_for  # noqa: E402

START = (763, 38)        # 开始提取 / 重新提取 / 继续提取
SLOW_BOX = (493, 38)     # 选择框3, 慢速提取
BATCH_BOX = (111, 66)    # 编辑框6, 批量聊天/导出
LIST = (400, 200)
SECOND_ROW_Y = 123
UNSAVED_MARK = "（表格未保存）"


def market(path):
    return urllib.request.urlopen("http://127.0.0.1:%d%s" % (PORT, path)).read()


def requests_to(prefix_path):
    return [e["path"] for e in json.loads(market("/__log")) if e["path"].startswith(prefix_path)]


class Kept(Session):
    """Varlen.exe in the test's own prefix, started, killed and closed again."""

    def __init__(self, build):
        super().__init__(build)
        self.prefix = os.path.join(build, "wineprefix-kept")
        self.env = dict(os.environ, WINEPREFIX=self.prefix)
        self.drive_c = os.path.join(self.prefix, "drive_c")
        self.out = os.path.join(build, "blackbox", "kept")
        os.makedirs(self.out, exist_ok=True)
        self.app = None
        self.window = None
        self.exports = 0

    def folder(self):
        """%LOCALAPPDATA%\\Varlen of the prefix's user."""
        users = [u for u in os.listdir(os.path.join(self.drive_c, "users")) if u != "Public"]
        return os.path.join(self.drive_c, "users", users[0], "AppData", "Local", "Varlen")

    @staticmethod
    def windows():
        """The visible windows with the program's caption: the window and its message boxes."""
        return subprocess.run(["xdotool", "search", "--onlyvisible", "--name", TITLE], capture_output=True,
                              text=True).stdout.split()

    @staticmethod
    def geometry(window):
        out = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window], capture_output=True, text=True)
        return {k: int(v) for k, v in (l.split("=") for l in out.stdout.split()) if v.isdigit()}

    def start(self, boxes=0):
        """Starts Varlen.exe and answers the first `boxes` message boxes with
        their default button (是 for a question, OK for a message): one may
        come before the window shows."""
        self.window = None
        self.app = subprocess.Popen([os.path.join(ROOT, "scripts", "wine-run"), os.path.join(self.build, "Varlen.exe")],
                                    env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        answered = 0
        deadline = time.time() + 90
        while time.time() < deadline:
            shown = self.windows()
            # The window is the wide one; a message box is narrower.
            wide = [w for w in shown if self.geometry(w).get("WIDTH", 0) >= 800]
            if wide:
                self.window = wide[0]
            if answered < boxes and self.boxes():
                self.answer(self.boxes()[0])
                answered += 1
                continue
            if self.window and answered == boxes:
                break
            time.sleep(0.3)
        assert self.window and answered == boxes, "the window with %d of %d boxes answered" % (answered, boxes)
        time.sleep(2)
        geometry = self.geometry(self.window)
        self.x, self.y = geometry["X"], geometry["Y"]

    def boxes(self):
        return [w for w in self.windows() if w != self.window and self.geometry(w).get("WIDTH", 1000) < 800]

    def answer(self, box):
        """Presses the box's default button with the keyboard, the box clicked first to have it."""
        time.sleep(0.5)
        geometry = self.geometry(box)
        run("xdotool", "mousemove", str(geometry["X"] + 20), str(geometry["Y"] + 20))
        run("xdotool", "click", "1")
        time.sleep(0.3)
        self.key("Return")
        wait_for("the box to go", lambda: box not in self.windows(), 15)

    def title(self):
        return run("xdotool", "getwindowname", self.window, text=True).stdout.strip()

    def kill(self):
        """The whole process, at once: no close, nothing flushed."""
        out = subprocess.run(["pgrep", "-x", "Varlen.exe"], capture_output=True, text=True).stdout.split()
        for pid in out:
            try:
                with open("/proc/%s/environ" % pid, "rb") as f:
                    if ("WINEPREFIX=%s" % self.prefix).encode() in f.read().split(b"\0"):
                        os.kill(int(pid), 9)
            except OSError:
                pass
        if self.app:
            self.app.wait(timeout=30)
        wait_for("the window to go", lambda: not self.windows(), 30)

    def close_window(self):
        self.close()
        self.app.wait(timeout=60)

    def table(self):
        """The table as the CSV export writes it: one list of cells a row."""
        self.exports += 1
        name = "kept_table_%d" % self.exports
        path = os.path.join(self.drive_c, name + ".csv")
        if os.path.exists(path):
            os.remove(path)
        self.click(*LIST, button=3)
        time.sleep(0.5)
        # 导出表格（CSV）… is the eleventh item (the separator is passed over).
        self.key(*(["Down"] * 11 + ["Return"]))
        self.save_as("C:\\" + name, "save-" + name)
        wait_for("the CSV export", lambda: os.path.exists(path) and os.path.getsize(path) > 3, 60)
        time.sleep(1)
        with open(path, encoding="utf-8-sig", newline="") as f:
            rows = list(csv.reader(io.StringIO(f.read())))
        return rows[1:]

    def wait_until(self, good, timeout=120):
        """Exports until the table is good (a run still going changes it);
        the last export when the time is up."""
        deadline = time.time() + timeout
        while True:
            got = self.table()
            if good(got) or time.time() > deadline:
                return got
            time.sleep(2)


def sellers(rows):
    return [r[2] for r in rows]


def fresh_day(s):
    for name in ("wangwang.txt",):
        if os.path.exists(os.path.join(s.drive_c, name)):
            os.remove(os.path.join(s.drive_c, name))
    for path in glob.glob(os.path.join(s.folder(), "table-*")):
        os.remove(path)


def expected_fast(listing):
    day = datetime.date.today() - datetime.timedelta(days=3)
    return [r.decode("gbk") for r in expected_rows(listing, day)]


def killed_fast_run(s, state):
    """A fast extraction whose listing still arrives when the process dies."""
    fresh_day(s)
    run(os.path.join(ROOT, "scripts", "simulator"), "start", str(PORT), state,
        "--shops", "3000", "--seed", "11", "--days", "7", "--fault", "listing=trickle:100")
    try:
        listing = market("/listing.txt")
        want = expected_fast(listing)
        market("/__reset")
        s.start()
        s.click(*START)
        wait_for("the listing download", lambda: requests_to("/listing.txt"), 30)
        time.sleep(2.5)
        s.kill()

        s.start(boxes=1)  # 上次的表格没有正常关闭，共 N 行，是否恢复？ 是
        s.shot("fast-restored")
        kept = s.table()
        assert 0 < len(kept) < len(want), (len(kept), len(want))
        assert sellers(kept) == want[:len(kept)], (sellers(kept)[:3], want[:3])
        s.click(*START)  # 继续提取
        got = s.wait_until(lambda t: sellers(t) == want, 180)
        assert sellers(got) == want, (len(got), len(want))
        assert [int(r[0]) for r in got] == list(range(1, len(want) + 1))
        s.close_window()
        print("fast run: %d rows kept at the kill, %d after 继续提取" % (len(kept), len(got)))
    finally:
        if s.app and s.app.poll() is None:
            s.kill()
        run(os.path.join(ROOT, "scripts", "simulator"), "stop", state)


def killed_slow_run(s, state):
    """A slow extraction killed between shop pages, then taken up again."""
    fresh_day(s)
    run(os.path.join(ROOT, "scripts", "simulator"), "start", str(PORT), state,
        "--shops", "14", "--seed", "12", "--days", "2", "--limited-share", "0.1", "--sparse-share", "0")
    try:
        # The uninterrupted run, for its rows.
        s.start()
        s.click(*SLOW_BOX)
        s.click(*START)
        wait_for("the listing download", lambda: requests_to("/listing.txt"), 30)
        listing_lines = len(expected_rows(market("/listing.txt"), datetime.date(2000, 1, 1)))
        wait_for("every shop page", lambda: len(requests_to("/shop/")) >= listing_lines, 120)
        time.sleep(3)
        reference = s.table()
        assert reference, "the uninterrupted run made no row"
        s.close_window()
        market("/__reset")

        s.start()  # the run before closed: nothing is asked
        s.click(*SLOW_BOX)
        s.click(*START)
        wait_for("four shop pages", lambda: len(requests_to("/shop/")) >= 4, 60)
        time.sleep(0.5)
        s.kill()

        s.start(boxes=1)
        s.shot("slow-restored")
        kept = s.table()
        assert kept == reference[:len(kept)], (kept[:2], reference[:2])
        s.click(*START)  # 继续提取
        wait_for("every shop page", lambda: len(set(requests_to("/shop/"))) >= listing_lines, 120)
        time.sleep(3)
        got = s.wait_until(lambda t: t == reference, 60)
        assert got == reference, (len(got), len(reference), got[-1:], reference[-1:])
        pages = requests_to("/shop/")
        twice = [p for p in set(pages) if pages.count(p) > 1]
        assert all(pages.count(p) <= 2 for p in pages) and len(twice) <= 1, sorted(pages)
        s.close_window()
        print("slow run: %d rows kept at the kill, %d after 继续提取, %d pages read, again: %s" % (
            len(kept), len(got), len(pages), twice or "none"))
    finally:
        if s.app and s.app.poll() is None:
            s.kill()
        run(os.path.join(ROOT, "scripts", "simulator"), "stop", state)


def killed_after_chats(s, state):
    """Killed right after a chat batch: the chatted sellers are never offered
    again, the other rows come back as they were."""
    fresh_day(s)
    chat_log = os.path.join(s.build, "tests", "chat_log.txt")
    if os.path.exists(chat_log):
        os.remove(chat_log)
    recorder = os.path.join(s.build, "tests", "chat_recorder.exe")
    s.wine("reg", "add", r"HKCU\Software\Classes\aliim\Shell\Open\Command", "/ve", "/d",
           '"%s" %%1' % ("Z:" + recorder.replace("/", "\\")), "/f")
    run(os.path.join(ROOT, "scripts", "simulator"), "start", str(PORT), state,
        "--shops", "60", "--seed", "13", "--days", "7")
    try:
        s.start()
        s.click(*START)
        wait_for("the listing download", lambda: requests_to("/listing.txt"), 30)
        time.sleep(3)
        before = s.table()
        assert len(before) >= 5, before
        s.click(*BATCH_BOX)
        s.key("End", "BackSpace", "BackSpace", "BackSpace")
        run("xdotool", "type", "3")
        s.click(200, SECOND_ROW_Y, repeat=2)
        wait_for("three chats", lambda: os.path.exists(chat_log) and open(chat_log, "rb").read().count(b"\r\n") >= 3, 30)
        s.kill()
        with open(os.path.join(s.drive_c, "wangwang.txt"), "rb") as f:
            log = f.read().decode("gbk")
        chatted = [r[2] for r in before[1:4]]
        assert log == "".join(chatted), (log, chatted)

        s.start(boxes=1)
        after = s.table()
        by_seller = {r[2]: r for r in after}
        for row in before:
            if row[2] in chatted:
                assert row[2] not in by_seller or by_seller[row[2]][7] == "已联系", by_seller.get(row[2])
            else:
                assert row[2] in by_seller and by_seller[row[2]][1:] == row[1:], (row, by_seller.get(row[2]))
        s.close_window()
        print("chat batch: %d rows, %d chatted, %d came back" % (len(before), len(chatted), len(after)))
    finally:
        if s.app and s.app.poll() is None:
            s.kill()
        run(os.path.join(ROOT, "scripts", "simulator"), "stop", state)


def unwritable_folder(s, state):
    """The folder cannot take a file: one message, the title marked, the
    rows made all the same."""
    fresh_day(s)
    folder = s.folder()
    os.makedirs(folder, exist_ok=True)
    for path in glob.glob(os.path.join(folder, "*")):
        os.remove(path)
    run(os.path.join(ROOT, "scripts", "simulator"), "start", str(PORT), state,
        "--shops", "40", "--seed", "14", "--days", "7")
    run("chattr", "+i", folder)
    try:
        s.start(boxes=1)  # 表格无法保存到 …，程序关闭或意外退出后表格不能恢复。
        assert UNSAVED_MARK in s.title(), s.title()
        s.shot("unwritable")
        want = expected_fast(market("/listing.txt"))
        s.click(*START)
        wait_for("the listing download", lambda: requests_to("/listing.txt"), 30)
        time.sleep(3)
        assert sellers(s.table()) == want
        time.sleep(2)
        assert not s.boxes(), "a second message"
        assert UNSAVED_MARK in s.title(), s.title()
        s.close_window()
        print("unwritable folder: one message, the title marked, %d rows" % len(want))
    finally:
        run("chattr", "-i", folder)
        if s.app and s.app.poll() is None:
            s.kill()
        run(os.path.join(ROOT, "scripts", "simulator"), "stop", state)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "win32"))
    s = Kept(os.path.abspath(parser.parse_args().build))
    subprocess.run([os.path.join(ROOT, "scripts", "wine-run"), "--init"], env=s.env, check=True)
    subprocess.run(["wineserver", "-p"], env=s.env, check=True)
    try:
        state = os.path.join(s.out, "simulator")
        killed_fast_run(s, state)
        killed_slow_run(s, state)
        killed_after_chats(s, state)
        unwritable_folder(s, state)
        print("kept table: 4 passed, 0 failed")
    finally:
        subprocess.run(["wineserver", "-k"], env=s.env)


if __name__ == "__main__":
    main_reporting(main, "kept table", (AssertionError,))
