"""python -m pdxfilter [--encoding NAME] [--filter PATH] FILE: prints the
table as `pdxcat --format csv` does, with the same exit statuses."""

import argparse
import sys
import warnings

from . import Table, PdxError
from ._values import csv_field, csv_formatter


def write_csv(table, out):
    """The header line of field names, then one line per record."""
    labels = table._library.blob_labels
    formatters = [csv_formatter(f.meaning, labels.get(f.type_code)) for f in table.fields]
    lines = [",".join(csv_field(f.name) for f in table.fields)]
    # A record whose only field is empty is "", not a blank line, which CSV
    # readers take for no record.
    for record in table:
        lines.append(",".join([form(v) for form, v in zip(formatters, record)]) or '""')
        if len(lines) >= 1000:
            out.write(("\n".join(lines) + "\n").encode("utf-8", "surrogateescape"))
            lines = []
    out.write(("\n".join(lines) + "\n").encode("utf-8", "surrogateescape") if lines else b"")


class _Parser(argparse.ArgumentParser):
    def error(self, message):
        # A bad option is status 1, as for pdxcat; 2 says "not a table".
        self.print_usage(sys.stderr)
        self.exit(1, "%s: %s\n" % (self.prog, message))


def main(argv=None):
    parser = _Parser(prog="python -m pdxfilter", description="Print a Paradox table as pdxcat --format csv does.")
    parser.add_argument("file")
    parser.add_argument("--encoding", help="the code page of the table's text (a Python codec name)")
    parser.add_argument("--filter", help="the libpdxfilter.so to load (also PDXFILTER)")
    args = parser.parse_args(argv)

    def complain(message):
        sys.stdout.flush()
        print("pdxfilter: %s" % message, file=sys.stderr)

    status = 0
    try:
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            table = Table(args.file, args.encoding, library=args.filter, strict=False)
        for w in caught:
            complain(w.message)
        with table:
            write_csv(table, sys.stdout.buffer)
            for problem in table.problems:
                complain("%s: %s" % (args.file, problem))
            if table.problems:
                status = 4
        sys.stdout.flush()
    except PdxError as e:
        complain(e)
        return e.exit_status
    except LookupError as e:  # an unknown --encoding
        complain(e)
        return 1
    except OSError as e:
        complain("%s: %s" % (e.filename if e.filename is not None else args.file, e.strerror or e))
        return 1
    return status


if __name__ == "__main__":
    sys.exit(main())
