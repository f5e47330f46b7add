/* A SQLite host of the extension, built for Linux and for Windows alike: the
 * Windows tests compare what the two print.
 *
 *   pdx_sqlite_host EXTENSION TABLE [ARGUMENT ...]
 *
 * Loads EXTENSION into an in-memory database, makes the virtual table
 * t USING paradox('TABLE', ARGUMENT, ...) and prints its columns, every row
 * of SELECT * FROM t and paradox_problems('t').  Values are typed and texts
 * and blobs counted, so that no two results print alike; integers go
 * through SQLite's own printf, which formats them the same everywhere, and
 * reals as their bits.  Exit status 1
 * with SQLite's message when the extension or the table is refused. */
#include <stdio.h>
#include <string.h>

#include <sqlite3.h>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <stdlib.h>
#include <windows.h>
#include <shellapi.h>

/* The arguments in UTF-8, as SQLite takes names and SQL: argv is in the
 * ANSI code page. */
static char **utf8_arguments(int *argc) {
    wchar_t **wide = CommandLineToArgvW(GetCommandLineW(), argc);
    char **utf8 = wide != NULL ? calloc((size_t)*argc + 1, sizeof *utf8) : NULL;
    for (int i = 0; utf8 != NULL && i < *argc; ++i) {
        const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, NULL, 0, NULL, NULL);
        utf8[i] = malloc((size_t)bytes);
        if (utf8[i] == NULL) exit(2);
        WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, utf8[i], bytes, NULL, NULL);
    }
    if (utf8 == NULL) exit(2);
    LocalFree(wide);
    return utf8;
}
#endif

static int refused(sqlite3 *db, const char *what, const char *message) {
    printf("%s: %s\n", what, message);
    sqlite3_close(db);
    return 1;
}

static void print_value(sqlite3_stmt *row, int column) {
    switch (sqlite3_column_type(row, column)) {
    case SQLITE_NULL:
        fputs("null", stdout);
        break;
    case SQLITE_INTEGER: {
        char *s = sqlite3_mprintf("integer %lld", sqlite3_column_int64(row, column));
        fputs(s, stdout);
        sqlite3_free(s);
        break;
    }
    case SQLITE_FLOAT: {
        /* The bits: SQLite's decimal form of a double differs between its
         * versions (Debian's and the amalgamation's). */
        const double value = sqlite3_column_double(row, column);
        sqlite3_uint64 bits;
        memcpy(&bits, &value, sizeof bits);
        char *s = sqlite3_mprintf("real %016llx", bits);
        fputs(s, stdout);
        sqlite3_free(s);
        break;
    }
    case SQLITE_TEXT: {
        const unsigned char *text = sqlite3_column_text(row, column);
        const int bytes = sqlite3_column_bytes(row, column);
        printf("text %d ", bytes);
        fwrite(text, 1, (size_t)bytes, stdout);
        break;
    }
    default: {
        const unsigned char *blob = sqlite3_column_blob(row, column);
        const int bytes = sqlite3_column_bytes(row, column);
        printf("blob %d ", bytes);
        for (int i = 0; i < bytes; ++i) printf("%02x", blob[i]);
    }
    }
}

int main(int argc, char **argv) {
#ifdef _WIN32
    argv = utf8_arguments(&argc);
#endif
    if (argc < 3) {
        fputs("usage: pdx_sqlite_host EXTENSION TABLE [ARGUMENT ...]\n", stderr);
        return 2;
    }
#ifdef _WIN32
    /* The bytes as Linux prints them: no CR before each LF. */
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    sqlite3 *db = NULL;
    char *error = NULL;
    if (sqlite3_open(":memory:", &db) != SQLITE_OK) return refused(db, "open", sqlite3_errmsg(db));
    sqlite3_enable_load_extension(db, 1);
    if (sqlite3_load_extension(db, argv[1], NULL, &error) != SQLITE_OK) {
        return refused(db, "load", error != NULL ? error : "(no message)");
    }
    sqlite3_str *create = sqlite3_str_new(db);
    sqlite3_str_appendf(create, "CREATE VIRTUAL TABLE t USING paradox(%Q", argv[2]);
    for (int i = 3; i < argc; ++i) sqlite3_str_appendf(create, ", %s", argv[i]);
    sqlite3_str_appendall(create, ")");
    char *sql = sqlite3_str_finish(create);
    const int rc = sqlite3_exec(db, sql, NULL, NULL, &error);
    sqlite3_free(sql);
    if (rc != SQLITE_OK) return refused(db, "create", error != NULL ? error : sqlite3_errmsg(db));

    sqlite3_stmt *row = NULL;
    if (sqlite3_prepare_v2(db, "SELECT * FROM t", -1, &row, NULL) != SQLITE_OK) {
        return refused(db, "select", sqlite3_errmsg(db));
    }
    const int columns = sqlite3_column_count(row);
    for (int c = 0; c < columns; ++c) {
        const char *type = sqlite3_column_decltype(row, c);
        printf("column %s %s\n", sqlite3_column_name(row, c), type != NULL ? type : "(none)");
    }
    long long rows = 0;
    int step;
    while ((step = sqlite3_step(row)) == SQLITE_ROW) {
        printf("row %lld\n", ++rows);
        for (int c = 0; c < columns; ++c) {
            fputs("  ", stdout);
            print_value(row, c);
            fputc('\n', stdout);
        }
    }
    if (step != SQLITE_DONE) printf("select: %s\n", sqlite3_errmsg(db));
    sqlite3_finalize(row);
    if (sqlite3_prepare_v2(db, "SELECT paradox_problems('t')", -1, &row, NULL) == SQLITE_OK &&
        sqlite3_step(row) == SQLITE_ROW) {
        fputs("problems ", stdout);
        print_value(row, 0);
        fputc('\n', stdout);
    }
    sqlite3_finalize(row);
    sqlite3_close(db);
    return step == SQLITE_DONE ? 0 : 1;
}
