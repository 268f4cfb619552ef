#include "platform/pipewire/extension/pipewire_virtual_camera.h"

#include "common/lp_const.h"
#include "platform/pipewire/common/pipewire_loop.h"
#include "platform/pipewire/extension/virtual_camera_stream.h"

#include <pipewire/pipewire.h>

#include <algorithm>

// The camera's outputs that report their own readers (the V4L2 device):
// their readers are clients of the camera like the processes linked to its
// nodes, and the camera node shows which of its clients read that way.

namespace lumeport {

bool PipeWireVirtualCamera::addReaderReportingOutput(const std::string& sourceStreamID,
                                                     std::shared_ptr<ReaderReportingOutput> output) {
    if (!output) return false;
    {
        PipeWireLoopLock lock(loop_);
        Stream* source = findStream(sourceStreamID);
        if (shutDown_ || !source || !source->isSource() || !source->stream) return false;
        source->outputs.add(output);
        readerOutputs_.push_back({source, output});
    }
    // The output's watcher only posts: it never waits for the loop, so it
    // can be stopped with the loop locked.
    std::weak_ptr<PipeWireVirtualCamera> weakSelf = weak_from_this();
    output->setReadersChanged([weakSelf] {
        auto self = weakSelf.lock();
        if (!self) return;
        self->postToClientQueue([weakSelf] {
            auto self = weakSelf.lock();
            if (!self) return;
            PipeWireLoopLock lock(self->loop_);
            self->reconcile();
        });
    });
    PipeWireLoopLock lock(loop_);
    reconcile(); // readers that came before the callback was set
    return true;
}

bool PipeWireVirtualCamera::reconcileReaders(Stream& source, std::vector<ExtensionClient>& linkedClients) {
    bool reading = false;
    std::string readerList;
    for (const auto& [served, output] : readerOutputs_) {
        if (served != &source) continue;
        for (const ExtensionClient& reader : output->readers()) {
            reading = true;
            if (!readerList.empty()) readerList += ',';
            readerList += std::to_string(reader.processIdentifier);
            if (std::none_of(linkedClients.begin(), linkedClients.end(),
                             [&reader](const auto& known) { return known.clientID == reader.clientID; })) {
                linkedClients.push_back(reader);
            }
        }
    }
    if (readerList != source.publishedReaders && source.stream) {
        source.publishedReaders = readerList;
        const std::string key(customV4l2ReadersProperty);
        const spa_dict_item item = SPA_DICT_ITEM_INIT(key.c_str(), readerList.c_str());
        const spa_dict dict = SPA_DICT_INIT(&item, 1);
        pw_stream_update_properties(source.stream, &dict);
    }
    return reading;
}

void PipeWireVirtualCamera::stopReaderOutputs() {
    std::vector<ReaderOutput> outputs;
    {
        PipeWireLoopLock lock(loop_);
        outputs.swap(readerOutputs_);
        for (const auto& [source, output] : outputs) source->outputs.remove(*output);
    }
    for (const auto& reader : outputs) reader.output->stopWatching();
}

} // namespace lumeport
