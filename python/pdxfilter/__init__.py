"""Read Paradox tables (versions 2/3, 3.5 and 4, and 5 and 7 where the
library reads them) through libpdxfilter.so.

    import pdxfilter
    with pdxfilter.open("samples/parts.db") as table:
        for record in table:
            print(record)
    frame = pdxfilter.read_pandas("samples/parts.db")

The package is a host of the library like pdxcat: it loads libpdxfilter.so
with ctypes (the `library` argument, else $PDXFILTER, else the build tree
`build/` of the source tree it lies in, else the library directory of the
prefix it is installed in, else the soname) and drives its routine table,
through its native reader libpdxfilter_columns.so beside the library (with
numpy), which opens tables by path on the host layer's road as pdxcat does,
else through ctypes callbacks of its own (said once, as a RuntimeWarning),
which give the same verdicts in the same words.

Values: text and memos str (decoded with the table's code page or
`encoding`; a byte the code page cannot decode shows as \\xNN); short, long
and autoincrement int; number and money float; date datetime.date; time
datetime.time; timestamp datetime.datetime; BCD decimal.Decimal; logical
bool; BLOB, OLE, graphic and bytes fields bytes; None for an empty cell.
A date or timestamp outside Python's years 1 to 9999 comes as its ISO text.
With a library that has no whole-value command (Table.whole_values False),
memos are the library's preview (at most 510 bytes, line breaks as spaces)
and BLOB cells their label ("<BLOB Graphic>").

A table protected by a password opens with `password` (str, as UTF-8, or
bytes); the package keeps it only for the open and puts it in no message,
exception or attribute.  Paradox keeps the key in the header, so this
protection keeps out only those who respect it: the package reads a
protected table only with its password, as its owner intended.

Errors: NotATableError, EncryptedTableError (protected, no password),
WrongPasswordError (one of them), DamagedTableError (after the
last true record; with records_read; the problems are those the library's
damage routine reported, from the open on), ReadError for a read that
failed (in the open too) and the builtin OSError for a file that cannot be
opened or its header read, LibraryError for the library; PdxError is the
base of all but the builtin ones.  Any other exception raised while the library reads (KeyboardInterrupt,
an error of a file object given) stops the walk before the record it came
in and is raised as itself once the library has returned.
"""

__version__ = "0.1.0"

from ._errors import (DamagedTableError, EncryptedTableError, LibraryError, NotATableError, PdxError,
                      ReadError, WrongPasswordError)
from ._library import load_library
from ._table import Field, Table

__all__ = ["__version__", "open", "read_pandas", "Table", "Field", "load_library", "PdxError", "LibraryError", "ReadError",
           "NotATableError", "EncryptedTableError", "WrongPasswordError", "DamagedTableError"]


def open(source, encoding=None, *, library=None, whole=True, strict=True, memo=None, password=None):
    """Opens a table: `source` is a path or a seekable binary file object
    (its memo file is looked for beside its name, which is matched without
    regard to case; `memo`, a seekable binary file object, is the memo file
    instead, as for a table in memory).  `whole` asks the library for whole memos and BLOB
    bytes where it has the command; `strict=False` collects the problems of
    a damaged table in Table.problems instead of raising DamagedTableError
    (only true data is yielded either way).  `password` opens a table
    protected by one."""
    return Table(source, encoding, library=library, whole=whole, strict=strict, memo=memo, password=password)


def read_pandas(source, encoding=None, *, library=None, whole=True, strict=True, memo=None, columns=None,
                nrows=None, chunksize=None, password=None):
    """The table as a pandas DataFrame with a column per field, in field
    order (`columns`: the fields named, in that order), of every record
    (`nrows`: the first nrows).  With `chunksize`, an iterator of frames of
    at most that many records each, for a table larger than memory.
    `attrs` holds the path, version, code page, encoding, key fields,
    problems (with strict=False a damaged table gives its true records and
    says what is missing there, else DamagedTableError is raised), and the
    indexes, checks and references its sibling files state, where they state
    any (Table.indexes, .checks, .references).  See pdxfilter._pandas.frame for the dtypes."""
    table = open(source, encoding, library=library, whole=whole, strict=strict, memo=memo, password=password)
    if chunksize is None:
        with table:
            return table.to_pandas(columns, nrows)
    return _closing_frames(table, table.to_pandas(columns, nrows, chunksize))


def _closing_frames(table, frames):
    with table:
        yield from frames
