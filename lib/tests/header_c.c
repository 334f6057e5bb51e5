/* pelorin.h from C99 with every warning an error (-std=c99 -pedantic), and
   the shared library linked from C: the calls that need no network. */

#include <pelorin.h>
#include <stdio.h>
#include <string.h>

static int failures = 0;

static void expect(int ok, const char *what) {
    if (!ok) {
        fprintf(stderr, "failed: %s\n", what);
        ++failures;
    }
}

static int count(const pelorin_answer *answer, void *user) {
    (void)answer;
    ++*(int *)user;
    return 0;
}

int main(void) {
    pelorin_options *options = pelorin_options_new();
    pelorin_ask *ask = NULL;
    char address[PELORIN_ADDRESS_SIZE];
    int calls = 0;
    expect(options != NULL, "options_new");
    expect(pelorin_options_set_port(options, 9) == PELORIN_OK, "set_port");
    expect(pelorin_options_set_family(options, 46) == PELORIN_OK, "set_family");
    expect(pelorin_options_add_host(options, "192.0.2.7:9", 0) == PELORIN_OK, "add_host");
    expect(pelorin_options_set_port(options, 0) == PELORIN_E_ARGUMENT, "set_port 0");
    expect(pelorin_find("", options, address, sizeof address, NULL) == PELORIN_E_ARGUMENT, "empty word");
    expect(pelorin_find_all("w", options, NULL, NULL) == PELORIN_E_ARGUMENT, "no callback");
    expect(pelorin_ask_start(NULL, options, &ask) == PELORIN_E_ARGUMENT && ask == NULL, "start NULL word");
    expect(pelorin_ask_step(NULL, count, &calls) == PELORIN_E_ARGUMENT, "step NULL");
    expect(strcmp(pelorin_strerror(PELORIN_E_NO_ANSWER), "no answer") == 0, "strerror");
    expect(strlen(pelorin_version()) >= 5, "version");
    pelorin_options_free(options);
    return failures == 0 ? 0 : 1;
}
