#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The page's device badge and panel in a real browser while the device is
unplugged and plugged in again, with no click in between: the badge says the
link is lost within 5 s, in words that say what to do, and so does each panel
that needs the device; the model and firmware show as last known; when the device is back on the same port the station
reopens it by itself, the page says so in its log, and a card can be read.

usage: station_page_link_test.py TAVEX_MSR TEST_DEVICE
Exits 77 (skipped) when Chromium, chromedriver or Selenium is missing.
"""
import os
import sys
import time

from page_session import PageSession, arguments
from selenium.webdriver.common.by import By

# How soon the badge must show a lost or returning device, stretched as the
# other suites' bounds are.
NOTICE_S = 5 * float(os.environ.get("TAVEX_TEST_TIME_SCALE") or 1)


def main():
    tool, test_device = arguments()
    with PageSession(tool, test_device) as page:
        lose_and_regain(page)
    print("page link test passed")
    return 0


# The panels that need the device, by their headings.
HEADINGS = ("read-heading", "write-heading", "erase-heading", "settings-heading", "batch-heading")


def panel_note(page, heading):
    """What a panel says under its heading about the device."""
    return page.find(heading).find_element(By.XPATH, "following-sibling::*[1]")


def badge_within(page, words):
    """Waits for the badge to say words; how long it took, in seconds."""
    start = time.monotonic()
    page.wait_text("link-state", words)
    return time.monotonic() - start


def lose_and_regain(page):
    page.browser.get(page.url)
    page.wait_text("device-fields", "TVX 1.00")
    page.wait_text("link-state", "connected")

    page.unplug()
    took = badge_within(page, "link lost")
    assert took <= NOTICE_S, "the badge showed the lost link after %.1f s" % took
    badge = page.text_of("link-state")
    assert "stopped answering: check its cable and power" in badge, badge
    page.wait_text("device-fields", "TVX 1.00 (last known)")
    for heading in HEADINGS:
        note = panel_note(page, heading)
        assert note.is_displayed() and "not answering" in note.text, heading
    page.wait_text("log", "link lost")
    assert page.find("device-reconnect").is_enabled(), "Reconnect is gone while the link is lost"

    page.plug_in()
    took = badge_within(page, "connected")
    assert took <= NOTICE_S, "the badge showed the device back after %.1f s" % took
    page.wait_text("log", "the station opened it by itself")
    fields = page.text_of("device-fields")
    assert "TVX 1.00" in fields and "last known" not in fields, fields
    for heading in HEADINGS:
        assert not panel_note(page, heading).is_displayed(), heading
    assert page.find("device-reconnect").is_enabled(), "Reconnect is gone once the device is back"

    page.find("read-button").click()
    page.wait_text("read-result", "Read")


if __name__ == "__main__":
    sys.exit(main())
