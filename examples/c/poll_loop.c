/* poll_loop.c: asks pelorin responders from a program's own poll(2) loop,
 * here beside standard input, which the loop keeps serving meanwhile: what
 * is typed is echoed back while the answers come.
 *
 *     poll_loop WORD [HOST[:PORT]...]
 *
 * Every responder's answer is printed as it comes; the ask ends at its
 * timeout. Build:
 *
 *     cc -std=c99 poll_loop.c $(pkg-config --cflags --libs pelorin) -o poll_loop
 */
#define _POSIX_C_SOURCE 200809L
#include <errno.h>
#include <pelorin.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

static int print_answer(const pelorin_answer* answer, void* user) {
    (void)user;
    printf("%s:%u from %s:%u\n", answer->address, answer->port, answer->responder, answer->responder_port);
    fflush(stdout);
    return 0; /* non-zero would end the ask here */
}

/* The arrays poll(2) is given, grown as the ask's sockets need. */
struct loop {
    pelorin_socket* sockets;
    struct pollfd* fds;
    size_t room;
    int with_stdin;
};

/* Waits until one of the ask's sockets or standard input is readable, or
 * until the ask's next deadline; serves standard input if it is readable. */
static int wait_for(const pelorin_ask* ask, struct loop* loop) {
    size_t n = pelorin_ask_sockets(ask, NULL, 0), got, i;

    if (n + 1 > loop->room) {
        pelorin_socket* sockets = realloc(loop->sockets, (n + 1) * sizeof *sockets);
        struct pollfd* fds;
        if (sockets == NULL) return PELORIN_E_MEMORY;
        loop->sockets = sockets;
        fds = realloc(loop->fds, (n + 1) * sizeof *fds);
        if (fds == NULL) return PELORIN_E_MEMORY;
        loop->fds = fds;
        loop->room = n + 1;
    }
    got = pelorin_ask_sockets(ask, loop->sockets, n);
    if (got < n) n = got;
    for (i = 0; i < n; ++i) {
        loop->fds[i].fd = loop->sockets[i];
        loop->fds[i].events = POLLIN;
        loop->fds[i].revents = 0;
    }
    loop->fds[n].fd = loop->with_stdin ? STDIN_FILENO : -1; /* poll skips a negative fd */
    loop->fds[n].events = POLLIN;
    loop->fds[n].revents = 0;

    if (poll(loop->fds, n + 1, pelorin_ask_timeout_ms(ask)) < 0 && errno != EINTR) {
        perror("poll_loop: poll");
        return PELORIN_E_SYSTEM;
    }
    /* The ask's sockets are the library's: pelorin_ask_step reads them. */
    if (loop->fds[n].fd >= 0 && loop->fds[n].revents != 0) {
        char bytes[256];
        ssize_t got = read(STDIN_FILENO, bytes, sizeof bytes);
        if (got <= 0) {
            loop->with_stdin = 0; /* end of input: stop watching it */
        } else {
            fwrite(bytes, 1, (size_t)got, stdout);
            fflush(stdout);
        }
    }
    return PELORIN_OK;
}

int main(int argc, char** argv) {
    pelorin_options* options;
    pelorin_ask* ask = NULL;
    struct loop loop = {NULL, NULL, 0, 1};
    int i, r;

    if (argc < 2) {
        fprintf(stderr, "usage: poll_loop WORD [HOST[:PORT]...]\n");
        return 2;
    }
    options = pelorin_options_new();
    if (options == NULL) {
        fprintf(stderr, "poll_loop: %s\n", pelorin_strerror(PELORIN_E_MEMORY));
        return 1;
    }
    for (i = 2; i < argc; ++i) {
        r = pelorin_options_add_host(options, argv[i], 0);
        if (r != PELORIN_OK) {
            fprintf(stderr, "poll_loop: %s: %s\n", argv[i], pelorin_strerror(r));
            pelorin_options_free(options);
            return 2;
        }
    }

    r = pelorin_ask_start(argv[1], options, &ask);
    pelorin_options_free(options); /* the ask keeps a copy of what it needs */
    /* pelorin_ask_step does what is due and returns 1 while the ask goes
     * on, then how it ended. */
    if (r == PELORIN_OK) {
        while ((r = pelorin_ask_step(ask, print_answer, NULL)) == 1) {
            r = wait_for(ask, &loop);
            if (r != PELORIN_OK) break;
        }
    }
    if (r == PELORIN_OK) fprintf(stderr, "poll_loop: answers: %u\n", pelorin_ask_answers(ask));
    pelorin_ask_free(ask);
    free(loop.sockets);
    free(loop.fds);

    if (r != PELORIN_OK) {
        fprintf(stderr, "poll_loop: %s: %s\n", argv[1], pelorin_strerror(r));
        return 1;
    }
    return 0;
}
