/*
 * Checks the datasets that a camera sends back: device information, live view status, prohibition
 * conditions and live view frames. Each test passes raw bytes to a fromReceiveData function and
 * compares the fields, or expects null when the bytes do not have the right form. Frames have an
 * outcome in between: once a JPEG start marker is found there is a dataset, but its image is null
 * if nothing in it can be decoded or the declared size is too large. The JPEG size reader that
 * makes this decision is tested on its own as well.
 */
#include "display/jpeg_header.h"
#include "ptp/device_info.h"
#include "ptp/live_view_image.h"
#include "ptp/live_view_prohibition_condition.h"
#include "ptp/live_view_status.h"
#include "ptp/ptp_array.h"
#include "ptp/ptp_string.h"

#include "support/jpeg_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <unordered_set>

namespace lumeport {
namespace {

using ::testing::ElementsAre;
using Options = LiveViewProhibitionConditionOptions;

// A DeviceInfo as a camera sends it, built field by field so that the
// fixture does not depend on the encoder under test. Strings carry their
// NUL unit, as cameras send them.
ByteBuffer cameraDeviceInfo() {
    // Writes a PTP string: one byte with the number of 16-bit units, then the units. The count
    // includes the closing NUL, so "Y 8" becomes 4 followed by eight bytes. Widening char by char
    // is enough for the plain ASCII used here.
    auto string = [](ByteBuffer& data, std::string_view text) {
        data.push_back(static_cast<std::uint8_t>(text.size() + 1));
        for (char c : text) appendLittleEndian(data, static_cast<std::uint16_t>(c));
        appendLittleEndian(data, std::uint16_t{0});
    };
    ByteBuffer data;
    appendLittleEndian(data, std::uint16_t{100});        // standardVersion
    appendLittleEndian(data, std::uint32_t{10});         // vendorExtensionID
    appendLittleEndian(data, std::uint16_t{100});        // vendorExtensionVersion
    string(data, "cv.com: 1.0");                         // vendorExtensionDesc
    appendLittleEndian(data, std::uint16_t{0});          // functionalMode
    // From here on the order alone tells the arrays apart: operations, events, device properties,
    // capture formats, image formats. The element type is named so that the values are written
    // with 16 bits.
    appendPTPArray<std::uint16_t>(data, {0x1001, 0x9201, 0x9428});
    appendPTPArray<std::uint16_t>(data, {0x4002});
    appendPTPArray<std::uint16_t>(data, {0xD1A2, 0xD1A4});
    appendPTPArray<std::uint16_t>(data, {});
    appendPTPArray<std::uint16_t>(data, {0x3801});
    string(data, "Corvane Corporation");
    string(data, "Y 8");
    string(data, "V1.10");
    string(data, "0000000123");
    return data;
}

TEST(DeviceInfoTest, ParsesEveryFieldAndDropsTheNulUnits) {
    const auto info = DeviceInfo::fromReceiveData(cameraDeviceInfo());
    ASSERT_TRUE(info);
    EXPECT_EQ(info->standardVersion(), 100);
    EXPECT_EQ(info->vendorExtensionID(), 10u);
    EXPECT_EQ(info->vendorExtensionVersion(), 100);
    EXPECT_EQ(info->vendorExtensionDesc(), "cv.com: 1.0");
    EXPECT_EQ(info->functionalMode(), 0);
    EXPECT_THAT(info->operationSupported(), ElementsAre(0x1001, 0x9201, 0x9428));
    EXPECT_THAT(info->eventSupported(), ElementsAre(0x4002));
    EXPECT_THAT(info->devicePropertiesSupported(), ElementsAre(0xD1A2, 0xD1A4));
    // The fixture sends this array with no elements, and the fields behind it must still be read
    // from the right place.
    EXPECT_TRUE(info->captureFormats().empty());
    EXPECT_THAT(info->imageFormats(), ElementsAre(0x3801));
    EXPECT_EQ(info->manufacture(), "Corvane Corporation");
    EXPECT_EQ(info->model(), "Y 8");
    // States outright that the NUL unit is gone; a model that kept it would have four characters.
    EXPECT_EQ(info->model().size(), 3u);
    EXPECT_EQ(info->deviceVersion(), "V1.10");
    EXPECT_EQ(info->serialNumber(), "0000000123");
    EXPECT_TRUE(info->isCorvaneCamera());
}

TEST(DeviceInfoTest, EveryTruncationIsRejectedAndTrailingBytesAreIgnored) {
    const ByteBuffer full = cameraDeviceInfo();
    // Tries each shorter prefix, including those that end exactly between two fields. No field at
    // the end is optional, so even a dataset that lacks nothing but the serial number is refused.
    for (std::size_t length = 0; length < full.size(); ++length) {
        EXPECT_EQ(DeviceInfo::fromReceiveData(ByteView(full).first(length)), nullptr) << "length " << length;
    }
    ByteBuffer longer = full;
    // Extra bytes after the serial number do no harm and must not leak into it.
    longer.insert(longer.end(), {0xFF, 0xFF, 0xFF});
    const auto info = DeviceInfo::fromReceiveData(longer);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->serialNumber(), "0000000123");
}

TEST(DeviceInfoTest, ItemAnnouncingMoreThanRemainsIsRejected) {
    ByteBuffer data;
    appendLittleEndian(data, std::uint16_t{100});
    appendLittleEndian(data, std::uint32_t{10});
    appendLittleEndian(data, std::uint16_t{100});
    data.push_back(0);                                  // empty vendorExtensionDesc
    appendLittleEndian(data, std::uint16_t{0});
    // Announces 0x7FFFFFFF elements of two bytes, nearly 4 GiB, so the count has to be checked
    // against the remaining bytes before it is used for reading or for reserving memory.
    appendLittleEndian(data, std::uint32_t{0x7FFFFFFF}); // operationSupported count
    // Leaves 64 bytes, enough for 32 elements. The reading could thus begin, and the refusal must
    // come from the count being larger than what is left.
    data.resize(data.size() + 64, 0);
    EXPECT_EQ(DeviceInfo::fromReceiveData(data), nullptr);
}

TEST(DeviceInfoTest, EncodedFieldsReadBack) {
    // Several fields are left at their defaults. The comparison at the end covers the whole
    // structure, so these have to survive the round trip too.
    DeviceInfoFields fields;
    fields.standardVersion = 110;
    fields.vendorExtensionDesc = "desc";
    fields.operationSupported = {0x1001, 0x1002};
    fields.imageFormats = {0x3801};
    fields.manufacture = "Corvane Corporation";
    fields.model = "U720";
    fields.serialNumber = "42";
    const auto info = DeviceInfo::fromReceiveData(encodeDeviceInfo(fields));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->fields(), fields);
}

TEST(DeviceInfoTest, MakerIsRecognisedCaseSensitivelyAnywhereInTheManufacturer) {
    const std::pair<const char*, bool> cases[] = {{"Corvane Corporation", true}, {"Corvane", true},
                                                  {"by Corvane Imaging", true}, {"CORVANE", false},
                                                  {"corvane", false},           {"", false}};
    for (const auto& [manufacturer, expected] : cases) {
        DeviceInfoFields fields;
        fields.manufacture = manufacturer;
        // Built directly from the fields, without encoding, so the result depends on the name
        // check alone.
        EXPECT_EQ(DeviceInfo(fields).isCorvaneCamera(), expected) << manufacturer;
    }
}

TEST(DeviceInfoTest, DescriptionHasFourteenRightAlignedLines) {
    const auto info = DeviceInfo::fromReceiveData(cameraDeviceInfo());
    // The labels end in one column, set by the longest, DevicePropertiesSupported. An empty list
    // keeps the space after its colon, and there is no line break after the last line.
    EXPECT_EQ(info->description(),
              "           StandardVersion: 100\n"
              "         VendorExtensionID: 10\n"
              "    VendorExtensionVersion: 100\n"
              "       VendorExtensionDesc: cv.com: 1.0\n"
              "            FunctionalMode: 0\n"
              "        OperationSupported: 0x1001,0x9201,0x9428\n"
              "            EventSupported: 0x4002\n"
              " DevicePropertiesSupported: 0xD1A2,0xD1A4\n"
              "            CaptureFormats: \n"
              "              ImageFormats: 0x3801\n"
              "               Manufacture: Corvane Corporation\n"
              "                     Model: Y 8\n"
              "             DeviceVersion: V1.10\n"
              "              SerialNumber: 0000000123");
}

TEST(LiveViewStatusTest, OneByteWhoseValueOneMeansOn) {
    struct Case {
        ByteBuffer data;
        // Empty when the data must be refused, as opposed to false for a valid byte that means
        // off.
        std::optional<bool> on;
    };
    // Only the value 1 means on: 2 and 0xFF are off and not merely "not zero". No byte at all and
    // two bytes are both refused, even when the first one is a 1.
    const Case cases[] = {{{1}, true}, {{0}, false}, {{2}, false}, {{0xFF}, false},
                          {{}, std::nullopt}, {{1, 0}, std::nullopt}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.data));
        const auto camera = CameraLiveViewStatus::fromReceiveData(c.data);
        const auto remote = RemoteLiveViewStatus::fromReceiveData(c.data);
        ASSERT_EQ(camera != nullptr, c.on.has_value());
        ASSERT_EQ(remote != nullptr, c.on.has_value());
        // Both pointers are null for refused data, so the checks below must not be reached.
        if (!c.on) continue;
        EXPECT_EQ(camera->isCameraLiveViewON(), *c.on);
        EXPECT_EQ(remote->isRemoteLiveViewON(), *c.on);
    }
    EXPECT_EQ(CameraLiveViewStatus(true).description(), "isCameraLiveViewON: true");
    EXPECT_EQ(RemoteLiveViewStatus(false).description(), "isRemoteLiveViewON: false");
}

TEST(LiveViewProhibitionConditionTest, FourLittleEndianBytesGiveTheOptions) {
    struct Case {
        ByteBuffer data;
        std::uint32_t raw;
        bool none;
    };
    // The first byte is the lowest: {0x01, 0x40, 0, 0} gives 0x4001, which is bits 0 and 14. The
    // row ending in 0x80 sets bit 31 and would show a sign error in the assembly.
    const Case cases[] = {{{0, 0, 0, 0}, 0, true},
                          {{0x00, 0x00, 0x02, 0x00}, 0x00020000, false},
                          {{0x00, 0x00, 0x00, 0x80}, 0x80000000, false},
                          {{0x01, 0x40, 0x00, 0x00}, 0x00004001, false}};
    for (const Case& c : cases) {
        const auto condition = LiveViewProhibitionCondition::fromReceiveData(c.data);
        ASSERT_TRUE(condition) << c.raw;
        EXPECT_EQ(condition->prohibitionOptionSets().rawValue, c.raw);
        EXPECT_EQ(condition->isNoProhibitionCondition(), c.none);
    }
    const auto hot = LiveViewProhibitionCondition::fromReceiveData(ByteBuffer{0x00, 0x00, 0x02, 0x00});
    EXPECT_EQ(hot->prohibitionOptionSets(), Options::HighTemperature);
    const auto pasm = LiveViewProhibitionCondition::fromReceiveData(ByteBuffer{0x00, 0x00, 0x00, 0x80});
    EXPECT_EQ(pasm->prohibitionOptionSets(), Options::ExposureModeOtherThenPASM);
    const auto two = LiveViewProhibitionCondition::fromReceiveData(ByteBuffer{0x01, 0x40, 0x00, 0x00});
    EXPECT_EQ(two->prohibitionOptionSets(), Options::RecordingDestinationCF | Options::CardNotInserted);

    // Three and five bytes are refused, so the length must be exactly four; a longer answer is not
    // cut to size.
    EXPECT_EQ(LiveViewProhibitionCondition::fromReceiveData(ByteBuffer{0, 0, 0}), nullptr);
    EXPECT_EQ(LiveViewProhibitionCondition::fromReceiveData(ByteBuffer{0, 0, 0, 0, 0}), nullptr);
    EXPECT_EQ(LiveViewProhibitionCondition(Options()).description(), "isNoProhibitionCondition: true");
    EXPECT_EQ(LiveViewProhibitionCondition(Options::CardError).description(), "isNoProhibitionCondition: false");
}

TEST(LiveViewProhibitionConditionOptionsTest, OneMemberPerBitWithItsTextName) {
    std::set<std::string_view> names;
    std::uint32_t seen = 0;
    for (std::size_t bit = 0; bit < kNamedLiveViewProhibitionConditionOptions.size(); ++bit) {
        const auto& [member, textName] = kNamedLiveViewProhibitionConditionOptions[bit];
        // The position in the table is the bit number, so the entries must stay in bit order,
        // without gaps.
        EXPECT_EQ(member.rawValue, 1u << bit) << textName;
        names.insert(textName);
        seen |= member.rawValue;
    }
    // All 32 bits must be covered and, with the next check, no text may appear twice. This also
    // catches a table that is too short, which the loop alone would not notice.
    EXPECT_EQ(seen, 0xFFFFFFFFu);
    EXPECT_EQ(names.size(), 32u);
    // The raw value is printed in decimal, followed by the names of the bits that are set; 0x8 is
    // bit 3.
    EXPECT_EQ(Options(0x8).description(), "LiveViewProhibitionConditionOptions(rawValue: 8) [\"SensorCleaning\"]");
    EXPECT_EQ(Options::BatteryLebelLow.rawValue, 0x100u);
    EXPECT_EQ(Options::SutterSuppedBulbTimeWarning.rawValue, 0x200000u);
}

TEST(LiveViewProhibitionConditionOptionsTest, DescriptionListsContainedNames) {
    EXPECT_EQ(Options(0).description(), "LiveViewProhibitionConditionOptions(rawValue: 0) []");
    // 8519680 is 0x820000, that is bit 23 plus bit 17. The names come out from the lowest bit
    // upwards, although the higher one is written first here.
    EXPECT_EQ((Options::ReservedBit23 | Options::HighTemperature).description(),
              "LiveViewProhibitionConditionOptions(rawValue: 8519680) [\"HighTemperature\", \"Reserved bit23\"]");
}

TEST(LiveViewProhibitionConditionOptionsTest, BehavesAsASetOfFlags) {
    Options options = Options::CardError | Options::CardProtected;
    EXPECT_TRUE(options.contains(Options::CardError));
    // contains asks for all the given flags, intersects for at least one. CardError alone is
    // therefore enough for the second but not for the first.
    EXPECT_FALSE(options.contains(Options::CardError | Options::HighTemperature));
    EXPECT_TRUE(options.intersects(Options::CardError | Options::HighTemperature));
    options.remove(Options::CardError);
    EXPECT_EQ(options, Options::CardProtected);
    options.insert(Options::LensRetracting);
    EXPECT_EQ((options & Options::LensRetracting), Options::LensRetracting);
    EXPECT_TRUE((options & Options::MirrorMode).isEmpty());
    // 0x80000 is the raw value of one of the two named members, so equality and hash have to treat
    // it as the same element and only two remain.
    const std::unordered_set<Options> set{Options::CardError, Options(0x80000), Options::MirrorMode};
    EXPECT_EQ(set.size(), 2u);
}

TEST(LiveViewImageTest, FrameAfterAHeaderDecodesWithItsPixelSize) {
    const ByteBuffer data = testing::makeLiveViewData(testing::makeTestJpeg(64, 48), 384);
    // Both frame types go through the same checks by way of their common base LiveViewFrameData,
    // which receiveDataAs can also return.
    for (const PTPReceiveDataPtr& frame :
         {PTPReceiveDataPtr(LiveViewImage::fromReceiveData(data)),
          PTPReceiveDataPtr(LiveViewImageEx::fromReceiveData(data))}) {
        const auto image = receiveDataAs<LiveViewFrameData>(frame);
        ASSERT_TRUE(image);
        ASSERT_TRUE(image->image());
        EXPECT_EQ(image->image()->width(), 64);
        EXPECT_EQ(image->image()->height(), 48);
        EXPECT_EQ(image->description(), "<DecodedImage 64x48>");
    }
}

TEST(JpegFrameSizeTest, ReadsTheDeclaredSizeFromTheMarkersAlone) {
    const ByteBuffer jpeg = testing::makeTestJpeg(64, 48);
    struct Case {
        const char* name;
        ByteBuffer bytes;
        std::optional<std::pair<int, int>> size;
    };
    // The reader follows the markers and does not decode. Forty bytes end before the frame header
    // that holds the size. The vendor bytes have 0x00 where the next marker should start. The
    // overlong segment claims 0x7FFF bytes, 32767, with a single byte behind its length field.
    // Each of these must end without a size and without reading past the data.
    const Case cases[] = {
        {"a camera JPEG", jpeg, std::pair{64, 48}},
        {"a header declaring 16000x16000", testing::declaringSize(jpeg, 16000, 16000), std::pair{16000, 16000}},
        {"cut before the scan", ByteBuffer(jpeg.begin(), jpeg.begin() + 40), std::nullopt},
        {"only the start marker", ByteBuffer{0xFF, 0xD8, 0xFF, 0xD9}, std::nullopt},
        {"a start marker followed by vendor bytes", ByteBuffer{0xFF, 0xD8, 0x00, 0x10, 0x20, 0x30, 0x40}, std::nullopt},
        {"a segment longer than the data", ByteBuffer{0xFF, 0xD8, 0xFF, 0xE0, 0x7F, 0xFF, 0x00}, std::nullopt},
        {"no start marker", ByteBuffer(jpeg.begin() + 2, jpeg.end()), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto size = readJpegFrameSize(c.bytes);
        ASSERT_EQ(size.has_value(), c.size.has_value());
        if (size) {
            EXPECT_EQ(size->width, c.size->first);
            EXPECT_EQ(size->height, c.size->second);
        }
    }
    EXPECT_TRUE(isAcceptableLiveViewSize({1024, 768}));
    // The limit itself is still accepted, and one more on either side is too much. Width and
    // height are checked separately, so a small width does not make up for a large height, and
    // zero is refused as well.
    EXPECT_TRUE(isAcceptableLiveViewSize({kMaxLiveViewJpegSide, kMaxLiveViewJpegSide}));
    EXPECT_FALSE(isAcceptableLiveViewSize({kMaxLiveViewJpegSide + 1, 768}));
    EXPECT_FALSE(isAcceptableLiveViewSize({1024, 16000}));
    EXPECT_FALSE(isAcceptableLiveViewSize({0, 768}));
}

TEST(LiveViewImageTest, AStrayJpegStartInTheHeaderIsPassedOver) {
    const ByteBuffer jpeg = testing::makeTestJpeg(16, 16);
    // The header has 100 bytes, so the real JPEG starts at offset 100, behind both of the markers
    // planted below.
    ByteBuffer data = testing::makeLiveViewData(jpeg, 100);
    // Vendor bytes that happen to hold the start marker, twice.
    data[10] = 0xFF;
    data[11] = 0xD8;
    data[40] = 0xFF;
    data[41] = 0xD8;
    // FF C0 is the JPEG marker of a baseline frame header, so the second stray start even looks
    // like the beginning of a real image. Checking for a marker after the start is not enough to
    // tell them apart.
    data[42] = 0xFF;
    data[43] = 0xC0;
    // The offset is that of the first start marker, 10, and not that of the real image. Decoding
    // must therefore go on to later candidates, past 10 and 40, until it reaches 100.
    EXPECT_EQ(LiveViewFrameData::jpegStartOffset(data), 10u);
    const auto frame = LiveViewImageEx::fromReceiveData(data);
    ASSERT_TRUE(frame);
    ASSERT_TRUE(frame->image());
    EXPECT_EQ(frame->image()->width(), 16);
    EXPECT_EQ(frame->description(), "<DecodedImage 16x16>");

    // There is a start marker at offset 1, so a dataset is made, but nothing behind it decodes.
    // The image is null and the description must cope with that.
    const auto garbage = LiveViewImage::fromReceiveData(ByteBuffer{0x00, 0xFF, 0xD8, 0x01, 0x02});
    ASSERT_TRUE(garbage);
    EXPECT_EQ(garbage->image(), nullptr);
    EXPECT_EQ(garbage->description(), "");
}

TEST(LiveViewImageTest, AJpegDeclaringMoreThanTheLargestLiveViewSizeIsRefusedFromItsHeader) {
    // Decoders accept this header and fill 16000x16000 pixels from the few
    // bytes that follow it.
    const ByteBuffer bomb = testing::declaringSize(testing::makeTestJpeg(64, 48), 16000, 16000);
    // 16000 x 16000 is 256 million pixels, so the refusal has to come before the decoder allocates
    // them. The dataset itself is still returned, only without an image.
    const auto frame = LiveViewImageEx::fromReceiveData(testing::makeLiveViewData(bomb, 384));
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->image(), nullptr);

    // A size within the margin still decodes, as far as the data goes.
    const ByteBuffer large = testing::declaringSize(testing::makeTestJpeg(64, 48), 1600, 1200);
    const auto accepted = LiveViewImageEx::fromReceiveData(testing::makeLiveViewData(large, 384));
    ASSERT_TRUE(accepted);
    ASSERT_TRUE(accepted->image());
    EXPECT_EQ(accepted->image()->width(), 1600);
}

TEST(LiveViewImageTest, DataWithoutJpegStartGivesNoDataset) {
    EXPECT_EQ(LiveViewImage::fromReceiveData(ByteBuffer{}), nullptr);
    // Two hundred bytes without a start marker: unlike a frame that merely fails to decode, this
    // gives no dataset at all.
    EXPECT_EQ(LiveViewImageEx::fromReceiveData(ByteBuffer(200, 0x20)), nullptr);
    EXPECT_EQ(LiveViewImage::fromReceiveData(ByteBuffer{0xD8, 0xFF, 0xFF}), nullptr); // wrong order, split marker
}

} // namespace
} // namespace lumeport
