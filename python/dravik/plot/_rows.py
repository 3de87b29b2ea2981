"""Which rows of a table a figure reads: a summary's or a series', those of the
tick rhythm or of the coverage marks, and the mark a figure uses by default."""

import numpy as np

from .. import _analysis, _study


def _is_summary(df):
    return "coverage_mean" in df.columns


def _continuous_rows(df):
    """Whether rows are of the continuous kinetics, which has a clock."""
    return "kinetics" in df.columns and bool((df["kinetics"] == "continuous").all()) and "time_mean" in df.columns


def _tick_rows(df):
    """The rows of the regular tick rhythm (those of marks come at each run's
    own ticks and would zigzag a line); all rows where there are no others."""
    if _study.MARK_COLUMN not in df.columns:
        return df
    rhythm = df[df[_study.MARK_COLUMN].isna()]
    return rhythm if len(rhythm) else df.sort_values("coverage_mean" if _is_summary(df) else "coverage")


def _by_mark(rows):
    """Whether `rows` are all rows of coverage marks (and there are some)."""
    return len(rows) > 0 and _study.MARK_COLUMN in rows.columns and bool(rows[_study.MARK_COLUMN].notna().all())


def _coverage_rows(df):
    """The rows a curve against coverage is drawn through: a summary's rows by
    coverage mark where it has them (its points compared at equal coverage,
    the marks rising), else the rows of the tick rhythm as :func:`_tick_rows`
    gives them."""
    if _is_summary(df) and _study.MARK_COLUMN in df.columns and df[_study.MARK_COLUMN].notna().any():
        return df[df[_study.MARK_COLUMN].notna()]
    return _tick_rows(df)


def default_mark(df):
    """The coverage mark figures use when none is asked for: the highest one
    that every run (or every point of a summary) reached.

    Raises
    ------
    ValueError
        The table has no coverage marks.
    """
    marks = df[df[_study.MARK_COLUMN].notna()] if _study.MARK_COLUMN in df.columns else df.iloc[:0]
    if marks.empty:
        raise ValueError("the study has no coverage marks: run the sweep with --stats-at-coverage")
    owner = ["run"] if "run" in marks.columns else ["point"] if "point" in marks.columns else \
        _study.point_columns(marks)
    if not owner:
        return float(marks[_study.MARK_COLUMN].max())
    # A table without runs or points tells its points apart by their model values alone.
    return float(marks.groupby(owner, dropna=False)[_study.MARK_COLUMN].max().min())


def _at_coverage(df, coverage):
    marks = df[_study.MARK_COLUMN].to_numpy(float)
    return df[np.abs(marks - coverage) <= _analysis.MARK_TOLERANCE * coverage]
