#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The page with the station's journal (serve --journal FILE): a batch whose
second row waits for its swipe when the station is killed; the station
started again, the page shows the unfinished batch and its uncertain row,
and the same card list posted again finishes it, the uncertain card swiped
once to check it, nothing written twice.

usage: station_page_journal_test.py TAVEX_MSR TEST_DEVICE
Exits 77 (skipped) when Chromium, chromedriver or Selenium is missing, or
the build has no journal (Windows).
"""
import os
import sys

from page_session import PageSession, arguments

# Row 1 is swiped, row 2's write waits; after the restart everything is swiped.
PLAN = "swipe,hold"
CARDS = "ONE,1\nTWO,2\nTHREE,3\n"


def main():
    tool, test_device = arguments()
    session = PageSession(tool, test_device, PLAN)
    session.serve = ["--journal", os.path.join(session.scratch, "journal")]
    with session as page:
        browser = page.browser
        browser.get(page.url)
        page.wait_text("batch-status", "No batch has run")
        page.start_batch(CARDS, verify=False)  # one swipe a card
        page.wait_text("batch-step", "Row 2: swipe a card to write it")

        page.kill_station()
        browser.get(page.url)
        page.wait_text("batch-journal", "The journal holds an unfinished batch (a card list of 3 rows)")
        page.wait_text("batch-journal", "1 to do, 1 uncertain, 1 written")
        page.wait_text("batch-journal", "Uncertain: row 2 on ")
        assert "TWO" not in page.text_of("batch-journal"), page.text_of("batch-journal")
        assert page.find("batch-uncertain").get_attribute("value") == "read"

        page.start_batch(CARDS, verify=False)  # as before
        page.wait_text("batch-status", "Finished: every row was run")
        page.wait_text("batch-counts", "0 verified, 3 written, 0 refused")
        page.wait_until(lambda: page.text_of("batch-journal") == "", "the finished batch is still shown as unfinished")
        trace = page.trace()
        # Row 2's first write was armed but never swiped: only the second reached a card.
        writes = [line.split("arm write ")[1] for line in trace.splitlines() if "arm write" in line]
        expected = ['"ONE" "1" ""', '"TWO" "2" ""', '"TWO" "2" ""', '"THREE" "3" ""']
        assert writes == expected, writes
        # Between row 2's two writes, its card was read once to check it: it held row 1.
        assert 'read answer "ONE" "1" ""' in trace, trace
    print("page journal test passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
