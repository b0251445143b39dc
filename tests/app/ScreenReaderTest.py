#!/usr/bin/python3
"""The running program as a screen reader reads it over AT-SPI, fed by the simulator on a private
virtual bus; under a private X server and session bus with the AT-SPI launcher:
    with-xvfb with-atspi ScreenReaderTest.py VEILLE_BUS SIMULATOR
Debian's python3, for its pyatspi."""
import os
import re
import socket
import subprocess
import sys
import time
import unittest
import warnings

# pyatspi calls GLib functions that GLib now calls deprecated; nothing the test can change.
warnings.filterwarnings("ignore", category=DeprecationWarning, module=r"pyatspi\b.*")
import pyatspi  # noqa: E402
from gi.repository import GLib  # noqa: E402

WAIT_S = 20
RUNNING_CAPTION = "Analyse des trames envoyées par le pilote"
TITLES = ["Identificateur", "Longueur", "Données", "Période", "Activité"]
HEADING_ID = "09F11200H"
PICTURES = {"Instrument de cap": "Instrument VQ40 indicateur de cap",
            "Pilote automatique": "Pilote RX70"}


def wait_for(what, probe):
    """Polls probe until it gives a true value, and returns it; fails after WAIT_S. Objects may
    come and go while the program starts, so a failed call is one more try."""
    deadline = time.monotonic() + WAIT_S
    failure = None
    while time.monotonic() < deadline:
        for _ in range(1000):  # delivers the events heard so far
            if not GLib.MainContext.default().iteration(False):
                break
        try:
            result = probe()
            if result:
                return result
        except Exception as error:  # noqa: BLE001 - AT-SPI raises several kinds
            failure = error
        time.sleep(0.05)
    raise AssertionError(f"no {what} within {WAIT_S} s (last error: {failure})")


def free_loopback_channel():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return f"virtualcan:tcp://127.0.0.1:{probe.getsockname()[1]}/can0"


def start(arguments, channel):
    environment = dict(os.environ, VEILLE_BUS_CHANNEL=channel, QT_QPA_PLATFORM="xcb",
                       QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
    return subprocess.Popen(arguments, env=environment)


def stop(process):
    process.terminate()
    try:
        process.wait(WAIT_S)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait(WAIT_S)


def find(root, role, name=None):
    return pyatspi.findDescendant(
        root, lambda o: o.getRole() == role and (name is None or o.name == name))


def tool_window():
    desktop = pyatspi.Registry.getDesktop(0)
    for application in desktop:
        if application is not None and application.name == "Veille_bus":
            for window in application:
                if window is not None and window.name == RUNNING_CAPTION:
                    return window
    return None


class HeardNames:
    """The new names the program announces, as a screen reader listens for them."""

    EVENT = "object:property-change:accessible-name"

    def __init__(self):
        self.heard = []
        pyatspi.Registry.registerEventListener(self.hear, self.EVENT)

    def hear(self, event):
        self.heard.append((event.source, event.source.name))

    def of(self, source):
        return [name for heard_from, name in self.heard if heard_from == source]

    def close(self):
        pyatspi.Registry.deregisterEventListener(self.hear, self.EVENT)


class Screen:
    """What the reader finds in the window, by role and name as a screen reader finds it."""

    def __init__(self, window):
        self.table = find(window, pyatspi.ROLE_TABLE, "Tableau des trames").queryTable()
        self.status_bar = find(window, pyatspi.ROLE_STATUS_BAR)
        self.readout = pyatspi.findDescendant(window, lambda o: o.description == "Cap")
        self.button = find(window, pyatspi.ROLE_PUSH_BUTTON)
        images = pyatspi.findAllDescendants(window, lambda o: o.getRole() == pyatspi.ROLE_IMAGE)
        self.pictures = {image.name: image.description for image in images}

    def row(self, row):
        return [self.table.getAccessibleAt(row, column).name for column in range(len(TITLES))]

    def rows(self):
        return [self.row(row) for row in range(self.table.nRows)]

    def panels(self):
        return [panel.name for panel in self.status_bar]


class ScreenReaderTest(unittest.TestCase):
    def setUp(self):
        self.names = HeardNames()
        self.addCleanup(self.names.close)
        self.channel = free_loopback_channel()
        self.tool = start([sys.argv[1]], self.channel)
        self.addCleanup(stop, self.tool)
        self.screen = wait_for("window of the tool", lambda: Screen(tool_window()))

    def test_window_before_connecting_reads_as_it_shows(self):
        screen = self.screen
        self.assertEqual(screen.row(0), TITLES)
        self.assertEqual(screen.pictures, PICTURES)
        self.assertEqual(screen.readout.getRole(), pyatspi.ROLE_LABEL)
        self.assertEqual(screen.readout.name, "888")
        self.assertEqual(screen.button.name, "Connecter")
        panels = wait_for("driver status in the panels", lambda: screen.panels()[0] and screen.panels())
        self.assertEqual(panels[0], "->ILLCLIENT ")
        self.assertRegex(panels[1], r"^0x[0-9a-f]+$")
        self.assertEqual(panels[2], "DLL OK")

    def test_frames_panels_and_heading_read_while_connected(self):
        simulator = start([sys.argv[2], "--channel", self.channel], self.channel)
        self.addCleanup(stop, simulator)
        screen = self.screen
        screen.button.queryAction().doAction(0)  # as a reader's user presses it
        wait_for("caption Déconnecter", lambda: screen.button.name == "Déconnecter")

        def heading_row():
            return next((row for row in screen.rows() if row[0] == HEADING_ID and row[4]), None)

        row = wait_for("row of the heading frame", heading_row)
        self.assertEqual(screen.row(0), TITLES)
        self.assertEqual(row[1], "8")
        self.assertRegex(row[2], r"^([0-9a-f]{2} ){8}$")
        counted = int(row[4])
        wait_for("period of the heading", lambda: re.fullmatch(r"[0-9]+ ms", heading_row()[3]))
        wait_for("count going on", lambda: int(heading_row()[4]) > counted)

        panels = wait_for("read status in panel 0",
                          lambda: screen.panels()[0] in ("OK ", "->QRCVEMPTY ") and screen.panels())
        self.assertRegex(panels[1], r"^0x[0-9a-f]+$")
        self.assertEqual(panels[2], "DLL OK")

        # The boat turns one degree a second: the readout reads each whole degree in turn.
        first = int(wait_for("heading on the readout",
                             lambda: screen.readout.name != "888" and screen.readout.name))
        self.assertIn(first, range(360))
        following = int(wait_for("next heading on the readout",
                                 lambda: screen.readout.name != str(first) and screen.readout.name))
        self.assertEqual(following, (first + 1) % 360)
        wait_for("announcement of the new heading",
                 lambda: str(following) in self.names.of(screen.readout))
        # Heading frames come ten times a degree; the reader hears each heading once.
        announced = self.names.of(screen.readout)
        self.assertEqual(len(announced), len(set(announced)), announced)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
