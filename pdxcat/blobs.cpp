/*
 * Turns a binary cell into its label, its base64 or hex digits, or the name of a file that
 * receives its bytes. The constructor fixes one mode for the table. A whole cell goes through
 * append, while one that comes in pieces needs begin_pieces, append_piece and end_pieces in that
 * order. In directory mode a PartialFile takes the bytes and, once renamed, adds its path to a
 * list that BlobOutput owns. The destructor removes the listed files, so keep() must be called
 * when the table has ended well.
 */
#include "blobs.h"

#include <cctype>
#include <cerrno>
#include <cstring>

#include "batch.h"
#include "pdxcat.h"
#include "platform.h"
#include "system.h"
#include "pdxfilter.h"
#include "unfinished.h"

namespace pdxcat {

namespace {

// substr stops at the end of the bytes, so a value shorter than the magic compares unequal.
bool starts(std::string_view bytes, std::string_view magic) { return bytes.substr(0, magic.size()) == magic; }

}  // namespace

// A file written under a name of its own and renamed once whole, so that
// a file cut short (a kill, a full disk) never stands under its name.
class PartialFile {
public:
    // Throws Failure when `path` is there (unless `replace`) or cannot be made.
    PartialFile(const std::string &path, bool replace) : path_(path), partial_(path + ".partial") {
        if (!replace && platform::exists(path)) throw Failure{kExitFailure, path + " exists (--replace replaces it)"};
        // A partial file an earlier run left is no one's.
        create_unfinished(partial_, [&] {
            fd_ = system::create_for_writing(partial_, true);
            return fd_ >= 0;
        });
        // The destructor does not run when a constructor throws, and with no descriptor open there
        // is nothing to close.
        if (fd_ < 0) throw Failure{kExitFailure, "cannot write " + path + ": " + std::strerror(errno)};
    }
    // Removes the partial file of a file not finished.
    ~PartialFile() {
        // A negative descriptor means that finish or fail has already dealt with the file.
        if (fd_ < 0) return;
        platform::close_descriptor(fd_);
        system::remove_file(partial_);
        finished(partial_);
    }
    PartialFile(const PartialFile &) = delete;
    PartialFile &operator=(const PartialFile &) = delete;

    void write(std::string_view bytes) {
        if (!platform::write_all(fd_, bytes.data(), bytes.size())) fail(errno);
    }
    // Closes and renames it; then `written` has its path.
    void finish(std::vector<std::string> &written) {
        const int fd = fd_;
        // Cleared before the close, so that neither fail nor the destructor closes the same
        // descriptor again.
        fd_ = -1;
        // A close can report a write that failed late, so it must succeed before the file gets its
        // final name.
        if (platform::close_descriptor(fd) != 0) fail(errno);
        // The final name is registered as unfinished too, because the table may still fail.
        // BlobOutput releases it in keep or in its destructor.
        if (!create_unfinished(path_, [&] { return system::replace_file(partial_, path_); })) fail(errno);
        finished(partial_);
        written.push_back(path_);
    }

private:
    std::string path_, partial_;
    int fd_ = -1;

    // The error comes as an argument because the close and the removal here may change errno.
    [[noreturn]] void fail(int error) {
        if (fd_ >= 0) platform::close_descriptor(fd_);
        fd_ = -1;
        system::remove_file(partial_);
        finished(partial_);
        throw Failure{kExitFailure, "cannot write " + path_ + ": " + std::strerror(error)};
    }
};

namespace {

void write_file(const std::string &path, std::string_view bytes, bool replace, std::vector<std::string> &written) {
    PartialFile file(path, replace);
    file.write(bytes);
    file.finish(written);
}

}  // namespace

std::string file_name_part(const std::string &s) {
    std::string out = s.empty() ? "_" : s;
    for (char &c : out) {
        const auto u = static_cast<unsigned char>(c);
        // Works byte by byte, so a letter of two UTF-8 bytes becomes two underscores. The test
        // against 0x80 keeps the result the same in any locale, and the cast above is needed since
        // isalnum must not get a negative char.
        if (!(std::isalnum(u) && u < 0x80) && c != '.' && c != '-' && c != '_') c = '_';
    }
    return out;
}

BlobOutput::BlobOutput(const std::string &option, const std::string &stem, const std::vector<std::string> &fields,
                       const char (*labels)[19], bool replace, const Session &s, std::optional<uint32_t> record)
    : stem_(stem), replace_(replace), s_(s), record_(record) {
    // Pic 1 and Pic_1 would name the same file.
    std::vector<std::string> taken;
    for (const std::string &f : fields) fields_.push_back(unique_name(file_name_part(f), "_", taken));
    for (int k = 0; k < 3; ++k) {
        // The length is bounded because a label that fills its 19 bytes need not end in a zero.
        labels_[k].assign(labels[k], strnlen(labels[k], sizeof labels[k]));
        // For a label of blanks alone the search gives npos, and adding 1 wraps to 0, so the whole
        // label is erased.
        labels_[k].erase(labels_[k].find_last_not_of(' ') + 1);
    }
    // The three words are matched before a directory is considered, so a directory called hex has
    // to be given as ./hex.
    if (option == "label") return;
    if (option == "base64" || option == "hex") {
        mode_ = option == "hex" ? Mode::Hex : Mode::Base64;
        return;
    }
    mode_ = Mode::Directory;
    dir_ = option;
    if (system::make_directory(dir_) != 0 && errno != EEXIST) {
        throw Failure{kExitFailure, "cannot make the directory " + dir_ + ": " + std::strerror(errno)};
    }
    // EEXIST is also what a plain file of that name gives, so the kind is checked here.
    platform::FileFacts facts;
    if (!platform::facts_of(dir_, facts) || !facts.directory) {
        throw Failure{kExitFailure, "--blobs " + dir_ + ": not a directory"};
    }
}

BlobOutput::~BlobOutput() {
    for (const std::string &path : written_) {
        system::remove_file(path);
        finished(path);
    }
}

// Emptying the list is what makes the destructor leave the files in place.
void BlobOutput::keep() {
    for (const std::string &path : written_) finished(path);
    written_.clear();
}

Shown BlobOutput::append(OutputBuffer &out, const Cell &cell, size_t field) {
    return append_value(out, value(cell, field));
}

Value BlobOutput::value(const Cell &cell, size_t field) {
    Value v;
    if (mode_ == Mode::Label) {
        const int16_t type = s_.fields()[field].type;
        v.form = Value::Form::Text;
        // Type codes 13, 15 and 16 map to the indexes 0, 1 and 2: 13 by the test, the others by
        // taking off 14.
        v.text = labels_[type == PDX_TYPE_BLOB ? 0 : type - 14];
        return v;
    }
    // The label above is given without looking at the bytes; in the other modes an empty value
    // makes neither digits nor a file.
    if (cell.bytes.empty()) return v;
    v.form = Value::Form::Text;
    if (mode_ != Mode::Directory) {
        v.text = mode_ == Mode::Hex ? hex_bytes(cell.bytes) : base64(cell.bytes);
        return v;
    }
    v.text = file_name(field, cell.bytes);
    // Written before the name is returned, so the output never names a file that failed.
    write_file(dir_ + "/" + v.text, cell.bytes, replace_, written_);
    return v;
}

std::string BlobOutput::file_name(size_t field, std::string_view head) const {
    // The record being read is not yet counted, hence the 1. After four records a PNG in field Pic
    // of stem Orders is named Orders-5-Pic.png; read alone at offset 2048 it is
    // Orders-at2048-Pic.png.
    const std::string record = record_ ? "at" + std::to_string(*record_) : std::to_string(s_.records_handed() + 1);
    return stem_ + "-" + record + "-" + (field < fields_.size() ? fields_[field] : "_") + extension_for(head);
}

// The most bytes extension_for looks at.
constexpr size_t kFileKindBytes = 8;

// A value cut short before its end leaves nothing to the next.
void BlobOutput::begin_pieces(size_t field) {
    field_ = field;
    base64_ = {};
    head_.clear();
    // Destroying a file that was not finished also removes its partial file.
    file_.reset();
}

void BlobOutput::append_piece(OutputBuffer &out, std::string_view bytes) {
    if (mode_ == Mode::Directory) {
        if (file_) return file_->write(bytes);
        head_.append(bytes);
        // The name needs an extension, which needs the first bytes, so the file waits for them.
        // Pieces of 3 and 6 bytes open it at the second, with all nine bytes in `head_`.
        if (head_.size() >= kFileKindBytes) open_file();
    } else if (mode_ == Mode::Hex) {
        out.set_end(write_hex(out.room(2 * bytes.size()), bytes));
    } else {
        // The room asked for is an upper bound; write returns the true end, since up to two bytes
        // may stay waiting.
        out.set_end(base64_.write(out.room(Base64::room(bytes.size())), bytes));
    }
}

void BlobOutput::end_pieces(OutputBuffer &out) {
    // Room for no more bytes is still 4 characters, enough for the last digits and their padding.
    if (mode_ == Mode::Base64) out.set_end(base64_.finish(out.room(Base64::room(0))));
    if (mode_ != Mode::Directory) return;
    if (!file_) open_file();  // a BLOB shorter than kFileKindBytes
    // The name goes to the output only after the rename has succeeded.
    file_->finish(written_);
    file_.reset();
    out += file_name_;
}

void BlobOutput::open_file() {
    file_name_ = file_name(field_, head_);
    file_ = std::make_unique<PartialFile>(dir_ + "/" + file_name_, replace_);
    // The gathered bytes go first; later pieces are then written straight to the file.
    file_->write(head_);
    head_.clear();
}

namespace {

constexpr char kBase64Digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

char *four_digits(char *out, uint32_t n) {
    // Takes 24 bits, six at a time from the top: the bytes of "Man" give 19, 22, 5 and 46, which
    // is "TWFu".
    for (int shift = 18; shift >= 0; shift -= 6) *out++ = kBase64Digits[(n >> shift) & 63];
    return out;
}

}  // namespace

char *Base64::write(char *out, std::string_view bytes) {
    const auto byte = [](unsigned char c) { return static_cast<uint32_t>(c); };
    const auto *b = reinterpret_cast<const unsigned char *>(bytes.data());
    size_t i = 0;
    // The bytes the last piece left complete their three first.
    while (waiting_count_ > 0 && i < bytes.size()) {
        waiting_[waiting_count_++] = b[i++];
        if (waiting_count_ < 3) continue;
        out = four_digits(out, byte(waiting_[0]) << 16 | byte(waiting_[1]) << 8 | byte(waiting_[2]));
        waiting_count_ = 0;
    }
    // By now either nothing is waiting or the piece is used up, so the one or two bytes left after
    // this loop always fit in `waiting_`.
    for (; i + 3 <= bytes.size(); i += 3) out = four_digits(out, byte(b[i]) << 16 | byte(b[i + 1]) << 8 | byte(b[i + 2]));
    while (i < bytes.size()) waiting_[waiting_count_++] = b[i++];
    return out;
}

char *Base64::finish(char *out) {
    // One byte left makes two digits and two signs, two bytes make three digits and one: "M" gives
    // "TQ==" and "Ma" gives "TWE=". With none left nothing is added.
    if (waiting_count_ > 0) {
        uint32_t n = uint32_t{waiting_[0]} << 16;
        if (waiting_count_ == 2) n |= uint32_t{waiting_[1]} << 8;
        *out++ = kBase64Digits[(n >> 18) & 63];
        *out++ = kBase64Digits[(n >> 12) & 63];
        *out++ = waiting_count_ == 2 ? kBase64Digits[(n >> 6) & 63] : '=';
        *out++ = '=';
    }
    waiting_count_ = 0;
    return out;
}

std::string base64(std::string_view bytes) {
    std::string out(Base64::room(bytes.size()), '\0');
    Base64 b;
    char *end = b.finish(b.write(out.data(), bytes));
    // The string was made for the upper bound, so it is cut to what was written: 3 bytes reserve 8
    // characters and use 4.
    out.resize(static_cast<size_t>(end - out.data()));
    return out;
}

const char *extension_for(std::string_view bytes) {
    using namespace std::string_view_literals;
    if (starts(bytes, "BM"sv)) return ".bmp";
    if (starts(bytes, "\xFF\xD8\xFF"sv)) return ".jpg";
    // The longest magic here, at 8 bytes, which is why kFileKindBytes must not be less.
    if (starts(bytes, "\x89PNG\r\n\x1A\n"sv)) return ".png";
    if (starts(bytes, "GIF87a"sv) || starts(bytes, "GIF89a"sv)) return ".gif";
    // The sv suffix keeps the zero byte as part of the magic; as a plain C string "MM\0*" would
    // end after "MM".
    if (starts(bytes, "II*\0"sv) || starts(bytes, "MM\0*"sv)) return ".tif";
    // The size is tested before the bytes are indexed, and the second byte may have any value.
    if (bytes.size() >= 3 && bytes[0] == '\x0A' && bytes[2] == '\x01') return ".pcx";
    return ".bin";
}

}  // namespace pdxcat
