#pragma once

// Identifiers and names the background application and the camera extension
// share to find and talk to the virtual camera.

#include <cstdint>
#include <string_view>

namespace lumeport {

// Device ID of the virtual camera, published as its device UID.
inline constexpr std::string_view DEVICE_UUID = "23CEA135-69DC-48B8-9FE3-CF04355C7098";
// Stream IDs of the source stream (video applications read it) and the sink
// stream (the background application writes it).
inline constexpr std::string_view STREAM_SOURCE_UUID = "823FA174-25C5-4FC6-8873-ACCF3278D51B";
inline constexpr std::string_view STREAM_SINK_UUID = "52E49F68-49E2-4E3B-919F-769D18506916";

// Custom property of the source stream: the process IDs of the clients
// connected to the virtual camera, in decimal, joined by ",". On PipeWire
// it is a property of the source node under this key, seen through a bound
// node proxy's info event.
inline constexpr std::string_view customSinkExtensionProperty = "4cc_sink_glob_0000";

// Custom properties of the source stream about the V4L2 device: the
// process IDs of the connected clients that read it (a part of the list
// above, same notation), and the device's path ("/dev/video9"), empty while
// the extension has none.
inline constexpr std::string_view customV4l2ReadersProperty = "lumeport.v4l2.readers";
inline constexpr std::string_view customV4l2DeviceProperty = "lumeport.v4l2.device";

// Names the virtual camera publishes.
inline constexpr std::string_view kProviderName = "Corvane Lumeport";
inline constexpr std::string_view kProviderManufacturer = "CORVANE CORPORATION";
inline constexpr std::string_view kDeviceLocalizedName = "Corvane Lumeport";
inline constexpr std::string_view kDeviceModel = "Corvane Lumeport Device Model";
inline constexpr std::string_view kSourceStreamName = "Lumeport.Source";
inline constexpr std::string_view kSinkStreamName = "Lumeport.Sink";
// The card name of the V4L2 loopback device the extension writes, and the
// driver name v4l2loopback reports.
inline constexpr std::string_view kV4l2CardName = "Corvane Lumeport";
inline constexpr std::string_view kV4l2LoopbackDriverName = "v4l2 loopback";

// Every frame is 1024 x 768 pixels of 32-bit ARGB at 60 frames a second.
inline constexpr int kDisplayPixelWidth = 1024;
inline constexpr int kDisplayPixelHeight = 768;
inline constexpr int kFramesPerSecond = 60;

// PipeWire node names of the two streams (stable, so that clients can name
// them as link targets) and the node property keys the extension sets on
// both nodes besides the standard ones.
inline constexpr std::string_view kSourceNodeName = "corvane-lumeport-source";
inline constexpr std::string_view kSinkNodeName = "corvane-lumeport-sink";
// The background application's output stream, which feeds the sink.
inline constexpr std::string_view kFeedNodeName = "corvane-lumeport-feed";
namespace node_key {
inline constexpr std::string_view kDeviceUid = "lumeport.device.uid";
inline constexpr std::string_view kDeviceName = "lumeport.device.name";
inline constexpr std::string_view kDeviceModel = "lumeport.device.model";
inline constexpr std::string_view kDeviceTransport = "lumeport.device.transport";
inline constexpr std::string_view kProviderName = "lumeport.provider.name";
inline constexpr std::string_view kProviderManufacturer = "lumeport.provider.manufacturer";
inline constexpr std::string_view kStreamUid = "lumeport.stream.uid";
inline constexpr std::string_view kStreamName = "lumeport.stream.name";
// Position of the stream in the device's stream list: 0 source, 1 sink.
inline constexpr std::string_view kStreamIndex = "lumeport.stream.index";
inline constexpr std::string_view kStreamDirection = "lumeport.stream.direction";
} // namespace node_key

} // namespace lumeport
