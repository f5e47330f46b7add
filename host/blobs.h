// What a BLOB, OLE or graphic cell becomes in the output (--blobs): its
// label, its bytes in base64 or hex, or the name of a file in a directory that
// holds its bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "values.h"

namespace pdxcat {

class BlobOutput {
public:
    enum class Mode { Label, Base64, Hex, Directory };

    // `option` is "label", "base64", "hex" or a directory; `table` the table's path,
    // whose name without its extension starts each file's name; `labels`
    // the library's PdxInit.
    BlobOutput(const std::string &option, const std::string &table, const char (*labels)[19]);
    Mode mode() const { return mode_; }

    // The value of a cell of field `field` (its name in UTF-8, its type code)
    // in the record that `record` names: its number, or "at" and its offset.
    // An empty BLOB is an empty cell.  Throws Failure when a file cannot be
    // written.
    Value value(const Cell &cell, int16_t type, const std::string &field, const std::string &record) const;

private:
    Mode mode_ = Mode::Label;
    std::string dir_;
    std::string stem_;
    std::string labels_[3];  // of type codes 13, 15 and 16
};

// RFC 4648 base64, with padding.
std::string base64(std::string_view bytes);

// ".bmp", ".jpg", ".png", ".gif", ".tif" or ".pcx" when the bytes start as
// such a file does; ".bin" otherwise.
const char *extension_for(std::string_view bytes);

}  // namespace pdxcat
