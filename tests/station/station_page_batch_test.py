#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The page's batch runs on the station: headless Chromium starts a batch,
the page is reloaded while a row waits for its swipe, and the reloaded page
shows the same batch, which goes on and finishes; the rows not done are run
again on their own, and the results file is the station's. A numbered run
from the form beside the card list is written, and one that cannot be is
refused naming its row.

usage: station_page_batch_test.py TAVEX_MSR TEST_DEVICE
Exits 77 (skipped) when Chromium, chromedriver or Selenium is missing.
"""
import sys

from page_session import PageSession, arguments

# Row 1 is swiped, row 2's write waits until the test swipes, row 3 is
# swiped; row 4 (lower case on track 1) is refused before anything is sent.
PLAN = "swipe,hold,swipe"
CARDS = "ONE,1\nTWO,2\nTHREE,3\nfour,4\n"


def rows_shown(page):
    """The table's rows as shown, read at once: the page rebuilds the table as the batch's state comes."""
    return page.browser.execute_script(
        "return [...document.querySelectorAll('#batch-table tbody tr')]"
        ".map((row) => [...row.cells].map((cell) => cell.textContent).join(' '))")


def main():
    tool, test_device = arguments()
    with PageSession(tool, test_device, PLAN) as page:
        survive_a_reload(page)
        run_a_numbered_run(page)
    print("page batch test passed")
    return 0


def survive_a_reload(page):
    browser = page.browser
    browser.get(page.url)
    page.wait_text("batch-status", "No batch has run")
    page.start_batch(CARDS, verify=False)  # one swipe a card
    page.wait_text("batch-step", "Row 2: swipe a card to write it")
    assert rows_shown(page)[0].startswith("1 written"), rows_shown(page)
    assert not page.find("read-button").is_enabled(), "a single operation is offered while the batch holds the device"

    # The page goes; the batch does not.
    browser.refresh()
    page.wait_text("batch-step", "Row 2: swipe a card to write it")
    page.wait_text("batch-status", "Running: row 2")
    assert rows_shown(page)[0].startswith("1 written"), rows_shown(page)
    assert rows_shown(page)[2].startswith("3 waiting"), rows_shown(page)
    page.wait_until(lambda: not page.find("read-button").is_enabled(), "the reloaded page offers a single operation")

    page.device.stdin.write("swipe\n")
    page.device.stdin.flush()
    page.wait_text("batch-status", "Finished: every row was run")
    page.wait_text("batch-counts", "0 verified, 3 written, 1 refused, 0 verify failed, 0 device error, 0 left")
    rows = rows_shown(page)
    assert rows[3].startswith("4 refused") and "'f' at position 1 is lower case" in rows[3], rows
    page.wait_until(lambda: page.find("read-button").is_enabled(), "the single operations stay off after the batch")

    # The row not done, on its own: row 4 of the same card list, refused again.
    assert page.find("batch-retry").text == "Retry the 1 row not done", page.find("batch-retry").text
    page.find("batch-retry").click()
    page.wait_until(lambda: len(rows_shown(page)) == 1 and rows_shown(page)[0].startswith("4 refused"),
                    "the retry did not run row 4 alone")
    page.wait_text("batch-status", "Finished")
    page.find("batch-save").click()
    results = page.download("batch-results.csv")
    assert results.startswith("row,line,result,status,tracks_differing,detail\r\n4,4,refused,,,"), results
    assert "\r\n1," not in results, results


def run_a_numbered_run(page):
    """The form beside the card list: the station makes the rows of the run and writes them."""
    page.find("batch-run").click()  # the details open
    page.fill("batch-run-track2", "{seq:5}{luhn}=2912")
    page.fill("batch-run-first", "41")
    page.fill("batch-run-count", "2")
    page.find("batch-run-start").click()
    # Verification is on again: the reload showed the form as it comes.
    page.wait_text("batch-counts", "2 verified, 0 written, 0 refused")
    page.fill("batch-run-track2", "{seq:1}")
    page.find("batch-run-start").click()
    page.wait_text("batch-status", "row 1 (number 41): track 2: the number needs more digits")


if __name__ == "__main__":
    sys.exit(main())
