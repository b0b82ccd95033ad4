#pragma once

#include <memory>
#include <vector>

#include "IMessage.h"

// Decides whether a password-protected command may run for a request.
class IUiPasswordProtection {
  public:
    virtual ~IUiPasswordProtection() = default;
    // `protectedLevels` are the levels the command was registered with.
    virtual bool IsAccessGranted(const std::shared_ptr<IMessage>& request,
                                 const std::vector<unsigned int>& protectedLevels) = 0;
};
