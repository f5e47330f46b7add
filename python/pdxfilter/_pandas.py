"""A table as a pandas DataFrame, column by column: from the native
reader's arrays where the package has it, else from the values."""

import datetime
import itertools

import pandas as pd

from . import _abi as abi
from . import _values as values

# datetime64[ns] holds the days from 1677-09-22 to 2262-04-11.
_NS_FIRST_DAY = datetime.date(1677, 9, 22).toordinal()
_NS_LAST_DAY = datetime.date(2262, 4, 11).toordinal()
_UNIX_DAY = datetime.date(1970, 1, 1).toordinal()
_MS_PER_DAY = 86400000.0


def _integer_dtypes(field):
    """Short integers int16, long and autoincrement int32; the nullable
    dtype when a cell is empty."""
    return ("int16", "Int16") if field.size == 2 else ("int32", "Int32")


def _integers(column, dtypes):
    return pd.array(column, dtype=dtypes[1] if None in column else dtypes[0])


def _logicals(column):
    return pd.array(column, dtype="boolean" if None in column else "bool")


def _numbers(column):
    return pd.array([float("nan") if v is None else v for v in column], dtype="float64")


def _moments(column, kind):
    """datetime64[ns] (NaT for empty cells) when every value is a date or
    timestamp that the dtype can hold (years 1678 to 2261); else the
    values themselves when Python's dates hold them all (years 1 to 9999);
    else the ISO text of every value, as CSV shows it: a column never mixes
    dates and texts."""
    if all(v is None or type(v) is kind for v in column):
        try:
            return pd.to_datetime(pd.Series(column, dtype="object")).array
        except (pd.errors.OutOfBoundsDatetime, OverflowError, ValueError):
            return _objects(column)
    return _objects([None if v is None else values.csv_text(v, None) for v in column])


def _objects(column):
    return pd.array(column, dtype="object")


def column_maker(field):
    """The function that turns a field's Python values into its column."""
    meaning = field.meaning
    if meaning in (values.INTEGER, values.AUTOINC) and field.cell_kind == values.CELL_INTEGER:
        dtypes = _integer_dtypes(field)
        return lambda column: _integers(column, dtypes)
    if meaning == values.LOGICAL and field.cell_kind == values.CELL_INTEGER:
        return _logicals
    if meaning in (values.NUMBER, values.MONEY):
        return _numbers
    if meaning == values.DATE:
        return lambda column: _moments(column, datetime.date)
    if meaning == values.TIMESTAMP and field.cell_kind == values.CELL_DOUBLE:
        return lambda column: _moments(column, datetime.datetime)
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
            self.dtype = np.dtype(_integer_dtypes(field)[0])
        self.data = np.empty(size, self.dtype)
        self.valid = np.empty(size, bool)
        self.filled = 0
        self.listed = None  # timestamps that datetime64[ns] may not hold: their Python values

    def add(self, page, i, start, n):
        np = self.np
        valid, data = page.columns[i]
        data = np.frombuffer(data, self.source)[start:start + n]
        valid = np.frombuffer(valid, np.bool_)[start:start + n]
        if self.field.meaning == values.TIMESTAMP and self.listed is None and not self._in_range(data, valid):
            self.listed = self._values(self.data[:self.filled], self.valid[:self.filled])
        if self.listed is not None:
            self.listed += self._values(data, valid)
            return
        self.data, self.valid = _room(np, self.filled + n, self.data, self.valid)
        end = self.filled + n
        self.data[self.filled:end] = data
        self.valid[self.filled:end] = valid
        self.filled = end

    def _in_range(self, ms, valid):
        """Whether each timestamp is finite, in a day that datetime64[ns]
        holds whole and that has a day on either side (a time rounded up to
        the next day)."""
        np = self.np
        with np.errstate(invalid="ignore"):
            ordinal = np.floor(ms[valid] / _MS_PER_DAY) + self.date_shift
            return bool(np.all((ordinal > _NS_FIRST_DAY) & (ordinal < _NS_LAST_DAY)))

    def _values(self, ms, valid):
        """The timestamps' Python values, as the package's callbacks make them."""
        base = self.date_shift + abi.PDX_DATE_BASE
        return [values.timestamp_value(x, base) if ok else None for x, ok in zip(ms.tolist(), valid.tolist())]

    def make(self):
        np = self.np
        f = self.field
        if self.listed is not None:
            return column_maker(f)(self.listed)
        data, valid = _filled(self.data, self.filled), _filled(self.valid, self.filled)
        every = bool(valid.all())
        if f.meaning == values.TIMESTAMP:
            # As timestamp_value counts: the day, then the microseconds in it.
            days = np.floor(data / _MS_PER_DAY)
            microseconds = np.rint((data - days * _MS_PER_DAY) * 1000)
            if not every:
                days[~valid] = microseconds[~valid] = 0
            made = days.astype(np.int64)
            made += self.date_shift - _UNIX_DAY
            made *= 86400 * 10 ** 9
            made += microseconds.astype(np.int64) * 1000
            if not every:
                made[~valid] = np.iinfo(np.int64).min  # NaT
            return made.view("datetime64[ns]")
        if f.meaning in (values.NUMBER, values.MONEY):
            if not every:
                data[~valid] = np.nan
            return data
        if f.meaning == values.LOGICAL:
            truth = data != 0
            return truth if every else pd.arrays.BooleanArray(truth, ~valid)
        if f.meaning == values.DATE:
            shift = self.date_shift
            held = data if every else data[valid]
            if held.size and (held.min() + shift < _NS_FIRST_DAY or held.max() + shift > _NS_LAST_DAY):
                return column_maker(f)([values.date_value(d + shift) if ok else None
                                        for d, ok in zip(data.tolist(), valid.tolist())])
            data += shift - _UNIX_DAY
            data *= 86400 * 10 ** 9
            if not every:
                data[~valid] = np.iinfo(np.int64).min  # NaT
            return data.view("datetime64[ns]")
        return data if every else pd.arrays.IntegerArray(data, ~valid)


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


def _result(table, chosen, made):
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
                         "encoding": table.encoding, "key": list(table.key), "problems": list(table.problems)})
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
            made = [makers[k]([r[i] for r in block]) for k, i in enumerate(chosen)]
            yield _result(table, chosen, made)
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
        for i in lists:
            lists[i] = []
        fresh_columns()
        return _result(table, chosen, made)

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
    """Text, memos, times, BCD (decimal.Decimal), bytes and BLOBs as objects;
    short integers int16, long and autoincrement int32 (Int16 and Int32 when
    a cell is empty); logical bool (boolean when a cell is empty); number and
    money float64 (NaN when empty); dates and timestamps datetime64[ns]
    (NaT when empty; see _moments for those the dtype cannot hold).
    `attrs` holds the path, version, code page, encoding, key, problems, and
    the indexes, checks and references of the table's sibling files where
    they state any."""
    return next(_chunks(table, _chosen(table, columns), nrows, None))


def frames(table, columns=None, nrows=None, chunksize=1):
    """Frames of `chunksize` records each (the last may be shorter)."""
    if chunksize < 1:
        raise ValueError("chunksize must be at least 1")
    return _chunks(table, _chosen(table, columns), nrows, chunksize)
