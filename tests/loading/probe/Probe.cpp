/*
 * Exports C functions through which tests drive the delay-load code linked into this library. The
 * fixture functions are defined here as forwards into the import tables, so calling one goes
 * through its slot, while the query functions read the slots, module handles and unload list that
 * such calls change. The calling functions turn a Quellon exception into fields of the caller's
 * result. A static object writes a last report when the probe is destroyed, if a test has
 * registered somewhere to put it.
 */
#include "Probe.h"

#include <atomic>
#include <cstring>
#include <string>
#include <tuple>

#include "DelayHook.h"
#include "DelayImport.h"
#include "DelayLoadBinding.h"
#include "Exception.h"
#include "FakeVerifier.h"
#include "Fixture.h"
#include "LoadQuellonSignedBinary.h"
#include "RecordProbeException.h"

// Unmangled names and default visibility let a test find these functions with dlsym even when the
// build hides symbols by default.
#define PROBE_API extern "C" __attribute__((visibility("default")))

namespace {

using Quellon::DelayLoad::DelayImport;

// kFunctions and kNames run in parallel, and SlotOf relies on the same positions: FixtureACalls is
// entry 1 in each. Reordering one means changing all three. The names end with a null.
struct FixtureA {
    static constexpr char kName[] = "libLoadingFixtureA.so";
    static constexpr auto kFunctions =
        std::make_tuple(&FixtureAIdentity, &FixtureACalls, &FixtureAMissing);
    static constexpr const char* kNames[] = {"FixtureAIdentity", "FixtureACalls", "FixtureAMissing",
                                             nullptr};
};

struct FixtureB {
    static constexpr char kName[] = "libLoadingFixtureB.so";
    static constexpr auto kFunctions = std::make_tuple(&FixtureBIdentity);
    static constexpr const char* kNames[] = {"FixtureBIdentity", nullptr};
};

using A = DelayImport<FixtureA>;
using B = DelayImport<FixtureB>;

const ImgDelayDescr& DescriptorOf(char library) {
    return library == 'A' ? A::Descriptor() : B::Descriptor();
}

// The library and slot of a function named as in Probe.h.
std::pair<const ImgDelayDescr*, std::size_t> SlotOf(const std::string& function) {
    if (function == "A.Identity") return {&A::Descriptor(), 0};
    if (function == "A.Calls") return {&A::Descriptor(), 1};
    if (function == "A.Missing") return {&A::Descriptor(), 2};
    // Also reached for an unknown name, so a misspelt function answers for B.Identity.
    return {&B::Descriptor(), 0};
}

// A slot is lazy while it holds the address that pUnloadIAT keeps at the same index. The null that
// ends pUnloadIAT bounds the walk.
bool AllSlotsLazy() {
    for (char library : {'A', 'B'}) {
        const ImgDelayDescr& descriptor = DescriptorOf(library);
        for (std::size_t i = 0; descriptor.pUnloadIAT[i] != nullptr; ++i) {
            if (Slot(descriptor.pIAT[i]).load() != descriptor.pUnloadIAT[i]) return false;
        }
    }
    return true;
}

// The memory belongs to the test and is written while the probe is being destroyed, so it must
// outlive the probe. Null means no report.
ProbeTeardownReport* teardownReport = nullptr;
bool callAfterTeardown = false;

// Built when the probe is loaded, before the module handler, so destroyed after its teardown.
struct TeardownWitness {
    ~TeardownWitness() {
        if (teardownReport == nullptr) return;
        teardownReport->ran = 1;
        teardownReport->handlerDestroyed = Quellon::Utilities::ModuleHandlerDestroyed();
        teardownReport->unloadListSize =
            static_cast<int>(Quellon::DelayLoad::UnloadListSnapshot().size());
        teardownReport->slotsLazy = AllSlotsLazy();
        // The late call comes last because it may bind a slot, and the fields above must describe
        // the state the teardown left. The exception is caught here since one leaving a destructor
        // would end the process.
        if (callAfterTeardown) {
            try {
                teardownReport->lateValue = FixtureAIdentity();
            } catch (const Quellon::Utilities::Exception&) {
                teardownReport->lateRaised = 1;
            }
        }
    }
} witness;

}  // namespace

// The probe's own definitions of the fixture functions: calls through the import tables.
extern "C" {
// The template argument is this function's own address, the same one kFunctions lists, and not a
// recursive call.
int FixtureAIdentity() {
    return A::Call<&FixtureAIdentity>();
}
int FixtureACalls() {
    return A::Call<&FixtureACalls>();
}
int FixtureAMissing() {
    return A::Call<&FixtureAMissing>();
}
int FixtureBIdentity() {
    return B::Call<&FixtureBIdentity>();
}
}

// The result is cleared first, so nothing from an earlier call survives, and an unknown name
// leaves it cleared. Only the Quellon exception type is recorded.
PROBE_API void ProbeCall(const char* function, ProbeCallResult* result) {
    *result = {};
    const std::string name = function;
    try {
        if (name == "A.Identity") result->value = FixtureAIdentity();
        if (name == "A.Calls") result->value = FixtureACalls();
        if (name == "A.Missing") result->value = FixtureAMissing();
        if (name == "B.Identity") result->value = FixtureBIdentity();
    } catch (const Quellon::Utilities::Exception& error) {
        RecordProbeException(error, *result);
    }
}

// Binds `function` as a helper that must not let an exception out does, then calls the address
// it returned from here, as the caller's thunk would.
PROBE_API void ProbeCallThroughThrower(const char* function, ProbeCallResult* result) {
    *result = {};
    const auto [descriptor, slot] = SlotOf(function);
    // Counts up to the closing null: 3 slots for library A and 1 for B.
    std::size_t slotCount = 0;
    while (descriptor->pUnloadIAT[slotCount] != nullptr) ++slotCount;
    const Quellon::DelayLoad::ImportView view{descriptor,        descriptor->szName,
                                              descriptor->phmod, descriptor->pIAT,
                                              slotCount,         descriptor->pUnloadIAT};
    // Binding stays outside the try block because a failure should come back as an address too;
    // the exception is then raised by calling that address below.
    void* target = Quellon::DelayLoad::BindFunctionOrThrower(view, &descriptor->pIAT[slot],
                                                             descriptor->pINT[slot]);
    try {
        result->value = reinterpret_cast<int (*)()>(target)();
    } catch (const Quellon::Utilities::Exception& error) {
        RecordProbeException(error, *result);
    }
}

PROBE_API int ProbeSlotIsLazy(const char* function) {
    const auto [descriptor, slot] = SlotOf(function);
    return Slot(descriptor->pIAT[slot]).load() == descriptor->pUnloadIAT[slot];
}

PROBE_API void* ProbeSlotValue(const char* function) {
    const auto [descriptor, slot] = SlotOf(function);
    return Slot(descriptor->pIAT[slot]).load();
}

PROBE_API void* ProbeModuleHandle(char library) {
    // The handle is a plain object, so atomic_ref is what makes this read atomic.
    return std::atomic_ref(*DescriptorOf(library).phmod).load();
}

// Entries are compared by descriptor address and counted, so a library listed twice gives 2
// instead of passing as present.
PROBE_API int ProbeUnloadListCount(char library) {
    int count = 0;
    for (const ImgDelayDescr* entry : Quellon::DelayLoad::UnloadListSnapshot()) {
        count += entry == &DescriptorOf(library) ? 1 : 0;
    }
    return count;
}

PROBE_API int ProbeModulePathCount() {
    return static_cast<int>(
        Quellon::Utilities::DelayLoadModuleHandler::Instance().ModulePaths().size());
}

// Runs the secure load sequence for `name` and keeps the module; 1 when it loaded.
PROBE_API int ProbeSecureLoad(const char* name) {
    try {
        return Quellon::Utilities::LoadSignedModule(name).module != nullptr ? 1 : 0;
    } catch (const Quellon::Utilities::Exception&) {
        return 0;
    }
}

PROBE_API int ProbeUnload(const char* name) {
    return __FUnloadDelayLoadedDLL2(name) ? 1 : 0;
}

// Only the low 16 bits of result reach the fake verifier: 65535 arrives as -1.
PROBE_API void ProbeVerifierAnswer(int result, int code, int holdUntilCallers) {
    FakeVerifier::Answer(static_cast<std::int16_t>(result), code, holdUntilCallers);
}

PROBE_API int ProbeVerifierCalls() {
    return FakeVerifier::Calls();
}

// Has to be called before the probe is unloaded, since the values are read during destruction. A
// null report turns reporting off, including the late call.
PROBE_API void ProbeReportTeardownTo(ProbeTeardownReport* report, int callAfterwards) {
    teardownReport = report;
    callAfterTeardown = callAfterwards != 0;
}
