"""The C library libvantrel, loaded with ctypes from beside this file (where
the package build puts it), or from where an installed library lies when the
package was built against it (_library.py, written by the build), and the
prototypes of the functions the package calls.  VANTREL_LIBRARY, when set,
names another library file to load instead (the tests use it to run this
source tree against a build directory's library); an installed package
needs no variable."""
from __future__ import annotations

import ctypes
import importlib
import os
import re
from typing import Any

import numpy as np
import numpy.typing as npt

_HERE = os.path.dirname(os.path.abspath(__file__))
_LIBRARY_NAME = re.compile(r"^libvantrel\.so\.\d+$")


def _library_path() -> str:
    override = os.environ.get("VANTREL_LIBRARY")
    if override:
        return override
    try:  # built against an installed library: its path, recorded by the build
        recorded: str = importlib.import_module(f"{__package__}._library").LIBRARY
        return recorded
    except ImportError:
        pass
    found = sorted(n for n in os.listdir(_HERE) if _LIBRARY_NAME.match(n))
    if not found:
        raise ImportError(
            f"vantrel: no libvantrel.so.MAJOR in {_HERE}: the package was not built with its "
            "library (install it with: pip install --no-build-isolation --no-index ./python)")
    return os.path.join(_HERE, found[-1])


LIBRARY_PATH = _library_path()
lib = ctypes.CDLL(LIBRARY_PATH)


class CutoffStruct(ctypes.Structure):
    _fields_ = [("x", ctypes.c_double), ("D", ctypes.c_double), ("err", ctypes.c_double)]


class CutoffPointStruct(ctypes.Structure):
    _fields_ = [(name, ctypes.c_double)
                for name in ("x", "D", "err", "chi", "chi_err", "r", "phi", "dphi")]


class PhiStruct(ctypes.Structure):
    _fields_ = [("phi", ctypes.c_double), ("dphi", ctypes.c_double), ("err", ctypes.c_double)]


class HeaderStruct(ctypes.Structure):
    _fields_ = [("ltop", ctypes.c_int), ("betamax", ctypes.c_double),
                ("betamin", ctypes.c_double), ("nperfold", ctypes.c_double),
                ("nintbeta", ctypes.c_int), ("nl", ctypes.c_int), ("nbeta", ctypes.c_int)]


class DomainStruct(ctypes.Structure):
    _fields_ = [("l_min", ctypes.c_int), ("l_max", ctypes.c_int),
                ("beta_min", ctypes.c_double), ("beta_max", ctypes.c_double),
                ("eps_min", ctypes.c_double), ("eps_max", ctypes.c_double),
                ("eps_table", ctypes.c_double)]


# vantrel_cutoff_t as a numpy record: three doubles, as the C struct.
CUTOFF_DTYPE = np.dtype([("x", np.float64), ("D", np.float64), ("err", np.float64)])
assert CUTOFF_DTYPE.itemsize == ctypes.sizeof(CutoffStruct)
# vantrel_phi_t: three doubles.
PHI_DTYPE = np.dtype([("phi", np.float64), ("dphi", np.float64), ("err", np.float64)])
assert PHI_DTYPE.itemsize == ctypes.sizeof(PhiStruct)
# vantrel_cutoff_point_t likewise: eight doubles.
POINT_DTYPE = np.dtype([(name, np.float64) for name, _ in CutoffPointStruct._fields_])
assert POINT_DTYPE.itemsize == ctypes.sizeof(CutoffPointStruct)

_int, _dbl, _size, _ptr = ctypes.c_int, ctypes.c_double, ctypes.c_size_t, ctypes.c_void_p
_PROTOTYPES: dict[str, tuple[Any, list[Any]]] = {
    "vantrel_cutoff": (_int, [_int, _dbl, _int, _dbl, ctypes.POINTER(CutoffStruct)]),
    "vantrel_cutoffs_status": (_int, [_size, _ptr, _ptr, _ptr, _dbl, _ptr, _ptr]),
    "vantrel_phi": (_int, [_int, _dbl, _int, _dbl, _ptr]),
    "vantrel_phi_grid": (_int, [_dbl, _int, _size, _ptr, _size, _ptr, _ptr, _ptr, _int, _dbl, _ptr,
                                _int]),
    "vantrel_phi_grid_from": (_int, [_dbl, _int, _size, _ptr, _size, _ptr, _ptr, _ptr, _int, _dbl,
                                     _ptr, _int, _ptr]),
    "vantrel_cutoff_threshold": (_int, [_int, _dbl, _int, _int, _dbl, ctypes.POINTER(CutoffStruct)]),
    "vantrel_cutoffs_threshold": (_int, [_size, _ptr, _ptr, _ptr, _int, _ptr, _size, ctypes.c_uint,
                                         _ptr, _ptr]),
    "vantrel_cutoff_point": (_int, [_int, _dbl, _int, _int, _dbl,
                                    ctypes.POINTER(CutoffPointStruct)]),
    "vantrel_cutoff_points": (_int, [_size, _ptr, _ptr, _ptr, _int, _ptr, _size, ctypes.c_uint,
                                     _ptr, _ptr]),
    "vantrel_default_threads": (ctypes.c_uint, []),
    "vantrel_table_open": (_int, [ctypes.c_char_p, ctypes.POINTER(_ptr)]),
    "vantrel_table_close": (None, [_ptr]),
    "vantrel_table_cutoff": (_int, [_ptr, _int, _dbl, _int, ctypes.POINTER(CutoffStruct)]),
    "vantrel_table_cutoffs": (_int, [_ptr, _size, _ptr, _ptr, _ptr, _ptr, _ptr]),
    "vantrel_table_header": (_int, [_ptr, ctypes.POINTER(HeaderStruct)]),
    "vantrel_table_multipole": (_int, [_ptr, _int, ctypes.POINTER(_int)]),
    "vantrel_table_series": (_int, [_ptr, _int, _int, ctypes.POINTER(_size),
                                    ctypes.POINTER(ctypes.POINTER(_dbl)),
                                    ctypes.POINTER(ctypes.POINTER(_dbl)),
                                    ctypes.POINTER(ctypes.POINTER(_dbl))]),
    "vantrel_write_table_report": (_int, [_int, _int, ctypes.c_char_p,
                                          ctypes.POINTER(ctypes.c_long)]),
    "vantrel_write_table_cancellable": (_int, [_int, _int, ctypes.c_char_p,
                                               ctypes.POINTER(ctypes.c_long),
                                               ctypes.POINTER(_int)]),
    "vantrel_strerror": (ctypes.c_char_p, [_int]),
    "vantrel_version": (ctypes.c_char_p, []),
    "vantrel_domain": (_int, [ctypes.POINTER(DomainStruct)]),
}
for _name, (_restype, _argtypes) in _PROTOTYPES.items():
    _f = getattr(lib, _name)
    _f.restype = _restype
    _f.argtypes = _argtypes


# vantrel_phi once more, as the one-point path of vantrel.phi calls it: its
# result a PhiStruct (lib["name"] is a function object of its own, so
# lib.vantrel_phi keeps the prototype above).
phi_point = lib["vantrel_phi"]
phi_point.restype = _int
phi_point.argtypes = [_int, _dbl, _int, _dbl, ctypes.POINTER(PhiStruct)]


def pointer(a: npt.NDArray[Any]) -> ctypes.c_void_p:
    """The address of a contiguous numpy array, for a pointer argument."""
    return a.ctypes.data_as(_ptr)
