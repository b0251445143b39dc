#!/usr/bin/python3
"""The simulator's slcan adapter opened by python-can's slcan interface, as an application opens a
serial adapter: it must receive exactly the frames of the real captures played through it.
    SlcanPythonCanTest.py SIMULATOR SAMPLES_DIR
Debian's python3, for its python3-can."""
import os
import re
import subprocess
import sys
import time
import unittest

import can

WAIT_S = 20
PATH_LINE = re.compile(r"^veille-bus-sim: slcan adapter on (\S+)$")
LOG_LINE = re.compile(r"^\(\d+\.\d+\)\s+\S+\s+([0-9A-Fa-f]{3}|[0-9A-Fa-f]{8})#((?:[0-9A-Fa-f]{2}){0,8})$")
SCREEN_LINE = re.compile(r"^\s*\S+\s+([0-9A-Fa-f]{3}|[0-9A-Fa-f]{8})\s+\[([0-8])\]((?:\s+[0-9A-Fa-f]{2})*)\s*$")

SIMULATOR = sys.argv[1] if len(sys.argv) > 1 else ""
SAMPLES = sys.argv[2] if len(sys.argv) > 2 else ""


def capture_frames(path):
    """The frames of a capture as (identifier, extended, data): its lines of either candump
    format that are exactly a classic frame, which are those the simulator plays."""
    frames = []
    with open(path, encoding="latin-1") as capture:
        for line in capture:
            line = line.rstrip("\n")
            logged = LOG_LINE.match(line)
            screen = SCREEN_LINE.match(line)
            if logged:
                identifier, data = logged.group(1), bytes.fromhex(logged.group(2))
            elif screen and len(screen.group(3).split()) == int(screen.group(2)):
                identifier, data = screen.group(1), bytes.fromhex("".join(screen.group(3).split()))
            else:
                continue
            frames.append((int(identifier, 16), len(identifier) == 8, data))
    return frames


def shut_down(bus):
    """python-can closes the adapter's channel, which has gone with the simulator's end."""
    try:
        bus.shutdown()
    except can.CanOperationError:
        pass


class Adapter:
    """The simulator as an slcan adapter, its pseudo-terminal's path read from its output."""

    def __init__(self, arguments):
        self.process = subprocess.Popen([SIMULATOR, "--channel", "slcan:pty"] + arguments,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.path = None
        deadline = time.monotonic() + WAIT_S
        while self.path is None and time.monotonic() < deadline:
            line = self.process.stdout.readline()
            if not line:
                break
            found = PATH_LINE.match(line.strip())
            if found:
                self.path = found.group(1)

    def finish(self):
        """The rest of the simulator's output, once it has ended."""
        out, err = self.process.communicate(timeout=WAIT_S)
        return out, err

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.communicate(timeout=WAIT_S)


class PythonCanOverSlcan(unittest.TestCase):
    def receive(self, capture, arguments):
        expected = capture_frames(os.path.join(SAMPLES, capture))
        self.assertGreater(len(expected), 100)
        adapter = Adapter(arguments + ["--replay", os.path.join(SAMPLES, capture), "--speed", "4"])
        self.addCleanup(adapter.stop)
        self.assertIsNotNone(adapter.path, "the simulator gave no pseudo-terminal")
        bus = can.interface.Bus(interface="slcan", channel=adapter.path, bitrate=250000, sleep_after_open=0)
        self.addCleanup(shut_down, bus)
        received = []
        deadline = time.monotonic() + WAIT_S
        while len(received) < len(expected) and time.monotonic() < deadline:
            try:
                message = bus.recv(timeout=1)
            except can.CanOperationError:
                break  # the simulator has ended and closed its adapter
            if message is not None:
                received.append((message.arbitration_id, message.is_extended_id, bytes(message.data)))
        self.assertEqual(len(received), len(expected))
        self.assertEqual(received, expected)
        out, _ = adapter.finish()
        self.assertEqual(adapter.process.returncode, 0)
        self.assertIn("the host opened the adapter's channel in normal mode", out)
        self.assertIn("sent %d frames" % len(expected), out)

    def test_lawicel_adapter_gives_a_logged_capture_exactly(self):
        self.receive("candumpSample3.txt", ["--slcan-dialect", "lawicel"])

    def test_canable_adapter_with_timestamps_gives_a_screen_capture_exactly(self):
        self.receive("candumpSample2.txt", ["--slcan-dialect", "canable", "--slcan-timestamps"])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
