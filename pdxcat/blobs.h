// What a BLOB, OLE or graphic cell becomes in the output (--blobs): its
// label, its bytes in base64 or hex, or the name of a file in a directory that
// holds its bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "values.h"
#include "pdxcat.h"

namespace pdxcat {

class BlobOutput {
public:
    enum class Mode { Label, Base64, Hex, Directory };

    // `option` is "label", "base64", "hex" or a directory; `stem` starts each
    // file's name (the table's name, unique in the run, as file_name_part
    // makes it); `fields` the fields' names in UTF-8; `labels` the library's
    // PdxInit.  A file already there is an error unless `replace`.
    BlobOutput(const std::string &option, const std::string &stem, const std::vector<std::string> &fields,
               const char (*labels)[19], bool replace);
    // Removes the files written, unless keep() was called: a table that
    // fails leaves none.
    ~BlobOutput();
    BlobOutput(const BlobOutput &) = delete;
    BlobOutput &operator=(const BlobOutput &) = delete;
    Mode mode() const { return mode_; }

    // The value of a cell of field `field` (its index and its type code) in
    // the record that `record` names: its number, or "at" and its offset.
    // An empty BLOB is an empty cell.  Throws Failure when a file cannot be
    // written.
    Value value(const Cell &cell, int16_t type, size_t field, const std::string &record);
    // The table ended well: its files stay.
    void keep();

private:
    Mode mode_ = Mode::Label;
    std::string dir_;
    std::string stem_;
    std::vector<std::string> fields_;  // as file_name_part makes them, unique without regard to case
    bool replace_;
    std::vector<std::string> written_;
    std::string labels_[3];  // of type codes 13, 15 and 16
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
