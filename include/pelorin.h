/* pelorin.h: finding pelorin responders from inside a program.
 *
 * A pelorin responder answers a UDP datagram that holds its magic word with
 * the IPv4 address and TCP port of a service. This library asks the
 * question the way pelorin-ask does: on every interface's broadcast
 * address (or the hosts given), a few tries spread over the timeout, only
 * real answers believed and only from the addresses asked, each responder
 * once, a host that refuses (ICMP port unreachable) told apart from one
 * that is silent.
 *
 *     char address[PELORIN_ADDRESS_SIZE];
 *     unsigned port;
 *     if (pelorin_find("ALOHA", NULL, address, sizeof address, &port) == PELORIN_OK)
 *         connect_to(address, port);
 *
 * Build with `pkg-config --cflags --libs pelorin` (-lpelorin).
 *
 * Conventions of every call:
 * - Results are PELORIN_OK (0) or a negative PELORIN_E_* code;
 *   pelorin_strerror tells what a code means. Nothing is printed, no signal
 *   handler is set, no thread is started, the process is never ended.
 * - There is no global state: all state is in the objects the caller
 *   holds. Distinct objects may be used from distinct threads at once, and
 *   one pelorin_options may be read (passed as const) by several threads at
 *   once while none changes it.
 * - Every object made by a *_new or *_start call is released by its *_free
 *   call, which accepts NULL.
 * - Texts are NUL-terminated. A magic word is 1 to PELORIN_MAX_WORD bytes,
 *   any bytes but NUL, sent as it is.
 * - Callbacks must not free the ask they are called from; they return
 *   non-zero to end it instead.
 *
 * The header is C99 and C++ alike. Binary compatibility: the opaque types
 * may grow freely; pelorin_answer may gain members at its end only.
 */
#ifndef PELORIN_H
#define PELORIN_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* On Windows pelorin.dll's exports are listed in its .def file, and the
 * calls link through the import library (libpelorin.dll.a) or from the
 * static libpelorin.a alike. */
#if defined(__GNUC__) && !defined(_WIN32) && !defined(PELORIN_NO_VISIBILITY)
#define PELORIN_EXPORT __attribute__((visibility("default")))
#else
#define PELORIN_EXPORT
#endif

/* ---- Results ----------------------------------------------------------- */

/** Success: an answer came (or the call did what it was asked). */
#define PELORIN_OK 0
/** No usable answer came within the timeout. */
#define PELORIN_E_NO_ANSWER (-1)
/** Every host asked refused the question (ICMP port unreachable: no
 *  responder listens on that port there). Only hosts asked by unicast
 *  can refuse; a broadcast is never refused. */
#define PELORIN_E_REFUSED (-2)
/** The question could not be sent anywhere: no interface to broadcast on,
 *  an unknown interface name, no host could be resolved, or every send
 *  failed. */
#define PELORIN_E_NOT_SENT (-3)
/** A bad argument: a NULL that must not be, a number out of its range, a
 *  word that is empty or too long, a buffer too small. Nothing was sent. */
#define PELORIN_E_ARGUMENT (-4)
/** A system call failed (errno tells which error; on Windows
 *  WSAGetLastError too). */
#define PELORIN_E_SYSTEM (-5)
/** Memory ran out; nothing is left allocated. */
#define PELORIN_E_MEMORY (-6)

/** A short English text for a result: "no answer", "refused", ...; a text
 *  for unknown codes too. Never NULL; the text is static. */
PELORIN_EXPORT const char* pelorin_strerror(int result);

/** The library's version, "MAJOR.MINOR.PATCH". Static, never NULL. */
PELORIN_EXPORT const char* pelorin_version(void);

/* ---- Limits ------------------------------------------------------------ */

/** The most bytes of a magic word (a responder reads no more). */
#define PELORIN_MAX_WORD 1024
/** Room for a dotted IPv4 address and its NUL: "255.255.255.255". */
#define PELORIN_ADDRESS_SIZE 16
/** The most hosts one pelorin_options holds. */
#define PELORIN_MAX_HOSTS 256
/** The most distinct answers one ask keeps; later ones are passed over, so
 *  that an ask's memory stays bounded on any network. */
#define PELORIN_MAX_ANSWERS 4096

/* ---- Types ------------------------------------------------------------- */

/** How to ask; opaque. Wherever a `const pelorin_options *` is taken, NULL
 *  means the defaults. An ask copies what it needs when it starts, so the
 *  options may be changed or freed at once afterwards. */
typedef struct pelorin_options pelorin_options;

/** One ask in flight, driven by the caller's event loop; opaque. */
typedef struct pelorin_ask pelorin_ask;

/** A socket to wait on. A file descriptor here; SOCKET on Windows (the
 *  same type as Winsock's: UINT_PTR, without needing winsock2.h here). */
#ifdef _WIN32
typedef uintptr_t pelorin_socket;
#else
typedef int pelorin_socket;
#endif

/** pelorin_answer.flags: the service address lies on one of this host's
 *  subnets (when this host's interfaces cannot be listed, every address
 *  counts as on a subnet). Without it, it is reachable through a router if
 *  at all. */
#define PELORIN_ON_SUBNET 1u
/** pelorin_answer.flags: a loopback address (127.0.0.0/8) announced by a
 *  responder on another host: that responder has no usable IPv4 address,
 *  and the address would mean this host. Not usable; pelorin_find and an
 *  ask with pelorin_options_set_first pass such answers over. */
#define PELORIN_FOREIGN_LOOPBACK 2u
/** pelorin_answer.flags: the reply came over IPv6. */
#define PELORIN_OVER_IPV6 4u

/** One answer: a responder's announcement and where it came from. Owned by
 *  the library and valid only during the callback it is passed to; copy
 *  what is needed. May gain members at its end. */
typedef struct pelorin_answer {
    /** The service's IPv4 address, dotted: "192.168.1.20". */
    const char* address;
    /** The service's TCP port, 1..65535. */
    unsigned port;
    /** Where the reply came from: "192.168.1.20", "fe80::1%eth0". */
    const char* responder;
    /** The UDP port the reply came from. */
    unsigned responder_port;
    /** PELORIN_ON_SUBNET, PELORIN_FOREIGN_LOOPBACK, PELORIN_OVER_IPV6. */
    unsigned flags;
} pelorin_answer;

/** Called once for each answer. Returning non-zero ends the ask: no more
 *  answers, the call that called it returns PELORIN_OK. */
typedef int (*pelorin_answer_fn)(const pelorin_answer* answer, void* user);

/* ---- Options ----------------------------------------------------------- */

/** New options with the defaults: port 9999, timeout 1000 ms, 2 tries, a
 *  broadcast on every interface, family 0 (auto). NULL when memory runs
 *  out. */
PELORIN_EXPORT pelorin_options* pelorin_options_new(void);

/** Releases options; NULL is fine. */
PELORIN_EXPORT void pelorin_options_free(pelorin_options* options);

/** The UDP port responders listen on, 1..65535 (default 9999); a host added
 *  with a port of its own keeps it. PELORIN_E_ARGUMENT out of range. */
PELORIN_EXPORT int pelorin_options_set_port(pelorin_options* options, unsigned port);

/** How long an ask listens, 1..3600000 ms (default 1000). An ask for the
 *  first answer ends with it; one for all answers always takes this long
 *  (unless its callback ends it). PELORIN_E_ARGUMENT out of range. */
PELORIN_EXPORT int pelorin_options_set_timeout_ms(pelorin_options* options, unsigned ms);

/** How many times the question may go out, 1..10 (default 2), spread
 *  evenly over the timeout: try n leaves n * timeout / tries after the
 *  first. An ask for the first answer sends again only while none has
 *  come; an ask for all answers sends every try. PELORIN_E_ARGUMENT out of
 *  range. */
PELORIN_EXPORT int pelorin_options_set_tries(pelorin_options* options, unsigned tries);

/** Asks `host` instead of broadcasting; may be called up to
 *  PELORIN_MAX_HOSTS times, and every host is asked. `host` is a name or a
 *  numeric address, with a port of its own if wanted: "media.lan",
 *  "192.0.2.7", "192.0.2.7:9000", "fe80::1%eth0", "[fe80::1%eth0]:9000".
 *  Names are resolved when an ask starts (which may then block; numeric
 *  addresses never do). A host is asked on a socket connected to it, so
 *  that only its replies are heard and a refusal is told, unless
 *  `broadcast` is non-zero or it is a broadcast address of one of this
 *  host's subnets, 255.255.255.255 or multicast: then it is asked without
 *  a connection and any host may answer. With no host added an ask
 *  broadcasts on every interface (see pelorin_options_set_interface).
 *  PELORIN_E_ARGUMENT for NULL, an empty host, a bad port or too many
 *  hosts; PELORIN_E_MEMORY. */
PELORIN_EXPORT int pelorin_options_add_host(pelorin_options* options, const char* host, int broadcast);

/** Broadcasts on the interface of this name only ("eth0"), from its own
 *  address; NULL or "" for every interface (the default). Only a broadcast
 *  uses it. An interface that does not exist when an ask starts makes it
 *  PELORIN_E_NOT_SENT. PELORIN_E_ARGUMENT for a name longer than 15 bytes;
 *  PELORIN_E_MEMORY. */
PELORIN_EXPORT int pelorin_options_set_interface(pelorin_options* options, const char* name);

/** The address families to ask over: 4 (IPv4), 6 (IPv6), 46 (both), or 0
 *  (the default): IPv4, and IPv6 where IPv4 cannot be used (a broadcast
 *  with no IPv4 interface to go out on, a host with IPv6 addresses only).
 *  PELORIN_E_ARGUMENT for other values. */
PELORIN_EXPORT int pelorin_options_set_family(pelorin_options* options, int family);

/** The local UDP port to send from and receive on, 0..65535; 0 (the
 *  default) lets the system pick one. For networks whose firewalls let
 *  replies in to one port only. PELORIN_E_ARGUMENT out of range. */
PELORIN_EXPORT int pelorin_options_set_source_port(pelorin_options* options, unsigned port);

/** For pelorin_ask_start: non-zero makes the ask one for the first usable
 *  answer, as pelorin_find's (answers with PELORIN_FOREIGN_LOOPBACK are
 *  passed over, the ask ends after the first answer); 0 (the default) one
 *  for every responder, as pelorin_find_all's. pelorin_find and
 *  pelorin_find_all do not read it. */
PELORIN_EXPORT int pelorin_options_set_first(pelorin_options* options, int first);

/* ---- Blocking calls ---------------------------------------------------- */

/** Asks and waits for the first usable answer: copies its dotted address
 *  into `address` (`size` bytes, at least PELORIN_ADDRESS_SIZE) and stores
 *  its port in `*port` (when `port` is not NULL). When the question went
 *  out over both families, an IPv6 answer is taken only at the timeout, in
 *  case the same responder's IPv4 answer comes.
 *  PELORIN_OK, PELORIN_E_NO_ANSWER (after the timeout), PELORIN_E_REFUSED
 *  (as soon as every host refused), PELORIN_E_NOT_SENT, PELORIN_E_ARGUMENT
 *  (NULL word or address, size too small, a bad word), PELORIN_E_SYSTEM,
 *  PELORIN_E_MEMORY. */
PELORIN_EXPORT int pelorin_find(const char* word, const pelorin_options* options, char* address, size_t size,
                                unsigned* port);

/** Asks and calls `fn` once for each responder's answer until the timeout
 *  (or until `fn` returns non-zero). A responder that hears the question
 *  more than once (several tries, several interfaces, both families) is
 *  told once; answers with PELORIN_FOREIGN_LOOPBACK are told too, flagged.
 *  PELORIN_OK when `fn` was called at least once, else as pelorin_find;
 *  PELORIN_E_ARGUMENT for a NULL word or `fn`. */
PELORIN_EXPORT int pelorin_find_all(const char* word, const pelorin_options* options, pelorin_answer_fn fn, void* user);

/** pelorin_find_all, and in `*dropped` (when not NULL) the number of
 *  datagrams the system dropped for want of room in the receive buffer,
 *  where it tells (Linux; 0 elsewhere). More than 0 means some responders
 *  may not have been heard: ask again, perhaps with a longer timeout. */
PELORIN_EXPORT int pelorin_find_all_dropped(const char* word, const pelorin_options* options, pelorin_answer_fn fn,
                                            void* user, uint64_t* dropped);

/* ---- Inside an event loop (poll, GLib, libuv, Qt, asyncio) --------------
 *
 *     pelorin_ask *ask;
 *     int r = pelorin_ask_start("ALOHA", options, &ask);
 *     if (r == PELORIN_OK) {
 *         while ((r = pelorin_ask_step(ask, on_answer, user)) == 1) {
 *             pelorin_socket s[8];
 *             size_t n = pelorin_ask_sockets(ask, s, 8);    (n <= 8 here)
 *             ... wait until one of s[0..n) is readable, at most
 *                 pelorin_ask_timeout_ms(ask) milliseconds ...
 *         }
 *         pelorin_ask_free(ask);
 *     }
 *
 * Nothing here blocks, but for the resolution of host names in
 * pelorin_ask_start. The sockets are the library's: wait on them for
 * reading, never read, write or close them. The blocking calls are the same
 * loop over poll().
 */

/** Starts an ask: opens its sockets and sends the first try. `*ask` is set
 *  to the new ask on PELORIN_OK and to NULL otherwise. Results as
 *  pelorin_find's that come before any answer: PELORIN_E_NOT_SENT,
 *  PELORIN_E_ARGUMENT (NULL word or ask, a bad word), PELORIN_E_SYSTEM,
 *  PELORIN_E_MEMORY. */
PELORIN_EXPORT int pelorin_ask_start(const char* word, const pelorin_options* options, pelorin_ask** ask);

/** The sockets to wait on for reading: stores up to `max` of them in
 *  `sockets` and returns how many there are (which may be more than
 *  `max`; `sockets` may be NULL when `max` is 0). The set may shrink after
 *  each step (a host that refused is not heard any more); 0 once the ask
 *  is done. */
PELORIN_EXPORT size_t pelorin_ask_sockets(const pelorin_ask* ask, pelorin_socket* sockets, size_t max);

/** Within how many milliseconds pelorin_ask_step must be called even if no
 *  socket becomes readable (the next try, the end of the timeout), rounded
 *  up; 0 when it is due now; -1 once the ask is done (or for NULL). */
PELORIN_EXPORT int pelorin_ask_timeout_ms(const pelorin_ask* ask);

/** Does what is due: reads every datagram waiting (without blocking),
 *  calls `fn` for each new answer, sends the next try when its time has
 *  come, and ends the ask at its timeout. May be called at any time, as
 *  often as wanted. Returns 1 while the ask goes on; 0 when it has ended
 *  with an answer (or `fn` ended it); or, when it has ended without one,
 *  PELORIN_E_NO_ANSWER or PELORIN_E_REFUSED. Once ended it returns the
 *  same again. `fn` may be NULL (answers are then only counted).
 *  PELORIN_E_ARGUMENT for a NULL ask. */
PELORIN_EXPORT int pelorin_ask_step(pelorin_ask* ask, pelorin_answer_fn fn, void* user);

/** How the ask ended, as pelorin_ask_step returned it at the end
 *  (PELORIN_OK, PELORIN_E_NO_ANSWER, PELORIN_E_REFUSED); 1 while it goes
 *  on; PELORIN_E_ARGUMENT for NULL. */
PELORIN_EXPORT int pelorin_ask_result(const pelorin_ask* ask);

/** How many answers have been passed to the callbacks so far. */
PELORIN_EXPORT unsigned pelorin_ask_answers(const pelorin_ask* ask);

/** How many datagrams the system has dropped for want of room in the
 *  receive buffers so far, where it tells (Linux; 0 elsewhere). Complete
 *  once the ask is done. */
PELORIN_EXPORT uint64_t pelorin_ask_dropped(const pelorin_ask* ask);

/** How many addresses asked by unicast refused the question so far, and
 *  (in `*asked`, when not NULL) how many were asked on a connected socket,
 *  so that a refusal can be told. */
PELORIN_EXPORT unsigned pelorin_ask_refused(const pelorin_ask* ask, unsigned* asked);

/** Ends an ask at any time and releases it, its sockets closed; NULL is
 *  fine. */
PELORIN_EXPORT void pelorin_ask_free(pelorin_ask* ask);

#ifdef __cplusplus
}
#endif

#endif /* PELORIN_H */
