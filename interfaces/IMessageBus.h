#pragma once

#include <future>
#include <memory>

#include "IMessage.h"

class IMessageBus {
  public:
    virtual ~IMessageBus() = default;

    // A new reply to `request`, never empty; `success` tells whether the command succeeded.
    virtual std::shared_ptr<IMessage> CreateReply(std::shared_ptr<IMessage> request,
                                                  bool success) = 0;
    // Delivers a reply to whoever sent its request.
    virtual bool Send(std::shared_ptr<IMessage> message) = 0;
    // Publishes an event to the bus's subscribers; the future yields the first subscriber's
    // answer, or an empty pointer when nobody answered.
    virtual std::future<std::shared_ptr<IMessage>> Publish(std::shared_ptr<IMessage> event) = 0;
};
