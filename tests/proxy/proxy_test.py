#!/usr/bin/env python3
"""Runs proxy_tests.exe under Wine with a system proxy set in the user's
Internet Options, through a recording proxy on loopback.

The proxy settings live in HKCU of the Wine prefix, and every WinINet and
Microsoft.XMLHTTP request of that prefix would follow them: so this test owns
a prefix of its own (build/win32/proxy-prefix) with its own wineserver, and the
Wine tests running beside it in the shared prefix never see the proxy.

    proxy_test.py --build BUILD_DIR
"""
import argparse
import os
import pathlib
import subprocess
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]
KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings"


def main(argv=None):
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    args = parser.parse_args(argv)
    build = pathlib.Path(args.build).resolve()
    work = build / "proxy-test"
    work.mkdir(exist_ok=True)
    log, port_file = work / "requests.log", work / "port"
    port_file.unlink(missing_ok=True)

    env = dict(os.environ, WINEPREFIX=str(build / "proxy-prefix"))
    wine_run = [str(ROOT / "scripts" / "wine-run")]
    subprocess.run(wine_run + ["--init"], env=env, check=True)
    subprocess.run(["wineserver", "-p"], env=env, check=True)
    proxy = subprocess.Popen([sys.executable, str(ROOT / "tests" / "proxy" / "recording_proxy.py"),
                              "--log", str(log), "--port-file", str(port_file)])
    try:
        for _ in range(100):
            if port_file.exists():
                break
            time.sleep(0.1)
        port = port_file.read_text().strip()
        for value in (["/v", "ProxyEnable", "/t", "REG_DWORD", "/d", "1"],
                      ["/v", "ProxyServer", "/t", "REG_SZ", "/d", "127.0.0.1:" + port]):
            subprocess.run(wine_run + ["reg", "add", KEY] + value + ["/f"], env=env, check=True,
                           stdout=subprocess.DEVNULL)
        test_env = dict(env, VARLEN_PROXY_LOG="Z:" + str(log).replace("/", "\\"))
        # Judged by the exit code Windows recorded, as every Windows test program is.
        relay = ["--relay", str(build / "tests" / "exit_relay.exe")]
        result = subprocess.run(wine_run + relay + [str(build / "tests" / "proxy_tests.exe")],
                                env=test_env, cwd=str(build / "tests"), timeout=280)
        refused = [l for l in log.read_text(encoding="latin-1").splitlines() if l.startswith("REFUSED")]
        if refused:
            print("requests that would have left this machine:", *refused, sep="\n  ")
            return 1
        return result.returncode
    finally:
        proxy.terminate()
        proxy.wait(10)
        subprocess.run(["wineserver", "-k"], env=env)
        subprocess.run(["wineserver", "-w"], env=env)


if __name__ == "__main__":
    sys.exit(main())
