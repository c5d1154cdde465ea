/* SPDX-License-Identifier: MIT */
/* Reads a card on each of several readers/encoders at once, one thread per
 * device; Ctrl-C ends every wait. The Windows form of the handle API's
 * example, examples/read_many.c (threads and a console control handler).
 * Exits with 0 when every device read a card, 1 otherwise.
 * Usage: read_many PORT...  (COM3, \\.\COM12, ...) */
#include <stdio.h>
#include <windows.h>
#include <tavexmsr_device.h>

enum { MAX_DEVICES = 8, SWIPE_TIMEOUT_MS = 30000 };

struct reader { msr_device *device; int rc; };
static struct reader readers[MAX_DEVICES];
static int device_count;

/* Windows runs this on a thread of its own at Ctrl-C or Ctrl-Break;
 * msr_interrupt never blocks, and wakes every waiting thread. */
static BOOL WINAPI stop_waiting(DWORD event) {
    int i;
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    for (i = 0; i < device_count; ++i) msr_interrupt(readers[i].device);
    return TRUE;
}

static DWORD WINAPI read_one(LPVOID argument) {
    struct reader *reader = argument;
    char t1[MSR_TRACK_BUFFER_SIZE], t2[MSR_TRACK_BUFFER_SIZE], t3[MSR_TRACK_BUFFER_SIZE];
    /* Arms a read, sleeps until the swipe, collects the tracks; on a time-out
     * or an interrupt it cancels the read, so the device is not left armed. */
    reader->rc = msr_read_card(reader->device, SWIPE_TIMEOUT_MS, t1, t2, t3);
    if (reader->rc == MSR_STATUS_OK) printf("track 1: %s | track 2: %s\n", t1, t2);
    else printf("no card: %s\n", msr_result_text(reader->rc));
    return 0;
}

int main(int argc, char **argv) {
    HANDLE threads[MAX_DEVICES];
    int i, rc, failed, started = 0;
    for (i = 1; i < argc && device_count < MAX_DEVICES; ++i) {
        if ((rc = msr_open(argv[i], 9600, &readers[device_count].device)) == MSR_SUCCESS) ++device_count;
        else fprintf(stderr, "%s: %s\n", argv[i], msr_result_text(rc));
    }
    failed = device_count != argc - 1; /* a port did not open, or there were too many */
    SetConsoleCtrlHandler(stop_waiting, TRUE);
    puts("swipe a card on each reader/encoder");
    /* Devices share nothing: each thread has its own, and none waits for another. */
    for (i = 0; i < device_count; ++i) {
        threads[started] = CreateThread(NULL, 0, read_one, &readers[i], 0, NULL);
        if (threads[started] != NULL) ++started;
    }
    WaitForMultipleObjects((DWORD)started, threads, TRUE, INFINITE);
    for (i = 0; i < started; ++i) CloseHandle(threads[i]);
    SetConsoleCtrlHandler(stop_waiting, FALSE); /* no interrupt may reach a device once it is closed */
    for (i = 0; i < device_count; ++i) {
        /* no card: a time-out, an interrupt, a fault, or no thread to read it */
        if (readers[i].rc != MSR_STATUS_OK) failed = 1;
        msr_close(readers[i].device);
    }
    return failed;
}
