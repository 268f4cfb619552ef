/*
 * Checks an ImpostorWatch over a small simulated graph: which nodes count as impostors of the
 * camera, which streams are to be pinned to the camera's own nodes, and which links are to go. The
 * tests start from the same four clients and three camera nodes, then add impostors, streams and
 * metadata as they need. Clients, nodes and metadata go into the watch, while links go into a
 * separate graph that is passed in with the question. Pins are taken, not just looked at, so the
 * order of calls matters: what one call hands out is missing from the next.
 */
#include "platform/pipewire/extension/impostor_watch.h"

#include <gtest/gtest.h>

namespace lumeport {
namespace {

constexpr int kOwnPid = 500;
// Clients: the extension's, the impostor's, a video application's, the
// session manager's.
constexpr std::uint32_t kOwnClient = 30, kImpostorClient = 31, kViewerClient = 32, kManagerClient = 33;
// The camera's source (serial 100) and sink (serial 101), a format stream
// of the camera (serial 102), an impostor source (serial 120).
constexpr std::uint32_t kSource = 40, kSink = 41, kFormatStream = 42, kImpostor = 50;

// Sets the properties that most cases vary; nick and objectPath stay as they are by default, so a
// case that needs them sets them on the result. The client is always filled in here, so a node
// without one has to reset it afterwards.
ImpostorWatch::Node node(std::uint32_t id, std::uint32_t client, std::uint64_t serial, std::string name,
                         std::string mediaClass, std::string description = {}) {
    ImpostorWatch::Node result;
    result.id = id;
    result.client = client;
    // Not interchangeable with the id: a pin names its stream by id but its target by serial, so a
    // stream sent to node 40 is pinned to 100.
    result.serial = serial;
    result.name = std::move(name);
    result.description = std::move(description);
    result.mediaClass = std::move(mediaClass);
    return result;
}

class ImpostorWatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        // This client carries the process ID that watch_ was built with, which ties its nodes to
        // the camera; the other three have process IDs of their own.
        watch_.addClient(kOwnClient, kOwnPid);
        watch_.addClient(kImpostorClient, 600);
        watch_.addClient(kViewerClient, 700);
        watch_.addClient(kManagerClient, 800);
        watch_.addNode(node(kSource, kOwnClient, 100, "corvane-lumeport-source", "Video/Source", "Corvane Lumeport"));
        watch_.addNode(node(kSink, kOwnClient, 101, "corvane-lumeport-sink", "Video/Sink", "Lumeport.Sink"));
        watch_.addNode(node(kFormatStream, kOwnClient, 102, "corvane-lumeport-source.format-1", "Stream/Output/Video"));
    }

    // Copies the name, class and description of the camera's source, so only the client, id and
    // serial tell the two apart. It is not part of SetUp because several tests need the state
    // before an impostor appears, or without one.
    void addImpostor() {
        watch_.addNode(
            node(kImpostor, kImpostorClient, 120, "corvane-lumeport-source", "Video/Source", "Corvane Lumeport"));
    }

    // A capture stream of the viewer with the given target.object.
    void addViewer(std::uint32_t id, std::optional<std::string> target, const char* mediaClass = "Stream/Input/Video") {
        // Viewer serials start at 270 for id 70, clear of the camera's 100 to 102 and the
        // impostor's 120, so a target given as a serial never hits a viewer by accident.
        watch_.addNode(node(id, kViewerClient, 200 + id, "viewer", mediaClass));
        watch_.setStreamTarget(id, {std::move(target), std::nullopt});
    }

    // Takes the pins that are due, as pairs of stream id and target serial. Calling it changes the
    // watch, so a test must not call it just to look. The expected lists are compared in order, by
    // rising stream id.
    std::vector<std::pair<std::uint32_t, std::uint64_t>> pins() {
        std::vector<std::pair<std::uint32_t, std::uint64_t>> result;
        for (const auto& pin : watch_.takePins(graph_, kSource, kSink)) result.emplace_back(pin.subject, pin.serial);
        return result;
    }

    ImpostorWatch watch_{kOwnPid};
    PipeWireLinkGraph graph_;
};

// The cases share one watch and their nodes stay in it, so each needs an id of its own for the
// total at the end to come out right. The description "Corvane Lumeport 2" shows that merely
// beginning like the camera's is not enough.
TEST_F(ImpostorWatchTest, NodesOfOtherClientsTakingTheCamerasNamesAreImpostors) {
    struct Case {
        const char* what;
        ImpostorWatch::Node node;
        bool impostor;
    };
    auto withNick = node(62, kImpostorClient, 1, "cam", "Video/Source");
    withNick.nick = "corvane lumeport";
    auto ownV4l2 = node(66, kManagerClient, 1, "v4l2_input.loopback", "Video/Source", "Corvane Lumeport");
    // Nodes 66 and 67 differ only in id and this path. As /dev/video9 is set below as the camera's
    // own device, 66 passes and 67, on /dev/video3, does not.
    ownV4l2.objectPath = "v4l2:/dev/video9";
    auto otherV4l2 = ownV4l2;
    otherV4l2.id = 67;
    otherV4l2.objectPath = "v4l2:/dev/video3";
    auto withoutClient = node(68, 0, 1, "corvane-lumeport-sink", "Video/Sink");
    withoutClient.client.reset();
    const Case cases[] = {
        {"the camera's own source", node(kSource, kOwnClient, 100, "corvane-lumeport-source", "Video/Source"), false},
        {"the camera's name", node(60, kImpostorClient, 1, "corvane-lumeport-source", "Video/Source"), true},
        {"a name of the product in capitals", node(61, kImpostorClient, 1, "Corvane-Lumeport-Cam", "Video/Source"),
         true},
        {"the camera's nick", withNick, true},
        {"the camera's description", node(63, kViewerClient, 1, "webcam", "Video/Source", "Corvane Lumeport"), true},
        {"the application's feed", node(64, kViewerClient, 1, "corvane-lumeport-feed", "Stream/Output/Video"), false},
        {"another camera", node(65, kViewerClient, 1, "webcam", "Video/Source", "Corvane Lumeport 2"), false},
        {"the session manager's node of the camera's V4L2 device", ownV4l2, false},
        {"a V4L2 device of the camera's name that the camera does not write", otherV4l2, true},
        {"a node of no client", withoutClient, true},
    };
    watch_.setOwnV4l2Device("/dev/video9");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        watch_.addNode(c.node);
        EXPECT_EQ(watch_.isImpostor(c.node.id), c.impostor);
    }
    const auto impostors = watch_.impostors();
    // These are nodes 60 to 63, 67 and 68. The first belongs to the client of process 600; the
    // last has no client, so no process ID can be given for it.
    ASSERT_EQ(impostors.size(), 6u);
    EXPECT_EQ(impostors.front().node, 60u);
    EXPECT_EQ(impostors.front().processIdentifier, 600);
    EXPECT_EQ(impostors.back().processIdentifier, std::nullopt);
}

TEST_F(ImpostorWatchTest, StreamsAskingForTheCameraArePinnedToItsNodesOnlyWhileAnImpostorIsThere) {
    addViewer(70, "corvane-lumeport-source"); // the camera's name
    addViewer(71, "Corvane Lumeport");        // its description
    addViewer(72, "120");                     // the impostor's serial
    addViewer(73, std::nullopt);              // no target, linked to the impostor below
    addViewer(74, "webcam");                  // another camera
    addViewer(75, "corvane-lumeport-sink", "Stream/Output/Video");
    addViewer(76, std::nullopt); // no target, linked to the camera
    addViewer(77, std::nullopt); // nothing to do with the camera
    // A link runs from the second number to the third, so 73 receives from the impostor and 76
    // from the camera. For streams without a target, the link is the only sign that they concern
    // the camera.
    graph_.addLink({90, kImpostor, 73});
    graph_.addLink({91, kSource, 76});
    EXPECT_TRUE(pins().empty()) << "without an impostor the session manager's choice stands";

    addImpostor();
    using Pins = std::vector<std::pair<std::uint32_t, std::uint64_t>>;
    // Stream 75 feeds pictures in, so it goes to the sink's serial 101, the others to the source's
    // 100. Streams 74 and 77 are left out: one asks for another camera, the other has neither
    // target nor link.
    EXPECT_EQ(pins(), (Pins{{70, 100}, {71, 100}, {72, 100}, {73, 100}, {75, 101}, {76, 100}}));
    EXPECT_TRUE(pins().empty()) << "a pin is handed out once";

    // The metadata shows the pin; then someone points a stream elsewhere.
    watch_.setMetadataTarget(70, "target.object", "100");
    EXPECT_TRUE(pins().empty());
    watch_.setMetadataTarget(70, "target.object", "120");
    // Only 70 comes back, because its metadata now contradicts its pin; the other five were handed
    // out before and nothing has changed for them.
    EXPECT_EQ(pins(), (Pins{{70, 100}}));

    // A session manager started again has none of the pins.
    watch_.forgetMetadata();
    EXPECT_EQ(pins().size(), 6u);
}

TEST_F(ImpostorWatchTest, AStreamTheMetadataSendsToAnotherNodeOfTheCameraStaysThere) {
    addImpostor();
    addViewer(70, "corvane-lumeport-source");
    watch_.setMetadataTarget(70, "target.object", "102"); // the format stream, by the policy script
    addViewer(71, "corvane-lumeport-source");
    // The key target.node holds a node id, here 42, while target.object holds a serial, 102 for
    // the same node. Both forms have to be recognised as the camera's.
    watch_.setMetadataTarget(71, "target.node", std::to_string(kFormatStream));
    addViewer(72, "corvane-lumeport-source");
    watch_.setMetadataTarget(72, "target.node", std::to_string(kFormatStream));
    watch_.setMetadataTarget(72, "target.object", "120"); // followed over target.node
    using Pins = std::vector<std::pair<std::uint32_t, std::uint64_t>>;
    EXPECT_EQ(pins(), (Pins{{72, 100}}));
}

TEST_F(ImpostorWatchTest, AStreamPinnedToACameraNodeThatWentIsPinnedAgainWithoutAnImpostor) {
    addViewer(70, "corvane-lumeport-source");
    // No node has serial 90, and it is lower than the source's 100. Serials only grow, so it
    // cannot belong to a node still to come, whereas 300 below could.
    watch_.setMetadataTarget(70, "target.object", "90"); // an earlier camera node, gone
    addViewer(71, "corvane-lumeport-source");
    watch_.setMetadataTarget(71, "target.object", "300"); // newer than the camera: may not be shown yet
    addViewer(72, "webcam");
    watch_.setMetadataTarget(72, "target.object", "90"); // does not ask for the camera
    using Pins = std::vector<std::pair<std::uint32_t, std::uint64_t>>;
    EXPECT_EQ(pins(), (Pins{{70, 100}}));
}

TEST_F(ImpostorWatchTest, ImpostorLinksToOtherClientsGoAndAPinGoesWithItsStream) {
    addImpostor();
    watch_.addNode(node(51, kImpostorClient, 121, "impostor-filter", "Stream/Input/Video"));
    addViewer(70, "corvane-lumeport-source");
    addViewer(71, "corvane-lumeport-source");
    graph_.addLink({90, kImpostor, 70});
    graph_.addLink({91, kImpostor, 51}); // within the impostor's own client
    graph_.addLink({92, kSource, 71});
    graph_.addLink({93, kImpostor, 99}); // to a node not shown yet
    // Link 92 starts at the camera and 91 stays within client 31, so neither is listed. Link 93
    // counts although the client of node 99 is unknown.
    EXPECT_EQ(watch_.impostorLinks(graph_), (std::vector<std::uint32_t>{90, 93}));

    ASSERT_EQ(pins().size(), 2u);
    // Both streams have been given a pin, but only this one is confirmed by the metadata, so only
    // its removal returns an id to clear. Removing it a second time finds nothing left.
    watch_.setMetadataTarget(70, "target.object", "100");
    EXPECT_EQ(watch_.remove(70), 70u) << "its pin is to be cleared";
    EXPECT_EQ(watch_.remove(71), std::nullopt) << "the metadata never showed its pin";
    EXPECT_EQ(watch_.remove(70), std::nullopt);
}

} // namespace
} // namespace lumeport
