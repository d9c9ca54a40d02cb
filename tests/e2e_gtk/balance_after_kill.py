"""The balance backup survives the end of the program, on the simulated Windows world the desktop
program keeps on disk, under Xvfb.

    balance_after_kill.py --program PATH --probe PATH --out DIR

A probe page on the program's own native side sets the balance to 40/100 and the probe is killed
with SIGKILL: the state file holds both active sessions balanced and one backup value for each. The
real program then opens its window (holding the world's lock) and quits through the tray menu: a
fresh run's exit reset sends nothing, so levels and values stay as they were. A last run sends
resetBalance: every session has its own levels back, exactly, and the backup values are gone.

Exits 0 when every check holds; prints each check as it passes and the first failure.
"""

import argparse
import json
import os
import signal
import struct
import sys

from run_e2e import check, choose_quit, main_window, wait_tray
from x11_desktop import TestFailure, XDesktop, wait_for

MUSIC = "{0.0.0.00000000}.{music-player}|#%b{7f2a1c00-0001}|1"
BROWSER = "{0.0.0.00000000}.{web-browser}|#%b{7f2a1c00-0002}|1"
SYSTEM = "{0.0.0.00000000}.{system-sounds}|#%b{7f2a1c00-0003}|1"
BALANCE_KEY = "HKEY_CURRENT_USER\\Software\\Sonvexa\\Balance"
# The 7.1 positions a left level scales: front left, back left, side left.
LEFT = (0, 4, 6)


def f32(value):
    """The value as the 32-bit float Windows keeps."""
    return struct.unpack("<f", struct.pack("<f", value))[0]


ORIGINAL = {MUSIC: [f32(1.0)] * 8, BROWSER: [f32(0.8)] * 8, SYSTEM: [f32(1.0)] * 8}


def balanced(levels, left):
    return [f32(level * left) if i in LEFT else level for i, level in enumerate(levels)]


class World:
    """The simulated Windows world as the program left it in its state folder."""

    def __init__(self, folder):
        self.folder = folder
        self.path = os.path.join(folder, "world.json")

    def read(self):
        with open(self.path, encoding="utf-8") as f:
            state = json.load(f)
        sessions = {}
        for entry in state["audio_sessions"]:
            if entry["endpoint"] == self._speakers(state):
                for s in entry["sessions"]:
                    sessions[s["instance_identifier"]] = s["levels"]
        values = None
        for key in state["registry"]:
            if key["key"] == BALANCE_KEY:
                values = {v["name"]: bytes.fromhex(v["data"]).decode("utf-16-le").rstrip("\0")
                          for v in key["values"]}
        return sessions, values

    @staticmethod
    def _speakers(state):
        # The render endpoint whose sessions include the music player.
        for entry in state["audio_sessions"]:
            if any(s["instance_identifier"] == MUSIC for s in entry["sessions"]):
                return entry["endpoint"]
        raise TestFailure("no endpoint holds the music player's session")

    def locked_by(self, pid):
        """Whether process `pid` holds the world's lock (read from /proc/locks, which takes none)."""
        try:
            inode = os.stat(os.path.join(self.folder, "world.lock")).st_ino
        except FileNotFoundError:
            return False
        with open("/proc/locks") as f:
            for line in f:
                fields = line.split()
                if "FLOCK" in fields and str(pid) in fields and \
                        any(field.endswith(f":{inode}") for field in fields):
                    return True
        return False


def close_to(a, b):
    return len(a) == len(b) and all(abs(x - y) < 1e-6 for x, y in zip(a, b))


def report_of(program, timeout=60):
    def ready():
        found = [json.loads(line) for line in program.lines if line.startswith("{")]
        return found[0] if found else None
    return wait_for(ready, timeout, "the balance probe's report")


def scenario(args):
    desk = XDesktop(args.out)
    world = World(os.path.join(desk.home, ".local", "state", "sv-win32"))
    try:
        first = desk.start([args.probe, "--step=balance"], "balance")
        wait_tray(desk)
        report = report_of(first)
        check("error" not in report and report["reply"]["speakers"]["channels"] == [40, 100],
              "set_audio from the page sets the balance to 40/100")
        sessions, values = world.read()
        check(close_to(sessions[MUSIC], balanced(ORIGINAL[MUSIC], 0.4)) and
              close_to(sessions[BROWSER], balanced(ORIGINAL[BROWSER], 0.4)) and
              sessions[SYSTEM] == ORIGINAL[SYSTEM],
              "the world on disk holds the active sessions balanced, the inactive one untouched")
        check(values is not None and len(values) == 2 and
              all(json.loads(text)["original"] for text in values.values()),
              "the world on disk holds one backup value for each balanced session")
        backups = values

        os.kill(first.process.pid, signal.SIGKILL)
        check(first.wait_exit(30) == -signal.SIGKILL, "the probe is killed with SIGKILL")

        program = desk.start([args.program], "program")
        wait_for(lambda: main_window(desk), 30, "the program's window to map")
        wait_for(lambda: world.locked_by(program.process.pid), 60,
                 "the program to open its world on disk")
        check(True, "the real program keeps its world in $XDG_STATE_HOME/sv-win32 and holds its lock")
        choose_quit(desk)
        check(program.wait_exit(30) == 0, '"Выйти" exits 0')
        after_quit, values = world.read()
        check(after_quit[MUSIC] == sessions[MUSIC] and after_quit[BROWSER] == sessions[BROWSER]
              and values == backups,
              "a fresh run's quit leaves the balanced levels and the backup values as they were")

        last = desk.start([args.probe, "--step=reset"], "reset")
        report = report_of(last)
        check("error" not in report and report["reply"]["speakers"]["channels"] == [100, 100],
              "set_audio with resetBalance answers 100/100")
        restored, values = world.read()
        check(all(restored[s] == ORIGINAL[s] for s in ORIGINAL),
              "resetBalance gives every session its own levels back, exactly")
        check(values == {}, "resetBalance removes the backup values")
        choose_quit(desk)
        check(last.wait_exit(30) == 0, '"Выйти" exits 0')
    finally:
        desk.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--probe", required=True)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()

    def give_up(signum, frame):
        raise TestFailure(f"stopped by signal {signum}")
    signal.signal(signal.SIGALRM, give_up)
    signal.signal(signal.SIGTERM, give_up)
    signal.alarm(200)
    try:
        scenario(args)
    except TestFailure as failure:
        print(f"FAILED: {failure}", flush=True)
        return 1
    print("all checks passed", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
