"""The exceptions, one per exit status of pdxcat."""


class PdxError(Exception):
    """Base of every error of this package; `exit_status` is pdxcat's status
    for the same trouble."""

    exit_status = 1


class LibraryError(PdxError):
    """No usable libpdxfilter.so, or the filter stopped before the end of
    the table."""


class ReadError(PdxError, OSError):
    """A read or seek of the table or memo file failed (status 1); `errno`
    is the system's (0 where it gave none), the message "path: reason".
    Errors of opening the table itself are the builtin OSError subclasses."""

    def __str__(self):
        return self.strerror


class NotATableError(PdxError, ValueError):
    """The file is not a Paradox table of a version the filter reads."""

    exit_status = 2


class EncryptedTableError(PdxError):
    """The table is protected by a password, and none was given (open's
    `password`)."""

    exit_status = 3


class WrongPasswordError(EncryptedTableError):
    """The table is protected by a password, and the one given is not its
    own."""


class DamagedTableError(PdxError):
    """The table or its memo file is damaged or incomplete.  Everything
    yielded before this was raised is true data; `records_read` says how
    many records that was, `records_expected` how many the header counts,
    `problems` what is missing.  open() and read_pandas() with
    strict=False give the true records and keep the problems in
    Table.problems and DataFrame.attrs["problems"] instead."""

    exit_status = 4

    def __init__(self, path, problems, records_read, records_expected):
        self.path = path
        self.problems = list(problems)
        self.records_read = records_read
        self.records_expected = records_expected
        super().__init__("%s: %s (strict=False gives the %d true records)" % (
            path, "; ".join(self.problems), records_read))
