"""Statuses of the C library as Python exceptions.  Every exception the
package raises for a status is a VantrelError, carrying .status (the code),
.name (its name in vantrel.h) and .text (vantrel_strerror); each is also the
built-in exception that fits, so `except ValueError` or `except OSError`
catch what they should."""
from __future__ import annotations

import enum

from ._native import lib


class Status(enum.IntEnum):
    """The statuses of vantrel.h (VANTREL_OK, VANTREL_ENULL, ...)."""
    OK = 0
    ENULL = 1
    EL = 2
    EBETA = 3
    EK = 4
    EEPS = 5
    ENOMODE = 6
    ENOCROSSING = 7
    ERANGE = 8
    EOPEN = 9
    EIO = 10
    EFORMAT = 11
    ENOMEM = 12
    EREFUSED = 13
    EINTERNAL = 14
    ECHI = 15
    EARG = 16
    ECANCELED = 17
    ENOCUTOFF = 18


def strerror(status: int) -> str:
    """The library's text for a status (any integer)."""
    text: bytes = lib.vantrel_strerror(int(status))
    return text.decode("utf-8", "replace")


class VantrelError(Exception):
    """A status other than VANTREL_OK."""

    status: int
    name: str
    text: str
    context: str

    def __init__(self, status: int, context: str = "") -> None:
        self.status = int(status)
        try:
            self.name = "VANTREL_" + Status(self.status).name
        except ValueError:
            self.name = f"status {self.status}"
        self.text = strerror(self.status)
        self.context = context
        super().__init__(f"{context}: {self.text}" if context else self.text)

    def __str__(self) -> str:
        return str(self.args[0])


class ArgumentError(VantrelError, ValueError):
    """A point or argument outside the domain (l, beta, K, eps or phimin,
    chi, no closed mode, no crossing, l = 0, outside a table's range, a
    refused table request, a threshold kind or thread count out of range)."""


class TableFormatError(VantrelError, ValueError):
    """The file is not a table: foreign, truncated or inconsistent."""


class TableFileError(VantrelError, OSError):
    """A file could not be opened, created, read or written."""


class InternalError(VantrelError, RuntimeError):
    """A computation that should not fail did (a fault of the library)."""


class OutOfMemoryError(VantrelError, MemoryError):
    """The library could not get the memory it needed."""


_CLASSES: dict[int, type[VantrelError]] = {
    Status.EFORMAT: TableFormatError,
    Status.EOPEN: TableFileError,
    Status.EIO: TableFileError,
    Status.ENOMEM: OutOfMemoryError,
    Status.EINTERNAL: InternalError,
    Status.ECANCELED: VantrelError,
}


def error(status: int, context: str = "") -> VantrelError:
    """The exception for a status (not raised)."""
    return _CLASSES.get(status, ArgumentError)(status, context)


def check(status: int, context: str = "") -> None:
    """Raises the exception of a status other than VANTREL_OK."""
    if status != Status.OK:
        raise error(status, context)
