#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The station's page in a real browser: headless Chromium, driven through
chromedriver, against `tavex-msr serve` on the test device. Clicks through a
write, an erase, a cancel (with the Escape key), a read from the keyboard, a
batch of three rows on the station in which one verify fails; checks the masked log, that nothing is
fetched from another host, and that the page reflows at 200% zoom; saves a
screenshot.

usage: station_page_test.py TAVEX_MSR TEST_DEVICE SCREENSHOT.png
Exits 77 (skipped) when Chromium, chromedriver or Selenium is missing.
"""
import sys

from page_session import PageSession, arguments
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

# The device's plan, one action per card operation armed, in the order the
# page arms them: write, erase, a read that is held until it is cancelled, a
# read; the batch's three rows (write, verify each), the second row's card
# swapped for a blank one before its read-back.
PLAN = "swipe,swipe,hold,swipe,swipe,swipe,swipe,blank,swipe,swipe"


def main():
    tool, test_device, screenshot = arguments(3)
    with PageSession(tool, test_device, PLAN) as page:
        click_through(page, screenshot)
        assert "host> 1B 61" in page.trace(), "the cancel never reached the device"
    print("page test passed; screenshot in " + screenshot)
    return 0


def click_through(page, screenshot):
    browser = page.browser
    browser.get(page.url)
    page.wait_text("device-fields", "TVX 1.00")
    assert "token" not in browser.current_url, "the token stays in the address bar"
    page.wait_text("link-state", "connected")

    # Hex text under a raw track, checked as the operator types.
    page.find("write-raw").click()
    page.find("write-t1").send_keys("1b733f")
    page.wait_text("write-t1-info", "3 of at most 255 bytes")
    page.find("write-t1").send_keys(",00")
    page.wait_text("write-t1-info", "Refused: track 1: hex text: ',' at offset 6 is not a hex digit")
    assert not page.find("write-button").is_enabled()
    page.find("write-t1").clear()
    page.find("write-raw").click()

    # Lower case on track 1 is refused as it is typed, in the station's words
    # that name the track, the position and the character; Enter then says
    # so, and nothing is sent.
    page.fill("write-t1", "john")
    page.wait_text("write-t1-info", "Refused: track 1: 'j' at position 1 is lower case")
    assert not page.find("write-button").is_enabled()
    page.find("write-t1").send_keys(Keys.ENTER)
    page.wait_text("write-result", "Not written: track 1: 'j' at position 1 is lower case")
    assert "host> 1B 77" not in page.trace(), "a refused write reached the device"
    page.find("write-t1").clear()

    # Write: limits as you type, a character the framing cannot carry refused.
    page.find("write-t1").send_keys("B4111111111111111^SMITH/JOHN^2512101")
    page.wait_text("write-t1-info", "36 of at most 255 characters")
    page.fill("write-t2", "A\u001bB")
    page.wait_text("write-t2-info", "Refused")
    assert not page.find("write-button").is_enabled()
    second = page.find("write-t2")
    second.clear()
    second.send_keys("4111111111111111=2512101")
    page.find("write-button").click()
    page.wait_text("write-result", "Written: tracks 1 and 2")
    page.wait_text("write-result", "track 3 not written: left as it was")
    assert "ok" in page.find("write-result").find_element(By.CLASS_NAME, "result").get_attribute("class").split()

    # Erase track 3 only.
    for box in browser.find_elements(By.CSS_SELECTOR, ".erase-track"):
        if box.get_attribute("value") != "3":
            box.click()
    page.find("erase-button").click()
    page.wait_text("erase-result", "Erased: track 3")

    # A read that waits for a swipe, cancelled with Escape.
    page.find("read-button").click()
    page.wait_until(lambda: page.find("prompt").is_displayed(), "the prompt never showed")
    page.wait_text("prompt-countdown", "s left")
    browser.switch_to.active_element.send_keys(Keys.ESCAPE)
    page.wait_text("read-result", "cancelled")
    page.wait_until(lambda: not page.find("prompt").is_displayed(), "the prompt stayed")

    # Read, from the keyboard: the Read button focused and Enter pressed.
    browser.execute_script("document.getElementById('read-button').focus()")
    browser.switch_to.active_element.send_keys(Keys.ENTER)
    page.wait_text("read-result", "SMITH/JOHN")
    page.wait_text("read-result", "Luhn check passes")

    # A batch of three rows with verification, run on the station; the second card changes.
    page.find("batch-csv").send_keys("track1,track2,track3\nALPHA,111,\nBRAVO,222,\nCHARLIE,333,")
    page.find("batch-start").click()
    page.wait_text("batch-status", "Finished: every row was run")
    rows = [row.text for row in browser.find_elements(By.CSS_SELECTOR, "#batch-table tbody tr")]
    assert rows[0].startswith("1 verified"), rows
    assert rows[1].startswith("2 mismatch") and "tracks 1 and 2 read back differently" in rows[1], rows
    assert rows[2].startswith("3 verified"), rows
    page.wait_text("batch-counts", "2 verified, 0 written, 0 refused, 1 verify failed, 0 device error, 0 left")
    assert page.find("batch-save").is_enabled()
    page.find("batch-save").click()
    results = page.download("batch-results.csv")
    assert results.startswith("row,line,result,status,tracks_differing,detail\r\n1,2,verified,48,"), results
    assert "\r\n2,3,mismatch,48,1 2," in results, results

    # The log masks track contents until they are revealed, and masks the account number always.
    log = page.text_of("log")
    assert "ALPHA" not in log and "SMITH" not in log, log
    assert "411111******1111" in log, log
    page.find("log-reveal").click()
    page.wait_text("log", "SMITH")
    page.find("log-reveal").click()

    # Nothing came from any other host.
    resources = browser.execute_script("return performance.getEntriesByType('resource').map(e => e.name)")
    foreign = [name for name in resources if not name.startswith(page.origin)]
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
