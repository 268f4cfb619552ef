#include "app/settings/settings_document.h"

#include <gtest/gtest.h>

namespace lumeport {
namespace {

SettingsChange set(const std::string& key, SettingsValue value) { return {key, std::move(value)}; }
SettingsChange removal(const std::string& key) { return {key, std::nullopt}; }

TEST(SettingsDocumentTest, AppliedChangesSurviveSerializationWithTheirJournal) {
    SettingsDocument document;
    EXPECT_EQ(document.apply({set("isDeactivate", true), set("deactivateStatus", 1u), set("deactivateStatus", 2u)}),
              3u);
    EXPECT_EQ(document.apply({removal("isDeactivate")}), 1u);

    std::string problem;
    const SettingsDocument read = SettingsDocument::parse(document.serialize(), &problem);
    EXPECT_EQ(problem, "");
    EXPECT_EQ(read.values, document.values);
    EXPECT_EQ(read.sequence, 4u);
    ASSERT_EQ(read.journal.size(), 4u);
    EXPECT_EQ(read.journal, document.journal);
    EXPECT_EQ(read.journal[3].change, removal("isDeactivate"));
    EXPECT_TRUE(read.value("deactivateStatus")->is_number_unsigned());
}

TEST(SettingsDocumentTest, ChangesThatLeaveAKeyAsItWasAreNotJournaled) {
    SettingsDocument document;
    document.apply({set("deactivateStatus", 3u)});
    EXPECT_EQ(document.apply({set("deactivateStatus", 3u), removal("isDeactivate")}), 0u);
    EXPECT_EQ(document.sequence, 1u);
    EXPECT_EQ(document.journal.size(), 1u);
}

TEST(SettingsDocumentTest, JournalKeepsOnlyTheLatestChanges) {
    SettingsDocument document;
    for (std::uint64_t i = 1; i <= 40; ++i) document.apply({set("deactivateStatus", i)});
    ASSERT_EQ(document.journal.size(), SettingsDocument::kJournalCapacity);
    EXPECT_EQ(document.journal.front().sequence, 40u - SettingsDocument::kJournalCapacity + 1);
    EXPECT_EQ(document.journal.back().sequence, 40u);
    EXPECT_EQ(document.sequence, 40u);
}

TEST(SettingsDocumentTest, UnreadableTextGivesAnEmptyDocumentAndAProblem) {
    SettingsDocument valid;
    valid.apply({set("isDeactivate", true), set("deactivateStatus", 2u)});
    const std::string text = valid.serialize();

    const std::vector<std::string> unreadable = {
        "",
        "{",
        "not json at all",
        "[1, 2]",
        "\"a string\"",
        "{\"values\": 5}",
        "{\"values\": [true]}",
        text.substr(0, text.size() / 2), // a file cut short
        std::string("\0\0\0\0", 4),
        // Nesting deep enough to overflow the stack when copied or printed.
        R"({"values": {"isDeactivate": )" + std::string(300000, '[') + std::string(300000, ']') + "}}",
    };
    for (const auto& bad : unreadable) {
        SCOPED_TRACE(bad.substr(0, 80));
        std::string problem;
        const SettingsDocument document = SettingsDocument::parse(bad, &problem);
        EXPECT_NE(problem, "");
        EXPECT_TRUE(document.values.empty());
        EXPECT_EQ(document.sequence, 0u);
    }
}

TEST(SettingsDocumentTest, BadJournalOrCounterKeepsTheValues) {
    struct Case {
        const char* text;
        std::uint64_t sequence;
        std::size_t journalSize;
    };
    const Case cases[] = {
        {R"({"values": {"a": 1}, "journal": "x"})", 0, 0},
        {R"({"values": {"a": 1}, "sequence": -3, "journal": [{"sequence": 2, "key": "a", "value": 1}]})", 2, 1},
        // Sequence numbers that do not rise: the journal is dropped.
        {R"({"values": {"a": 1}, "sequence": 9, "journal": [{"sequence": 5, "key": "a"}, {"sequence": 5, "key": "a"}]})",
         9, 0},
        {R"({"values": {"a": 1}, "sequence": 9, "journal": [{"key": "a", "value": 1}]})", 9, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string problem;
        const SettingsDocument document = SettingsDocument::parse(c.text, &problem);
        EXPECT_NE(problem, "");
        EXPECT_EQ(document.value("a"), SettingsValue(1));
        EXPECT_EQ(document.sequence, c.sequence);
        EXPECT_EQ(document.journal.size(), c.journalSize);
    }
}

TEST(SettingsDocumentTest, BracketsInsideStringsDoNotCountAsNesting) {
    const std::string brackets(100, '[');
    std::string problem;
    const SettingsDocument document =
        SettingsDocument::parse(R"({"values": {"note": ")" + brackets + R"(\"]"}})", &problem);
    EXPECT_EQ(problem, "");
    EXPECT_EQ(document.value("note"), SettingsValue(brackets + "\"]"));
}

TEST(SettingsDocumentTest, CounterNeverStaysBehindItsJournal) {
    std::string problem;
    SettingsDocument document = SettingsDocument::parse(
        R"({"values": {}, "sequence": 1, "journal": [{"sequence": 7, "key": "a", "value": 1}]})", &problem);
    EXPECT_EQ(document.sequence, 7u);
    document.apply({set("a", 2)});
    EXPECT_EQ(document.journal.back().sequence, 8u);
}

} // namespace
} // namespace lumeport
