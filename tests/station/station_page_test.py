#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The station's page in a real browser: headless Chromium, driven through
chromedriver, against `tavex-msr serve` on the test device. Clicks through a
write, an erase, a cancel (with the Escape key), a read from the keyboard, a
batch of three rows in which one verify fails; checks the masked log, that nothing is
fetched from another host, and that the page reflows at 200% zoom; saves a
screenshot.

usage: station_page_test.py TAVEX_MSR TEST_DEVICE SCREENSHOT.png
Exits 77 (skipped) when Chromium, chromedriver or Selenium is missing.
"""
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
    from selenium.webdriver.support.ui import WebDriverWait
except ImportError:
    print("skipped: python3-selenium is not installed (scripts/install-deps)")
    sys.exit(77)

CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"
WAIT_S = 20

# The device's plan, one action per card operation armed, in the order the
# page arms them: write, erase, a read that is held until it is cancelled, a
# read; the batch's three rows (write, verify each), the second row's card
# swapped for a blank one before its read-back.
PLAN = "swipe,swipe,hold,swipe,swipe,swipe,swipe,blank,swipe,swipe"

# The shared table of hex cases, which the page's own reader of hex must read
# as the library does.
HEX_CASES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data", "hex_cases.json")
# The shared table of track cases, which the page's own check of what a
# write can carry must judge as the library does.
TRACK_CASES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data", "track_cases.json")


def track_of(track):
    """A track of the table: a string, a piece repeated, or a list of pieces."""
    if isinstance(track, str):
        return track
    if isinstance(track, dict):
        return track["text"] * track["times"]
    return "".join(track_of(piece) for piece in track)


def first_line(process, what):
    line = process.stdout.readline()
    if not line:
        raise RuntimeError(what + " printed nothing")
    return line.strip()


def main():
    tool, test_device, screenshot = sys.argv[1:4]
    for program in (CHROMIUM, CHROMEDRIVER):
        if not os.access(program, os.X_OK):
            print("skipped: %s is not installed (scripts/install-deps)" % program)
            return 77
    scratch = tempfile.mkdtemp(prefix="tavex-station-page-")
    device = subprocess.Popen([test_device, "--link", os.path.join(scratch, "port"), "--plan", PLAN],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              stderr=open(os.path.join(scratch, "trace"), "w"), text=True)
    station = browser = None
    try:
        port = first_line(device, "the test device")
        station = subprocess.Popen([tool, "--port", port, "serve", "--listen", "127.0.0.1:0"],
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        url = first_line(station, "tavex-msr serve")
        assert re.fullmatch(r"http://127\.0\.0\.1:\d+/#token=[0-9a-f]{64}", url), url
        browser = start_browser(scratch)
        click_through(browser, url, screenshot)
        with open(os.path.join(scratch, "trace")) as trace:
            assert "host> 1B 61" in trace.read(), "the cancel never reached the device"
        print("page test passed; screenshot in " + screenshot)
        return 0
    finally:
        if browser is not None:
            browser.quit()
        for process in (station, device):
            if process is not None:
                process.send_signal(signal.SIGTERM)
                try:
                    process.wait(10)
                except subprocess.TimeoutExpired:
                    process.kill()
        shutil.rmtree(scratch, ignore_errors=True)


def start_browser(scratch):
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for argument in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                     "--window-size=1280,1500", "--user-data-dir=" + os.path.join(scratch, "profile"),
                     "--no-first-run", "--disable-background-networking", "--disable-sync"):
        options.add_argument(argument)
    return webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)


def text_of(browser, element_id):
    return browser.find_element(By.ID, element_id).text


def wait_text(browser, element_id, expected):
    WebDriverWait(browser, WAIT_S).until(lambda b: expected in text_of(b, element_id),
                                         "%r never showed %r" % (element_id, expected))


def click_through(browser, url, screenshot):
    browser.get(url)
    wait_text(browser, "device-fields", "TVX 1.00")
    assert "token" not in browser.current_url, "the token stays in the address bar"
    wait_text(browser, "link-state", "connected")

    # Hex text: the page's reader against the shared table, and its words
    # under a raw track as the operator types.
    with open(HEX_CASES, encoding="utf-8") as table:
        for case in json.load(table)["cases"]:
            parsed = browser.execute_script("return window.tavexStation.parseHex(arguments[0])", case["text"])
            if "bytes" in case:
                assert parsed["problem"] is None, (case, parsed)
                assert bytes(parsed["bytes"]).hex().upper() == case["bytes"], (case, parsed)
            else:
                assert parsed["problem"] == case["problem"], (case, parsed)
    with open(TRACK_CASES, encoding="utf-8") as table:
        for case in json.load(table)["cases"]:
            tracks = [track_of(track) for track in case["tracks"]]
            check = browser.execute_script("return window.tavexStation.checkTracks(arguments[0], false)", tracks)
            assert check["ok"] == (case["code"] == "MSR_CHECK_OK"), (case["name"], check)
            if not check["ok"]:
                where = "the three tracks hold" if case["track"] == 0 else "track %d " % case["track"]
                assert check["problem"].startswith(where), (case["name"], check)
    browser.find_element(By.ID, "write-raw").click()
    browser.find_element(By.ID, "write-t1").send_keys("1b733f")
    wait_text(browser, "write-t1-info", "3 of at most 255 bytes")
    browser.find_element(By.ID, "write-t1").send_keys(",00")
    wait_text(browser, "write-t1-info", "Refused: track 1: hex text: ',' at offset 6 is not a hex digit")
    assert not browser.find_element(By.ID, "write-button").is_enabled()
    browser.find_element(By.ID, "write-t1").clear()
    browser.find_element(By.ID, "write-raw").click()

    # Write: limits as you type, a character the framing cannot carry refused.
    field = browser.find_element(By.ID, "write-t1")
    field.send_keys("B4111111111111111^SMITH/JOHN^2512101")
    wait_text(browser, "write-t1-info", "36 of at most 255 characters")
    browser.execute_script("const f = document.getElementById('write-t2'); f.value = 'A\\u001bB';"
                           "f.dispatchEvent(new Event('input'));")
    wait_text(browser, "write-t2-info", "Refused")
    assert not browser.find_element(By.ID, "write-button").is_enabled()
    second = browser.find_element(By.ID, "write-t2")
    second.clear()
    second.send_keys("4111111111111111=2512101")
    browser.find_element(By.ID, "write-button").click()
    wait_text(browser, "write-result", "status 48: success")
    wait_text(browser, "write-result", "track 3 not written: left as it was")

    # Erase track 3 only.
    for box in browser.find_elements(By.CSS_SELECTOR, ".erase-track"):
        if box.get_attribute("value") != "3":
            box.click()
    browser.find_element(By.ID, "erase-button").click()
    wait_text(browser, "erase-result", "status 48: success")

    # A read that waits for a swipe, cancelled with Escape.
    browser.find_element(By.ID, "read-button").click()
    WebDriverWait(browser, WAIT_S).until(lambda b: b.find_element(By.ID, "prompt").is_displayed())
    wait_text(browser, "prompt-countdown", "s left")
    browser.switch_to.active_element.send_keys(Keys.ESCAPE)
    wait_text(browser, "read-result", "cancelled")
    WebDriverWait(browser, WAIT_S).until(lambda b: not b.find_element(By.ID, "prompt").is_displayed())

    # Read, from the keyboard: the Read button focused and Enter pressed.
    browser.execute_script("document.getElementById('read-button').focus()")
    browser.switch_to.active_element.send_keys(Keys.ENTER)
    wait_text(browser, "read-result", "SMITH/JOHN")
    wait_text(browser, "read-result", "Luhn check passes")

    # A batch of three rows with verification; the second card changes.
    browser.find_element(By.ID, "batch-csv").send_keys("track1,track2,track3\nALPHA,111,\nBRAVO,222,\nCHARLIE,333,")
    browser.find_element(By.ID, "batch-start").click()
    wait_text(browser, "batch-status", "3 of 3 rows done; finished")
    rows = [row.text for row in browser.find_elements(By.CSS_SELECTOR, "#batch-table tbody tr")]
    assert rows[0].startswith("1 verified"), rows
    assert rows[1].startswith("2 mismatch") and "tracks 1, 2 read back differently" in rows[1], rows
    assert rows[2].startswith("3 verified"), rows
    results = browser.execute_script("return window.tavexStation.resultsCsv()")
    assert results.startswith("row,result,detail\r\n1,verified,"), results
    assert "2,mismatch," in results, results
    assert browser.find_element(By.ID, "batch-save").is_enabled()

    # The log masks track contents until they are revealed, and masks the account number always.
    log = text_of(browser, "log")
    assert "ALPHA" not in log and "SMITH" not in log, log
    assert "411111******1111" in log, log
    browser.find_element(By.ID, "log-reveal").click()
    wait_text(browser, "log", "ALPHA")
    browser.find_element(By.ID, "log-reveal").click()

    # Nothing came from any other host.
    origin = url.split("/#")[0]
    resources = browser.execute_script("return performance.getEntriesByType('resource').map(e => e.name)")
    foreign = [name for name in resources if not name.startswith(origin)]
    assert not foreign, foreign

    height = browser.execute_script("return document.documentElement.scrollHeight")
    browser.set_window_size(1280, height + 100)
    browser.execute_script("window.scrollTo(0, 0)")
    browser.save_screenshot(screenshot)

    # At 200% zoom (a 1280-pixel window shows what a 640-pixel one does) the
    # panels reflow into one column: nothing needs scrolling sideways.
    browser.set_window_size(640, 1000)
    wide = browser.execute_script("return document.documentElement.scrollWidth > window.innerWidth")
    assert not wide, "the page scrolls sideways at 200% zoom"


if __name__ == "__main__":
    sys.exit(main())
