#!/usr/bin/env python3
"""Varlen.exe run from a folder that holds DLLs named like the ones it loads
(a Downloads folder): it starts, a fast extraction against tools/fakemarket
runs to its end, and none of the planted DLLs ever runs inside it.

The planted DLL (planted_dll.dll) leaves "<its path>.loaded" beside itself
when loaded. It lies beside a copy of Varlen.exe in a temporary folder as
wininet.dll (the DLL Varlen loads for its requests) and mpr.dll (an import of
Wine's wininet.dll: the DLL's own imports must come from the system folder
too), and Wine is told to prefer a native DLL of those names to its own
(WINEDLLOVERRIDES), as Windows would take a DLL from the program's folder.

Two runs of dll_search_probe.exe from the same folder frame it: loading
wininet.dll by name without the lock takes the planted one (else the prefix
would not prefer it and the test would prove nothing), and after the lock
Varlen.exe's entry takes (LockDllSearchOrder) it takes the system's.

Names that Wine's own built-in DLLs import (uxtheme, shcore, version, rpcrt4
when the process starts; msimg32 as a delay import of uxtheme) are not
planted: Wine 8 loads those from the program's folder whatever the program
does (it reads no DependentLoadFlags, and its delay imports ignore
SetDefaultDllDirectories), where Windows 10 1607 and later take them from the
system folder. Nor is msxml3.dll: Wine registers the COM server behind
Microsoft.XMLHTTP by its bare name, Windows by its full path.

The test owns its Wine prefix (<build>/planted-dll-prefix), its wineserver,
its temporary folder and the simulator on the port the build talks to.
Needs DISPLAY (scripts/test provides a virtual one).

    planted_dll_test.py --build BUILD_DIR --port SIMULATOR_PORT [--exe VARLEN_EXE]
"""
import argparse
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parents[2]
PLANTED = ["wininet.dll", "mpr.dll"]


def markers(folder):
    return sorted(p.name for p in folder.iterdir() if p.name.lower().endswith(".loaded"))


def main(argv=None):
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--port", required=True)
    parser.add_argument("--exe", help="the Varlen.exe to run (default: the build's)")
    args = parser.parse_args(argv)
    build = pathlib.Path(args.build).resolve()
    exe = pathlib.Path(args.exe).resolve() if args.exe else build / "Varlen.exe"
    tests = build / "tests"

    folder = pathlib.Path(tempfile.mkdtemp(prefix="varlen-planted-"))
    shutil.copy(exe, folder / "Varlen.exe")
    shutil.copy(tests / "dll_search_probe.exe", folder / "dll_search_probe.exe")
    for name in PLANTED:
        shutil.copy(tests / "planted_dll.dll", folder / name)
    overrides = ",".join(name.removesuffix(".dll") for name in PLANTED)
    env = dict(os.environ, WINEPREFIX=str(build / "planted-dll-prefix"),
               WINEDLLOVERRIDES="mscoree,mshtml=;%s=n,b" % overrides)
    wine_run = str(ROOT / "scripts" / "wine-run")
    state = build / "planted-dll-simulator"
    subprocess.run([wine_run, "--init"], env=env, check=True)
    subprocess.run(["wineserver", "-p"], env=env, check=True)

    def probe(*probe_args):
        return subprocess.run([wine_run, str(folder / "dll_search_probe.exe")] + list(probe_args), env=env,
                              cwd=str(folder), capture_output=True, text=True, timeout=60).stdout.strip()

    app = None
    failures = []
    try:
        unprotected = probe("wininet.dll")
        if markers(folder) != ["wininet.dll.loaded"]:
            failures.append("without the lock the planted wininet.dll was not taken (%r): the test proves nothing"
                            % unprotected)
        for marker in markers(folder):
            (folder / marker).unlink()

        subprocess.run([str(ROOT / "scripts" / "simulator"), "start", args.port, str(state),
                        "--shops", "40", "--seed", "11", "--days", "7"], check=True)
        app = subprocess.Popen([wine_run, str(folder / "Varlen.exe")], env=env, cwd=str(folder),
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # Judged by the exit code Windows recorded, as every Windows test program is.
        relay = ["--relay", str(tests / "exit_relay.exe")]
        driver = subprocess.run([wine_run] + relay + [str(tests / "extraction_driver.exe"), "90"],
                                env=env, cwd=str(tests), capture_output=True, text=True, timeout=200)
        print(driver.stdout.strip())
        try:
            app.wait(timeout=60)
        except subprocess.TimeoutExpired:
            failures.append("Varlen.exe did not end after its window was closed")
        for marker in markers(folder):
            failures.append("the planted %s ran inside Varlen.exe" % marker[:-len(".loaded")])
            (folder / marker).unlink()
        if driver.returncode != 0:
            failures.append("the fast extraction did not end with rows: extraction_driver exit %d %s" % (
                driver.returncode, driver.stderr.strip()))

        locked = probe("--lock", "wininet.dll")
        if markers(folder) or "system32" not in locked.lower():
            failures.append("after the lock wininet.dll came from %r, markers %s" % (locked, markers(folder)))

        for failure in failures:
            print("FAIL:", failure)
        if not failures:
            print("planted %s: none loaded, extraction done" % ", ".join(PLANTED))
        return 1 if failures else 0
    finally:
        if app and app.poll() is None:
            app.kill()
        subprocess.run([str(ROOT / "scripts" / "simulator"), "stop", str(state)])
        subprocess.run(["wineserver", "-k"], env=env)
        subprocess.run(["wineserver", "-w"], env=env)
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
