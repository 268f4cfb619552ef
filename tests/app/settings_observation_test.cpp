#include "app/settings/lp_app_groups.h"
#include "app/settings/shared_defaults.h"
#include "support/fake_settings_storage.h"

#include <gtest/gtest.h>

#include <vector>

namespace lumeport {
namespace {

using Observed = std::vector<std::optional<std::uint64_t>>;

// The uninstaller observes through LPAppGroups; the background application
// is another defaults object on the same storage.
class SettingsObservationTest : public ::testing::Test {
protected:
    void SetUp() override {
        LPAppGroups::setStorageProvider([this] { return storage; });
        observation = LPAppGroups::observeDeactivateStatus(
            [this](std::optional<std::uint64_t> value) { observed.push_back(value); });
    }
    void TearDown() override { LPAppGroups::setStorageProvider(nullptr); }

    void applicationWrites(std::uint64_t raw) {
        application->setUnsignedInteger(kDeactivateStatusKey, raw);
        ASSERT_TRUE(application->synchronize());
    }

    std::shared_ptr<FakeSettingsStorage> storage = std::make_shared<FakeSettingsStorage>();
    std::shared_ptr<SharedDefaults> application = SharedDefaults::create(storage);
    std::shared_ptr<SettingsObservation> observation;
    Observed observed;
};

TEST_F(SettingsObservationTest, NoInitialValueIsDelivered) {
    storage->notifyWatchers();
    EXPECT_TRUE(observed.empty());

    // A value present before observing is not new either.
    LPAppGroups::setStorageProvider([this] { return storage; });
    applicationWrites(2);
    auto late = LPAppGroups::observeDeactivateStatus([this](auto value) { observed.push_back(value); });
    storage->notifyWatchers();
    EXPECT_TRUE(observed.empty());
}

TEST_F(SettingsObservationTest, EachValueArrivesOnceWhenAnnouncedOneByOne) {
    for (std::uint64_t raw : {1u, 2u, 3u}) {
        applicationWrites(raw);
        storage->notifyWatchers();
        storage->notifyWatchers(); // repeated announcements of one write
    }
    EXPECT_EQ(observed, (Observed{1, 2, 3}));
}

TEST_F(SettingsObservationTest, QuickSuccessiveValuesArriveAsSeparateChanges) {
    applicationWrites(1);
    applicationWrites(2);
    applicationWrites(3);
    storage->notifyWatchers();
    EXPECT_EQ(observed, (Observed{1, 2, 3}));
}

TEST_F(SettingsObservationTest, OtherKeysAndRewritingTheSameValueDeliverNothing) {
    applicationWrites(2);
    storage->notifyWatchers();
    application->setBool(kIsDeactivateKey, true);
    ASSERT_TRUE(application->synchronize());
    applicationWrites(2);
    storage->notifyWatchers();
    EXPECT_EQ(observed, (Observed{2}));
}

TEST_F(SettingsObservationTest, RemovalAndUnassignedValuesArriveAsNone) {
    applicationWrites(7);
    storage->notifyWatchers();
    ASSERT_TRUE(LPAppGroups::clearAll());
    storage->notifyWatchers();
    ASSERT_EQ(observed, (Observed{7, std::nullopt}));
    EXPECT_EQ(deactivateStatusFromRaw(observed[0]), DeactivateStatus::none);
    EXPECT_EQ(deactivateStatusFromRaw(observed[1]), DeactivateStatus::none);
}

TEST_F(SettingsObservationTest, MoreChangesThanTheJournalHoldsStillEndWithTheLastValue) {
    const std::uint64_t writes = SettingsDocument::kJournalCapacity + 10;
    for (std::uint64_t raw = 1; raw <= writes; ++raw) applicationWrites(raw);
    storage->notifyWatchers();

    ASSERT_FALSE(observed.empty());
    EXPECT_EQ(observed.back(), writes);
    for (std::size_t i = 1; i < observed.size(); ++i) EXPECT_LT(*observed[i - 1], *observed[i]) << "in order, once";
}

TEST_F(SettingsObservationTest, FileReplacedByGarbageThenRewrittenIsFollowed) {
    applicationWrites(2);
    storage->notifyWatchers();
    storage->setText("{ truncated");
    storage->notifyWatchers();
    applicationWrites(4);
    storage->notifyWatchers();
    EXPECT_EQ(observed, (Observed{2, std::nullopt, 4}));
}

TEST_F(SettingsObservationTest, InvalidatedOrDroppedObservationsHearNothingMore) {
    observation->invalidate();
    applicationWrites(1);
    storage->notifyWatchers();
    EXPECT_TRUE(observed.empty());

    Observed dropped;
    auto temporary = LPAppGroups::observeDeactivateStatus([&](auto value) { dropped.push_back(value); });
    temporary.reset();
    applicationWrites(2);
    storage->notifyWatchers();
    EXPECT_TRUE(dropped.empty());
}

TEST_F(SettingsObservationTest, ObserverMayUseTheSettingsAndStopItself) {
    observation->invalidate();
    Observed seen;
    std::shared_ptr<SettingsObservation> self;
    self = LPAppGroups::observeDeactivateStatus([&](std::optional<std::uint64_t> value) {
        seen.push_back(value);
        EXPECT_EQ(LPAppGroups::defaults()->deactivateStatus(), 3u); // the settings are not locked here
        if (value == 2u) self->invalidate();
    });
    applicationWrites(1);
    applicationWrites(2);
    applicationWrites(3);
    storage->notifyWatchers();
    EXPECT_EQ(seen, (Observed{1, 2}));
}

TEST_F(SettingsObservationTest, OwnWritesAreObservedToo) {
    ASSERT_TRUE(LPAppGroups::setDeactivateStatus(DeactivateStatus::failed));
    storage->notifyWatchers();
    EXPECT_EQ(observed, (Observed{4}));
}

} // namespace
} // namespace lumeport
