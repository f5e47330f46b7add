// BCD cells whose digits are not all decimal.  The filter hands such a cell
// over as empty, like a truly empty one; pdxcat tells the two apart by the
// stored presence bit and counts them per field, to warn once per field.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "session.h"

namespace pdxcat {

class BcdAudit {
public:
    // `fd` is the table file; `names` the fields' names in UTF-8.
    BcdAudit(const std::vector<Field> &fields, const std::vector<std::string> &names, int fd);
    // After each record.
    void check(const Record &r);
    // One warning a field with invalid cells.
    std::vector<std::string> warnings() const;

private:
    struct Watched {
        size_t index;         // of the cell in its record
        uint32_t offset;      // of the field in its record
        std::string name;
        uint64_t invalid = 0;
    };
    std::vector<Watched> watched_;
    int fd_;
};

}  // namespace pdxcat
