/*
 * Compares the PTP commands with a table of their operation codes, parameters and data-out bytes,
 * and then checks the encoded containers, the text form and the parsing of received data. The
 * table holds factories, so a test makes its own command objects from it. For received data, a
 * command either builds its own dataset type or returns null, and receiveDataAs tells the types
 * apart.
 */
#include "ptp/device_info.h"
#include "ptp/live_view_image.h"
#include "ptp/live_view_prohibition_condition.h"
#include "ptp/live_view_status.h"
#include "ptp/ptp_commands.h"

#include "support/jpeg_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

namespace lumeport {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// One expected command. An empty optionData means that the command has no data-out phase, which
// differs from a phase that carries the byte 0x00.
struct CatalogueEntry {
    std::function<std::shared_ptr<PTPCommand>()> make;
    std::string_view typeName;
    std::uint16_t operationCode;
    std::vector<std::uint32_t> parameters;
    std::optional<ByteBuffer> optionData;
};

template <class Command, class... Args>
std::function<std::shared_ptr<PTPCommand>()> maker(Args... args) {
    // Copies the arguments into the function, since the table calls it long after maker has
    // returned. Each call builds a new command.
    return [=] { return std::make_shared<Command>(args...); };
}

// The two application mode commands carry their switch in different places. SetApplicationMode
// names the property 0xD1F0 as parameter and sends 1 or 0 as data, while ChangeApplicationMode
// sends 1 or 0 as the parameter and has no data. Both positions are listed for each, so a swapped
// switch shows up.
const std::vector<CatalogueEntry>& catalogue() {
    // Static, so the table is built on first use and the returned reference stays valid.
    static const std::vector<CatalogueEntry> entries = {
        {maker<GetDeviceInfo>(), "GetDeviceInfo", 0x1001, {}, std::nullopt},
        {maker<SetLiveImageSizeVGA>(), "SetLiveImageSizeVGA", 0x1016, {0xD1AC}, ByteBuffer{0x02}},
        {maker<SetLiveImageSizeXGA>(), "SetLiveImageSizeXGA", 0x1016, {0xD1AC}, ByteBuffer{0x03}},
        {maker<SetApplicationMode>(true), "SetApplicationMode", 0x1016, {0xD1F0}, ByteBuffer{0x01}},
        {maker<SetApplicationMode>(false), "SetApplicationMode", 0x1016, {0xD1F0}, ByteBuffer{0x00}},
        {maker<ChangeApplicationMode>(true), "ChangeApplicationMode", 0x9435, {1}, std::nullopt},
        {maker<ChangeApplicationMode>(false), "ChangeApplicationMode", 0x9435, {0}, std::nullopt},
        {maker<CheckCameraLiveViewStatus>(), "CheckCameraLiveViewStatus", 0x1015, {0xD1B8}, std::nullopt},
        {maker<CheckRemoteLiveViewStatus>(), "CheckRemoteLiveViewStatus", 0x1015, {0xD1A2}, std::nullopt},
        {maker<CheckLiveViewProhibitionCondition>(),
         "CheckLiveViewProhibitionCondition",
         0x1015,
         {0xD1A4},
         std::nullopt},
        {maker<SetLiveViewImageCompressionFineSize>(),
         "SetLiveViewImageCompressionFineSize",
         0x1016,
         {0xD1BC},
         ByteBuffer{0x04}},
        {maker<SetLiveViewImageCompressionFineQuality>(),
         "SetLiveViewImageCompressionFineQuality",
         0x1016,
         {0xD1BC},
         ByteBuffer{0x05}},
        {maker<DeviceReady>(), "DeviceReady", 0x90C8, {}, std::nullopt},
        {maker<StartLiveView>(), "StartLiveView", 0x9201, {}, std::nullopt},
        {maker<StartLiveViewWithSetCompressionFINE>(),
         "StartLiveViewWithSetCompressionFINE",
         0x9201,
         {0, 2},
         std::nullopt},
        {maker<EndLiveView>(), "EndLiveView", 0x9202, {}, std::nullopt},
        {maker<GetLiveViewImage>(), "GetLiveViewImage", 0x9203, {}, std::nullopt},
        {maker<GetLiveViewImageEx>(), "GetLiveViewImageEx", 0x9428, {}, std::nullopt},
    };
    return entries;
}

TEST(PTPCommandsTest, EveryCommandSendsItsOperationParametersAndDataOutPhase) {
    for (const CatalogueEntry& entry : catalogue()) {
        SCOPED_TRACE(std::string(entry.typeName));
        const auto command = entry.make();
        EXPECT_EQ(command->typeName(), entry.typeName);
        const PTPOperationRequest request = command->request();
        EXPECT_EQ(request.operationCode, entry.operationCode);
        // Commands leave the transaction ID at zero, so the containers compared in these tests
        // have four zero bytes there.
        EXPECT_EQ(request.transactionID, 0u);
        EXPECT_EQ(request.parameters, entry.parameters);
        EXPECT_EQ(command->optionData(), entry.optionData);
        // The bytes and the text must both come from the same request, so that neither can drift
        // from the fields checked above.
        EXPECT_EQ(command->command(), request.commandBuffer());
        EXPECT_EQ(command->description(), request.description());
    }
}

TEST(PTPCommandsTest, CommandContainersMatchTheBytesOnTheWire) {
    // One parameter makes the length 12 + 4 = 16, or 0x10. Type 1, operation 0x1015 and parameter
    // 0xD1A4 follow with the low byte first.
    EXPECT_THAT(
        CheckLiveViewProhibitionCondition().command(),
        ElementsAre(0x10, 0x00, 0x00, 0x00, 0x01, 0x00, 0x15, 0x10, 0x00, 0x00, 0x00, 0x00, 0xA4, 0xD1, 0x00, 0x00));
    // Two parameters give 12 + 8 = 20, or 0x14. The first one is zero and must still be written,
    // because the 2 counts by its position.
    EXPECT_THAT(StartLiveViewWithSetCompressionFINE().command(),
                ElementsAre(0x14, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x92, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                            0x00, 0x02, 0x00, 0x00, 0x00));
}

TEST(PTPCommandsTest, ApplicationModeKeepsItsSwitch) {
    EXPECT_TRUE(SetApplicationMode(true).isOn());
    EXPECT_FALSE(SetApplicationMode(false).isOn());
    EXPECT_TRUE(ChangeApplicationMode(true).isOn());
    EXPECT_FALSE(ChangeApplicationMode(false).isOn());
}

TEST(PTPCommandsTest, DescriptionIsTheRequestLayout) {
    // Labels are right-aligned to 16 characters, numbers are hexadecimal without padding, and the
    // last line has no line break.
    EXPECT_EQ(SetLiveImageSizeXGA().description(), "   operationCode: 0x1016\n"
                                                   "   transactionID: 0x0\n"
                                                   "      parameters: 0xD1AC");
}

TEST(PTPCommandsTest, CommandsWithADatasetBuildTheirOwnDataset) {
    DeviceInfoFields fields;
    fields.manufacture = "Corvane Corporation";
    fields.model = "Y 8";
    // A small JPEG behind 64 header bytes, the form in which both image commands have to find it.
    const ByteBuffer frame = testing::makeLiveViewData(testing::makeTestJpeg(32, 24), 64);

    EXPECT_TRUE(receiveDataAs<DeviceInfo>(GetDeviceInfo().parseReceiveData(encodeDeviceInfo(fields))));
    // The two status datasets take exactly one byte and the prohibition condition exactly four;
    // other lengths would give null here.
    EXPECT_TRUE(receiveDataAs<CameraLiveViewStatus>(CheckCameraLiveViewStatus().parseReceiveData(ByteBuffer{1})));
    EXPECT_TRUE(receiveDataAs<RemoteLiveViewStatus>(CheckRemoteLiveViewStatus().parseReceiveData(ByteBuffer{1})));
    EXPECT_TRUE(receiveDataAs<LiveViewProhibitionCondition>(
        CheckLiveViewProhibitionCondition().parseReceiveData(ByteBuffer{0, 0, 0, 0})));

    // The two live-view frames are distinct types: a state waiting for one
    // does not accept the other.
    const auto plain = GetLiveViewImage().parseReceiveData(frame);
    // Parsed from the same bytes as the plain frame, so only the command decides which type comes
    // out.
    const auto extended = GetLiveViewImageEx().parseReceiveData(frame);
    EXPECT_TRUE(receiveDataAs<LiveViewImage>(plain));
    EXPECT_FALSE(receiveDataAs<LiveViewImageEx>(plain));
    EXPECT_TRUE(receiveDataAs<LiveViewImageEx>(extended));
    EXPECT_FALSE(receiveDataAs<LiveViewImage>(extended));
}

TEST(PTPCommandsTest, RejectedOrUnexpectedDataGivesNoDataset) {
    EXPECT_EQ(GetLiveViewImage().parseReceiveData(ByteBuffer{}), nullptr);
    EXPECT_EQ(GetDeviceInfo().parseReceiveData(ByteBuffer{}), nullptr);
    // A status has one byte. The second makes the length wrong, so the data is refused even though
    // the first byte is a valid value.
    EXPECT_EQ(CheckRemoteLiveViewStatus().parseReceiveData(ByteBuffer{1, 0}), nullptr);
    // These commands expect no dataset and must return null for whatever arrives.
    for (const auto& command : std::vector<std::shared_ptr<PTPCommand>>{
             std::make_shared<DeviceReady>(), std::make_shared<StartLiveView>(), std::make_shared<EndLiveView>(),
             std::make_shared<SetApplicationMode>(true), std::make_shared<SetLiveImageSizeXGA>()}) {
        // One byte and four zero bytes are lengths that the status and prohibition datasets
        // accept. A null here therefore comes from the command and not from data that would not
        // parse anyway.
        EXPECT_EQ(command->parseReceiveData(ByteBuffer{1}), nullptr) << command->typeName();
        EXPECT_EQ(command->parseReceiveData(ByteBuffer{0, 0, 0, 0}), nullptr) << command->typeName();
    }
}

} // namespace
} // namespace lumeport
