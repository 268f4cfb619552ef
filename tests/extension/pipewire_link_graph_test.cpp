/*
 * Checks the parsing of PipeWire ids from text, and a graph of clients, nodes and links that tells
 * who is at the other end of a node's links. The tests feed the graph by hand and query it with
 * linksOf, which leads from a link to the peer node and on to the client owning that node. Removal
 * takes a bare id, whether it belongs to a client or a link.
 */
#include "platform/pipewire/extension/pipewire_link_graph.h"

#include <gtest/gtest.h>

namespace lumeport {
namespace {

TEST(ParsePipeWireIdTest, AcceptsOnlyWholeNumbersInRange) {
    struct Case {
        const char* text;
        std::optional<std::uint32_t> value;
    };
    // 4294967295 is the largest 32-bit value and must parse, while one more must give no value
    // instead of wrapping to 0.
    const Case cases[] = {{"0", 0u},
                          {"42", 42u},
                          {"4294967295", 4294967295u},
                          {"4294967296", std::nullopt},
                          {"-1", std::nullopt},
                          {"12a", std::nullopt},
                          {" 12", std::nullopt},
                          {"", std::nullopt},
                          {nullptr, std::nullopt}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        EXPECT_EQ(parsePipeWireId(c.text), c.value);
    }
}

TEST(PipeWireLinkGraphTest, LinksOfANodeNameThePeerAndTheClientOwningIt) {
    PipeWireLinkGraph graph;
    const std::uint32_t source = 36, sink = 38, consumer = 41, producer = 45, unknownNode = 50;
    graph.addClient({40, 729, "gst-launch-1.0"});
    graph.addClient({44, 828, "feeder"});
    graph.addNode(consumer, 40u);
    graph.addNode(producer, 44u);
    graph.addLink({47, source, consumer});
    graph.addLink({48, producer, sink});
    // Node 50 is never added, yet its link must still be listed, with the peer's client left
    // empty.
    graph.addLink({49, unknownNode, sink});
    graph.addLink({51, producer, consumer}); // touches neither node of interest

    const auto sourceLinks = graph.linksOf(source);
    // The source is the first end of link 47 and the sink the second end of 48 and 49, so the peer
    // must be found from either side.
    ASSERT_EQ(sourceLinks.size(), 1u);
    EXPECT_EQ(sourceLinks[0].linkID, 47u);
    EXPECT_EQ(sourceLinks[0].peerNode, consumer);
    ASSERT_TRUE(sourceLinks[0].peerClient);
    EXPECT_EQ(sourceLinks[0].peerClient->processIdentifier, 729);

    const auto sinkLinks = graph.linksOf(sink);
    ASSERT_EQ(sinkLinks.size(), 2u);
    EXPECT_EQ(sinkLinks[0].peerNode, producer);
    EXPECT_EQ(sinkLinks[0].peerClient->applicationName, "feeder");
    EXPECT_FALSE(sinkLinks[1].peerClient) << "a node not (yet) announced has no client";

    graph.remove(44); // the feeder's client leaves before its link
    // Link 48 is still listed here; only the lookup of its peer's client comes up empty.
    EXPECT_FALSE(graph.linksOf(sink)[0].peerClient);
    graph.remove(48);
    graph.remove(49);
    EXPECT_TRUE(graph.linksOf(sink).empty());
}

TEST(PipeWireLinkGraphTest, ReannouncedLinkReplacesTheOldOne) {
    PipeWireLinkGraph graph;
    graph.addLink({47, 1, 2});
    // Same id 47 but another first node: a graph that kept both would list two links to node 2.
    graph.addLink({47, 3, 2});
    const auto links = graph.linksOf(2);
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0].peerNode, 3u);
}

} // namespace
} // namespace lumeport
