#!/usr/bin/env bash
# What starting costs: the three programs (mirvane-batch --version, mirvane
# --version, the decoding helper's usage line), a 320 x 240 BMP pair composed
# by one mirvane-batch process, and a 25 MP pair against dd copying the same
# bytes (reading the fluorescence file, copying the transparent file to the
# output), beside a C program and one linking Qt Core alone. The commands run
# in turns, RUNS times (default 21); medians of wall time, and the peak
# resident size of each. With BASE_BUILD, the same programs of an earlier
# build run in the same turns.
# Usage: [RUNS=N] startup_bench.sh BUILD_DIR [BASE_BUILD_DIR]
set -euo pipefail
build=$(realpath "$1")
base=${2:+$(realpath "$2")}
work=$(mktemp -d /var/tmp/mirvane-startup.XXXXXX)
trap 'rm -rf "$work"' EXIT
. "$(dirname "$0")/../tests/fixtures.sh"
bmp "$work/t.bmp" 320 240 96 64 32
bmp "$work/f.bmp" 320 240 48 0 0
noise_bmp "$work/T.bmp" 5000 5000
noise_bmp "$work/F.bmp" 5000 5000

/usr/bin/python3 - "$build" "$base" "$work" "${RUNS:-21}" <<'PY'
import os, statistics, subprocess, sys, time
build, base, work, runs = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
env = dict(os.environ, QT_QPA_PLATFORM="offscreen")

def programs(tree, tag):
    batch, app, helper = f"{tree}/app/mirvane-batch", f"{tree}/app/mirvane", f"{tree}/libexec/mirvane/mirvane-decode"
    return [
        (f"mirvane-batch --version{tag}", [[batch, "--version"]]),
        (f"mirvane --version{tag}", [[app, "--version"]]),
        (f"mirvane-decode (usage){tag}", [[helper]]),
        (f"320x240 pair{tag}", [[batch, "--overwrite", f"{work}/t.bmp", f"{work}/f.bmp", f"{work}/small.bmp"]]),
        (f"25 MP pair{tag}", [[batch, "--overwrite", f"{work}/T.bmp", f"{work}/F.bmp", f"{work}/out.bmp"]]),
    ]

commands = [("C program", [[f"{build}/bench/startup_c"]]),
            ("Qt Core program", [[f"{build}/bench/startup_qtcore", "v"]]),
            ("dd of the 25 MP pair", [["dd", f"if={work}/F.bmp", "of=/dev/null", "bs=4M", "status=none"],
                                      ["dd", f"if={work}/T.bmp", f"of={work}/dd.bmp", "bs=4M", "status=none"]])]
commands += programs(build, "")
if base:
    commands += programs(base, " (base)")

times = {name: [] for name, _ in commands}
for _ in range(runs):
    for name, steps in commands:
        start = time.perf_counter()
        for argv in steps:
            subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
        times[name].append(time.perf_counter() - start)
# Peak memory once more under /usr/bin/time: a child of this process would
# count the memory of the Python it was forked from.
peaks = {}
for name, steps in commands:
    peaks[name] = 0
    for argv in steps:
        out = subprocess.run(["/usr/bin/time", "-f", "%M", *argv], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                             env=env, text=True).stderr.split()
        peaks[name] = max(peaks[name], int(out[-1]))

median = {name: statistics.median(t) for name, t in times.items()}
print(f"{os.cpu_count()} CPUs; medians of {runs} turns")
for name, _ in commands:
    print(f"  {name:32s} {median[name] * 1000:7.1f} ms  {peaks[name] / 1024:6.1f} MiB")
qt = median["Qt Core program"]
print(f"  mirvane-batch --version: {median['mirvane-batch --version'] / qt:.2f}x the Qt Core program (target 1.3)")
print(f"  320x240 pair: {median['320x240 pair'] / qt:.2f}x the Qt Core program (target 1.3), "
      f"{peaks['320x240 pair'] / 1024:.1f} MiB (target 16)")
print(f"  25 MP pair: {median['25 MP pair'] / median['dd of the 25 MP pair']:.2f}x dd (target 1.3)")
if base:
    print(f"  mirvane --version: {median['mirvane --version'] / median['mirvane --version (base)']:.2f}x the base build's")
PY
