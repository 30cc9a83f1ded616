#!/usr/bin/env python3
"""How steady this machine's speed is: the same fixed piece of CPU work (a
loop of about 25 ms here, no I/O, no memory beyond the cache) timed again and
again, with a pause between. On a machine whose speed holds, every round
takes about its best; the rounds that take far longer show how much slower
the same work can run here at a given moment, which no change to Varlen can
win back. Run it on its own, as the other benchmarks are:
    python3 bench/machine_noise.py [--rounds N]"""
import argparse
import statistics
import time


def fixed_work():
    s = 0
    for i in range(400000):
        s = (s + i * i) & 0xFFFFFFFF
    return s


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=40)
    parser.add_argument("--pause", type=float, default=0.2, help="seconds between rounds")
    args = parser.parse_args()
    fixed_work()
    times = []
    for _ in range(args.rounds):
        start = time.perf_counter()
        fixed_work()
        times.append((time.perf_counter() - start) * 1000)
        time.sleep(args.pause)
    best = min(times)
    print("rounds (ms): " + " ".join("%.0f" % t for t in times))
    print("best %.1f ms, median %.1f ms (x%.2f), worst %.1f ms (x%.2f)" % (
        best, statistics.median(times), statistics.median(times) / best, max(times), max(times) / best))
    for factor in (1.25, 1.5, 2.0):
        slow = sum(t > factor * best for t in times)
        print("rounds over %.2f x the best: %d of %d" % (factor, slow, len(times)))


if __name__ == "__main__":
    main()
