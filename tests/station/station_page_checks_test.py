#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The page's checks of what a write can carry against the station's, case by
case on the shared tables (tests/data/track_cases.json for character tracks,
hex_cases.json for raw ones): each case is put in the page's write fields and
what the page shows (which track it refuses, the words for hex text and for a
character a track does not record, the lengths against the station's limits,
whether Write can be pressed) is held to what the station answers for the same
tracks sent to POST /api/write directly, and both to the table. Cases of the
framing alone are sent anyway ("send anyway" ticked, "force"); cases at the
station's power-on bits per character are not. A write the station accepts goes to the test device,
which swipes every card: the device's answer (HTTP 200, whatever its status
byte says of the card) shows that the station sent it.

usage: station_page_checks_test.py TAVEX_MSR TEST_DEVICE
Exits 77 (skipped) when Chromium, chromedriver or Selenium is missing.
"""
import sys

from page_session import PageSession, arguments, cases, track_of

THE_THREE = "the three tracks hold"


def main():
    tool, test_device = arguments()
    with PageSession(tool, test_device) as page:
        page.browser.get(page.url)
        page.wait_text("link-state", "connected")
        status, limits = page.api("GET", "/api/limits")
        assert status == 200, limits
        failures = character_cases(page, limits) + hex_cases(page, limits)
    if failures:
        print("the page and the station disagree:\n  " + "\n  ".join(failures))
        return 1
    print("the page's checks and the station's agree on every case")
    return 0


def page_shows(page, tracks, raw, force=False):
    """What the write panel shows for these tracks, once the station has
    checked them: the three tracks' words, the words for them together, and
    whether Write can be pressed. With force, sent anyway: the framing alone."""
    for box, wanted in (("write-raw", raw), ("write-force", force)):
        if page.find(box).is_selected() != wanted:
            page.find(box).click()
    for number, text in enumerate(tracks, 1):
        held = page.fill("write-t%d" % number, text)
        assert held == text, "the field does not hold %r as given (%r)" % (text, held)
    page.wait_until(lambda: page.find("write-tracks").get_attribute("aria-busy") == "false",
                    "the station's check never came back")
    # The text as the page wrote it: what Selenium shows folds a no-break space into a space.
    infos = [page.find("write-t%d-info" % number).get_property("textContent") for number in (1, 2, 3)]
    return infos, page.find("write-total").get_property("textContent"), page.find("write-button").is_enabled()


def refused_track(words):
    """The track a refusal names: 1 to 3, or 0 for the three together."""
    if words.startswith(THE_THREE):
        return 0
    assert words.startswith("track ") and words[6] in "123", words
    return int(words[6])


POWER_ON_BPC = [7, 5, 5]
# A character its track's setting does not record: words the page has from the station.
SET_REFUSALS = {"MSR_TRACK_NOT_5_BIT", "MSR_TRACK_NOT_6_BIT", "MSR_TRACK_NOT_7_BIT", "MSR_TRACK_NOT_8_BIT",
                "MSR_TRACK_LOWER_CASE", "MSR_TRACK_START_SENTINEL", "MSR_TRACK_END_SENTINEL"}


def character_cases(page, limits):
    failures = []
    for case in cases("track_cases.json"):
        tracks = [track_of(track) for track in case["tracks"]]
        if "bits_per_character" in case:
            # The characters of each setting, which the page has the station
            # check as the operator types: at the station's power-on
            # settings the page and the station must agree with the table.
            if case["bits_per_character"] == POWER_ON_BPC:
                failures += compared(page, case, tracks, limits, force=False)
            continue
        # The framing alone: sent anyway.
        failures += compared(page, case, tracks, limits, force=True)
    return failures


def compared(page, case, tracks, limits, force):
    """What the page shows and what the station answers for one case of the
    table, held to it: the failures."""
    failures = []
    infos, total, can_write = page_shows(page, tracks, raw=False, force=force)
    status, answer = page.api("POST", "/api/write", {"tracks": tracks, "force": force})
    accepted = case["code"] == "MSR_CHECK_OK"
    lengths = [len(track) for track in tracks]
    together = "%d of at most %d characters together" % (sum(lengths), limits["write_characters"])
    if not total.startswith(together):
        failures.append("%s: the page counts %r, not %r" % (case["name"], total, together))
    if accepted:
        if not can_write or status != 200:
            failures.append("%s: accepted by the table; the page %s, the station answered %d %s" % (
                case["name"], "lets it be written" if can_write else "refuses it (%s)" % total, status, answer))
        return failures
    refusals = [info[len("Refused: "):] for info in infos if info.startswith("Refused: ")]
    page_words = refusals[0] if refusals else total[len(together) + 2:]
    station_words = answer.get("error", "") if status == 400 else ""
    if can_write or status != 400 or not station_words:
        failures.append("%s: refused by the table; Write %s, the station answered %d %s" % (
            case["name"], "can be pressed" if can_write else "cannot", status, answer))
    elif {refused_track(page_words), refused_track(station_words)} != {case["track"]}:
        failures.append("%s: the table refuses track %d; the page %r, the station %r" % (
            case["name"], case["track"], page_words, station_words))
    elif case["code"] in SET_REFUSALS and page_words + "; nothing was sent" != station_words:
        # The characters' refusal is the station's own, word for word.
        failures.append("%s: the page says %r, the station %r" % (case["name"], page_words, station_words))
    return failures


def hex_cases(page, limits):
    """Track 2 raw, as hex text; track 1 holds a byte, so that an empty track 2
    still writes a card."""
    failures = []
    for case in cases("hex_cases.json"):
        if "\n" in case["text"] or "\r" in case["text"]:
            # A one-line field holds no line break (a browser drops it from a
            # paste), so the page never meets these; the station's API does.
            assert page.fill("write-t2", case["text"]) != case["text"]
            continue
        infos, _, can_write = page_shows(page, ["41", case["text"], ""], raw=True)
        status, answer = page.api("POST", "/api/write", {"raw": True, "tracks": ["41", case["text"], ""]})
        if "bytes" in case:
            count = len(case["bytes"]) // 2
            shown = "%d of at most %d bytes" % (count, limits["track_bytes"])
            if not infos[1].startswith(shown) or not can_write or status != 200:
                failures.append("%s: the table reads %d bytes; the page shows %r, the station answered %d %s" % (
                    case["name"], count, infos[1], status, answer))
            continue
        words = "track 2: hex text: " + case["problem"]
        if infos[1] != "Refused: " + words or can_write or status != 400 or words not in answer.get("error", ""):
            failures.append("%s: the table refuses %r; the page shows %r, the station answered %d %s" % (
                case["name"], words, infos[1], status, answer))
    return failures


if __name__ == "__main__":
    sys.exit(main())
