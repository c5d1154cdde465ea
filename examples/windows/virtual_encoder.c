/* SPDX-License-Identifier: MIT */
/* Writes a card and reads it back on the virtual reader/encoder of the zip,
 * bin\tavex-msr-emulator.exe, with the handle API: the loop of README.txt.
 * Start the emulator first; it prints the URL to give here.
 * Usage: virtual_encoder [URL]  (default tcp://127.0.0.1:5000) */
#include <stdio.h>
#include <tavexmsr_device.h>

int main(int argc, char **argv) {
    const char *port = argc > 1 ? argv[1] : "tcp://127.0.0.1:5000";
    char t1[MSR_TRACK_BUFFER_SIZE], t2[MSR_TRACK_BUFFER_SIZE], t3[MSR_TRACK_BUFFER_SIZE];
    msr_device *device;
    int rc = msr_open(port, 9600, &device);

    if (rc != MSR_SUCCESS) {
        fprintf(stderr, "%s: %s\n", port, msr_result_text(rc));
        return 1;
    }
    /* The virtual device swipes its card by itself once an operation is
     * armed; a real one waits (here up to 30 s) for a person to swipe. */
    rc = msr_write_card(device, 30000, "B1234^CARDHOLDER", "1234=5678", "");
    if (rc == MSR_STATUS_OK) rc = msr_read_card(device, 30000, t1, t2, t3);
    if (rc == MSR_STATUS_OK) printf("track 1: %s\ntrack 2: %s\n", t1, t2);
    else fprintf(stderr, "no card: %s\n", msr_result_text(rc));
    msr_close(device);
    return rc == MSR_STATUS_OK ? 0 : 2;
}
