"""A table as a pandas DataFrame, column by column: from the native
reader's arrays where the package has it, else from the values.  A
column's dtype is its field's type's alone (DTYPES), whatever the values,
in every chunk of every table."""

import datetime
import itertools
import warnings

import pandas as pd

from . import _abi as abi
from . import _values as values

# datetime64[ns] holds 1677-09-21 00:12:43.145224193 to 2262-04-11
# 23:47:16.854775807; a column holds the whole days of that span and the
# last day's microseconds up to its end.
_NS_FIRST_DAY = datetime.date(1677, 9, 22).toordinal()
_NS_LAST_DAY = datetime.date(2262, 4, 11).toordinal()
_NS_LAST_MICROSECOND = (23 * 3600 + 47 * 60 + 16) * 10 ** 6 + 854775
_UNIX_DAY = datetime.date(1970, 1, 1).toordinal()
_MS_PER_DAY = 86400000.0
_US_PER_DAY = 86400 * 10 ** 6

# Each field type's dtype (an empty cell: <NA>, NaN or NaT); every other
# type is object (texts, memos, times, BCD as decimal.Decimal, bytes, BLOBs).
DTYPES = {
    "short": "Int16",
    "long": "Int32",
    "autoincrement": "Int32",
    "logical": "boolean",
    "number": "float64",
    "money": "float64",
    "date": "datetime64[ns]",
    "timestamp": "datetime64[ns]",
}


def _numbers(column):
    return pd.array([float("nan") if v is None else v for v in column], dtype="float64")


def _held(value):
    """Whether datetime64[ns] holds a date or timestamp value (a value
    outside Python's years is its text, a NaN timestamp a float)."""
    kind = type(value)
    if kind is datetime.date:
        return _NS_FIRST_DAY <= value.toordinal() <= _NS_LAST_DAY
    if kind is datetime.datetime:
        day = value.toordinal()
        in_day = ((value.hour * 60 + value.minute) * 60 + value.second) * 10 ** 6 + value.microsecond
        return _NS_FIRST_DAY <= day < _NS_LAST_DAY or day == _NS_LAST_DAY and in_day <= _NS_LAST_MICROSECOND
    return False


def _moments(column):
    """datetime64[ns]: NaT for an empty cell and for a value the dtype
    cannot hold (which unheld() counts)."""
    return pd.to_datetime(pd.Series([v if _held(v) else None for v in column], dtype="object")).array


def unheld(column):
    """The values of a date or timestamp column that are not empty and that
    datetime64[ns] cannot hold: how many, and the first."""
    lost = [v for v in column if v is not None and not _held(v)]
    return len(lost), lost[0] if lost else None


def _objects(column):
    return pd.array(column, dtype="object")


def _dtype(field):
    """The field's dtype by its type; objects where the library delivers the
    type's cells otherwise than as the numbers DTYPES takes them from."""
    numbers = values.CELL_DOUBLE if field.type == "timestamp" else values.CELL_INTEGER
    if field.type in ("short", "long", "autoincrement", "logical", "timestamp") and field.cell_kind != numbers:
        return "object"
    return DTYPES.get(field.type, "object")


def column_maker(field):
    """The function that turns a field's Python values into its column."""
    dtype = _dtype(field)
    if dtype in ("Int16", "Int32", "boolean"):
        return lambda column: pd.array(column, dtype=dtype)
    if dtype == "float64":
        return _numbers
    if dtype == "datetime64[ns]":
        return _moments
    return _objects


# ------------------------------------------------ from the native pages

class _ArrayColumn:
    """A field whose column is made from the native reader's arrays, copied
    page by page into one array of the column's own dtype, sized for the
    records the header promises (and grown if more come)."""

    def __init__(self, field, date_shift, size):
        import numpy as np
        self.np = np
        self.field = field
        self.date_shift = date_shift
        self.source = np.int32 if field.cell_kind == values.CELL_INTEGER else np.float64
        if field.meaning == values.DATE:
            self.dtype = np.int64  # day numbers, then nanoseconds in place
        elif field.meaning in (values.NUMBER, values.MONEY, values.TIMESTAMP):
            self.dtype = np.float64
        elif field.meaning == values.LOGICAL:
            self.dtype = np.int32
        else:
            self.dtype = np.dtype(_dtype(field).lower())
        self.data = np.empty(size, self.dtype)
        self.valid = np.empty(size, bool)
        self.filled = 0
        self.unheld = (0, None)  # what make() could not hold: how many, the first

    def add(self, page, i, start, n):
        np = self.np
        valid, data = page.columns[i]
        self.data, self.valid = _room(np, self.filled + n, self.data, self.valid)
        end = self.filled + n
        self.data[self.filled:end] = np.frombuffer(data, self.source)[start:start + n]
        self.valid[self.filled:end] = np.frombuffer(valid, np.bool_)[start:start + n]
        self.filled = end

    def _hold(self, valid, held, value_of):
        """The cells datetime64[ns] holds (held, of the valid ones); the
        count of the others and the first of them, by value_of(index)."""
        np = self.np
        held &= valid
        lost = valid & ~held
        count = int(np.count_nonzero(lost))
        self.unheld = (count, value_of(int(np.argmax(lost))) if count else None)
        return held

    def make(self):
        np = self.np
        f = self.field
        data, valid = _filled(self.data, self.filled), _filled(self.valid, self.filled)
        if f.meaning == values.TIMESTAMP:
            # As timestamp_value counts: the day, then the microseconds in it.
            with np.errstate(invalid="ignore"):
                days = np.floor(data / _MS_PER_DAY)
                microseconds = np.rint((data - days * _MS_PER_DAY) * 1000)
                carried = microseconds >= _US_PER_DAY
                days[carried] += 1
                microseconds[carried] -= _US_PER_DAY
                ordinal = days + self.date_shift
                held = (ordinal >= _NS_FIRST_DAY) & (ordinal < _NS_LAST_DAY) | (
                    (ordinal == _NS_LAST_DAY) & (microseconds <= _NS_LAST_MICROSECOND))
            base = self.date_shift + abi.PDX_DATE_BASE
            held = self._hold(valid, held, lambda k: values.timestamp_value(float(data[k]), base))
            days[~held] = microseconds[~held] = 0
            made = days.astype(np.int64)
            made += self.date_shift - _UNIX_DAY
            made *= 86400 * 10 ** 9
            made += microseconds.astype(np.int64) * 1000
            made[~held] = np.iinfo(np.int64).min  # NaT
            return made.view("datetime64[ns]")
        if f.meaning in (values.NUMBER, values.MONEY):
            data[~valid] = np.nan
            return data
        if f.meaning == values.LOGICAL:
            return pd.arrays.BooleanArray(data != 0, ~valid)
        if f.meaning == values.DATE:
            shift = self.date_shift
            held = (data >= _NS_FIRST_DAY - shift) & (data <= _NS_LAST_DAY - shift)
            held = self._hold(valid, held, lambda k: values.date_value(int(data[k]) + shift))
            data[~held] = 0
            data += shift - _UNIX_DAY
            data *= 86400 * 10 ** 9
            data[~held] = np.iinfo(np.int64).min  # NaT
            return data.view("datetime64[ns]")
        return pd.arrays.IntegerArray(data, ~valid)


class _ObjectColumn:
    """A field of Python objects (texts, memos, bytes, times, BCD values),
    copied page by page into one object array."""

    def __init__(self, size):
        import numpy as np
        self.np = np
        self.data = np.empty(size, object)
        self.filled = 0

    def add(self, column, start, n):
        np = self.np
        self.data, = _room(np, self.filled + n, self.data)
        end = self.filled + n
        # fromiter looks for no nested sequences, as converting a list does
        self.data[self.filled:end] = np.fromiter(column[start:start + n], object, n)
        self.filled = end

    def make(self):
        return _filled(self.data, self.filled)


def _room(np, n, *arrays):
    """The arrays, grown to hold at least n values."""
    if n <= len(arrays[0]):
        return arrays
    grown = max(n, len(arrays[0]) * 3 // 2 + 1)
    return tuple(np.resize(a, grown) for a in arrays)


def _filled(array, n):
    """The first n values, on their own: a frame keeps the arrays it is
    given, and a larger one would hold memory for records that never came."""
    return array if n == len(array) else array[:n].copy()


def _vectorised(field):
    """Whether the field's column is made from arrays, not values."""
    return field.cell_kind == values.CELL_INTEGER and field.meaning in (
        values.INTEGER, values.AUTOINC, values.LOGICAL, values.DATE) or (
        field.cell_kind == values.CELL_DOUBLE and field.meaning in (values.NUMBER, values.MONEY, values.TIMESTAMP))


def _objects_of(field):
    """Whether the field's column holds its Python values as they are."""
    return column_maker(field) is _objects


def _chosen(table, columns):
    """The indexes of the fields asked for, in the order asked."""
    if columns is None:
        return list(range(len(table.fields)))
    names = [f.name for f in table.fields]
    chosen = []
    for c in columns:
        if c not in names:
            raise KeyError("%s: no field named %r (the fields: %s)" % (table.path, c, ", ".join(names)))
        chosen.append(names.index(c))
    return chosen


def _unheld_problem(field, count, first):
    """What a frame says of a date or timestamp column's values that
    datetime64[ns] cannot hold."""
    return "field %s: %d value%s outside the span datetime64[ns] holds (1677-09-22 to 2262-04-11) read as NaT, " \
        "the first %s" % (field.name, count, "" if count == 1 else "s", values.csv_text(first, None))


def _result(table, chosen, made, unheld):
    """The frame of the columns made; unheld: (field, count, first) of the
    date and timestamp columns that lost values, which its problems name
    and a RuntimeWarning says."""
    lost = [_unheld_problem(*u) for u in unheld if u[1]]
    for message in lost:
        warnings.warn("%s: %s" % (table.path, message), RuntimeWarning, stacklevel=4)
    # Without copies: the columns are the frame's own, and a frame made from
    # a dict without copy=False copies those of one dtype into one block.
    # The keys are the places, as names may repeat.
    if made:
        result = pd.DataFrame(dict(enumerate(made)), index=pd.RangeIndex(len(made[0])), copy=False)
        result.columns = [table.fields[i].name for i in chosen]
    else:
        result = pd.DataFrame(index=pd.RangeIndex(0))
    made.clear()
    result.attrs.update({"path": table.path, "version": table.version, "code_page": table.code_page,
                         "encoding": table.encoding, "key": list(table.key), "problems": list(table.problems) + lost})
    # Only a table with sibling files that state something has them.
    stated = {"indexes": table.indexes, "checks": table.checks, "references": table.references}
    if any(stated.values()):
        result.attrs.update(stated)
    return result


def _chunks(table, chosen, nrows, chunksize):
    """Frames of at most `chunksize` records (all records: None), at most
    `nrows` in all."""
    if table._columns is None:
        makers = [column_maker(table.fields[i]) for i in chosen]
        records = table.records()
        if nrows is not None:
            records = itertools.islice(records, nrows)
        while True:
            block = list(itertools.islice(records, chunksize)) if chunksize else list(records)
            if not block and chunksize:
                return
            cells = [[r[i] for r in block] for i in chosen]
            made = [makers[k](c) for k, c in enumerate(cells)]
            yield _result(table, chosen, made, [(table.fields[i], *unheld(cells[k])) for k, i in enumerate(chosen)
                                                if makers[k] is _moments])
            if not chunksize:
                return
    date_shift = table._date_base - abi.PDX_DATE_BASE
    size = min(x for x in (table.record_count, nrows, chunksize) if x is not None)
    columns = {}
    # The other fields (dates and numbers in cells other than the native
    # reader's numbers): their Python values, which column_maker makes a
    # column of.
    lists = {i: [] for i in chosen if not _vectorised(table.fields[i]) and not _objects_of(table.fields[i])}
    count = 0

    def fresh_columns():
        for i in chosen:
            f = table.fields[i]
            if _vectorised(f):
                columns[i] = _ArrayColumn(f, date_shift, size)
            elif i not in lists:
                columns[i] = _ObjectColumn(size)

    def flush():
        made = [columns[i].make() if i in columns else column_maker(table.fields[i])(lists[i]) for i in chosen]
        lost = [(table.fields[i], *(columns[i].unheld if i in columns else unheld(lists[i]))) for i in chosen
                if column_maker(table.fields[i]) is _moments]
        for i in lists:
            lists[i] = []
        fresh_columns()
        return _result(table, chosen, made, lost)

    fresh_columns()
    remaining = nrows
    pages = table._pages(True, [i for i in chosen if not _vectorised(table.fields[i])])
    try:
        for page in pages:
            n = page.count if remaining is None else min(page.count, remaining)
            start = 0
            while start < n:
                take = n - start if not chunksize else min(n - start, chunksize - count)
                for i, c in columns.items():
                    if type(c) is _ArrayColumn:
                        c.add(page, i, start, take)
                    else:
                        c.add(page.values[i], start, take)
                for i, column in lists.items():
                    column.extend(page.values[i][start:start + take])
                start += take
                count += take
                if chunksize and count == chunksize:
                    yield flush()
                    count = 0
            if remaining is not None:
                remaining -= n
                if remaining == 0:
                    break
    finally:
        pages.close()
    if count or not chunksize:
        yield flush()


def frame(table, columns=None, nrows=None):
    """Each column of the dtype DTYPES gives its field's type: short integers
    Int16, long and autoincrement Int32, logical boolean (<NA> when empty),
    number and money float64 (NaN), dates and timestamps datetime64[ns]
    (NaT, also for a value the dtype cannot hold, which the problems name);
    text, memos, times, BCD (decimal.Decimal), bytes and BLOBs objects.
    `attrs` holds the path, version, code page, encoding, key, problems, and
    the indexes, checks and references of the table's sibling files where
    they state any."""
    return next(_chunks(table, _chosen(table, columns), nrows, None))


def frames(table, columns=None, nrows=None, chunksize=1):
    """Frames of `chunksize` records each (the last may be shorter)."""
    if chunksize < 1:
        raise ValueError("chunksize must be at least 1")
    return _chunks(table, _chosen(table, columns), nrows, chunksize)
