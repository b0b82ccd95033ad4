#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "HostMessage.h"
#include "IMessageBus.h"

namespace Host {

// The stand-in host's bus: makes replies, and hands every sent message to the host.
class HostMessageBus final : public IMessageBus {
  public:
    using Delivery = std::function<void(std::shared_ptr<HostMessage>)>;
    using EventSubscriber = std::function<std::shared_ptr<IMessage>(std::shared_ptr<IMessage>)>;

    explicit HostMessageBus(Delivery deliver);

    // Throws std::invalid_argument for a request that this bus did not make.
    std::shared_ptr<IMessage> CreateReply(std::shared_ptr<IMessage> request, bool success) override;
    // False for a message that this bus did not make.
    bool Send(std::shared_ptr<IMessage> message) override;
    std::future<std::shared_ptr<IMessage>> Publish(std::shared_ptr<IMessage> event) override;

    void Subscribe(EventSubscriber subscriber);

  private:
    Delivery deliver;
    std::mutex mutex;
    std::vector<EventSubscriber> subscribers;
};

}  // namespace Host
