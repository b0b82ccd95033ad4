#pragma once

#include "ProbeCallResult.h"

// The C interface of the probe library: a module with its own copy of the first-call binding
// machinery and import tables over the two fixture libraries, driven by the binding tests.
// Functions are named "A.Identity", "A.Calls", "A.Missing" and "B.Identity"; libraries 'A'
// and 'B'.
extern "C" {

// What the probe saw when its last object was destroyed, after the module handler's teardown.
struct ProbeTeardownReport {
    int ran;
    int handlerDestroyed;  // ModuleHandlerDestroyed()
    int unloadListSize;    // descriptors still listed
    int slotsLazy;         // 1 when every slot of both libraries is on its lazy entry
    int lateValue;         // FixtureAIdentity() called after the teardown, when asked for
    int lateRaised;
};

typedef void (*ProbeCallFunction)(const char* function, ProbeCallResult* result);
typedef void (*ProbeCallThroughThrowerFunction)(const char* function, ProbeCallResult* result);
typedef int (*ProbeSlotIsLazyFunction)(const char* function);
typedef void* (*ProbeSlotValueFunction)(const char* function);
typedef void* (*ProbeModuleHandleFunction)(char library);
typedef int (*ProbeUnloadListCountFunction)(char library);
typedef int (*ProbeModulePathCountFunction)();
typedef int (*ProbeSecureLoadFunction)(const char* name);
typedef int (*ProbeUnloadFunction)(const char* name);
typedef void (*ProbeVerifierAnswerFunction)(int result, int code, int holdUntilCallers);
typedef int (*ProbeVerifierCallsFunction)();
typedef void (*ProbeReportTeardownToFunction)(ProbeTeardownReport* report, int callAfterwards);
}
