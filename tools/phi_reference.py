#!/usr/bin/python3
"""High-precision reference values of Phi_l^beta(chi) and dPhi/dchi.

Independent of the library: the defining three-term recurrence run upward
from the closed forms of Phi_0 and Phi_1 in mpmath at many digits,

    Phi_0 = sin(beta chi) / (beta r),
    Phi_1 = (C sin(beta chi) - beta r cos(beta chi)) / (beta sqrt(beta^2 - K) r^2),
    a_{j+1} Phi_{j+1} = (2j+1) (C / r) Phi_j - a_j Phi_{j-1},  a_j = sqrt(beta^2 - K j^2),
    dPhi_l/dchi = l (C / r) Phi_l - a_{l+1} Phi_{l+1},

r = sinh chi, C = cosh chi (K = -1), r = sin chi, C = cos chi (K = +1);
flat space (K = 0) is j_l(beta chi), the same recurrence in t = beta chi
with a_j = 1 and dPhi/dchi = beta j_l'(t).  beta and chi are the doubles
given, taken exactly.  The upward recurrence loses digits only to the
dominant solution above the turning index, so every column is run at two
precisions, D and D + 25 digits, and D is raised until the two agree to
1e-25 of the local amplitude max(|Phi_{l-1}|, |Phi_l|, |Phi_{l+1}|) (and
dPhi to 1e-25 of max(|dPhi_l|, beta times that amplitude)): that is the
reference's own error budget, far below a double's rounding.  `selftest`
checks the recurrence against mpmath's Bessel functions (flat), the closed
form Phi_l^{l+1} = prod_i sqrt((l+1)^2 - i^2) sin^l chi / (2l+1)!!
(closed), and dPhi against mpmath's numerical derivative.

Usage (with /usr/bin/python3, which has Debian's python3-mpmath):
  phi_reference.py point L BETA K CHI          one value, printed
  phi_reference.py points IN.tsv OUT.tsv       rows "l beta K chi" -> reference TSV
  phi_reference.py cases IN.txt OUT.tsv        rows "l beta K chi limit" -> the regression
                                               test's file (values, slopes and peaks)
  phi_reference.py scan OUT.tsv [--quick|--dense]  the turning-point scans
                                               (rows already in OUT.tsv are kept,
                                               not recomputed: OUT.tsv is a cache)
  phi_reference.py selftest

A reference TSV has the columns K, beta, l, chi (doubles as repr), phi,
dphi (30 significant digits), group (the scan group a row belongs to;
its peak is taken over the group's rows).
"""

import math
import os
import random
import sys

import mpmath
from mpmath import mp, mpf

DIGITS_OUT = 30
AGREE = mpf(10) ** -25

_coeffs = {}


def _a_list(beta, K, top, dps):
    """a_j for j = 0 .. top at dps digits (cached per beta, K, dps)."""
    key = (beta, K, dps)
    a = _coeffs.get(key)
    if a is None or len(a) <= top:
        b = mpf(beta)
        if K == 0:
            a = [mpf(1)] * (top + 1)
        else:
            a = [mp.sqrt(b * b - K * j * j) if K < 0 or j <= b else mpf(0) for j in range(top + 1)]
        _coeffs.clear()  # one (beta, K, dps) at a time: memory stays small
        _coeffs[key] = a
    return a


def _column(beta, K, chi, L, dps):
    """Phi_j for j = 0 .. L+1 (closed: up to min(L+1, beta - 1)) and the
    factor d(argument)/dchi, at dps digits."""
    mp.dps = dps
    x = mpf(chi)
    if K == 0:
        t = mpf(beta) * x
        r, cot = t, 1 / t
        s, c = mp.sin(t), mp.cos(t)
        p0 = s / t
        p1 = (s - t * c) / (t * t)
        scale = mpf(beta)
    else:
        b = mpf(beta)
        if K < 0:
            r, C = mp.sinh(x), mp.cosh(x)
        else:
            r, C = mp.sin(x), mp.cos(x)
        cot = C / r
        t = b * x
        s, c = mp.sin(t), mp.cos(t)
        p0 = s / (b * r)
        p1 = (C * s - b * r * c) / (b * mp.sqrt(b * b - K) * r * r)
        scale = mpf(1)
    top = L + 1
    if K > 0:
        top = min(top, int(beta) - 1)  # Phi_beta = 0: its a_beta = 0
    a = _a_list(beta, K, top + 1, dps)
    ys = [p0, p1]
    for j in range(1, top):
        ys.append(((2 * j + 1) * cot * ys[j] - a[j] * ys[j - 1]) / a[j + 1])
    return ys[: top + 1], cot, a, scale


def _values(beta, K, chi, ls, dps):
    ys, cot, a, scale = _column(beta, K, chi, max(ls), dps)
    out = {}
    for l in ls:
        phi = ys[l]
        nxt = ys[l + 1] if l + 1 < len(ys) else mpf(0)
        an = a[l + 1] if l + 1 < len(a) else mpf(0)
        dphi = (l * cot * phi - an * nxt) * scale
        amp = max(abs(ys[l - 1]) if l > 0 else mpf(0), abs(phi), abs(nxt))
        out[l] = (phi, dphi, amp)
    return out


def reference(beta, K, chi, ls, dps=45):
    """{l: (phi, dphi)} as mpf, converged to 1e-25 of the local amplitude."""
    if chi == 0.0:
        raise ValueError("chi = 0: the limit, not a recurrence")
    while True:
        lo = _values(beta, K, chi, ls, dps)
        hi = _values(beta, K, chi, ls, dps + 25)
        ok = True
        for l in ls:
            p0, d0, _ = lo[l]
            p1, d1, amp = hi[l]
            mp.dps = dps + 25
            if amp == 0 or abs(p0 - p1) > AGREE * amp or abs(d0 - d1) > AGREE * max(abs(d1), mpf(beta) * amp):
                ok = False
                break
        if ok:
            return {l: (hi[l][0], hi[l][1]) for l in ls}
        if dps > 40000:
            raise RuntimeError(f"no convergence: l={ls} beta={beta!r} K={K} chi={chi!r}")
        dps = 2 * dps + 25


def fmt(v):
    return mpmath.nstr(v, DIGITS_OUT, min_fixed=1, max_fixed=0)


HEADER = "K\tbeta\tl\tchi\tphi\tdphi\tgroup"


def _write_rows(path, rows, append):
    new = not append or not os.path.exists(path) or os.path.getsize(path) == 0
    with open(path, "a" if append else "w") as f:
        if new:
            f.write("# Phi_l^beta(chi) and dPhi/dchi from tools/phi_reference.py (defining recurrence\n")
            f.write("# in mpmath, converged to 1e-25 of the local amplitude); beta, chi as repr doubles.\n")
            f.write(HEADER + "\n")
        for r in rows:
            f.write("\t".join(r) + "\n")


def read_tsv(path):
    rows = []
    with open(path) as f:
        for line in f:
            if line.startswith("#") or line.startswith("K\t") or not line.strip():
                continue
            K, beta, l, chi, phi, dphi, group = line.rstrip("\n").split("\t")
            rows.append((int(K), float(beta), int(l), float(chi), phi, dphi, group))
    return rows


# The dense scans around turning points.  A group is one (K, beta, l): chi
# from 6 Airy widths before the turning point to 15 after it (the first
# maximum, the largest |Phi_l|, lies about one width after it), evenly
# spaced, plus random points in the same range.


def turning(K, beta, l):
    """The turning point chi_t (beta r = l + 1/2 in the recurrence's terms)
    and the Airy width there, (2 beta^2 cot)^(-1/3) (flat: in chi)."""
    nu = l + 0.5
    if K == 0:
        ct = nu / beta
        cot = 1.0 / ct
    elif K < 0:
        ct = math.asinh(nu / math.sqrt(beta * beta - 0.25))
        cot = 1.0 / math.tanh(ct)
    else:
        ct = math.asin(min(1.0, nu / math.sqrt(beta * beta + 0.25)))
        cot = math.cos(ct) / math.sin(ct) if ct < math.pi / 2 else 0.0
    width = (2.0 * beta * beta * max(cot, 1e-3)) ** (-1.0 / 3.0)
    return ct, width


def group_chis(K, beta, l, n_even, n_random, seed, before=6.0, after=15.0):
    ct, w = turning(K, beta, l)
    lo, hi = ct - before * w, ct + after * w
    top = math.pi if K > 0 else math.inf
    lo = max(lo, 1e-3 * ct)
    hi = min(hi, top - 1e-9)
    chis = [lo + (hi - lo) * i / (n_even - 1) for i in range(n_even)]
    rng = random.Random(seed)
    chis += [rng.uniform(lo, hi) for _ in range(n_random)]
    return sorted(set(chis))


# (name, K, betas, ls): every beta with every l (closed betas as offsets
# or multiples of l where given as strings).
SCAN_GROUPS = [
    ("open", -1, [1.0, 10.0, 100.0, 340.74179426373826, 1000.0, 1551.023557728227, 3000.0,
                  3406.155182163335, 1e4, 1e6], [1000, 2789, 6000, 8000, 10000]),
    ("flat", 0, [1.0], [1000, 3000, 6000, 7769, 10000]),
    ("closed", 1, ["l+1", "l+3", "1.5l", "3l", 1e6], [1000, 3000, 6000, 10000]),
]
# The regimes nearest the limit after the switch (large beta at l = 10000,
# where the rounding of cot itself dominates), 200 points from 2 widths
# before the turning point to 12 after it.
DENSE_GROUPS = [
    ("open", -1, [3406.155182163335, 1e4, 1e6], [10000]),
    ("flat", 0, [1.0], [10000]),
    ("closed", 1, ["1.5l", "3l"], [10000]),
]
QUICK_GROUPS = [
    ("open", -1, [1000.0, 3406.155182163335], [3000, 10000]),
    ("flat", 0, [1.0], [10000]),
    ("closed", 1, ["1.5l"], [10000]),
]


def _beta_of(rule, l):
    if isinstance(rule, str):
        if rule.startswith("l+"):
            return float(l + int(rule[2:]))
        return float(math.floor(float(rule[:-1]) * l))
    return float(rule)


def scan(out, kind="full"):
    groups, n_even, n_random, before, after = {
        "full": (SCAN_GROUPS, 48, 12, 6.0, 15.0),
        "quick": (QUICK_GROUPS, 48, 12, 6.0, 15.0),
        "dense": (DENSE_GROUPS, 200, 0, 2.0, 12.0),
    }[kind]
    done = set()
    if os.path.exists(out):
        done = {(r[0], r[1], r[2], r[3]) for r in read_tsv(out)}
    for name, K, betas, ls in groups:
        for rule in betas:
            for l in ls:
                beta = _beta_of(rule, l)
                group = f"{name} beta={beta!r} l={l}"
                chis = group_chis(K, beta, l, n_even, n_random, hash((K, beta, l)) & 0xFFFF, before, after)
                rows = []
                for chi in chis:
                    if (K, beta, l, chi) in done:
                        continue
                    v = reference(beta, K, chi, [l])[l]
                    rows.append((str(K), repr(beta), str(l), repr(chi), fmt(v[0]), fmt(v[1]), group))
                if rows:
                    _write_rows(out, rows, append=True)
                print(f"{group}: {len(chis)} points", file=sys.stderr, flush=True)


def peak(beta, K, l):
    """max |Phi_l| over chi: the first maximum, about one Airy width past
    the turning point (41 points from one width before it to five after,
    then a golden-section search between the best one's neighbours)."""
    ct, w = turning(K, beta, l)
    lo = max(ct - w, 1e-3 * ct)
    xs = [lo + (ct + 5.0 * w - lo) * i / 40 for i in range(41)]
    f = lambda chi: abs(reference(beta, K, chi, [l])[l][0])
    vs = [f(x) for x in xs]
    i = max(range(41), key=lambda k: vs[k])
    a, b = xs[max(i - 1, 0)], xs[min(i + 1, 40)]
    g = (math.sqrt(5.0) - 1.0) / 2.0
    c, d = b - g * (b - a), a + g * (b - a)
    fc, fd = f(c), f(d)
    for _ in range(30):
        if fc > fd:
            b, d, fd = d, c, fc
            c = b - g * (b - a)
            fc = f(c)
        else:
            a, c, fc = c, d, fd
            d = a + g * (b - a)
            fd = f(d)
    return max(fc, fd, vs[i])


CASES_HEADER = "K\tbeta\tl\tchi\tphi\tdphi\tpeak\tlimit"


def cases(inp, out):
    """Rows "l beta K chi limit [comment]" -> the regression test's file:
    each point's value and slope and its multipole's peak over chi."""
    lines, peaks = [], {}
    with open(inp) as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            l, beta, K, chi, limit = line.split()[:5]
            l, beta, K, chi = int(l), float(beta), int(K), float(chi)
            v = reference(beta, K, chi, [l])[l]
            if (K, beta, l) not in peaks:
                peaks[(K, beta, l)] = peak(beta, K, l)
            lines.append("\t".join((str(K), repr(beta), str(l), repr(chi), fmt(v[0]), fmt(v[1]),
                                    mpmath.nstr(peaks[(K, beta, l)], 17), limit)))
            print(lines[-1], file=sys.stderr, flush=True)
    with open(out, "w") as f:
        f.write(__cases_doc__)
        f.write(CASES_HEADER + "\n")
        for line in lines:
            f.write(line + "\n")


__cases_doc__ = """\
# Phi_l^beta(chi) about turning points at high l, from tools/phi_reference.py `cases`
# (defining recurrence upward from the closed forms of Phi_0 and Phi_1 in mpmath, beta and chi
# the doubles given taken exactly, run at two precisions D and D + 25 digits with D raised until
# they agree to 1e-25 of the local amplitude: the values' own error budget, far below a double's
# rounding).  peak: max |Phi_l| over chi for that (K, beta, l), at the first maximum (golden-section
# search, relative accuracy about 1e-10).  limit: the bound asked of |phi - Phi| / peak and of
# |dphi - dPhi| / (beta peak).  phi, dphi: 30 significant digits.
"""


def points(inp, out):
    rows = []
    with open(inp) as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            l, beta, K, chi = line.split()[:4]
            l, beta, K, chi = int(l), float(beta), int(K), float(chi)
            v = reference(beta, K, chi, [l])[l]
            rows.append((str(K), repr(beta), str(l), repr(chi), fmt(v[0]), fmt(v[1]), f"point {len(rows)}"))
    _write_rows(out, rows, append=False)


def selftest():
    worst = 0.0
    # flat: j_l(t) = sqrt(pi / 2t) J_{l+1/2}(t)
    for l, t in ((0, 0.3), (5, 2.0), (100, 80.5), (1000, 1000.7), (3000, 2990.0)):
        v = reference(1.0, 0, t, [l])[l][0]
        mp.dps = 60
        j = mp.sqrt(mp.pi / (2 * mpf(t))) * mp.besselj(l + mpf(1) / 2, mpf(t))
        worst = max(worst, float(abs(v - j) / abs(j)))
    # closed, beta = l + 1
    for l, chi in ((3, 0.7), (50, 1.2), (400, 2.9)):
        v = reference(float(l + 1), 1, chi, [l])[l][0]
        mp.dps = 60
        n = mp.fprod([mp.sqrt(mpf(l + 1) ** 2 - i * i) for i in range(1, l + 1)]) / mp.fac2(2 * l + 1)
        exact = n * mp.sin(mpf(chi)) ** l
        worst = max(worst, float(abs(v - exact) / abs(exact)))
    # dPhi against the numerical derivative of the reference
    for l, beta, K, chi in ((7, 3.5, -1, 1.3), (20, 40.0, 1, 0.9), (12, 2.0, 0, 4.1)):
        d = reference(beta, K, chi, [l])[l][1]
        mp.dps = 80
        h = mpf(10) ** -20
        up = _values(beta, K, mpf(chi) + h, [l], 80)[l][0]
        down = _values(beta, K, mpf(chi) - h, [l], 80)[l][0]
        nd = (up - down) / (2 * h)
        worst = max(worst, float(abs(d - nd) / abs(d)))
    print(f"selftest: worst relative difference {worst:.1e}")
    return worst < 1e-20


def main(argv):
    if len(argv) >= 2 and argv[1] == "point" and len(argv) == 6:
        l, beta, K, chi = int(argv[2]), float(argv[3]), int(argv[4]), float(argv[5])
        phi, dphi = reference(beta, K, chi, [l])[l]
        print(f"{fmt(phi)}\t{fmt(dphi)}")
        return 0
    if len(argv) == 4 and argv[1] == "points":
        points(argv[2], argv[3])
        return 0
    if len(argv) >= 3 and argv[1] == "scan":
        scan(argv[2], "quick" if "--quick" in argv[3:] else "dense" if "--dense" in argv[3:] else "full")
        return 0
    if len(argv) == 4 and argv[1] == "cases":
        cases(argv[2], argv[3])
        return 0
    if len(argv) == 2 and argv[1] == "selftest":
        return 0 if selftest() else 1
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
