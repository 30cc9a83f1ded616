#!/usr/bin/env python3
"""The keys of the shop list on Varlen.exe as built, driven only by real X
input (xdotool) under Wine against tools/fakemarket, with a table of a few
thousand rows: Ctrl+F, a typed text with Chinese characters, Enter, F3 and
Shift+F3 go to the rows holding it, wrapping round, and "找不到" when none
does; Esc gives the list the keyboard, Ctrl+C copies the seller as Unicode
text; Shift+F10 opens the menu at the selected row; Tab walks the controls in
reading order. The window is read back from outside (tests/win32/keys_probe.cpp).
Needs DISPLAY (scripts/test provides a virtual one)."""
import argparse
import datetime
import os
import re
import subprocess
import sys
import time
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from blackbox import ROOT, TITLE, Session, expected_rows, forget_kept_tables, main_reporting, run, wait_for  # noqa: E402


def control_ids():
    """The control ids of src/win32/control_ids.h, by name."""
    with open(os.path.join(ROOT, "src", "win32", "control_ids.h"), encoding="utf-8") as f:
        text = f.read()
    body = text[text.index("Tab = 100"):text.index("};")]
    names = [line.strip().rstrip(",").split("=")[0].strip() for line in body.splitlines()
             if line.strip() and not line.strip().startswith("//")]
    return {name: 100 + i for i, name in enumerate(names)}


class Keys(Session):
    def probe(self, what="state"):
        out = run(os.path.join(ROOT, "scripts", "wine-run"), os.path.join(self.build, "tests", "keys_probe.exe"), what,
                  env=self.env, text=True).stdout
        line = [l for l in out.splitlines() if "=" in l][-1]
        values = dict(pair.split("=", 1) for pair in line.split())
        for key, value in values.items():
            if re.fullmatch(r"-?\d+", value):
                values[key] = int(value)
        return values

    @staticmethod
    def text(hex_text):
        return "" if hex_text == "-" else bytes.fromhex(hex_text).decode("utf-8")

    def press(self, *keys):
        self.key(*keys)
        time.sleep(0.3)

    def type(self, text):
        run("xdotool", "type", "--delay", "80", text)
        time.sleep(0.5)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "win32"))
    parser.add_argument("--port", type=int, default=8931, help="the port Varlen.exe was built for")
    args = parser.parse_args()
    ids = control_ids()
    s = Keys(os.path.abspath(args.build))
    simulator = os.path.join(s.out, "simulator-keys")
    run(os.path.join(ROOT, "scripts", "simulator"), "start", str(args.port), simulator,
        "--shops", "4000", "--seed", "11", "--days", "7")
    app = None
    try:
        for name in ("wangwang.txt",):
            if os.path.exists(os.path.join(s.drive_c, name)):
                os.remove(os.path.join(s.drive_c, name))
        forget_kept_tables(s.prefix)
        app = subprocess.Popen([os.path.join(ROOT, "scripts", "wine-run"), os.path.join(s.build, "Varlen.exe")],
                               env=s.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        window = wait_for("the window", lambda: subprocess.run(
            ["xdotool", "search", "--name", TITLE], capture_output=True, text=True).stdout.split(), 60)[0]
        time.sleep(2)
        geometry = dict(l.split("=") for l in run("xdotool", "getwindowgeometry", "--shell", window,
                                                    text=True).stdout.split())
        s.x, s.y = int(geometry["X"]), int(geometry["Y"])

        listing = urllib.request.urlopen("http://127.0.0.1:%d/listing.txt" % args.port).read()
        sellers = [r.decode("gbk") for r in expected_rows(listing, datetime.date.today() - datetime.timedelta(days=3))]
        s.click(763, 38)  # 开始提取
        wait_for("the rows", lambda: s.probe()["rows"] == len(sellers), 120)
        assert len(sellers) >= 2000, len(sellers)

        # A text of two Chinese characters that a few sellers hold, typed after a Latin one in another case.
        def matching(text):
            return [i for i, name in enumerate(sellers) if text.lower() in name.lower()]
        chinese = sorted({name[k:k + 2] for name in sellers for k in range(len(name) - 1)
                          if all("\u4e00" <= c <= "\u9fff" for c in name[k:k + 2])},
                         key=lambda t: (abs(len(matching(t)) - 4), t))
        text = chinese[0]
        rows = matching(text)
        assert 2 <= len(rows) <= 12, (text, rows)
        print("keys: %d rows, %r in rows %s" % (len(sellers), text, rows))

        s.click(20, 38)  # the label 日期: the window has the keyboard
        s.press("ctrl+f")
        state = s.probe()
        assert state["find_shown"] == 1 and state["focus"] == ids["查找框"], state
        s.type(text)
        assert s.text(s.probe()["find_text"]) == text, s.probe()
        steps = [("Return", rows[0])] + [("F3", r) for r in rows[1:]] + [("F3", rows[0]), ("shift+F3", rows[-1])]
        for key, row in steps:
            s.press(key)
            state = s.probe()
            assert state["selected"] == row and state["focused_row"] == row, (key, row, state)
            assert state["top"] <= row < state["top"] + state["per_page"], (key, row, state)  # in view
            assert s.text(state["result"]) == "", state
        s.shot("keys-find")

        # A Latin seller's name in upper case finds it.
        latin = next(i for i in range(len(sellers) // 2, len(sellers))
                     if sellers[i].isascii() and len(matching(sellers[i])) == 1)
        s.press("End", *["BackSpace"] * (len(text) + 1))
        s.type(sellers[latin].upper())
        s.press("Return")
        assert s.probe()["selected"] == latin, (sellers[latin], s.probe())

        s.press("End", *["BackSpace"] * (len(sellers[latin]) + 1))
        s.type("zz无此人")
        s.press("Return")
        state = s.probe()
        assert s.text(state["result"]) == "找不到", state
        assert state["selected"] == latin, state
        s.shot("keys-not-found")

        # Esc closes the find row, not the window; Ctrl+C copies the row found.
        s.press("Escape")
        state = s.probe()
        assert app.poll() is None and state["find_shown"] == 0 and state["focus"] == ids["超级列表框1"], state
        s.press("ctrl+c")
        copied = s.text(s.probe("clipboard")["clipboard"])
        assert copied == sellers[latin], (copied, sellers[latin])
        assert s.probe()["rows"] == len(sellers)  # Ctrl+C deleted nothing

        # Shift+F10 with the mouse elsewhere: the menu beside the selected row.
        run("xdotool", "mousemove", str(s.x + 780), str(s.y + 20))
        s.press("shift+F10")
        state = wait_for("the menu", lambda: (lambda p: p if p["menu"] else None)(s.probe()), 10)
        row_height = (state["list_bottom"] - state["header_bottom"]) / max(state["per_page"], 1)
        row_middle = state["header_bottom"] + (latin - state["top"] + 0.5) * row_height
        assert abs(state["menu_top"] - row_middle) <= row_height, (state, row_middle)
        assert abs(state["menu_left"] - (s.x + 780)) > 100, state  # not at the mouse
        s.shot("keys-menu")
        s.press("Escape")
        assert wait_for("the menu to close", lambda: s.probe()["menu"] == 0, 10)
        assert app.poll() is None

        # Tab from the date box walks the controls in reading order, round.
        s.click(88, 40)
        order = ["选择框1", "选择框2", "选择框4", "选择框3", "编辑框6", "开始提取", "继续提取", "停止提取",
                 "超级列表框1", "超级链接框1"]
        walked = []
        for _ in order:
            s.press("Tab")
            walked.append(s.probe()["focus"])
        assert walked == [ids[n] for n in order], (walked, order)
        s.press("Tab")
        focus = s.probe()["focus"]
        if focus == ids["超级链接框2"]:  # only while an update is announced
            s.press("Tab")
            focus = s.probe()["focus"]
        assert focus == ids["编辑框8"], focus
        s.press("shift+Tab")
        assert s.probe()["focus"] in (ids["超级链接框1"], ids["超级链接框2"]), s.probe()
        s.shot("keys-tab")

        s.close()
        app.wait(timeout=30)
        print("keys: find, copy, menu key and Tab order on %d rows" % len(sellers))
        print("1 passed, 0 failed")
    finally:
        if app and app.poll() is None:
            app.kill()
        run(os.path.join(ROOT, "scripts", "simulator"), "stop", simulator)


if __name__ == "__main__":
    main_reporting(main, "keys", Exception)
