#!/usr/bin/python3
"""Times shell commands in alternating rounds and prints the median of each.

usage: alternate.py [-r RUNS] [-w WARMUPS] [--json FILE] NAME=COMMAND ...

Every round runs each command once, so that a change in the machine's load reaches all of them
alike; the median of the rounds is then a fair figure for each command. The order within a round
is shuffled afresh each round (with a fixed seed, so the orders are the same from run to run),
so that no command always takes the same place in a round: on a shared machine whose load comes
and goes at about the length of a round, a fixed place can put one command in the busy moments
every time.
Standard output and standard error of the commands are discarded unless the command redirects
them. Prints, per command, the median wall time, user and system time, and the ratio of its
median to the first command's. With --json, writes every run's times to FILE as well.
"""
import argparse
import json
import os
import random
import statistics
import subprocess
import sys
import time


def run_once(command):
    """Wall, user and system seconds of one run of `command` with sh."""
    before = os.times()
    start = time.perf_counter()
    status = subprocess.call(command, shell=True, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
    wall = time.perf_counter() - start
    after = os.times()
    if status != 0:
        sys.exit(f"alternate.py: '{command}' exited with status {status}")
    return wall, after.children_user - before.children_user, \
        after.children_system - before.children_system


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("-r", "--runs", type=int, default=7)
    parser.add_argument("-w", "--warmups", type=int, default=1)
    parser.add_argument("--json")
    parser.add_argument("commands", nargs="+", metavar="NAME=COMMAND")
    args = parser.parse_args()
    named = [c.split("=", 1) for c in args.commands]
    for _ in range(args.warmups):
        for _, command in named:
            run_once(command)
    times = {name: [] for name, _ in named}
    order = random.Random(0)
    for _ in range(args.runs):
        round_ = list(named)
        order.shuffle(round_)
        for name, command in round_:
            times[name].append(run_once(command))
    first = statistics.median(t[0] for t in times[named[0][0]])
    print(f"{'command':<24}{'median s':>10}{'user s':>9}{'sys s':>8}{'ratio':>8}")
    for name, _ in named:
        wall = statistics.median(t[0] for t in times[name])
        user = statistics.median(t[1] for t in times[name])
        system = statistics.median(t[2] for t in times[name])
        print(f"{name:<24}{wall:>10.3f}{user:>9.3f}{system:>8.3f}{wall / first:>8.3f}")
    if args.json:
        with open(args.json, "w") as out:
            json.dump({name: [list(t) for t in runs] for name, runs in times.items()}, out)


if __name__ == "__main__":
    main()
