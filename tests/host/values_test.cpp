// pdxcat's quick forms of its values against the plain forms they replace,
// on a million random values of each kind: every number printed with
// printf at 15, 16 and 17 digits and read back with strtod, every text
// through iconv, every CSV field searched for the characters that quote it.
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "pdxcat_run.h"
#include "pdxfilter.h"
#include "dates.h"
#include "numbers.h"
#include "byte_set.h"
#include "values.h"
#include "writers.h"

namespace {

using pdxhost::TextDecoder;

constexpr int kValues = 1000000;


double from_bits(uint64_t bits) {
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

// Numbers of every kind a stored value can hold: any bit pattern (NaNs of
// every payload among them), short decimals such as people type, the
// extremes, subnormals, signed zeros and powers of two and ten, where the
// decimal layout or the rounding changes.
double random_number(std::mt19937_64 &rng) {
    const uint64_t r = rng();
    switch (r % 8) {
    case 0:
    case 1: return from_bits(rng());
    case 2: {
        // 1 to 15 digits at a scale of 10^-20 to 10^20.
        const auto digits = static_cast<double>(rng() % static_cast<uint64_t>(std::pow(10.0, 1 + rng() % 15)));
        const int scale = static_cast<int>(rng() % 41) - 20;
        const double v = scale < 0 ? digits / std::pow(10.0, -scale) : digits * std::pow(10.0, scale);
        return r & 8 ? -v : v;
    }
    case 3: return static_cast<double>(static_cast<int64_t>(rng() % 2000001) - 1000000) / 100;
    case 4: {
        const double specials[] = {0.0, -0.0, std::numeric_limits<double>::max(),
                                   std::numeric_limits<double>::min(), std::numeric_limits<double>::denorm_min(),
                                   std::numeric_limits<double>::infinity(), 1e15, 1e16, 1e-4, 1e-5,
                                   999999999999999.0, 9999999999999998.0, 0.0001, 0.00009999999999999999,
                                   9999999.99999999, 9999999.999999999, 1e7, 10000000.00000001, 0.00000001,
                                   // a whole part of each length, decimals of each length, zeros inside
                                   0.5, 12.125, 305.0625, 4000.1, 50607.00000008, 123456.7, 1234567.25,
                                   0.12345678, 1000000.00000001};
        const double v = specials[rng() % std::size(specials)];
        return r & 8 ? -v : v;
    }
    case 5: return from_bits(rng() % 0x0010000000000000u | (r & 8 ? 1ull << 63 : 0));  // subnormal
    case 6: return std::ldexp(r & 8 ? -1.0 : 1.0, static_cast<int>(rng() % 2098) - 1074);
    default: return from_bits(0x7FF0000000000000u | (rng() & 0x800FFFFFFFFFFFFFu) | 1);  // NaN
    }
}

TEST(Values, ShortestDecimalIsPrintfsOnAMillionNumbers) {
    std::mt19937_64 rng(15);
    for (int i = 0; i < kValues; ++i) {
        // Through memory, so that an x87 build holds no wider value than a
        // stored double.
        uint64_t bits;
        const double made = random_number(rng);
        std::memcpy(&bits, &made, sizeof bits);
        const double v = from_bits(bits);
        const std::string expected = conformance::shortest_decimal(v);
        ASSERT_EQ(pdxhost::shortest_decimal(v), expected) << std::hexfloat << v;
        ASSERT_EQ(pdxhost::shortest_decimal_by_search(v), expected) << std::hexfloat << v;
    }
}

// Integers of every length against to_chars: each power of ten and its
// neighbours, the extremes, and a million at random of every length.
TEST(Values, IntegersAreToCharsOnAMillion) {
    std::vector<int64_t> numbers = {INT32_MIN, INT32_MIN + 1, INT32_MAX, 0};
    for (int64_t p = 1; p <= INT32_MAX; p *= 10) {
        for (const int64_t n : {p - 1, p, p + 1}) numbers.insert(numbers.end(), {n, -n});
    }
    std::mt19937_64 rng(3);
    for (int i = 0; i < kValues; ++i) numbers.push_back(static_cast<int32_t>(rng() >> (rng() % 32)));
    for (const int64_t n : numbers) {
        const auto v = static_cast<int32_t>(n);
        char expected[16], written[pdxhost::kIntegerRoom];
        char *expected_end = std::to_chars(expected, expected + sizeof expected, v).ptr;
        char *end = pdxhost::write_integer(written, v);
        ASSERT_EQ(std::string(written, end), std::string(expected, expected_end)) << v;
    }
}

// Bytes of every value, zero included, mostly ASCII as text is.
std::string random_text(std::mt19937_64 &rng) {
    std::string s(static_cast<size_t>(rng() % 41), ' ');
    for (char &c : s) {
        const uint64_t r = rng();
        c = static_cast<char>(r % 3 == 0 ? (r >> 8) % 256 : ' ' + (r >> 8) % 95);
    }
    return s;
}

TEST(Values, CodePageTablesAreIconvOnAMillionTexts) {
    const char *code_pages[] = {"CP437", "CP850", "CP852", "CP865", "CP866", "CP1250", "CP1251", "CP1252", "cp1257"};
    std::mt19937_64 rng(11);
    for (const char *cp : code_pages) {
        TextDecoder fast(cp);
        TextDecoder plain(cp, TextDecoder::Path::Iconv);
        for (int b = 0; b < 256; ++b) {
            const std::string one(1, static_cast<char>(b));
            ASSERT_EQ(fast.to_utf8(one), plain.to_utf8(one)) << cp << " byte " << b;
        }
        for (int i = 0; i < kValues / static_cast<int>(std::size(code_pages)); ++i) {
            const std::string s = random_text(rng);
            ASSERT_EQ(fast.to_utf8(s), plain.to_utf8(s)) << cp;
        }
        // A memo longer than the pieces the table converts at a time.
        std::string memo;
        while (memo.size() < 10000) memo += random_text(rng);
        ASSERT_EQ(fast.to_utf8(memo), plain.to_utf8(memo)) << cp;
    }
}

// The quick calendar against the one by eras, on every kind of day number:
// the first and last days each path takes, month and leap-year ends, and a
// million at random over all of them.
TEST(Values, CivilDatesAreTheErasOnAMillionDays) {
    const uintptr_t bases[] = {PDX_DATE_BASE, 0, 1721120};
    std::mt19937_64 rng(7);
    std::vector<int64_t> days = {INT32_MIN, INT32_MAX, 0, -1, 1};
    for (const int64_t edge : {int64_t{0}, int64_t{1} << 30}) {
        for (int64_t d = edge - 800; d < edge + 800; ++d) days.push_back(d - 1721120);
    }
    for (int i = 0; i < kValues; ++i) days.push_back(static_cast<int32_t>(rng()));
    for (const uintptr_t base : bases) {
        for (const int64_t d : days) {
            if (d < INT32_MIN || d > INT32_MAX) continue;
            const auto day = static_cast<int32_t>(d);
            const pdxhost::CivilDate quick = pdxhost::civil_date(day, base), eras = pdxhost::civil_date_by_eras(day, base);
            ASSERT_EQ(quick.year, eras.year) << day << " + " << base;
            ASSERT_EQ(quick.month, eras.month) << day << " + " << base;
            ASSERT_EQ(quick.day, eras.day) << day << " + " << base;
        }
    }
}

// A timestamp's milliseconds are rounded half away from zero, as llround
// does, and split into a day and a time of day by floor; a time of any
// milliseconds is written as printf writes its parts.
TEST(Values, TimestampsRoundAsLlroundAndTimesArePrintfsOnAMillion) {
    std::mt19937_64 rng(11);
    std::vector<double> ms = {0.5, -0.5, 1.5, -1.5, 0.49999999999999994, -0.49999999999999994, 2.5, -2.5,
                              86399999.5, -86400000.5, 4503599627370495.5, -4503599627370495.5,
                              9007199254740991.0, -9007199254740991.0, -0.0};
    for (int i = 0; i < kValues; ++i) {
        const double scale = std::ldexp(1.0, static_cast<int>(rng() % 53));
        const double v = (static_cast<double>(rng() >> 11) / 9007199254740992.0 - 0.5) * 2 * scale;
        ms.push_back(i % 2 ? v : std::round(v * 2) / 2);  // half of them on a tie or a whole number
    }
    char plain[64];
    for (const double v : ms) {
        const std::optional<pdxhost::TimestampParts> parts = pdxhost::timestamp_parts(v);
        ASSERT_TRUE(parts) << v;
        const int64_t total = std::llround(v);
        ASSERT_EQ(int64_t{parts->day} * 86400000 + parts->ms_of_day, total) << v;
        ASSERT_TRUE(parts->ms_of_day >= 0 && parts->ms_of_day < 86400000) << v;
        // The time as printf writes its parts: hours of two digits or more,
        // milliseconds only when there are any.
        const uint64_t m = total < 0 ? 0 - static_cast<uint64_t>(total) : static_cast<uint64_t>(total);
        int n = std::snprintf(plain, sizeof plain, "%s%02llu:%02llu:%02llu", total < 0 ? "-" : "",
                              static_cast<unsigned long long>(m / 3600000), static_cast<unsigned long long>(m / 60000 % 60),
                              static_cast<unsigned long long>(m / 1000 % 60));
        if (m % 1000 != 0) n += std::snprintf(plain + n, sizeof plain - static_cast<size_t>(n), ".%03llu",
                                              static_cast<unsigned long long>(m % 1000));
        ASSERT_EQ(pdxhost::clock_time(total), std::string(plain, static_cast<size_t>(n))) << total;
    }
}

// The tables the Windows build converts with (code_page_tables.inc) are
// iconv's conversion of each byte, and name no code page iconv composes.
TEST(Values, BuiltInCodePageTablesAreIconvsBytes) {
    pdxhost::CodePageConverter utf16("UTF-16LE");
    int tables = 0;
    for (int page = 1; page < 65536; ++page) {
        const std::string name = "CP" + std::to_string(page);
        const pdxhost::SingleByteTable *table = pdxhost::single_byte_table(name);
        if (table == nullptr) continue;
        ++tables;
        pdxhost::CodePageConverter iconv(name);
        for (int b = 1; b < 256; ++b) {
            std::string expected;
            iconv.convert(expected, std::string(1, static_cast<char>(b)));
            const uint16_t unit = (*table)[static_cast<size_t>(b)];
            std::string built_in;
            if (unit == 0xffff) {
                pdxhost::append_hex_byte(built_in, static_cast<unsigned char>(b));
            } else {
                const char le[] = {static_cast<char>(unit & 0xff), static_cast<char>(unit >> 8)};
                utf16.convert(built_in, std::string_view(le, 2));
            }
            ASSERT_EQ(built_in, expected) << name << " byte " << b;
        }
    }
    EXPECT_EQ(tables, 23);
    EXPECT_EQ(pdxhost::single_byte_table("cp437"), pdxhost::single_byte_table("CP437"));
    for (const char *not_one : {"CP1255", "CP1258", "CP932", "CP0437", "CP", "CP437x", "437", "UTF-8"}) {
        EXPECT_EQ(pdxhost::single_byte_table(not_one), nullptr) << not_one;
    }
}

TEST(Values, ZeroBytesShowAsEscapesWhateverTheCodePage) {
    const std::string stored("a\0b\0", 4);
    for (const char *encoding : {"CP437", "CP1255", "UTF-8"}) {
        for (const auto path : {TextDecoder::Path::Fastest, TextDecoder::Path::Iconv}) {
            EXPECT_EQ(TextDecoder(encoding, path).to_utf8(stored), "a\\x00b\\x00") << encoding;
        }
    }
    // A letter and the accent after it are one character in CP1255: never
    // taken byte by byte.
    EXPECT_EQ(TextDecoder("CP1255").to_utf8("\xE0\xC8"), TextDecoder("CP1255", TextDecoder::Path::Iconv).to_utf8("\xE0\xC8"));
    // The letter iconv holds back for an accent is not lost when a byte it
    // cannot convert follows.
    EXPECT_EQ(TextDecoder("CP1258").to_utf8("a\x83\x81" "b"), "a\u0192\\x81b");
    EXPECT_EQ(TextDecoder("CP1255").to_utf8("\xE0\x81"), "\u05D0\\x81");
}

TEST(Values, CsvQuotingIsTheSearchForItsCharactersOnAMillionFields) {
    std::mt19937_64 rng(7);
    for (int i = 0; i < kValues; ++i) {
        std::string s = random_text(rng);
        if (rng() % 2 == 0) {
            for (char &c : s) c = static_cast<char>(c & 0x7F);  // more of , " CR LF
        }
        ASSERT_EQ(pdxcat::needs_quotes(s), s.find_first_of(",\"\r\n") != std::string::npos) << s;
    }
}

// Each writer's set of bytes to quote or escape, eight bytes a step,
// against a search for them: zero bytes, bytes next to the ones looked
// for and bytes of 0x80 and above among them.
TEST(Values, ByteSetsAreTheSearchForTheirBytesOnAMillionTexts) {
    using pdxcat::ByteSet;
    const std::string controls = [] {
        std::string c;
        for (int b = 0; b < 0x20; ++b) c += static_cast<char>(b);
        return c;
    }();
    const struct {
        ByteSet set;
        std::string bytes;
    } sets[] = {
        {ByteSet{';', '"', '\r', '\n'}, ";\"\r\n"},
        {ByteSet{{'"', '\\'}, 0x20}, "\"\\" + controls},
        {ByteSet{'\0', '\n', '\r', '\x1a', '\\', '\'', '"'}, std::string("\0\n\r\x1a\\'\"", 7)},
        {ByteSet{'\'', '\r'}, "'\r"},
    };
    std::mt19937_64 rng(11);
    for (int i = 0; i < kValues; ++i) {
        std::string s = random_text(rng);
        if (rng() % 2 == 0) {
            for (char &c : s) c = static_cast<char>(c & 0x7F);
        }
        for (const auto &[set, bytes] : sets) {
            ASSERT_EQ(set.in(s), s.find_first_of(bytes) != std::string::npos) << testing::PrintToString(s);
        }
    }
}

}  // namespace
