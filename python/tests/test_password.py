"""Protected tables: read with their password on both roads, refused
without it or with another, and the password nowhere to be seen after."""

import io

import pytest

import pdxfilter
from conftest import realdb_file

pytestmark = pytest.mark.usefixtures("both_paths")

PASSWORD = "123"
TABLES = {
    "p35-pdxdriver-encrypted35.db": [(1.0, "Test 1"), (2.0, "Test2")],
    "v57/p50-pdxdriver-encrypt-encrypted.db": [(1, "Value 1"), (2, "Value 2"), (3, "Value 3"), (4, "Last one")],
}


@pytest.mark.parametrize("name", sorted(TABLES))
@pytest.mark.parametrize("password", [PASSWORD, PASSWORD.encode()])
def test_the_password_opens_the_table(name, password):
    with pdxfilter.open(realdb_file(name), password=password) as table:
        assert list(table) == TABLES[name]
        assert all(v not in (PASSWORD, PASSWORD.encode()) for v in vars(table).values())


@pytest.mark.parametrize("name", sorted(TABLES))
@pytest.mark.parametrize("password, error, words", [
    (None, pdxfilter.EncryptedTableError, "is encrypted"),
    ("", pdxfilter.WrongPasswordError, "wrong password"),
    ("1234", pdxfilter.WrongPasswordError, "wrong password"),
    ("12", pdxfilter.WrongPasswordError, "wrong password"),
    ("124", pdxfilter.WrongPasswordError, "wrong password"),
])
def test_no_other_password_does(name, password, error, words):
    path = realdb_file(name)
    with pytest.raises(error) as raised:
        pdxfilter.open(path, password=password)
    assert type(raised.value) is error
    assert str(raised.value) == "%s: %s" % (path, words)
    assert raised.value.exit_status == 3


def test_the_password_stays_out_of_the_frame():
    pandas = pytest.importorskip("pandas")
    name = "v57/p50-pdxdriver-encrypt-encrypted.db"
    frame = pdxfilter.read_pandas(realdb_file(name), password=PASSWORD)
    assert isinstance(frame, pandas.DataFrame)
    assert list(frame["Text"]) == [t for _, t in TABLES[name]]
    assert PASSWORD not in repr(frame.attrs)


def test_a_file_object_opens_with_its_password():
    name = "p35-pdxdriver-encrypted35.db"
    with open(realdb_file(name), "rb") as f:
        data = io.BytesIO(f.read())
    with pdxfilter.open(data, password=PASSWORD) as table:
        assert list(table) == TABLES[name]
