/*
 * Lets a test drive a module's delay-loaded imports from outside. A name such as "A.Identity"
 * leads either to a real call or to the import's address slot, so that a caller can make a call
 * and then see what the slot holds. The remaining exports hand over to the delay-load helper and
 * its module handler.
 */
#include "WindowsProbe.h"

#include <windows.h>

#include <string>

#include "DelayHook.h"
#include "DelayImp.h"
#include "Exception.h"
#include "RecordProbeException.h"

// Bound through the delay-import libraries made for the fixtures: never declared dllimport,
// so that each call goes through the linker's thunk.
extern "C" {
int FixtureAIdentity();
int FixtureACalls();
int FixtureAMissing();
int FixtureBIdentity();
int FixtureGoneIdentity();

// The import address table slots that the delay-import libraries define.
extern FARPROC _imp__FixtureAIdentity;
extern FARPROC _imp__FixtureACalls;
extern FARPROC _imp__FixtureAMissing;
extern FARPROC _imp__FixtureBIdentity;
extern FARPROC _imp__FixtureGoneIdentity;
}

#define PROBE_API extern "C" __declspec(dllexport)

namespace {

// Each call is written out, since only a direct call to the imported function passes through its
// thunk and slot. An unknown name gives -1.
int CallByName(const std::string& name) {
    if (name == "A.Identity") return FixtureAIdentity();
    if (name == "A.Calls") return FixtureACalls();
    if (name == "A.Missing") return FixtureAMissing();
    if (name == "B.Identity") return FixtureBIdentity();
    if (name == "Gone.Identity") return FixtureGoneIdentity();
    return -1;
}

// Gives the slot's address, so that its content is read at the time of asking. Any name not listed
// gets the slot of FixtureGoneIdentity.
FARPROC* SlotByName(const std::string& name) {
    if (name == "A.Identity") return &_imp__FixtureAIdentity;
    if (name == "A.Calls") return &_imp__FixtureACalls;
    if (name == "A.Missing") return &_imp__FixtureAMissing;
    if (name == "B.Identity") return &_imp__FixtureBIdentity;
    return &_imp__FixtureGoneIdentity;
}

}  // namespace

PROBE_API void ProbeCall(const char* function, ProbeCallResult* result) {
    *result = {};
    // Only this Exception type is turned into a result; anything else that is thrown goes on to
    // the caller.
    try {
        result->value = CallByName(function);
    } catch (const Quellon::Utilities::Exception& error) {
        RecordProbeException(error, *result);
    }
}

PROBE_API int ProbeCallUncaught(const char* function) {
    return CallByName(function);
}

PROBE_API void* ProbeSlotValue(const char* function) {
    return reinterpret_cast<void*>(Slot(*SlotByName(function)).load());
}

PROBE_API int ProbeModulePathCount() {
    return static_cast<int>(
        Quellon::Utilities::DelayLoadModuleHandler::Instance().ModulePaths().size());
}

PROBE_API int ProbeUnload(const char* library) {
    return __FUnloadDelayLoadedDLL2(library);
}

PROBE_API long ProbeLoadAll(const char* library) {
    return __HrLoadAllImportsForDll(library);
}
