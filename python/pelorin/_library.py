"""libpelorin through ctypes: which file is loaded, and the prototypes of its calls.

The library is looked for in this order; the first that is found is loaded,
and the search stops there (a file that is found but cannot be loaded is an
ImportError, so a broken install shows instead of being passed over):

1. The file named by the environment variable PELORIN_LIBRARY, when it is
   set and not empty.
2. The library installed with this module: from the module's folder
   (PREFIX/lib/python3/dist-packages/pelorin/, or .../python3.X/site-packages/
   in a virtual environment), three folders up is PREFIX/lib; the library is
   looked for there, in its multiarch folder (PREFIX/lib/x86_64-linux-gnu/)
   and in PREFIX/lib64/. On Windows, where a DLL lives beside the programs:
   pelorin.dll in the module's own folder, then in PREFIX\bin (the module in
   PREFIX\Lib\site-packages\pelorin\, three folders up is PREFIX) and in
   PREFIX\Library\bin (conda's layout).
3. The system's, by the library's file name (libpelorin.so.1;
   libpelorin.1.dylib on macOS; pelorin.dll on Windows), as the dynamic
   loader finds it: this is how Debian's python3-pelorin finds libpelorin1's
   /usr/lib/<multiarch>/libpelorin.so.1. (Windows's loader looks in the
   system's folders and those added with os.add_dll_directory, not in PATH.)
4. ctypes.util.find_library("pelorin"), which on Windows looks in PATH.
"""

from __future__ import annotations

import ctypes
import ctypes.util
import os
import sys
import sysconfig

ENVIRONMENT = "PELORIN_LIBRARY"
# On Windows the DLL and Python each have their C runtime, so the DLL's errno
# is not Python's; a failed Winsock call leaves its code in the thread's last
# error, which ctypes keeps with use_last_error.
WINDOWS = sys.platform == "win32"

if sys.platform == "darwin":
    FILE_NAME = "libpelorin.1.dylib"
elif sys.platform == "win32":
    FILE_NAME = "pelorin.dll"
else:
    FILE_NAME = "libpelorin.so.1"


def installed_candidates(module_dir: str) -> list[str]:
    """The paths where the library installed beside the module in `module_dir` would be."""
    lib_dir = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(module_dir))))
    if sys.platform == "win32":
        folders = [os.path.abspath(module_dir), os.path.join(lib_dir, "bin"), os.path.join(lib_dir, "Library", "bin")]
        return [os.path.join(folder, FILE_NAME) for folder in folders]
    folders = [lib_dir]
    multiarch = sysconfig.get_config_var("MULTIARCH")
    if multiarch:
        folders.append(os.path.join(lib_dir, multiarch))
    lib64 = os.path.join(os.path.dirname(lib_dir), "lib64")
    if lib64 != lib_dir:
        folders.append(lib64)
    return [os.path.join(folder, FILE_NAME) for folder in folders]


def _open(path: str, why: str) -> ctypes.CDLL:
    try:
        return ctypes.CDLL(path, use_errno=True, use_last_error=WINDOWS)
    except OSError as error:
        raise ImportError(f"pelorin: cannot load libpelorin {why} ({path}): {error}", path=path) from error


def load(module_dir: str) -> tuple[ctypes.CDLL, str]:
    """Loads libpelorin by the rule above; the library and the path or name it was loaded by."""
    named = os.environ.get(ENVIRONMENT, "")
    if named:
        return _open(named, f"named by {ENVIRONMENT}"), named
    for path in installed_candidates(module_dir):
        if os.path.exists(path):
            return _open(path, "installed with the module"), path
    try:
        return ctypes.CDLL(FILE_NAME, use_errno=True, use_last_error=WINDOWS), FILE_NAME
    except OSError:
        pass
    found = ctypes.util.find_library("pelorin")
    if found:
        return _open(found, "found by ctypes.util.find_library"), found
    raise ImportError(
        f"pelorin: libpelorin not found: {ENVIRONMENT} is not set, no {FILE_NAME} is installed beside the module "
        f"({', '.join(installed_candidates(module_dir))}), and the system has none; install libpelorin1 or set "
        f"{ENVIRONMENT} to the library's path"
    )


# The C types of pelorin.h.


class OptionsHandle(ctypes.Structure):
    """struct pelorin_options, opaque."""


class AskHandle(ctypes.Structure):
    """struct pelorin_ask, opaque."""


class CAnswer(ctypes.Structure):
    """struct pelorin_answer; may grow at its end, so only read through a pointer."""

    _fields_ = [
        ("address", ctypes.c_char_p),
        ("port", ctypes.c_uint),
        ("responder", ctypes.c_char_p),
        ("responder_port", ctypes.c_uint),
        ("flags", ctypes.c_uint),
    ]


# pelorin_socket: SOCKET (a pointer-sized unsigned integer) on Windows, an int elsewhere.
Socket = ctypes.c_size_t if sys.platform == "win32" else ctypes.c_int

OptionsPointer = ctypes.POINTER(OptionsHandle)
AskPointer = ctypes.POINTER(AskHandle)
AnswerFunction = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.POINTER(CAnswer), ctypes.c_void_p)

OK = 0
E_NO_ANSWER = -1
E_REFUSED = -2
E_NOT_SENT = -3
E_ARGUMENT = -4
E_SYSTEM = -5
E_MEMORY = -6

MAX_WORD = 1024
MAX_HOSTS = 256
MAX_INTERFACE = 15
MAX_TIMEOUT_MS = 3600000
MAX_TRIES = 10

ON_SUBNET = 1
FOREIGN_LOOPBACK = 2
OVER_IPV6 = 4

_PROTOTYPES = {
    "pelorin_strerror": (ctypes.c_char_p, [ctypes.c_int]),
    "pelorin_version": (ctypes.c_char_p, []),
    "pelorin_options_new": (OptionsPointer, []),
    "pelorin_options_free": (None, [OptionsPointer]),
    "pelorin_options_set_port": (ctypes.c_int, [OptionsPointer, ctypes.c_uint]),
    "pelorin_options_set_timeout_ms": (ctypes.c_int, [OptionsPointer, ctypes.c_uint]),
    "pelorin_options_set_tries": (ctypes.c_int, [OptionsPointer, ctypes.c_uint]),
    "pelorin_options_add_host": (ctypes.c_int, [OptionsPointer, ctypes.c_char_p, ctypes.c_int]),
    "pelorin_options_set_interface": (ctypes.c_int, [OptionsPointer, ctypes.c_char_p]),
    "pelorin_options_set_family": (ctypes.c_int, [OptionsPointer, ctypes.c_int]),
    "pelorin_options_set_source_port": (ctypes.c_int, [OptionsPointer, ctypes.c_uint]),
    "pelorin_options_set_first": (ctypes.c_int, [OptionsPointer, ctypes.c_int]),
    "pelorin_ask_start": (ctypes.c_int, [ctypes.c_char_p, OptionsPointer, ctypes.POINTER(AskPointer)]),
    "pelorin_ask_sockets": (ctypes.c_size_t, [AskPointer, ctypes.POINTER(Socket), ctypes.c_size_t]),
    "pelorin_ask_timeout_ms": (ctypes.c_int, [AskPointer]),
    "pelorin_ask_step": (ctypes.c_int, [AskPointer, AnswerFunction, ctypes.c_void_p]),
    "pelorin_ask_dropped": (ctypes.c_uint64, [AskPointer]),
    "pelorin_ask_free": (None, [AskPointer]),
}


def declare(library: ctypes.CDLL, path: str) -> None:
    """Gives each call the module uses its C prototype; ImportError when one is missing."""
    for name, (restype, argtypes) in _PROTOTYPES.items():
        try:
            function = getattr(library, name)
        except AttributeError:
            raise ImportError(f"pelorin: {path} has no {name}: not libpelorin 1, or too old", path=path) from None
        function.restype = restype
        function.argtypes = argtypes
