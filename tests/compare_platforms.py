#!/usr/bin/env python3
"""Runs two builds of the tool on the same inputs and compares what they write, byte for byte.

usage: compare_platforms.py [--size-t-bits N] [--crlf-messages] REFERENCE -- COMMAND...
REFERENCE is a build of the tool for this machine; COMMAND is another build, after the words of
the emulator that runs it (qemu, wine, a loader). Each input goes to both from a file and from a
pipe, and two runs read one file in turn; the chart, the messages and the exit status must be
the same. A run that did not start (status 1 and not a byte on either stream, which is an
emulator's failure, since the tool writes its first prompt before it reads) is run once more, and
the summary counts those runs; a second failure to start is a difference, and a target that has
never started ends the comparison. --size-t-bits 32 leaves out the inputs whose counts only a
64-bit size_t holds, which a 32-bit build refuses as out of range; --crlf-messages lets the
messages end their lines with CRLF, as a Windows console program's standard error does.

The inputs: the examples, the fuzzers' seeds, and a few hundred made here from a fixed seed:
values on and beside the bounds of their bins, decimals that are rounded twice when a quotient
is computed in 80 bits, huge and tiny exponents, subnormals, NaN and infinity, and bad input.
"""
import math
import os
import random
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)


def nearest_double(x):
    """The shortest text that reads back as the double x."""
    return repr(float(x))


def made_inputs(rng, wide_size_t):
    inputs = []

    def data_set(numbers, bins, sep=" "):
        return (f"{len(numbers)}{sep}" + sep.join(numbers) + f"{sep}{bins}\n").encode()

    # Values on and beside every bound of their bins, as the bin rule forms the bounds.
    for _ in range(80):
        low = rng.choice([0.0, 0.1, 0.2, -3.7, 1e-300, 1e16, 123456.789, -1e300, 5e-324])
        span = rng.choice([1.0, 0.6, 0.3, 1e-10, 7.0, 1e300, 2.0, 1e-320, 3e-3])
        high = low + span
        if not math.isfinite(high) or high == low:
            continue
        bins = rng.choice([2, 3, 5, 7, 10, 11, 13, 100, 1000, 70000])
        width = (high - low) / bins
        numbers = [low, high]
        for _ in range(rng.randint(1, 30)):
            j = rng.randrange(bins + 1)
            bound = low + j * width
            numbers.append(rng.choice([bound, math.nextafter(bound, math.inf),
                                       math.nextafter(bound, -math.inf)]))
        rng.shuffle(numbers)
        inputs.append(data_set([nearest_double(x) for x in numbers], bins))
    # Values on a bound that rounding decides, a range that overflows, a width below the spacing
    # of doubles, and decimals that a quotient in 80 bits rounds twice.
    for text in ["2 -1e308 1e308 2", "3 0.2 0.5 0.8 2", "2 1e16 10000000000000002 4",
                 "3 0 4.91e-6 9.820000000000001e-06 2", "3 0 982e-8 1e-5 2", "3 0 582e-13 1e-10 2",
                 "3 1.7976931348623157e308 -1.7976931348623157e308 0 2", "3 1 1.9 2 10",
                 "3 0.1 0.4 0.25 6", "3 0.1 0.9 0.58 5",
                 "11 0 0.1 0.2 0.3 0.4 0.5 0.6 0.7 0.8 0.9 1 10"]:
        inputs.append(text.encode())
    # Decimals of few digits with negative powers: the ones a quotient in 80 bits rounds twice.
    for _ in range(60):
        numbers = [f"{rng.randrange(1, 100000)}e-{rng.randrange(1, 23)}" for _ in range(8)]
        inputs.append(data_set(numbers, rng.randrange(1, 9)))
    # Random decimals in many forms and magnitudes.
    for _ in range(80):
        fmt = rng.choice(["%.17g", "%.3f", "%.9e", "%g", "%.1f", "%.20g"])
        scale = 10.0 ** rng.randrange(-320, 300)
        numbers = [fmt % (rng.gauss(0, 1) * scale) for _ in range(rng.randint(1, 40))]
        inputs.append(data_set(numbers, rng.randrange(1, 40), rng.choice([" ", "\n", "\t"])))
    # Bit patterns: subnormals, the extremes, anything.
    for _ in range(40):
        numbers = []
        for _ in range(rng.randint(1, 20)):
            x = struct.unpack("<d", struct.pack("<Q", rng.getrandbits(64)))[0]
            if math.isfinite(x):
                numbers.append(nearest_double(x))
        numbers += [nearest_double(5e-324 * rng.randrange(1, 1000))]
        inputs.append(data_set(numbers, rng.randrange(1, 30)))
    # Large labels and many rows.
    inputs.append(data_set(["2.5"] * 12345, 1, "\n"))
    inputs.append(data_set([str(i) for i in range(40)], 40000))
    # Bad input, at every place.
    for text in ["", "x", "0 1", "-3 1 2 3", "3 1 x 2 2", "3 1,5 2", "2 nan 1 2", "2 -inf 1 2",
                 "2 1 1e400 2", "2 1 2 0", "2 1 2 -2", "2 1 2 x", "3 1 2", "2 1 2",
                 "2 1.F 2 2" + " " * 100, "\x01\x02\xfe\xff\x80 3", "3\0 1 2 1",
                 "2 1 2 99999999999999999999", "99999999999999999999 1", "2 1\x1a 2 2",
                 "2 1 2 4000000000", "4000000000 1 2 3"]:
        inputs.append(text.encode("latin-1"))
    if wide_size_t:
        for text in ["18446744073709551615 1 2", "18446744073709551616 1 2",
                     "-18446744073709551615 5 1", "1000000000000 1 2 3", "1 5 9223372036854775808",
                     "2 1 2 4000000000000000000"]:
            inputs.append(text.encode())
    return inputs


def all_inputs(wide_size_t):
    inputs = []
    for folder in [os.path.join(SOURCE, "examples"),
                   os.path.join(HERE, "fuzz", "corpus", "fuzz_run")]:
        for name in sorted(os.listdir(folder)):
            path = os.path.join(folder, name)
            if name.endswith((".svg", ".png")) or not os.path.isfile(path):
                continue
            with open(path, "rb") as f:
                inputs.append(f.read())
    return inputs + made_inputs(random.Random(26), wide_size_t)


def did_not_start(result):
    """Whether a run ended as a program that never started does: the tool writes its first
    prompt before it reads anything, so status 1 with not a byte on either stream is the
    emulator's failure to start it (wine's, now and then), not a result of the tool."""
    return result.returncode == 1 and not result.stdout and not result.stderr


class runner:
    """Runs a command, and runs it once more when it did not start. A program that never
    started read nothing, so its standard input, a pipe's data or a file at its offset, is
    still where it was."""

    def __init__(self, command):
        self.command = command
        self.started = False  # whether any run has started
        self.tried_again = 0

    def __call__(self, **streams):
        r = subprocess.run(self.command, capture_output=True, timeout=60, **streams)
        if did_not_start(r):
            self.tried_again += 1
            r = subprocess.run(self.command, capture_output=True, timeout=60, **streams)
        if not did_not_start(r):
            self.started = True
        return r

    def results(self, data, path, how):
        """What the command writes for `data`, which the file at `path` holds: from a pipe,
        from the file, or twice from the file, the second run reading on where the first
        stopped."""
        if how == "pipe":
            r = self(input=data)
            return [(r.stdout, r.stderr, r.returncode)]
        results = []
        with open(path, "rb") as f:
            for _ in range(2 if how == "twice" else 1):
                r = self(stdin=f)
                results.append((r.stdout, r.stderr, r.returncode))
        return results


def main():
    args = sys.argv[1:]
    wide_size_t = True
    crlf = False
    while args and args[0].startswith("--"):
        option = args.pop(0)
        if option == "--size-t-bits":
            wide_size_t = int(args.pop(0)) >= 64
        elif option == "--crlf-messages":
            crlf = True
    reference, other = [args[0]], args[2:] if args[1] == "--" else args[1:]
    reference, other = runner(reference), runner(other)
    inputs = all_inputs(wide_size_t)
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "input")
        for i, data in enumerate(inputs):
            with open(path, "wb") as f:
                f.write(data)
            # The first of two runs on the file is the run from the file.
            for how in ["pipe", "twice"] if len(data) < 200000 else ["file"]:
                want = reference.results(data, path, how)
                got = other.results(data, path, how)
                if crlf:
                    got = [(out, err.replace(b"\r\n", b"\n"), status) for out, err, status in got]
                if got != want:
                    failures.append(f"input {i} ({how}): {data[:60]!r}\n  expected {want!r:.300}"
                                    f"\n  got      {got!r:.300}")
            if not other.started:
                failures.append(f"{' '.join(other.command)} never started")
                break
    tried_again = reference.tried_again + other.tried_again
    print(f"{len(inputs)} inputs, each from a file, a pipe and twice from one file: "
          f"{len(failures)} differ; {tried_again} run{'' if tried_again == 1 else 's'} "
          f"that did not start tried again")
    for f in failures[:20]:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
