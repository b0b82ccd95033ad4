#pragma once

#include <memory>
#include <string>

#include "IMessageBus.h"

namespace Quellon::Utilities {

// The host's side of a plug-in's connection: its log and its bus.
class IMessageBusCallbackConnector {
  public:
    virtual ~IMessageBusCallbackConnector() = default;

    // Writes one diagnostic line; higher levels are more severe.
    virtual bool Log(int level, const std::wstring& text) = 0;
    virtual std::shared_ptr<IMessageBus> GetMessageBus() = 0;
};

}  // namespace Quellon::Utilities
