/* SPDX-License-Identifier: MIT */
/* Reads a card on each of several readers/encoders at once, one thread per
 * device; Ctrl-C ends every wait. The handle API's example in docs/api.md.
 * Exits with 0 when every device read a card, 1 otherwise.
 * Usage: read_many PORT...  (serial ports, or virtual devices' ports) */
#define _POSIX_C_SOURCE 200809L
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <tavexmsr_device.h>

enum { MAX_DEVICES = 8, SWIPE_TIMEOUT_MS = 30000 };

struct reader { msr_device *device; int rc; };
static struct reader readers[MAX_DEVICES];
static int device_count;

/* msr_interrupt is async-signal-safe: Ctrl-C wakes every waiting thread. */
static void stop_waiting(int signal_number) {
    int i;
    (void)signal_number;
    for (i = 0; i < device_count; ++i) msr_interrupt(readers[i].device);
}

static void *read_one(void *argument) {
    struct reader *reader = argument;
    char t1[MSR_TRACK_BUFFER_SIZE], t2[MSR_TRACK_BUFFER_SIZE], t3[MSR_TRACK_BUFFER_SIZE];
    /* Arms a read, sleeps until the swipe, collects the tracks; on a time-out
     * or an interrupt it cancels the read, so the device is not left armed. */
    reader->rc = msr_read_card(reader->device, SWIPE_TIMEOUT_MS, t1, t2, t3);
    if (reader->rc == MSR_STATUS_OK) printf("track 1: %s | track 2: %s\n", t1, t2);
    else printf("no card: %s\n", msr_result_text(reader->rc));
    return NULL;
}

int main(int argc, char **argv) {
    pthread_t threads[MAX_DEVICES];
    int i, rc, failed;
    for (i = 1; i < argc && device_count < MAX_DEVICES; ++i) {
        if ((rc = msr_open(argv[i], 9600, &readers[device_count].device)) == MSR_SUCCESS) ++device_count;
        else fprintf(stderr, "%s: %s\n", argv[i], msr_result_text(rc));
    }
    failed = device_count != argc - 1; /* a port did not open, or there were too many */
    signal(SIGINT, stop_waiting);
    puts("swipe a card on each reader/encoder");
    /* Devices share nothing: each thread has its own, and none waits for another. */
    for (i = 0; i < device_count; ++i) pthread_create(&threads[i], NULL, read_one, &readers[i]);
    for (i = 0; i < device_count; ++i) pthread_join(threads[i], NULL);
    signal(SIGINT, SIG_DFL); /* no interrupt may reach a device once it is closed */
    for (i = 0; i < device_count; ++i) {
        if (readers[i].rc != MSR_STATUS_OK) failed = 1; /* no card: a time-out, an interrupt, a fault */
        msr_close(readers[i].device);
    }
    return failed;
}
