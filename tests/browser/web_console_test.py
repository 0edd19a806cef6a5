#!/usr/bin/env python3
"""The web console in a real browser.

Builds a room in a temporary directory with kpdb, starts the server with the
web console on loopback, and drives Debian's Chromium (headless) through
Selenium: see the room's name before the login, log in, watch a seat fill
while a test client sits down (with its state and balance), see the room
page keep asking through a break in the network, see its login in
the traffic list with the password masked, credit points with the
confirmation, see the new balance and the line that says what was done, type
a name of 15 GBK bytes, list the players and the operator log, see every tab
on a phone's width, log out. Screenshots of the pages go to
--screenshots.

Exits 77 (skipped) when Chromium, ChromeDriver or Selenium is missing, unless
KP_CI is set: then a missing browser is a failure.
"""

import argparse
import json
import os
import random
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time

SKIPPED = 77
ADMIN_PASSWORD = "Browser-001"
WAIT_SECONDS = 30
PHONE_WIDTH = 390
ROOM_NAME = "浏览器测试"
PAGES = ("room", "traffic", "players", "points", "settings", "log")
# The operator log as a converted room brings it (the server writes none),
# one entry being markup that must show as text; the times as the log page
# shows them (a dump gives them in ISO 8601, with a "T").
LOG_ROWS = [
    ["2004-01-02 03:04:05", "001", "为 alice 加上 500 点"],
    ["2004-01-03 10:00:00", "002", "<i>修改参数</i>"],
]


def find_browser():
    """Chromium and ChromeDriver from the environment or PATH, or why not."""
    chromium = os.environ.get("KP_CHROMIUM") or shutil.which("chromium") or shutil.which("chromium-browser")
    driver = os.environ.get("KP_CHROMEDRIVER") or shutil.which("chromedriver")
    if not chromium:
        return None, None, "no chromium on PATH (Debian package chromium)"
    if not driver:
        return None, None, "no chromedriver on PATH (Debian package chromium-driver)"
    try:
        import selenium  # noqa: F401
    except ImportError:
        return None, None, "no selenium module for %s (Debian package python3-selenium)" % sys.executable
    return chromium, driver, None


def ports_said(log_path, server):
    """The room's and the web console's ports, as the server logs them.

    Read back rather than trusted: the log shows that the server listens
    on them.
    """
    room = re.compile(r"listening on 127\.0\.0\.1:(\d+)")
    web = re.compile(r"web console at http://127\.0\.0\.1:(\d+)/")
    deadline = time.monotonic() + WAIT_SECONDS
    while time.monotonic() < deadline:
        with open(log_path, encoding="utf-8", errors="replace") as log:
            said = log.read()
        room_port, web_port = room.search(said), web.search(said)
        if room_port and web_port:
            return int(room_port.group(1)), int(web_port.group(1))
        if server.poll() is not None:
            raise RuntimeError("the server ended with code %d" % server.returncode)
        time.sleep(0.1)
    raise RuntimeError("the server did not say where it listens")


def unclaimed_port(taken=()):
    """A free port below the ephemeral range (from 32768). Port 0 fails when
    sockets in TIME_WAIT hold every port of that range, as on a busy
    loopback, and a port of the range may be taken by any client before the
    server binds it; below it only a program that names the port takes it."""
    for _ in range(200):
        port = random.randrange(20000, 32768)
        if port in taken:
            continue
        probe = socket.socket()
        probe.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            probe.bind(("0.0.0.0", port))
            return probe.getsockname()[1]
        except OSError:
            continue
        finally:
            probe.close()
    raise RuntimeError("no free port below the ephemeral range")


def make_room(directory, kpdb):
    room_port = unclaimed_port()
    web_port = unclaimed_port(taken=(room_port,))

    def run(*arguments, stdin=""):
        subprocess.run([kpdb, *arguments], cwd=directory, input=stdin.encode(), check=True,
                       stdout=subprocess.DEVNULL)

    run("init", "--port", str(room_port), "--room", ROOM_NAME, "--tables", "4", "--nopoint", "1",
        "--counts", "10", "--bonus", "5", "--autostart")
    run("admin", "001", stdin=ADMIN_PASSWORD + "\n")
    run("add-user", "alice", "--counts", "10000", stdin="alice-secret\n")
    run("add-user", "bob", "--counts", "2500", stdin="bob-secret\n")
    # A name that is markup must show as text.
    run("add-user", "<b>eve</b>", stdin="eve-secret\n")
    add_log(directory, kpdb)
    with open(os.path.join(directory, "info.ini"), "w", encoding="ascii") as ini:
        ini.write("[SYS]\nPORT=%d\n\n[WEB]\nListen=127.0.0.1:%d\n" % (room_port, web_port))


def add_log(directory, kpdb):
    """The operator log of LOG_ROWS, put in through a dump and its load."""
    dumped = subprocess.run([kpdb, "dump"], cwd=directory, check=True, stdout=subprocess.PIPE).stdout
    room = json.loads(dumped)
    room["tables"]["SYSLOG"] = [{"DATETIME": at.replace(" ", "T"), "SA": who, "LOG": text} for at, who, text in LOG_ROWS]
    path = os.path.join(directory, "with-log.json")
    with open(path, "w", encoding="utf-8") as dump:
        json.dump(room, dump, ensure_ascii=False)
    subprocess.run([kpdb, "load", "--replace", "--yes", path], cwd=directory, check=True, stdout=subprocess.DEVNULL)


def client_frame(command, table, seat, payload):
    body = b"%s%02d%d%s" % (command, table, seat, payload)
    return b"%04d%s" % (len(body) + 4, body)


def start_browser(chromium, driver_path):
    """Chromium under ChromeDriver. ChromeDriver's port is picked by probing
    and can be taken before it binds it: such a start is tried again."""
    from selenium.common.exceptions import WebDriverException

    for attempt in range(3):
        try:
            return new_browser(chromium, driver_path)
        except WebDriverException:
            if attempt == 2:
                raise
    return None


def new_browser(chromium, driver_path):
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    options = webdriver.ChromeOptions()
    options.binary_location = chromium
    for flag in ("--headless=new", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--window-size=1024,768", "--lang=zh-CN"):
        options.add_argument(flag)
    # Chromium refuses to start as root with its sandbox; users are not root.
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    options.add_argument("--user-data-dir=" + tempfile.mkdtemp(prefix="kp-chromium-"))
    return webdriver.Chrome(service=Service(driver_path, port=unclaimed_port()), options=options)


class ConsoleSession:
    """The browser on the web console, with the waits and screenshots."""

    def __init__(self, driver, base, screenshots):
        from selenium.webdriver.support.ui import WebDriverWait

        self.driver = driver
        self.base = base
        self.screenshots = screenshots
        self.wait = WebDriverWait(driver, WAIT_SECONDS)

    def element(self, element_id):
        from selenium.webdriver.common.by import By
        return self.driver.find_element(By.ID, element_id)

    def until(self, condition, what):
        try:
            return self.wait.until(lambda driver: condition())
        except Exception as error:
            raise AssertionError("waited in vain for " + what) from error

    def until_text(self, element_id, text):
        self.until(lambda: self.element(element_id).text == text, "%s to read %r" % (element_id, text))

    def until_value(self, element_id, value):
        self.until(lambda: self.element(element_id).get_attribute("value") == value,
                   "%s to hold %r" % (element_id, value))

    def shoot(self, name):
        if self.screenshots:
            self.driver.save_screenshot(os.path.join(self.screenshots, name + ".png"))

    def page(self, name):
        tab_of(self, name).click()
        self.until(lambda: self.element("page-" + name).is_displayed(), "the page " + name)

    def type_into(self, element_id, text):
        from selenium.webdriver.common.keys import Keys
        field = self.element(element_id)
        field.clear()
        field.send_keys(text + Keys.TAB)

    def answer(self, question, button):
        self.until(lambda: self.element("dialog").is_displayed(), "the question " + question)
        assert self.element("dialog-text").text == question, self.element("dialog-text").text
        self.element(button).click()
        self.until(lambda: not self.element("dialog").is_displayed(), "the dialog to close")


def seat_shown(session, table, seat):
    """A seat of the room page as its parts read: (name,) for a free seat,
    (name, state) for a taken one, and its balance too at a counted table."""
    from selenium.webdriver.common.by import By
    items = session.driver.find_elements(
        By.CSS_SELECTOR, "#room-tables .table:nth-child(%d) li:nth-child(%d)" % (table, seat))
    return tuple(part.text for part in items[0].find_elements(By.TAG_NAME, "span")) if items else None


def log_rows(session):
    from selenium.webdriver.common.by import By
    return [[cell.text for cell in row.find_elements(By.TAG_NAME, "td")]
            for row in session.element("log-table").find_elements(By.CSS_SELECTOR, "tbody tr")]


def tab_of(session, name):
    from selenium.webdriver.common.by import By
    return session.driver.find_element(By.CSS_SELECTOR, "nav button[data-page='%s']" % name)


def where_tab(session, name):
    """Where the tab of a page lies: "left" or "right" of what the user sees
    of the window (and of the tab row, when the row clips what overflows it),
    "covered" when something lies over its middle, or "shown": a finger can
    tap it."""
    return session.driver.execute_script("""
        const tab = arguments[0], row = tab.closest('nav');
        const box = tab.getBoundingClientRect();
        const clips = getComputedStyle(row).overflowX !== 'visible';
        const shown = clips ? row.getBoundingClientRect() : { left: 0, right: window.innerWidth };
        if (box.left < Math.max(0, shown.left)) return 'left';
        if (box.right > Math.min(window.innerWidth, shown.right)) return 'right';
        const hit = document.elementFromPoint((box.left + box.right) / 2, (box.top + box.bottom) / 2);
        return tab.contains(hit) ? 'shown' : 'covered';""", tab_of(session, name))


def tab_left(session, name):
    """The tab's left edge in the window: it moves with whatever scrolls."""
    return session.driver.execute_script("return arguments[0].getBoundingClientRect().left", tab_of(session, name))


def tap_tab(session, name):
    """Taps the tab of a page where the user sees it, scrolling with the
    wheel over the tab row first if it has to: a wheel moves only what the
    user can scroll (the row, or else the page), where a script could move a
    row that does not scroll at all."""
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.actions.wheel_input import ScrollOrigin
    from selenium.webdriver.common.by import By
    driver = session.driver
    row = driver.find_element(By.CSS_SELECTOR, "nav")
    while (where := where_tab(session, name)) != "shown":
        assert where != "covered", "the tab of %s is covered at %d px" % (name, PHONE_WIDTH)
        before = tab_left(session, name)
        ActionChains(driver).scroll_from_origin(ScrollOrigin.from_element(row), 60 if where == "right" else -60, 0).perform()
        # What scrolls may glide: the tab moves over several frames.
        session.until(lambda: tab_left(session, name) != before,
                      "a scroll to the tab of %s, which lies off the screen (%s) at %d px"
                      % (name, where, PHONE_WIDTH))
    ActionChains(driver).move_to_element(tab_of(session, name)).click().perform()
    session.until(lambda: session.element("page-" + name).is_displayed(), "the page %s at %d px" % (name, PHONE_WIDTH))


def network_offline(session, offline):
    session.driver.execute_cdp_cmd("Network.enable", {})
    session.driver.execute_cdp_cmd("Network.emulateNetworkConditions",
                                   {"offline": offline, "latency": 0,
                                    "downloadThroughput": -1, "uploadThroughput": -1})


def follows_the_room_across_a_break(session, room_port):
    """While the browser cannot reach the server the room page says so and
    keeps asking; once it can, the page shows what changed meanwhile and the
    line goes."""
    network_offline(session, True)
    try:
        session.until(lambda: session.element("message").text == "连不上服务器，正在重试",
                      "the room page to say that the server is out of reach")
        assert "refused" in session.element("message").get_attribute("class").split(), session.element("message").get_attribute("class")
        with socket.create_connection(("127.0.0.1", room_port)) as second:
            second.recv(64)
            network_offline(session, False)
            session.until_text("room-connections", "2")
            session.until(lambda: not session.element("message").is_displayed(), "the line to go once the room answers")
    finally:
        network_offline(session, False)
    session.until_text("room-connections", "1")


def drive(session, room_port):
    from selenium.webdriver.common.by import By
    driver = session.driver
    driver.get(session.base)
    session.until(lambda: session.element("login").is_displayed(), "the login form")
    # The login page and the window's title say which room asks.
    room_name = "%s · 端口 %d" % (ROOM_NAME, room_port)
    session.until_text("login-room", room_name)
    assert driver.title.startswith(room_name), driver.title
    session.shoot("login")

    # A wrong password is refused with the unlock dialog's message.
    session.element("login-password").send_keys("wrong")
    session.element("login-button").click()
    session.until_text("login-error", "密码错误")
    session.element("login-password").send_keys(ADMIN_PASSWORD)
    session.element("login-button").click()
    session.until(lambda: session.element("console").is_displayed(), "the console after the login")
    session.until_text("who", "001")

    # The room: a client logs in and sits down at table 2, seat 1, which
    # counts points: the seat shows its state and the balance it was told.
    session.until_text("room-state", "运行")
    assert seat_shown(session, 2, 1) == ("<空位>",), seat_shown(session, 2, 1)
    login = client_frame(b"16", 0, 0, b"alice;alice-secret;")
    with socket.create_connection(("127.0.0.1", room_port)) as client:
        client.recv(64)
        client.sendall(login)
        client.sendall(client_frame(b"01", 2, 1, b"alice"))
        seated = ("alice", "入座", "10000")
        session.until(lambda: seat_shown(session, 2, 1) == seated, "alice seated in table 2, seat 1 with 10000")
        session.until_text("room-connections", "1")
        session.shoot("room")
        follows_the_room_across_a_break(session, room_port)

        # The traffic list shows the login with its password masked: the line
        # of the login itself, not only the name the sit-down carries too.
        session.page("traffic")
        masked = (login[:9] + b"alice;*;").decode("ascii")
        session.until(lambda: masked in session.element("traffic-lines").text, "the masked login " + masked)
        assert "alice-secret" not in session.element("traffic-lines").text
        session.shoot("traffic")

    # Points: credit alice 500 after the confirmation, then see the balance.
    session.page("points")
    session.type_into("points-user", "alice")
    session.until_value("points-user-counts", "10000")
    session.type_into("points-amount", "500")
    session.element("points-add").click()
    session.until(lambda: session.element("dialog").is_displayed(), "the confirmation")
    session.shoot("points-confirm")
    session.answer("确实要加上吗？", "dialog-yes")
    session.until_value("points-user-counts", "10500")
    session.until_value("points-amount", "")
    credited = "已为 alice 加上 500 点，现有 10500 点"
    session.until_text("message", credited)
    session.shoot("points")

    # A name field takes 15 GBK bytes, counted as the window counts them: a
    # double-byte character that would cross the limit is dropped whole.
    session.type_into("points-source", "abc" + "张" * 7)
    session.until_value("points-source", "abc" + "张" * 6)
    session.type_into("points-target", "x" * 20)
    session.until_value("points-target", "x" * 15)

    session.page("players")
    # The line stays until the next action.
    assert session.element("message").text == credited, session.element("message").text
    session.until_text("players-counts", "用户总点数:13000")
    table = session.element("players-table")
    assert "<b>eve</b>" in table.text, table.text
    assert not table.find_elements(By.TAG_NAME, "b"), "a name was taken as markup"
    session.shoot("players")

    session.page("settings")
    session.until_value("set-counts", "10")
    session.shoot("settings")

    # The log shows its rows when asked, as the database holds them, as text.
    session.page("log")
    assert log_rows(session) == [], log_rows(session)
    session.element("log-refresh").click()
    session.until(lambda: log_rows(session), "the log's rows")
    assert log_rows(session) == LOG_ROWS, log_rows(session)
    assert not session.element("log-table").find_elements(By.TAG_NAME, "i"), "a log entry was taken as markup"
    session.shoot("log")

    # On a phone the pages stack in one column, and every tab can be reached.
    driver.set_window_size(PHONE_WIDTH, 844)
    width = driver.execute_script("return window.innerWidth")
    assert width == PHONE_WIDTH, "the page is %d px wide, not %d" % (width, PHONE_WIDTH)
    # The tabs wrap: every one is in sight without a scroll.
    off_screen = {name: where for name in PAGES if (where := where_tab(session, name)) != "shown"}
    assert not off_screen, "at %d px these tabs are not in sight: %s" % (PHONE_WIDTH, off_screen)
    for name in PAGES + ("room",):
        tap_tab(session, name)
    session.shoot("room-phone")
    driver.set_window_size(1024, 768)

    session.element("logout").click()
    session.until(lambda: session.element("login").is_displayed(), "the login form after the logout")
    driver.get(session.base)
    session.until(lambda: session.element("login").is_displayed(), "the login form on a new visit")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--server", required=True, help="the server program to start")
    parser.add_argument("--kpdb", required=True, help="the kpdb tool")
    parser.add_argument("--screenshots", help="directory for the pages' screenshots")
    args = parser.parse_args()

    chromium, driver_path, missing = find_browser()
    if missing:
        if os.environ.get("KP_CI"):
            print("browser test: FAILED: " + missing, file=sys.stderr)
            return 1
        print("browser test: skipped: " + missing)
        return SKIPPED
    if args.screenshots:
        os.makedirs(args.screenshots, exist_ok=True)

    with tempfile.TemporaryDirectory(prefix="kp-browser-") as directory:
        make_room(directory, args.kpdb)
        environment = dict(os.environ, QT_QPA_PLATFORM="offscreen")
        log = open(os.path.join(directory, "server.log"), "w")
        server = subprocess.Popen([args.server, "--listen", "127.0.0.1"], cwd=directory, env=environment,
                                  stdout=log, stderr=subprocess.STDOUT)
        driver = None
        try:
            room_port, web_port = ports_said(log.name, server)
            driver = start_browser(chromium, driver_path)
            drive(ConsoleSession(driver, "http://127.0.0.1:%d/" % web_port, args.screenshots), room_port)
        except BaseException:
            log.flush()
            with open(log.name, encoding="utf-8", errors="replace") as text:
                sys.stderr.write("server output:\n" + text.read())
            raise
        finally:
            if driver:
                driver.quit()
            server.terminate()
            server.wait(timeout=WAIT_SECONDS)
            log.close()
    print("browser test: passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
