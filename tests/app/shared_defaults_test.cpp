/*
 * Exercises the settings shared between processes, from the JSON text in a fake storage up to the
 * typed reads and back. The fixture installs a fresh storage as the provider, and its tests go in
 * through LPAppGroups or through SharedDefaults objects built directly on that storage. A setter
 * on a defaults object changes just that object until synchronize() writes, so the tests look at
 * both sides: what the object answers and what the text holds. Two tests outside the fixture cover
 * a suite that cannot be opened and the mapping of raw numbers to DeactivateStatus.
 */
#include "app/settings/lp_app_groups.h"
#include "app/settings/shared_defaults.h"
#include "support/fake_settings_storage.h"

#include <gtest/gtest.h>

namespace lumeport {
namespace {

// Wraps an object in the file's outer form: {"a": 1} becomes {"values": {"a": 1}}. The argument is
// pasted in as it is, so it must be JSON already.
std::string storedValues(const std::string& valuesJson) { return R"({"values": )" + valuesJson + "}"; }

SettingsDocument storedDocument(const FakeSettingsStorage& storage) {
    std::string problem;
    SettingsDocument document = SettingsDocument::parse(storage.text().value_or(""), &problem);
    EXPECT_EQ(problem, "") << "the stored file must always be valid";
    return document;
}

class SharedDefaultsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Hands out the same storage on each call, so a test can change or inspect what the
        // defaults object uses. The lambda holds this, so TearDown has to remove it before the
        // fixture dies.
        LPAppGroups::setStorageProvider([this] { return storage; });
    }
    void TearDown() override { LPAppGroups::setStorageProvider(nullptr); }

    std::shared_ptr<FakeSettingsStorage> storage = std::make_shared<FakeSettingsStorage>();
};

TEST_F(SharedDefaultsTest, FreshSuiteReadsAbsentValuesAndRegisteringWritesNothing) {
    auto defaults = LPAppGroups::defaults();
    EXPECT_FALSE(defaults->isDeactivate());
    EXPECT_EQ(defaults->deactivateStatus(), 0u);

    // Registered values answer for missing keys without being stored: object() gives 0 afterwards,
    // yet no write is counted.
    LPAppGroups::registerDefaults();
    EXPECT_FALSE(defaults->isDeactivate());
    EXPECT_EQ(defaults->deactivateStatus(), 0u);
    EXPECT_EQ(defaults->object(kDeactivateStatusKey), SettingsValue(0u));
    EXPECT_EQ(storage->writeCount(), 0);
    EXPECT_FALSE(storage->text().has_value());
}

TEST_F(SharedDefaultsTest, ValuesOfTheWrongTypeReadAsAbsent) {
    struct Case {
        const char* values;
        bool isDeactivate;
        std::uint64_t deactivateStatus;
    };
    // The getters convert nothing: "true" and 1 are not true, and -1, 2.5 and "2" are not unsigned
    // numbers. Each key is judged alone, so the second row still reads 7 beside a bad
    // isDeactivate.
    const Case cases[] = {
        {R"({"isDeactivate": true, "deactivateStatus": 3})", true, 3},
        {R"({"isDeactivate": "true", "deactivateStatus": 7})", false, 7},
        {R"({"isDeactivate": 1, "deactivateStatus": -1})", false, 0},
        {R"({"isDeactivate": null, "deactivateStatus": 2.5})", false, 0},
        {R"({"isDeactivate": [true], "deactivateStatus": "2"})", false, 0},
        {R"({"isDeactivate": {"a": true}, "deactivateStatus": true})", false, 0},
    };
    LPAppGroups::registerDefaults();
    auto defaults = LPAppGroups::defaults();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.values);
        storage->setText(storedValues(c.values));
        EXPECT_EQ(defaults->isDeactivate(), c.isDeactivate);
        EXPECT_EQ(defaults->deactivateStatus(), c.deactivateStatus);
    }
}

TEST_F(SharedDefaultsTest, UnreadableFileReadsAbsentAndTheNextWriteReplacesIt) {
    const std::vector<std::string> unreadable = {"", "{\"values\": {\"isDeac", "garbage", "[true]"};
    auto defaults = LPAppGroups::defaults();
    for (const auto& bad : unreadable) {
        SCOPED_TRACE(bad);
        storage->setText(bad);
        EXPECT_FALSE(defaults->isDeactivate());
        EXPECT_EQ(defaults->deactivateStatus(), 0u);

        // From the second round on, the reads above also show that the 1 written here is not held
        // over once the text has been replaced.
        ASSERT_TRUE(LPAppGroups::setDeactivateStatus(DeactivateStatus::launched));
        EXPECT_EQ(storedDocument(*storage).value(kDeactivateStatusKey), SettingsValue(1u));
        EXPECT_EQ(defaults->deactivateStatus(), 1u);
    }
}

TEST_F(SharedDefaultsTest, ChangesReachTheStorageOnlyWhenWrittenThrough) {
    auto defaults = LPAppGroups::defaults();
    defaults->setBool(kIsDeactivateKey, true);
    EXPECT_TRUE(defaults->isDeactivate()) << "own unwritten change";
    EXPECT_FALSE(storage->text().has_value());

    EXPECT_TRUE(defaults->synchronize());
    EXPECT_EQ(storedDocument(*storage).value(kIsDeactivateKey), SettingsValue(true));
    EXPECT_TRUE(defaults->synchronize()) << "nothing left to write";
    EXPECT_EQ(storage->writeCount(), 1);
}

TEST_F(SharedDefaultsTest, FailedWriteIsReportedAndKeptForTheNextAttempt) {
    storage->setFailWrites(true);
    // This setter writes through at once, so the refusal shows in its result. The change stays
    // pending, and the later synchronize() stores 2 without another call to the setter.
    EXPECT_FALSE(LPAppGroups::setDeactivateStatus(DeactivateStatus::deactivating));
    EXPECT_FALSE(storage->text().has_value());

    storage->setFailWrites(false);
    EXPECT_TRUE(LPAppGroups::defaults()->synchronize());
    EXPECT_EQ(storedDocument(*storage).value(kDeactivateStatusKey), SettingsValue(2u));
}

// Two defaults objects on one storage stand for the two processes: each
// writes its own key from a view that is out of date.
TEST_F(SharedDefaultsTest, WritersOfDifferentKeysKeepEachOthersValues) {
    auto application = SharedDefaults::create(storage);
    auto uninstaller = SharedDefaults::create(storage);
    EXPECT_EQ(application->deactivateStatus(), 0u);
    EXPECT_FALSE(uninstaller->isDeactivate());

    uninstaller->setBool(kIsDeactivateKey, true);
    application->setUnsignedInteger(kDeactivateStatusKey, 1);
    // Each write must merge its own pending keys into the text stored at that moment. If
    // application wrote back its whole stale view, isDeactivate would be lost.
    ASSERT_TRUE(uninstaller->synchronize());
    ASSERT_TRUE(application->synchronize());

    const SettingsDocument document = storedDocument(*storage);
    EXPECT_EQ(document.value(kIsDeactivateKey), SettingsValue(true));
    EXPECT_EQ(document.value(kDeactivateStatusKey), SettingsValue(1u));
    EXPECT_TRUE(application->isDeactivate());
    EXPECT_EQ(uninstaller->deactivateStatus(), 1u);
}

TEST_F(SharedDefaultsTest, ClearAllRemovesEveryStoredKey) {
    // Clearing has to remove keys no getter here knows, such as leftOver, and also drop the change
    // that is still pending.
    storage->setText(storedValues(R"({"isDeactivate": true, "deactivateStatus": 3, "leftOver": [1, 2]})"));
    auto defaults = LPAppGroups::defaults();
    defaults->setUnsignedInteger("unwritten", 5);

    ASSERT_TRUE(LPAppGroups::clearAll());
    EXPECT_TRUE(storedDocument(*storage).values.empty());
    EXPECT_FALSE(defaults->isDeactivate());
    EXPECT_EQ(defaults->deactivateStatus(), 0u);
    EXPECT_TRUE(defaults->dictionaryRepresentation().empty());
}

TEST_F(SharedDefaultsTest, RaisedRequestIsSeenByAFreshReader) {
    ASSERT_TRUE(LPAppGroups::raiseDeactivateRequest());
    auto reader = SharedDefaults::create(storage);
    EXPECT_TRUE(reader->isDeactivate());
    EXPECT_EQ(reader->deactivateStatus(), 0u);
}

TEST(LPAppGroupsDeathTest, SuiteThatCannotBeOpenedIsFatalAtFirstUse) {
    LPAppGroups::setStorageProvider([] { return std::shared_ptr<SettingsStorage>(); });
    // EXPECT_DEATH runs the statement in a child process, so the test survives to try the second
    // case. The messages tell a provider that returns null from no provider at all.
    EXPECT_DEATH(LPAppGroups::defaults(), "cannot be opened");
    LPAppGroups::setStorageProvider(nullptr);
    EXPECT_DEATH(LPAppGroups::defaults(), "no storage installed");
}

TEST(DeactivateStatusTest, ObservedRawValuesMapToCases) {
    const std::pair<std::optional<std::uint64_t>, DeactivateStatus> cases[] = {
        {std::nullopt, DeactivateStatus::none},
        {0, DeactivateStatus::none},
        {1, DeactivateStatus::launched},
        {2, DeactivateStatus::deactivating},
        {3, DeactivateStatus::success},
        {4, DeactivateStatus::failed},
        {5, DeactivateStatus::none},
        {7, DeactivateStatus::none},
        {UINT64_MAX, DeactivateStatus::none},
    };
    for (const auto& [raw, status] : cases) {
        EXPECT_EQ(deactivateStatusFromRaw(raw), status) << (raw ? std::to_string(*raw) : "missing");
    }
    EXPECT_EQ(deactivateStatusName(DeactivateStatus::deactivating), "deactivating");
    EXPECT_EQ(deactivateStatusName(DeactivateStatus::failed), "failed");
}

} // namespace
} // namespace lumeport
