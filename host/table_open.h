// One road from a path to an open, described table, for every host: the
// file opened, its header recognised, the encoding decided, the library
// told the table under a stand-in name (so that no name is too long for it
// and its memo file is always looked for beside the table), the open's
// verdict put in words, whole values asked for and the fields described.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "error.h"
#include "pdxfilter.h"
#include "recognise.h"
#include "session.h"
#include "siblings.h"
#include "table_file.h"
#include "text_decoder.h"

namespace pdxhost {

// The memo file as the open found it.
struct MemoFile {
    enum class State {
        NotNeeded,  // no memo field, and no BLOB field read whole
        Found,
        Missing,    // the table's name gives one, and there is none
        Refused,    // one is there but cannot serve
        Unnamed,    // the table's name gives none: it does not end in .db
    };
    State state = State::NotNeeded;
    // Found: its path; Missing: the path asked for; Refused: "path: reason".
    std::string path;
};

// The memo file as --info names it: its path, "none found", "PATH: reason
// (not used)" or why the name gives none.
std::string memo_shown(const MemoFile &memo);
// Why memo cells hold only what the table keeps of them ("no memo file
// PATH", "memo file PATH: reason", ...; of a memo file found at the open,
// that it was not found again); empty when none is needed.
std::string memo_trouble(const MemoFile &memo);

struct OpenRequest {
    std::string encoding;  // empty: the code page the header names, else CP437
    bool whole = true;     // whole memo and BLOB values, where the library gives them
    uint32_t window = kFileWindow;
    // nullptr: the local files, where "-" is standard input.
    FileSystem *files = nullptr;
    // Damage the library reports, from the open on (PDX_REQ_DAMAGE).
    Session::DamageFn damage;
    // The memo file by its path, where none lies beside the table (one read
    // from standard input); empty: the one beside it.
    std::string memo = {};
    // The password of a protected table (PDX_REQ_PASSWORD); none when
    // empty.  A table that is not protected opens as ever.
    std::optional<std::string> password = {};
};

class OpenTable {
public:
    // Opens, recognises, opens in the library and describes the table at
    // `path`.  Throws Error when the file cannot be read (Io), is not a
    // Paradox table (NotATable) or names an encoding no converter knows
    // (Encoding).  A table the library refuses is open for facts() and
    // type_name() alone, with refusal() saying why.
    OpenTable(const RoutineTable &routines, const std::string &path, const OpenRequest &request);
    OpenTable(const OpenTable &) = delete;
    OpenTable &operator=(const OpenTable &) = delete;

    const std::string &path() const { return path_; }
    const TableFacts &facts() const { return facts_; }
    // The library's name of the table's version ("Paradox Version 7").
    const char *type_name() const { return session_->info().typeName; }
    // Why the library refused the table (Io when a read failed during its
    // open, Encrypted, WrongPassword, NotATable), or nullptr.
    const Error *refusal() const { return refusal_ ? &*refusal_ : nullptr; }
    // A protected table that its password opened.
    bool unlocked() const { return unlocked_; }

    // The encoding the text is decoded with, and a line for the host to
    // show when the header's code page had to give way to CP437.
    const std::string &encoding() const { return encoding_; }
    const std::string &encoding_note() const { return encoding_note_; }
    TextDecoder &decoder() { return *decoder_; }
    // From now on, checks whether the text the decoder decodes is of the
    // code page the header names, when no encoding was asked for.
    void check_code_page();
    // Reads the text of the first records (bounded work) for the check.
    void sample_text();
    // A line for the host to show when the text checked reads as another
    // code page; empty when it does not, or nothing was checked.
    std::string code_page_note() const { return check_ ? check_->note() : std::string(); }
    Session &session() { return *session_; }
    const Session &session() const { return *session_; }
    const MemoFile &memo() const { return memo_; }
    // Whether the fields have memo or BLOB values of the memo file.
    bool memo_fields() const;

    // The first read or seek of the table's files that failed, as "path:
    // reason"; empty while none did.
    const std::string &read_error() const { return session_->files().error; }
    // After a reading: throws Error Io with the system's reason when a read
    // or seek of the table or its memo file failed (`reported`: the
    // library's damage routine said one did).
    void check_reads(bool reported) const;

    // What the files beside the table say of it (indexes, checks,
    // references), read when asked: a host that never asks opens none.
    TableSchema read_siblings();

private:
    std::string path_;
    TableFacts facts_{};
    std::string encoding_;
    std::string encoding_note_;
    bool encoding_asked_ = false;
    std::optional<CodePageCheck> check_;
    std::optional<TextDecoder> decoder_;
    std::unique_ptr<Session> session_;
    std::optional<Error> refusal_;
    bool unlocked_ = false;
    MemoFile memo_;

    void decide_encoding(const std::string &asked);
    void find_memo_file(bool memo_named);
    void decode_check_values(std::vector<FieldCheck> &checks);
};

}  // namespace pdxhost
