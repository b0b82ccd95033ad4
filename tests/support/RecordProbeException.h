#pragma once

#include <cwchar>
#include <iterator>

#include "Exception.h"
#include "ProbeCallResult.h"

// Fills in what a probe caught. The texts are cut to fit and, as `result` starts zeroed, stay
// terminated.
inline void RecordProbeException(const Quellon::Utilities::Exception& error,
                                 ProbeCallResult& result) {
    result.raised = 1;
    result.code = error.GetErrorCode();
    std::wcsncpy(result.fullMessage, error.GetFullMessage().c_str(),
                 std::size(result.fullMessage) - 1);
    std::wcsncpy(result.location, error.GetSourceLocation().c_str(),
                 std::size(result.location) - 1);
}
