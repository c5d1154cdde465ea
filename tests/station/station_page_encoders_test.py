#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The page of a station with two encoders, in a real browser: it lists both
(port, state, batch row, counts), the single-card panels name the encoder
they use, and choosing encoder 2 sends the read (Alt+R) and a write there
and nowhere else; while that read waits for its swipe, the list shows encoder 2 busy and
encoder 1 still writes a card through the API.

usage: station_page_encoders_test.py TAVEX_MSR TEST_DEVICE
Exits 77 (skipped) when Chromium, chromedriver or Selenium is missing.
"""
import signal
import sys

from page_session import PageSession, arguments
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import Select

PANELS = ("device-heading", "read-heading", "write-heading", "erase-heading", "settings-heading")


def main():
    tool, test_device = arguments()
    # Encoder 2 holds its first card operation until the test swipes.
    with PageSession(tool, test_device, more_plans=["hold"]) as page:
        both_listed(page)
        read_on_encoder_2(page)
    print("page encoders test passed")
    return 0


def rows(page):
    """The list of encoders as the page shows it: one list of cells per encoder."""
    # Read at once: the page redraws the list as events come.
    return page.browser.execute_script(
        "return [...document.querySelectorAll('#encoders-table tbody tr')]"
        ".map((row) => [...row.cells].map((cell) => cell.innerText));")


def wait_row(page, number, text, what):
    page.wait_until(lambda: len(rows(page)) >= number and text in " | ".join(rows(page)[number - 1]), what)


def both_listed(page):
    page.browser.get(page.url)
    page.wait_until(lambda: page.find("encoders-panel").is_displayed(), "the list of encoders never showed")
    wait_row(page, 1, "ready", "encoder 1 never showed ready")
    wait_row(page, 2, "ready", "encoder 2 never showed ready")
    listed = rows(page)
    assert len(listed) == 2, listed
    _, ports = page.api("GET", "/api/encoders")
    for cells, encoder in zip(listed, ports["encoders"]):
        assert cells[0] == str(encoder["encoder"]) and cells[1] == encoder["port"], (cells, encoder)
    page.wait_text("device-fields", ports["encoders"][0]["port"])
    for heading in PANELS:
        assert page.text_of(heading).endswith(" on encoder 1"), page.text_of(heading)
    assert page.find("encoder-choice").is_displayed(), "no choice of encoder at the top"


def read_on_encoder_2(page):
    _, listed = page.api("GET", "/api/encoders")
    second = listed["encoders"][1]["port"]
    Select(page.find("encoder-select")).select_by_value("2")
    for heading in PANELS:
        page.wait_text(heading, " on encoder 2")
    page.wait_text("device-fields", second)
    page.wait_text("link-state", "encoder 2: connected")

    page.find("main").click()
    ActionChains(page.browser).key_down(Keys.ALT).send_keys("r").key_up(Keys.ALT).perform()
    wait_row(page, 2, "busy (read)", "encoder 2 never showed busy with the read")
    held = page.encoder_device(2)
    armed = held.stdout.readline().strip()
    assert armed == "armed 1 read", armed
    assert not page.find("encoder-select").is_enabled(), "another encoder could be chosen mid-operation"

    # The other encoder is free meanwhile.
    status, written = page.api("POST", "/api/write", {"encoder": 1, "tracks": ["WHILE TWO WAITS", "", ""]})
    assert status == 200 and written["ok"], (status, written)
    wait_row(page, 1, "ready", "encoder 1 is not ready after its write")

    held.stdin.write("swipe\n")
    held.stdin.flush()
    page.wait_text("read-result", "Read")
    page.wait_text("log", "encoder 2: read")
    wait_row(page, 2, "ready", "encoder 2 never came back to ready")
    assert page.find("encoder-select").is_enabled(), "no other encoder can be chosen after the read"

    # The write form on the same encoder, its check included.
    page.fill("write-t1", "ON TWO")
    page.wait_until(lambda: page.find("write-button").is_enabled(), "the write form never took the track")
    page.find("write-button").click()
    page.wait_text("write-result", "Written")
    page.wait_text("log", "encoder 2: write")
    armed = held.stdout.readline().strip()
    assert armed == "armed 2 write", armed
    # What encoder 1 was asked to arm, all of it: the write, and no read.
    page.device.send_signal(signal.SIGTERM)
    armed_on_1 = page.device.stdout.read().split("\n")
    assert [line for line in armed_on_1 if line] == ["armed 1 write"], armed_on_1


if __name__ == "__main__":
    sys.exit(main())
