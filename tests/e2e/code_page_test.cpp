// A table whose text is of another code page than its header names: pdxcat
// names the likely one in --list and on conversion, on standard error, and
// says nothing of text that reads well as it is.
#include <gtest/gtest.h>

#include "e2e/process.h"

using namespace pdxtest;
using e2e::Outcome;
using e2e::pdxcat;
using e2e::ScratchDir;

namespace {

// Writes small tables whose header declares one code page while their text bytes are in that page
// or another, and runs pdxcat on each. The texts are kept here as UTF-8, and encoded() turns them
// into one byte per letter before they become records. Each case pairs a declared page with a
// written one and says which page, if any, pdxcat should name. Every table goes through CSV, SQL
// and --list, and all three must give the same standard error: one exact warning line, or nothing.
enum class Page { Cp1252, Cp1251, Cp437, Cp866 };

// UTF-8 `text` in `page`: ASCII as it is, and the letters of the texts
// below.
std::string encoded(std::string_view text, Page page) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            out += static_cast<char>(b);
            ++i;
            continue;
        }
        // Joins the five low bits of the lead byte with the six of the next: П is D0 9F, so 0x10
        // << 6 | 0x1F gives U+041F. Three-byte sequences, such as a typographic dash or quote, are
        // not decoded, so the texts must not hold them.
        const uint32_t c = (b & 0x1Fu) << 6 | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu);
        i += 2;
        uint32_t byte = 0;
        switch (page) {
        // From U+00A0 to U+00FF a CP1252 byte equals its code point: é, U+00E9, is E9.
        case Page::Cp1252: byte = c; break;
        // CP1251 keeps А to я, U+0410 to U+044F, in one run from C0, so П, U+041F, becomes CF.
        case Page::Cp1251: byte = c - 0x410 + 0xC0; break;
        // CP866 splits the same run: А to п start at 80 and р to я at E0, with box-drawing
        // characters between them. So п, U+043F, is AF but р, U+0440, is E0.
        case Page::Cp866: byte = c < 0x440 ? c - 0x410 + 0x80 : c - 0x440 + 0xE0; break;
        case Page::Cp437: {
            constexpr std::pair<uint32_t, uint32_t> kGerman[] = {
                {0xE4, 0x84}, {0xF6, 0x94}, {0xFC, 0x81}, {0xDF, 0xE1}, {0xC4, 0x8E}, {0xD6, 0x99}, {0xDC, 0x9A}};
            for (const auto &[code, in_page] : kGerman) {
                // A letter that is not in the table leaves byte at 0, which the range check after
                // the switch reports.
                if (code == c) byte = in_page;
            }
            break;
        }
        }
        EXPECT_TRUE(byte >= 0x80 && byte <= 0xFF) << "U+" << std::hex << c << " is not in the test's code page";
        out += static_cast<char>(byte);
    }
    return out;
}

constexpr const char *kRussian[] = {
    "Инвентарный номер основного средства",
    "Получено от материально ответственного лица",
    "Принят на баланс после переоценки",
    "Списано согласно акту комиссии",
    "Используется для физиотерапии",
    "Служебные отметки отдела снабжения",
};
constexpr const char *kFrench[] = {
    "Les élèves étudièrent à l'école près de la forêt",
    "Ça coûte très cher, déjà payé par le père",
    "La mère a été au théâtre après Noël",
    "Le garçon est à l'hôpital du château",
};
constexpr const char *kGerman[] = {
    "Müller aus der Straße kauft schöne Brötchen",
    "Die Größe der Tür ist natürlich für Käse",
    "Übung macht den Bäcker glücklich",
    "Öffnungszeiten der Bücherei: täglich",
};
constexpr const char *kPortuguese[] = {
    "A informação sobre a ação não chegou",
    "São Paulo, coração da família e saúde pública",
    "Você está na conclusão do órgão",
    "Mãe e avó comem pão à tarde",
};
constexpr const char *kEnglish[] = {
    "The quick brown fox jumps over the lazy dog",
    "Received from the person responsible for the equipment",
    "Written off according to the commission's report",
};
// Only fourteen letters in all: the case that uses them expects no warning, though the longer
// Russian texts in the same pages get one.
constexpr const char *kShortRussian[] = {"Привет, мир", "Ленин"};

struct Case {
    const char *name;
    uint16_t declared;
    Page written;
    std::vector<const char *> texts;
    std::vector<std::string> options;
    const char *likely;  // nullptr: no warning
};

TEST(CodePage, TextOfAnotherCodePageIsNamed) {
    const Case cases[] = {
        {"cyrillic1251_as_1252", 1252, Page::Cp1251, {std::begin(kRussian), std::end(kRussian)}, {}, "CP1251"},
        {"cyrillic866_as_437", 437, Page::Cp866, {std::begin(kRussian), std::end(kRussian)}, {}, "CP866"},
        {"french1252", 1252, Page::Cp1252, {std::begin(kFrench), std::end(kFrench)}, {}, nullptr},
        {"german1252", 1252, Page::Cp1252, {std::begin(kGerman), std::end(kGerman)}, {}, nullptr},
        {"german437", 437, Page::Cp437, {std::begin(kGerman), std::end(kGerman)}, {}, nullptr},
        {"portuguese1252", 1252, Page::Cp1252, {std::begin(kPortuguese), std::end(kPortuguese)}, {}, nullptr},
        {"ascii", 1252, Page::Cp1252, {std::begin(kEnglish), std::end(kEnglish)}, {}, nullptr},
        {"short_cyrillic", 1252, Page::Cp1251, {std::begin(kShortRussian), std::end(kShortRussian)}, {}, nullptr},
        // An encoding asked for is the user's choice.
        {"asked", 1252, Page::Cp1251, {std::begin(kRussian), std::end(kRussian)}, {"--encoding", "CP1252"}, nullptr},
    };
    ScratchDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Table t;
        t.code_page(c.declared).field(PDX_TYPE_TEXT, 60, "text");
        // Encoding comes first because the field's 60 counts bytes: the longest Russian line takes
        // 82 in UTF-8 but 43 in its code page.
        for (const char *line : c.texts) t.record({text(encoded(line, c.written), 60)});
        const std::string table = dir.put(std::string(c.name) + ".db", t.build());
        const std::string declared = "CP" + std::to_string(c.declared);
        const std::string warning =
            c.likely == nullptr
                ? ""
                : "pdxcat: " + table + ": its text reads as " + c.likely + ", not as " + declared +
                      " (the code page it is read in): --encoding " + c.likely + " reads it so\n";
        // The first list spells out its type because the nested braces after it give the compiler
        // nothing to deduce one from.
        for (const std::vector<std::string> &form :
             {std::vector<std::string>{"--format", "csv"}, {"--format", "sql", "--dialect", "postgres"}, {"--list"}}) {
            std::vector<std::string> args = form;
            args.insert(args.end(), c.options.begin(), c.options.end());
            args.push_back(table);
            const Outcome r = pdxcat(args);
            SCOPED_TRACE(form[0]);
            EXPECT_EQ(r.status, 0);
            // Compares the whole stream, so any further message fails the case too. The status of
            // 0 and the output that must not be empty show that a warning does not stop the
            // conversion.
            EXPECT_EQ(r.err, warning);
            EXPECT_NE(r.out, "");
        }
    }
}

}  // namespace
