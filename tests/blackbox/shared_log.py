#!/usr/bin/env python3
"""C:\\wangwang.txt shared and held, with Varlen.exe as built, driven by real X
input under Wine against tools/fakemarket: two windows in one prefix take
turns chatting and are closed, and the log holds every name once per chat;
a log held open without sharing by another program while Varlen.exe starts
loses nothing. Needs DISPLAY (scripts/test provides a virtual one)."""
import argparse
import datetime
import os
import subprocess
import sys
import time
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from blackbox import (PORT, ROOT, TITLE, Session, expected_rows, forget_kept_tables, main_reporting, run,  # noqa: E402
                      wait_for)

FIRST_ROW_Y, SECOND_ROW_Y = 106, 123


class Window(Session):
    """One Varlen.exe and its window, moved to its own place on the screen."""

    def __init__(self, build, x, y):
        super().__init__(build)
        before = set(self.windows())
        self.process = subprocess.Popen([os.path.join(ROOT, "scripts", "wine-run"), os.path.join(self.build, "Varlen.exe")],
                                        env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.id = wait_for("a new window", lambda: list(set(self.windows()) - before), 60)[0]
        time.sleep(2)
        run("xdotool", "windowmove", "--sync", self.id, str(x), str(y))
        time.sleep(0.5)
        geometry = dict(l.split("=") for l in run("xdotool", "getwindowgeometry", "--shell", self.id,
                                                    text=True).stdout.split())
        self.x, self.y = int(geometry["X"]), int(geometry["Y"])

    @staticmethod
    def windows():
        return subprocess.run(["xdotool", "search", "--name", TITLE], capture_output=True, text=True).stdout.split()

    def extract(self, chats_before):
        """Runs a fast extraction and double-clicks its second row: one chat."""
        self.click(763, 38)
        time.sleep(3)
        self.click(200, SECOND_ROW_Y, repeat=2)
        wait_for("the recorded chat", lambda: len(recorded_chats(self.build)) == chats_before + 1, 30)

    def kill(self):
        if self.process.poll() is None:
            subprocess.run(["xdotool", "windowkill", self.id], capture_output=True)
            self.process.wait(timeout=30)

    def close(self):
        super().close()
        self.process.wait(timeout=30)


def chat_log_path(build):
    return os.path.join(build, "tests", "chat_log.txt")


def recorded_chats(build):
    path = chat_log_path(build)
    if not os.path.exists(path):
        return []
    with open(path, "rb") as f:
        return [l for l in f.read().split(b"\r\n") if l]


def seller_of(address):
    return address.split(b"touid=cntaobao", 1)[1].split(b"&siteid", 1)[0]


def contact_log(s):
    with open(os.path.join(s.drive_c, "wangwang.txt"), "rb") as f:
        return f.read()


def two_windows(build, close_first_first):
    s = Session(build)
    if os.path.exists(os.path.join(s.drive_c, "wangwang.txt")):
        os.remove(os.path.join(s.drive_c, "wangwang.txt"))
    a = Window(build, 0, 0)
    b = Window(build, 0, 470)
    try:
        # Turns: each extraction reads the log again, so every chat is with
        # a seller nobody chatted before.
        for i, w in enumerate((a, b, a, b)):
            w.extract(i)
        chats = [seller_of(c) for c in recorded_chats(build)]
        assert len(set(chats)) == 4, chats
        (a if close_first_first else b).close()
        (b if close_first_first else a).close()
        log = contact_log(s)
        assert log == b"".join(chats), (log, chats)
    finally:
        for w in (a, b):
            w.kill()


def held_at_start_up(build):
    s = Session(build)
    old = b"old1old2old3"
    with open(os.path.join(s.drive_c, "wangwang.txt"), "wb") as f:
        f.write(old)
    flag = os.path.join(s.drive_c, "shared_log_release")
    for path in (flag, flag + ".held"):
        if os.path.exists(path):
            os.remove(path)
    holder = subprocess.Popen([os.path.join(ROOT, "scripts", "wine-run"), os.path.join(build, "tests", "file_holder.exe"),
                               "C:\\wangwang.txt", "C:\\shared_log_release"],
                              env=s.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    w = None
    try:
        wait_for("the log held", lambda: os.path.exists(flag + ".held"), 60)
        w = Window(build, 0, 0)
        w.shot("shared-log-held")
        open(flag, "w").close()
        holder.wait(timeout=30)
        w.extract(len(recorded_chats(build)))
        chatted = seller_of(recorded_chats(build)[-1])
        w.close()
        log = contact_log(s)
        assert log == old + chatted, log
    finally:
        if w:
            w.kill()
        if holder.poll() is None:
            holder.kill()


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "win32"))
    build = os.path.abspath(parser.parse_args().build)
    s = Session(build)
    state = os.path.join(s.out, "simulator-shared-log")
    run(os.path.join(ROOT, "scripts", "simulator"), "start", str(PORT), state,
        "--shops", "60", "--seed", "5", "--days", "7")
    try:
        recorder = os.path.join(build, "tests", "chat_recorder.exe")
        s.wine("reg", "add", r"HKCU\Software\Classes\aliim\Shell\Open\Command", "/ve", "/d",
               '"%s" %%1' % ("Z:" + recorder.replace("/", "\\")), "/f")
        for close_first_first in (True, False):
            if os.path.exists(chat_log_path(build)):
                os.remove(chat_log_path(build))
            forget_kept_tables(s.prefix)
            two_windows(build, close_first_first)
        forget_kept_tables(s.prefix)
        held_at_start_up(build)
        print("shared log: 2 passed, 0 failed")
    finally:
        run(os.path.join(ROOT, "scripts", "simulator"), "stop", state)


if __name__ == "__main__":
    main_reporting(main, "shared log", Exception)
