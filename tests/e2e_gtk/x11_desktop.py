"""A headless X11 desktop for end-to-end tests of the GTK program.

XDesktop starts Xvfb on a free display with a notification-area host of its own (an XEmbed system
tray that docks icons at a known place), and gives each program it starts a private user session:
its own XDG runtime, data, config and cache folders and home. Programs run in their own process
groups with no standard input; close() ends every one of them, then the tray host and Xvfb.
The helpers read window state, click and type through XTEST, and take screenshots.
"""

import ctypes
import os
import select
import shutil
import signal
import struct
import subprocess
import tempfile
import threading
import time
import zlib

from Xlib import XK, X, Xatom, display, error, protocol
from Xlib.ext import xtest

SCREEN_WIDTH, SCREEN_HEIGHT = 1280, 800
TRAY_SIZE = 32
TRAY_X, TRAY_Y = SCREEN_WIDTH - TRAY_SIZE, 0

SYSTEM_TRAY_REQUEST_DOCK = 0
XEMBED_EMBEDDED_NOTIFY = 0


class TestFailure(AssertionError):
    pass


_libc = ctypes.CDLL(None, use_errno=True)
_PR_SET_PDEATHSIG = 1


def _die_with_parent():
    """In a child before exec: the kernel ends it when the test process goes, however it goes."""
    os.setsid()
    _libc.prctl(_PR_SET_PDEATHSIG, signal.SIGKILL)


def wait_for(condition, timeout, what, interval=0.1):
    """Polls condition() until it returns a true value (returned), or fails after timeout seconds."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise TestFailure(f"timed out after {timeout:.0f} s waiting for {what}")
        time.sleep(interval)


class TrayHost(threading.Thread):
    """The notification area: owns _NET_SYSTEM_TRAY_S0 and docks each icon into a 32 x 32 slot."""

    def __init__(self, display_name):
        super().__init__(daemon=True)
        self.d = display.Display(display_name)
        screen = self.d.screen()
        self.root = screen.root
        self.window = self.root.create_window(
            TRAY_X, TRAY_Y, TRAY_SIZE, TRAY_SIZE, 0, screen.root_depth,
            background_pixel=screen.black_pixel, override_redirect=True,
            event_mask=X.SubstructureNotifyMask | X.StructureNotifyMask)
        self.window.map()
        self.opcode = self.d.intern_atom("_NET_SYSTEM_TRAY_OPCODE")
        self.xembed = self.d.intern_atom("_XEMBED")
        selection = self.d.intern_atom(f"_NET_SYSTEM_TRAY_S{self.d.get_default_screen()}")
        self.window.set_selection_owner(selection, X.CurrentTime)
        announce = protocol.event.ClientMessage(
            window=self.root, client_type=self.d.intern_atom("MANAGER"),
            data=(32, [X.CurrentTime, selection, self.window.id, 0, 0]))
        self.root.send_event(announce, event_mask=X.StructureNotifyMask)
        self.d.flush()
        self.docked = None
        self.docks = 0
        self._halt = threading.Event()

    def run(self):
        while not self._halt.is_set():
            readable, _, _ = select.select([self.d], [], [], 0.1)
            if not readable and not self.d.pending_events():
                continue
            try:
                while self.d.pending_events():
                    self._handle(self.d.next_event())
            except error.XError:
                pass

    def _handle(self, event):
        if event.type == X.DestroyNotify and self.docked == event.window.id:
            self.docked = None
        if event.type != X.ClientMessage or event.client_type != self.opcode:
            return
        data = event.data[1]
        if data[1] != SYSTEM_TRAY_REQUEST_DOCK:
            return
        icon = self.d.create_resource_object("window", data[2])
        icon.reparent(self.window, 0, 0)
        icon.configure(width=TRAY_SIZE, height=TRAY_SIZE)
        icon.map()
        notify = protocol.event.ClientMessage(
            window=icon, client_type=self.xembed,
            data=(32, [X.CurrentTime, XEMBED_EMBEDDED_NOTIFY, 0, self.window.id, 0]))
        icon.send_event(notify)
        self.d.flush()
        self.docked = icon.id
        self.docks += 1

    def stop(self):
        self._halt.set()
        self.join(2)
        self.d.close()


class Program:
    """A started program: its process group, its exit code and what it writes."""

    def __init__(self, args, env, log_path):
        self.log_path = log_path
        self.lines = []
        self._log = open(log_path, "ab")
        self.process = subprocess.Popen(args, env=env, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=self._log,
                                        preexec_fn=_die_with_parent)
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for raw in self.process.stdout:
            self._log.write(raw)
            self._log.flush()
            self.lines.append(raw.decode("utf-8", "replace").rstrip("\n"))

    def wait_exit(self, timeout):
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            raise TestFailure(f"{self.process.args[0]} did not exit within {timeout} s")

    def running(self):
        return self.process.poll() is None

    def end(self):
        """Ends the process group (the program and its web processes)."""
        try:
            os.killpg(self.process.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        try:
            self.process.wait(5)
        except subprocess.TimeoutExpired:
            try:
                os.killpg(self.process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            self.process.wait(5)
        self._reader.join(2)
        self._log.close()


class XDesktop:
    def __init__(self, out_dir):
        self.out_dir = out_dir
        os.makedirs(out_dir, exist_ok=True)
        self.home = tempfile.mkdtemp(prefix="e2e-gtk-")
        self.runtime = os.path.join(self.home, "run")
        os.mkdir(self.runtime, 0o700)
        self.programs = []
        self.tray = None
        read_fd, write_fd = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0",
             f"{SCREEN_WIDTH}x{SCREEN_HEIGHT}x24", "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_fd,), stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL, stderr=open(os.path.join(out_dir, "xvfb.log"), "wb"),
            preexec_fn=_die_with_parent)
        os.close(write_fd)
        try:
            number = self._read_display_number(read_fd)
            self.display_name = f":{number}"
            self.d = display.Display(self.display_name)
            self.root = self.d.screen().root
            self.tray = TrayHost(self.display_name)
            self.tray.start()
        except BaseException:
            self._end_xvfb()
            shutil.rmtree(self.home, ignore_errors=True)
            raise
        finally:
            os.close(read_fd)

    def _read_display_number(self, fd):
        text = b""
        deadline = time.monotonic() + 20
        while not text.endswith(b"\n"):
            if time.monotonic() > deadline or self.xvfb.poll() is not None:
                raise TestFailure("Xvfb did not start")
            readable, _, _ = select.select([fd], [], [], 0.5)
            if readable:
                chunk = os.read(fd, 16)
                if not chunk:
                    raise TestFailure("Xvfb did not report its display")
                text += chunk
        return int(text.strip())

    def env(self):
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("XDG_", "DBUS_", "WAYLAND_", "GDK_", "GTK_"))}
        env.update({
            "DISPLAY": self.display_name,
            "GDK_BACKEND": "x11",
            "HOME": self.home,
            "XDG_RUNTIME_DIR": self.runtime,
            "XDG_DATA_HOME": os.path.join(self.home, "data"),
            "XDG_CONFIG_HOME": os.path.join(self.home, "config"),
            "XDG_CACHE_HOME": os.path.join(self.home, "cache"),
            # No accessibility bus in this session; the sanitizer build checks no leaks at _exit.
            "NO_AT_BRIDGE": "1",
            "ASAN_OPTIONS": "detect_leaks=0",
            "LIBGL_ALWAYS_SOFTWARE": "1",
        })
        return env

    def start(self, args, name):
        program = Program(args, self.env(), os.path.join(self.out_dir, f"{name}.log"))
        self.programs.append(program)
        return program

    def close(self):
        """Ends every program, the tray host and Xvfb; each step runs even when one before failed."""
        steps = [program.end for program in self.programs]
        if self.tray:
            steps.append(self.tray.stop)
        steps += [self.d.close, self._end_xvfb]
        for step in steps:
            try:
                step()
            except Exception as failure:  # clean-up goes on; the scenario's outcome stands
                print(f"clean-up: {failure!r}", flush=True)
        shutil.rmtree(self.home, ignore_errors=True)

    def _end_xvfb(self):
        self.xvfb.terminate()
        try:
            self.xvfb.wait(5)
        except subprocess.TimeoutExpired:
            self.xvfb.kill()
            self.xvfb.wait(5)

    # --- windows -------------------------------------------------------------------------

    def top_windows(self):
        """(window, title, mapped, geometry) of every child of the root, bottom to top."""
        out = []
        for w in self.root.query_tree().children:
            try:
                title = w.get_wm_name()
                attrs = w.get_attributes()
                geometry = w.get_geometry()
            except error.XError:
                continue
            out.append((w, title, attrs.map_state == X.IsViewable, geometry,
                        bool(attrs.override_redirect)))
        return out

    def window(self, title, mapped=True):
        for w, t, is_mapped, g, _ in self.top_windows():
            if t == title and is_mapped == mapped and g.width > 100:
                return w, g
        return None

    def focused_under(self, window):
        focus = self.d.get_input_focus().focus
        while focus and not isinstance(focus, int):
            if focus.id == window.id:
                return True
            try:
                parent = focus.query_tree().parent
            except error.XError:
                return False
            if not parent or parent.id == self.root.id:
                return False
            focus = parent
        return False

    def undecorated(self, window):
        """Whether the window's Motif hints ask the window manager for no decorations."""
        atom = self.d.intern_atom("_MOTIF_WM_HINTS")
        prop = window.get_full_property(atom, X.AnyPropertyType)
        MWM_HINTS_DECORATIONS = 1 << 1
        return bool(prop and len(prop.value) >= 3 and prop.value[0] & MWM_HINTS_DECORATIONS
                    and prop.value[2] == 0)

    def menus(self):
        """Mapped override-redirect windows taller than a tooltip (open menus)."""
        return [(w, g) for w, _, mapped, g, override in self.top_windows()
                if mapped and override and g.height > 40 and w.id != self.tray.window.id]

    def request_close(self, window):
        """What a window manager sends when the user closes a window."""
        protocols = self.d.intern_atom("WM_PROTOCOLS")
        delete = self.d.intern_atom("WM_DELETE_WINDOW")
        message = protocol.event.ClientMessage(window=window, client_type=protocols,
                                               data=(32, [delete, X.CurrentTime, 0, 0, 0]))
        window.send_event(message)
        self.d.flush()

    # --- input ---------------------------------------------------------------------------

    def click(self, x, y, button=1):
        xtest.fake_input(self.d, X.MotionNotify, x=x, y=y)
        self.d.sync()
        time.sleep(0.1)
        xtest.fake_input(self.d, X.ButtonPress, button)
        self.d.sync()
        time.sleep(0.05)
        xtest.fake_input(self.d, X.ButtonRelease, button)
        self.d.sync()

    def press_key(self, name):
        """Presses and releases one key through XTEST, by its X keysym name ("Tab", "space")."""
        code = self.d.keysym_to_keycode(XK.string_to_keysym(name))
        if not code:
            raise TestFailure(f"no key for {name!r}")
        xtest.fake_input(self.d, X.KeyPress, code)
        xtest.fake_input(self.d, X.KeyRelease, code)
        self.d.sync()

    def move_pointer(self, x, y):
        xtest.fake_input(self.d, X.MotionNotify, x=x, y=y)
        self.d.sync()

    def tooltips(self):
        """Mapped windows whose type is a tooltip (the toolkit's tooltip windows)."""
        kind = self.d.intern_atom("_NET_WM_WINDOW_TYPE")
        tooltip = self.d.intern_atom("_NET_WM_WINDOW_TYPE_TOOLTIP")
        found = []
        for w, _, mapped, g, _ in self.top_windows():
            try:
                prop = w.get_full_property(kind, X.AnyPropertyType) if mapped else None
            except error.XError:
                continue
            if prop and tooltip in prop.value:
                found.append((w, g))
        return found

    def click_tray(self, button=1):
        """Clicks the middle of the docked icon (the icon keeps the size it asks for)."""
        icon = self.d.create_resource_object("window", self.tray.docked)
        g = icon.get_geometry()
        self.click(TRAY_X + g.x + g.width // 2, TRAY_Y + g.y + g.height // 2, button)

    # --- pictures ------------------------------------------------------------------------

    def screenshot(self, window, path):
        """Writes the window's picture as PNG; returns its pixels as a list of RGB tuples."""
        g = window.get_geometry()
        image = window.get_image(0, 0, g.width, g.height, X.ZPixmap, 0xFFFFFFFF)
        data = image.data
        rows, pixels = [], []
        for y in range(g.height):
            row = bytearray(b"\0")
            for x in range(g.width):
                b, gr, r = data[(y * g.width + x) * 4:(y * g.width + x) * 4 + 3]
                row += bytes((r, gr, b))
                if x % 8 == 0 and y % 8 == 0:
                    pixels.append((r, gr, b))
            rows.append(bytes(row))

        def chunk(kind, body):
            return (struct.pack(">I", len(body)) + kind + body +
                    struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))

        with open(path, "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n")
            f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", g.width, g.height, 8, 2, 0, 0, 0)))
            f.write(chunk(b"IDAT", zlib.compress(b"".join(rows), 6)))
            f.write(chunk(b"IEND", b""))
        return pixels
