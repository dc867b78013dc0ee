#!/usr/bin/python3
"""Draw a cutoff table: the cutoff radius r = e^x / beta against beta.

    plot_table.py FILE -o out.png [--l L ...]

Top row: r against beta (log-log) for a spread of multipoles, open geometry
(K = -1) on the left, closed (K = +1) on the right.  Bottom row: r over
(beta, l) as a colour map, open and closed, on one colour scale.

Exit status 0 when the picture is written, 1 when the table cannot be read
or holds no pairs, 2 for a usage error.
"""
import argparse
import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import numpy as np  # noqa: E402
import matplotlib  # noqa: E402

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
from matplotlib.colors import Normalize  # noqa: E402

import cutoff_table  # noqa: E402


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


def draw(table, title, out, chosen):
    blocks = [b for b in table.blocks if len(b.open) + len(b.closed) > 0]
    lvalues = [b.l for b in blocks]
    l_edges = log_edges(lvalues)
    vals = [log10_r(s) for b in blocks for s in (b.open, b.closed) if len(s)]
    lo = min(float(v.min()) for v in vals if v.count())
    hi = max(float(v.max()) for v in vals if v.count())
    norm = Normalize(vmin=lo, vmax=hi)
    line_colours = plt.get_cmap("viridis")

    fig, axes = plt.subplots(2, 2, figsize=(13, 10.5), constrained_layout=True)
    fig.suptitle(title, fontsize=13)
    for col, (K, name) in enumerate(((-1, "Open geometry, K = -1"), (+1, "Closed geometry, K = +1"))):
        ax = axes[0, col]
        for i, l in enumerate(chosen):
            s = table.find(l).series(K)
            if len(s):
                ax.loglog(s.beta, s.r, color=line_colours(i / max(1, len(chosen) - 1)),
                          lw=1.4, label=f"l = {l}")
        ax.set_title(f"{name}: cutoff radius against beta")
        ax.set_xlabel("beta")
        ax.set_ylabel("cutoff radius r = e^x / beta")
        ax.grid(True, which="major", alpha=0.3)
        if ax.lines:
            ax.legend(fontsize=9, loc="best")

        ax = axes[1, col]
        mesh = None
        beta_lo, beta_hi = math.inf, 0.0
        for j, b in enumerate(blocks):
            s = b.series(K)
            if not len(s):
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
        ax.set_title(f"{name}: cutoff radius over (beta, l)")
        ax.set_xlabel("beta")
        ax.set_ylabel("multipole l")
        if mesh is None:
            ax.text(0.5, 0.5, "no pairs", transform=ax.transAxes, ha="center")
    fig.colorbar(plt.cm.ScalarMappable(norm=norm, cmap="magma"), ax=axes[1, :], shrink=0.9,
                 label="log10 r")
    fig.savefig(out, dpi=110)
    plt.close(fig)


def main(argv=None):
    ap = argparse.ArgumentParser(
        description="Plot the cutoff radius r = e^x / beta of a vantrel cutoff table.")
    ap.add_argument("file", metavar="FILE", help="the table")
    ap.add_argument("-o", "--output", required=True, metavar="OUT.png", help="picture to write")
    ap.add_argument("--l", type=int, nargs="+", metavar="L",
                    help="multipoles for the top row (default: a spread over the list)")
    args = ap.parse_args(argv)
    try:
        table = cutoff_table.read_table(args.file)
    except (cutoff_table.TableFormatError, cutoff_table.TableReadError) as e:
        print(f"plot_table.py: {args.file}: {e}" if isinstance(e, cutoff_table.TableFormatError)
              else f"plot_table.py: {e}", file=sys.stderr)
        return 1
    if not any(len(b.open) + len(b.closed) for b in table.blocks):
        print(f"plot_table.py: {args.file}: the table has no pairs to plot", file=sys.stderr)
        return 1
    if args.l:
        missing = [l for l in args.l if table.find(l) is None]
        if missing:
            print(f"plot_table.py: {args.file}: multipole {missing[0]} is not in the table",
                  file=sys.stderr)
            return 1
        chosen = sorted(set(args.l))
    else:
        chosen = spread(table.header.lvalues)
    h = table.header
    title = (f"{os.path.basename(args.file)}: {len(table.blocks)} multipoles {h.lvalues[0]} ... "
             f"{h.lvalues[-1]}, {table.layout.nbeta} grid betas {cutoff_table.format_double(h.betamin)}"
             f" ... {table.layout.open_betas[-1]:.4g}")
    try:
        draw(table, title, args.output, chosen)
    except OSError as e:
        print(f"plot_table.py: cannot write {args.output}: {e.strerror}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
