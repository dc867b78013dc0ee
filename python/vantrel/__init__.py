"""vantrel: the hyperspherical Bessel functions Phi_l^beta(chi) of curved
universes (open, K = -1; closed, K = +1; and flat, K = 0) and their cutoff
points.

The cutoff of (l, beta, K) at a threshold eps is the smallest
x = ln(beta S_K(chi)) at which l Phi_l^beta reaches eps; D = d(r Phi)/dchi
there, r = S_K(chi) = e^x / beta in curvature radii.

    >>> import vantrel
    >>> vantrel.cutoff(137, 42.5, -1)              # exact, any point, any eps
    >>> vantrel.cutoff(137, 42.5, -1, phimin=1e-10)   # where |Phi| itself reaches 1e-10
    >>> vantrel.cutoff_point(137, 42.5, -1).chi    # in chi, with Phi and dPhi/dchi there
    >>> vantrel.write_table(1500, 3000, "cutoffs.dat")
    >>> with vantrel.Table("cutoffs.dat") as t:
    ...     t.cutoff(137, 42.5, -1)                # interpolated
    ...     t.open(2).r                            # stored series
    >>> vantrel.phi(137, 42.5, -1, 3.5)            # Phi, dPhi/dchi, err
    >>> phi, dphi = vantrel.phi_grid(3000.0, -1, ls, chis, eps=1e-6)

Arguments broadcast as numpy arrays do; a status of the C library raises a
VantrelError (also a ValueError, OSError, MemoryError or RuntimeError as
fits) carrying .status and the library's .text.
"""
from ._errors import (ArgumentError, InternalError, OutOfMemoryError, Status, TableFileError,
                      TableFormatError, VantrelError, strerror)
from ._api import (BETA_MAX, BETA_MIN, EPS_MAX, EPS_MIN, EPS_TABLE, L_MAX, L_MIN, MODE_TOLERANCE,
                   PHI_L_MAX, cutoff, cutoff_point, default_threads, search_accuracy, version,
                   write_table)
from ._phi import Phi, PhiGrid, PhiGridCut, phi, phi_grid
from ._points import Cutoff, CutoffPoint
from ._table import Series, Table, TableHeader

__version__ = version()

__all__ = [
    "ArgumentError", "BETA_MAX", "BETA_MIN", "Cutoff", "CutoffPoint", "EPS_MAX", "EPS_MIN",
    "EPS_TABLE", "InternalError", "L_MAX", "L_MIN", "MODE_TOLERANCE", "OutOfMemoryError",
    "PHI_L_MAX", "Phi", "PhiGrid", "PhiGridCut", "Series", "Status", "Table", "TableFileError",
    "TableFormatError", "TableHeader", "VantrelError", "cutoff", "cutoff_point", "default_threads",
    "phi", "phi_grid", "search_accuracy", "strerror", "version",
    "write_table",
]
