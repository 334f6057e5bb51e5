/* A small Windows program over pelorin.dll, as a Windows developer would
 * write one: `find WORD HOST PORT` asks with pelorin_find and prints
 * "ADDRESS:PORT"; `find --loop WORD HOST PORT` does the same with an ask
 * driven by its own WSAPoll loop on the library's sockets. Exit status 0
 * with an answer, else 1 with pelorin_strerror's text. */

#include <winsock2.h>

#include <pelorin.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int on_answer(const pelorin_answer *answer, void *user) {
    printf("%s:%u\n", answer->address, answer->port);
    ++*(int *)user;
    return 1;
}

static int ask_in_loop(const char *word, const pelorin_options *options) {
    pelorin_ask *ask;
    int answers = 0;
    int r = pelorin_ask_start(word, options, &ask);
    if (r != PELORIN_OK) return r;
    while ((r = pelorin_ask_step(ask, on_answer, &answers)) == 1) {
        pelorin_socket sockets[8];
        WSAPOLLFD polled[8];
        size_t n = pelorin_ask_sockets(ask, sockets, 8);
        size_t i;
        for (i = 0; i < n && i < 8; ++i) {
            polled[i].fd = sockets[i];
            polled[i].events = POLLRDNORM;
            polled[i].revents = 0;
        }
        if (n > 0) {
            WSAPoll(polled, (ULONG)i, pelorin_ask_timeout_ms(ask));
        } else {
            Sleep((DWORD)pelorin_ask_timeout_ms(ask));
        }
    }
    pelorin_ask_free(ask);
    return r;
}

int main(int argc, char **argv) {
    int loop = argc > 1 && strcmp(argv[1], "--loop") == 0;
    char address[PELORIN_ADDRESS_SIZE];
    unsigned port = 0;
    pelorin_options *options;
    int r;
    if (argc != 4 + loop) {
        fprintf(stderr, "usage: find [--loop] WORD HOST PORT\n");
        return 2;
    }
    options = pelorin_options_new();
    if (options == NULL || pelorin_options_add_host(options, argv[2 + loop], 0) != PELORIN_OK ||
        pelorin_options_set_port(options, (unsigned)atoi(argv[3 + loop])) != PELORIN_OK ||
        pelorin_options_set_timeout_ms(options, 3000) != PELORIN_OK) {
        fprintf(stderr, "find: bad options\n");
        return 2;
    }
    if (loop) {
        pelorin_options_set_first(options, 1);
        r = ask_in_loop(argv[1 + loop], options);
    } else {
        r = pelorin_find(argv[1], options, address, sizeof address, &port);
        if (r == PELORIN_OK) printf("%s:%u\n", address, port);
    }
    pelorin_options_free(options);
    if (r != PELORIN_OK) {
        printf("%s\n", pelorin_strerror(r));
        return 1;
    }
    return 0;
}
