/* SPDX-License-Identifier: MIT */
/* A device on a byte stream of the program's own: its standard input and
 * output, so that whatever a shell connects there stands in for the serial
 * port (a terminal opened read-write, a pipe to a bridge program). Runs the
 * link test and reads a card; messages go to standard error.
 * Usage: stream_stdio <>PORT >&0   (a terminal set raw: stty -F PORT raw -echo) */
#define _POSIX_C_SOURCE 200809L
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <unistd.h>
#include <tavexmsr_device.h>

struct pipes { int in, out, wake[2]; };  /* wake: a pipe that ends a wait */

static int MSR_CALL write_some(void *context, const unsigned char *bytes, int length, int timeout_ms) {
    struct pipes *s = context;
    struct pollfd room = {s->out, POLLOUT, 0};
    int ready = poll(&room, 1, timeout_ms);
    ssize_t n;
    if (ready <= 0) return ready == 0 || errno == EINTR ? 0 : -1;  /* no room in time: 0 */
    n = write(s->out, bytes, (size_t)length);
    if (n < 0) return errno == EAGAIN || errno == EINTR ? 0 : -1;
    return (int)n;                                 /* the library asks again for the rest */
}

static int MSR_CALL read_some(void *context, unsigned char *buffer, int capacity) {
    struct pipes *s = context;
    ssize_t n = read(s->in, buffer, (size_t)capacity);
    if (n == 0) return -1;                         /* end of file: the stream has ended */
    if (n < 0) return errno == EAGAIN || errno == EINTR ? 0 : -1;
    return (int)n;
}

static int MSR_CALL wait_for_byte(void *context, int timeout_ms) {
    struct pipes *s = context;
    struct pollfd p[2] = {{s->in, POLLIN, 0}, {s->wake[0], POLLIN, 0}};
    char drained[16];
    if (poll(p, 2, timeout_ms) < 0) return errno == EINTR ? 0 : -1;
    if (p[1].revents & POLLIN) {                   /* woken: empty the pipe, report 0 */
        while (read(s->wake[0], drained, sizeof drained) > 0) {}
        return 0;
    }
    if (p[0].revents & POLLIN) return 1;
    return p[0].revents & (POLLERR | POLLHUP | POLLNVAL) ? -1 : 0;
}

static void MSR_CALL wake(void *context) {        /* msr_interrupt: any thread, signal-safe */
    struct pipes *s = context;
    ssize_t ignored = write(s->wake[1], "!", 1);   /* a full pipe holds a wake already */
    (void)ignored;
}

static void MSR_CALL close_pipes(void *context) {
    struct pipes *s = context;
    close(s->wake[0]);
    close(s->wake[1]);
}

int main(void) {
    struct pipes s = {STDIN_FILENO, STDOUT_FILENO, {-1, -1}};
    msr_stream stream = {&s, write_some, read_some, wait_for_byte, wake, close_pipes};
    msr_device *device;
    char t1[MSR_TRACK_BUFFER_SIZE], t2[MSR_TRACK_BUFFER_SIZE], t3[MSR_TRACK_BUFFER_SIZE];
    int rc;

    if (pipe(s.wake) != 0) {
        perror("pipe");
        return 1;
    }
    /* Nothing may block outside the waits: every descriptor is non-blocking. */
    fcntl(s.in, F_SETFL, fcntl(s.in, F_GETFL) | O_NONBLOCK);
    fcntl(s.out, F_SETFL, fcntl(s.out, F_GETFL) | O_NONBLOCK);
    fcntl(s.wake[0], F_SETFL, O_NONBLOCK);
    fcntl(s.wake[1], F_SETFL, O_NONBLOCK);
    if (msr_open_stream(&stream, 9600, &device) != MSR_SUCCESS) return 1;

    if ((rc = msr_comm_test(device)) != MSR_CMD_OK) {
        fprintf(stderr, "no reader/encoder answers: %s\n", msr_result_text(rc));
    } else {
        fputs("swipe a card\n", stderr);
        rc = msr_read_card(device, 30000, t1, t2, t3);
        if (rc == MSR_STATUS_OK) fprintf(stderr, "track 1: %s\ntrack 2: %s\n", t1, t2);
        else fprintf(stderr, "the read failed: %s\n", msr_result_text(rc));
    }
    msr_close(device);                             /* calls close_pipes */
    return rc == MSR_STATUS_OK ? 0 : 2;
}
