"""A table as a pandas DataFrame, column by column from the values."""

import datetime

import pandas as pd

from . import _values as values

# Integer fields: the NumPy dtype when no cell is empty, the nullable one
# when some are.
_INTEGERS = {
    values.TYPE_SHORT: ("int16", "Int16"),
    values.TYPE_LONG: ("int32", "Int32"),
    values.TYPE_AUTOINC: ("int32", "Int32"),
}


def _integers(column, dtypes):
    return pd.array(column, dtype=dtypes[1] if None in column else dtypes[0])


def _logicals(column):
    return pd.array(column, dtype="boolean" if None in column else "bool")


def _numbers(column):
    return pd.array([float("nan") if v is None else v for v in column], dtype="float64")


def _moments(column, kind):
    """datetime64[ns] (NaT for empty cells) when every value is a date or
    timestamp that the dtype can hold (years 1678 to 2261); the values
    themselves otherwise."""
    if all(v is None or type(v) is kind for v in column):
        try:
            return pd.to_datetime(pd.Series(column, dtype="object")).array
        except (pd.errors.OutOfBoundsDatetime, OverflowError, ValueError):
            pass
    return _objects(column)


def _objects(column):
    return pd.array(column, dtype="object")


def column_maker(field):
    code = field.type_code
    if code in _INTEGERS and field.cell_sub_kind in (0, code):
        return lambda column: _integers(column, _INTEGERS[code])
    if code == values.TYPE_LOGICAL and field.cell_sub_kind == code:
        return _logicals
    if code in (values.TYPE_NUMBER, values.TYPE_MONEY):
        return _numbers
    if code == values.TYPE_DATE:
        return lambda column: _moments(column, datetime.date)
    if code == values.TYPE_TIMESTAMP and field.cell_sub_kind == code:
        return lambda column: _moments(column, datetime.datetime)
    return _objects


def frame(table):
    """Text, memos, times, BCD (decimal.Decimal), bytes and BLOBs as objects;
    short integers int16, long and autoincrement int32 (Int16 and Int32 when
    a cell is empty); logical bool (boolean when a cell is empty); number and
    money float64 (NaN when empty); dates and timestamps datetime64[ns]
    (NaT when empty)."""
    columns = [[] for _ in table.fields]
    appends = [c.append for c in columns]
    for record in table.records():
        for append, value in zip(appends, record):
            append(value)
    data = {i: column_maker(f)(columns[i]) for i, f in enumerate(table.fields)}
    result = pd.DataFrame(data)
    result.columns = [f.name for f in table.fields]  # names may repeat
    return result
