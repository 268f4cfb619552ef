/*
 * Checks how PTPClient turns a command into a request to the camera and the camera's answer into
 * one call of a completion. The fake camera keeps the requests in sent, and answerNext answers the
 * oldest open one with data, a response container and possibly an error. The response and the
 * dataset are parsed independently, so either can be missing without the other. An Outcome stores
 * what the completion was given.
 */
#include "ptp/device_info.h"
#include "ptp/live_view_status.h"
#include "ptp/ptp_client.h"
#include "ptp/ptp_commands.h"
#include "support/fake_camera_device.h"

#include <gtest/gtest.h>

namespace lumeport {
namespace {

// A response container of `size` bytes: OK, transaction 7, parameters 1, 2, ...
ByteBuffer responseOfSize(std::size_t size) {
    ByteBuffer bytes;
    // The length field states the requested size, so it agrees with the real one in each case. A
    // 40-byte container is well formed and is refused only for its seven parameters, (40 - 12) /
    // 4.
    appendLittleEndian<std::uint32_t>(bytes, static_cast<std::uint32_t>(size));
    appendLittleEndian<std::uint16_t>(bytes, 3);
    appendLittleEndian<std::uint16_t>(bytes, 0x2001);
    appendLittleEndian<std::uint32_t>(bytes, 7);
    for (std::uint32_t value = 1; bytes.size() < size; ++value) appendLittleEndian<std::uint32_t>(bytes, value);
    // Cuts the container when the size is below the 12 bytes of the header; for size 8 the
    // transaction ID is lost.
    bytes.resize(size);
    return bytes;
}

ByteBuffer deviceInfoBytes(const std::string& model) {
    DeviceInfoFields fields;
    fields.standardVersion = 100;
    fields.manufacture = "Corvane Corporation";
    fields.model = model;
    fields.serialNumber = "0001";
    return encodeDeviceInfo(fields);
}

// The call count tells a completion that never ran apart from one that ran with nothing to
// deliver, and it also shows a second call.
struct Outcome {
    int calls = 0;
    std::optional<PTPOperationResponse> response;
    PTPReceiveDataPtr data;
    std::optional<CameraError> error;
};

PTPClientCompletion recordInto(Outcome& outcome) {
    // Holds the outcome by reference, so the Outcome has to outlive the answer and not merely the
    // request.
    return [&outcome](const std::optional<PTPOperationResponse>& response, const PTPReceiveDataPtr& data,
                      const std::optional<CameraError>& error) {
        ++outcome.calls;
        outcome.response = response;
        outcome.data = data;
        outcome.error = error;
    };
}

class PTPClientTest : public ::testing::Test {
protected:
    // Declared before the client because members are initialised in this order and the client
    // takes the camera.
    std::shared_ptr<FakeCameraDevice> camera = FakeCameraDevice::make("Y 8");
    PTPClient client{camera};
};

TEST_F(PTPClientTest, SendsTheContainerAndTheDataOutPhaseAsTheCommandGivesThem) {
    Outcome ignored;
    client.sendPTPRequest(std::make_shared<GetDeviceInfo>(), recordInto(ignored));
    client.sendPTPRequest(std::make_shared<SetLiveImageSizeXGA>(), recordInto(ignored));

    ASSERT_EQ(camera->sent.size(), 2u);
    // A header without parameters: length 12, type 1, operation 0x1001 and transaction 0.
    EXPECT_EQ(camera->sent[0].command, (ByteBuffer{0x0C, 0, 0, 0, 0x01, 0, 0x01, 0x10, 0, 0, 0, 0}));
    EXPECT_FALSE(camera->sent[0].outData.has_value());
    EXPECT_EQ(camera->sent[1].command, SetLiveImageSizeXGA().command());
    ASSERT_TRUE(camera->sent[1].outData.has_value());
    EXPECT_EQ(*camera->sent[1].outData, ByteBuffer{0x03});
}

TEST_F(PTPClientTest, ResponseContainerLengthDecidesWhetherThereIsAResponse) {
    struct Case {
        std::size_t size;
        bool hasResponse;
        std::size_t parameters;
    };
    // Sizes 12 and 32 give 0 and 5 parameters, as (32 - 12) / 4 = 5. Size 40 holds too many, and
    // size 8 is shorter than a header, so neither gives a response. The completion still runs once
    // in all four cases.
    for (const Case& c : {Case{12, true, 0}, Case{32, true, 5}, Case{40, false, 0}, Case{8, false, 0}}) {
        SCOPED_TRACE(c.size);
        Outcome outcome;
        client.sendPTPRequest(std::make_shared<GetDeviceInfo>(), recordInto(outcome));
        camera->answerNext(deviceInfoBytes("Y 8"), responseOfSize(c.size));

        ASSERT_EQ(outcome.calls, 1);
        ASSERT_EQ(outcome.response.has_value(), c.hasResponse);
        if (c.hasResponse) {
            EXPECT_EQ(outcome.response->parameters.size(), c.parameters);
        }
        // The dataset is parsed whatever became of the response.
        auto info = receiveDataAs<DeviceInfo>(outcome.data);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->model(), "Y 8");
    }
}

TEST_F(PTPClientTest, EmptyDeviceInfoGivesTheResponseWithoutDatasetAndPassesTheErrorThrough) {
    Outcome outcome;
    client.sendPTPRequest(std::make_shared<GetDeviceInfo>(), recordInto(outcome));
    // No data, a valid response and an error in the same answer: none of them may suppress
    // another.
    camera->answerNext({}, responseOfSize(12), CameraError{"stall"});

    ASSERT_EQ(outcome.calls, 1);
    ASSERT_TRUE(outcome.response.has_value());
    EXPECT_EQ(outcome.response->ptpResponseCode(), PTPResponseCode::PTPResponseCodeOK);
    EXPECT_EQ(outcome.data, nullptr);
    ASSERT_TRUE(outcome.error.has_value());
    EXPECT_EQ(outcome.error->message, "stall");
}

TEST_F(PTPClientTest, TwoCommandsInFlightEachGetTheirOwnAnswerOnce) {
    Outcome first;
    Outcome second;
    client.sendPTPRequest(std::make_shared<GetDeviceInfo>(), recordInto(first));
    client.sendPTPRequest(std::make_shared<CheckRemoteLiveViewStatus>(), recordInto(second));

    camera->answerNext(deviceInfoBytes("Y 8"), responseOfSize(12));
    EXPECT_EQ(first.calls, 1);
    // The second request is still open, so the first answer must not reach its completion.
    EXPECT_EQ(second.calls, 0);
    EXPECT_NE(receiveDataAs<DeviceInfo>(first.data), nullptr);

    // The 16 bytes leave room for one parameter after the header. The single data byte is read as
    // a live view status because the second command, not the first, parses it.
    camera->answerNext({0x01}, responseOfSize(16));
    EXPECT_EQ(first.calls, 1);
    ASSERT_EQ(second.calls, 1);
    auto status = receiveDataAs<RemoteLiveViewStatus>(second.data);
    ASSERT_NE(status, nullptr);
    EXPECT_TRUE(status->isRemoteLiveViewON());
    ASSERT_TRUE(second.response.has_value());
    EXPECT_EQ(second.response->parameters.size(), 1u);
}

TEST_F(PTPClientTest, AnswerArrivingAfterTheClientIsDroppedStillReachesItsCompletion) {
    Outcome outcome;
    {
        // The client goes out of scope with its request unanswered, while the camera and the
        // outcome live on. The completion must therefore not depend on the client object.
        PTPClient shortLived(camera);
        shortLived.sendPTPRequest(std::make_shared<GetDeviceInfo>(), recordInto(outcome));
    }
    camera->answerNext({}, responseOfSize(12));
    EXPECT_EQ(outcome.calls, 1);
}

} // namespace
} // namespace lumeport
