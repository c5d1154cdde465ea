# SPDX-License-Identifier: MIT
"""What the station's browser tests share: `tavex-msr serve` on the test
device, headless Chromium on its page through chromedriver, the station's API
asked directly (as any client would, with the page's token), and helpers to
read what the page shows. Nothing here reaches into the page's code: a test
sees what the operator sees.

Importing it exits 77 (skipped) when Selenium is missing; PageSession.skip_reason()
says whether Chromium or chromedriver is, and arguments() exits 77 then.
"""
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import urllib.error
import urllib.request

try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait
except ImportError:
    print("skipped: python3-selenium is not installed (scripts/install-deps)")
    sys.exit(77)

CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"
WAIT_S = 20
DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data")


def cases(table):
    """The cases of a shared table of tests/data (hex_cases.json, track_cases.json)."""
    with open(os.path.join(DATA, table), encoding="utf-8") as text:
        return json.load(text)["cases"]


def track_of(track):
    """A track of the table of track cases: a string, a piece repeated, or a list of pieces."""
    if isinstance(track, str):
        return track
    if isinstance(track, dict):
        return track["text"] * track["times"]
    return "".join(track_of(piece) for piece in track)


def arguments(count=2, skip_reason=None):
    """The test's first count arguments (TAVEX_MSR TEST_DEVICE ...); exits 77
    (skipped) when Chromium or chromedriver is missing, or when skip_reason
    (a test's own further need) gives a reason."""
    skipped = PageSession.skip_reason() or (skip_reason and skip_reason())
    if skipped:
        print("skipped: " + skipped)
        sys.exit(77)
    return sys.argv[1:1 + count]


def first_line(process, what):
    line = process.stdout.readline()
    if not line:
        raise RuntimeError(what + " printed nothing")
    return line.strip()


class PageSession:
    """The station on the test device (its card operations played to plan, then
    every one swiped) and a browser on its page."""

    @staticmethod
    def skip_reason():
        for program in (CHROMIUM, CHROMEDRIVER):
            if not os.access(program, os.X_OK):
                return "%s is not installed (scripts/install-deps)" % program
        return None

    def __init__(self, tool, test_device, plan="", more_plans=(), serve=()):
        """more_plans: a plan for each further encoder (2, 3...), each a test
        device of its own behind the same station; serve: more arguments of
        serve (such as --journal FILE)."""
        self.tool, self.test_device, self.plan = tool, test_device, plan
        self.more_plans = list(more_plans)
        self.serve = list(serve)
        self.scratch = tempfile.mkdtemp(prefix="tavex-station-page-")
        self.downloads = os.path.join(self.scratch, "downloads")
        self.device = self.station = self.browser = None
        self.more_devices = []

    def __enter__(self):
        try:
            self._start()
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def _start(self):
        self.port = self.plug_in()
        self.ports = ["--port", self.port]
        for number, plan in enumerate(self.more_plans, start=2):
            device, port = self._start_device("port%d" % number, plan, "trace%d" % number)
            self.more_devices.append(device)
            self.ports += ["--port", port]
        self._start_station()
        self.browser = self._start_browser()

    def _start_station(self):
        self.station = subprocess.Popen([self.tool] + self.ports + ["serve", "--listen", "127.0.0.1:0"] + self.serve,
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.url = first_line(self.station, "tavex-msr serve")
        match = re.fullmatch(r"(http://127\.0\.0\.1:\d+)/#token=([0-9a-f]{64})", self.url)
        assert match, self.url
        self.origin, self.token = match.groups()

    def kill_station(self):
        """Kills the station with SIGKILL, as a crash would, and starts it again
        with the same arguments (at a new address and token: see url)."""
        self.station.kill()
        self.station.wait(10)
        self._start_station()

    def _start_browser(self):
        options = webdriver.ChromeOptions()
        options.binary_location = CHROMIUM
        for argument in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                         "--window-size=1280,1500", "--user-data-dir=" + os.path.join(self.scratch, "profile"),
                         "--no-first-run", "--disable-background-networking", "--disable-sync"):
            options.add_argument(argument)
        options.add_experimental_option("prefs", {"download.default_directory": self.downloads,
                                                  "download.prompt_for_download": False})
        return webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)

    def __exit__(self, *exception):
        if self.browser is not None:
            self.browser.quit()
        for process in [self.station, self.device] + self.more_devices:
            if process is not None:
                process.send_signal(signal.SIGTERM)
                try:
                    process.wait(10)
                except subprocess.TimeoutExpired:
                    process.kill()
        shutil.rmtree(self.scratch, ignore_errors=True)

    def plug_in(self, plan=None):
        """Starts the test device on the session's port (again, after unplug());
        returns the port's path, which stays the same."""
        plan = self.plan if plan is None else plan
        self.device, port = self._start_device("port", plan, "trace")
        return port

    def _start_device(self, link, plan, trace):
        arguments = ["--plan", plan] if plan else []
        device = subprocess.Popen([self.test_device, "--link", os.path.join(self.scratch, link)] + arguments,
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=open(os.path.join(self.scratch, trace), "a"), text=True)
        return device, first_line(device, "the test device")

    def encoder_device(self, number):
        """The test device of encoder number (1 is self.device)."""
        return self.device if number == 1 else self.more_devices[number - 2]

    def unplug(self):
        """Ends the test device: its port goes away, as an unplugged one does."""
        self.device.send_signal(signal.SIGTERM)
        self.device.wait(10)

    def trace(self, encoder=1):
        """What passed between the station and the test device (of that encoder) so far."""
        with open(os.path.join(self.scratch, "trace" if encoder == 1 else "trace%d" % encoder)) as trace:
            return trace.read()

    def api(self, method, path, body=None):
        """The station's API asked directly: (HTTP status, JSON answer)."""
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(self.origin + path, data=data, method=method,
                                         headers={"Authorization": "Bearer " + self.token,
                                                  "Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=WAIT_S) as answer:
                return answer.status, json.load(answer)
        except urllib.error.HTTPError as refused:
            return refused.code, json.load(refused)

    # ---- what the page shows ------------------------------------------------

    def find(self, element_id):
        return self.browser.find_element(By.ID, element_id)

    def text_of(self, element_id):
        return self.find(element_id).text

    def wait_text(self, element_id, expected):
        WebDriverWait(self.browser, WAIT_S).until(lambda b: expected in self.text_of(element_id),
                                                  "%r never showed %r" % (element_id, expected))

    def wait_until(self, condition, what):
        WebDriverWait(self.browser, WAIT_S).until(lambda b: condition(), what)

    def fill(self, element_id, text):
        """Puts text in a field as a paste would (any character, at once) and
        tells the page, as typing does; returns what the field then holds."""
        return self.browser.execute_script(
            "const f = document.getElementById(arguments[0]); f.value = arguments[1];"
            "f.dispatchEvent(new Event('input')); return f.value;", element_id, text)

    def start_batch(self, cards, verify=True):
        """Starts a batch of the card list from the page's form, verification
        ticked or not (off: one swipe a card)."""
        self.fill("batch-csv", cards)
        if self.find("batch-verify").is_selected() != verify:
            self.find("batch-verify").click()
        self.find("batch-start").click()

    def download(self, name):
        """The contents of a file the page saved, once it is complete."""
        path = os.path.join(self.downloads, name)
        self.wait_until(lambda: os.path.exists(path), "the page never saved " + name)
        with open(path, encoding="utf-8", newline="") as saved:
            return saved.read()
