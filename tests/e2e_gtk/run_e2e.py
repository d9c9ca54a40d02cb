"""End-to-end scenarios of the GTK program under Xvfb, each on a desktop of its own.

    run_e2e.py program --program PATH --out DIR
        the real program: "--tray" maps no window, a left click on the tray icon opens the window
        at 960 x 700 in the middle of the screen, a screenshot shows the page, a close leaves the
        program in the tray, a second start exits 0 and brings the window back with the focus, a
        second start with "--tray" changes nothing, "Открыть Sonvexa" in the tray menu opens the
        window again, and "Выйти" exits 0.
    run_e2e.py page-process --program PATH --out DIR
        the real program when its page process ends (killed): the page is loaded again in a new
        page process, with the reason logged; after three reloads within a minute the next end
        shows the error page, whose reload button brings the page back.
    run_e2e.py dial-wheel --program PATH --out DIR
        the real program's volume dial under single, slow notches of a real X wheel (XTEST buttons
        4 and 5): each notch moves the volume by one step of 2 %, down and up alike.
    run_e2e.py resize --program PATH --out DIR
        the real program's window resized in its width alone across 740 px, both ways: the
        navigation rail shows its labels above 740 px and icons only at or below it.
    run_e2e.py tooltip [--compositor] --program PATH --out DIR
        the real program's tooltips, with or without a compositing manager (xcompmgr): hovering a
        button with a tooltip shows the page's own tooltip and no toolkit tooltip window; a click
        and a resize each take it away, and the view is painted again where it stood.
    run_e2e.py speaker-test [--compositor] --program PATH --out DIR
        the real program's speaker test, with or without a compositing manager (xcompmgr): once a
        test of every channel has run, the speaker layout is painted as it was before (no channel
        keeps its highlight).
    run_e2e.py drop-down --program PATH --out DIR
        the real program's drop-down list in the dark theme: the settings dialog's headset colour
        list, opened by its key, is drawn by the page in the dark theme's colours and no toolkit
        menu window opens; a click on an option chooses it and closes the list.
    run_e2e.py first-paint --program PATH --out DIR
        the real program's first picture of its page with the intro off (chosen in the settings
        dialog, then the window closed and opened again from the tray): the first frame that shows
        the page already shows the headset's picture.
    run_e2e.py bridge --probe PATH --out DIR
        the program's start-up and commands with a probe page: the page's diagnostics resolve,
        an unknown command, a forged origin and an ungranted window operation are refused, other
        origins and inline scripts are refused, the page's close unloads the window, and the next
        opening finds the page's local storage.

Exits 0 when every check holds; prints each check as it passes and the first failure.
"""

import argparse
import json
import os
import signal
import sys
import time

from Xlib import X

from x11_desktop import SCREEN_HEIGHT, SCREEN_WIDTH, TestFailure, XDesktop, wait_for

WINDOW_TITLE = "Sonvexa"
WIDTH, HEIGHT = 960, 700
MIN_WIDTH, MIN_HEIGHT = 440, 480
PAGE_BACKGROUND = (0xB2, 0xDB, 0xFF)


def check(condition, text):
    if not condition:
        raise TestFailure(text)
    print(f"ok: {text}", flush=True)


def main_window(desk):
    return desk.window(WINDOW_TITLE)


def wait_tray(desk, docks=1):
    wait_for(lambda: desk.tray.docked is not None and desk.tray.docks >= docks, 30,
             "the tray icon to dock")


def choose_menu_item(desk, index):
    """Right-clicks the tray icon and picks item `index` (0 or 1) of its two-item menu."""
    desk.click_tray(button=3)
    menu, g = wait_for(lambda: (desk.menus() or [None])[-1], 10, "the tray menu")
    desk.click(g.x + g.width // 2, g.y + (g.height * (1 + 2 * index)) // 4)
    wait_for(lambda: not desk.menus(), 10, "the tray menu to close")


def choose_quit(desk):
    choose_menu_item(desk, 1)  # "Выйти"


def scenario_program(args):
    desk = XDesktop(args.out)
    try:
        first = desk.start([args.program, "--tray"], "first")
        wait_tray(desk)
        time.sleep(3)
        check(first.running() and main_window(desk) is None,
              'started with "--tray": the tray icon only, no window')

        desk.click_tray(button=1)
        window, g = wait_for(lambda: main_window(desk), 30, "the window to map")
        check(not desk.menus(), "a left click on the tray icon opens the window, not the menu")
        check((g.width, g.height) == (WIDTH, HEIGHT), f"the window maps at {WIDTH} x {HEIGHT}")
        check((g.x, g.y) == ((SCREEN_WIDTH - WIDTH) // 2, (SCREEN_HEIGHT - HEIGHT) // 2),
              "the window is centred")
        hints = window.get_wm_normal_hints()
        check((hints.min_width, hints.min_height) == (MIN_WIDTH, MIN_HEIGHT),
              f"the window asks for at least {MIN_WIDTH} x {MIN_HEIGHT}")
        check(desk.undecorated(window), "the window asks for no frame or title bar")

        wait_for(lambda: page_painted(desk, window, f"{args.out}/page.png"), 60, "the page to paint",
                 interval=1)
        check(True, f"a screenshot shows the page ({args.out}/page.png)")

        desk.request_close(window)
        wait_for(lambda: main_window(desk) is None, 10, "the window to go")
        time.sleep(1)
        check(first.running() and desk.tray.docked is not None,
              "a close unloads the window and the program stays in the tray")

        second = desk.start([args.program], "second")
        check(second.wait_exit(30) == 0, "a second start exits 0")
        window, g = wait_for(lambda: main_window(desk), 30, "the window to come back")
        wait_for(lambda: desk.focused_under(window), 10, "the window to take the focus")
        check(True, "the second start brings the window back with the focus")

        desk.request_close(window)
        wait_for(lambda: main_window(desk) is None, 10, "the window to go")
        third = desk.start([args.program, "--tray"], "third")
        check(third.wait_exit(30) == 0, 'a second start with "--tray" exits 0')
        time.sleep(3)
        check(main_window(desk) is None and first.running(),
              'the "--tray" hand-over opens no window in the running instance')

        choose_menu_item(desk, 0)  # "Открыть Sonvexa"
        window, g = wait_for(lambda: main_window(desk), 30, "the window to come back")
        check((g.width, g.height) == (WIDTH, HEIGHT), '"Открыть Sonvexa" builds the window anew')

        choose_quit(desk)
        check(first.wait_exit(30) == 0, '"Выйти" in the tray menu exits 0')
    finally:
        desk.close()


def page_painted(desk, window, path):
    """Whether the window shows the page: many colours, the plain background a minor share."""
    pixels = desk.screenshot(window, path)
    share = sum(1 for p in pixels if p == PAGE_BACKGROUND) / len(pixels)
    return len(set(pixels)) > 200 and share < 0.5


def start_showing_page(desk, args):
    """Starts the program; returns it with its window and the window's geometry once the page
    painted."""
    program = desk.start([args.program], "program")
    window, g = wait_for(lambda: main_window(desk), 30, "the window to map")
    wait_for(lambda: page_painted(desk, window, f"{args.out}/page.png"), 60, "the page to paint",
             interval=1)
    return program, window, g


def page_processes(program):
    """The pids of the program's page processes (WebKitWebProcess children)."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as stat:
                fields = stat.read().rsplit(")", 1)
            name = fields[0].split("(", 1)[1]
            parent = int(fields[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        if parent == program.process.pid and name.startswith("WebKitWebProces"):
            found.append(int(entry))
    return found


def logged(program, text):
    with open(program.log_path, "rb") as log:
        return log.read().decode("utf-8", "replace").count(text)


def scenario_page_process(args):
    desk = XDesktop(args.out)
    try:
        program, window, g = start_showing_page(desk, args)
        reload_line = "page process ended (crashed): loading the page again"
        for kill in range(1, 4):
            (old,) = wait_for(lambda: page_processes(program), 30, "the page process")
            os.kill(old, signal.SIGKILL)
            wait_for(lambda: logged(program, reload_line) >= kill, 20, "the reason in the log")
            wait_for(lambda: page_processes(program) and old not in page_processes(program), 30,
                     "a new page process")
            wait_for(lambda: page_painted(desk, window, f"{args.out}/reloaded-{kill}.png"), 60,
                     "the page to paint again", interval=1)
            check(True, f"page process end {kill}: logged, and the page is loaded again")

        (old,) = wait_for(lambda: page_processes(program), 30, "the page process")
        os.kill(old, signal.SIGKILL)
        wait_for(lambda: logged(program, "too many times in a minute, showing the error page"), 20,
                 "the error page in the log")
        wait_for(lambda: not page_painted(desk, window, f"{args.out}/error-page.png"), 30,
                 "the error page", interval=1)
        check(True, "a fourth end within the minute shows the error page")
        # Its one button sits in the middle of the window.
        desk.click(g.x + g.width // 2, g.y + g.height // 2 + 20)
        wait_for(lambda: page_painted(desk, window, f"{args.out}/after-button.png"), 60,
                 "the page after the reload button", interval=1)
        check(program.running(), "the error page's button loads the page again")
        choose_quit(desk)
        check(program.wait_exit(30) == 0, '"Выйти" in the tray menu exits 0')
    finally:
        desk.close()


def accent_pixels(desk, window, path):
    """Pixels near the light theme's accent #1254ea (filled ticks and the knob, with their
    smoothed edges; not the unfilled ticks' #819ec2 nor the light background) in the window."""
    desk.screenshot(window, path)  # kept for the record; it samples every 8th pixel only
    g = window.get_geometry()
    data = window.get_image(0, 0, g.width, g.height, X.ZPixmap, 0xFFFFFFFF).data
    blue, red = data[0::4], data[2::4]  # the X image is BGRx
    return sum(1 for b, r in zip(blue, red) if b > 200 and b - r > 120)


def scenario_dial_wheel(args):
    desk = XDesktop(args.out)
    try:
        program = desk.start([args.program], "program")
        window, g = wait_for(lambda: main_window(desk), 30, "the window to map")
        shots = iter(range(1000))

        def accent():
            return accent_pixels(desk, window, f"{args.out}/dial-{next(shots)}.png")

        def settled():
            # The page painted and its intro over: two pictures alike, with the filled ticks shown.
            first = accent()
            time.sleep(0.5)
            return first if first > 300 and accent() == first else None
        start = wait_for(settled, 60, "the dial to show the volume at rest", interval=0.5)
        # Over the dial's face below the picture (the stage's middle is the dial's centre).
        x, y = g.x + g.width // 2, g.y + 84 + (g.height - 84 - 122) // 2 + 150

        def notch(button, than, what):
            desk.click(x, y, button)
            time.sleep(0.4)  # slow notches: more than the 250 ms within which wheel movement adds up
            return wait_for(lambda: (lambda n: n if than(n) else None)(accent()), 10, what,
                            interval=0.5)

        down = notch(5, lambda n: n < start, "one notch down to lower the volume")
        step = start - down
        print(f"the filled ticks: {start} accent pixels, {down} after a notch down", flush=True)
        check(step > 0, "one slow notch down lowers the volume")
        back = notch(4, lambda n: n > down, "one notch up to raise the volume")
        check(abs(back - start) <= step // 4, "one slow notch up raises it by as much, back to the start")
        twice = notch(5, lambda n: n < start, "a notch down")
        twice = notch(5, lambda n: n < twice, "another notch down")
        check(abs((start - twice) - 2 * step) <= step // 2, "two slow notches move it by two steps")
        choose_quit(desk)
        check(program.wait_exit(30) == 0, '"Выйти" in the tray menu exits 0')
    finally:
        desk.close()


def rail_label_pixels(window):
    """Dark text pixels where the navigation rail's labels stand, right of its icons (#173864
    text; neither the ticks, the picture nor the light background are that dark)."""
    g = window.get_geometry()
    data = window.get_image(0, 0, g.width, g.height, X.ZPixmap, 0xFFFFFFFF).data
    count = 0
    top = g.height // 2 - 90
    for y in range(top, top + 180):
        row = (y * g.width) * 4
        for x in range(60, 160):
            b, gr, r = data[row + x * 4:row + x * 4 + 3]
            if r < 90 and gr < 110 and b < 150:
                count += 1
    return count


def scenario_resize(args):
    desk = XDesktop(args.out)
    try:
        program, window, g = start_showing_page(desk, args)
        wait_for(lambda: rail_label_pixels(window) > 200, 30, "the rail's labels at 960 px")
        for width, labels in [(700, False), (800, True), (741, True), (740, False), (960, True)]:
            window.configure(width=width, height=HEIGHT)
            desk.d.sync()
            wait_for(lambda: window.get_geometry().width == width, 10, f"the window at {width} px")
            shown = lambda: rail_label_pixels(window) > 200
            wait_for(lambda: shown() == labels, 15,
                     f"the rail {'with' if labels else 'without'} labels at {width} px")
            desk.screenshot(window, f"{args.out}/{width}.png")
            check(True, f"resized to {width} x {HEIGHT} alone: the rail "
                        f"{'shows its labels' if labels else 'shows icons only'}")
        choose_quit(desk)
        check(program.wait_exit(30) == 0, '"Выйти" in the tray menu exits 0')
    finally:
        desk.close()


TOOLTIP_SURFACE = (0x14, 0x30, 0x5C)


def window_rgb(window):
    """The window's full picture: (width, height, rows of RGB tuples)."""
    g = window.get_geometry()
    data = window.get_image(0, 0, g.width, g.height, X.ZPixmap, 0xFFFFFFFF).data
    return g.width, g.height, [[tuple(data[(y * g.width + x) * 4:(y * g.width + x) * 4 + 3][::-1])
                                for x in range(g.width)] for y in range(g.height)]


def tooltip_box(window):
    """The bounding box (x0, y0, x1, y1) of the page tooltip's surface pixels, or None."""
    _, _, rows = window_rgb(window)
    found = [(x, y) for y, row in enumerate(rows) for x, p in enumerate(row) if p == TOOLTIP_SURFACE]
    if len(found) < 300:
        return None
    xs, ys = [x for x, _ in found], [y for _, y in found]
    return min(xs), min(ys), max(xs) + 1, max(ys) + 1


def background_in(window, box):
    """The share of the plain window background in `box` (what shows where nothing painted)."""
    _, _, rows = window_rgb(window)
    x0, y0, x1, y1 = box
    inside = [rows[y][x] for y in range(y0, y1) for x in range(x0, x1)]
    return sum(1 for p in inside if p == PAGE_BACKGROUND) / len(inside)


def scenario_tooltip(args):
    desk = XDesktop(args.out)
    try:
        if args.compositor:
            desk.start(["xcompmgr"], "xcompmgr")
        program, window, g = start_showing_page(desk, args)
        target = (g.x + 110, g.y + g.height // 2)  # a tab of the navigation rail
        shot = f"{args.out}/tooltip.png"

        def hover():
            desk.move_pointer(g.x + g.width // 2, g.y + 10)
            wait_for(lambda: tooltip_box(window) is None, 10, "the pointer away from the rail")
            desk.move_pointer(*target)
            return wait_for(lambda: desk.tooltips() or tooltip_box(window), 20,
                            "a tooltip over the rail tab")

        def gone(box, what):
            wait_for(lambda: tooltip_box(window) is None, 10, f"the tooltip to go {what}")
            check(not desk.tooltips(), f"{what}: no toolkit tooltip window is left")
            wait_for(lambda: background_in(window, box) < 0.2, 10,
                     f"the view painted where the tooltip stood {what}")
            desk.screenshot(window, shot)
            check(True, f"{what}: the tooltip is gone and the view painted where it stood")

        shown = hover()
        desk.screenshot(window, shot)
        check(not desk.tooltips(), "hovering a rail tab: no toolkit tooltip window over the view")
        check(isinstance(shown, tuple) and len(shown) == 4, "hovering a rail tab: the page's tooltip shows")
        desk.click(*target)
        gone(shown, "after a click")
        shown = hover()
        check(not desk.tooltips(), "hovering again: the page's tooltip only")
        window.configure(width=WIDTH - 60, height=HEIGHT)
        desk.d.sync()
        gone(shown, "after a resize")
        choose_quit(desk)
        check(program.wait_exit(30) == 0, '"Выйти" in the tray menu exits 0')
    finally:
        desk.close()


# The speaker layout of the surround tab, and its button "Проверить все", in window coordinates.
SPEAKER_LAYOUT = (420, 205, 745, 480)
TEST_ALL = (580, 345)


def layout_picture(window):
    x0, y0, x1, y1 = SPEAKER_LAYOUT
    return window.get_image(x0, y0, x1 - x0, y1 - y0, X.ZPixmap, 0xFFFFFFFF).data


def pixels_unlike(a, b):
    """Pixels of two pictures of one region that differ by more than smoothed edges do (8 levels)."""
    return sum(1 for i in range(0, len(a), 4)
               if max(abs(a[i] - b[i]), abs(a[i + 1] - b[i + 1]), abs(a[i + 2] - b[i + 2])) > 8)


def settled_layout(window):
    """The layout's picture once five pictures in a row came out alike (the panel's opening and the
    intro behind it over), else None."""
    pictures = [layout_picture(window)]
    while len(pictures) < 5:
        time.sleep(0.1)
        pictures.append(layout_picture(window))
        if pictures[-1] != pictures[0]:
            return None
    return pictures[0]


def scenario_speaker_test(args):
    desk = XDesktop(args.out)
    try:
        if args.compositor:
            desk.start(["xcompmgr"], "xcompmgr")
        program, window, g = start_showing_page(desk, args)
        desk.click(g.x + 90, g.y + g.height // 2 + 50)  # the rail's "Объёмный звук"
        desk.move_pointer(g.x + 5, g.y + 5)
        before = wait_for(lambda: settled_layout(window), 30, "the surround panel at rest")
        desk.screenshot(window, f"{args.out}/before.png")
        desk.click(g.x + TEST_ALL[0], g.y + TEST_ALL[1])
        desk.move_pointer(g.x + 5, g.y + 5)
        wait_for(lambda: pixels_unlike(before, layout_picture(window)) > 1000, 10, "the test to start")
        check(True, "the test of every channel runs")
        wait_for(lambda: pixels_unlike(before, layout_picture(window)) <= 20, 30,
                 "the speaker layout painted as before the test")
        desk.screenshot(window, f"{args.out}/after.png")
        check(True, "after the test every channel is painted as before: none keeps its highlight")
        choose_quit(desk)
        check(program.wait_exit(30) == 0, '"Выйти" in the tray menu exits 0')
    finally:
        desk.close()


# Opaque surfaces of the page the drop-down scenario looks for: the settings dialog's tab bar in the
# light and the dark theme, and the dark theme's open list.
LIGHT_TABS = (0xEF, 0xF3, 0xF9)
DARK_TABS = (0x16, 0x2B, 0x48)
DARK_LIST = (0x15, 0x2A, 0x47)


def colour_box(window, colour, least=1500, below=0):
    """The bounding box (x0, y0, x1, y1) of a surface of `colour` at or below the row `below`: the
    rows and columns with a run of it (stray pixels of the same colour in gradients elsewhere are
    left out), when it holds at least `least` such pixels; else None."""
    _, _, rows = window_rgb(window)
    hits = [[x for x, p in enumerate(row) if p == colour] if y >= below else []
            for y, row in enumerate(rows)]
    ys = [y for y, xs in enumerate(hits) if len(xs) >= 40]
    if not ys:
        return None
    columns = {}
    for y in ys:
        for x in hits[y]:
            columns[x] = columns.get(x, 0) + 1
    xs = [x for x, n in columns.items() if n >= 10]
    if not xs or sum(len(hits[y]) for y in ys) < least:
        return None
    return min(xs), min(ys), max(xs) + 1, max(ys) + 1


def bright_pixels(window, box):
    """Pixels in `box` whose every channel is above 180: the white headset's, not the black's."""
    _, _, rows = window_rgb(window)
    x0, y0, x1, y1 = box
    return sum(1 for y in range(y0, y1) for x in range(x0, x1) if min(rows[y][x]) > 180)


def scenario_drop_down(args):
    desk = XDesktop(args.out)
    try:
        program, window, g = start_showing_page(desk, args)
        # The settings button: the last one of the controls bar (620 px wide, centred), 60 px high.
        desk.click(g.x + (WIDTH + 620) // 2 - 30, g.y + 84 + 494 + 21 + 30)
        wait_for(lambda: colour_box(window, LIGHT_TABS), 20, "the settings dialog")
        # The dialog's focus starts on its first tab: four steps on, "Тёмная".
        for key in ["Tab", "Tab", "Tab", "Tab", "space"]:
            desk.press_key(key)
        tabs = wait_for(lambda: colour_box(window, DARK_TABS), 20, "the dark theme")
        # The list opens in the dialog, under its tab bar (the header may hold the colour too).
        def open_list(least=1500):
            return colour_box(window, DARK_LIST, least=least, below=tabs[3])
        check(open_list(least=300) is None, "the dark dialog shows no open list")
        # Two steps on, past the autostart switch, the headset colour list; Space opens it.
        for key in ["Tab", "Tab", "space"]:
            desk.press_key(key)
        box = wait_for(open_list, 20, "the open list in the dark theme")
        desk.screenshot(window, f"{args.out}/open-list.png")
        check(not desk.menus(), "the open list is the page's, in the dark theme: no toolkit menu window")
        x0, y0, x1, y1 = box
        desk.click(g.x + (x0 + x1) // 2, g.y + y0 + (y1 - y0) * 3 // 4)  # "Чёрный", the second option
        wait_for(lambda: open_list(least=300) is None, 10, "the list to close")
        check(not desk.menus(), "a click on an option closes the list")
        desk.press_key("Escape")  # closes the dialog
        wait_for(lambda: colour_box(window, DARK_TABS) is None, 10, "the dialog to close")
        picture = (340, 170, 620, 450)
        wait_for(lambda: bright_pixels(window, picture) < 500, 20, "the black headset")
        desk.screenshot(window, f"{args.out}/chosen.png")
        check(True, "the option clicked is chosen: the black headset shows")
        choose_quit(desk)
        check(program.wait_exit(30) == 0, '"Выйти" in the tray menu exits 0')
    finally:
        desk.close()


LIGHT_ACCENT = (0x12, 0x54, 0xEA)


def colour_count(window, colour, box):
    """How many pixels of `colour` lie in `box` (x0, y0, x1, y1) of the window."""
    _, _, rows = window_rgb(window)
    x0, y0, x1, y1 = box
    return sum(1 for y in range(y0, y1) for x in range(x0, x1) if rows[y][x] == colour)


def frame_shows(window):
    """What one frame of the window shows, from a sample of its pixels: (the page, the picture).
    The page paints many colours over the whole window; the headset's picture many in the middle
    of the dial, where without it the plain glow of the background lies."""
    g = window.get_geometry()
    data = window.get_image(0, 0, g.width, g.height, X.ZPixmap, 0xFFFFFFFF).data
    def colours(x0, y0, x1, y1, step):
        return len({bytes(data[(y * g.width + x) * 4:(y * g.width + x) * 4 + 3])
                    for y in range(y0, y1, step) for x in range(x0, x1, step)})
    return colours(0, 0, g.width, g.height, 7) > 200, colours(380, 160, 580, 420, 3) > 600


def scenario_first_paint(args):
    desk = XDesktop(args.out)
    try:
        program, window, g = start_showing_page(desk, args)
        desk.click(g.x + (WIDTH + 620) // 2 - 30, g.y + 84 + 494 + 21 + 30)  # the settings button
        dialog = wait_for(lambda: colour_box(window, LIGHT_TABS), 20, "the settings dialog")
        body = (dialog[0], dialog[1], dialog[2], dialog[1] + 400)
        # From the first tab seven steps on: the switch "Анимация при запуске", on at first.
        for key in ["Tab"] * 7 + ["space"]:
            desk.press_key(key)
        wait_for(lambda: colour_count(window, LIGHT_ACCENT, body) < 50, 20, "the intro switched off")
        check(True, "the intro is switched off in the settings dialog")
        desk.request_close(window)
        wait_for(lambda: main_window(desk) is None, 10, "the window to go")

        desk.click_tray(button=1)
        window, g = wait_for(lambda: main_window(desk), 30, "the window to map again")
        frames = []
        def painted():
            frames.append(frame_shows(window))
            return frames[-1][0]
        wait_for(painted, 60, "the page to paint", interval=0.02)
        desk.screenshot(window, f"{args.out}/first-frame.png")
        print(f"{len(frames)} frames until the page painted", flush=True)
        check(frames[-1][1], "the first frame that shows the page shows the headset's picture too")
        choose_quit(desk)
        check(program.wait_exit(30) == 0, '"Выйти" in the tray menu exits 0')
    finally:
        desk.close()


def reports(program, count, timeout):
    def ready():
        found = [json.loads(line) for line in program.lines if line.startswith("{")]
        return found if len(found) >= count else None
    return wait_for(ready, timeout, f"report {count} of the probe page")


def scenario_bridge(args):
    desk = XDesktop(args.out)
    try:
        first = desk.start([args.probe], "probe")
        wait_tray(desk)
        report = reports(first, 1, 60)[0]
        print(json.dumps(report, ensure_ascii=False, indent=1), flush=True)
        check("failed" not in report, "the probe page ran to its end")
        check(report["origin"] == "app://localhost" and report["secure"],
              "the page is served from app://localhost as a secure context")
        diagnostics = report["diagnostics"]
        check(diagnostics["ok"] and "hid" in diagnostics["value"] and "audio" in diagnostics["value"],
              "diagnostics called from the page resolves with the report")
        check(not report["unknown"]["ok"] and "no_such_command" in report["unknown"]["error"]
              and "not found" in report["unknown"]["error"], "an unknown command is refused")
        check(not report["forged"]["ok"] and "not allowed from origin" in report["forged"]["error"],
              "a request that does not come from the page's entry point is refused for its origin")
        check(not report["maximize"]["ok"] and "not granted" in report["maximize"]["error"],
              "a window operation outside the grant is refused")
        check(not report["inlineScriptRan"], "the policy refuses an inline script")
        check(not report["newWindowOpened"] and report["stayed"],
              "navigation to another origin and new windows are refused")
        check(report["entryFrozen"], "the entry point cannot be changed by the page")

        wait_for(lambda: main_window(desk) is None, 20, "the page's close to unload the window")
        time.sleep(1)
        check(first.running(), "after the page's close the program stays in the tray")

        again = desk.start([args.probe], "probe-second")
        check(again.wait_exit(30) == 0, "a second start exits 0")
        report = reports(first, 2, 60)[1]
        check(report.get("loads") == 2, "the reopened page finds its local storage")

        choose_quit(desk)
        check(first.wait_exit(30) == 0, '"Выйти" in the tray menu exits 0')
    finally:
        desk.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("scenario",
                        choices=["program", "page-process", "dial-wheel", "resize", "tooltip",
                                 "speaker-test", "drop-down", "first-paint", "bridge"])
    parser.add_argument("--compositor", action="store_true")
    parser.add_argument("--program")
    parser.add_argument("--probe")
    parser.add_argument("--out", required=True)
    args = parser.parse_args()

    # A bounded run: the scenario gives up well inside CTest's time-out, and a termination from
    # outside still ends the programs and Xvfb through the scenario's clean-up.
    def give_up(signum, frame):
        raise TestFailure(f"stopped by signal {signum}")
    signal.signal(signal.SIGALRM, give_up)
    signal.signal(signal.SIGTERM, give_up)
    signal.alarm(200)
    try:
        {"program": scenario_program, "page-process": scenario_page_process,
         "dial-wheel": scenario_dial_wheel, "resize": scenario_resize,
         "tooltip": scenario_tooltip, "drop-down": scenario_drop_down,
         "first-paint": scenario_first_paint, "speaker-test": scenario_speaker_test,
         "bridge": scenario_bridge}[args.scenario](args)
    except TestFailure as failure:
        print(f"FAILED: {failure}", flush=True)
        return 1
    print("all checks passed", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
