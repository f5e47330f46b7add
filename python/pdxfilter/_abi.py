"""The records and codes of pdxfilter.h as ctypes lays them out (natural
alignment, as the C compiler does), and the prototypes of the routines the
library calls back."""

import ctypes

PDX_MAX_FIELDS = 200
PDX_SO_COUNT = 65
PDX_SAVE_AREA_SIZE = 28
PDX_LEVEL_DO_SPECIAL = 19

PDX_FILE_ID_V3 = 1206
PDX_FILE_ID_V35 = 1207
PDX_FILE_ID_V4 = 1217
PDX_FILE_ID_V5 = 1218
PDX_FILE_ID_V7 = 1219

PDX_INFO_SO_OFFSET = 2
PDX_SPECIAL_TAG = 0x50445846
PDX_REQ_LEVEL = 1
PDX_REQ_FILE_IDS = 2
PDX_REQ_TYPES = 3
PDX_REQ_VALUES = 4
PDX_REQ_DAMAGE = 5
PDX_REQ_DAMAGE_KINDS = 6
PDX_REQ_PASSWORD = 7
PDX_REQ_DONE = 0
PDX_REQ_REFUSED = -1
PDX_VALUES_WHOLE = 1

# What a type's cells hold (PdxTypeInfo.value).
PDX_VALUE_TEXT = 1
PDX_VALUE_DATE = 2
PDX_VALUE_INTEGER = 3
PDX_VALUE_MONEY = 4
PDX_VALUE_NUMBER = 5
PDX_VALUE_LOGICAL = 6
PDX_VALUE_TIME = 7
PDX_VALUE_TIMESTAMP = 8
PDX_VALUE_DECIMAL = 9
PDX_VALUE_MEMO = 10
PDX_VALUE_BLOB = 11
PDX_VALUE_BYTES = 12
PDX_VALUE_AUTOINC = 13

PDX_CELL_INTEGER = 0
PDX_CELL_DOUBLE = 4
PDX_CELL_TEXT = 11
PDX_CELL_PIECES = 12

PDX_DAMAGE_BCD_DIGITS = 1
PDX_DAMAGE_MEMO_CUT = 2
PDX_DAMAGE_MEMO_OUTSIDE = 3
PDX_DAMAGE_MEMO_MISMATCH = 4
PDX_DAMAGE_MEMO_SHARED = 5
PDX_DAMAGE_MEMO_MISSING = 6
PDX_DAMAGE_MEMO_READ = 7
PDX_DAMAGE_RECORD_CUT = 8
PDX_DAMAGE_RECORD_PLACE = 9
PDX_DAMAGE_CHAIN_END = 10
PDX_DAMAGE_CHAIN_LOOP = 11
PDX_DAMAGE_CHAIN_OUTSIDE = 12
PDX_DAMAGE_TABLE_READ = 13

PDX_BLOCK_OPEN_PATH = 1
PDX_BLOCK_OPEN_SIBLING = 9
PDX_SIBLING_NAME_SIZE = 256

PDX_SO_MARK = 13
PDX_SO_CELL = 17
PDX_SO_TEXT_START = 18
PDX_SO_TEXT_MORE = 19
PDX_SO_FIELDS_BEGIN = 21
PDX_SO_FIELD_DEF = 23
PDX_SO_DATE_BASE = 28
PDX_MARK_END = 2
PDX_MARK_RECORD = 5
PDX_DATE_BASE = 1721425


class PdxField(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int16), ("size", ctypes.c_int16), ("width", ctypes.c_int16)]


class PdxFieldDef(ctypes.Structure):
    _fields_ = [
        ("defSize", ctypes.c_uint16),
        ("reserved", ctypes.c_uint8 * 2),
        ("width", ctypes.c_int32),
        ("name", ctypes.c_char * 40),
        ("cellKind", ctypes.c_uint16),
        ("cellSubKind", ctypes.c_uint16),
        ("cellFormat", ctypes.c_uint32),
        ("cellParam", ctypes.c_uint16),
        ("cellFlag", ctypes.c_uint16),
    ]


class PdxFileInfo(ctypes.Structure):
    _fields_ = [("fileClass", ctypes.c_uint16), ("flags", ctypes.c_uint16), ("typeName", ctypes.c_char * 41)]


# Member for member as in pdxfilter.h; ctypes gives it the same natural
# layout as the C compiler, which Library checks against the library's own
# InitDataOffset and soRoutines offset before using it.
class PdxData(ctypes.Structure):
    _fields_ = [
        ("streamPos", ctypes.c_uint32),
        ("recordsRead", ctypes.c_uint16),
        ("recordsReadHigh", ctypes.c_uint16),
        ("nextBlockPos", ctypes.c_uint32),
        ("lastRecordPos", ctypes.c_uint32),
        ("nextBlock", ctypes.c_uint16),
        ("curBlock", ctypes.c_uint16),
        ("prevBlock", ctypes.c_uint16),
        ("blocksEntered", ctypes.c_uint16),
        ("recordPos", ctypes.c_uint32),
        ("recordSize", ctypes.c_uint16),
        ("fieldCount", ctypes.c_int16),
        ("recordCount", ctypes.c_uint16),
        ("curField", ctypes.c_int16),
        ("blockSize", ctypes.c_uint16),
        ("recordCountHigh", ctypes.c_uint16),
        ("tableStream", ctypes.c_void_p),
        ("memoBesideTable", ctypes.c_uint16),
        ("hasMemo", ctypes.c_uint16),
        ("memoName", ctypes.c_char * 80),
        ("memoStream", ctypes.c_void_p),
        ("valueMode", ctypes.c_uint16),
        ("fields", PdxField * PDX_MAX_FIELDS),
        ("version", ctypes.c_uint16),
        ("headerSize", ctypes.c_uint32),
        ("firstBlockPos", ctypes.c_uint32),
        ("namesPos", ctypes.c_int16),
        ("stopFlag", ctypes.c_uint16),
        ("sequential", ctypes.c_uint16),
        ("blobMemoName", ctypes.c_uint16),
        ("memoBuf", ctypes.c_uint8 * 512),
        ("memoBufLen", ctypes.c_uint16),
        ("unused1866", ctypes.c_uint8),
        ("initData", ctypes.c_uint8 * 57),
        ("soRoutines", ctypes.c_void_p * PDX_SO_COUNT),
        ("soUser1", ctypes.c_size_t),
        ("soUser2", ctypes.c_size_t),
        ("tableFileSize", ctypes.c_uint32),
        ("damageRoutine", ctypes.c_void_p),
        ("memoFileSize", ctypes.c_uint32),
        ("wholeLeft", ctypes.c_uint32),
        ("firstBlock", ctypes.c_uint16),
        ("tableState", ctypes.c_uint16),
        ("recordAt", ctypes.c_uint32),
        ("passRecords", ctypes.c_uint32),
        ("passwordCheck", ctypes.c_uint32),
    ]


class PdxRequest(ctypes.Structure):
    _fields_ = [
        ("size", ctypes.c_uint32),
        ("command", ctypes.c_uint32),
        ("data", ctypes.c_void_p),
        ("value", ctypes.c_uint32),
        ("status", ctypes.c_int32),
        ("routine", ctypes.c_void_p),
        ("items", ctypes.c_void_p),
        ("count", ctypes.c_uint32),
    ]


PDX_DAMAGE_SCOPE_CELL = 1
PDX_DAMAGE_SCOPE_RECORD = 2
PDX_DAMAGE_SCOPE_CHAIN = 3
PDX_DAMAGE_SCOPE_READ = 4


class PdxDamageInfo(ctypes.Structure):
    _fields_ = [
        ("kind", ctypes.c_uint16),
        ("scope", ctypes.c_uint8),
        ("endsWalk", ctypes.c_uint8),
        ("one", ctypes.c_char_p),
        ("many", ctypes.c_char_p),
        ("words", ctypes.c_char_p),
    ]


class PdxTypeInfo(ctypes.Structure):
    _fields_ = [
        ("type", ctypes.c_int16),
        ("firstVersion", ctypes.c_uint8),
        ("value", ctypes.c_uint8),
        ("storedSize", ctypes.c_uint16),
        ("cellKind", ctypes.c_uint16),
        ("name", ctypes.c_char_p),
    ]


# The host's file object: the seven slots of BlockFile, then the key under
# which the Python side keeps the file.
BlockCloseFn = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p)
BlockReadFn = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_uint32,
                               ctypes.POINTER(ctypes.c_uint32))
BlockSeekFn = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_uint32, ctypes.c_uint32)
BlockTellFn = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.POINTER(ctypes.c_uint32))
BlockOpenFn = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.POINTER(ctypes.c_void_p), ctypes.c_uint32,
                               ctypes.c_void_p, ctypes.c_uint32)


class HostFile(ctypes.Structure):
    _fields_ = [
        ("close", BlockCloseFn),
        ("read", BlockReadFn),
        ("unused2", ctypes.c_void_p),
        ("seek", BlockSeekFn),
        ("tell", BlockTellFn),
        ("unused5", ctypes.c_void_p),
        ("open", BlockOpenFn),
        ("key", ctypes.c_size_t),
    ]


class SiblingSpec(ctypes.Structure):
    _fields_ = [("reference", ctypes.c_void_p), ("name", ctypes.c_char * PDX_SIBLING_NAME_SIZE)]


# SO routines; the two user words come last and are not used: each table
# registers closures of its own.
SOMarkFn = ctypes.CFUNCTYPE(ctypes.c_ssize_t, ctypes.c_size_t, ctypes.c_size_t, ctypes.c_size_t,
                            ctypes.c_size_t)
SOCellFn = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_size_t, ctypes.c_size_t)
SOTextFn = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_ssize_t, ctypes.c_size_t, ctypes.c_size_t,
                            ctypes.c_size_t)
SOFieldsBeginFn = ctypes.CFUNCTYPE(None, ctypes.c_size_t, ctypes.c_size_t)
SOFieldDefFn = ctypes.CFUNCTYPE(None, ctypes.POINTER(PdxFieldDef), ctypes.c_size_t, ctypes.c_size_t)
SODateBaseFn = ctypes.CFUNCTYPE(None, ctypes.c_size_t, ctypes.c_size_t, ctypes.c_size_t, ctypes.c_size_t)
PdxDamageFn = ctypes.CFUNCTYPE(None, ctypes.c_size_t, ctypes.c_ssize_t, ctypes.c_size_t, ctypes.c_size_t,
                               ctypes.c_size_t)
