/*
 * Registers the camera device with the host and keeps the list of connected clients published on
 * the device's streams that offer that property. A main-loop timer republishes the list
 * periodically, and each connect or disconnect posts an extra publication to the same loop. Setup
 * runs in a separate step after construction, and the main loop must outlive the provider, which
 * keeps only a reference to it.
 */
#include "extension/lp_extension_provider.h"

#include "common/log.h"
#include "common/lp_const.h"

namespace lumeport {

std::shared_ptr<LPExtensionProvider> LPExtensionProvider::create(RunLoop& mainLoop, ExtensionEnvironment environment) {
    std::shared_ptr<LPExtensionProvider> provider(new LPExtensionProvider(mainLoop, std::move(environment)));
    // weak_from_this() is empty until a shared_ptr owns the object, so the setup that hands out
    // weak references cannot run in the constructor.
    provider->initialize();
    return provider;
}

LPExtensionProvider::LPExtensionProvider(RunLoop& mainLoop, ExtensionEnvironment environment)
    : mainLoop_(mainLoop), environment_(std::move(environment)) {}

LPExtensionProvider::~LPExtensionProvider() {
    // Zero means that no timer was started.
    if (clientListTimer_ != 0) mainLoop_.cancelTimer(clientListTimer_);
}

void LPExtensionProvider::initialize() {
    environment_.host->setProviderSource(weak_from_this());
    // Creating the device already adds its source and sink streams to the host, so the host gets
    // the streams before the device itself.
    deviceSource_ = LPExtensionDevice::create(std::string(kDeviceLocalizedName), environment_);
    if (auto error = environment_.host->addDevice(deviceSource_->deviceDescription())) {
        fatalError("Failed to add device: " + error->localizedDescription);
    }
    std::weak_ptr<LPExtensionProvider> weakSelf = weak_from_this();
    clientListTimer_ = mainLoop_.addTimer(kClientListInterval, true, [weakSelf] {
        if (auto self = weakSelf.lock()) self->notifySinkStreamPropertiesChanged();
    });
}

void LPExtensionProvider::connect(const ExtensionClient& client) {
    Log::info("connect: " + client.description);
    Log::info("pid: " + clientLogLine(environment_, client));
    publishClientListSoon();
}

void LPExtensionProvider::disconnect(const ExtensionClient& client) {
    Log::info("disconnect: " + client.description);
    Log::info("pid: " + clientLogLine(environment_, client));
    publishClientListSoon();
}

void LPExtensionProvider::publishClientListSoon() {
    // A client that came or left is told at once rather than at the next
    // tick of the timer, on the main loop like every publication.
    std::weak_ptr<LPExtensionProvider> weakSelf = weak_from_this();
    // Each call posts its own publication; two clients arriving together cause two. If the
    // provider is gone by the time the loop runs the task, the weak reference makes it do nothing.
    mainLoop_.post([weakSelf] {
        if (auto self = weakSelf.lock()) self->notifySinkStreamPropertiesChanged();
    });
}

std::set<ProviderProperty> LPExtensionProvider::availableProperties() const {
    return {ProviderProperty::Name, ProviderProperty::Manufacturer};
}

ProviderProperties LPExtensionProvider::providerProperties(const std::set<ProviderProperty>& properties) const {
    ProviderProperties answer;
    if (properties.contains(ProviderProperty::Name)) answer.name = std::string(kProviderName);
    if (properties.contains(ProviderProperty::Manufacturer)) answer.manufacturer = std::string(kProviderManufacturer);
    return answer;
}

// Only logs the request, with "-" for an unset value. Nothing is stored, so providerProperties()
// keeps answering with the constants.
void LPExtensionProvider::setProviderProperties(const ProviderProperties& properties) {
    Log::info("setProviderProperties: { name: " + properties.name.value_or("-") +
              " manufacturer: " + properties.manufacturer.value_or("-") + " }");
}

void LPExtensionProvider::notifySinkStreamPropertiesChanged() {
    // The provider is registered with the host before its device is created, so the device may
    // still be unset here.
    if (!deviceSource_) return;
    for (const auto& [streamID, stream] : deviceSource_->streams()) {
        if (!stream) continue;
        const auto available = stream->availableProperties();
        // Streams are picked by the property they offer, not by their position in the list.
        if (!available.contains(StreamProperty::CustomClientList)) continue;
        // Re-applies the active format index, as a client setting it would.
        stream->setStreamProperties(stream->streamProperties(available));

        // Asked from the host at publication time, so the text reflects the clients connected now
        // rather than when the task was posted. It is not compared with the previous text: an
        // unchanged list is sent again.
        const std::string clients = clientListText(environment_.host->connectedClients());
        Log::info("connectedClients: " + clients);
        environment_.host->notifyStreamPropertiesChanged(streamID,
                                                         {{std::string(customSinkExtensionProperty), clients}});
    }
}

} // namespace lumeport
