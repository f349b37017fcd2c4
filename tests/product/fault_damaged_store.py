"""Fault case 8: "activities.bin" damaged in the middle (a broken record between whole ones) and
cut off at its end. Start-up sets the damaged file aside unchanged, goes on and goes online; the
whole records before and after the damage reach the server once; the broken and the cut-off
record cannot be read back and are left in the set-aside copy. A second start finds a sound file
and sends nothing twice."""
import glob
import time

import harness


def monitored(window):
    return window.app == "Visual Studio Code"


def damaged_store(lab):
    """Five records from an hour ago, the third broken in its middle (an unknown field header where
    its curated title begins), then the first half of a sixth. Returns the file's bytes, the whole
    records' bytes and their activities."""
    base = int(time.time()) - 3600
    records, kept, whole = [], [], []
    for i in range(6):
        window = harness.planned_window("kept-%d.txt - Visual Studio Code" % i, "Visual Studio Code", 5,
                                        "kept-%d.txt" % i)
        start, duration = base + 120 * i, 60 + i
        record = bytearray(harness.window_record(start, duration, window, True))
        if i == 2:
            title = window.title.encode()
            record[record.index(title) + len(title)] = 0x6E
        elif i == 5:
            record = record[:len(record) // 2]
        else:
            kept.append(bytes(record))
            whole.append(harness.Expected(window, True, (start, start), (start + duration, start + duration),
                                          duration))
        records.append(bytes(record))
    content = b"".join(records)
    with open(lab.tray.activities_bin, "wb") as f:
        f.write(content)
    return content, b"".join(kept), whole


def damaged_file(lab):
    content, kept, expected = damaged_store(lab)
    home = lab.windows.open("calc-tool", "Home")
    code = lab.windows.open("code", "after.txt - Visual Studio Code", "Visual Studio Code", 5, "after.txt")
    lab.windows.activate(home)
    lab.server.start()
    run = lab.tray.start()
    notes = []
    log = lab.tray.log_text()
    if "Failed to unmarshal activity, error: " not in log:
        notes.append("error: no damage reported")
    aside = glob.glob(lab.tray.activities_bin + ".damaged-*")
    if len(aside) != 1 or open(aside[0], "rb").read() != content:
        notes.append("error: the damaged file was not set aside unchanged (%r)" % aside)
    # Nothing has finished since the start: the file holds the whole records, each once.
    if open(lab.tray.activities_bin, "rb").read() != kept:
        notes.append("error: activities.bin does not hold exactly the whole records")
    # Start-up went on: tracking and the link work, and the program ends by its menu.
    switches = lab.windows.run_script([(code, 8)])
    stop = lab.tray.quit_from_menu()
    expected += harness.expected_activities((home, run), switches, monitored, stop)

    lab.windows.activate(home)
    lab.tray.start()
    if "Failed to unmarshal" in lab.tray.log_text():
        notes.append("error: damage reported again after the rewrite")
    events = harness.settled_events(lab, len(expected))
    return harness.tally("", expected, events, "; ".join(notes))


CASES = [harness.Case(8, "damaged activities.bin (middle and tail)", damaged_file)]
