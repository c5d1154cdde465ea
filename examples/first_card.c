/* SPDX-License-Identifier: MIT */
/* Writes a card and reads it back with the handle API: the short example in
 * README.md. Usage: first_card [PORT]  (default /dev/ttyUSB0) */
#include <stdio.h>
#include <tavexmsr_device.h>

int main(int argc, char **argv) {
    const char *port = argc > 1 ? argv[1] : "/dev/ttyUSB0";
    char t1[MSR_TRACK_BUFFER_SIZE], t2[MSR_TRACK_BUFFER_SIZE], t3[MSR_TRACK_BUFFER_SIZE];
    msr_device *device;
    int rc = msr_open(port, 9600, &device);

    if (rc != MSR_SUCCESS) {
        fprintf(stderr, "%s: %s\n", port, msr_result_text(rc));
        return 1;
    }
    puts("swipe a card to write it, then again to read it back");
    /* Each call arms the device, sleeps until the swipe (at most 30 s) and
     * collects the device's answer; MSR_STATUS_OK is the device's success. */
    rc = msr_write_card(device, 30000, "B1234^CARDHOLDER", "1234=5678", "");
    if (rc == MSR_STATUS_OK) rc = msr_read_card(device, 30000, t1, t2, t3);
    if (rc == MSR_STATUS_OK) printf("track 1: %s\ntrack 2: %s\n", t1, t2);
    else fprintf(stderr, "no card: %s\n", msr_result_text(rc));
    msr_close(device);
    return rc == MSR_STATUS_OK ? 0 : 2;
}
