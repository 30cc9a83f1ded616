#!/usr/bin/env python3
"""Runs tls_tests.exe under Wine against nginx serving the simulator over TLS.

A test CA made here with openssl signs the certificates; it is trusted only in
this test's own Wine prefix (build/win32/tls-prefix), by trust_ca.exe, so
nothing of the host's trust store and no other prefix trusts it. nginx (not
code of ours) terminates TLS on loopback and forwards every request to a
simulator of this test's own; each of its servers presents one case:

    good       a certificate for localhost from the trusted CA
    untrusted  a certificate for localhost from a CA nobody trusts
    wrongname  a certificate for another host name from the trusted CA
    expired    a certificate for localhost from the trusted CA, expired
    tls10      the good certificate, but TLS 1.0 only

    tls_test.py --build BUILD_DIR
"""
import argparse
import os
import pathlib
import shutil
import signal
import socket
import subprocess
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]
SCHANNEL = r"HKLM\System\CurrentControlSet\Control\SecurityProviders\SCHANNEL\Protocols"
CASES = ("good", "untrusted", "wrongname", "expired", "tls10")


def openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, capture_output=True)


def make_certificates(d):
    """CA, other CA, and one key and certificate per case, in folder d."""
    for ca in ("ca", "otherca"):
        openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "30", "-keyout", ca + ".key",
                "-out", ca + ".pem", "-subj", "/CN=Varlen test %s" % ca, cwd=d)
    openssl("x509", "-in", "ca.pem", "-outform", "DER", "-out", "ca.der", cwd=d)
    # The expired one needs a start and an end date in the past: `openssl ca`.
    (d / "index.txt").write_text("")
    (d / "serial").write_text("1000\n")
    (d / "ca.cnf").write_text(
        "[ca]\ndefault_ca = test\n[test]\ndatabase = index.txt\nserial = serial\nnew_certs_dir = .\n"
        "default_md = sha256\npolicy = any\nunique_subject = no\ncopy_extensions = copy\n"
        "[any]\ncommonName = supplied\n")
    for case, name, ca in (("good", "localhost", "ca"), ("untrusted", "localhost", "otherca"),
                           ("wrongname", "other.invalid", "ca"), ("expired", "localhost", "ca")):
        openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", case + ".key", "-out", case + ".csr",
                "-subj", "/CN=" + name, "-addext", "subjectAltName=DNS:" + name, cwd=d)
        dates = (["-startdate", "20200101000000Z", "-enddate", "20200201000000Z"] if case == "expired"
                 else ["-days", "30"])
        openssl("ca", "-batch", "-config", "ca.cnf", "-cert", ca + ".pem", "-keyfile", ca + ".key",
                "-in", case + ".csr", "-out", case + ".pem", "-notext", *dates, cwd=d)


def free_ports(n):
    socks = [socket.socket() for _ in range(n)]
    for s in socks:
        s.bind(("127.0.0.1", 0))
    ports = [s.getsockname()[1] for s in socks]
    for s in socks:
        s.close()
    return ports


def nginx_config(d, ports, sim_port):
    servers = []
    for case in CASES:
        cert = "good" if case == "tls10" else case
        # TLS 1.0 needs the lowest security level of OpenSSL 3 to be offered at all.
        protocols = ("ssl_protocols TLSv1;\n    ssl_ciphers DEFAULT@SECLEVEL=0;" if case == "tls10"
                     else "ssl_protocols TLSv1.2 TLSv1.3;")
        servers.append(f"""
  server {{
    listen 127.0.0.1:{ports[case]} ssl;
    server_name localhost;
    ssl_certificate {d}/{cert}.pem;
    ssl_certificate_key {d}/{cert}.key;
    {protocols}
    access_log {d}/access-{case}.log;
    location / {{
      proxy_pass http://127.0.0.1:{sim_port};
      proxy_set_header X-Forwarded-Host localhost:{ports[case]};
      proxy_buffering off;
    }}
  }}""")
    return f"""daemon off;
master_process off;
worker_processes 1;
pid {d}/nginx.pid;
error_log {d}/error.log info;
events {{ worker_connections 256; }}
http {{
  client_body_temp_path {d}/tmp;
  proxy_temp_path {d}/tmp;
  fastcgi_temp_path {d}/tmp;
  uwsgi_temp_path {d}/tmp;
  scgi_temp_path {d}/tmp;
{''.join(servers)}
}}
"""


def wait_for_port(port, process, what):
    for _ in range(100):
        if process.poll() is not None:
            raise SystemExit("%s ended at start (exit %s)" % (what, process.returncode))
        try:
            socket.create_connection(("127.0.0.1", port), timeout=0.2).close()
            return
        except OSError:
            time.sleep(0.1)
    raise SystemExit("%s does not listen on %d" % (what, port))


def main(argv=None):
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    args = parser.parse_args(argv)
    build = pathlib.Path(args.build).resolve()
    work = build / "tls-test"
    shutil.rmtree(work, ignore_errors=True)
    (work / "tmp").mkdir(parents=True)
    make_certificates(work)

    sim_port, *case_ports = free_ports(1 + len(CASES))
    ports = dict(zip(CASES, case_ports))
    (work / "nginx.conf").write_text(nginx_config(work, ports, sim_port))

    env = dict(os.environ, WINEPREFIX=str(build / "tls-prefix"))
    wine_run = [str(ROOT / "scripts" / "wine-run")]
    subprocess.run(wine_run + ["--init"], env=env, check=True)
    subprocess.run(["wineserver", "-p"], env=env, check=True)
    processes = []
    try:
        processes.append(subprocess.Popen(
            [sys.executable, str(ROOT / "tools" / "fakemarket" / "fakemarket.py"), "--port", str(sim_port),
             "--shops", "40", "--seed", "11", "--days", "3", "--limited-share", "0", "--xua-share", "0.1"],
            stdout=subprocess.DEVNULL))
        wait_for_port(sim_port, processes[-1], "the simulator")
        processes.append(subprocess.Popen(["nginx", "-p", str(work), "-e", str(work / "error.log"), "-c", str(work / "nginx.conf")],
                                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        for case in CASES:
            wait_for_port(ports[case], processes[-1], "nginx")
        # As newer Windows 11 releases have it: TLS 1.0 off for clients. Wine cannot tell the
        # program which version a connection got, so this is what refuses it
        # here; on Windows the program also refuses a TLS 1.0 or 1.1 answer itself.
        subprocess.run(wine_run + ["reg", "add", SCHANNEL + r"\TLS 1.0\Client", "/v", "Enabled", "/t",
                                   "REG_DWORD", "/d", "0", "/f"], env=env, check=True, stdout=subprocess.DEVNULL)
        trust = subprocess.run(wine_run + [str(build / "tests" / "trust_ca.exe"), "Z:" + str(work / "ca.der")],
                               env=env)
        if trust.returncode != 0:
            raise SystemExit("trust_ca.exe failed (exit %d)" % trust.returncode)
        test_env = dict(env, VARLEN_TLS_SIM_PORT=str(sim_port),
                        VARLEN_TLS_LOGS="Z:" + str(work).replace("/", "\\"),
                        **{"VARLEN_TLS_PORT_" + case.upper(): str(ports[case]) for case in CASES})
        # Judged by the exit code Windows recorded, as every Windows test program is.
        relay = ["--relay", str(build / "tests" / "exit_relay.exe")]
        result = subprocess.run(wine_run + relay + [str(build / "tests" / "tls_tests.exe")],
                                env=test_env, cwd=str(build / "tests"), timeout=280)
        return result.returncode
    finally:
        for p in reversed(processes):
            p.send_signal(signal.SIGTERM)
            try:
                p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                p.kill()
        subprocess.run(["wineserver", "-k"], env=env)
        subprocess.run(["wineserver", "-w"], env=env)


if __name__ == "__main__":
    sys.exit(main())
