#!/usr/bin/python3
"""Draw a cutoff table: where l Phi_l^beta(chi) reaches the threshold 1e-6.

    plot_table.py FILE -o out.png [--l L ...]

Needs the vantrel package (README, "Python"); run it with the python that
has it installed.

Rows, open geometry (K = -1) on the left, closed (K = +1) on the right:
 1. the cutoff radius r = S_K(chi) = e^x / beta, in curvature radii, against
    beta (log-log) for a spread of multipoles;
 2. the curvature correction that the log-log axes hide: x - ln l against
    beta (x = ln(beta r) tends to a constant of l in the flat limit, large
    beta);
 3. r over (beta, l) as a colour map, open and closed, on one colour scale;
 4. left: the threshold, l Phi against x on the rising side (exact cutoffs
    at thresholds 1e-30 ... 1e-3), with the table's stored x; right: the
    table against the true function, |x_table - x_exact| against beta.
The regimes where the table departs from the true function by its own
definition are shaded: open geometry at l >= 250 and small beta (a start
index of the recurrence too low), and open l = 2, 3 at large beta (chi
formed with too few digits).

Exit status 0 when the picture is written, 1 when the table cannot be read
or holds no pairs, 2 for a usage error.
"""
import argparse
import math
import os
import sys

import numpy as np
import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
from matplotlib.colors import Normalize  # noqa: E402

try:
    import vantrel
except ImportError as e:
    print(f"plot_table.py: the vantrel package cannot be imported ({e}); install it as the"
          " README says (Python) and run this script with that python", file=sys.stderr)
    sys.exit(1)

THRESHOLD = vantrel.EPS_TABLE
# Where the table departs from the true function (open geometry): multipoles
# from about 250 below beta of about 6, and l = 2, 3 from beta of about 1e4.
LARGE_L, SMALL_BETA = 250, 6.0
LARGE_BETA = 1e4
DEPARTS = dict(color="tab:red", alpha=0.10, lw=0)


def spread(lvalues, count=7):
    """About `count` multipoles spread evenly in log l over the list."""
    lv = [int(l) for l in lvalues]
    if len(lv) <= count:
        return lv
    targets = np.geomspace(lv[0], lv[-1], count)
    picked = []
    for t in targets:
        best = min(lv, key=lambda l: abs(math.log(l / t)))
        if best not in picked:
            picked.append(best)
    return sorted(picked)


def log_edges(centres):
    """Cell edges in log space around ascending positive centres."""
    c = np.log(np.asarray(centres, dtype=np.float64))
    if len(c) == 1:
        return np.exp(np.array([c[0] - 0.05, c[0] + 0.05]))
    mid = (c[1:] + c[:-1]) / 2
    return np.exp(np.concatenate([[2 * c[0] - mid[0]], mid, [2 * c[-1] - mid[-1]]]))


def log10_r(series):
    with np.errstate(divide="ignore", invalid="ignore"):
        v = np.log10(series.r)
    return np.ma.masked_invalid(v)


def shade_departures(ax, lmax_shown):
    """The open-geometry regimes where the table departs from the true
    function, as bands over beta, labelled inside them."""
    lo, hi = ax.get_xlim()
    if not (0 < lo < hi):
        return
    label = dict(transform=ax.get_xaxis_transform(), va="bottom", fontsize=7, color="tab:red")
    if lmax_shown >= LARGE_L and lo < SMALL_BETA:
        ax.axvspan(lo, SMALL_BETA, **DEPARTS)
        ax.text(lo * 1.5, 0.02, f"l >= {LARGE_L}:\ntable departs", ha="left", **label)
    if hi > LARGE_BETA:
        ax.axvspan(LARGE_BETA, hi, **DEPARTS)
        ax.text(hi / 1.5, 0.02, "l = 2, 3:\ntable departs", ha="right", **label)
    ax.set_xlim(lo, hi)


def curves(ax, table, chosen, K, value, ylabel, title, loglog):
    colours = plt.get_cmap("viridis")
    for i, l in enumerate(chosen):
        s = table.series(l, K)
        if s.n:
            ax.plot(s.beta, value(s), color=colours(i / max(1, len(chosen) - 1)), lw=1.4,
                    label=f"l = {l}")
    ax.set_xscale("log")
    if loglog:
        ax.set_yscale("log")
    ax.set_title(title, fontsize=10)
    ax.set_xlabel("beta = k / sqrt|K|")
    ax.set_ylabel(ylabel)
    ax.grid(True, which="major", alpha=0.3)
    if ax.lines:
        ax.legend(fontsize=8, loc="best")


def colour_map(ax, table, blocks, l_edges, K, norm, name):
    mesh = None
    beta_lo, beta_hi = math.inf, 0.0
    for j, l in enumerate(blocks):
        s = table.series(l, K)
        if not s.n:
            continue
        order = np.argsort(s.beta)   # closed betas are stored descending
        edges = log_edges(s.beta[order])
        beta_lo, beta_hi = min(beta_lo, edges[0]), max(beta_hi, edges[-1])
        mesh = ax.pcolormesh(edges, l_edges[j:j + 2], log10_r(s)[order][np.newaxis, :],
                             norm=norm, cmap="magma", shading="flat")
    ax.set_xscale("log")
    if mesh is not None:
        ax.set_xlim(beta_lo, beta_hi)
    ax.set_yscale("log")
    ax.set_ylim(l_edges[0], l_edges[-1])
    ax.set_title(f"{name}: log10 r over (beta, l)", fontsize=10)
    ax.set_xlabel("beta")
    ax.set_ylabel("multipole l")
    if mesh is None:
        ax.text(0.5, 0.5, "no pairs", transform=ax.transAxes, ha="center")
    elif K < 0:
        box = dict(fill=False, hatch="//", edgecolor="tab:red", lw=0.8)
        if l_edges[-1] > LARGE_L:
            ax.add_patch(plt.Rectangle((beta_lo, LARGE_L), SMALL_BETA - beta_lo,
                                       l_edges[-1] - LARGE_L, **box))
        if beta_hi > LARGE_BETA:
            ax.add_patch(plt.Rectangle((LARGE_BETA, l_edges[0]), beta_hi - LARGE_BETA,
                                       3.5 - l_edges[0], **box))


def threshold_panel(ax, table, chosen):
    """l Phi on its rising side, from exact cutoffs at many thresholds, with
    the table's threshold and its stored cutoffs."""
    eps = np.geomspace(vantrel.EPS_MIN, vantrel.EPS_MAX, 55)
    colours = plt.get_cmap("viridis")
    for i, l in enumerate(chosen):
        s = table.open(l)
        if not s.n:
            continue
        k = int(np.searchsorted(s.beta, 10.0 * l))
        k = min(k, s.n - 1)
        beta = float(s.beta[k])
        x = np.array([float(vantrel.cutoff(l, beta, -1, e, errors="nan").x) for e in eps])
        c = colours(i / max(1, len(chosen) - 1))
        ax.plot(x - math.log(l), eps, color=c, lw=1.2, label=f"l = {l}, beta = {beta:.4g}")
        ax.plot([s.x[k] - math.log(l)], [THRESHOLD], "o", color=c, ms=4)
    ax.axhline(THRESHOLD, color="black", ls="--", lw=1)
    ax.text(0.01, THRESHOLD * 3, f"threshold l Phi = {THRESHOLD:g}  (dots: the table's x)",
            transform=ax.get_yaxis_transform(), fontsize=8)
    ax.set_yscale("log")
    ax.set_xlabel("x - ln l,  x = ln(beta r)")
    ax.set_ylabel("l Phi_l^beta (open)")
    ax.set_title("The threshold: l Phi below its first maximum (exact)", fontsize=10)
    ax.grid(True, alpha=0.3)
    if ax.lines:
        ax.legend(fontsize=7, loc="lower right")


def departure_panel(ax, table, chosen):
    """|x_table - x_exact| of the open series, with the search accuracy."""
    colours = plt.get_cmap("viridis")
    shown = sorted(set(chosen) | ({2, 3} & set(int(l) for l in table.multipoles)))
    for i, l in enumerate(shown):
        s = table.open(l)
        if not s.n:
            continue
        exact = vantrel.cutoff(l, s.beta, -1, errors="nan").x
        dx = np.abs(s.x - exact)
        ax.plot(s.beta, np.where(dx > 0, dx, np.nan), color=colours(i / max(1, len(shown) - 1)),
                lw=1.0, label=f"l = {l}")
        ax.axhline(vantrel.search_accuracy(l), color=colours(i / max(1, len(shown) - 1)),
                   lw=0.6, ls=":")
    ax.set_xlabel("beta")
    ax.set_ylabel("|x_table - x_exact|")
    ax.set_title("Open table against the true function (dotted: search accuracy)", fontsize=10)
    ax.grid(True, alpha=0.3)
    if any(np.isfinite(line.get_ydata()).any() for line in ax.lines[::2]):
        ax.set_xscale("log")
        ax.set_yscale("log")
        shade_departures(ax, max(shown))
        ax.legend(fontsize=7, loc="upper center", ncol=3)
    else:
        ax.text(0.5, 0.5, "no exact cutoffs", transform=ax.transAxes, ha="center")


def draw(table, title, out, chosen):
    blocks = [int(l) for l in table.multipoles if table.open(l).n + table.closed(l).n]
    l_edges = log_edges(blocks)
    vals = [log10_r(s) for l in blocks for s in (table.open(l), table.closed(l)) if s.n]
    lo = min(float(v.min()) for v in vals if v.count())
    hi = max(float(v.max()) for v in vals if v.count())
    norm = Normalize(vmin=lo, vmax=hi)

    fig, axes = plt.subplots(4, 2, figsize=(13, 19), constrained_layout=True)
    fig.suptitle(title, fontsize=12)
    for col, (K, name) in enumerate(((-1, "Open, K = -1"), (+1, "Closed, K = +1"))):
        curves(axes[0, col], table, chosen, K, lambda s: s.r,
               "r = S_K(chi) at the cutoff (curvature radii)",
               f"{name}: cutoff radius against beta", True)
        curves(axes[1, col], table, chosen, K, lambda s: s.x - math.log(s.l),
               "x - ln l,  x = ln(beta r)",
               f"{name}: curvature correction (flat limit: constant in beta)", False)
        colour_map(axes[2, col], table, blocks, l_edges, K, norm, name)
    for ax in axes[:2, 0]:
        if ax.lines:
            shade_departures(ax, max(chosen))
    fig.colorbar(plt.cm.ScalarMappable(norm=norm, cmap="magma"), ax=axes[2, :], shrink=0.6,
                 location="bottom", label="log10 r (r in curvature radii)")
    threshold_panel(axes[3, 0], table, chosen)
    departure_panel(axes[3, 1], table, chosen)
    fig.savefig(out, dpi=100)
    plt.close(fig)


def main(argv=None):
    ap = argparse.ArgumentParser(
        description="Plot the cutoff radius r = e^x / beta of a vantrel cutoff table.")
    ap.add_argument("file", metavar="FILE", help="the table")
    ap.add_argument("-o", "--output", required=True, metavar="OUT.png", help="picture to write")
    ap.add_argument("--l", type=int, nargs="+", metavar="L",
                    help="multipoles for the curves (default: a spread over the list)")
    args = ap.parse_args(argv)
    try:
        table = vantrel.Table(args.file)
    except vantrel.VantrelError as e:
        print(f"plot_table.py: {e}", file=sys.stderr)
        return 1
    with table:
        lvalues = [int(l) for l in table.multipoles]
        if not any(table.open(l).n + table.closed(l).n for l in lvalues):
            print(f"plot_table.py: {args.file}: the table has no pairs to plot", file=sys.stderr)
            return 1
        if args.l:
            missing = [l for l in args.l if l not in lvalues]
            if missing:
                print(f"plot_table.py: {args.file}: multipole {missing[0]} is not in the table",
                      file=sys.stderr)
                return 1
            chosen = sorted(set(args.l))
        else:
            chosen = spread(lvalues)
        h = table.header
        top = table.open(lvalues[0]).beta[-1]
        title = (f"{os.path.basename(args.file)}: cutoffs where l Phi_l^beta(chi) = {THRESHOLD:g};"
                 f" {h.nl} multipoles {lvalues[0]} ... {lvalues[-1]}, {h.nbeta} grid betas"
                 f" {h.betamin:.17g} ... {top:.4g}")
        try:
            draw(table, title, args.output, chosen)
        except OSError as e:
            print(f"plot_table.py: cannot write {args.output}: {e.strerror}", file=sys.stderr)
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
