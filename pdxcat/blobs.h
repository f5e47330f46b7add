// What a BLOB, OLE or graphic cell becomes in the output (--blobs): its
// label, its bytes in base64 or hex, or the name of a file in a directory that
// holds its bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pdxcat.h"
#include "session.h"
#include "values.h"
#include "writers.h"

namespace pdxcat {

// RFC 4648 base64, with padding, of bytes that may come in pieces: three
// bytes make four digits, and the bytes of a piece beyond its last three
// wait for the next.
class Base64 {
public:
    // Room for the digits of `n` more bytes, and of the end.
    static size_t room(size_t n) { return (n + 2) / 3 * 4 + 4; }
    // The digits of `bytes`, after those before them; returns their end.
    char *write(char *out, std::string_view bytes);
    // The last digits and the padding; the next value starts afresh.
    char *finish(char *out);

private:
    unsigned char waiting_[3] = {};
    size_t waiting_count_ = 0;  // at most 2 between calls
};

class PartialFile;

// The BLOB cells of one table's records as --blobs says.
class BlobOutput final : public BlobFormat {
public:
    // `option` is "label", "base64", "hex" or a directory; `stem` starts each
    // file's name (the table's name, unique in the run, as file_name_part
    // makes it); `fields` the fields' names in UTF-8; `labels` the library's
    // PdxInit.  A file is named after the record `s` is reading: its number,
    // or "at" and its offset when only the record at `record` is read.  A
    // file already there is an error unless `replace`.
    BlobOutput(const std::string &option, const std::string &stem, const std::vector<std::string> &fields,
               const char (*labels)[19], bool replace, const Session &s, std::optional<uint32_t> record);
    // Removes the files written, unless keep() was called: a table that
    // fails leaves none.
    ~BlobOutput();
    BlobOutput(const BlobOutput &) = delete;
    BlobOutput &operator=(const BlobOutput &) = delete;

    // The cell of field `field`: an empty BLOB is an empty cell.  Throws
    // Failure when a file cannot be written.
    Shown append(OutputBuffer &out, const Cell &cell, size_t field) override;
    bool in_pieces() const override { return mode_ != Mode::Label; }
    void begin_pieces(size_t field) override;
    void append_piece(OutputBuffer &out, std::string_view bytes) override;
    void end_pieces(OutputBuffer &out) override;
    // The table ended well: its files stay.
    void keep();

private:
    enum class Mode { Label, Base64, Hex, Directory };
    Mode mode_ = Mode::Label;
    std::string dir_;
    std::string stem_;
    std::vector<std::string> fields_;  // as file_name_part makes them, unique without regard to case
    bool replace_;
    const Session &s_;
    std::optional<uint32_t> record_;
    std::vector<std::string> written_;
    std::string labels_[3];  // of type codes 13, 15 and 16
    // Of the value being written in pieces: its base64 state; into a file,
    // its first bytes (which tell the file's kind) until there are enough,
    // then the file.
    Base64 base64_;
    size_t field_ = 0;
    std::string head_;
    std::string file_name_;
    std::unique_ptr<PartialFile> file_;

    Value value(const Cell &cell, size_t field);
    // The name of the file of field `field`'s BLOB in the record being
    // read, whose bytes start with `head`.
    std::string file_name(size_t field, std::string_view head) const;
    void open_file();
};

// `s` as a part of a file name: letters, digits, '.', '-' and '_' are kept,
// anything else (a blank, a slash, a byte of another script) becomes '_';
// an empty name is "_".
std::string file_name_part(const std::string &s);

// RFC 4648 base64, with padding.
std::string base64(std::string_view bytes);

// ".bmp", ".jpg", ".png", ".gif", ".tif" or ".pcx" when the bytes start as
// such a file does; ".bin" otherwise.
const char *extension_for(std::string_view bytes);

}  // namespace pdxcat
