/* find.c: finds a service through pelorin responders, blocking.
 *
 *     find WORD [HOST[:PORT]...]         the first usable answer
 *     find --all WORD [HOST[:PORT]...]   every responder within the timeout
 *
 * Without HOST the question is broadcast on every interface; with hosts,
 * only they are asked. Build:
 *
 *     cc -std=c99 find.c $(pkg-config --cflags --libs pelorin) -o find
 */
#include <inttypes.h>
#include <pelorin.h>
#include <stdio.h>
#include <string.h>

static int print_answer(const pelorin_answer* answer, void* user) {
    (void)user;
    printf("%s:%u from %s:%u%s\n", answer->address, answer->port, answer->responder, answer->responder_port,
           (answer->flags & PELORIN_FOREIGN_LOOPBACK) ? " (unusable: loopback of another host)" : "");
    return 0; /* 0: go on listening until the timeout */
}

int main(int argc, char** argv) {
    int all = argc > 1 && strcmp(argv[1], "--all") == 0;
    int first = 1 + all, i, r;
    pelorin_options* options;

    if (argc <= first) {
        fprintf(stderr, "usage: find [--all] WORD [HOST[:PORT]...]\n");
        return 2;
    }
    options = pelorin_options_new();
    if (options == NULL) {
        fprintf(stderr, "find: %s\n", pelorin_strerror(PELORIN_E_MEMORY));
        return 1;
    }
    for (i = first + 1; i < argc; ++i) {
        r = pelorin_options_add_host(options, argv[i], 0);
        if (r != PELORIN_OK) {
            fprintf(stderr, "find: %s: %s\n", argv[i], pelorin_strerror(r));
            pelorin_options_free(options);
            return 2;
        }
    }

    if (all) {
        uint64_t dropped = 0;
        r = pelorin_find_all_dropped(argv[first], options, print_answer, NULL, &dropped);
        if (dropped > 0)
            fprintf(stderr, "find: %" PRIu64 " replies dropped by this host; some responders may be missing\n",
                    dropped);
    } else {
        char address[PELORIN_ADDRESS_SIZE];
        unsigned port;
        r = pelorin_find(argv[first], options, address, sizeof address, &port);
        if (r == PELORIN_OK) printf("%s:%u\n", address, port);
    }
    pelorin_options_free(options);

    if (r != PELORIN_OK) {
        fprintf(stderr, "find: %s: %s\n", argv[first], pelorin_strerror(r));
        return 1;
    }
    return 0;
}
