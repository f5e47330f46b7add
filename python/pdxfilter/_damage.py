"""The lines that say what damage the library reported, in its own words
(PDX_REQ_DAMAGE_KINDS), composed as the host layer composes them
(host/damage.cpp), so that the package says what pdxcat says."""

from . import _abi as abi

_READS = (abi.PDX_DAMAGE_TABLE_READ, abi.PDX_DAMAGE_MEMO_READ)


def _record_at(record, offset):
    return "record %d, at offset %d" % (record, offset) if record else "the record at offset %d" % offset


def _line(kinds, kind, field, count, position, record, fields, header_records, records_read, memo_trouble):
    first = "in " if count == 1 else "the first in "
    info = kinds.get(kind)
    if info is None:
        return "damage of kind %d (%s%s)" % (kind, first, _record_at(record, position))
    if kind == abi.PDX_DAMAGE_MEMO_MISSING:
        return "%s; %s" % (memo_trouble, info.words)
    if info.ends_walk:
        promise = "the header promises %d records; %d were read: %s " % (header_records, records_read, info.words)
        if info.scope == abi.PDX_DAMAGE_SCOPE_CHAIN:
            return promise + "the block at offset %d" % position
        return promise + _record_at(record, position)
    counted = "%d %s" % (count, info.one if count == 1 else info.many)
    if info.scope != abi.PDX_DAMAGE_SCOPE_CELL:
        return "%s %s (%s%d)" % (counted, info.words, "at offset " if count == 1 else "the first at offset ", position)
    name = fields[field] if 0 <= field < len(fields) else "?"
    return "field %s: %s %s (%s%s)" % (name, counted, info.words, first, _record_at(record, position))


def lines(events, kinds, fields, header_records, records_read, memo_trouble):
    """One line a kind and field of the reports (kind, field, position,
    record: its number from 1, or 0 when the reading has none), the fields'
    in field order and then the table's, each kind in the order first met; a
    missing memo file one line for the table; failed reads, which the file's
    own error tells, none."""
    seen = {}
    for kind, field, position, record in events:
        entry = seen.get((kind, field))
        if entry is None:
            seen[(kind, field)] = [1, position, record]
        else:
            entry[0] += 1
    out = []
    memo_missing = False
    for (kind, field), (count, position, record) in sorted(seen.items(), key=lambda e: e[0][1] % (1 << 64)):
        if kind in _READS:
            continue
        if kind == abi.PDX_DAMAGE_MEMO_MISSING:
            if memo_missing:
                continue
            memo_missing = True
        out.append(_line(kinds, kind, field, count, position, record, fields, header_records, records_read,
                         memo_trouble))
    return out


def ends_walk(events, kinds):
    """Whether a report ended the walk early, and so says the records read."""
    return any(kinds.get(kind) is not None and kinds[kind].ends_walk and kind not in _READS
               for kind, _, _, _ in events)
