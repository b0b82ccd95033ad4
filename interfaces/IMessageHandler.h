#pragma once

#include <memory>

#include "IMessage.h"

// What the host calls to run one request of a registered command.
class IMessageHandler {
  public:
    virtual ~IMessageHandler() = default;
    virtual void Handle(std::shared_ptr<IMessage> request) = 0;
};
