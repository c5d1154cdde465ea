#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The page of a station that works a job shared on PostgreSQL (serve
--journal URL --job NAME, on a throwaway cluster): the whole job's status is
shown before the batch, the batch takes the job's rows with no card list of
its own, and the status follows it to every row verified at this station.

usage: station_page_job_test.py TAVEX_MSR TEST_DEVICE
Exits 77 (skipped) when Chromium, chromedriver, Selenium or a PostgreSQL
server is missing, or the build has no PostgreSQL journal.
"""
import os
import subprocess
import sys

import pg_cluster
from page_session import PageSession, arguments

CARDS = "ONE,1\nTWO,2\nTHREE,3\nFOUR,4\n"


def main():
    tool, test_device = arguments(skip_reason=pg_cluster.unavailable)
    with pg_cluster.PgCluster() as cluster:
        session = PageSession(tool, test_device)
        cards = os.path.join(session.scratch, "cards.csv")
        with open(cards, "w") as file:
            file.write(CARDS)
        created = subprocess.run([tool, "job", "create", "--journal", cluster.uri(), "--job", "april", cards],
                                 capture_output=True, text=True)
        if "without PostgreSQL" in created.stderr:
            print("skipped: " + created.stderr)
            return 77
        assert created.returncode == 0, created.stderr
        session.serve = ["--journal", cluster.uri(), "--job", "april", "--station", "desk"]
        with session as page:
            page.browser.get(page.url)
            page.wait_text("batch-job", "The job april (4 rows): 4 to do")
            page.find("batch-start").click()  # no card list: the job's rows
            page.wait_text("batch-status", "Finished: every row was run")
            page.wait_text("batch-counts", "4 verified")
            page.wait_text("batch-job", "The job april (4 rows): 4 verified")
            page.wait_text("batch-job", "desk:" + page.port + ": 4 verified")
            assert "ONE" not in page.text_of("batch-job"), page.text_of("batch-job")
    print("page job test passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
