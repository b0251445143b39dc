#!/usr/bin/python3
"""The simulator's socketcand server read by python-can's socketcand interface, as an application
reads a remote bus: it must hold the dialogue python-can expects and hand it exactly the frames
played.
    SocketcandPythonCanTest.py SIMULATOR
Debian's python3, for its python3-can. python-can 4.1 marks every frame it reads extended, and
loses a message that one of its reads cuts in two: the frames are compared by identifier and
data, played far enough apart for each to come in a read of its own."""
import os
import socket
import subprocess
import sys
import tempfile
import time
import unittest

import can

WAIT_S = 20
SIMULATOR = sys.argv[1] if len(sys.argv) > 1 else ""

# (identifier, extended, data): both kinds, every length, the extremes of each.
FRAMES = [(0x09F11200 + i, True, bytes(range(i % 9))) for i in range(40)] + [
    (0x7FF, False, b""),
    (0x000, False, b"\xaa"),
    (0x123, False, bytes(range(8))),
    (0x1FFFFFFF, True, b"\xff" * 8),
    (0x00000000, True, b""),
]


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def log_of(frames):
    """A candump -l log of the frames, 20 ms apart."""
    lines = []
    for i, (identifier, extended, data) in enumerate(frames):
        digits = "%08X" % identifier if extended else "%03X" % identifier
        lines.append("(%d.%06d) can0 %s#%s\n" % (1 + i // 50, i % 50 * 20000, digits, data.hex().upper()))
    return "".join(lines)


class Server:
    """The simulator as a socketcand server of can0, up once it says where it serves."""

    def __init__(self, port, log):
        self.process = subprocess.Popen(
            [SIMULATOR, "--channel", "socketcand:tcp://127.0.0.1:%d/can0" % port, "--replay", log],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.said = ""
        deadline = time.monotonic() + WAIT_S
        while "socketcand serving" not in self.said and time.monotonic() < deadline:
            line = self.process.stderr.readline()
            if not line:
                break
            self.said += line

    def finish(self):
        out, err = self.process.communicate(timeout=WAIT_S)
        return self.said + err + out

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.communicate(timeout=WAIT_S)


class PythonCanOverSocketcand(unittest.TestCase):
    def test_python_can_reads_every_frame_played_exactly(self):
        with tempfile.NamedTemporaryFile("w", suffix=".log", delete=False) as log:
            log.write(log_of(FRAMES))
        self.addCleanup(os.unlink, log.name)
        port = free_port()
        server = Server(port, log.name)
        self.addCleanup(server.stop)
        self.assertIn("socketcand serving can0", server.said)
        bus = can.interface.Bus(interface="socketcand", host="127.0.0.1", port=port, channel="can0")
        self.addCleanup(bus.shutdown)
        received = []
        deadline = time.monotonic() + WAIT_S
        while len(received) < len(FRAMES) and time.monotonic() < deadline:
            message = bus.recv(timeout=1)
            if message is not None:
                received.append((message.arbitration_id, bytes(message.data)))
        self.assertEqual(received, [(identifier, data) for identifier, _, data in FRAMES])
        said = server.finish()
        self.assertEqual(server.process.returncode, 0, said)
        self.assertIn("sent %d frames" % len(FRAMES), said)

    def test_a_bus_it_does_not_serve_is_refused_as_socketcand_refuses_it(self):
        with tempfile.NamedTemporaryFile("w", suffix=".log", delete=False) as log:
            log.write(log_of(FRAMES[:1]))
        self.addCleanup(os.unlink, log.name)
        port = free_port()
        server = Server(port, log.name)
        self.addCleanup(server.stop)
        with self.assertRaises(can.CanError):
            can.interface.Bus(interface="socketcand", host="127.0.0.1", port=port, channel="can1")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
