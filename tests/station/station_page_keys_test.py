#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The station's page for a day at the encoder, in headless Chromium against
`tavex-msr serve` on the test device: nothing shown as wrong on a fresh page;
the swipe time-out as a setting that survives a reload and that a read and
the batch wait for; the keys (Alt+R, Alt+W, Alt+X, Enter in a track) and focus coming back
where the operation started; the prompt taking its own place, so the page does
not move; a card copied in two swipes; characters a track does not record
refused as they are typed, with nothing sent, and sent when the operator says
to send anyway.

usage: station_page_keys_test.py TAVEX_MSR TEST_DEVICE
Exits 77 (skipped) when Chromium, chromedriver or Selenium is missing.
"""
import sys

from page_session import PageSession, arguments
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.keys import Keys

# The first card operation (a read) waits for a swipe that never comes, so
# that the page's time-out ends it; every later one is swiped.
PLAN = "hold"
WRITE_FRAME = "host> 1B 77"
CARD = ["B4111111111111111^SMITH/JOHN^2512101", "4111111111111111=2512101", ""]


def main():
    tool, test_device = arguments()
    with PageSession(tool, test_device, PLAN) as page:
        page.browser.get(page.url)
        page.wait_text("device-fields", "TVX 1.00")
        nothing_wrong_on_a_fresh_page(page)
        timeout_is_a_setting(page)
        keys_and_focus(page)
        copy_a_card(page)
        checked_before_sending(page)
        batch_waits_the_setting(page)
    print("the page's keys, settings and checks work")
    return 0


def focused_id(page):
    return page.browser.execute_script("return document.activeElement && document.activeElement.id")


def wait_focus(page, element_id):
    page.wait_until(lambda: focused_id(page) == element_id,
                    "focus went to %r, not back to %r" % (focused_id(page), element_id))


def press(page, *keys):
    """Keys pressed where the focus is, as the operator presses them."""
    chain = ActionChains(page.browser)
    for key in keys[:-1]:
        chain.key_down(key)
    chain.send_keys(keys[-1])
    for key in reversed(keys[:-1]):
        chain.key_up(key)
    chain.perform()


def idle(page):
    page.wait_until(lambda: page.find("read-button").is_enabled(), "the page stayed busy")


def writes_sent(page):
    return page.trace().count(WRITE_FRAME)


def nothing_wrong_on_a_fresh_page(page):
    # Words in the colour of errors, or marked as errors, that the operator can see.
    red = page.browser.execute_script("""
        const bad = getComputedStyle(document.documentElement).getPropertyValue('--bad').trim();
        const probe = document.createElement('span'); probe.style.color = bad; document.body.appendChild(probe);
        const colour = getComputedStyle(probe).color; probe.remove();
        return [...document.querySelectorAll('body *')].filter((e) => e.offsetParent !== null &&
            e.textContent.trim() !== '' && getComputedStyle(e).color === colour &&
            getComputedStyle(e).visibility === 'visible').map((e) => e.id || e.className || e.tagName);""")
    assert not red, "shown as wrong before the operator did anything: %r" % red
    assert "empty" not in page.text_of("write-total"), page.text_of("write-total")
    assert not page.find("write-button").is_enabled(), "an empty form can be written"
    # An attempted write is when the empty form is said to be so.
    page.find("write-t1").send_keys(Keys.ENTER)
    page.wait_text("write-result", "Not written: all three tracks are empty")
    assert "bad" in page.find("write-total").get_attribute("class").split()


def timeout_is_a_setting(page):
    field = page.find("set-timeout")
    status, limits = page.api("GET", "/api/limits")
    assert status == 200 and float(field.get_attribute("value")) == limits["timeout_s"]["default"], limits
    for text, words in (("0.01", "Not kept: a swipe time-out is from 0.05 to 86400 seconds"),
                        ("soon", "Not kept"), ("1.5", "Card operations wait 1.5 s for a swipe.")):
        field.clear()
        field.send_keys(text)
        page.wait_text("set-timeout-info", words)
    page.browser.refresh()
    page.wait_text("device-fields", "TVX 1.00")
    assert page.find("set-timeout").get_attribute("value") == "1.5", "the time-out did not survive a reload"
    # The read waits the setting's time, not the station's default: the held
    # swipe ends it as no card in time.
    page.find("read-button").click()
    page.wait_text("prompt-countdown", "2 s left")
    page.wait_text("read-result", "no card was swiped in time")
    field = page.find("set-timeout")
    field.clear()
    field.send_keys("30")
    page.wait_text("set-timeout-info", "wait 30 s")


def keys_and_focus(page):
    # Enter in a track writes; focus stays in the track.
    page.fill("write-t2", CARD[1])
    page.find("write-t1").send_keys(CARD[0])
    top = page.browser.execute_script("return document.getElementById('main').getBoundingClientRect().top")
    page.find("write-t1").send_keys(Keys.ENTER)
    page.wait_until(lambda: page.find("prompt").is_displayed(), "no prompt for the write")
    moved = page.browser.execute_script("return document.getElementById('main').getBoundingClientRect().top")
    assert moved == top, "the prompt moved the page from %s to %s" % (top, moved)
    page.wait_text("write-result", "Written: tracks 1 and 2")
    wait_focus(page, "write-t1")
    # A click: focus comes back to the button, enabled again.
    page.find("read-button").click()
    page.wait_text("read-result", "SMITH/JOHN")
    wait_focus(page, "read-button")
    # The keys, pressed on the page itself: each operation's own button is
    # where focus goes after it.
    page.browser.execute_script("document.activeElement.blur()")
    for key, result, words, button in (("r", "read-result", "Read: tracks 1 and 2", "read-button"),
                                       ("w", "write-result", "Written: tracks 1 and 2", "write-button")):
        page.browser.execute_script("document.getElementById(arguments[0]).textContent = ''", result)
        page.browser.execute_script("document.activeElement.blur()")
        press(page, Keys.ALT, key)
        page.wait_text(result, words)
        wait_focus(page, button)
        idle(page)
    for text in ("Alt+R", "Alt+W", "Alt+X"):
        assert text in page.text_of("key-help"), page.text_of("key-help")


def copy_a_card(page):
    page.find("read-button").click()
    page.wait_text("read-result", "SMITH/JOHN")
    idle(page)
    for number in (1, 2, 3):
        page.fill("write-t%d" % number, "")
    page.find("read-copy").click()
    held = [page.find("write-t%d" % n).get_property("value") for n in (1, 2, 3)]
    assert held == CARD, held
    wait_focus(page, "write-button")
    before = writes_sent(page)
    press(page, Keys.ALT, "w")
    page.wait_text("write-result", "Written: tracks 1 and 2")
    assert writes_sent(page) == before + 1
    idle(page)
    # Erase by its key, from the button focus came back to.
    page.browser.execute_script("document.getElementById('erase-result').textContent = ''")
    press(page, Keys.ALT, "x")
    page.wait_text("erase-result", "Erased: tracks 1, 2 and 3")
    wait_focus(page, "write-button")
    idle(page)


def checked_before_sending(page):
    before = writes_sent(page)
    page.fill("write-t1", "")
    page.fill("write-t2", "12A4")
    page.wait_text("write-t2-info", "Refused: track 2: 'A' at position 3 is not one of the characters 5 bits per "
                                    "character record")
    page.wait_text("write-t2-info", "send anyway")
    assert not page.find("write-button").is_enabled()
    page.find("write-t2").send_keys(Keys.ENTER)
    page.wait_text("write-result", "Not written: track 2: 'A' at position 3")
    page.fill("write-t1", "john")
    page.wait_text("write-t1-info", "Refused: track 1: 'j' at position 1 is lower case")
    press(page, Keys.ALT, "w")
    page.wait_text("write-result", "Not written: track 1: 'j' at position 1 is lower case")
    assert writes_sent(page) == before, "a refused write reached the device"
    # Sent anyway: the device itself refuses it, in words.
    page.find("write-force").click()
    page.wait_until(lambda: page.find("write-button").is_enabled(), "Write stays off with send anyway ticked")
    assert "Refused" not in page.text_of("write-t2-info"), page.text_of("write-t2-info")
    page.find("write-button").click()
    page.wait_text("write-result", "the device refused the write")
    assert writes_sent(page) == before + 1, "send anyway sent nothing"
    page.find("write-force").click()


def batch_waits_the_setting(page):
    page.find("batch-csv").send_keys("ALPHA,111,")
    page.find("batch-start").click()
    page.wait_text("batch-status", "Finished")
    status, state = page.api("GET", "/api/batch")
    assert status == 200 and state["timeout"] == 30, state


if __name__ == "__main__":
    sys.exit(main())
